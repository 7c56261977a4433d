// VR photo composition: the left-eye JPEG with XMP that describes the
// panorama geometry (GPano) and carries the right-eye JPEG (GImage).
#include "nelu/vr_photo_composition.h"

#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "capture/vr_photo_composition_internal.h"
#include "common/capture_log_internal.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer.h"
#include "xmpmeta/xmp_writer_internal.h"

namespace nelu {
namespace {

// Joins two eye images into one photo by one of three routes that share the same geometry step.
// XMPMetaWriter does everything in one call. VrPhotoComposer prepares the right eye first, either
// whole in PrepareRightEye or in pieces through BeginRightEye, AddRightEyeBytes and EndRightEye,
// in that order; both ways fill sections_, which WriteWithLeftEye then puts into the left-eye
// JPEG. The shared gate is failure_: it holds the message to log while the sections are unusable
// and becomes null only when preparation has fully succeeded.
constexpr char kSignature[] =
    "int XMPMetaWriter(const string &, const string &, nelu::recorder::MetaData, std::ostream *)";
constexpr char kRightEyeMime[] = "image/jpeg";

// Signed 32-bit steps with two's-complement wrap-around (no undefined
// behaviour for any frame size).
std::int32_t WrapToInt32(std::uint32_t value) {
  // A value above INT32_MAX is moved down by 2^31 before the cast, so the cast is always in range,
  // and the two subtractions then restore the sign. For example, 0xFFFFFFFF becomes 0x7FFFFFFF,
  // then 0, then -1; 0x80000000 becomes INT32_MIN. Subtracting 2^31 in one signed step is not
  // possible, because that constant does not fit an int32.
  return value <= INT32_MAX ? static_cast<std::int32_t>(value)
                            : static_cast<std::int32_t>(value - 0x80000000u) - INT32_MAX - 1;
}
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// An input stream over bytes that outlive it, read in place: the section
// reader gets the left-eye JPEG without a copy. Seekable within the bytes.
class InPlaceBuffer : public std::streambuf {
 public:
  explicit InPlaceBuffer(const std::string& bytes) {
    // setg takes non-const pointers, hence the cast. The whole string is the get area from the
    // start, so the inherited underflow, which reports end of file, is enough once the bytes are
    // used up.
    char* begin = const_cast<char*>(bytes.data());  // never written through
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    // The base is a distance from the first byte: 0, the current read index, or the total length.
    // With 100 bytes, an offset of -2 from the end gives 98. A tellg arrives here as offset 0 from
    // the current position, and seekpos does the range check for every case.
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? gptr() - eback()
                                                      : egptr() - eback();
    return seekpos(pos_type(base + offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    const off_type target = off_type(position);
    // The end itself is a valid target, where the next read reports end of file. A refused seek
    // returns -1 and leaves the read position where it was.
    if ((which & std::ios_base::in) == 0 || target < 0 || target > egptr() - eback()) {
      return pos_type(off_type(-1));
    }
    setg(eback(), eback() + target, egptr());
    return position;
  }
};

}  // namespace

// Derives all geometry from the frame size with integer arithmetic. A 3840 x 1920 frame gives a
// full panorama of 3840 x 1920, a cropped area of 1920 x 1920, left (3840 - 1920) / 4 = 480, top
// 0, and heading (960 + 480) * 360 / 3840 = 135.
xmpmeta::PanoMetaData PanoGeometryFromFrame(std::uint32_t frame_width, std::uint32_t frame_height) {
  xmpmeta::PanoMetaData geometry;
  // The product is taken modulo 2^32, so the result equals the frame width only up to 11930464; a
  // width of 11930465 already yields 0. The quotient can never exceed that limit, so the signed
  // value is never negative.
  geometry.full_pano_width_pixels = WrapToInt32((frame_width * 360u) / 360u);
  geometry.full_pano_height_pixels = WrapToInt32((frame_height * 180u) / 180u);
  geometry.cropped_area_image_width_pixels = WrapToInt32(frame_width / 2u);
  geometry.cropped_area_image_height_pixels = WrapToInt32(frame_height);
  geometry.cropped_area_left_pixels =
      WrapSub(geometry.full_pano_width_pixels, geometry.cropped_area_image_width_pixels) / 4;
  geometry.cropped_area_top_pixels =
      WrapSub(geometry.full_pano_height_pixels, geometry.cropped_area_image_height_pixels) / 2;
  // The full width can be 0 even for a nonzero frame width, so the divisor itself is tested. As it
  // is otherwise positive, the division cannot hit the overflowing case INT32_MIN / -1.
  geometry.initial_view_heading_degrees =
      geometry.full_pano_width_pixels == 0
          ? 0
          : WrapMul(WrapAdd(geometry.cropped_area_image_width_pixels / 2,
                            geometry.cropped_area_left_pixels),
                    360) /
                geometry.full_pano_width_pixels;
  geometry.pose_heading_degrees = 0;
  geometry.projection_type = xmpmeta::kEquirectangular;
  geometry.use_panorama_viewer = true;
  return geometry;
}

VrPhotoComposer::VrPhotoComposer() = default;
VrPhotoComposer::~VrPhotoComposer() = default;

// Needs the complete right-eye JPEG in memory. Each early return leaves its reason in failure_,
// which makes WriteWithLeftEye refuse; the messages are string literals, so the pointer stays
// valid.
void VrPhotoComposer::PrepareRightEye(const std::string& right_jpeg,
                                      const recorder::MetaData& meta) {
  const xmpmeta::PanoMetaData geometry = PanoGeometryFromFrame(meta.frame_width, meta.frame_height);
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(geometry);
  std::unique_ptr<xmpmeta::GImage> gimage =
      xmpmeta::GImage::CreateFromData(right_jpeg, std::string(kRightEyeMime));
  if (gimage == nullptr) {
    failure_ = "Could not create GImage from the right eye JPEG";
    return;
  }
  std::unique_ptr<xmpmeta::XmpData> xmp_data = xmpmeta::CreateXmpData(true);
  if (gpano == nullptr || xmp_data == nullptr ||
      !xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, nullptr, xmp_data.get())) {
    failure_ = "Could not serialize GPano metadata to XMP";
    return;
  }
  // The records are no longer needed once the XMP data is filled; freeing them here keeps their
  // memory from adding to that of the sections built next.
  gimage.reset();
  gpano.reset();
  if (!xmpmeta::PrepareXmpSections(*xmp_data, &sections_)) {
    failure_ = "Could not write XmpData";
    return;
  }
  failure_ = nullptr;
}

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Stand-in eye: long enough for its Base64 (all 'A') to be found once in
// the dump, which is the dump of the real eye without its Base64.
constexpr std::size_t kStandInBytes = 66000;
// Exactly 88000 characters: 66000 is a multiple of 3, so the zero bytes encode to whole groups
// with no shorter group or padding at the end. Keep it a multiple of 3, or the cut in
// BeginRightEye would fall in the wrong place.
constexpr std::size_t kStandInChars = kStandInBytes / 3 * 4;
}  // namespace

// Builds the XMP around a block of zero bytes, dumps the extended section as text and cuts the
// block's Base64 out. The text before the cut starts packet_, the text after it waits in after_,
// and the real eye's Base64 is appended between them as its bytes arrive.
void VrPhotoComposer::BeginRightEye(const recorder::MetaData& meta, std::size_t size_hint) {
  streaming_ = false;
  failure_ = "Could not create GImage from the right eye JPEG";
  const xmpmeta::PanoMetaData geometry = PanoGeometryFromFrame(meta.frame_width, meta.frame_height);
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(geometry);
  std::unique_ptr<xmpmeta::GImage> gimage =
      xmpmeta::GImage::CreateFromData(std::string(kStandInBytes, '\0'), std::string(kRightEyeMime));
  if (gimage == nullptr) return;
  xmp_data_ = xmpmeta::CreateXmpData(true);
  if (gpano == nullptr || xmp_data_ == nullptr ||
      !xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, nullptr, xmp_data_.get())) {
    failure_ = "Could not serialize GPano metadata to XMP";
    return;
  }
  // Stays set after a successful return too, so that WriteWithLeftEye fails until EndRightEye has
  // finished the sections.
  failure_ = "Could not write XmpData";
  std::string text;
  xmpmeta::DumpXmpDocument(xmp_data_->ExtendedSection(), &text);
  const std::string stand_in(kStandInChars, 'A');
  const std::size_t at = text.find(stand_in);
  // The second search starts one character further on, so it also catches a run that is longer
  // than expected: 88001 letters in a row would match at both positions, leaving the cut
  // ambiguous.
  if (at == std::string::npos || text.find(stand_in, at + 1) != std::string::npos) return;
  // Room for the head, the Base64 rounded up to a whole group, and the tail. The hint affects only
  // reallocation; a wrong one does not change the result.
  packet_.reserve(at + (size_hint / 3 + 1) * 4 + (text.size() - at - kStandInChars));
  packet_.assign(text, 0, at);
  after_.assign(text, at + kStandInChars, std::string::npos);
  md5_.reset(new xmpmeta::Md5());
  hashed_ = 0;
  carry_size_ = 0;
  right_size_ = 0;
  streaming_ = true;
}

