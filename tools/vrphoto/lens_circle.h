// The image circle of a fisheye lens: where the lit disc the lens draws on
// the sensor meets the dark surround. vrphoto lens finds it in each half of
// a side-by-side frame.
#ifndef VRPHOTO_LENS_CIRCLE_H_
#define VRPHOTO_LENS_CIRCLE_H_

#include <cstdint>
#include <string>

namespace vrphoto {

struct ImageCircle {
  double cx = 0, cy = 0;  // centre; (0, 0) is the centre of the top-left pixel
  double radius = 0;
  int points = 0;  // edge points the fit kept
  double rms = 0;  // their RMS distance from the circle, pixels
};

// Finds the circle in the `width` x `height` luma plane at `luma` (rows
// `stride` bytes apart). The surround is the level of the plane's corners;
// the edge is found along rays from the centre, at the subpixel crossing of
// the level halfway between the surround and the disc just inside it, and a
// circle is fitted to the edge points (outliers dropped), twice over from
// the new centre. False with a one-line reason when there is no lit disc on
// a dark surround, or too few edge points fit one circle.
bool FindImageCircle(const uint8_t* luma, int stride, int width, int height, ImageCircle* circle,
                     std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_LENS_CIRCLE_H_
