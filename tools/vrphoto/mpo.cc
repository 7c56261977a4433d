// Stereo pairs in the multi-picture format (see mpo.h).
#include "mpo.h"

#include <cstring>

#include "xmpmeta/jpeg_segments_internal.h"

namespace vrphoto {
namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kApp0 = 0xE0;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kApp2 = 0xE2;

// Spelled out as four characters so that sizeof counts the NUL, which is part of the signature,
// and no extra terminator.
constexpr char kMpfSignature[4] = {'M', 'P', 'F', '\0'};
constexpr uint16_t kTagVersion = 0xB000;
constexpr uint16_t kTagNumberOfImages = 0xB001;
constexpr uint16_t kTagEntries = 0xB002;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeUndefined = 7;
constexpr size_t kEntrySize = 16;

// Plain char may be signed, and 0xFF would then compare as -1 and never equal kMarker.
unsigned char At(const std::string& bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// APP1 also carries XMP, so the marker alone does not show that a segment is EXIF.
bool HasExifPrefix(const std::string& bytes, const xmpmeta::JpegSegment& segment) {
  return segment.payload_size() >= 6 &&
         std::memcmp(bytes.data() + segment.payload_offset(), "Exif\0\0", 6) == 0;
}

// Writes the high byte first whatever the byte order of the host; PutU32 builds on it.
void PutU16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}

void PutU32(std::string* out, uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}

// Reads integers of one byte order from a bounded buffer.
struct TiffReader {
  // Not owned: the buffer has to outlive the reader.
  const unsigned char* data;
  size_t size;
  bool big_endian;

  bool U16(size_t at, uint32_t* v) const {
    // The first test keeps `size - at` from wrapping round when `at` lies past the end.
    if (at > size || size - at < 2) return false;
    *v = big_endian ? (uint32_t{data[at]} << 8) | data[at + 1]
                    : (uint32_t{data[at + 1]} << 8) | data[at];
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    uint32_t a = 0, b = 0;
    // The halves are read in file order, and the byte order decides which is the high one. 00 00
    // 00 08 in big-endian and 08 00 00 00 in little-endian both give 8.
    if (!U16(at, &a) || !U16(at + 2, &b)) return false;
    *v = big_endian ? (a << 16) | b : (b << 16) | a;
    return true;
  }
};

// Parses the index in `tiff` (the MPF payload after its signature), whose
// byte order mark lies at `base` in `file`.
bool ParseIndex(const std::string& file, size_t base, const unsigned char* tiff, size_t size,
                std::vector<MpoImage>* images, std::string* error) {
  const auto malformed = [error](const char* why) {
    *error = std::string("its MPF index is malformed (") + why + ")";
    return false;
  };
  // Also makes the reads of tiff[0] and tiff[1] below stay within the buffer.
  if (size < 8) return malformed("too short for a TIFF header");
  TiffReader r{tiff, size, false};
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return malformed("no byte order mark");
  }
  uint32_t magic = 0, ifd = 0, count = 0;
  if (!r.U16(2, &magic) || magic != 42 || !r.U32(4, &ifd) || !r.U16(ifd, &count)) {
    return malformed("no MP Index IFD");
  }
  uint32_t images_listed = 0, entries_size = 0, entries_at = 0;
  bool has_number = false, has_entries = false;
  for (uint32_t i = 0; i < count; ++i) {
    // An IFD is a 16-bit count followed by 12-byte entries: with the IFD at 8 they start at 10, 22
    // and 34. The sum is done in size_t so that a large offset from the file does not wrap at 32
    // bits where size_t is wider.
    const size_t entry = size_t{ifd} + 2 + size_t{i} * 12;
    uint32_t tag = 0, type = 0, n = 0, value = 0;
    if (!r.U16(entry, &tag) || !r.U16(entry + 2, &type) || !r.U32(entry + 4, &n) ||
        !r.U32(entry + 8, &value)) {
      return malformed("the IFD runs past the segment");
    }
    // A single LONG fits in the entry's value field, so `value` is the number itself. The MP
    // entries need at least 16 bytes, so there `value` is their offset from the byte order mark.
    if (tag == kTagNumberOfImages && type == kTypeLong && n == 1) {
      images_listed = value;
      has_number = true;
    } else if (tag == kTagEntries && type == kTypeUndefined) {
      entries_size = n;
      entries_at = value;
      has_entries = true;
    }
  }
  if (!has_entries || entries_size < kEntrySize || entries_size % kEntrySize != 0) {
    return malformed("no MP entries");
  }
  // Once this holds, the U32 reads in the loop below cannot fail, which is why their results are
  // not tested.
  if (entries_at > size || size - entries_at < entries_size) {
    return malformed("the MP entries run past the segment");
  }
  const uint32_t listed = entries_size / kEntrySize;
  // The count is optional here, but when present it has to agree with the size of the entry table.
  if (has_number && images_listed != listed) {
    return malformed("NumberOfImages is not the number of MP entries");
  }
  images->clear();
  for (uint32_t i = 0; i < listed; ++i) {
    const size_t at = size_t{entries_at} + size_t{i} * kEntrySize;
    MpoImage image;
    uint32_t image_size = 0, offset = 0;
    r.U32(at, &image.attribute);
    r.U32(at + 4, &image_size);
    r.U32(at + 8, &offset);
    image.size = image_size;
    // The first image starts the file, so its stored offset is ignored. The others count from the
    // byte order mark: with the mark at 10, a stored 1080 means file offset 1090.
    image.offset = i == 0 ? 0 : base + offset;
    // The offset is compared first so that the subtraction cannot wrap.
    if (image.size == 0 || image.offset > file.size() || file.size() - image.offset < image.size) {
      *error = "image " + std::to_string(i + 1) + " of its MPF index lies past the end of the file";
      return false;
    }
    images->push_back(image);
  }
  return true;
}

}  // namespace

