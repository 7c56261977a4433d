// vrphoto exif run as a person would run it: a photo with EXIF is left
// alone; with --replace it ends with exactly one EXIF segment however many
// it had, its other segments as they were, and
// the rewrite keeps the guarantees of the library's (write permission on
// the file itself, identity kept, concurrent runs serialized).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/run_command.h"

namespace {

using nelu_test::CommandResult;

// Runs the vrphoto exif command on small generated JPEGs and judges it by exit status, the exact
// text printed and the bytes left on disk. Each test writes its photo into the fixture's temporary
// directory, runs the command and reads the file back; SplitExif then separates the count of EXIF
// segments from the remaining bytes, which are compared with those of the input. Directory
// listings show that no extra file stays behind. The signature takes an explicit length of 6
// because its two trailing zero bytes would otherwise end the string after "Exif".
const std::string kExifSignature("Exif\0\0", 6);

using nelu_test::SplitExif;

// `jpeg` with `segment` right after its start-of-image marker.
std::string WithSegmentFirst(const std::string& jpeg, const std::string& segment) {
  // The start-of-image marker is two bytes (FF D8), so the segment lands ahead of whatever came
  // first, JFIF included. `jpeg` must hold at least those two bytes, or substr(2) throws.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// gtest builds a new fixture for each test, so no test sees another's files. Directories made
// through MakeDir are remembered so that their permissions can be restored at the end.
class CmdExifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reachable by the unprivileged runs.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  // Runs before the members are destroyed, so a directory a test left at 0555 is writable again by
  // the time dir_ goes away.
  void TearDown() override {
    for (const std::string& d : made_dirs_) chmod(d.c_str(), 0755);
  }
  std::string MakeDir(const std::string& name, mode_t mode) {
    const std::string path = dir_.File(name);
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
    // Recorded before the final mode is set, so TearDown covers the directory even if that chmod
    // fails.
    made_dirs_.push_back(path);
    // mkdir's mode is cut by the umask (0777 under umask 022 gives 0755); chmod sets exactly what
    // was asked.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  nelu_test::TempDir dir_;
  std::vector<std::string> made_dirs_;
};

TEST_F(CmdExifTest, LeavesExactlyOneExifSegmentAndTheRestAsItWas) {
  nelu_test::JpegFixtureOptions plain_options;
  plain_options.width = 40;
  plain_options.height = 24;
  plain_options.comments = {"a comment"};
  const std::string plain = nelu_test::MakeJpeg(plain_options);
  nelu_test::JpegFixtureOptions exif_options = plain_options;
  exif_options.exif = true;
  const std::string with_exif = nelu_test::MakeJpeg(exif_options);
  // A minimal big-endian TIFF body: "MM", 42, the first directory at offset 8, and a directory of
  // zero entries, 2 + 2 + 4 + 2 = 10 bytes. The length is passed because of the zeros inside.
  const std::string old_segment =
      nelu_test::Segment(0xE1, kExifSignature + std::string("MM\0*\0\0\0\x08\0\0", 10));
  // A segment far larger than the new one: the file shrinks.
  const std::string large_segment =
      nelu_test::Segment(0xE1, kExifSignature + std::string(30000, 'x'));
  // The inputs hold 0, 1, 2 and 1 EXIF segments; in the last two the added segment stands before
  // everything else in the file.
  struct Case {
    const char* label;
    std::string input;
  } cases[] = {
      {"no EXIF", plain},
      {"one EXIF after JFIF", with_exif},
      {"two EXIF segments", WithSegmentFirst(with_exif, old_segment)},
      {"a large EXIF segment", WithSegmentFirst(plain, large_segment)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string photo = dir_.Write("photo.jpg", c.input);
    // Taken from the input once, before any run, so both runs are held to the original bytes and
    // not to each other's output.
    const std::string want_rest = SplitExif(c.input).rest;
    // Twice: the second run replaces the first run's segment.
    for (int run = 0; run < 2; ++run) {
      const CommandResult result =
          nelu_test::RunVrphoto({"exif", photo, "--make", "Acme", "--model", "VR 1", "--replace"});
      ASSERT_EQ(result.status, 0) << result.err;
      // 40x24 is the size given to the fixture options, so the size reported must match the image
      // itself.
      EXPECT_EQ(result.out, photo + ": EXIF added (Make Acme, Model VR 1, 40x24)\n");
      const std::string output = nelu_test::ReadFile(photo);
      const nelu_test::ExifSplit segments = SplitExif(output);
      EXPECT_EQ(segments.exif, 1);
      // A plain comparison inside EXPECT_TRUE keeps a failure from printing whole binary files, as
      // EXPECT_EQ would.
      EXPECT_TRUE(segments.rest == want_rest) << "segments other than EXIF changed";
      int width = 0, height = 0;
      EXPECT_TRUE(nelu_test::DecodesCleanly(output, &width, &height));
    }
    // A second opinion from an independent reader, made only where exiftool is installed; without
    // it the checks above still stand.
    if (nelu_test::HaveProgram("exiftool")) {
      const CommandResult tags =
          nelu_test::RunCommand({"exiftool", "-S", "-Make", "-Model", "-ExifImageWidth", photo});
      EXPECT_EQ(tags.out, "Make: Acme\nModel: VR 1\nExifImageWidth: 40\n");
    }
  }
  EXPECT_EQ(nelu_test::DirectoryEntries(dir_.path()), std::vector<std::string>{"photo.jpg"});
}

TEST_F(CmdExifTest, ConcurrentRunsOnOneFileLeaveOneSegment) {
  constexpr int kRuns = 8;
  constexpr int kRounds = 4;
  const std::string input = nelu_test::MakeJpeg({});
  const std::string photo = dir_.File("photo.jpg");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round starts again from a photo without EXIF, written before any thread starts.
    dir_.Write("photo.jpg", input);
    // Sized up front: each thread writes only its own element, and the vector never reallocates
    // under them.
    std::vector<CommandResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      // `i` is captured by value because the loop changes it while the threads run; the rest
      // outlives them through the join below.
      runs.emplace_back([&, i] {
        results[i] = nelu_test::RunVrphoto({"exif", photo, "--replace"});
      });
    }
    for (auto& t : runs) t.join();
    // Runs that lose the race must wait and succeed, not fail. With --replace, each later one
    // replaces the segment an earlier one wrote.
    for (const CommandResult& r : results) EXPECT_EQ(r.status, 0) << r.err;
    const std::string output = nelu_test::ReadFile(photo);
    EXPECT_EQ(SplitExif(output).exif, 1);
    // The input had no EXIF, so what remains after removing the one segment must be the whole
    // input.
    EXPECT_TRUE(SplitExif(output).rest == input);
    int width = 0, height = 0;
    EXPECT_TRUE(nelu_test::DecodesCleanly(output, &width, &height));
  }
}

// Without --replace the camera's EXIF stays: a file with any EXIF segment is
// refused with one line and left byte for byte, and so is the second run on
// a file the first one gave EXIF.
TEST_F(CmdExifTest, KeepsTheExifAFileHasUnlessToldToReplaceIt) {
  nelu_test::JpegFixtureOptions options;
  options.exif = true;
  const std::string with_exif = nelu_test::MakeJpeg(options);
  // The 3000 filler bytes are no valid TIFF data, so the refusal has to rest on the segment being
  // there, not on its content being readable.
  const std::string large = WithSegmentFirst(
      nelu_test::MakeJpeg({}), nelu_test::Segment(0xE1, kExifSignature + std::string(3000, 'x')));
  for (const std::string& input : {with_exif, large}) {
    const std::string photo = dir_.Write("photo.jpg", input);
    const CommandResult result = nelu_test::RunVrphoto({"exif", photo, "--make", "Acme"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vrphoto exif: " + photo +
                              ": has EXIF already (left as it is; --replace replaces it)\n");
    EXPECT_TRUE(nelu_test::ReadFile(photo) == input) << "the file changed";
  }
  const std::string photo = dir_.Write("photo.jpg", nelu_test::MakeJpeg({}));
  ASSERT_EQ(nelu_test::RunVrphoto({"exif", photo}).status, 0);
  const std::string first = nelu_test::ReadFile(photo);
  EXPECT_EQ(nelu_test::RunVrphoto({"exif", photo}).status, 1);
  EXPECT_TRUE(nelu_test::ReadFile(photo) == first);
  EXPECT_EQ(nelu_test::DirectoryEntries(dir_.path()), std::vector<std::string>{"photo.jpg"});
}

// Run as an unprivileged user: the file's own permission decides, the
// directory's does not, and the file stays the same file.
TEST_F(CmdExifTest, UnprivilegedRunsNeedWriteAccessToThePhotoOnly) {
  // Changing to another user id and dropping the supplementary groups takes root, and the
  // ownership checks below expect files created by root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!nelu_test::HaveProgram("setpriv")) GTEST_SKIP() << "setpriv missing";
  const std::string input = nelu_test::MakeJpeg({});
  // The two cases set directory and file permission against each other. A tool that replaced the
  // file by rename would fail the first, where the directory allows no new entry, and wrongly
  // succeed in the second.
  struct Case {
    const char* label;
    mode_t dir_mode;
    mode_t mode;
    int want_status;
    std::string want_err;  // after "vrphoto exif: PATH: "
  } cases[] = {
      {"root's shared photo in a read-only directory", 0555, 0666, 0, ""},
      {"root's read-only photo in an open directory", 0777, 0444, 1, "not writable\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = MakeDir("case" + std::to_string(index++), 0755);
    const std::string photo = dir + "/photo.jpg";
    const std::string other = dir + "/other-name.jpg";
    ASSERT_TRUE(nelu_test::WriteFile(photo, input));
    // A second name for the same inode. If the rewrite put a new file under photo.jpg, this name
    // would keep the old bytes.
    ASSERT_EQ(link(photo.c_str(), other.c_str()), 0);
    ASSERT_EQ(chmod(photo.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    struct stat before;
    ASSERT_EQ(stat(photo.c_str(), &before), 0);
    // The new user is neither root nor in root's group, so the permission bits for others decide:
    // 0666 lets it write, 0444 does not.
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& word :
         nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), {"exif", photo})) {
      argv.push_back(word);
    }
    // At the tool's own log level: the failure is one line.
    nelu_test::CommandOptions options;
    options.unset_env = {"NELU_LOG_LEVEL"};
    const CommandResult result = nelu_test::RunCommand(argv, options);
    EXPECT_EQ(result.status, c.want_status) << result.err;
    if (c.want_status != 0) {
      EXPECT_EQ(result.err, "vrphoto exif: " + photo + ": " + c.want_err);
    }
    const std::string output = nelu_test::ReadFile(photo);
    EXPECT_EQ(SplitExif(output).exif, c.want_status == 0 ? 1 : 0);
    EXPECT_TRUE(nelu_test::ReadFile(other) == output) << "the hard link split";
    struct stat after;
    ASSERT_EQ(stat(photo.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A replacement file created by the unprivileged run would belong to user 65534, not to root.
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, 0u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(nelu_test::DirectoryEntries(dir),
              (std::vector<std::string>{"other-name.jpg", "photo.jpg"}));
  }
}

// A photo another process keeps locked: after the bounded wait, one line
// and exit 1, the photo as it was.
TEST_F(CmdExifTest, APhotoLockedTooLongIsReportedInOneLine) {
  const std::string input = nelu_test::MakeJpeg({});
  const std::string photo = dir_.Write("photo.jpg", input);
  // Read access is enough for flock. O_CLOEXEC keeps the descriptor out of the command being run,
  // which would otherwise share this lock's open file description.
  const int holder = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  nelu_test::CommandOptions options;
  options.unset_env = {"NELU_LOG_LEVEL"};
  const auto start = std::chrono::steady_clock::now();
  const CommandResult result = nelu_test::RunVrphoto({"exif", photo}, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Closing the only descriptor releases the lock; it has to stay open until the run has ended.
  close(holder);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vrphoto exif: " + photo + ": locked by another process (waited 5 s)\n");
  // The lower bound shows the command really waited its 5 seconds; the upper one leaves room for a
  // slow machine while still proving that the wait ends.
  EXPECT_GE(seconds, 5.0);
  EXPECT_LT(seconds, 30.0);
  EXPECT_TRUE(nelu_test::ReadFile(photo) == input);
}

// Two bytes of start-of-image pass the first check and fail at the frame header, so each input
// reaches a different refusal.
TEST_F(CmdExifTest, RefusesWhatIsNotAJpegAndLeavesItAlone) {
  struct Case {
    const char* label;
    std::string input;
    std::string want_reason;
  } cases[] = {
      {"text", "hello", "not a JPEG (no start-of-image marker)"},
      {"start-of-image only", "\xFF\xD8", "not a JPEG (no readable frame header)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string photo = dir_.Write("photo.jpg", c.input);
    const CommandResult result = nelu_test::RunVrphoto({"exif", photo});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vrphoto exif: " + photo + ": " + c.want_reason + "\n");
    EXPECT_EQ(nelu_test::ReadFile(photo), c.input);
  }
  // The path is only named, never created; the listing at the end shows that the command did not
  // create it either.
  const std::string missing = dir_.File("missing.jpg");
  const CommandResult result = nelu_test::RunVrphoto({"exif", missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vrphoto exif: " + missing + ": no such file\n");
  EXPECT_EQ(nelu_test::DirectoryEntries(dir_.path()), std::vector<std::string>{"photo.jpg"});
}

}  // namespace
