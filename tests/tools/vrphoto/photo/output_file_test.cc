// Output files of the vrphoto tool: the helper writes whole files or leaves
// the target as it was, and every command that writes (demo, capture,
// extract --image and --audio, preview) goes through it: a device node, a
// FIFO or a directory named as the output is refused and left in place, a
// write that fails (a file size limit) leaves an existing file byte for
// byte, a replaced file keeps its mode, and -o may name the input.
#include "output_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/run_command.h"
#include "tools/vrphoto/vr_photo_fixture.h"

namespace vrphoto {
namespace {

using ::testing::HasSubstr;
using vrphoto_test::Lines;

// Names in directory `path`, without "." and "..".
std::set<std::string> Entries(const std::string& path) {
  const std::vector<std::string> names = nelu_test::DirectoryEntries(path);
  return {names.begin(), names.end()};
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class OutputFileTest : public ::testing::Test {
 protected:
  nelu_test::TempDir dir_;
};

TEST_F(OutputFileTest, NewFileFollowsTheUmaskAndAReplacedFileKeepsItsMode) {
  const mode_t old_mask = umask(027);
  std::string error;
  const std::string fresh = dir_.File("fresh.bin");
  const bool written = WriteOutputFile(fresh, "new bytes", &error);
  umask(old_mask);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(ModeOf(fresh) & 07777, 0640u);
  EXPECT_EQ(nelu_test::ReadFile(fresh), "new bytes");

  const std::string kept = dir_.Write("kept.bin", "old bytes");
  ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
  ASSERT_TRUE(WriteOutputFile(kept, "replaced", &error)) << error;
  EXPECT_EQ(ModeOf(kept) & 07777, 0604u);
  EXPECT_EQ(nelu_test::ReadFile(kept), "replaced");
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"fresh.bin", "kept.bin"}));
}

TEST_F(OutputFileTest, ALinkStaysAndItsFileIsReplaced) {
  const std::string file = dir_.Write("file.bin", "old");
  const std::string link = dir_.File("link.bin");
  ASSERT_EQ(symlink("file.bin", link.c_str()), 0);
  std::string error;
  ASSERT_TRUE(WriteOutputFile(link, "new", &error)) << error;
  EXPECT_TRUE(S_ISLNK(ModeOf(link)));
  EXPECT_EQ(nelu_test::ReadFile(file), "new");
}

TEST_F(OutputFileTest, AnUnfinishedOutputLeavesTheTargetAndNoTemporaryFile) {
  const std::string old = dir_.Write("old.jpg", "the old photo");
  {
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(old, &error)) << error;
    out.Write("half of a new one", 17);
    // Unnamed where the file system allows; else one fixed-length name.
    for (const std::string& name : Entries(dir_.path())) {
      if (name == "old.jpg") continue;
      EXPECT_EQ(name.rfind(".vrphoto-", 0), 0u) << name;
      EXPECT_EQ(name.size(), 21u) << name;
    }
  }
  EXPECT_EQ(nelu_test::ReadFile(old), "the old photo");
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"old.jpg"});
}

TEST_F(OutputFileTest, TargetsThatAreNotWritableRegularFilesAreRefused) {
  ASSERT_EQ(mkdir(dir_.File("directory").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nothing-here", dir_.File("dangling").c_str()), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_.File("directory"), "it is a directory"},
      {dir_.File("fifo"), "not a regular file"},
      {dir_.File("dangling"), "a symbolic link to nothing"},
      {dir_.File("missing/out.jpg"), "cannot create a temporary file"},
      {"", "no output file given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const mode_t before = ModeOf(c.path);
    OutputFile out;
    std::string error;
    EXPECT_FALSE(out.Open(c.path, &error));
    EXPECT_THAT(error, HasSubstr(c.reason));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(ModeOf(c.path), before);
  }
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"dangling", "directory", "fifo"}));
}