// Expects a multiple of 3 bytes, since the length is rounded down to whole groups and a remainder
// would have no room in the output. Callers keep leftovers in carry_ instead.
void VrPhotoComposer::AppendBase64(const unsigned char* bytes, std::size_t size) {
  const std::size_t chars = size / 3 * 4;
  if (chars == 0) return;
  const std::size_t old = packet_.size();
  packet_.resize(old + chars);
  xmpmeta::strings::Base64EscapeInternal(bytes, static_cast<int>(size), &packet_[old],
                                         static_cast<int>(chars), kBase64Alphabet, false);
}

// Accepts pieces of any split and encodes only whole groups of three. Between calls carry_ holds 0
// to 2 bytes. With 2 carried and 5 arriving, one byte completes the first group, three form the
// next, and one is carried on.
void VrPhotoComposer::AddRightEyeBytes(const unsigned char* bytes, std::size_t size) {
  if (!streaming_) return;
  right_size_ += size;
  while (carry_size_ > 0 && carry_size_ < 3 && size > 0) {
    carry_[carry_size_++] = *bytes++;
    --size;
  }
  if (carry_size_ == 3) {
    AppendBase64(carry_, 3);
    carry_size_ = 0;
  }
  // At most a few hundred kilobytes at a time: an int holds the sizes.
  const std::size_t whole = size / 3 * 3;
  AppendBase64(bytes, whole);
  // If carried bytes are still waiting here, the input ran out while filling them and this loop
  // does nothing; otherwise it starts from an empty carry_, so at most two bytes are stored.
  for (std::size_t i = whole; i < size; ++i) carry_[carry_size_++] = bytes[i];
  // Hashes what was added since the last update; the first call also covers the head placed by
  // BeginRightEye. Bytes before hashed_ must not change afterwards, or the digest would no longer
  // match the packet. An index is kept because growth can move the buffer.
  md5_->Update(packet_.data() + hashed_, packet_.size() - hashed_);
  hashed_ = packet_.size();
}

