// vrphoto lens: finds the image circle of each fisheye lens in a
// side-by-side frame and prints the version 2 dewarp mapping of two
// equidistant lenses with those circles, for vrphoto capture --mapping.
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "commands.h"
#include "frame_file.h"
#include "imageio/fisheye_scene.h"
#include "lens_circle.h"
#include "report.h"

namespace vrphoto {
namespace {

// CLI11 writes the parsed arguments straight into these fields. Without --width and --height both
// sizes stay 0 and go to ReadFrame like that.
struct LensOptions {
  std::string input;
  uint32_t width = 0;
  uint32_t height = 0;
  double fov = 190;
};

// `v` to three decimals, as it is printed.
double Rounded(double v) { return std::round(v * 1000) / 1000; }

// Nothing reaches stdout until both circles are found, so a failure on the right eye leaves no
// half mapping behind.
int RunLens(const LensOptions& options) {
  std::string error;
  Frame frame;
  if (!ReadFrame(options.input, options.width, options.height, FrameLayout::kSideBySide, &frame,
                 &error)) {
    return Report("lens", options.input, error);
  }
  const int eye_width = static_cast<int>(frame.width / 2);
  const char* names[2] = {"left", "right"};
  imageio::Lens lenses[2];
  std::ostringstream found;
  for (int eye = 0; eye < 2; ++eye) {
    ImageCircle circle;
    // NV21 starts with its luma plane, one byte per pixel, so adding eye_width to the pointer
    // moves to the right half of the first row. The stride stays the full frame width: in a frame
    // 3840 wide, the right eye starts at byte 1920 and its rows are 3840 bytes apart.
    if (!FindImageCircle(frame.nv21.data() + eye * eye_width, static_cast<int>(frame.width),
                         eye_width, static_cast<int>(frame.height), &circle, &error)) {
      return Report("lens", options.input, std::string(names[eye]) + " eye: " + error);
    }
    imageio::Lens& lens = lenses[eye];
    // Rounded before the focal length is derived, so that fx and fy follow from the radius as
    // printed.
    lens.cx = Rounded(circle.cx);
    lens.cy = Rounded(circle.cy);
    lens.radius = Rounded(circle.radius);
    lens.fov = options.fov;
    // An equidistant lens puts a ray at angle t from the axis at distance f * t, and the circle's
    // edge lies at half the field of view. With radius 950 and 190 degrees, f = 950 / 1.658 rad =
    // 572.958 pixels per radian.
    lens.fx = lens.fy = Rounded(lens.radius / (options.fov / 2 * 3.14159265358979323846 / 180));
    found << "# " << names[eye] << " circle: centre (" << lens.cx << ", " << lens.cy << "), radius "
          << lens.radius << " (" << circle.points << " edge points, " << Rounded(circle.rms)
          << " px rms)\n";
  }
  std::string text = imageio::DewarpMappingText({lenses[0], lenses[1]}, frame.width, frame.height);
  std::ostringstream comment;
  comment << "# found by vrphoto lens: equidistant lenses of " << options.fov
          << " degrees filling the circles\n"
          << found.str();
  // Goes in after the first newline, which keeps the mapping's first line first. Without a
  // newline, npos + 1 wraps to 0 and the comment would lead the text.
  text.insert(text.find('\n') + 1, comment.str());
  std::cout << text;
  return 0;
}

const CommandRegistrar kLensCommand(25, [](CLI::App& app, int* exit_code) {
  // Shared because the callback runs during parsing, after this function has returned; its
  // captured copy keeps the options alive.
  auto options = std::make_shared<LensOptions>();
  CLI::App* cmd = app.add_subcommand(
      "lens",
      "Find each fisheye lens's image circle in a side-by-side frame and print a dewarp "
      "mapping for it");
  cmd->footer(
      "FRAME is read as by vrphoto capture: a JPEG, or raw NV21 of --width x --height. Each\n"
      "half must show a lit circle on a dark surround. The mapping (version 2, on stdout) gives\n"
      "two equidistant lenses of --fov degrees whose circles are the ones found; save it and\n"
      "pass it to vrphoto capture --mapping. Exit status: 0 printed, 1 bad input or no circle,\n"
      "2 usage.");
  cmd->add_option("FRAME", options->input, "side-by-side frame: JPEG or raw NV21")->required();
  cmd->add_option("--width", options->width, "frame width in pixels (raw NV21 input)");
  cmd->add_option("--height", options->height, "frame height in pixels (raw NV21 input)");
  // The lower bound keeps the half angle that RunLens divides by above zero.
  cmd->add_option("--fov", options->fov, "field of view of each lens in degrees")
      ->check(CLI::Range(1.0, 360.0))
      ->capture_default_str();
  cmd->callback([options, exit_code] { *exit_code = RunLens(*options); });
});

}  // namespace
}  // namespace vrphoto
