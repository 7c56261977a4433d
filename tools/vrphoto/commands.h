// Command registry of the vrphoto tool.
//
// Each cmd_*.cc file registers its subcommands at start-up with a static
// CommandRegistrar; main() builds the CLI11 application from the registry.
// A command's callback returns the process exit code (0 = success) and
// prints a one-line reason to stderr on failure.
#ifndef VRPHOTO_COMMANDS_H_
#define VRPHOTO_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace vrphoto {

// Adds one subcommand to `app`; stores the command's exit code in *exit_code
// when the command runs.
using CommandSetup = std::function<void(CLI::App& app, int* exit_code)>;

struct CommandEntry {
  int order;  // position in --help; lower first
  CommandSetup setup;
};

std::vector<CommandEntry>& CommandRegistry();

struct CommandRegistrar {
  CommandRegistrar(int order, CommandSetup setup) {
    CommandRegistry().push_back({order, std::move(setup)});
  }
};

}  // namespace vrphoto

#endif  // VRPHOTO_COMMANDS_H_