bool JpegImageEnd(const std::string& jpeg, size_t* end) {
  xmpmeta::JpegMemorySource source(jpeg.data(), jpeg.size());
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  // Only the place and reason of the stop matter here, so the segments are passed over.
  while (walker.Next(&segment)) {
  }
  // The walker stopped at an EOI without meeting a scan; the 2 added covers the marker's own
  // bytes.
  if (walker.stop() == xmpmeta::JpegWalkStop::kEoi) {
    *end = static_cast<size_t>(walker.stop_offset()) + 2;
    return true;
  }
  return walker.stop() == xmpmeta::JpegWalkStop::kScan &&
         xmpmeta::FindJpegImageEnd(jpeg.data(), jpeg.size(),
                                   static_cast<size_t>(walker.stop_offset()), end);
}

bool WriteStereoMpo(const std::string& first, const std::string& second, std::string* mpo,
                    std::string* error) {
  size_t end = 0;
  // Bytes after the EOI are refused too, so that the size written for the first image runs exactly
  // from SOI to EOI.
  if (!JpegImageEnd(first, &end) || end != first.size()) {
    *error = "the first image is not a whole JPEG";
    return false;
  }
  // After the leading JFIF and EXIF segments.
  size_t insert = 2;
  {
    xmpmeta::JpegMemorySource source(first.data(), first.size());
    xmpmeta::JpegSegmentWalker walker(&source);
    xmpmeta::JpegSegment segment;
    while (walker.Next(&segment) && (segment.marker == kApp0 ||
                                     (segment.marker == kApp1 && HasExifPrefix(first, segment)))) {
      // Moves on only over an unbroken run of such segments from the start; the first other
      // segment ends the loop. With none, the index goes right after the two SOI bytes.
      insert = static_cast<size_t>(segment.end());
    }
  }
  std::string index;
  index.push_back(static_cast<char>(kMarker));
  index.push_back(static_cast<char>(kApp2));
  PutU16(&index, 0);  // the length, set below
  index.append(kMpfSignature, sizeof(kMpfSignature));
  // The byte order mark sits 8 bytes into the segment: marker 2, length 2, signature 4. Offsets in
  // the index count from here.
  const size_t tiff = index.size();
  index.append("MM", 2);
  PutU16(&index, 42);
  PutU32(&index, 8);
  PutU16(&index, 3);
  PutU16(&index, kTagVersion);
  PutU16(&index, kTypeUndefined);
  PutU32(&index, 4);
  // Four bytes fit in the value field, so the version stands in the entry itself.
  index.append("0100", 4);
  PutU16(&index, kTagNumberOfImages);
  PutU16(&index, kTypeLong);
  PutU32(&index, 1);
  PutU32(&index, 2);
  PutU16(&index, kTagEntries);
  PutU16(&index, kTypeUndefined);
  PutU32(&index, 2 * kEntrySize);
  // TIFF header 8, entry count 2, three entries of 12 and the next-IFD offset 4 make 50.
  const uint32_t entries_at = 8 + 2 + 3 * 12 + 4;
  PutU32(&index, entries_at);
  PutU32(&index, 0);  // no further IFD
  // `index` holds 58 bytes at this point, so the whole segment comes to 90. The entries need the
  // final size of the first image, which is why it is worked out before they are appended.
  const size_t total = 2 * kEntrySize + index.size();
  const uint64_t first_size = uint64_t{first.size()} + total;
  const uint64_t base = insert + tiff;  // the byte order mark, in the output
  // The index stores 32-bit sizes and offsets. The sum is taken in 64 bits, and this limit keeps
  // the casts below from losing bits.
  if (first_size + second.size() > 0xFFFFFFFFull) {
    *error = "the images are too large for an MPF index";
    return false;
  }
  PutU32(&index, kMpRepresentative | kMpTypeDisparity);
  PutU32(&index, static_cast<uint32_t>(first_size));
  PutU32(&index, 0);
  PutU32(&index, 0);
  PutU32(&index, kMpTypeDisparity);
  PutU32(&index, static_cast<uint32_t>(second.size()));
  // For a first image of 1000 bytes without leading APP segments, first_size is 1090 and base is
  // 10, so 1080 is stored.
  PutU32(&index, static_cast<uint32_t>(first_size - base));
  PutU32(&index, 0);
  // A JPEG segment length counts its own two bytes but not the marker: 90 - 2 = 88, stored as 00
  // 58.
  const size_t length = index.size() - 2;
  index[2] = static_cast<char>(length >> 8);
  index[3] = static_cast<char>(length & 0xFF);
  mpo->clear();
  mpo->reserve(first_size + second.size());
  mpo->append(first, 0, insert);
  mpo->append(index);
  mpo->append(first, insert, std::string::npos);
  mpo->append(second);
  return true;
}

bool ReadMpoIndex(const std::string& file, std::vector<MpoImage>* images, std::string* error) {
  // Cleared at the start so that false with an empty text can mean that there is no index, as
  // opposed to a bad one.
  error->clear();
  if (file.size() < 2 || At(file, 0) != kMarker || At(file, 1) != kSoi) return false;
  xmpmeta::JpegMemorySource source(file.data(), file.size());
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  while (walker.Next(&segment)) {
    // APP2 is shared with other data such as ICC profiles, so a segment without the signature is
    // skipped. The size is tested before the bytes are compared.
    if (segment.marker != kApp2 || segment.payload_size() < sizeof(kMpfSignature) ||
        std::memcmp(file.data() + segment.payload_offset(), kMpfSignature, sizeof(kMpfSignature)) !=
            0) {
      continue;
    }
    const size_t base = static_cast<size_t>(segment.payload_offset()) + sizeof(kMpfSignature);
    // The first segment with the signature decides the result; later ones are not looked at, even
    // when this one is malformed.
    return ParseIndex(file, base, reinterpret_cast<const unsigned char*>(file.data()) + base,
                      static_cast<size_t>(segment.end()) - base, images, error);
  }
  return false;
}

}  // namespace vrphoto
