// Running a piece of a test in a forked child: the child computes a
// trivially copyable result, writes it to a pipe and exits, so that a
// crash, a hang, a resource limit or the memory it takes stays in the child.
#ifndef NELU_TESTS_SUPPORT_FORKED_CHILD_H_
#define NELU_TESTS_SUPPORT_FORKED_CHILD_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <type_traits>

namespace nelu_test {

// Runs `body` in a forked child under alarm(`alarm_seconds`) (a hang ends as
// a failure, not as a stuck test). *status gets the child's wait status and
// *usage (when not null) its resource use. False when the child sent no
// complete result.
template <typename Result>
bool RunInForkedChild(unsigned alarm_seconds, const std::function<Result()>& body, Result* result,
                      int* status, rusage* usage = nullptr) {
  static_assert(std::is_trivially_copyable<Result>::value, "the result crosses a pipe");
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    alarm(alarm_seconds);
    const Result computed = body();
    const ssize_t written = write(fds[1], &computed, sizeof(computed));
    _exit(written == static_cast<ssize_t>(sizeof(computed)) ? 0 : 3);
  }
  close(fds[1]);
  const ssize_t got = read(fds[0], result, sizeof(*result));
  close(fds[0]);
  rusage ignored{};
  if (wait4(pid, status, 0, usage != nullptr ? usage : &ignored) != pid) return false;
  return got == static_cast<ssize_t>(sizeof(*result));
}

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_FORKED_CHILD_H_
