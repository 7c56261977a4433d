// Composition of a VR photo from the two eye JPEGs of one capture.
#ifndef NELU_VR_PHOTO_COMPOSITION_H_
#define NELU_VR_PHOTO_COMPOSITION_H_

#include <ostream>
#include <string>

#include "nelu/export.h"
#include "nelu/recorder_types.h"

// Writes the left-eye JPEG to `out` with XMP metadata that describes the
// panorama geometry (from the frame size in `meta`) and carries the right-eye
// JPEG. Arguments: left-eye JPEG, right-eye JPEG (binary-safe byte strings),
// the capture metadata of the frame, the output stream. Returns 0 on success
// and -1 on failure, in which case nothing was written to `out` (unless the
// stream itself failed while the photo was being written): also when the
// left eye is not a whole JPEG image or memory runs out. Never throws.
// Touches no global state; safe to call on several threads with different
// streams.
NELU_EXPORT int XMPMetaWriter(const std::string& left_jpeg, const std::string& right_jpeg,
                              nelu::recorder::MetaData meta, std::ostream* out);

#endif  // NELU_VR_PHOTO_COMPOSITION_H_