// Completes the packet, then derives the GUID from its MD5. A second call, or one after a failed
// BeginRightEye, returns at once and leaves failure_ as it was.
void VrPhotoComposer::EndRightEye() {
  if (!streaming_) return;
  streaming_ = false;
  if (right_size_ == 0) {
    failure_ = "Could not create GImage from the right eye JPEG";
    return;
  }
  if (carry_size_ > 0) {
    const std::size_t old = packet_.size();
    // One leftover byte needs two Base64 characters and two bytes need three, hence the size plus
    // one.
    packet_.resize(old + static_cast<std::size_t>(carry_size_) + 1);  // no pads
    xmpmeta::strings::Base64EscapeInternal(carry_, carry_size_, &packet_[old], carry_size_ + 1,
                                           kBase64Alphabet, false);
  }
  packet_ += after_;
  // The tail must be in the packet before the digest is finished, because the GUID is the MD5 of
  // the whole extended packet, written as hex digits.
  md5_->Update(packet_.data() + hashed_, packet_.size() - hashed_);
  const std::string digest = md5_->Finish();
  const std::string guid =
      xmpmeta::strings::b2a_hex(digest.data(), static_cast<int>(digest.size()));
  std::string standard_packet;
  // The GUID goes into the standard section before that section is dumped, so the dumped text
  // names the extended packet it belongs to. The early returns from here on keep the message set
  // by BeginRightEye.
  if (!xmpmeta::MarkExtendedXmpGuid(guid, xmp_data_->StandardSection())) return;
  xmpmeta::DumpXmpDocument(xmp_data_->StandardSection(), &standard_packet);
  if (standard_packet.empty() ||
      !xmpmeta::MakeStandardXmpSection(standard_packet, &sections_.standard) ||
      !xmpmeta::MakeExtendedXmpSectionsWithGuid(packet_, guid, &sections_.extended)) {
    return;
  }
  // Swapping with an empty string gives the memory back, whereas clear() may keep the capacity.
  std::string().swap(packet_);
  std::string().swap(after_);
  xmp_data_.reset();
  failure_ = nullptr;
}

