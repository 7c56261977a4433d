// Many files at once: the FILE arguments expanded in order (directories
// sorted, subdirectories with -r, hidden names and loops left out), the
// results handed over in order whatever the threads do, and inspect, check
// and extract run on a folder with a good photo, a broken one, a file that
// is no photo and a subfolder.
#include "many_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"

namespace vrphoto {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> Paths(const std::vector<FileEntry>& entries) {
  std::vector<std::string> paths;
  for (const FileEntry& e : entries) paths.push_back(e.error.empty() ? e.path : e.path + " !");
  return paths;
}

TEST(ManyFilesTest, ArgumentsExpandInOrderAndDirectoriesSorted) {
  nelu_test::TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(mkdir((d + "/album").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/album/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/empty").c_str(), 0755), 0);
  for (const char* name : {"album/b.jpg", "album/a.jpg", "album/.hidden.jpg", "album/sub/c.jpg",
                           "album/C.jpg", "single.jpg"}) {
    dir.Write(name, "x");
  }
  // A link back up, and one to a file.
  ASSERT_EQ(symlink("..", (d + "/album/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("a.jpg", (d + "/album/link.jpg").c_str()), 0);

  FileArguments arguments;
  arguments.paths = {d + "/single.jpg", d + "/album", d + "/missing.jpg"};
  bool many = false;
  EXPECT_THAT(Paths(ExpandFileArguments(arguments, &many)),
              ElementsAre(d + "/single.jpg", d + "/album/C.jpg", d + "/album/a.jpg",
                          d + "/album/b.jpg", d + "/album/link.jpg", d + "/missing.jpg"));
  EXPECT_TRUE(many);

  arguments.recursive = true;
  EXPECT_THAT(
      Paths(ExpandFileArguments(arguments, &many)),
      ElementsAre(d + "/single.jpg", d + "/album/C.jpg", d + "/album/a.jpg", d + "/album/b.jpg",
                  d + "/album/link.jpg", d + "/album/sub/c.jpg", d + "/missing.jpg"));

  // One file is one file; an empty directory is an argument with an error.
  arguments.paths = {d + "/single.jpg"};
  EXPECT_THAT(Paths(ExpandFileArguments(arguments, &many)), ElementsAre(d + "/single.jpg"));
  EXPECT_FALSE(many);
  arguments.paths = {d + "/empty"};
  EXPECT_THAT(Paths(ExpandFileArguments(arguments, &many)), ElementsAre(d + "/empty !"));
  EXPECT_TRUE(many);
}

// Work that ends in any order (later files first) is handed over in file
// order, and the threads stay within their window.
TEST(ManyFilesTest, ResultsComeInOrderWhateverTheThreadsDo) {
  for (unsigned jobs : {1u, 3u, 16u}) {
    SCOPED_TRACE(jobs);
    constexpr size_t kCount = 200;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<size_t> order;
    RunInOrder(
        kCount, jobs,
        [&](size_t i) {
          const int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds((kCount - i) % 7 * 50));
          --running;
          if (i == 13) throw std::runtime_error("file 13 failed");
          FileResult result;
          result.out = std::to_string(i);
          return result;
        },
        [&](size_t i, FileResult& result) {
          order.push_back(i);
          if (i == 13) {
            EXPECT_EQ(result.err, "file 13 failed\n");
            EXPECT_EQ(result.status, FileStatus::kUnreadable);
          } else {
            EXPECT_EQ(result.out, std::to_string(i));
          }
        });
    ASSERT_EQ(order.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(order[i], i);
    EXPECT_LE(most.load(), static_cast<int>(jobs));
  }
}

// A folder as a user has one: two photos, one of them broken (GPano's crop
// not its size), a text file, and a subfolder with a third photo.
class ManyFilesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string photo = vrphoto_test::SmallVrPhoto();
    std::string broken = photo;
    const std::string width = "CroppedAreaImageWidthPixels=\"64\"";
    const size_t at = broken.find(width);
    ASSERT_NE(at, std::string::npos);
    broken.replace(at, width.size(), "CroppedAreaImageWidthPixels=\"60\"");
    dir_.Write("b-good.jpg", photo);
    dir_.Write("a-broken.jpg", broken);
    dir_.Write("c-notes.txt", "not a photo");
    ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0755), 0);
    dir_.Write("sub/d-good.jpg", photo);
  }
  nelu_test::TempDir dir_;
};

TEST_F(ManyFilesRunTest, CheckSaysEachFileInOrderThenSumsUp) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const nelu_test::CommandResult run =
        vrphoto_test::Vrphoto({"check", "-r", "-j", jobs, dir_.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string d = dir_.path() + "/";
    std::vector<std::string> summaries;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(d, 0) == 0) summaries.push_back(line.substr(d.size()));
    }
    EXPECT_THAT(
        summaries,
        ElementsAre("a-broken.jpg: 1 error, 1 warning", "b-good.jpg: 0 errors, 1 warning",
                    "c-notes.txt: 1 error, 0 warnings", "sub/d-good.jpg: 0 errors, 1 warning"));
    EXPECT_THAT(run.out,
                HasSubstr("\n4 files: 0 OK, 2 with warnings, 1 with errors, 1 not a VR photo\n"));
  }
  // Without -r the subfolder is left out; good photos alone exit 0.
  const nelu_test::CommandResult flat = vrphoto_test::Vrphoto({"check", dir_.path()});
  EXPECT_THAT(flat.out, HasSubstr("\n3 files: 0 OK, 1 with warnings, 1 with errors, 1 not a VR "
                                  "photo\n"));
  const nelu_test::CommandResult good =
      vrphoto_test::Vrphoto({"check", dir_.File("b-good.jpg"), dir_.File("sub")});
  EXPECT_EQ(good.status, 0);
  EXPECT_THAT(good.out, HasSubstr("\n2 files: 0 OK, 2 with warnings\n"));
  // A file that cannot be read has its line on stderr.
  const nelu_test::CommandResult missing =
      vrphoto_test::Vrphoto({"check", dir_.File("b-good.jpg"), dir_.File("missing.jpg")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(vrphoto_test::Lines(missing.err), 1) << missing.err;
  EXPECT_THAT(missing.out, HasSubstr("\n2 files: 0 OK, 1 with warnings, 1 unreadable\n"));
}

TEST_F(ManyFilesRunTest, JsonIsOneArrayWithAStatusPerFile) {
  const std::string d = dir_.path() + "/";
  for (const char* command : {"check", "inspect"}) {
    SCOPED_TRACE(command);
    const nelu_test::CommandResult run =
        vrphoto_test::Vrphoto({command, "--json", "-r", dir_.path(), dir_.File("missing.jpg")});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json out = nlohmann::json::parse(run.out);
    ASSERT_TRUE(out.is_array()) << run.out;
    std::vector<std::string> files, statuses;
    for (const nlohmann::json& object : out) {
      files.push_back(object.at("file").get<std::string>());
      statuses.push_back(object.at("status").get<std::string>());
    }
    EXPECT_THAT(files, ElementsAre(d + "a-broken.jpg", d + "b-good.jpg", d + "c-notes.txt",
                                   d + "sub/d-good.jpg", dir_.File("missing.jpg")));
    if (std::string(command) == "check") {
      EXPECT_THAT(statuses,
                  ElementsAre("errors", "warnings", "not-a-vr-photo", "warnings", "unreadable"));
      EXPECT_EQ(out[0].at("errors"), 1);
    } else {
      EXPECT_THAT(statuses, ElementsAre("ok", "ok", "not-a-vr-photo", "ok", "unreadable"));
      EXPECT_EQ(out[1].at("gpano").at("full_pano_width_pixels"), 128);
      EXPECT_THAT(out[2].at("error").get<std::string>(), HasSubstr("not a JPEG"));
    }
  }
  // One file keeps its one object.
  const nelu_test::CommandResult one =
      vrphoto_test::Vrphoto({"check", "--json", dir_.File("b-good.jpg")});
  EXPECT_TRUE(nlohmann::json::parse(one.out).is_object());
}

TEST_F(ManyFilesRunTest, ExtractWritesWhereThePatternSays) {
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto(
      {"extract", "-r", dir_.path(), "--image", "%d/%f_right.%e", "--audio", "%d/%f.wav"});
  // The text file is no photo; the others are written.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("c-notes.txt: not a JPEG"));
  std::string right;
  for (const char* out : {"a-broken_right.jpg", "b-good_right.jpg", "sub/d-good_right.jpg",
                          "b-good.wav", "sub/d-good.wav"}) {
    EXPECT_TRUE(nelu_test::ReadFile(dir_.File(out), &right)) << out;
  }
  EXPECT_EQ(right.substr(0, 4), "RIFF");

  // Usage errors: one name for many photos, standard output for many, an
  // unknown code.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", dir_.path(), "--image", dir_.File("one.jpg")},
        std::vector<std::string>{"extract", dir_.path(), "--image", "-"},
        std::vector<std::string>{"extract", dir_.File("b-good.jpg"), "--image", "%x.jpg"}}) {
    const nelu_test::CommandResult usage = vrphoto_test::Vrphoto(args);
    EXPECT_EQ(usage.status, 2) << usage.err;
    EXPECT_EQ(vrphoto_test::Lines(usage.err), 1) << usage.err;
  }
  // Two photos of one name in two folders would write one file.
  const nelu_test::CommandResult clash =
      vrphoto_test::Vrphoto({"extract", dir_.File("b-good.jpg"), dir_.File("b-good.jpg"), "--image",
                             dir_.File("out/%f.jpg")});
  EXPECT_EQ(clash.status, 1);
  EXPECT_THAT(clash.err, HasSubstr("is the output of " + dir_.File("b-good.jpg") + " too"));
  // Two names of one output file clash as well ("x/../" in the photo's path).
  ASSERT_EQ(mkdir(dir_.File("x").c_str(), 0755), 0);
  const nelu_test::CommandResult renamed =
      vrphoto_test::Vrphoto({"extract", dir_.File("b-good.jpg"), dir_.File("x/../b-good.jpg"),
                             "--image", "%d/%f_twice.jpg"});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_THAT(renamed.err, HasSubstr("is the output of " + dir_.File("b-good.jpg") + " too"));

  // "-": the right eye on standard output.
  const nelu_test::CommandResult piped =
      vrphoto_test::Vrphoto({"extract", dir_.File("b-good.jpg"), "--image", "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == nelu_test::ReadFile(dir_.File("b-good_right.jpg")));
}

}  // namespace
}  // namespace vrphoto
