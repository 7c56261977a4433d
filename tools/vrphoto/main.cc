// vrphoto: make, inspect and edit VR photos with libnelu_capture_image.
#include <algorithm>
#include <iostream>

#include "commands.h"

namespace vrphoto {
std::vector<CommandEntry>& CommandRegistry() {
  static std::vector<CommandEntry> registry;
  return registry;
}
}  // namespace vrphoto

int main(int argc, char** argv) {
  CLI::App app{"vrphoto: make, inspect and edit stereo VR photos"};
  app.require_subcommand(1);
  int exit_code = 0;
  auto& registry = vrphoto::CommandRegistry();
  std::sort(registry.begin(), registry.end(),
            [](const vrphoto::CommandEntry& a, const vrphoto::CommandEntry& b) {
              return a.order < b.order;
            });
  for (auto& entry : registry) entry.setup(app, &exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return exit_code;
}
