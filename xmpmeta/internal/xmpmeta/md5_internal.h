// MD5 message digest (RFC 1321); internal to the XMP library, whose public
// digest is MD5Hash (xmp_writer.h).
//
// Md5 and Md5Digest are still exported, though no installed header declares
// them any more: programs linked against the first 1.x builds, which
// declared them publicly, keep resolving them. They are outside the stable
// interface (README), and the library's list of exported symbols names
// them as such.
//
// MD5 names the extended XMP packet of a JPEG (its GUID); it is not used
// for security. An Md5 object belongs to one thread at a time; the free
// function is safe on any thread.
#ifndef XMPMETA_MD5_INTERNAL_H_
#define XMPMETA_MD5_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "nelu/export.h"

namespace xmpmeta {

// Incremental digest: Update() any number of times, then Finish() once.
class NELU_EXPORT Md5 {
 public:
  static constexpr std::size_t kDigestSize = 16;

  Md5();

  // Adds `size` bytes (any values) to the message.
  void Update(const void* data, std::size_t size);

  // Pads the message and returns the 16-byte digest, first byte first.
  // The object is then back in its initial state.
  std::string Finish();

 private:
  void Reset();
  void Transform(const unsigned char block[64]);

  std::uint32_t state_[4];
  std::uint64_t length_bytes_;  // message length so far (bits = bytes * 8 mod 2^64)
  unsigned char buffer_[64];    // the incomplete block
  std::size_t buffered_;        // bytes in buffer_
};

// The 16-byte MD5 digest of `data`.
NELU_EXPORT std::string Md5Digest(const std::string& data);

}  // namespace xmpmeta

#endif  // XMPMETA_MD5_INTERNAL_H_
