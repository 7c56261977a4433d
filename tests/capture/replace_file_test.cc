// Replacement files: unnamed or under a fixed-length name, renamed over
// their target, gone on every other path, and removed by the tool's signal
// handlers when the process is ended by SIGTERM, SIGINT or SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/replace_file_internal.h"
#include "support/image_util.h"

namespace {

using nelu::ReplacementFile;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void TearDown() override { nelu::SetNamedReplacementFilesForTesting(false); }
  nelu_test::TempDir dir_;
};

// Both forms: the target replaced whole, or left as it was with nothing
// beside it.
TEST_F(ReplaceFileTest, RenamedOverTheTargetOrGone) {
  const std::string target = dir_.Write(std::string(251, 't') + ".jpg", "old");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    nelu::SetNamedReplacementFilesForTesting(named);
    {
      ReplacementFile file;
      ASSERT_EQ(file.Create(dir_.path(), ".test-", 0644), 0);
      EXPECT_EQ(file.named(), named);
      const std::vector<std::string> entries = nelu_test::DirectoryEntries(dir_.path());
      EXPECT_EQ(entries.size(), named ? 2u : 1u);
      for (const std::string& name : entries) {
        if (name != target.substr(dir_.path().size() + 1)) {
          EXPECT_EQ(name.size(), 18u) << name;
        }
      }
      ASSERT_EQ(write(file.fd(), "abandoned", 9), 9);
    }
    EXPECT_EQ(nelu_test::ReadFile(target), "old");
    EXPECT_EQ(nelu_test::DirectoryEntries(dir_.path()).size(), 1u);

    ReplacementFile file;
    ASSERT_EQ(file.Create(dir_.path(), ".test-", 0644), 0);
    ASSERT_EQ(write(file.fd(), "new", 3), 3);
    const char* step = "";
    ASSERT_EQ(file.RenameOver(target, &step), 0) << step;
    EXPECT_EQ(nelu_test::ReadFile(target), "new");
    EXPECT_EQ(nelu_test::DirectoryEntries(dir_.path()).size(), 1u);
    ASSERT_TRUE(nelu_test::WriteFile(target, "old"));
  }
}

// A process that installed the handlers and is ended by a signal while a
// named file exists: the file is gone, and the process ended by that signal.
TEST_F(ReplaceFileTest, TerminationSignalsRemoveNamedFiles) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      nelu::SetNamedReplacementFilesForTesting(true);
      nelu::CleanUpTemporaryFilesOnSignals();
      ReplacementFile first;
      ReplacementFile second;
      if (first.Create(dir_.path(), ".test-", 0644) != 0 ||
          second.Create(dir_.path(), ".test-", 0644) != 0 ||
          nelu_test::DirectoryEntries(dir_.path()).size() != 2) {
        _exit(2);
      }
      raise(sig);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(nelu_test::DirectoryEntries(dir_.path()).empty());
  }
}

}  // namespace
