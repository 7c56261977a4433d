// MD5 (RFC 1321): 64-byte blocks, little-endian words, four rounds of
// sixteen steps, the standard padding and a 64-bit bit count.
#include <cstring>

#include "xmpmeta/md5_internal.h"

namespace xmpmeta {
namespace {

// Needs n from 1 to 31, since n = 0 would shift a 32-bit word right by 32, which is undefined; the
// steps pass 4 to 23. For example, 0x80000001 rotated by 4 is 0x10 | 0x8 = 0x18.
std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four round functions, in the forms that need the fewest operations.
std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
// G is (b & d) | (c & ~d); the two terms have no bit in common, so they are
// added one by one (see Step), which lets (c & ~d) be computed before b is.
std::uint32_t G(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (d & b) + (~d & c); }
std::uint32_t H(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
std::uint32_t I(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s).
template <std::uint32_t (*f)(std::uint32_t, std::uint32_t, std::uint32_t)>
void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
          std::uint32_t t, int s) {
  // Unsigned sums wrap modulo 2^32, as the algorithm requires. Only `a` is a reference, so a step
  // changes one working word.
  a = b + RotateLeft(a + x + t + f(b, c, d), s);
}

}  // namespace

Md5::Md5() { Reset(); }

// Leaves buffer_ as it is: with buffered_ at 0 its old bytes are never read. Both the constructor
// and Finish() depend on this for the starting state.
void Md5::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  length_bytes_ = 0;
  buffered_ = 0;
}

void Md5::Transform(const unsigned char block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Building the word from shifts gives the same result on any host byte order and lets Update()
    // pass unaligned caller memory. Bytes 01 02 03 04 become 0x04030201. The casts come first so
    // that no byte is shifted into the sign bit of an int.
    x[i] = static_cast<std::uint32_t>(block[4 * i]) |
           (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
           (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // The 64 steps written out: word index, constant floor(2^32 * |sin(i + 1)|)
  // and shift of each step.
  Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
  // The words are not moved between variables; each call names the next one to change, in the
  // order a, d, c, b, so the roles line up again after four steps.
  Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
  Step<F>(c, d, a, b, x[2], 0x242070db, 17);
  Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
  Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
  Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
  Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
  Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
  Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
  Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

  // From here the word index is (5i + 1) mod 16 with i counted from 0 over all steps: i = 16 gives
  // 81 mod 16 = 1.
  Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
  Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
  Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
  Step<G>(d, a, b, c, x[10], 0x02441453, 9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
  Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
  Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
  Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
  Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // The word index is now (3i + 5) mod 16: i = 32 gives 101 mod 16 = 5.
  Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
  Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
  Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
  Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
  Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
  Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
  Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
  Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

  // The word index is now 7i mod 16: i = 48 gives 0, i = 49 gives 7.
  Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
  Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
  Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
  Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
  Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
  Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
  Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
  Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

  // Adding to the old state, not replacing it, chains this block to those before it, so blocks
  // must arrive in message order.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(const void* data, std::size_t size) {
  // Returning here keeps a null `data` with size 0 away from memcpy.
  if (size == 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  length_bytes_ += size;
  if (buffered_ > 0) {
    // Tops up the pending block first. With 60 bytes buffered and 10 arriving, 4 complete the
    // block and 6 are left for the code below.
    const std::size_t take = size < 64 - buffered_ ? size : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    size -= take;
    if (buffered_ < 64) return;
    Transform(buffer_);
    buffered_ = 0;
  }
  // Whole blocks are hashed directly from the caller's memory, without a copy.
  for (; size >= 64; bytes += 64, size -= 64) Transform(bytes);
  if (size > 0) {
    // buffer_ is empty at this point, so the tail goes to its start. Fewer than 64 bytes remain,
    // which keeps buffered_ within 0..63 between calls, as Finish() needs.
    std::memcpy(buffer_, bytes, size);
    buffered_ = size;
  }
}

std::string Md5::Finish() {
  // One 0x80 byte, zeros up to 56 mod 64, then the bit count little-endian.
  const std::uint64_t bit_count = length_bytes_ * 8;
  // The bit count is already taken above, because the Update() below also adds the padding to
  // length_bytes_. The array holds the longest case, 64 padding bytes plus 8 for the count.
  unsigned char padding[72] = {0x80};
  // Gives 1 to 64 bytes, so the 0x80 always fits: 55 buffered bytes need 1, while 56 need 64 and
  // spill into another block.
  const std::size_t pad_size = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  for (int i = 0; i < 8; ++i) {
    padding[pad_size + i] = static_cast<unsigned char>(bit_count >> (8 * i));
  }
  // This completes the last block, so state_ is final and nothing stays buffered. For a 3-byte
  // message, 3 + 53 + 8 = 64.
  Update(padding, pad_size + 8);

  std::string digest(kDigestSize, '\0');
  for (int i = 0; i < 16; ++i) {
    // Writes each state word low byte first; digest[5], for example, is bits 8 to 15 of state_[1].
    digest[i] = static_cast<char>(state_[i / 4] >> (8 * (i % 4)));
  }
  Reset();
  return digest;
}

std::string Md5Digest(const std::string& data) {
  Md5 md5;
  // Passing the string's size means zero bytes inside `data` are hashed too.
  md5.Update(data.data(), data.size());
  return md5.Finish();
}

}  // namespace xmpmeta
