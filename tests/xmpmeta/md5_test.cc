// MD5 against the RFC 1321 test suite and at the padding boundaries.
#include <gtest/gtest.h>

#include <string>

#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/md5_internal.h"

namespace xmpmeta {
namespace {

// Runs known messages through the one-shot Md5Digest and the incremental Md5 class and compares
// the digests. Expected values are written as hex, so Hex turns the raw digest bytes into that
// form first. The incremental test takes Md5Digest's result as its reference, which the table test
// checks against fixed digests.
std::string Hex(const std::string& digest) {
  return strings::b2a_hex(digest.data(), static_cast<int>(digest.size()));
}

struct Md5Case {
  std::string message;
  const char* digest;
};

// Padding adds one 0x80 byte and an 8-byte length, so 55 bytes still fit one block (55 + 1 + 8 =
// 64) while 56 need a second. The same step recurs at 119 and 120, from two blocks to three.
TEST(Md5Test, MatchesTheRfc1321TestSuiteAndPaddingBoundaries) {
  const Md5Case cases[] = {
      // RFC 1321, appendix A.5.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the 56-byte padding limit and the 64-byte block.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Md5Case& c : cases) {
    EXPECT_EQ(Hex(Md5Digest(c.message)), c.digest) << "length " << c.message.size();
  }
}

TEST(Md5Test, HashesEveryByteValueIncludingNul) {
  std::string all_bytes;
  // The counter is an int because a char could not reach 256. NUL comes first, so code that
  // stopped at a terminator would hash an empty message.
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  EXPECT_EQ(Hex(Md5Digest(all_bytes)), "e2c865db4162bed963bfaa9ef6ac18f0");
}

TEST(Md5Test, PiecewiseUpdatesEqualOneUpdateAndFinishResets) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 7));
  const std::string expected = Md5Digest(message);
  // The sizes leave a block partly filled, fill it exactly or run past it. With 65, the last piece
  // is 1000 - 15 * 65 = 25 bytes, which std::min clips.
  for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 200u}) {
    Md5 md5;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      md5.Update(message.data() + at, std::min(piece, message.size() - at));
    }
    // An empty update between the data and Finish() must not alter the digest.
    md5.Update(message.data(), 0);
    EXPECT_EQ(md5.Finish(), expected) << "pieces of " << piece;
    // Finish() leaves the object ready for a new message.
    md5.Update("abc", 3);
    EXPECT_EQ(Hex(md5.Finish()), "900150983cd24fb0d6963f7d28e17f72");
  }
}

}  // namespace
}  // namespace xmpmeta
