// Getting the right eye out of a VR photo as a user does, whole processes
// (started and waited for): `vrphoto extract FILE --image OUT` against
// `exiftool -b -XMP-GImage:ImageData FILE > OUT`, on the photograph-like
// 18 MP photo that PostProcessImages makes, and the peak memory of extract
// (the child's ru_maxrss above that of extract on a tiny VR photo, which is
// what the program and its libraries take by themselves) against the XMP
// metadata's size plus twice the right eye. The photos and outputs live in
// /dev/shm when it is there (a tmpfs: extract syncs its output to disk,
// which would time the disk). ExifTool's rows are skipped, with a message,
// when exiftool is not on the PATH. NELU_BENCH_SAVE=DIR keeps a copy of the
// 18 MP photo there (vr_photo_18mp.jpg).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include "common/fd_io_internal.h"
#include "imageio/scene.h"
#include "nelu/capture_image.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/jpeg_segments_internal.h"

namespace {

struct Files {
  std::string dir;
  std::string vrphoto;   // the tool next to this program
  std::string exiftool;  // empty: not installed
  std::string photo;     // 18 MP
  std::string tiny;
  std::string out;
  double metadata_bytes = 0;   // the XMP segments of the 18 MP photo
  double right_eye_bytes = 0;  // the embedded image
};

Files g_files;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The VR photo PostProcessImages makes of a photograph-like stereo frame.
std::string MakePhoto(int width, int height) {
  return nelu_bench::PhotoOfFrame(imageio::MakePhotoStereoNV21(width, height), width, height, 1);
}

// Bytes of the XMP APP1 segments (standard and extended), markers and
// lengths included, before the first scan.
double XmpSegmentBytes(const std::string& jpeg) {
  double total = 0;
  xmpmeta::JpegMemorySource source(jpeg.data(), jpeg.size());
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  while (walker.Next(&segment)) {
    if (segment.marker != xmpmeta::kMarkerApp1) continue;
    const std::string payload = jpeg.substr(static_cast<size_t>(segment.payload_offset()), 34);
    if (payload.rfind("http://ns.adobe.com/xap/1.0/", 0) == 0 ||
        payload.rfind("http://ns.adobe.com/xmp/extension/", 0) == 0) {
      total += static_cast<double>(segment.end() - segment.offset);
    }
  }
  return total;
}

// Runs argv with stdout to `stdout_path` (/dev/null when empty) and stderr
// to /dev/null, and waits for it; true when it exits 0. *maxrss_kb: the
// child's peak resident size.
bool Spawn(const std::vector<std::string>& argv, const std::string& stdout_path, long* maxrss_kb) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1,
                                   stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *maxrss_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The children are started by a helper process forked before this program
// holds any frame or photo: a child's ru_maxrss counts the memory of the
// process it was started from (the kernel keeps the larger of the old and
// the new image's peak across exec), so it has to be a small one. Requests
// go through one pipe (NUL-separated words: stdout path, then argv), replies
// (exit success, peak KB) through another.
int g_to_helper = -1;
int g_from_helper = -1;

struct Reply {
  int ok;
  long maxrss_kb;
};

[[noreturn]] void HelperLoop(int requests, int replies) {
  for (;;) {
    uint32_t size = 0;
    if (nelu::ReadFully(requests, reinterpret_cast<char*>(&size), sizeof(size)) != 0) _exit(0);
    std::string request(size, '\0');
    if (nelu::ReadFully(requests, &request[0], size) != 0) _exit(0);
    std::vector<std::string> words;
    for (size_t at = 0; at < request.size();) {
      const size_t end = request.find('\0', at);
      words.push_back(request.substr(at, end - at));
      at = end + 1;
    }
    Reply reply{0, 0};
    if (words.size() >= 2) {
      const std::string out = words[0];
      words.erase(words.begin());
      reply.ok = Spawn(words, out, &reply.maxrss_kb) ? 1 : 0;
    }
    if (nelu::WriteFully(replies, reinterpret_cast<const char*>(&reply), sizeof(reply)) != 0) {
      _exit(0);
    }
  }
}

bool StartHelper() {
  int requests[2];
  int replies[2];
  if (pipe(requests) != 0 || pipe(replies) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(requests[1]);
    close(replies[0]);
    HelperLoop(requests[0], replies[1]);
  }
  close(requests[0]);
  close(replies[1]);
  g_to_helper = requests[1];
  g_from_helper = replies[0];
  return true;
}

// Runs argv through the helper (see Spawn).
bool Run(const std::vector<std::string>& argv, const std::string& stdout_path, long* maxrss_kb) {
  std::string request = stdout_path + '\0';
  for (const std::string& a : argv) request += a + '\0';
  const uint32_t size = static_cast<uint32_t>(request.size());
  Reply reply{0, 0};
  if (nelu::WriteFully(g_to_helper, reinterpret_cast<const char*>(&size), sizeof(size)) != 0 ||
      nelu::WriteFully(g_to_helper, request.data(), request.size()) != 0 ||
      nelu::ReadFully(g_from_helper, reinterpret_cast<char*>(&reply), sizeof(reply)) != 0) {
    return false;
  }
  if (maxrss_kb != nullptr) *maxrss_kb = reply.maxrss_kb;
  return reply.ok != 0;
}

bool Extract(const std::string& photo, long* maxrss_kb) {
  return Run({g_files.vrphoto, "extract", photo, "--image", g_files.out}, "", maxrss_kb);
}

void BM_VrphotoExtract(benchmark::State& state) {
  for (auto _ : state) {
    if (!Extract(g_files.photo, nullptr)) state.SkipWithError("vrphoto extract failed");
  }
}

void BM_ExifToolExtract(benchmark::State& state) {
  if (g_files.exiftool.empty()) {
    state.SkipWithError("exiftool is not installed");
    return;
  }
  for (auto _ : state) {
    if (!Run({g_files.exiftool, "-b", "-XMP-GImage:ImageData", g_files.photo}, g_files.out,
             nullptr)) {
      state.SkipWithError("exiftool failed");
    }
  }
}

// Counters (MB = 10^6 bytes): extra_MB, the peak resident size of extract
// on the 18 MP photo above that on the tiny one, and limit_MB, the XMP
// metadata plus twice the right eye.
void BM_ExtractPeakMemory(benchmark::State& state) {
  double extra = 0;
  for (auto _ : state) {
    long big = 0;
    long tiny = 0;
    if (!Extract(g_files.photo, &big) || !Extract(g_files.tiny, &tiny)) {
      state.SkipWithError("vrphoto extract failed");
    }
    extra = static_cast<double>(big - tiny) * 1024;
  }
  state.counters["extra_MB"] = extra / 1e6;
  state.counters["limit_MB"] = (g_files.metadata_bytes + 2 * g_files.right_eye_bytes) / 1e6;
}

bool Prepare(const char* argv0) {
  g_files.vrphoto = nelu_bench::ProgramDirectory(argv0) + "vrphoto";
  if (access(g_files.vrphoto.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no vrphoto next to this program (%s)\n", g_files.vrphoto.c_str());
    return false;
  }
  g_files.exiftool = nelu_bench::FindOnPath("exiftool");
  g_files.dir = nelu_bench::ScratchDirectory();
  const std::string base = g_files.dir + "/nelu_extract_bench_" + std::to_string(getpid());
  g_files.photo = base + ".jpg";
  g_files.tiny = base + "_tiny.jpg";
  g_files.out = base + "_out.jpg";
  const std::string photo = MakePhoto(6032, 3016);
  const std::string tiny = MakePhoto(64, 32);
  if (photo.empty() || tiny.empty()) {
    std::fprintf(stderr, "PostProcessImages failed\n");
    return false;
  }
  std::ofstream(g_files.photo, std::ios::binary) << photo;
  if (const char* save = std::getenv("NELU_BENCH_SAVE")) {
    std::ofstream(std::string(save) + "/vr_photo_18mp.jpg", std::ios::binary) << photo;
  }
  std::ofstream(g_files.tiny, std::ios::binary) << tiny;
  g_files.metadata_bytes = XmpSegmentBytes(photo);

  // Before timing: both extractions give the embedded image.
  std::unique_ptr<xmpmeta::GImage> image = xmpmeta::GImage::FromJpegFile(g_files.photo);
  const bool extracted = Extract(g_files.photo, nullptr);
  const std::string ours = ReadAll(g_files.out);
  g_files.right_eye_bytes = static_cast<double>(ours.size());
  std::printf("files in %s%s; 18 MP photo %zu bytes, XMP %.0f bytes, right eye %zu bytes\n",
              g_files.dir.c_str(), g_files.dir == "/dev/shm" ? " (tmpfs)" : "", photo.size(),
              g_files.metadata_bytes, ours.size());
  std::printf("vrphoto extract: %s\n", extracted && image != nullptr && ours == image->GetData()
                                           ? "the embedded image"
                                           : "WRONG OUTPUT");
  if (g_files.exiftool.empty()) {
    std::printf("exiftool is not installed: its rows are skipped\n");
  } else {
    const bool ran =
        Run({g_files.exiftool, "-b", "-XMP-GImage:ImageData", g_files.photo}, g_files.out, nullptr);
    std::printf("exiftool -b -XMP-GImage:ImageData: %s\n",
                ran && ReadAll(g_files.out) == ours ? "identical" : "DIFFERENT");
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NELU_LOG_LEVEL", "F", 0);
  if (!StartHelper()) {
    std::fprintf(stderr, "could not start the helper process\n");
    return 1;
  }
  if (!nelu_bench::InitDewarp()) {
    std::fprintf(stderr, "DewrapInit failed\n");
    return 1;
  }
  const bool prepared = Prepare(argv[0]);
  DewrapDeinit();
  int status = 1;
  if (prepared) {
    benchmark::RegisterBenchmark("VrphotoExtract/18MP", BM_VrphotoExtract)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ExifToolExtract/18MP", BM_ExifToolExtract)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ExtractPeakMemory/18MP", BM_ExtractPeakMemory)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    const std::vector<nelu_bench::Ratio> ratios = {
        {"vrphoto extract / exiftool -b -XMP-GImage:ImageData, 18 MP", "VrphotoExtract/18MP",
         "ExifToolExtract/18MP", 1, 1, 0, 0.1},
        {"vrphoto extract peak RSS / (XMP + 2 x right eye), 18 MP",
         "ExtractPeakMemory/18MP:extra_MB", "ExtractPeakMemory/18MP:limit_MB", 1, 1, 0, 1.0},
    };
    status = nelu_bench::RunAndReport(argc, argv, ratios);
  }
  std::remove(g_files.photo.c_str());
  std::remove(g_files.tiny.c_str());
  std::remove(g_files.out.c_str());
  return status;
}
