// vrphoto capture: turns one side-by-side stereo frame (raw NV21 or a JPEG)
// into a VR photo through the library's capture entry points, the way the
// recorder service does: DewrapInit, PostProcessImages, DewrapDeinit.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_option.h"
#include "commands.h"
#include "imageio/jpeg_pixels.h"
#include "input_file.h"
#include "nelu/capture_image.h"
#include "nelu/recorder_types.h"
#include "output_file.h"
#include "pipeline_setup.h"
#include "stereo_input.h"

namespace vrphoto {
namespace {

struct CaptureOptions {
  std::string input;
  std::string output;
  std::string mapping;
  uint32_t width = 0;
  uint32_t height = 0;
  int threads = 0;             // encoding threads; 0: every core
  std::string layout = "sbs";  // of a JPEG frame: sbs or over-under
  AudioOptions audio;
  bool verbose = false;
};

// A frame in the NV21 layout the dewarp component reads.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> nv21;  // width * height luma, then (height / 2) rows of V,U pairs
};

// A JPEG frame of `layout` (or an MPO pair) as an NV21 side-by-side frame:
// full-resolution luma, and per 2x2 block the rounded mean of the block's
// Cr and Cb (128 for grayscale).
bool FrameFromJpeg(const std::string& jpeg, FrameLayout layout, Frame* frame, std::string* error) {
  DecodedFrame decoded;
  if (!DecodeStereoFrame(jpeg, layout, &decoded, error)) return false;
  frame->width = decoded.width;
  frame->height = decoded.height;
  const int components = decoded.components;
  const std::vector<uint8_t> pixels = std::move(decoded.pixels);
  const size_t w = frame->width, h = frame->height;
  frame->nv21.assign(w * h + w * (h / 2), 128);
  for (size_t i = 0; i < w * h; ++i) frame->nv21[i] = pixels[i * components];
  if (components == 3) {
    uint8_t* chroma = frame->nv21.data() + w * h;
    for (size_t by = 0; by < h / 2; ++by) {
      for (size_t bx = 0; bx < w / 2; ++bx) {
        unsigned cb = 0, cr = 0;
        for (size_t dy = 0; dy < 2; ++dy) {
          for (size_t dx = 0; dx < 2; ++dx) {
            const uint8_t* p = &pixels[((2 * by + dy) * w + 2 * bx + dx) * 3];
            cb += p[1];
            cr += p[2];
          }
        }
        chroma[by * w + 2 * bx] = static_cast<uint8_t>((cr + 2) / 4);
        chroma[by * w + 2 * bx + 1] = static_cast<uint8_t>((cb + 2) / 4);
      }
    }
  }
  return true;
}

// Checks a raw NV21 frame's size against the file before reading it.
bool FrameFromRawNv21(InputFile* in, uint32_t width, uint32_t height, Frame* frame,
                      std::string* error) {
  if (width == 0 || height == 0) {
    *error = "not a JPEG, and a raw NV21 frame needs its size: give --width and --height";
    return false;
  }
  if (!CheckFrameSize(width, height, error)) return false;
  const uint64_t expected = uint64_t{width} * height * 3 / 2;
  if (in->size() != expected) {
    *error = "a " + std::to_string(width) + "x" + std::to_string(height) + " NV21 frame has " +
             std::to_string(expected) + " bytes, the file has " + std::to_string(in->size());
    return false;
  }
  std::string bytes;
  if (!in->ReadAll(expected, &bytes, error)) return false;
  if (bytes.size() != expected) {
    *error = "cannot be read: its size changed while being read";
    return false;
  }
  frame->width = width;
  frame->height = height;
  frame->nv21.assign(bytes.begin(), bytes.end());
  return true;
}

// Reads INPUT as a JPEG (by its first two bytes) or as a raw NV21 frame.
bool ReadFrame(const CaptureOptions& options, Frame* frame, std::string* error) {
  InputFile in;
  if (!in.Open(options.input, error)) return false;
  unsigned char head[2] = {0, 0};
  in.stream().read(reinterpret_cast<char*>(head), 2);
  const bool is_jpeg = in.stream().gcount() == 2 && head[0] == 0xFF && head[1] == 0xD8;
  if (!is_jpeg && options.layout != "sbs") {
    *error = "not a JPEG: --layout " + options.layout + " is for a JPEG frame";
    return false;
  }
  if (!is_jpeg) return FrameFromRawNv21(&in, options.width, options.height, frame, error);
  std::string jpeg;
  if (!in.ReadAll(kMaxJpegFileSize, &jpeg, error)) return false;
  const FrameLayout layout =
      options.layout == "over-under" ? FrameLayout::kOverUnder : FrameLayout::kSideBySide;
  if (!FrameFromJpeg(jpeg, layout, frame, error)) return false;
  if ((options.width != 0 && options.width != frame->width) ||
      (options.height != 0 && options.height != frame->height)) {
    *error = "the JPEG is " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
             ", not the size given with --width/--height";
    return false;
  }
  return true;
}

// Runs the capture pipeline on `frame`; the VR photo goes to *photo.
bool RunPipeline(Frame* frame, const std::string& mapping_path, int threads, std::string* photo,
                 std::string* error) {
  const int init = DewrapInit(mapping_path.c_str(), 0, 0);
  if (init != 0) {
    *error = "the dewarp component refused the mapping " + mapping_path + " (code " +
             std::to_string(init) + ")";
    return false;
  }
  nelu::BufferDescriptor buffer{};
  buffer.frame_data = frame->nv21.data();
  buffer.buffer_size = static_cast<uint32_t>(frame->nv21.size());
  nelu::recorder::MetaData meta{};
  meta.frame_width = frame->width;
  meta.frame_height = frame->height;
  int returned = 0;
  const ReturnBufferCallback give_back = [&returned](uint32_t, nelu::BufferDescriptor) {
    ++returned;
  };
  std::ostringstream out;
  SetPostProcessEncodeThreads(threads);
  const int status = PostProcessImages(0, buffer, meta, give_back, &out);
  DewrapDeinit();
  if (status != 0) {
    *error = "the capture pipeline failed (status " + std::to_string(status) + ")";
    return false;
  }
  *photo = out.str();
  return true;
}

int RunCapture(const CaptureOptions& options) {
  // The library logs through the platform log; keep it quiet unless asked.
  if (options.verbose) {
    setenv("NELU_LOG_LEVEL", "D", 1);
  } else {
    setenv("NELU_LOG_LEVEL", "F", 0);
  }
  std::string error;
  if (!CheckOutputPath(options.output, &error)) {
    std::cerr << "vrphoto capture: " << error << "\n";
    return 1;
  }
  if (!options.mapping.empty() && !CheckInputPath(options.mapping, &error)) {
    std::cerr << "vrphoto capture: " << options.mapping << ": " << error << "\n";
    return 1;
  }
  std::unique_ptr<xmpmeta::GAudio> audio;
  if (!LoadAudio(options.audio, &audio, &error)) {
    std::cerr << "vrphoto capture: " << error << "\n";
    return 1;
  }
  Frame frame;
  if (!ReadFrame(options, &frame, &error)) {
    std::cerr << "vrphoto capture: " << options.input << ": " << error << "\n";
    return 1;
  }

  TemporaryMapping temporary;
  std::string mapping = options.mapping;
  if (mapping.empty()) {
    if (!temporary.Create(frame.width, frame.height, "capture", &error)) {
      std::cerr << "vrphoto capture: " << error << "\n";
      return 1;
    }
    mapping = temporary.path();
  }
  std::string photo;
  if (!RunPipeline(&frame, mapping, options.threads, &photo, &error)) {
    std::cerr << "vrphoto capture: " << error
              << (options.verbose ? "\n" : "; run with --verbose to see the library's log\n");
    return 1;
  }
  std::string audio_note;
  if (audio != nullptr) {
    // The pipeline's photo written again with the clip.
    audio_note = ", audio clip (" + audio->GetMime() + ", " +
                 std::to_string(audio->GetData().size()) + " bytes) in its XMP";
    std::ostringstream with_audio;
    if (!AddAudioToPhoto(photo, audio.get(), &with_audio, &error)) {
      std::cerr << "vrphoto capture: " << error << "\n";
      return 1;
    }
    audio.reset();
    photo = with_audio.str();
  }
  if (!WriteOutputFile(options.output, photo, &error)) {
    std::cerr << "vrphoto capture: " << error << "\n";
    return 1;
  }
  std::cout << "wrote " << options.output << " (" << photo.size() << " bytes): left eye "
            << frame.width / 2 << "x" << frame.height << " as the image, right eye in its XMP"
            << audio_note << "\n";
  const std::string shape = PanoramaShapeWarning(frame.width, frame.height);
  if (!shape.empty()) std::cerr << "vrphoto capture: " << shape << "\n";
  return 0;
}

const CommandRegistrar kRegistrar(20, [](CLI::App& app, int* exit_code) {
  auto options = std::make_shared<CaptureOptions>();
  CLI::App* cmd = app.add_subcommand(
      "capture",
      "Make a VR photo from one side-by-side stereo frame, through the capture pipeline");
  cmd->footer(
      "INPUT is a JPEG (recognised by its first bytes) or a raw NV21 frame: a luma plane of\n"
      "WIDTH x HEIGHT bytes followed by HEIGHT/2 rows of interleaved V,U pairs, exactly\n"
      "WIDTH x HEIGHT x 3/2 bytes. The left half of the frame is the left eye. The width must\n"
      "be a multiple of 4 and the height even. A JPEG frame is side by side unless --layout\n"
      "over-under says the left eye is on top; an MPO stereo pair (two images in its MPF\n"
      "index) is recognised as such, its first image the left eye. -o may name INPUT.\n"
      "Exit status: 0 written, 1 bad input or a failure (nothing written), 2 usage.");
  cmd->add_option("INPUT", options->input, "side-by-side frame: JPEG or raw NV21")->required();
  cmd->add_option("-o,--output", options->output, "VR photo to write (JPEG)")->required();
  cmd->add_option("--width", options->width, "frame width in pixels (raw NV21 input)");
  cmd->add_option("--height", options->height, "frame height in pixels (raw NV21 input)");
  cmd->add_option("--mapping", options->mapping,
                  "dewarp mapping file to load (default: a temporary one for the frame size)");
  cmd->add_option("--layout", options->layout,
                  "layout of a JPEG frame: sbs (default) or over-under")
      ->check(CLI::IsMember({"sbs", "over-under"}));
  AddThreadsOption(cmd, &options->threads);
  AddAudioOptions(cmd, &options->audio);
  cmd->add_flag("-v,--verbose", options->verbose, "show the library's log lines");
  cmd->callback([options, exit_code] { *exit_code = RunCapture(*options); });
});

}  // namespace
}  // namespace vrphoto