// Returns 0 on success and -1 after logging the stored reason or a write error. "Exit" is logged
// only on success.
int VrPhotoComposer::WriteWithLeftEye(const std::string& left_jpeg, std::ostream* out) {
  using nelu::module::kCaptureImage;
  NELU_LOGD(kCaptureImage, kSignature, "Enter");
  if (failure_ != nullptr) {
    NELU_LOGE(kCaptureImage, kSignature, "%s", failure_);
    return -1;
  }
  InPlaceBuffer left_bytes(left_jpeg);
  std::istream left_stream(&left_bytes);
  if (!xmpmeta::AddPreparedXmpToJpegStream(&left_stream, &sections_, out)) {
    NELU_LOGE(kCaptureImage, kSignature, "Could not write XmpData");
    return -1;
  }
  NELU_LOGD(kCaptureImage, kSignature, "Exit");
  return 0;
}

}  // namespace nelu

namespace nelu {
namespace {

// XMPMetaWriter between "Enter" and "Exit".
int WriteVrPhoto(const std::string& left_jpeg, const std::string& right_jpeg,
                 const recorder::MetaData& meta, std::ostream* out) {
  using module::kCaptureImage;
  const std::string mime(kRightEyeMime);
  const xmpmeta::PanoMetaData geometry = PanoGeometryFromFrame(meta.frame_width, meta.frame_height);

  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(geometry);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::CreateFromData(right_jpeg, mime);
  // Tested before gpano, so a missing right eye is reported as such even if the geometry record
  // failed as well.
  if (gimage == nullptr) {
    // The factory refuses empty data: there is no right eye to carry.
    NELU_LOGE(kCaptureImage, kSignature, "Could not create GImage from the right eye JPEG");
    return -1;
  }
  std::unique_ptr<xmpmeta::XmpData> xmp_data = xmpmeta::CreateXmpData(true);
  if (gpano == nullptr || xmp_data == nullptr ||
      !xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, nullptr, xmp_data.get())) {
    NELU_LOGE(kCaptureImage, kSignature, "Could not serialize GPano metadata to XMP");
    return -1;
  }

  // The records are in the packet now; their copy of the right eye goes.
  gimage.reset();
  gpano.reset();

  // Only a whole left-eye image is written: a photo without it would lose
  // the left eye.
  InPlaceBuffer left_bytes(left_jpeg);
  std::istream left_stream(&left_bytes);
  if (!xmpmeta::AddXmpMetaToJpegImage(&left_stream, *xmp_data, out)) {
    NELU_LOGE(kCaptureImage, kSignature, "Could not write XmpData");
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace nelu

int XMPMetaWriter(const std::string& left_jpeg, const std::string& right_jpeg,
                  nelu::recorder::MetaData meta, std::ostream* out) {
  using nelu::module::kCaptureImage;
  NELU_LOGD(kCaptureImage, nelu::kSignature, "Enter");
  // Starts as a failure, so an exception caught below ends in -1 without further handling.
  int status = -1;
  try {
    status = nelu::WriteVrPhoto(left_jpeg, right_jpeg, meta, out);
  } catch (const std::exception& e) {
    NELU_LOGE(kCaptureImage, nelu::kSignature, "unexpected exception: %s", e.what());
  } catch (...) {
    NELU_LOGE(kCaptureImage, nelu::kSignature, "unexpected exception");
  }
  if (status != 0) return -1;
  NELU_LOGD(kCaptureImage, nelu::kSignature, "Exit");
  return 0;
}
