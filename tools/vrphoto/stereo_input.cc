// A JPEG frame of any stereo layout as a side-by-side frame (see
// stereo_input.h).
#include "stereo_input.h"

#include <cstring>
#include <functional>
#include <utility>

#include "imageio/jpeg_pixels.h"
#include "mpo.h"
#include "pipeline_setup.h"

namespace vrphoto {
namespace {

// Decodes `jpeg` to YCbCr (or greyscale) once `check_size` accepted its
// dimensions. False with *error set, also for a damaged JPEG.
bool DecodeImage(const std::string& jpeg,
                 const std::function<bool(uint32_t, uint32_t, std::string*)>& check_size,
                 imageio::DecodedJpeg* decoded, std::string* error) {
  imageio::JpegDecodeOptions options;
  options.samples = imageio::JpegSamples::kYCbCrOrGray;
  options.check_size = check_size;
  options.refuse_damaged = true;
  std::string message;
  switch (imageio::DecodeJpeg(jpeg, options, decoded, &message)) {
    case imageio::JpegDecodeResult::kSizeRefused:
      *error = message;
      return false;
    case imageio::JpegDecodeResult::kFailed:
      *error = "cannot decode the JPEG: " + message;
      return false;
    case imageio::JpegDecodeResult::kDamaged:
      *error = "the JPEG is damaged: " + message;
      return false;
    case imageio::JpegDecodeResult::kDecoded:
      break;
  }
  return true;
}

// Three samples per pixel of a greyscale image: its luma, neutral chroma.
void ToThreeComponents(imageio::DecodedJpeg* image) {
  if (image->components == 3) return;
  // Filling with 128 sets the neutral chroma beforehand, and the loop then puts in each luma. Grey
  // samples 16 and 200 become 16, 128, 128, 200, 128, 128.
  std::vector<uint8_t> samples(image->samples.size() * 3, 128);
  for (size_t i = 0; i < image->samples.size(); ++i) samples[i * 3] = image->samples[i];
  image->samples = std::move(samples);
  image->components = 3;
}

// The two images of an MPO stereo pair side by side.
bool DecodeMpoPair(const std::string& file, const std::vector<MpoImage>& images,
                   DecodedFrame* frame, std::string* error) {
  imageio::DecodedJpeg eyes[2];
  for (int e = 0; e < 2; ++e) {
    const std::string jpeg = file.substr(images[e].offset, images[e].size);
    const auto check = [](uint32_t w, uint32_t h, std::string* reason) {
      // The limits are those of the joined frame, so an eye of 2000x1500 is checked as 4000x1500.
      // Widening before doubling keeps a large width from wrapping in 32 bits.
      return CheckFrameSize(uint64_t{w} * 2, h, reason);
    };
    if (!DecodeImage(jpeg, check, &eyes[e], error)) {
      *error = "MPO image " + std::to_string(e + 1) + ": " + *error;
      return false;
    }
  }
  // One row length and one height serve both eyes in the copy below, so the sizes must be equal.
  if (eyes[0].width != eyes[1].width || eyes[0].height != eyes[1].height) {
    *error = "the MPO's two images differ in size: " + std::to_string(eyes[0].width) + "x" +
             std::to_string(eyes[0].height) + " and " + std::to_string(eyes[1].width) + "x" +
             std::to_string(eyes[1].height);
    return false;
  }
  // When one eye is grey and the other in colour, the grey one is widened and the other returns
  // unchanged. Two grey eyes stay at one sample per pixel.
  if (eyes[0].components != eyes[1].components) {
    ToThreeComponents(&eyes[0]);
    ToThreeComponents(&eyes[1]);
  }
  // Taken after the conversion above, which may have changed the number of components.
  const size_t row = size_t{eyes[0].width} * eyes[0].components;
  frame->width = eyes[0].width * 2;
  frame->height = eyes[0].height;
  frame->components = eyes[0].components;
  frame->pixels.resize(row * 2 * frame->height);
  for (size_t y = 0; y < frame->height; ++y) {
    for (int e = 0; e < 2; ++e) {
      // Each output row is two eye rows long, with image 0 on the left. For eyes 2 pixels wide
      // with 3 components `row` is 6, so row 1 of the second eye goes from offset 6 to offset 18.
      std::memcpy(&frame->pixels[(2 * y + e) * row], &eyes[e].samples[y * row], row);
    }
  }
  frame->source = "MPO stereo pair";
  return true;
}

}  // namespace

// Tries the file as an MPO pair first, in which case `layout` plays no part. Any other file is
// decoded as one image, which is taken as it is or, for over-under, rearranged so that its halves
// stand side by side.
bool DecodeStereoFrame(const std::string& jpeg, FrameLayout layout, DecodedFrame* frame,
                       std::string* error) {
  std::vector<MpoImage> images;
  if (ReadMpoIndex(jpeg, &images, error) && images.size() == 2) {
    return DecodeMpoPair(jpeg, images, frame, error);
  }
  if (!error->empty()) return false;  // an MPF index that cannot be read
  const bool over_under = layout == FrameLayout::kOverUnder;
  const auto check = [over_under](uint32_t w, uint32_t h, std::string* reason) {
    if (!over_under) return CheckFrameSize(w, h, reason);
    // Tested before the halving below, which would round an odd height down and hide the extra row
    // from CheckFrameSize.
    if (h % 2 != 0) {
      *reason = "an over-under frame needs an even height, not " + std::to_string(h);
      return false;
    }
    // Checks the size that the frame will have once rearranged: 4000x4000 over-under is checked as
    // 8000x2000.
    return CheckFrameSize(uint64_t{w} * 2, h / 2, reason);
  };
  imageio::DecodedJpeg decoded;
  if (!DecodeImage(jpeg, check, &decoded, error)) return false;
  frame->components = decoded.components;
  // Clears what an earlier use of `*frame` may have left, since only an MPO pair names a source.
  frame->source.clear();
  if (!over_under) {
    frame->width = decoded.width;
    frame->height = decoded.height;
    frame->pixels = std::move(decoded.samples);
    return true;
  }
  // The top half's rows left of the bottom half's.
  const size_t row = size_t{decoded.width} * decoded.components;
  frame->width = decoded.width * 2;
  frame->height = decoded.height / 2;
  // The samples are only regrouped, so the total stays the same: rows twice as long, half as many.
  frame->pixels.resize(row * 2 * frame->height);
  for (size_t y = 0; y < frame->height; ++y) {
    std::memcpy(&frame->pixels[2 * y * row], &decoded.samples[y * row], row);
    // The bottom half starts `frame->height` rows down. For a grey 4x4 image, input rows 0, 2, 1
    // and 3 go to offsets 0, 4, 8 and 12.
    std::memcpy(&frame->pixels[(2 * y + 1) * row], &decoded.samples[(y + frame->height) * row],
                row);
  }
  return true;
}

}  // namespace vrphoto
