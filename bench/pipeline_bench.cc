// The main job end to end: PostProcessImages on a 6032 x 3016 stereo frame
// of a photograph-like scene against one eye's NV21toOneJPEG, the
// composition alone (XMPMetaWriter) against one eye's encode, how the time
// per megapixel grows from 1 to 64 megapixels, and reading the right eye back
// (GImage::FromJpegFile) against reading the file and Base64-decoding the
// right eye's text. The output goes to a stream that discards it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "imageio/scene.h"
#include "nelu/capture_image.h"
#include "nelu/jpeg_converters.h"
#include "nelu/vr_photo_composition.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gimage.h"

namespace {

// Benchmarks and Frame take the entries of kSizes by pointer: the address, not the numbers, is the
// cache key, and it must stay valid until the last benchmark has run. A copy with the same numbers
// would get a frame of its own.
struct FrameSize {
  const char* name;  // benchmark suffix
  // Covers both eyes, so each eye is width / 2 wide: 3016 for the 6032 frame.
  int width;         // the side-by-side frame
  int height;
};

// Frames of about 1, 4, 18 and 64 megapixels, two square-ish eyes each.
constexpr FrameSize kSizes[] = {
    {"1MP", 1416, 708}, {"4MP", 2832, 1416}, {"18MP", 6032, 3016}, {"64MP", 11312, 5656}};

// The cast comes first, so the product is formed in double. 6032 x 3016 gives 18.19.
double Megapixels(const FrameSize& s) { return static_cast<double>(s.width) * s.height / 1e6; }

// Fields other than the two sizes stay zero, the dewarp parameters among them.
nelu::recorder::MetaData Meta(const FrameSize& s) {
  nelu::recorder::MetaData meta{};
  meta.frame_width = static_cast<uint32_t>(s.width);
  meta.frame_height = static_cast<uint32_t>(s.height);
  return meta;
}

// Makes a frame at its first use and keeps it until exit. References into a std::map survive later
// insertions, so callers may hold the result while other sizes are added. There is no lock: call
// it from one thread.
const std::vector<uint8_t>& Frame(const FrameSize& s) {
  static std::map<const FrameSize*, std::vector<uint8_t>> frames;
  auto it = frames.find(&s);
  if (it == frames.end())
    it = frames.emplace(&s, imageio::MakePhotoStereoNV21(s.width, s.height)).first;
  return it->second;
}

// One eye of the frame as the dewarp stand-in cuts it.
std::vector<uint8_t> Eye(const FrameSize& s, bool left) {
  const size_t w = static_cast<size_t>(s.width);
  const size_t h = static_cast<size_t>(s.height);
  const size_t eye_w = w / 2;
  const std::vector<uint8_t>& frame = Frame(s);
  // NV21 takes 3 bytes for 2 pixels: a 3016 x 3016 eye has 13,644,384. With the even sizes of
  // kSizes the two loops below overwrite all of the 128s.
  std::vector<uint8_t> eye((eye_w * h * 3) / 2, 128);
  // The same byte offset serves luma and chroma, because a chroma row is as many bytes wide as a
  // luma row. It has to be even, or the right eye would start in the middle of a chroma pair; all
  // of kSizes give an even eye width.
  const size_t first = left ? 0 : eye_w;
  for (size_t r = 0; r < h; ++r) {
    std::copy_n(frame.data() + r * w + first, eye_w, eye.data() + r * eye_w);
  }
  // The chroma plane follows the w * h luma bytes and has h / 2 rows, one pair of bytes for each 2
  // x 2 pixels.
  const uint8_t* chroma = frame.data() + w * h;
  for (size_t r = 0; r < h / 2; ++r) {
    std::copy_n(chroma + r * w + first, eye_w, eye.data() + eye_w * h + r * eye_w);
  }
  return eye;
}

// Encodes at quality 95, as the pipeline does, so that sizes and times compare. A failed
// conversion gives an empty string.
std::string EncodeEye(std::vector<uint8_t>* eye, const FrameSize& s) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (NV21toOneJPEG(&out, &size, reinterpret_cast<char*>(eye->data()), s.width / 2, s.height, 95) ==
      0) {
    jpeg.assign(reinterpret_cast<const char*>(out), size);
  }
  // The converter's buffer belongs to the caller and is freed on both paths; free does nothing if
  // it is still null.
  std::free(out);
  return jpeg;
}

