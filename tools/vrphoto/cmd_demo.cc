// vrphoto demo: runs the capture pipeline once on a synthetic stereo frame,
// the way the recorder service does (DewrapInit, PostProcessImages,
// DewrapDeinit), and writes the VR photo it makes.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_option.h"
#include "commands.h"
#include "imageio/stereo_scene.h"
#include "nelu/capture_image.h"
#include "nelu/recorder_types.h"
#include "output_file.h"
#include "pipeline_setup.h"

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

int Fail(const std::string& reason) {
  std::cerr << "vrphoto demo: " << reason << "\n";
  return 1;
}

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
  std::vector<uint8_t> frame;
  if (!imageio::MakeStereoFrameNV21(o.width, o.height, 0, &frame)) {
    return Fail("could not build a " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                " stereo frame");
  }
  const auto rendered = std::chrono::steady_clock::now();

  TemporaryMapping mapping;
  if (!mapping.Create(o.width, o.height, "demo", &error)) return Fail(error);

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
  const int deinit = DewrapDeinit();
  const auto done = std::chrono::steady_clock::now();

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
  const uint64_t bytes = out.size();
  if (!out.Commit(&error)) return Fail(error);

  const auto ms = [](auto a, auto b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
  };
  std::cout << "wrote " << o.output << " (" << bytes << " bytes)\n"
            << "  frame: " << o.width << "x" << o.height << " side-by-side NV21, two eyes of "
            << o.width / 2 << "x" << o.height << "\n"
            << "  camera buffer returned: " << returned << " time\n"
            << "  scene " << ms(start, rendered) << " ms, pipeline " << ms(rendered, done)
            << " ms\n";
  if (audio != nullptr) {
    std::cout << "  audio clip: " << audio->GetMime() << ", " << audio->GetData().size()
              << " bytes\n";
  }
  return 0;
}

const CommandRegistrar kDemoCommand(10, [](CLI::App& app, int* exit_code) {
  auto options = std::make_shared<DemoOptions>();
  CLI::App* cmd = app.add_subcommand(
      "demo", "Make a VR photo from a synthetic stereo frame through the capture pipeline");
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
