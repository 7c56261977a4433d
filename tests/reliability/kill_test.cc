// Rewrites and outputs killed at any moment: `vrphoto exif`, a process
// calling WriteFilefromString and `vrphoto extract` are killed (SIGKILL,
// SIGTERM, SIGINT) at spread moments of their work on a photo of 32 MB, and
// after each kill the photo is byte for byte the old file or the new one, an
// output is absent or complete, and no other file is in the directory.
//
// Half of the moments are counted from the start of the process, spread over
// its whole run; the other half from the moment it opens a second file in
// the directory (the file it writes), spread over the rest of its run, so
// that most kills land while the bytes are being written.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nelu/exif_insert.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/run_command.h"
#include "tools/vrphoto/vr_photo_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr size_t kPhotoBytes = 32u << 20;

// `size` bytes that do not repeat.
std::string NoiseBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<char>(word >> (8 * b));
  }
  return out;
}

// A JPEG of about kPhotoBytes (a small image and a trailer).
std::string LargePhoto() {
  nelu_test::JpegFixtureOptions options;
  options.width = 64;
  options.height = 48;
  options.trailer = NoiseBytes(kPhotoBytes, 1);
  return nelu_test::MakeJpeg(options);
}

// How many descriptors of `pid` name a file in `dir` (or one that was there).
int DescriptorsInto(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    char target[4096];
    const std::string link = fds + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0) ++count;
  }
  closedir(listing);
  return count;
}

// Starts `argv` with its output thrown away; the child's pid.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr) {
      _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Runs `body` in a forked child; the child's pid.
pid_t ForkCall(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

// What a kill left: the old files, the finished ones, or the old files and
// a complete new one under its temporary name (killed between the link and
// the rename, the one window a SIGKILL can hit).
enum class Outcome { kOld, kFinished, kWindow };

// True when `name` has the form of a temporary name: PREFIX and 12 letters.
bool TemporaryName(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + 12 && name.rfind(prefix, 0) == 0;
}

// One way to start the work, and what it leaves when it is not killed.
struct Subject {
  const char* name;
  std::function<void()> reset;  // puts the old files in place
  std::function<pid_t()> start;
  int trigger_descriptors;  // descriptors into the directory once writing begins
  // "" when what the directory holds is an allowed outcome after `sig`,
  // else what is wrong; *outcome says which.
  std::function<std::string(int sig, Outcome* outcome)> judge;
};

// When to kill: after `delay` from the start, or from the trigger.
struct Moment {
  bool from_trigger;
  double delay_ms;
};

// Runs the subject to the moment and kills it with `sig` (or lets it end
// when it ends first). Returns the time from the start (or the trigger) to
// the end of an unkilled run when `sig` is 0.
double RunOnce(const Subject& subject, const std::string& dir, const Moment& moment, int sig) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = subject.start();
  if (pid < 0) return -1;
  Clock::time_point from = start;
  int status = 0;
  bool ended = false;
  if (moment.from_trigger) {
    while (DescriptorsInto(pid, dir) < subject.trigger_descriptors) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (Clock::now() - start > std::chrono::seconds(20)) break;
    }
    from = Clock::now();
  }
  if (!ended && sig != 0) {
    std::this_thread::sleep_until(
        from + std::chrono::microseconds(static_cast<long>(moment.delay_ms * 1000)));
    kill(pid, sig);
  }
  if (!ended) waitpid(pid, &status, 0);
  return Ms(Clock::now() - from).count();
}

struct Tally {
  int old_files = 0;
  int finished = 0;
  int window = 0;
  int wrong = 0;
  std::string first_wrong;
};

// Kills the subject with each signal at spread moments; the outcomes.
Tally KillAtSpreadMoments(const Subject& subject, const std::string& dir,
                          const std::vector<int>& signals, int moments_each) {
  // The run's length from the start and from the trigger (the shortest of
  // three).
  double whole = 1e9;
  double after_trigger = 1e9;
  for (int i = 0; i < 3; ++i) {
    subject.reset();
    whole = std::min(whole, RunOnce(subject, dir, {false, 0}, 0));
    subject.reset();
    after_trigger = std::min(after_trigger, RunOnce(subject, dir, {true, 0}, 0));
  }
  std::printf("%s: a run takes %.0f ms, %.1f ms of it after the output is opened\n", subject.name,
              whole, after_trigger);
  Tally tally;
  for (int sig : signals) {
    for (int i = 0; i < moments_each; ++i) {
      const bool from_trigger = i % 2 == 1;
      const double span = from_trigger ? after_trigger * 1.2 : whole * 1.1;
      const Moment moment{from_trigger, span * (i / 2 + 0.5) / ((moments_each + 1) / 2)};
      subject.reset();
      RunOnce(subject, dir, moment, sig);
      Outcome outcome = Outcome::kOld;
      const std::string wrong = subject.judge(sig, &outcome);
      if (!wrong.empty()) {
        ++tally.wrong;
        if (tally.first_wrong.empty()) {
          tally.first_wrong = std::string(strsignal(sig)) + " at " +
                              std::to_string(moment.delay_ms) + " ms" +
                              (from_trigger ? " after the trigger: " : ": ") + wrong;
        }
      } else if (outcome == Outcome::kFinished) {
        ++tally.finished;
      } else if (outcome == Outcome::kWindow) {
        ++tally.window;
      } else {
        ++tally.old_files;
      }
    }
  }
  std::printf(
      "%s: %d kills: %d old, %d finished, %d with the old or new file beside it, %d wrong "
      "(damaged or left files)\n",
      subject.name, tally.old_files + tally.finished + tally.window + tally.wrong, tally.old_files,
      tally.finished, tally.window, tally.wrong);
  return tally;
}

