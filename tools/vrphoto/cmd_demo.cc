// vrphoto demo: renders a landscape through a simulated pair of fisheye
// lenses into a side-by-side frame, runs the capture pipeline once on it
// the way the recorder service does (DewrapInit with the camera's own
// mapping, PostProcessImages, DewrapDeinit), writes the VR photo it makes,
// and measures the dewarp against the true eyes of the landscape.
#include <dewrap.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_option.h"
#include "commands.h"
#include "imageio/fisheye_scene.h"
#include "nelu/capture_image.h"
#include "nelu/recorder_types.h"
#include "output_file.h"
#include "photo_rewrite.h"
#include "pipeline_setup.h"
#include "report.h"

namespace vrphoto {
namespace {

struct DemoOptions {
  std::string output = "out/demo_vr.jpg";
  uint32_t width = 6032;
  uint32_t height = 3016;
  int threads = 0;  // encoding threads; 0: every core
  AudioOptions audio;
  bool verbose = false;
};

// The demo camera: two 190-degree kannala-brandt lenses whose circles sit a
// little off the centres of their halves, each turned a little, as no two
// real lenses are mounted alike.
imageio::LensPair DemoLenses(uint32_t width, uint32_t height) {
  const double eye_width = width / 2.0;
  const double radius = 0.49 * std::min<double>(eye_width, height);
  const double edge = 95.0 * 3.14159265358979323846 / 180.0;  // half the fov
  const auto lens = [&](const double(&k)[4], double focal_scale, double dx, double dy, double yaw,
                        double pitch, double roll) {
    imageio::Lens l;
    l.model = imageio::LensModel::kKannalaBrandt;
    std::copy(std::begin(k), std::end(k), l.k);
    const double e2 = edge * edge;
    const double edge_d = edge * (1 + e2 * (k[0] + e2 * (k[1] + e2 * (k[2] + e2 * k[3]))));
    l.fx = l.fy = focal_scale * radius / edge_d;
    l.cx = (eye_width - 1) / 2 + dx * eye_width;
    l.cy = (height - 1) / 2.0 + dy * height;
    l.fov = 190;
    l.yaw = yaw;
    l.pitch = pitch;
    l.roll = roll;
    return l;
  };
  return {lens({0.04, -0.008, 0.001, -0.0002}, 1.0, 0.0035, -0.0025, 0.8, -0.5, 0.6),
          lens({0.035, -0.006, 0.0008, -0.00015}, 0.997, -0.003, 0.002, -0.6, 0.4, -0.9)};
}

int Fail(const std::string& reason) { return Report("demo", reason); }

int RunDemo(const DemoOptions& o) {
  // The library logs to stderr; keep it quiet unless asked.
  setenv("NELU_LOG_LEVEL", o.verbose ? "D" : "F", o.verbose ? 1 : 0);
  std::string error;
  if (!CheckFrameSize(o.width, o.height, &error)) return Fail(error);
  // A target that cannot be written is refused before the scene is made.
  if (!CheckOutputPath(o.output, &error)) return Fail(error);
  std::unique_ptr<xmpmeta::GAudio> audio;
  if (!LoadAudio(o.audio, &audio, &error)) return Fail(error);

  const auto start = std::chrono::steady_clock::now();
  const imageio::LensPair lenses = DemoLenses(o.width, o.height);
  constexpr int kSamples = 2;  // per pixel and axis
  std::vector<uint8_t> frame;
  if (!imageio::RenderLensFrame(imageio::SphereScene::kStereo, lenses, o.width, o.height, kSamples,
                                &frame)) {
    return Fail("could not build a " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                " stereo frame");
  }
  const auto rendered = std::chrono::steady_clock::now();

  TemporaryMapping mapping;
  std::string text = imageio::DewarpMappingText(lenses, o.width, o.height);
  text.insert(text.find('\n') + 1, "# the lenses of vrphoto demo\n");
  if (!mapping.CreateWithText(text, &error)) return Fail(error);

  // The output is a new file renamed over the target once complete (see
  // output_file.h); the default's directory is made when missing.
  std::error_code ec;
  const std::filesystem::path out_path(o.output);
  if (out_path.has_parent_path()) std::filesystem::create_directories(out_path.parent_path(), ec);
  OutputFile out;
  if (!out.Open(o.output, &error)) return Fail(error);

  const int init = DewrapInit(mapping.path().c_str(), 0, 0);
  if (init != 0) {
    return Fail("the dewarp mapping was not loaded (code " + std::to_string(init) + ")");
  }

  nelu::BufferDescriptor buffer{};
  buffer.frame_data = frame.data();
  buffer.buffer_size = static_cast<uint32_t>(frame.size());
  nelu::recorder::MetaData meta{};
  meta.frame_width = o.width;
  meta.frame_height = o.height;
  int returned = 0;
  const uint32_t frame_id = 1;
  bool same_buffer = true;
  const ReturnBufferCallback callback = [&](uint32_t id, nelu::BufferDescriptor b) {
    ++returned;
    same_buffer = same_buffer && id == frame_id && b.frame_data == frame.data();
  };
  SetPostProcessEncodeThreads(o.threads);
  // With a clip the pipeline's photo is kept and written again with it.
  std::ostringstream without_audio;
  std::ostream* pipeline_out = audio != nullptr ? &without_audio : &out.stream();
  const int rc = PostProcessImages(frame_id, buffer, meta, callback, pipeline_out);
  const auto done = std::chrono::steady_clock::now();
  // The pipeline's eyes once more, straight from the component, to measure
  // them against the true eyes before JPEG compression.
  const size_t eye_size = static_cast<size_t>(o.width / 2) * o.height * 3 / 2;
  std::vector<uint8_t> left(eye_size), right(eye_size);
  const int again = rc == 0
                        ? dewrap_main(frame.data(), static_cast<int>(o.width),
                                      static_cast<int>(o.height), 0, 0, left.data(), right.data())
                        : rc;
  const int deinit = DewrapDeinit();

  // A write error makes the pipeline fail too: the write is what to report.
  if (out.WriteFailed(&error)) return Fail(error);
  if (rc != 0) return Fail("the capture pipeline failed (status " + std::to_string(rc) + ")");
  if (returned != 1 || !same_buffer) {
    return Fail("the camera buffer was returned " + std::to_string(returned) +
                " time(s) instead of once with its own descriptor");
  }
  if (deinit != 0)
    return Fail("the dewarp mapping was not released (code " + std::to_string(deinit) + ")");
  if (audio != nullptr) {
    const bool added = AddAudioToPhoto(without_audio.str(), audio.get(), &out.stream(), &error);
    std::string write_error;
    if (out.WriteFailed(&write_error)) return Fail(write_error);
    if (!added) return Fail(error);
  }
  if (again != 0) return Fail("the dewarp failed (code " + std::to_string(again) + ")");
  std::vector<uint8_t> true_left, true_right;
  const auto measure = std::chrono::steady_clock::now();
  if (!imageio::RenderEquirectEyes(imageio::SphereScene::kStereo, o.width, o.height, kSamples,
                                   &true_left, &true_right)) {
    return Fail("could not render the true eyes");
  }
  const auto measured = std::chrono::steady_clock::now();
  imageio::Nv21Error dewarp_error;
  dewarp_error.Add(left, true_left, o.width / 2, o.height);
  dewarp_error.Add(right, true_right, o.width / 2, o.height);
  const uint64_t bytes = out.size();
  if (!out.Commit(&error)) return Fail(error);

  const auto ms = [](auto a, auto b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
  };
  std::cout << "wrote " << o.output << " (" << bytes << " bytes)\n"
            << "  frame: " << o.width << "x" << o.height << " side-by-side NV21, two eyes of "
            << o.width / 2 << "x" << o.height << "\n"
            << "  camera buffer returned: " << returned << " time\n"
            << "  lenses: two 190-degree kannala-brandt fisheyes, off-centre and turned\n"
            << std::fixed << std::setprecision(2) << "  dewarp against the true eyes: luma PSNR "
            << dewarp_error.LumaPsnr() << " dB, chroma " << dewarp_error.ChromaPsnr() << " dB\n"
            << "  lens frame " << ms(start, rendered) << " ms, pipeline " << ms(rendered, done)
            << " ms, true eyes " << ms(measure, measured) << " ms\n";
  if (audio != nullptr) {
    std::cout << "  audio clip: " << audio->GetMime() << ", " << audio->GetData().size()
              << " bytes\n";
  }
  return 0;
}

const CommandRegistrar kDemoCommand(10, [](CLI::App& app, int* exit_code) {
  auto options = std::make_shared<DemoOptions>();
  CLI::App* cmd = app.add_subcommand(
      "demo",
      "Make a VR photo of a synthetic landscape seen through two fisheye lenses, through the "
      "capture pipeline and a real dewarp");
  cmd->add_option("-o,--output", options->output, "VR photo to write (JPEG)")
      ->capture_default_str();
  cmd->add_option("--width", options->width, "frame width in pixels (both eyes)")
      ->capture_default_str();
  cmd->add_option("--height", options->height, "frame height in pixels")->capture_default_str();
  AddThreadsOption(cmd, &options->threads);
  AddAudioOptions(cmd, &options->audio);
  cmd->add_flag("-v,--verbose", options->verbose, "show the library's log lines");
  cmd->callback([options, exit_code] { *exit_code = RunDemo(*options); });
});

}  // namespace
}  // namespace vrphoto
