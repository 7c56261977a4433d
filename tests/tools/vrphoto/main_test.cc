// The vrphoto tool's exit status: 2 with one line on stderr for every usage
// error (a bad option value, an unknown option, a missing argument or
// subcommand), 0 for --help with the convention in its text, and 1 for bad
// input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"

namespace {

using ::testing::HasSubstr;

TEST(VrphotoExitStatus, UsageErrorsExitTwoWithOneLine) {
  nelu_test::TempDir dir;
  const std::string photo = dir.Write("photo.jpg", vrphoto_test::SmallVrPhoto());
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"demo", "--width", "abc", "-o", dir.File("x.jpg")}, "vrphoto demo: "},
      {{"demo", "--height", "-5", "-o", dir.File("x.jpg")}, "vrphoto demo: "},
      {{"demo", "--bogus"}, "--bogus"},
      {{"capture", "-o", dir.File("x.jpg")}, "INPUT is required"},
      {{"capture", photo, "--width", "1e99", "-o", dir.File("x.jpg")}, "--width"},
      {{"capture", photo, "--layout", "diagonal", "-o", dir.File("x.jpg")}, "--layout"},
      {{"convert", photo, "-o", dir.File("x.jpg")}, "--to is required"},
      {{"extract", photo}, "--image is required"},
      {{"inspect"}, "FILE is required"},
      {{"preview", photo}, "--output is required"},
      {{"exif"}, "FILE is required"},
      {{}, "A subcommand is required"},
      {{"no-such-command"}, "subcommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
  }
  std::string unused;
  EXPECT_FALSE(nelu_test::ReadFile(dir.File("x.jpg"), &unused));
}

// Every unexpected argument has a line of its own: a long list makes as
// many short lines, not one long one.
TEST(VrphotoExitStatus, EachUnexpectedArgumentHasItsOwnLine) {
  std::vector<std::string> args = {"preview", "photo.jpg", "-o", "x.jpg"};
  for (int i = 0; i < 300; ++i) args.push_back("extra-argument-" + std::to_string(i));
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(vrphoto_test::Lines(run.err), 300);
  EXPECT_THAT(run.err, HasSubstr("vrphoto preview: unexpected argument extra-argument-299 (see "
                                 "--help)\n"));
}

TEST(VrphotoExitStatus, VersionExitsZero) {
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "vrphoto 1.0.0 (libnelu_capture_image)\n");
  EXPECT_EQ(run.err, "");
}

TEST(VrphotoExitStatus, HelpExitsZeroAndStatesTheConvention) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"capture", "--help"}}) {
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("2 usage"));
  }
}

}  // namespace
