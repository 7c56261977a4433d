// Checking an archive of VR photos as a user does, whole processes (started
// and waited for): `vrphoto check DIR` on every core against
// `exiftool -validate DIR` on the same folder of 500 photos, and
// `vrphoto check -j 1 DIR` for the one-core figure. The photos are those
// PostProcessImages makes of photograph-like stereo frames of 1024 x 512
// (eyes of 512 x 512): 20 different ones, each in the folder 25 times under
// its own name. The folder lives in /dev/shm when it is there (a tmpfs),
// else in /tmp. ExifTool's row is skipped, with a message, when exiftool is
// not on the PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "imageio/scene.h"
#include "nelu/capture_image.h"

namespace {

constexpr int kPhotos = 500;
constexpr int kDistinct = 20;
constexpr int kFrameWidth = 1024;
constexpr int kFrameHeight = 512;

struct Files {
  std::string dir;
  std::string vrphoto;   // the tool next to this program
  std::string exiftool;  // empty: not installed
};

Files g_files;

// The VR photo of a photograph-like stereo frame, each its own: a
// different brightness.
std::string MakePhoto(int width, int height, uint32_t id) {
  std::vector<uint8_t> frame = imageio::MakePhotoStereoNV21(width, height);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    frame[i] = static_cast<uint8_t>(std::min(255u, frame[i] + id * 3));
  }
  return nelu_bench::PhotoOfFrame(std::move(frame), width, height, id);
}

// Runs argv with stdout and stderr to /dev/null and waits for it; true when
// it exits 0.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_VrphotoCheck(benchmark::State& state, const char* jobs) {
  for (auto _ : state) {
    if (!Run({g_files.vrphoto, "check", "-j", jobs, g_files.dir})) {
      state.SkipWithError("vrphoto check failed");
    }
  }
}

void BM_ExifToolValidate(benchmark::State& state) {
  if (g_files.exiftool.empty()) {
    state.SkipWithError("exiftool is not installed");
    return;
  }
  for (auto _ : state) {
    if (!Run({g_files.exiftool, "-validate", g_files.dir})) state.SkipWithError("exiftool failed");
  }
}

bool Prepare(const char* argv0) {
  g_files.vrphoto = nelu_bench::ProgramDirectory(argv0) + "vrphoto";
  if (access(g_files.vrphoto.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no vrphoto next to this program (%s)\n", g_files.vrphoto.c_str());
    return false;
  }
  g_files.exiftool = nelu_bench::FindOnPath("exiftool");
  const std::string base = nelu_bench::ScratchDirectory();
  g_files.dir = base + "/nelu_check_bench_" + std::to_string(getpid());
  if (mkdir(g_files.dir.c_str(), 0755) != 0) return false;
  size_t bytes = 0;
  for (int i = 0; i < kDistinct; ++i) {
    const std::string photo = MakePhoto(kFrameWidth, kFrameHeight, static_cast<uint32_t>(i));
    if (photo.empty()) {
      std::fprintf(stderr, "PostProcessImages failed\n");
      return false;
    }
    for (int copy = i; copy < kPhotos; copy += kDistinct) {
      char name[64];
      std::snprintf(name, sizeof name, "/photo_%03d.jpg", copy);
      std::ofstream(g_files.dir + name, std::ios::binary) << photo;
      bytes += photo.size();
    }
  }
  std::printf("%d photos (%dx%d frames, %zu bytes in all) in %s%s\n", kPhotos, kFrameWidth,
              kFrameHeight, bytes, g_files.dir.c_str(), base == "/dev/shm" ? " (tmpfs)" : "");
  std::printf("vrphoto check: %s\n",
              Run({g_files.vrphoto, "check", g_files.dir}) ? "all OK" : "FINDINGS OR FAILURE");
  if (g_files.exiftool.empty()) std::printf("exiftool is not installed: its row is skipped\n");
  std::fflush(stdout);
  return true;
}

void RemoveFolder() {
  for (int i = 0; i < kPhotos; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/photo_%03d.jpg", i);
    std::remove((g_files.dir + name).c_str());
  }
  rmdir(g_files.dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NELU_LOG_LEVEL", "F", 0);
  if (!nelu_bench::InitDewarp()) {
    std::fprintf(stderr, "DewrapInit failed\n");
    return 1;
  }
  const bool prepared = Prepare(argv[0]);
  DewrapDeinit();
  int status = 1;
  if (prepared) {
    benchmark::RegisterBenchmark("VrphotoCheck/500/all_cores", BM_VrphotoCheck, "0")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("VrphotoCheck/500/one_job", BM_VrphotoCheck, "1")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ExifToolValidate/500", BM_ExifToolValidate)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::vector<nelu_bench::Ratio> ratios = {
        {"vrphoto check (all cores) / exiftool -validate, 500 photos", "VrphotoCheck/500/all_cores",
         "ExifToolValidate/500", 1, 1, 0, 0.5},
        {"vrphoto check -j 1 / exiftool -validate, 500 photos", "VrphotoCheck/500/one_job",
         "ExifToolValidate/500", 1, 1, 0, 0},
    };
    status = nelu_bench::RunAndReport(argc, argv, ratios);
  }
  RemoveFolder();
  return status;
}