// Removes what is in `dir` but not in `keep`.
void RemoveOthers(const std::string& dir, const std::vector<std::string>& keep) {
  for (const std::string& name : nelu_test::DirectoryEntries(dir)) {
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
      std::remove((dir + "/" + name).c_str());
    }
  }
}

std::string Entries(const std::string& dir) {
  std::string out;
  for (const std::string& name : nelu_test::DirectoryEntries(dir)) out += name + " ";
  return out;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nelu_test::RunningUnderEmulation()) {
      GTEST_SKIP() << "the moments of a run behind the emulator are the emulator's";
    }
  }
  nelu_test::TempDir temp_;
  const std::string dir_ = temp_.path();
};

// A photo rewritten by `vrphoto exif` or by WriteFilefromString is the old
// file or the new one, and nothing else is left.
TEST_F(KillTest, ExifRewriteLeavesTheOldPhotoOrTheNewOne) {
  const std::string old_photo = LargePhoto();
  const std::string photo = dir_ + "/photo.jpg";
  // A fixed mtime: the tool's capture time, so that its result is known.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  const auto reset = [&] {
    RemoveOthers(dir_, {});
    ASSERT_TRUE(nelu_test::WriteFile(photo, old_photo));
    ASSERT_EQ(utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  };
  const auto judge_against = [&](const std::string& new_photo) {
    return [&, new_photo](int sig, Outcome* outcome) -> std::string {
      const std::string now = nelu_test::ReadFile(photo);
      for (const std::string& name : nelu_test::DirectoryEntries(dir_)) {
        if (name == "photo.jpg") continue;
        if (sig == SIGKILL && TemporaryName(name, ".exif-") && now == old_photo &&
            nelu_test::ReadFile(dir_ + "/" + name) == new_photo && *outcome != Outcome::kWindow) {
          *outcome = Outcome::kWindow;
          continue;
        }
        return "the directory holds " + Entries(dir_);
      }
      if (*outcome == Outcome::kWindow) return "";
      if (now == new_photo) {
        *outcome = Outcome::kFinished;
        return "";
      }
      if (now == old_photo) return "";
      size_t same = 0;
      while (same < now.size() && same < new_photo.size() && now[same] == new_photo[same]) ++same;
      return "damaged: " + std::to_string(now.size()) + " bytes, the first " +
             std::to_string(same) + " of them new";
    };
  };
  const std::vector<std::string> exif_command =
      nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), {"exif", photo});
  reset();
  ASSERT_EQ(nelu_test::RunCommand(exif_command).status, 0);
  const std::string by_tool = nelu_test::ReadFile(photo);
  reset();
  android::CameraMetadata metadata;
  ASSERT_EQ(WriteFilefromString(photo, metadata, 64, 48), 0);
  const std::string by_library = nelu_test::ReadFile(photo);
  ASSERT_NE(by_tool, old_photo);
  ASSERT_NE(by_library, old_photo);

  const Subject subjects[] = {
      {"vrphoto exif", reset, [&] { return Spawn(exif_command); }, 2, judge_against(by_tool)},
      {"WriteFilefromString", reset,
       [&] {
         return ForkCall([&] {
           android::CameraMetadata md;
           WriteFilefromString(photo, md, 64, 48);
         });
       },
       2, judge_against(by_library)},
  };
  for (const Subject& subject : subjects) {
    SCOPED_TRACE(subject.name);
    const Tally tally = KillAtSpreadMoments(subject, dir_, {SIGKILL, SIGTERM}, 16);
    EXPECT_EQ(tally.wrong, 0) << tally.first_wrong;
  }
}

