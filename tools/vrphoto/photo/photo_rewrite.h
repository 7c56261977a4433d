// The rewrites of a photo's segments that the tool makes: the audio clip
// added to a VR photo (capture and demo), and the EXIF taken out before a
// new one goes in (exif --replace).
#ifndef VRPHOTO_PHOTO_REWRITE_H_
#define VRPHOTO_PHOTO_REWRITE_H_

#include <ostream>
#include <string>

#include "xmpmeta/gaudio.h"

namespace vrphoto {

// Writes to `out` the VR photo `photo` (as the capture pipeline wrote it)
// with `audio` added: its XMP written afresh from its GPano and GImage
// records and `audio` (none when null: then the bytes are those of `photo`)
// by the library's writers, the image and its other segments unchanged.
// False with a one-line reason in *error when `photo` does not read back or
// the records cannot be written (then nothing was written), or `out` failed.
bool AddAudioToPhoto(const std::string& photo, const xmpmeta::GAudio* audio, std::ostream* out,
                     std::string* error);

// Copies `jpeg` to *out without its EXIF APP1 segments before the first
// scan; everything else (fill bytes and standalone markers too) stays as
// it is. False for marker segments that do not fit the file.
bool StripExif(const std::string& jpeg, std::string* out);

}  // namespace vrphoto

#endif  // VRPHOTO_PHOTO_REWRITE_H_
