// Running external programs from tests (see run_command.h).
#include "support/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace nelu_test {
namespace {

// An unlinked temporary file, closed at the end of the object's life.
class CaptureFile {
 public:
  // mkstemp overwrites the X's in place, hence the writable string. Once unlinked, the file lasts
  // as long as a descriptor is open on it; a failure leaves fd_ negative, which RunCommand checks.
  CaptureFile() {
    std::string base = ::testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    std::string templ = base + "nelu_output_XXXXXX";
    fd_ = mkstemp(&templ[0]);
    if (fd_ >= 0) unlink(templ.c_str());
  }
  ~CaptureFile() {
    if (fd_ >= 0) close(fd_);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int fd() const { return fd_; }

  // Everything written to the file.
  std::string Contents() const {
    std::string bytes;
    // The child writes through a duplicate that shares this file offset, so reading has to start
    // with a rewind.
    if (lseek(fd_, 0, SEEK_SET) != 0) return bytes;
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(fd_, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
  }

 private:
  int fd_ = -1;
};

// "NAME=value" strings of this process's environment with the changes.
std::vector<std::string> Environment(const CommandOptions& options) {
  // The map keeps one value per name. A name both set and unset ends up removed, because the
  // erasing comes last.
  std::map<std::string, std::string> vars;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    if (eq != nullptr) vars[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
  }
  for (const auto& [name, value] : options.set_env) vars[name] = value;
  for (const std::string& name : options.unset_env) vars.erase(name);
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// The pointers refer into `strings`, which must outlive them unchanged. The closing null is the
// end mark that exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Directories can pass the X_OK test too, hence the check for a regular file.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  if (argv.empty()) return result;
  CaptureFile out, err;
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out.fd() < 0 || err.fd() < 0 || in < 0) {
    if (in >= 0) close(in);
    return result;
  }
  // Everything the child needs is built before the fork: after it, the
  // child only redirects and executes.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(options);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(env);

  const pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and the stdio buffers copied from the parent, whose pending
    // output would otherwise be written twice.
    if (dup2(in, 0) < 0 || dup2(out.fd(), 1) < 0 || dup2(err.fd(), 2) < 0) _exit(127);
    // Returns only on failure. The search uses this process's PATH, as HaveProgram does, and not
    // one given in set_env.
    execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  // Comes before the fork check so that the descriptor is closed on both paths.
  close(in);
  if (pid < 0) return result;
  int status = 0;
  pid_t waited;
  // A signal can interrupt the wait while the child is still running, so it is repeated.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A child killed by a signal leaves the status at -1, but its output is still collected below.
  if (waited == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = out.Contents();
  result.err = err.Contents();
  return result;
}

bool HaveProgram(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return IsExecutableFile(name);
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The `<=` lets a trailing colon count as an empty entry, meaning the current directory: "/a:"
  // tries "/a" and then ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (IsExecutableFile(dir + "/" + name)) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> TestEmulator() {
  const char* from_env = std::getenv("NELU_TEST_EMULATOR");
  const std::string words = from_env != nullptr ? from_env : NELU_TEST_EMULATOR;
  std::vector<std::string> emulator;
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    // Skips the empty words between repeated spaces: "a  b" gives "a" and "b".
    if (end > start) emulator.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  return emulator;
}

bool RunningUnderEmulation() { return !TestEmulator().empty(); }

const char* FreshChildDeathTestStyle() { return RunningUnderEmulation() ? "fast" : "threadsafe"; }

std::vector<std::string> BuildProgramCommand(const std::string& program,
                                             const std::vector<std::string>& args) {
  // With an emulator its first word becomes argv[0], the name RunCommand looks up, and the program
  // is passed to it as an argument.
  std::vector<std::string> argv = TestEmulator();
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Joined by literal concatenation, so NELU_BIN_DIR must expand to a string literal.
std::string VrphotoPath() { return NELU_BIN_DIR "/vrphoto"; }

CommandResult RunVrphoto(const std::vector<std::string>& args, const CommandOptions& options) {
  return RunCommand(BuildProgramCommand(VrphotoPath(), args), options);
}

}  // namespace nelu_test
