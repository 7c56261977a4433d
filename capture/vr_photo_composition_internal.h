// Internals of the VR photo composition, reachable by tests. Not installed.
#ifndef NELU_CAPTURE_VR_PHOTO_COMPOSITION_INTERNAL_H_
#define NELU_CAPTURE_VR_PHOTO_COMPOSITION_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "nelu/recorder_types.h"
#include "xmpmeta/md5_internal.h"
#include "xmpmeta/pano_meta_data.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer_internal.h"

namespace nelu {

// The panorama geometry of a VR photo taken from a side-by-side frame of
// `frame_width` x `frame_height` pixels: each eye covers half the frame
// width of a full panorama as wide as the frame. Full sizes are computed in
// unsigned 32-bit arithmetic as (W * 360) / 360 and (H * 180) / 180 (the
// products wrap, so W >= 11930465 gives a full width below W); the other
// steps are signed 32-bit with truncating division and two's-complement
// wrap-around. The initial heading is that of the cropped area's centre,
// 0 when the full width is 0. Pure function.
xmpmeta::PanoMetaData PanoGeometryFromFrame(std::uint32_t frame_width, std::uint32_t frame_height);

// XMPMetaWriter in two steps, for a caller that has the right eye before
// the left one: everything that needs only the right eye and the metadata
// (GImage and GPano records, Base64, both packets, the MD5 GUID, the
// segments) first, the left eye's segments and the write last. The photo is
// byte for byte XMPMetaWriter's on the same eyes, and the log lines are
// XMPMetaWriter's, all written by WriteWithLeftEye. One thread at a time.
class VrPhotoComposer {
 public:
  VrPhotoComposer();
  ~VrPhotoComposer();
  VrPhotoComposer(const VrPhotoComposer&) = delete;
  VrPhotoComposer& operator=(const VrPhotoComposer&) = delete;

  // The first step; its failure is reported by WriteWithLeftEye. `right_jpeg`
  // may be released when it returns.
  void PrepareRightEye(const std::string& right_jpeg, const recorder::MetaData& meta);
  // The first step while the right eye is being made: Begin, its bytes in
  // order through AddRightEyeBytes, End. The same result as PrepareRightEye
  // on the whole eye; the eye's Base64 and the MD5 of the extended packet
  // are computed as the bytes come (`size_hint`: the eye's expected size).
  void BeginRightEye(const recorder::MetaData& meta, std::size_t size_hint);
  void AddRightEyeBytes(const unsigned char* bytes, std::size_t size);
  void EndRightEye();

  // The second step: XMPMetaWriter's result (0, or -1 when a step failed).
  int WriteWithLeftEye(const std::string& left_jpeg, std::ostream* out);

 private:
  const char* failure_ = "Could not create GImage from the right eye JPEG";  // null: prepared
  xmpmeta::PreparedXmpSections sections_;
  // While the right eye streams in:
  std::unique_ptr<xmpmeta::XmpData> xmp_data_;  // with a stand-in for the eye
  std::string packet_;      // extended packet text so far: dump before the value, Base64
  std::string after_;       // the dump after the value
  std::size_t hashed_ = 0;  // bytes of packet_ in md5_
  std::unique_ptr<xmpmeta::Md5> md5_;
  unsigned char carry_[3] = {0, 0, 0};  // bytes not yet in a whole Base64 group
  int carry_size_ = 0;
  std::size_t right_size_ = 0;
  bool streaming_ = false;
  void AppendBase64(const unsigned char* bytes, std::size_t size);  // whole groups only
};

}  // namespace nelu

#endif  // NELU_CAPTURE_VR_PHOTO_COMPOSITION_INTERNAL_H_
