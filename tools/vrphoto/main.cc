// vrphoto: make, inspect and edit VR photos with libnelu_capture_image.
//
// Exit status of every command: 0 success; 1 bad input or a failure, with
// one line on stderr; 2 a usage error (an unknown option, a bad option
// value, a missing argument), also with one line on stderr (one per
// unexpected argument). --help prints the help, --version the version, and
// both exit 0.
#include <signal.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include "commands.h"

namespace vrphoto {
std::vector<CommandEntry>& CommandRegistry() {
  static std::vector<CommandEntry> registry;
  return registry;
}
}  // namespace vrphoto

namespace {

constexpr int kUsageError = 2;

// `text` on one line.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// "vrphoto" and the subcommand named on the command line, if any.
std::string Prefix(const CLI::App& app) {
  std::string prefix = "vrphoto";
  for (const CLI::App* sub : app.get_subcommands()) prefix += " " + sub->get_name();
  return prefix;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit then fails the write, which is reported, instead of
  // ending the process half-way.
  signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"vrphoto: make, inspect and edit stereo VR photos"};
  app.footer(
      "Exit status: 0 success; 1 bad input or a failure (one line on stderr; nothing is\n"
      "written); 2 usage error (bad options or missing arguments).");
  app.set_version_flag("--version", "vrphoto " VRPHOTO_VERSION " (libnelu_capture_image)");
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
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ExtrasError& e) {
    // One line per argument, however many there are.
    const std::vector<std::string> extras = app.remaining(true);
    for (const std::string& extra : extras) {
      std::cerr << Prefix(app) << ": unexpected argument " << OneLine(extra) << " (see --help)\n";
    }
    if (extras.empty()) std::cerr << Prefix(app) << ": " << OneLine(e.what()) << " (see --help)\n";
    return kUsageError;
  } catch (const CLI::ParseError& e) {
    std::cerr << Prefix(app) << ": " << OneLine(e.what()) << " (see --help)\n";
    return kUsageError;
  } catch (const std::exception& e) {
    // A command's failure that escaped it (out of memory, say).
    std::cerr << Prefix(app) << ": " << OneLine(e.what()) << "\n";
    return 1;
  }
  return exit_code;
}