int RunPipeline(const FrameSize& s, std::ostream* out) {
  nelu::BufferDescriptor buffer{};
  // Later runs use the same cached frame, so the cast relies on the pipeline only reading it.
  buffer.frame_data = const_cast<uint8_t*>(Frame(s).data());
  // The cache owns the frame, so there is nothing to give back. An empty callback would make each
  // call log that it is NULL.
  static const ReturnBufferCallback kReturn = [](uint32_t, nelu::BufferDescriptor) {};
  return PostProcessImages(1, buffer, Meta(s), kReturn, out);
}

void BM_PostProcessImages(benchmark::State& state, const FrameSize* s) {
  // Fills the cache before the loop, so that making the scene is not timed.
  Frame(*s);
  for (auto _ : state) {
    nelu_bench::NullStream out;
    if (RunPipeline(*s, &out) != 0) state.SkipWithError("PostProcessImages failed");
  }
  state.counters["MP"] = Megapixels(*s);
}

// The same on `threads` encoding threads (0: every core).
void BM_PostProcessImagesThreads(benchmark::State& state, const FrameSize* s, int threads) {
  Frame(*s);
  // The setting is global to the process. Above 1, the pipeline takes the striped path when the
  // plan has more than one stripe; 1 means one thread per eye.
  SetPostProcessEncodeThreads(threads);
  for (auto _ : state) {
    nelu_bench::NullStream out;
    if (RunPipeline(*s, &out) != 0) state.SkipWithError("PostProcessImages failed");
  }
  // Back to 1, or the benchmarks that run after this one would measure the striped path too.
  SetPostProcessEncodeThreads(1);
  state.counters["MP"] = Megapixels(*s);
}

void BM_EyeEncode(benchmark::State& state, const FrameSize* s) {
  std::vector<uint8_t> eye = Eye(*s, true);
  for (auto _ : state) {
    // Reset for each pass, since the buffer of the pass before has been freed.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (NV21toOneJPEG(&out, &size, reinterpret_cast<char*>(eye.data()), s->width / 2, s->height,
                      95) != 0) {
      state.SkipWithError("NV21toOneJPEG failed");
    }
    std::free(out);
  }
}

// Both eyes are cut and encoded before the loop, which leaves only the composition in the timing.
void BM_XMPMetaWriter(benchmark::State& state, const FrameSize* s) {
  std::vector<uint8_t> left_eye = Eye(*s, true);
  std::vector<uint8_t> right_eye = Eye(*s, false);
  const std::string left = EncodeEye(&left_eye, *s);
  const std::string right = EncodeEye(&right_eye, *s);
  for (auto _ : state) {
    nelu_bench::NullStream out;
    if (XMPMetaWriter(left, right, Meta(*s), &out) != 0)
      state.SkipWithError("XMPMetaWriter failed");
  }
  state.counters["right_eye_MB"] = right.size() / 1e6;
}

// The VR photo of the 18 MP frame in a file, and its right eye's Base64.
struct Photo {
  std::string path;
  std::string base64;
};

// Tells main whether there is a file to remove. Calling PhotoFile() to find out would create it,
// for instance when a filter left out both reading benchmarks.
bool g_photo_written = false;

// The first call runs the pipeline and writes the file; later calls return the same Photo. Callers
// make that first call before their timed loop.
const Photo& PhotoFile() {
  static const Photo photo = [] {
    g_photo_written = true;
    Photo p;
    // The process id keeps two benchmark runs at the same time from sharing a file.
    p.path = "/tmp/nelu_bench_photo_" + std::to_string(getpid()) + ".jpg";
    std::ostringstream out;
    RunPipeline(kSizes[2], &out);
    // The temporary stream ends with this statement, which flushes and closes the file before
    // anything reads it.
    std::ofstream(p.path, std::ios::binary) << out.str();
    std::vector<uint8_t> right_eye = Eye(kSizes[2], false);
    // This text comes from encoding the eye again, not from the photo, so the baseline spends no
    // time on finding it in the file.
    xmpmeta::EncodeBase64(EncodeEye(&right_eye, kSizes[2]), &p.base64);
    return p;
  }();
  return photo;
}

