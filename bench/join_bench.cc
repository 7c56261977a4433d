// Joining the two eyes of a VR photo into one side-by-side JPEG (what
// `vrphoto convert --to sbs` does), on the eyes PostProcessImages makes of
// the photograph-like 18 MP frame (3016 x 3016 eyes, quality 95, 4:2:0):
// the join in part (every luma block and the left eye's chroma blocks
// copied, the right eye's chroma made again: 3016 is a multiple of 8, not
// of 16) against decoding both eyes and encoding the frame at quality 95;
// and, for scale, the lossless join of 3008-pixel eyes (a multiple of 16)
// against its re-encode.
//
// Counters, measured once before timing against the eyes' own decodes
// (JPEG samples without fancy upsampling): psnr_y, psnr_cb, psnr_cr of the
// right half (dB; 999 stands for identical), psnr_left_c the left half's
// chroma, and bytes, the joined file's size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "imageio/jpeg_join.h"
#include "imageio/scene.h"
#include "nelu/capture_image.h"
#include "support/image_util.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace {

struct Pair {
  std::string left;  // the photo itself
  std::string right;
};

// The eyes of the VR photo PostProcessImages makes of a photograph-like
// frame of `width` x `height`.
bool MakeEyes(int width, int height, Pair* pair) {
  pair->left =
      nelu_bench::PhotoOfFrame(imageio::MakePhotoStereoNV21(width, height), width, height, 1);
  if (pair->left.empty()) return false;
  std::istringstream in(pair->left);
  xmpmeta::XmpData xmp;
  if (!xmpmeta::ReadXmpHeader(&in, false, &xmp)) return false;
  std::unique_ptr<xmpmeta::GImage> image = xmpmeta::GImage::FromXmp(xmp);
  if (image == nullptr) return false;
  pair->right = image->GetData();
  return true;
}

Pair g_default;  // 3016-pixel eyes
Pair g_aligned;  // 3008-pixel eyes

double Db(double psnr) { return std::isinf(psnr) ? 999.0 : psnr; }

void BM_Join(benchmark::State& state, const Pair* pair, bool reencode) {
  imageio::JoinOptions options;
  options.force_reencode = reencode;
  imageio::JoinedJpeg joined;
  std::string error;
  for (auto _ : state) {
    if (!imageio::JoinJpegs(pair->left, pair->right, options, &joined, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(joined.jpeg.data());
  }
  // The quality of what was timed.
  nelu_test::YuvImage left, right, both;
  if (!nelu_test::DecodeJpegToYuv(pair->left, &left) ||
      !nelu_test::DecodeJpegToYuv(pair->right, &right) ||
      !nelu_test::DecodeJpegToYuv(joined.jpeg, &both)) {
    state.SkipWithError("cannot decode");
    return;
  }
  const nelu_test::YuvImage first = nelu_test::CropColumns(both, 0, left.width);
  const nelu_test::YuvImage second = nelu_test::CropColumns(both, left.width, right.width);
  std::vector<uint8_t> left_c = first.cb, eye_c = left.cb;
  left_c.insert(left_c.end(), first.cr.begin(), first.cr.end());
  eye_c.insert(eye_c.end(), left.cr.begin(), left.cr.end());
  state.counters["psnr_y"] = Db(nelu_test::Psnr(second.y, right.y));
  state.counters["psnr_cb"] = Db(nelu_test::Psnr(second.cb, right.cb));
  state.counters["psnr_cr"] = Db(nelu_test::Psnr(second.cr, right.cr));
  state.counters["psnr_left_y"] = Db(nelu_test::Psnr(first.y, left.y));
  state.counters["psnr_left_c"] = Db(nelu_test::Psnr(left_c, eye_c));
  state.counters["bytes"] = static_cast<double>(joined.jpeg.size());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NELU_LOG_LEVEL", "F", 0);
  if (!nelu_bench::InitDewarp()) {
    std::fprintf(stderr, "DewrapInit failed\n");
    return 1;
  }
  const bool made = MakeEyes(6032, 3016, &g_default) && MakeEyes(6016, 3008, &g_aligned);
  DewrapDeinit();
  if (!made) {
    std::fprintf(stderr, "could not make the VR photos\n");
    return 1;
  }
  std::printf("eyes: %zu + %zu bytes (3016), %zu + %zu bytes (3008)\n", g_default.left.size(),
              g_default.right.size(), g_aligned.left.size(), g_aligned.right.size());
  const struct {
    const char* name;
    const Pair* pair;
    bool reencode;
  } runs[] = {
      {"JoinInPart/3016", &g_default, false},
      {"Reencode/3016", &g_default, true},
      {"JoinLossless/3008", &g_aligned, false},
      {"Reencode/3008", &g_aligned, true},
  };
  for (const auto& run : runs) {
    benchmark::RegisterBenchmark(run.name, BM_Join, run.pair, run.reencode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  const std::vector<nelu_bench::Ratio> ratios = {
      {"join in part / re-encode at q95, 3016-pixel eyes", "JoinInPart/3016", "Reencode/3016", 1, 1,
       0, 1.0},
      {"lossless join / re-encode at q95, 3008-pixel eyes", "JoinLossless/3008", "Reencode/3008", 1,
       1, 0, 1.0},
  };
  return nelu_bench::RunAndReport(argc, argv, ratios);
}
