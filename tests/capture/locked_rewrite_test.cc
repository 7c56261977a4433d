// The locked rewrite itself: what the transform is given, a transform that
// declines, and the undo copy of an in-place rewrite (kept while the bytes
// are written, removed after, and refusing later rewrites when one was left
// behind).
#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "capture/locked_rewrite_internal.h"
#include "support/image_util.h"
#include "support/log_matchers.h"

namespace {

constexpr char kSignature[] =
    "int WriteFilefromString(const string &, android::CameraMetadata &, int, int)";

TEST(LockedRewriteTest, TransformSeesTheLockedFileAndMayDecline) {
  nelu_test::TempDir dir;
  const std::string photo = dir.Write("photo.jpg", "old bytes");
  struct stat before;
  ASSERT_EQ(stat(photo.c_str(), &before), 0);
  std::string seen;
  ino_t seen_inode = 0;
  const int result = nelu::RewritePhoto(
      photo, kSignature, [&](const std::string& contents, const struct stat& status, std::string*) {
        seen = contents;
        seen_inode = status.st_ino;
        return false;
      });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(seen, "old bytes");
  EXPECT_EQ(seen_inode, before.st_ino);
  EXPECT_EQ(nelu_test::ReadFile(photo), "old bytes");
  EXPECT_EQ(nelu_test::DirectoryEntries(dir.path()), std::vector<std::string>{"photo.jpg"});
}

// What the undo copy holds when the last check before the first write runs.
std::string g_undo_path;
std::string g_undo_seen;
void SeeUndoCopy() { g_undo_seen = nelu_test::ReadFile(g_undo_path); }

// A photo with a second hard link is rewritten in place: the old bytes are
// in the undo copy before the photo's first byte changes, and the copy is
// gone afterwards; a shorter content truncates the file.
TEST(LockedRewriteTest, InPlaceTheUndoCopyHoldsTheOldBytesWhileWriting) {
  nelu_test::TempDir dir;
  const std::string photo = dir.Write("photo.jpg", "the old, longer bytes");
  ASSERT_EQ(link(photo.c_str(), dir.File("link.jpg").c_str()), 0);
  g_undo_path = dir.File(".photo.jpg.undo");
  g_undo_seen.clear();
  nelu::SetBeforeLastCheckHookForTesting(&SeeUndoCopy);
  const int result = nelu::RewritePhoto(
      photo, kSignature, [](const std::string&, const struct stat&, std::string* out) {
        *out = "new";
        return true;
      });
  nelu::SetBeforeLastCheckHookForTesting(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_undo_seen, "the old, longer bytes");
  EXPECT_EQ(nelu_test::ReadFile(dir.File("link.jpg")), "new");
  EXPECT_EQ(nelu_test::DirectoryEntries(dir.path()),
            (std::vector<std::string>{"link.jpg", "photo.jpg"}));
}

// An undo copy left by an interrupted in-place rewrite (".NAME.undo", or
// ".undo-INODE" for a name too long for that) makes the next in-place
// rewrite refuse, leaving the photo and the copy as they are.
TEST(LockedRewriteTest, AnUndoCopyLeftBehindRefusesTheRewrite) {
  for (const std::string& name : {std::string("photo.jpg"), std::string(250, 'p')}) {
    SCOPED_TRACE(name.size());
    nelu_test::TempDir dir;
    const std::string photo = dir.Write(name, "photo bytes");
    ASSERT_EQ(link(photo.c_str(), dir.File("link").c_str()), 0);
    struct stat status;
    ASSERT_EQ(stat(photo.c_str(), &status), 0);
    const std::string undo =
        dir.File(name.size() + 6 <= NAME_MAX ? "." + name + ".undo"
                                             : ".undo-" + std::to_string(status.st_ino));
    ASSERT_TRUE(nelu_test::WriteFile(undo, "earlier bytes"));
    android_host::ScopedLogCapture capture;
    bool called = false;
    const int result = nelu::RewritePhoto(
        photo, kSignature, [&](const std::string&, const struct stat&, std::string* out) {
          called = true;
          *out = "new";
          return true;
        });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(called);
    EXPECT_TRUE(nelu_test::HasLine(
        capture.Stop(), ANDROID_LOG_ERROR,
        nelu_test::CaptureLine("[CaptureImageExtend]", kSignature, "Undo copy exists: " + undo)));
    EXPECT_EQ(nelu_test::ReadFile(photo), "photo bytes");
    EXPECT_EQ(nelu_test::ReadFile(undo), "earlier bytes");
    EXPECT_EQ(nelu_test::DirectoryEntries(dir.path()).size(), 3u);
  }
}

}  // namespace
