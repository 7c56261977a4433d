// Replacement files renamed over their targets (see replace_file_internal.h).
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "capture/replace_file_internal.h"

namespace nelu {
namespace {

// The registered temporary names: a slot is free (0), being filled (1) or
// holds a name (2). Only lock-free atomics and fixed arrays, so that the
// signal handler may read them.
// Enough for two outputs on each of the tool's parallel workers.
constexpr int kSlots = 64;
std::atomic<int> g_slot_state[kSlots];
char g_slot_path[kSlots][PATH_MAX];

// The slot now holding `path`, or -1 when none is free (the name is then
// still removed on every ordinary path, only not on a signal).
int Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_slot_state[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(g_slot_path[i], path.c_str(), path.size() + 1);
      g_slot_state[i].store(2);
      return i;
    }
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) g_slot_state[slot].store(0);
}

void OnTerminationSignal(int sig) {
  const int saved = errno;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slot_state[i].load() == 2) ::unlink(g_slot_path[i]);
  }
  // The signal is blocked until the handler returns; it then ends the
  // process with its default action.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
  errno = saved;
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// 12 letters from the kernel's random source (the clock and pid when it
// has none).
std::string RandomLetters() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                             (static_cast<unsigned long long>(getpid()) << 40);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string out;
  for (unsigned char b : bytes) out += kLetters[b % (sizeof(kLetters) - 1)];
  return out;
}

constexpr int kNameAttempts = 100;

std::atomic<bool> g_always_named{false};

}  // namespace

ScopedTerminationBlock::ScopedTerminationBlock() {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kTerminationSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &previous_);
}

ScopedTerminationBlock::~ScopedTerminationBlock() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void CleanUpTemporaryFilesOnSignals() {
  for (int sig : kTerminationSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!name_.empty()) {
    ::unlink(name_.c_str());
    Unregister(slot_);
  }
  slot_ = -1;
  name_.clear();
}

int ReplacementFile::Create(const std::string& directory, const char* prefix, mode_t mode) {
  Discard();
  directory_ = directory;
  prefix_ = prefix;
  // Unnamed where the file system can, and where /proc can name it later.
  if (!g_always_named.load() && ::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
  }
  return TakeName([&](const std::string& name) {
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    return fd_ >= 0 ? 0 : -1;
  });
}

int ReplacementFile::GiveName() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return TakeName([&](const std::string& name) {
    int result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) {
      result = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    }
    return result;
  });
}

int ReplacementFile::TakeName(const std::function<int(const std::string& name)>& make) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = directory_ + "/" + prefix_ + RandomLetters();
    // Registered first, so that a signal that comes once the file exists
    // finds its name.
    const int slot = Register(name);
    if (make(name) == 0) {
      name_ = std::move(name);
      slot_ = slot;
      return 0;
    }
    const int error = errno;
    Unregister(slot);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int ReplacementFile::RenameOver(const std::string& target, const char** step) {
  int error = 0;
  *step = "sync";
  if (::fsync(fd_) != 0) {
    error = errno;
    Discard();
    return error;
  }
  ScopedTerminationBlock block;
  if (name_.empty()) {
    *step = "link";
    error = GiveName();
    if (error != 0) {
      Discard();
      return error;
    }
  }
  *step = "rename";
  if (::rename(name_.c_str(), target.c_str()) != 0) {
    error = errno;
    Discard();
    return error;
  }
  Unregister(slot_);
  slot_ = -1;
  name_.clear();
  *step = "close";
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

void SetNamedReplacementFilesForTesting(bool named) { g_always_named.store(named); }

int SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EINVAL ? 0 : error;
}

}  // namespace nelu