// A photo with two hard links is rewritten in place: SIGTERM waits for the
// rewrite to end, and after a SIGKILL the old photo is the photo or its undo
// copy. The links stay one file.
TEST_F(KillTest, InPlaceRewriteKeepsTheOldPhotoInItsUndoCopy) {
  const std::string old_photo = LargePhoto();
  const std::string photo = dir_ + "/photo.jpg";
  const std::string second = dir_ + "/second.jpg";
  const std::string undo = dir_ + "/.photo.jpg.undo";
  const auto reset = [&] {
    RemoveOthers(dir_, {});
    ASSERT_TRUE(nelu_test::WriteFile(photo, old_photo));
    ASSERT_EQ(link(photo.c_str(), second.c_str()), 0);
  };
  reset();
  android::CameraMetadata metadata;
  ASSERT_EQ(WriteFilefromString(photo, metadata, 64, 48), 0);
  const std::string new_photo = nelu_test::ReadFile(photo);
  ASSERT_NE(new_photo, old_photo);
  const Subject subject{
      "WriteFilefromString in place", reset,
      [&] {
        return ForkCall([&] {
          android::CameraMetadata md;
          WriteFilefromString(photo, md, 64, 48);
        });
      },
      3,  // the photo, its undo copy (or the copy's unnamed file), the photo for writing
      [&](int sig, Outcome* outcome) -> std::string {
        // After a SIGKILL: the undo copy, and the undo copy's own file
        // killed between its link and its rename, both the old photo.
        bool has_undo = false;
        for (const std::string& name : nelu_test::DirectoryEntries(dir_)) {
          if (name == "photo.jpg" || name == "second.jpg") continue;
          const bool undo_file = name == ".photo.jpg.undo" || TemporaryName(name, ".exif-");
          if (sig != SIGKILL || !undo_file) return "the directory holds " + Entries(dir_);
          if (nelu_test::ReadFile(dir_ + "/" + name) != old_photo)
            return name + " is not the old photo";
          has_undo = true;
        }
        struct stat a, b;
        if (stat(photo.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0 || a.st_ino != b.st_ino) {
          return "the links split";
        }
        const std::string now = nelu_test::ReadFile(photo);
        if (now == new_photo) {
          *outcome = Outcome::kFinished;
          return "";
        }
        if (now == old_photo) return "";
        if (has_undo) {
          *outcome = Outcome::kWindow;  // damaged, the old photo in its undo copy
          return "";
        }
        return "damaged, and no undo copy";
      }};
  const Tally tally = KillAtSpreadMoments(subject, dir_, {SIGKILL, SIGTERM}, 16);
  EXPECT_EQ(tally.wrong, 0) << tally.first_wrong;
}

// A killed `vrphoto extract` leaves each output absent or complete, and no
// temporary file.
TEST_F(KillTest, ExtractLeavesNoTemporaryFile) {
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95);
  nelu_test::JpegFixtureOptions options;
  options.trailer = NoiseBytes(kPhotoBytes / 2, 2);
  const std::string right = nelu_test::MakeJpeg(options);
  const std::string audio = std::string("RIFF\0\0\0\0WAVEfmt ", 16) + NoiseBytes(1 << 20, 3);
  const std::string photo = dir_ + "/photo.jpg";
  ASSERT_TRUE(nelu_test::WriteFile(photo, vrphoto_test::VrPhoto(left, right, audio)));
  const std::string image_out = dir_ + "/right.jpg";
  const std::string audio_out = dir_ + "/audio.wav";
  const Subject subject{
      "vrphoto extract", [&] { RemoveOthers(dir_, {"photo.jpg"}); },
      [&] {
        return Spawn(nelu_test::BuildProgramCommand(
            nelu_test::VrphotoPath(),
            {"extract", photo, "--image", image_out, "--audio", audio_out}));
      },
      2,
      [&](int sig, Outcome* outcome) -> std::string {
        std::string wrong;
        int outputs = 0;
        for (const std::string& name : nelu_test::DirectoryEntries(dir_)) {
          if (name == "photo.jpg") continue;
          const std::string bytes = nelu_test::ReadFile(dir_ + "/" + name);
          if ((name == "right.jpg" && bytes == right) || (name == "audio.wav" && bytes == audio)) {
            ++outputs;
            continue;
          }
          if (sig == SIGKILL && TemporaryName(name, ".vrphoto-") &&
              (bytes == right || bytes == audio) && *outcome != Outcome::kWindow) {
            *outcome = Outcome::kWindow;
            continue;
          }
          wrong += name + " (" + std::to_string(bytes.size()) + " bytes) ";
        }
        if (outputs == 2) *outcome = Outcome::kFinished;
        return wrong;
      }};
  const Tally tally = KillAtSpreadMoments(subject, dir_, {SIGKILL, SIGTERM, SIGINT}, 10);
  EXPECT_EQ(tally.wrong, 0) << tally.first_wrong;
}

}  // namespace
