// vrphoto capture: turns one side-by-side stereo frame (raw NV21 or a JPEG)
// into a VR photo through the library's capture entry points, the way the
// recorder service does: DewrapInit, PostProcessImages, DewrapDeinit.
#include <dewrap.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_option.h"
#include "commands.h"
#include "frame_file.h"
#include "input_file.h"
#include "nelu/capture_image.h"
#include "nelu/recorder_types.h"
#include "output_file.h"
#include "photo_rewrite.h"
#include "pipeline_setup.h"
#include "report.h"
#include "stereo_input.h"

namespace vrphoto {
namespace {

// The parsed command line. The CLI options in kRegistrar write straight into these fields, and
// RunCapture reads them once parsing is done, so the initial values here are the defaults for
// options left out.
struct CaptureOptions {
  std::string input;
  std::string output;
  std::string mapping;
  double fisheye = 0;  // degrees; 0: no --fisheye
  uint32_t width = 0;
  uint32_t height = 0;
  int threads = 0;             // encoding threads; 0: every core
  std::string layout = "sbs";  // of a JPEG frame: sbs or over-under
  AudioOptions audio;
  bool verbose = false;
};

// Runs the capture pipeline on `frame`; the VR photo goes to *photo.
bool RunPipeline(Frame* frame, const std::string& mapping_path, int threads, std::string* photo,
                 std::string* error) {
  // The mapping must be loaded before PostProcessImages runs. A failed init returns without
  // DewrapDeinit; only a successful one is paired with it below.
  const int init = DewrapInit(mapping_path.c_str(), 0, 0);
  if (init != 0) {
    // The component says why (the line of a malformed file).
    const char* why = dewrap_last_error();
    *error = "the dewarp component refused the mapping " + mapping_path + " (code " +
             std::to_string(init) +
             (why != nullptr && *why != '\0' ? "): " + std::string(why) : ")");
    return false;
  }
  // The descriptor borrows the bytes of frame->nv21 instead of copying them, so the frame must
  // stay alive and unresized until PostProcessImages is done.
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
  // Called before the status is looked at, so that a failed run ends the component's session just
  // as a good one does.
  DewrapDeinit();
  if (status != 0) {
    *error = "the capture pipeline failed (status " + std::to_string(status) + ")";
    return false;
  }
  *photo = out.str();
  return true;
}

// Checks and reads every input before the pipeline starts, and writes the output as the last step
// that can fail. Keep that order: it lets a bad path, clip or frame end the command before the
// costly work, and with no photo written.
int RunCapture(const CaptureOptions& options) {
  // The library logs through the platform log; keep it quiet unless asked.
  if (options.verbose) {
    // The last argument of setenv decides who wins: 1 lets --verbose replace a level already in
    // the environment, while the 0 below keeps the user's own level and sets the quiet one only
    // when there is none.
    setenv("NELU_LOG_LEVEL", "D", 1);
  } else {
    setenv("NELU_LOG_LEVEL", "F", 0);
  }
  std::string error;
  if (!CheckOutputPath(options.output, &error)) {
    return Report("capture", error);
  }
  if (!options.mapping.empty() && !CheckInputPath(options.mapping, &error)) {
    return Report("capture", options.mapping, error);
  }
  std::unique_ptr<xmpmeta::GAudio> audio;
  if (!LoadAudio(options.audio, &audio, &error)) {
    return Report("capture", error);
  }
  Frame frame;
  // Anything but "over-under" means side by side; the option's IsMember check has already refused
  // other words.
  const FrameLayout layout =
      options.layout == "over-under" ? FrameLayout::kOverUnder : FrameLayout::kSideBySide;
  if (!ReadFrame(options.input, options.width, options.height, layout, &frame, &error)) {
    return Report("capture", options.input, error);
  }

  // Declared at function level, not inside the block that fills it, because RunPipeline opens the
  // mapping by its path later on.
  TemporaryMapping temporary;
  std::string mapping = options.mapping;
  if (mapping.empty()) {
    std::ostringstream command;
    command << "capture --fisheye " << options.fisheye;
    // A fisheye of 0 means the option was not given, since its check admits only values above 0.
    // The mapping text is made from the size of the frame as read, so this has to follow
    // ReadFrame.
    const bool made =
        options.fisheye > 0
            ? temporary.CreateWithText(
                  FisheyeMappingText(options.fisheye, frame.width, frame.height, command.str()),
                  &error)
            : temporary.Create(frame.width, frame.height, "capture", &error);
    if (!made) {
      return Report("capture", error);
    }
    mapping = temporary.path();
  }
  std::string photo;
  if (!RunPipeline(&frame, mapping, options.threads, &photo, &error)) {
    return Report("capture",
                  error + (options.verbose ? "" : "; run with --verbose to see the library's log"));
  }
  // Stays empty without a clip, so that the closing message can append it in either case.
  std::string audio_note;
  if (audio != nullptr) {
    // The pipeline's photo written again with the clip.
    audio_note = ", audio clip (" + audio->GetMime() + ", " +
                 std::to_string(audio->GetData().size()) + " bytes) in its XMP";
    std::ostringstream with_audio;
    if (!AddAudioToPhoto(photo, audio.get(), &with_audio, &error)) {
      return Report("capture", error);
    }
    // The clip is no longer needed once it is in the stream, so it is freed before str() makes
    // another copy of the whole photo.
    audio.reset();
    photo = with_audio.str();
  }
  if (!WriteOutputFile(options.output, photo, &error)) {
    return Report("capture", error);
  }
  // Each eye is half the frame's width and its full height: a 4000x2000 frame is reported as
  // 2000x2000.
  std::cout << "wrote " << options.output << " (" << photo.size() << " bytes): left eye "
            << frame.width / 2 << "x" << frame.height << " as the image, right eye in its XMP"
            << audio_note << "\n";
  // An odd panorama shape is only a warning: the photo is already written, the result of Report is
  // dropped, and the exit status stays 0.
  const std::string shape = PanoramaShapeWarning(frame.width, frame.height);
  if (!shape.empty()) Report("capture", shape);
  return 0;
}

// The options live in a shared_ptr because this function returns before the command line is
// parsed. The bound options point into the object, and the callback's copy of the pointer keeps it
// alive until RunCapture has used it.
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
      "index) is recognised as such, its first image the left eye. Without --mapping or\n"
      "--fisheye the halves are the eyes as they are (no lens correction). -o may name INPUT.\n"
      "Exit status: 0 written, 1 bad input or a failure (nothing written), 2 usage.");
  cmd->add_option("INPUT", options->input, "side-by-side frame: JPEG or raw NV21")->required();
  cmd->add_option("-o,--output", options->output, "VR photo to write (JPEG)")->required();
  cmd->add_option("--width", options->width, "frame width in pixels (raw NV21 input)");
  cmd->add_option("--height", options->height, "frame height in pixels (raw NV21 input)");
  CLI::Option* mapping = cmd->add_option(
      "--mapping", options->mapping,
      "dewarp mapping file to load (default: a temporary one for the frame size that cuts it "
      "in two eyes)");
  // Excluding --mapping means RunCapture never has to choose between the two: a given mapping file
  // comes with a fisheye of 0.
  cmd->add_option("--fisheye", options->fisheye,
                  "dewarp two equidistant fisheye lenses of FOV degrees, each circle centred in "
                  "its half and as wide as the half's smaller side")
      ->type_name("FOV")
      ->check([](const std::string& value) -> std::string {
        double fov = 0;
        std::istringstream in(value);
        in >> fov;
        // The eof test refuses text after the number: "180 deg" reads 180 but stops before the
        // end. The range is written as a negated condition so that a NaN, which fails every
        // comparison, would be refused too.
        if (in.fail() || !in.eof() || !(fov > 0 && fov <= 360)) {
          return "the field of view must be a number of degrees in (0, 360], not " + value;
        }
        return "";
      })
      ->excludes(mapping);
  cmd->add_option("--layout", options->layout,
                  "layout of a JPEG frame: sbs (default) or over-under")
      ->check(CLI::IsMember({"sbs", "over-under"}));
  AddThreadsOption(cmd, &options->threads);
  AddAudioOptions(cmd, &options->audio);
  cmd->add_flag("-v,--verbose", options->verbose, "show the library's log lines");
  // Runs after parsing, when the fields are filled; the status goes out through exit_code because
  // a CLI callback returns nothing.
  cmd->callback([options, exit_code] { *exit_code = RunCapture(*options); });
});

}  // namespace
}  // namespace vrphoto