void BM_GImageFromJpegFile(benchmark::State& state) {
  const Photo& photo = PhotoFile();
  for (auto _ : state) {
    // The image is destroyed at the end of each pass, so its release is timed as well.
    std::unique_ptr<xmpmeta::GImage> image = xmpmeta::GImage::FromJpegFile(photo.path);
    if (image == nullptr) state.SkipWithError("GImage::FromJpegFile failed");
    benchmark::DoNotOptimize(image);
  }
}

// The least any reader must do: read the file and decode the right eye.
void BM_ReadFileAndDecodeBase64(benchmark::State& state) {
  const Photo& photo = PhotoFile();
  for (auto _ : state) {
    // Opening at the end makes tellg the file's size; the seek below goes back to the start for
    // the read.
    std::ifstream in(photo.path, std::ios::binary | std::ios::ate);
    std::string file(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&file[0], static_cast<std::streamsize>(file.size()));
    std::string jpeg;
    if (file.empty() || !xmpmeta::DecodeBase64(photo.base64, &jpeg)) {
      state.SkipWithError("read or decode failed");
    }
    benchmark::DoNotOptimize(jpeg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a level already set in the environment. The pipeline logs each eye's result
  // at error priority even on success.
  setenv("NELU_LOG_LEVEL", "F", 0);
  if (!nelu_bench::InitDewarp()) {
    std::fprintf(stderr, "DewrapInit failed\n");
    return 1;
  }
  // Before timing: the pipelined photo of the 18 MP frame is XMPMetaWriter's
  // on the two striped eyes.
  {
    const FrameSize& s = kSizes[2];
    std::ostringstream photo;
    // 0 stands for every core. The setting returns to 1 right after the run, so that the plain
    // benchmarks start from the two-thread path.
    SetPostProcessEncodeThreads(0);
    const int rc = RunPipeline(s, &photo);
    SetPostProcessEncodeThreads(1);
    std::string eyes[2];
    for (int e = 0; e < 2; ++e) {
      std::vector<uint8_t> eye = Eye(s, e == 0);
      unsigned char* out = nullptr;
      unsigned long size = 0;
      if (NV21toOneJPEGThreaded(&out, &size, reinterpret_cast<char*>(eye.data()), s.width / 2,
                                s.height, 95, 0) == 0) {
        eyes[e].assign(reinterpret_cast<const char*>(out), size);
      }
      std::free(out);
    }
    std::ostringstream expected;
    XMPMetaWriter(eyes[0], eyes[1], Meta(s), &expected);
    // A difference is only printed: it does not change the exit status.
    std::printf("18 MP photo on all cores: %zu bytes, %s XMPMetaWriter on the striped eyes\n",
                photo.str().size(),
                rc == 0 && photo.str() == expected.str() ? "identical to" : "DIFFERENT FROM");
    // Brings the line out ahead of the benchmark output even when stdout is a pipe and fully
    // buffered.
    std::fflush(stdout);
  }
  for (const FrameSize& s : kSizes) {
    // The ratios below refer to benchmarks by these names, so a name must change in both places.
    // Real time is used because the encoding runs on other threads, whose work the calling
    // thread's CPU time would miss.
    benchmark::RegisterBenchmark((std::string("PostProcessImages/") + s.name).c_str(),
                                 BM_PostProcessImages, &s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // The pipelined main job on every core at every size, and on two threads.
  for (const FrameSize& s : kSizes) {
    benchmark::RegisterBenchmark((std::string("PostProcessImagesAllCores/") + s.name).c_str(),
                                 BM_PostProcessImagesThreads, &s, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("PostProcessImages2Threads/18MP", BM_PostProcessImagesThreads,
                               &kSizes[2], 2)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // The parts, at every size, to see which of them grows faster than the
  // pixel count.
  for (const FrameSize& s : kSizes) {
    benchmark::RegisterBenchmark((std::string("EyeEncode/") + s.name).c_str(), BM_EyeEncode, &s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("XMPMetaWriter/") + s.name).c_str(), BM_XMPMetaWriter,
                                 &s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("GImageFromJpegFile/18MP", BM_GImageFromJpegFile)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ReadFileAndDecodeBase64/18MP", BM_ReadFileAndDecodeBase64)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  // Each entry holds a label, the two benchmarks to divide, a scale for each time, and the lower
  // and upper bounds, with 0 where none is set. The first allows the whole job 1.3 times one eye's
  // encode, which is possible because both eyes are encoded at once.
  std::vector<nelu_bench::Ratio> ratios = {
      {"PostProcessImages / one eye's NV21toOneJPEG, 18 MP", "PostProcessImages/18MP",
       "EyeEncode/18MP", 1, 1, 0, 1.3},
      {"XMPMetaWriter / one eye's NV21toOneJPEG, 18 MP", "XMPMetaWriter/18MP", "EyeEncode/18MP", 1,
       1, 0, 0.15},
      {"PostProcessImages all cores / one eye's NV21toOneJPEG, 18 MP",
       "PostProcessImagesAllCores/18MP", "EyeEncode/18MP", 1, 1, 0, 0.6},
      {"PostProcessImages 2 threads (pipelined) / today's 2 threads, 18 MP",
       "PostProcessImages2Threads/18MP", "PostProcessImages/18MP", 1, 1, 0, 1.0},
      {"GImage::FromJpegFile / read file + Base64 decode, 18 MP", "GImageFromJpegFile/18MP",
       "ReadFileAndDecodeBase64/18MP", 1, 1, 0, 1.5},
  };
  // Time per megapixel against that of 4 MP.
  for (const FrameSize& s : kSizes) {
    // 4 MP is the reference and would only be divided by itself. Comparing addresses works because
    // the loop variable is a reference into kSizes.
    if (&s == &kSizes[1]) continue;
    const bool bounded = &s != &kSizes[0];  // flat from 4 MP on
    // The scales turn times into time per megapixel. 18.19 MP against 4.01 MP is 4.54 times the
    // pixels, so if 4 MP takes 100 ms, the bounds 0.8 and 1.2 allow 18 MP about 363 to 544 ms.
    ratios.push_back({std::string("PostProcessImages per MP, ") + s.name + " / 4MP",
                      std::string("PostProcessImages/") + s.name, "PostProcessImages/4MP",
                      1 / Megapixels(s), 1 / Megapixels(kSizes[1]), bounded ? 0.8 : 0,
                      bounded ? 1.2 : 0});
  }
  for (const FrameSize& s : kSizes) {
    if (&s == &kSizes[1]) continue;
    const bool bounded = &s != &kSizes[0];
    ratios.push_back({std::string("PostProcessImages all cores per MP, ") + s.name + " / 4MP",
                      std::string("PostProcessImagesAllCores/") + s.name,
                      "PostProcessImagesAllCores/4MP", 1 / Megapixels(s), 1 / Megapixels(kSizes[1]),
                      bounded ? 0.8 : 0, bounded ? 1.2 : 0});
  }
  for (const char* part : {"EyeEncode", "XMPMetaWriter"}) {
    // These rows set no bounds. The indexes 3 and 1 must remain the 64 MP and 4 MP entries, as the
    // names in the strings are fixed.
    ratios.push_back({std::string(part) + " per MP, 64MP / 4MP", std::string(part) + "/64MP",
                      std::string(part) + "/4MP", 1 / Megapixels(kSizes[3]),
                      1 / Megapixels(kSizes[1])});
  }
  const int status = nelu_bench::RunAndReport(argc, argv, ratios);
  // The flag is set only inside PhotoFile(), so this call returns the existing Photo and creates
  // nothing.
  if (g_photo_written) std::remove(PhotoFile().path.c_str());
  // Comes after the last pipeline run, since the dewarp needs its mapping until then.
  DewrapDeinit();
  return status;
}
