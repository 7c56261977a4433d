// Running external programs from tests (ExifTool, Exiv2, the vrphoto tool):
// an argument vector run without a shell, its standard output and standard
// error captured whole.
#ifndef NELU_TESTS_SUPPORT_RUN_COMMAND_H_
#define NELU_TESTS_SUPPORT_RUN_COMMAND_H_

#include <map>
#include <string>
#include <vector>

namespace nelu_test {

struct CommandOptions {
  // Environment of the program: this process's, with these variables set
  // and then these removed.
  std::map<std::string, std::string> set_env;
  std::vector<std::string> unset_env;
};

struct CommandResult {
  // Exit status; 127 when the program could not be started, -1 when it did
  // not exit normally (killed by a signal) or could not be run at all.
  int status = -1;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Runs argv[0] (looked up in PATH unless it holds a '/') with the arguments
// argv[1..], standard input from /dev/null, and waits for it. Both output
// streams go to unlinked temporary files while it runs, so output of any
// size cannot block the program.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// True when `name` is an executable file in PATH (or, holding a '/', is
// one itself).
bool HaveProgram(const std::string& name);

// The vrphoto tool of this build.
std::string VrphotoPath();

// RunCommand of the vrphoto tool with `args`.
CommandResult RunVrphoto(const std::vector<std::string>& args, const CommandOptions& options = {});

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_RUN_COMMAND_H_
