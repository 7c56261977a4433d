// Running external programs from tests (ExifTool, Exiv2, the vrphoto tool):
// an argument vector run without a shell, its standard output and standard
// error captured whole. In a cross build this build's own programs run
// behind the emulator that runs the tests (qemu-user); host programs such as
// ExifTool run directly.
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

// The words of the emulator that runs this build's programs on this host:
// NELU_TEST_EMULATOR from the environment when it is set (words separated by
// spaces; set but empty means native), else the build's
// CMAKE_CROSSCOMPILING_EMULATOR; empty for a native build.
std::vector<std::string> TestEmulator();

// True when this process and this build's programs run under an emulator.
// What a process then reads of itself (its resident size in /proc, its run
// time) is the emulator's, not the code's: tests skip such readings, and
// re-executing the test binary (GoogleTest's "threadsafe" death tests) is not
// possible, since the kernel cannot start an arm64 binary by itself.
bool RunningUnderEmulation();

// Why a test that limits its own address space skips under emulation: the
// limit would bind the emulator, which then fails itself.
inline constexpr char kNoAddressSpaceLimit[] =
    "under emulation an address-space limit binds the emulator, not the program";

// The death test style of a test whose child must not share this process's
// state: "threadsafe" (the child is this binary started afresh), or "fast"
// (a fork) under emulation, where the binary cannot be started afresh. Under
// ctest each test runs in its own process, so a fork is taken before the
// test has done anything.
const char* FreshChildDeathTestStyle();

// The command line that runs this build's executable `program` with `args`:
// behind the emulator when there is one.
std::vector<std::string> BuildProgramCommand(const std::string& program,
                                             const std::vector<std::string>& args);

// The vrphoto tool of this build.
std::string VrphotoPath();

// RunCommand of the vrphoto tool with `args` (behind the emulator, if any).
CommandResult RunVrphoto(const std::vector<std::string>& args, const CommandOptions& options = {});

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_RUN_COMMAND_H_