// A rename needs no permission on the file it replaces: a file the caller
// may not write is refused although its directory is writable.
TEST_F(OutputFileTest, AFileTheCallerMayNotWriteIsRefused) {
  const std::string photo = dir_.Write("read_only.jpg", "not yours to replace");
  ASSERT_EQ(chmod(photo.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  // Root may write any file: the check then runs as another user.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string error;
    const bool written = WriteOutputFile(photo, "replaced", &error);
    _exit(written ? 1 : error.find("Permission denied") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: refused for another reason";
  EXPECT_EQ(nelu_test::ReadFile(photo), "not yours to replace");
}

// One command that writes a file, with the arguments that make it write
// `out`.
struct OutputCommand {
  const char* name;
  std::function<std::vector<std::string>(const std::string& out)> args;
};

class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string photo = vrphoto_test::SmallVrPhoto();
    ASSERT_FALSE(photo.empty());
    photo_ = dir_.Write("photo.jpg", photo);
    frame_ = dir_.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
    right_ = dir_.File("right.jpg");
  }

  std::vector<OutputCommand> Commands() const {
    return {
        {"demo",
         [](const std::string& out) {
           return std::vector<std::string>{"demo", "--width", "64", "--height", "32", "-o", out};
         }},
        {"capture",
         [this](const std::string& out) {
           return std::vector<std::string>{"capture",  frame_, "--width", "64",
                                           "--height", "32",   "-o",      out};
         }},
        {"extract --image",
         [this](const std::string& out) {
           return std::vector<std::string>{"extract", photo_, "--image", out};
         }},
        {"extract --audio",
         [this](const std::string& out) {
           return std::vector<std::string>{"extract", photo_, "--image", right_, "--audio", out};
         }},
        {"preview",
         [this](const std::string& out) {
           return std::vector<std::string>{"preview", photo_, "-o", out};
         }},
    };
  }

  nelu_test::TempDir dir_;
  std::string photo_;
  std::string frame_;
  std::string right_;
};

TEST_F(ToolOutputTest, TargetsThatAreNotRegularFilesAreRefusedAndLeftInPlace) {
  const std::string device = dir_.File("full");
  // The numbers of /dev/full: every write fails with ENOSPC.
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  if (!have_device) std::printf("cannot make a device node here: that case is not run\n");
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string directory = dir_.File("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  // A reader on the FIFO, so that a tool that opened it for writing would
  // not block but write into it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const OutputCommand& command : Commands()) {
    SCOPED_TRACE(command.name);
    for (const std::string& target : {device, fifo, directory}) {
      if (target == device && !have_device) continue;
      SCOPED_TRACE(target);
      const mode_t before = ModeOf(target);
      const nelu_test::CommandResult run = vrphoto_test::Vrphoto(command.args(target));
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, HasSubstr("refusing to write " + target));
      EXPECT_EQ(Lines(run.err), 1) << run.err;
      EXPECT_EQ(ModeOf(target), before);
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    }
  }
  close(reader);
  if (have_device) {
    EXPECT_TRUE(S_ISCHR(ModeOf(device)));
  }
  EXPECT_TRUE(Entries(directory).empty());
}

// A file size limit of 512 bytes makes every write of these outputs fail
// part-way (EFBIG), as a full disk would (ENOSPC).
TEST_F(ToolOutputTest, AFailedWriteLeavesTheOldFileByteForByte) {
  const std::string old_bytes = "the photo that was here before, " + std::string(5000, 'x');
  int index = 0;
  for (const OutputCommand& command : Commands()) {
    SCOPED_TRACE(command.name);
    const std::string out_dir = dir_.File("failed-" + std::to_string(++index));
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    const std::string old = out_dir + "/old.jpg";
    ASSERT_TRUE(nelu_test::WriteFile(old, old_bytes));
    std::vector<std::string> argv = {"/bin/sh", "-c",      "ulimit -f 1 && exec \"$@\"",
                                     "sh",      "timeout", "60"};
    for (const std::string& word :
         nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), command.args(old))) {
      argv.push_back(word);
    }
    nelu_test::CommandOptions options;
    options.unset_env = {"NELU_LOG_LEVEL"};
    const nelu_test::CommandResult run = nelu_test::RunCommand(argv, options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("could not write "));
    EXPECT_THAT(run.err, HasSubstr("File too large"));
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_TRUE(nelu_test::ReadFile(old) == old_bytes);
    EXPECT_EQ(Entries(out_dir), std::set<std::string>{"old.jpg"});
  }
}

