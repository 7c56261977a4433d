// Stereo pairs in the multi-picture format (MPO) of 3D cameras: two JPEG
// images one after the other, the first of which carries an index of both
// in an APP2 segment.
//
// The segment written, right after the first image's leading JFIF APP0 and
// EXIF APP1 segments (big-endian, offsets from the byte order mark):
//   FF E2 | len16 | "MPF" 00 | "MM" 00 2A | 00000008 (IFD offset)
//   MP Index IFD, 3 entries:
//     B000 MPFVersion      UNDEFINED x 4   "0100"
//     B001 NumberOfImages  LONG x 1        2
//     B002 MPEntry         UNDEFINED x 32  at offset 50
//   next IFD 00000000
//   MP entries, 16 bytes each: attribute (u32), size (u32), offset (u32),
//   two dependent-image entry numbers (u16, 0):
//     first image:  20020002 (representative image, disparity type), its
//                   size from SOI to EOI, offset 0
//     second image: 00020002 (disparity type), its size, its offset
// The second image follows the first one's EOI, unchanged.
//
// Stateless; safe on any thread.
#ifndef VRPHOTO_MPO_H_
#define VRPHOTO_MPO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrphoto {

// MP entry attributes: the disparity (stereo) type, and the flag of the
// representative image.
constexpr uint32_t kMpTypeDisparity = 0x020002;
constexpr uint32_t kMpRepresentative = 0x20000000;

// The bytes of `jpeg` up to and including the EOI that ends its image (the
// scans walked marker by marker); false when the segments or scans are cut
// short or there is no EOI.
bool JpegImageEnd(const std::string& jpeg, size_t* end);

// `first` (a JPEG ending at its EOI, which gets the index) and `second`
// (any bytes) as an MPO into *mpo. False with a one-line reason in *error
// when `first` is not a JPEG whose segments can be walked.
bool WriteStereoMpo(const std::string& first, const std::string& second, std::string* mpo,
                    std::string* error);

// One image the index lists: where it lies in the file.
struct MpoImage {
  uint32_t attribute = 0;
  size_t offset = 0;  // from the start of the file
  size_t size = 0;
};

// The images the MPF index of `file`'s first image lists, each checked to
// lie within the file. False when the file has no MPF APP2 segment before
// its first scan (*error empty), or the index is malformed or names bytes
// past the end of the file (*error says how).
bool ReadMpoIndex(const std::string& file, std::vector<MpoImage>* images, std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_MPO_H_
