// Anaglyphs of a stereo pair: one picture for red-cyan glasses, the left
// eye seen through the red filter and the right through the cyan one.
#ifndef VRPHOTO_ANAGLYPH_H_
#define VRPHOTO_ANAGLYPH_H_

#include "imageio/image.h"

namespace vrphoto {

enum class AnaglyphKind {
  // Red from the left eye, green and blue from the right (what `preview`
  // writes).
  kRedCyan,
  // Dubois's least-squares red-cyan anaglyph: each output colour is the
  // one whose appearance through the filters is nearest to each eye's
  // colour (his published matrices), computed in linear light.
  kDubois,
};

// The anaglyph of the area both eyes cover (top-left aligned).
imageio::RgbImage MakeAnaglyph(const imageio::RgbImage& left, const imageio::RgbImage& right,
                               AnaglyphKind kind);

}  // namespace vrphoto

#endif  // VRPHOTO_ANAGLYPH_H_
