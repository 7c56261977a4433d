// Input files of the vrphoto tool: the helper's stream reads a file as a
// string stream of its bytes would (the JPEG segment parser sees the same
// sections), and every FILE argument of every command that reads one
// (inspect, inspect --json, extract, preview, capture INPUT and --mapping)
// that is a directory, a device or a FIFO with no writer is refused with
// one line and exit 1, without hanging or aborting.
#include "input_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/jpeg_io.h"

namespace vrphoto {
namespace {

using ::testing::HasSubstr;

class InputFileTest : public ::testing::Test {
 protected:
  nelu_test::TempDir dir_;
};

// A photo larger than the stream's buffer, with segments on both sides of
// its edges: the parser asks for the end of the file and seeks back at
// every segment.
TEST_F(InputFileTest, TheParserReadsTheSameSectionsAsFromMemory) {
  nelu_test::JpegFixtureOptions jpeg;
  jpeg.width = 256;
  jpeg.height = 256;
  jpeg.comments = {std::string(65000, 'c'), std::string(70, 'd'), std::string(65000, 'e')};
  jpeg.xmp_packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  const std::string bytes = nelu_test::MakeJpeg(jpeg);
  const std::string path = dir_.Write("photo.jpg", bytes);
  for (bool metadata_only : {false, true}) {
    SCOPED_TRACE(metadata_only ? "metadata only" : "whole file");
    xmpmeta::ParseOptions options;
    options.metadata_only = metadata_only;
    std::istringstream memory(bytes);
    const std::vector<xmpmeta::Section> expected = xmpmeta::Parse(options, &memory);
    InputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    EXPECT_EQ(file.size(), bytes.size());
    const std::vector<xmpmeta::Section> got = xmpmeta::Parse(options, &file.stream());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].marker, expected[i].marker);
      EXPECT_TRUE(got[i].payload == expected[i].payload) << "section " << i;
    }
    std::string whole;
    ASSERT_TRUE(file.ReadAll(bytes.size(), &whole, &error)) << error;
    EXPECT_TRUE(whole == bytes);
    EXPECT_FALSE(file.ReadAll(bytes.size() - 1, &whole, &error));
    EXPECT_FALSE(file.ReadFailed(&error));
  }
}

class ToolInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = dir_.Write("photo.jpg", vrphoto_test::SmallVrPhoto());
    frame_ = dir_.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
    fifo_ = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0644), 0);
  }

  nelu_test::TempDir dir_;
  std::string photo_;
  std::string frame_;
  std::string fifo_;
};

TEST_F(ToolInputTest, FilesThatAreNotRegularFilesAreRefusedWithOneLine) {
  const std::string out = dir_.File("out.jpg");
  const struct {
    std::string file;
    const char* kind;
  } inputs[] = {
      {dir_.path(), "a directory"},
      {"/dev/zero", "a device"},
      {fifo_, "a FIFO"},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.file);
    const std::vector<std::vector<std::string>> runs = {
        {"inspect", input.file},
        {"inspect", "--json", input.file},
        {"extract", input.file, "--image", out},
        {"preview", input.file, "-o", out},
        {"capture", input.file, "--width", "64", "--height", "32", "-o", out},
        {"capture", frame_, "--width", "64", "--height", "32", "--mapping", input.file, "-o", out},
    };
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      // There a directory stands for the files in it (many_files_test.cc).
      if (input.file == dir_.path() && (args[0] == "inspect" || args[0] == "extract")) continue;
      const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, HasSubstr(input.file + ": not a regular file (" + input.kind + ")"));
      EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
    }
  }
  std::string unused;
  EXPECT_FALSE(nelu_test::ReadFile(out, &unused)) << "nothing was written";
}

}  // namespace
}  // namespace vrphoto