TEST_F(ToolOutputTest, AnExistingFileIsReplacedWholeAndKeepsItsMode) {
  int index = 0;
  for (const OutputCommand& command : Commands()) {
    SCOPED_TRACE(command.name);
    const std::string out_dir = dir_.File("replaced-" + std::to_string(++index));
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    const std::string old = out_dir + "/old.jpg";
    ASSERT_TRUE(nelu_test::WriteFile(old, "old"));
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(command.args(old));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GT(nelu_test::ReadFile(old).size(), 500u);
    EXPECT_EQ(ModeOf(old) & 07777, 0640u);
    EXPECT_EQ(Entries(out_dir), std::set<std::string>{"old.jpg"});
  }
}

// Output names up to the longest a directory takes: the temporary name's
// length does not grow with the target's.
TEST_F(ToolOutputTest, OutputNamesOfUpTo255BytesWork) {
  int index = 0;
  for (const OutputCommand& command : Commands()) {
    SCOPED_TRACE(command.name);
    const std::string out_dir = dir_.File("long-" + std::to_string(++index));
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    for (size_t length : {238u, 250u, 255u}) {
      SCOPED_TRACE(length);
      const std::string name = std::string(length - 4, 'n') + ".jpg";
      const nelu_test::CommandResult run =
          vrphoto_test::Vrphoto(command.args(out_dir + "/" + name));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_GT(nelu_test::ReadFile(out_dir + "/" + name).size(), 500u);
    }
    EXPECT_EQ(Entries(out_dir).size(), 3u);
  }
}

// extract's two outputs may not be one file, by whatever names: the second
// would replace the first. Refused with one line, nothing written.
TEST_F(ToolOutputTest, ExtractRefusesTwoOutputsThatAreOneFile) {
  const std::string out_dir = dir_.File("out");
  ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out_dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(".", (out_dir + "/here").c_str()), 0);
  const std::string existing = out_dir + "/existing.bin";
  ASSERT_TRUE(nelu_test::WriteFile(existing, "old"));
  ASSERT_EQ(symlink("existing.bin", (out_dir + "/link.bin").c_str()), 0);
  ASSERT_EQ(link(existing.c_str(), (out_dir + "/hard.bin").c_str()), 0);
  const struct {
    const char* label;
    std::string image;
    std::string audio;
  } cases[] = {
      {"one new name twice", out_dir + "/new.bin", out_dir + "/new.bin"},
      {"a new name and the same through ..", out_dir + "/new.bin", out_dir + "/sub/../new.bin"},
      {"a new name through a linked directory", out_dir + "/new.bin", out_dir + "/here/new.bin"},
      {"one existing name twice", existing, existing},
      {"a file and a symbolic link to it", existing, out_dir + "/link.bin"},
      {"a file and a hard link to it", out_dir + "/hard.bin", existing},
  };
  const std::set<std::string> before = Entries(out_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const nelu_test::CommandResult run =
        vrphoto_test::Vrphoto({"extract", photo_, "--image", c.image, "--audio", c.audio});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("are the same file"));
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_EQ(Entries(out_dir), before);
    EXPECT_EQ(nelu_test::ReadFile(existing), "old");
  }
  // Two names of two files are fine.
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto(
      {"extract", photo_, "--image", out_dir + "/new.bin", "--audio", out_dir + "/sub/new.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ToolOutputTest, OutputMayNameTheInput) {
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromJpegFile(photo_);
  ASSERT_NE(gimage, nullptr);
  const std::string right_eye = gimage->GetData();

  // capture: the raw frame becomes the VR photo.
  nelu_test::CommandResult run =
      vrphoto_test::Vrphoto({"capture", frame_, "--width", "64", "--height", "32", "-o", frame_});
  ASSERT_EQ(run.status, 0) << run.err;
  run = vrphoto_test::Vrphoto({"inspect", frame_});
  EXPECT_EQ(run.status, 0) << run.err;

  // preview: the photo becomes its anaglyph.
  const std::string copy = dir_.Write("copy.jpg", nelu_test::ReadFile(photo_));
  run = vrphoto_test::Vrphoto({"preview", copy, "-o", copy});
  ASSERT_EQ(run.status, 0) << run.err;
  nelu_test::RgbImage anaglyph;
  EXPECT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(copy), &anaglyph));
  EXPECT_EQ(anaglyph.width, 64);

  // extract: the photo becomes its right eye.
  run = vrphoto_test::Vrphoto({"extract", photo_, "--image", photo_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(nelu_test::ReadFile(photo_) == right_eye);
}

}  // namespace
}  // namespace vrphoto
