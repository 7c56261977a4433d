// The raw-frame converters: what they write decodes back to the source
// (right colours, right half, high PSNR), null pointers and libjpeg errors
// give their result and one log line, odd sizes stay inside exact buffers.
#include "nelu/jpeg_converters.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jpeg/converter_members.h"
#include "support/image_util.h"
#include "support/log_matchers.h"

namespace {

using nelu_test::CaptureLine;
using nelu_test::Convert;
using nelu_test::Member;
using nelu_test::YuvImage;

// Every expected log text is built by CaptureLine from this tag, one of the signatures below and a
// message. Most checks compare the whole text, so the spacing in a signature, such as "char **",
// counts.
constexpr char kModule[] = "[CaptureImage]";
constexpr char kNV21One[] =
    "int NV21toOneJPEG(unsigned char **, unsigned long *, char *, int, int, int)";
constexpr char kNV12One[] = "int NV12toOneJPEGwithStride(FILE *, char *, int, int, int)";
constexpr char kNV21Two[] = "int NV21toTwoJPEGwithStride(FILE *, char *, int, int, int, boolean)";
constexpr char kPlanarOne[] = "int YUV420ptoOneJPEGwithStride(FILE *, char *, int, int, int)";
constexpr char kPlanarTwo[] =
    "int YUV420ptoTwoJPEGwithStride(FILE *, char *, int, int, int, boolean)";
constexpr char kRgbOne[] = "int RGBtoOneJPEG(FILE *, JSAMPLE *, int, int, int)";
constexpr char kRgbTwo[] = "int RGBtoTwoJPEG(FILE *, JSAMPLE *, int, int, int, boolean)";
constexpr char kReadHeader[] = "int ReadJPEGHeader(FILE *, int *, int *)";

// Labels for SCOPED_TRACE alone. The log checks use the full signatures above.
const char* Name(Member m) {
  switch (m) {
    case Member::kNV21One:
      return "NV21toOneJPEG";
    case Member::kNV12One:
      return "NV12toOneJPEGwithStride";
    case Member::kNV21Two:
      return "NV21toTwoJPEGwithStride";
    case Member::kPlanarOne:
      return "YUV420ptoOneJPEGwithStride";
    case Member::kPlanarTwo:
      return "YUV420ptoTwoJPEGwithStride";
  }
  // The switch lists every enumerator and has no default, so a compiler can warn when a new one is
  // added. This return is there for values outside the enum.
  return "";
}

// For these members the width passed in covers both halves and the JPEG holds one of them, so
// tests must halve the width before comparing.
bool IsTwo(Member m) { return m == Member::kNV21Two || m == Member::kPlanarTwo; }

// Packs `frame` the way `member` reads it (stride/scanline for the padded ones).
std::vector<uint8_t> Pack(Member m, const YuvImage& frame, int stride, int scanline) {
  // The first case ignores stride and scanline, because that layout is packed tightly. The two
  // planar members share one layout: which half is encoded is decided by the converter's `left`
  // argument, not by the packing.
  switch (m) {
    case Member::kNV21One:
      return nelu_test::ToNV21(frame);
    case Member::kNV12One:
      return nelu_test::ToNV12Padded(frame, stride, scanline);
    case Member::kNV21Two:
      return nelu_test::ToNV21Padded(frame, stride, scanline);
    case Member::kPlanarOne:
    case Member::kPlanarTwo:
      return nelu_test::ToYUV420pPadded(frame, stride, scanline);
  }
  return {};
}

// Tests that write YUVstride or Yscanline must use this fixture. The globals are restored when the
// fixture object is destroyed, which also happens after a failed ASSERT has returned early from
// the test body.
class ConvertersTest : public ::testing::Test {
 protected:
  nelu_test::SavedStrides saved_strides_;
};

// Decodes `jpeg` and compares it with `expected` plane by plane.
void ExpectClose(const std::string& jpeg, const YuvImage& expected, double min_psnr) {
  YuvImage decoded;
  std::string error;
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(jpeg, &decoded, &error)) << error;
  // Samples can be compared pairwise only when the sizes agree, so these checks come before the
  // PSNR ones. A failed ASSERT leaves just this helper, and the calling test carries on.
  ASSERT_EQ(decoded.width, expected.width);
  ASSERT_EQ(decoded.height, expected.height);
  EXPECT_GT(nelu_test::Psnr(decoded.y, expected.y), min_psnr) << "Y";
  EXPECT_GT(nelu_test::Psnr(decoded.cb, expected.cb), min_psnr) << "Cb";
  EXPECT_GT(nelu_test::Psnr(decoded.cr, expected.cr), min_psnr) << "Cr";
}

TEST_F(ConvertersTest, YuvMembersDecodeBackToTheirSourceAndHalf) {
  struct Case {
    Member member;
    bool left;
    int frame_width;  // whole frame (Two) or image width (One)
    int height;
  };
  // The small sizes test where the right half starts. A width of 12 gives halves of 6 columns, so
  // the right half begins at chroma column 3, an odd position. A width of 9 has a column left
  // over.
  const Case cases[] = {
      {Member::kNV21One, true, 64, 48},     {Member::kNV12One, true, 64, 48},
      {Member::kPlanarOne, true, 64, 48},   {Member::kNV21Two, true, 128, 48},
      {Member::kNV21Two, false, 128, 48},   {Member::kPlanarTwo, true, 128, 48},
      {Member::kPlanarTwo, false, 128, 48}, {Member::kNV21Two, false, 8, 4},
      {Member::kPlanarTwo, false, 8, 4},    {Member::kNV21Two, false, 9, 4},
      {Member::kPlanarTwo, false, 9, 4},    {Member::kNV21Two, false, 12, 6},
      {Member::kPlanarTwo, false, 12, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.member)) + (c.left ? " left " : " right ") +
                 std::to_string(c.frame_width) + "x" + std::to_string(c.height));
    // Rounds down: for a frame 9 wide, half is 4 and the second pattern gets 9 - 4 = 5 columns, so
    // the two still add up to the frame.
    const int half = c.frame_width / 2;
    // Two members: the halves hold different colours at the same place.
    YuvImage frame =
        IsTwo(c.member)
            ? nelu_test::SideBySide(nelu_test::MakeColourPattern(half, c.height, 0),
                                    nelu_test::MakeColourPattern(c.frame_width - half, c.height, 3))
            : nelu_test::MakeColourPattern(c.frame_width, c.height, 0);
    // Padding on both axes makes a converter that confuses width with stride, or height with
    // scanline, read the wrong samples: a 64x48 frame gets stride 80 and scanline 56. The globals
    // must be set before Convert, and Pack must use the same values.
    YUVstride = c.frame_width + 16;
    Yscanline = c.height + 8;
    std::vector<uint8_t> data = Pack(c.member, frame, YUVstride, Yscanline);
    std::string jpeg;
    ASSERT_EQ(Convert(c.member, data.data(), c.frame_width, c.height, 95, c.left, &jpeg), 0);
    const int width = IsTwo(c.member) ? half : c.frame_width;
    // First source column of the encoded half. For the right half of a 9-wide frame this is 4 and
    // the width is 4, so columns 4 to 7 are expected and column 8 is in neither half.
    const int first = IsTwo(c.member) && !c.left ? half : 0;
    ExpectClose(jpeg, nelu_test::Resample420(nelu_test::Expected420(frame, first, width)), 38.0);
    if (IsTwo(c.member)) {
      // The other half would not match.
      YuvImage decoded;
      ASSERT_TRUE(nelu_test::DecodeJpegToYuv(jpeg, &decoded));
      // The start column is the reverse of `first`: for the left half of a 128-wide frame the
      // wrong half begins at 64.
      const YuvImage other =
          nelu_test::Resample420(nelu_test::Expected420(frame, c.left ? half : 0, width));
      // The right half has to exceed 38 dB and the wrong one stay under 25 dB. The wide gap shows
      // that the patterns differ enough for a mix-up of halves to fail the check above.
      EXPECT_LT(nelu_test::Psnr(decoded.cb, other.cb), 25.0);
    }
  }
}

// Complements the synthetic patterns with a larger, scene-like image, for which the limit is 36 dB
// instead of 38. The `left` argument has no effect for this member.
TEST_F(ConvertersTest, NaturalSceneKeepsHighFidelityAtQuality95) {
  const YuvImage scene = nelu_test::MakeNaturalScene(320, 240, 1);
  std::vector<uint8_t> data = nelu_test::ToNV21(scene);
  std::string jpeg;
  ASSERT_EQ(Convert(Member::kNV21One, data.data(), 320, 240, 95, true, &jpeg), 0);
  ExpectClose(jpeg, nelu_test::Resample420(nelu_test::Expected420(scene, 0, 320)), 36.0);
}

// NV21 stores Cr first, NV12 Cb first: the same bytes read through both give
// the two chroma planes swapped.
TEST_F(ConvertersTest, NV12ReadsTheSameBytesWithCbAndCrSwapped) {
  const YuvImage image = nelu_test::MakeColourPattern(16, 8, 2);
  std::vector<uint8_t> data = nelu_test::ToNV21(image);
  // With stride equal to width and scanline equal to height the padded layout has no padding, so
  // chroma begins at byte 16 * 8 = 128 in both readings and the same buffer suits both converters.
  YUVstride = 16;
  Yscanline = 8;
  std::string nv21, nv12;
  ASSERT_EQ(Convert(Member::kNV21One, data.data(), 16, 8, 95, true, &nv21), 0);
  ASSERT_EQ(Convert(Member::kNV12One, data.data(), 16, 8, 95, true, &nv12), 0);
  YuvImage a, b;
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(nv21, &a));
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(nv12, &b));
  EXPECT_GT(nelu_test::Psnr(a.cb, b.cr), 38.0);
  EXPECT_GT(nelu_test::Psnr(a.cr, b.cb), 38.0);
  // Guards the two checks above: if Cb and Cr of the pattern were alike, those would pass without
  // any swap.
  EXPECT_LT(nelu_test::Psnr(a.cb, b.cb), 25.0);
}

TEST_F(ConvertersTest, RgbMembersDecodeBackToTheirSourceAndHalf) {
  const nelu_test::RgbImage left = nelu_test::MakeRgbPattern(48, 32, 0);
  const nelu_test::RgbImage right = nelu_test::MakeRgbPattern(48, 32, 5);
  nelu_test::RgbImage frame = nelu_test::SideBySide(left, right);
  struct Case {
    const char* name;
    bool two;
    bool left_half;
    // Points at one of the images declared above, which outlive the table.
    const nelu_test::RgbImage* expected;
  };
  const Case cases[] = {{"one", false, true, &frame},
                        {"two left", true, true, &left},
                        {"two right", true, false, &right}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nelu_test::MemoryFile file;
    // The width means different things here: the two-half member takes the width of one half, 48,
    // while the single one takes the full 96. The YUV "Two" members differ from this and take the
    // whole frame width.
    const int rc = c.two ? RGBtoTwoJPEG(file.get(), frame.rgb.data(), 48, 32, 95, c.left_half)
                         : RGBtoOneJPEG(file.get(), frame.rgb.data(), 96, 32, 95);
    ASSERT_EQ(rc, 0);
    nelu_test::RgbImage decoded;
    // Finish hands over what the converter has written, so it comes after the call, and each case
    // has a MemoryFile of its own.
    ASSERT_TRUE(nelu_test::DecodeJpegToRgb(file.Finish(), &decoded));
    ASSERT_EQ(decoded.width, c.expected->width);
    ASSERT_EQ(decoded.height, 32);
    EXPECT_GT(nelu_test::Psnr(decoded.rgb, c.expected->rgb), 34.0);
  }
}

// Odd sizes in buffers of exactly the size the capture pipeline allocates
// (or the padded geometry with no slack): AddressSanitizer catches any read
// past them. The last row and column take the last complete chroma sample.
TEST_F(ConvertersTest, OddSizesStayInsideExactBuffers) {
  struct Size {
    int width, height;
  };
  // Covers odd width, odd height, both together, and single rows and columns. In the padded
  // layouts 5x3 has 3 / 2 = 1 chroma row, so the third luma row must reuse it.
  const Size sizes[] = {{5, 3}, {7, 5}, {1, 1}, {1, 4}, {4, 1}, {3, 2}, {2, 3}};
  const Member members[] = {Member::kNV21One, Member::kNV12One, Member::kPlanarOne,
                            Member::kNV21Two, Member::kPlanarTwo};
  for (const Member m : members) {
    for (const Size& s : sizes) {
      for (const bool left : {true, false}) {
        // Single-image members have no right half, so a second pass would repeat the first.
        if (!IsTwo(m) && !left) continue;
        const int width = IsTwo(m) ? s.width / 2 : s.width;
        // A frame one column wide has halves of width 0, so 1x1 and 1x4 are skipped for the "Two"
        // members.
        if (width == 0) continue;
        SCOPED_TRACE(std::string(Name(m)) + " " + std::to_string(s.width) + "x" +
                     std::to_string(s.height) + (left ? " left" : " right"));
        const YuvImage frame = nelu_test::MakeColourPattern(s.width, s.height, 1);
        YUVstride = s.width;
        Yscanline = s.height;
        std::vector<uint8_t> packed = Pack(m, frame, s.width, s.height);
        // The padded layouts hold scanline / 2 chroma rows: with the scanline
        // equal to the height that is exactly what the converter may read.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[packed.size()]);
        // A vector may own more memory than its size, which could hide a short overrun. The copy
        // sits in a heap block that ends exactly at the last byte.
        std::memcpy(exact.get(), packed.data(), packed.size());
        std::string jpeg;
        // Quality 100 keeps the coding loss small enough for the per-sample limit of 6 below. On
        // images of a few pixels a maximum difference also points to a single wrong sample, where
        // an average could blur it.
        ASSERT_EQ(Convert(m, exact.get(), s.width, s.height, 100, left, &jpeg), 0);
        YuvImage decoded;
        ASSERT_TRUE(nelu_test::DecodeJpegToYuv(jpeg, &decoded));
        // `width` is already the half here, so it doubles as the start of the right half: for 7x5
        // that is columns 3 to 5. Single-image members reach this line with `left` true and start
        // at 0.
        const YuvImage expected =
            nelu_test::Resample420(nelu_test::Expected420(frame, left ? 0 : width, width));
        EXPECT_LE(nelu_test::MaxAbsDiff(decoded.y, expected.y), 6);
        EXPECT_LE(nelu_test::MaxAbsDiff(decoded.cb, expected.cb), 6);
        EXPECT_LE(nelu_test::MaxAbsDiff(decoded.cr, expected.cr), 6);
      }
    }
  }
}

TEST_F(ConvertersTest, SuccessLogsEnterAndExitOnly) {
  std::vector<uint8_t> data = nelu_test::ToNV21(nelu_test::MakeColourPattern(8, 8));
  // Starts after the frame has been built, so that the records come from the converter call.
  android_host::ScopedLogCapture capture;
  std::string jpeg;
  ASSERT_EQ(Convert(Member::kNV21One, data.data(), 8, 8, 95, true, &jpeg), 0);
  const auto records = capture.Stop();
  // An ASSERT, because records[1] is read below.
  ASSERT_EQ(records.size(), 2u);
  // HasLine does not check the position, but with two records and "Exit" fixed at index 1, "Enter"
  // has to be the first.
  EXPECT_TRUE(
      nelu_test::HasLine(records, ANDROID_LOG_DEBUG, CaptureLine(kModule, kNV21One, "Enter")));
  EXPECT_EQ(records[1].text, CaptureLine(kModule, kNV21One, "Exit"));
  EXPECT_EQ(records[1].priority, ANDROID_LOG_DEBUG);
}

// Every member with its null pointers: result 1, "Enter" and the first null
// pointer's line at error priority, nothing else.
TEST_F(ConvertersTest, NullPointersGiveOneAndTheFirstNullLine) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char data[64] = {};
  JSAMPLE rgb[64] = {};
  nelu_test::MemoryFile file;
  FILE* f = file.get();
  int w = 0, h = 0;
  struct Case {
    const char* signature;
    const char* message;
    // The lambdas capture the locals above by reference and run later in the loop, so those locals
    // must outlive the table.
    std::function<int()> call;
  };
  // Many cases leave several pointers null at once, which fixes the order of the checks: with all
  // three null, NV21toOneJPEG must name outbuffer, then outsize once outbuffer is given, and Pdata
  // last.
  const Case cases[] = {
      {kNV21One, "outbuffer is null",
       [&] { return NV21toOneJPEG(nullptr, nullptr, nullptr, 4, 2, 95); }},
      {kNV21One, "outsize is null",
       [&] { return NV21toOneJPEG(&buffer, nullptr, nullptr, 4, 2, 95); }},
      {kNV21One, "Pdata is null", [&] { return NV21toOneJPEG(&buffer, &size, nullptr, 4, 2, 95); }},
      {kNV12One, "outfile is null",
       [&] { return NV12toOneJPEGwithStride(nullptr, nullptr, 4, 2, 95); }},
      {kNV12One, "Pdata is null", [&] { return NV12toOneJPEGwithStride(f, nullptr, 4, 2, 95); }},
      {kNV21Two, "outfile is null",
       [&] { return NV21toTwoJPEGwithStride(nullptr, nullptr, 4, 2, 95, TRUE); }},
      {kNV21Two, "Pdata is null",
       [&] { return NV21toTwoJPEGwithStride(f, nullptr, 4, 2, 95, FALSE); }},
      {kPlanarOne, "outfile is null",
       [&] { return YUV420ptoOneJPEGwithStride(nullptr, data, 4, 2, 95); }},
      {kPlanarOne, "Pdata is null",
       [&] { return YUV420ptoOneJPEGwithStride(f, nullptr, 4, 2, 95); }},
      {kPlanarTwo, "outfile is null",
       [&] { return YUV420ptoTwoJPEGwithStride(nullptr, nullptr, 4, 2, 95, TRUE); }},
      {kPlanarTwo, "Pdata is null",
       [&] { return YUV420ptoTwoJPEGwithStride(f, nullptr, 4, 2, 95, TRUE); }},
      {kRgbOne, "outfile is null", [&] { return RGBtoOneJPEG(nullptr, nullptr, 4, 2, 95); }},
      {kRgbOne, "Pdata is null", [&] { return RGBtoOneJPEG(f, nullptr, 4, 2, 95); }},
      {kRgbTwo, "outfile is null", [&] { return RGBtoTwoJPEG(nullptr, rgb, 4, 2, 95, TRUE); }},
      {kRgbTwo, "Pdata is null", [&] { return RGBtoTwoJPEG(f, nullptr, 4, 2, 95, FALSE); }},
      {kReadHeader, "infile is null", [&] { return ReadJPEGHeader(nullptr, nullptr, nullptr); }},
      {kReadHeader, "width is null", [&] { return ReadJPEGHeader(f, nullptr, &h); }},
      {kReadHeader, "height is null", [&] { return ReadJPEGHeader(f, &w, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " / " + c.message);
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(c.call(), 1);
    const auto records = capture.Stop();
    // Exactly two records also rules out an "Exit" line and a second complaint about a later null
    // pointer.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(records[0].text, CaptureLine(kModule, c.signature, "Enter"));
    EXPECT_EQ(records[1].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(records[1].text, CaptureLine(kModule, c.signature, c.message));
  }
  // The cases share this file, so an empty result shows that none of the refused calls wrote a
  // byte to it.
  EXPECT_EQ(file.Finish(), "");
}

// libjpeg's own errors come back as -1 with its message logged; the process
// goes on and a memory destination gets its caller's values back.
TEST_F(ConvertersTest, LibjpegErrorsReturnMinusOneWithItsMessage) {
  // Far smaller than a 70000x8 frame, which takes 70000 * 8 * 3 / 2 = 840000 bytes, so the error
  // has to come before rows are read.
  char data[64] = {};
  const std::string empty_image = "Empty JPEG image (DNL not supported)";
  struct Case {
    int width, height;
  };
  // An empty width, an empty height, a width above libjpeg's limit of 65500, and a negative width.
  for (const Case c : {Case{0, 8}, Case{8, 0}, Case{70000, 8}, Case{-8, 8}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // libjpeg allocates the output itself...
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Spans both calls below, each of which logs "Enter" and one error. That makes four records,
    // with the first call's error at index 1.
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(NV21toOneJPEG(&out, &size, data, c.width, c.height, 95), -1);
    EXPECT_EQ(out, nullptr);  // freed; LeakSanitizer would see a lost block
    EXPECT_EQ(size, 0u);
    // ...or writes into the caller's block, which stays the caller's.
    unsigned char own[16];
    // A stack array, so a converter that freed the caller's block on failure would crash or be
    // reported by AddressSanitizer.
    out = own;
    size = sizeof(own);
    EXPECT_EQ(NV21toOneJPEG(&out, &size, data, c.width, c.height, 95), -1);
    EXPECT_EQ(out, own);
    EXPECT_EQ(size, sizeof(own));
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].priority, ANDROID_LOG_ERROR);
    // rfind with position 0 is a "starts with" test. Together with the size check below it demands
    // some message after the prefix without fixing its words.
    EXPECT_EQ(records[1].text.rfind(CaptureLine(kModule, kNV21One, ""), 0), 0u);
    EXPECT_GT(records[1].text.size(), CaptureLine(kModule, kNV21One, "").size());
    if (c.width == 0 || c.height == 0) {
      EXPECT_EQ(records[1].text, CaptureLine(kModule, kNV21One, empty_image));
    }
  }
  // A file member, and a destination that cannot be written.
  {
    nelu_test::MemoryFile file;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(RGBtoOneJPEG(file.get(), reinterpret_cast<JSAMPLE*>(data), 0, 4, 95), -1);
    EXPECT_TRUE(nelu_test::HasLine(capture.Stop(), ANDROID_LOG_ERROR,
                                   CaptureLine(kModule, kRgbOne, empty_image)));
  }
  {
    // This Linux device opens normally but fails every write as if the disk were full, so the
    // error appears during encoding and not at the open.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::vector<uint8_t> frame = nelu_test::ToNV21(nelu_test::MakeNaturalScene(64, 64));
    // Matches the unpadded frame, so the size check on the strides passes and the call gets as far
    // as writing. The frame is in NV21 order, which does not matter because no pixels are
    // compared.
    YUVstride = 64;
    Yscanline = 64;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(NV12toOneJPEGwithStride(full, reinterpret_cast<char*>(frame.data()), 64, 64, 95), -1);
    std::fclose(full);
    EXPECT_TRUE(nelu_test::HasLine(
        capture.Stop(), ANDROID_LOG_ERROR,
        CaptureLine(kModule, kNV12One, "Output file write error --- out of disk space?")));
  }
}

TEST_F(ConvertersTest, StrideSettingsSmallerThanTheFrameAreRefused) {
  char data[256] = {};
  nelu_test::MemoryFile file;
  // Each call below breaks one limit and keeps the other: 10x4 is too wide for stride 8, and 8x9
  // is too tall for scanline 8. In the second call a width equal to the stride is accepted.
  YUVstride = 8;
  Yscanline = 8;
  android_host::ScopedLogCapture capture;
  // The stride is checked against the whole frame width of 10, although one half of 5 columns
  // would fit into 8.
  EXPECT_EQ(NV21toTwoJPEGwithStride(file.get(), data, 10, 4, 95, TRUE), -1);
  EXPECT_EQ(NV12toOneJPEGwithStride(file.get(), data, 8, 9, 95), -1);
  const auto records = capture.Stop();
  EXPECT_TRUE(nelu_test::HasLine(
      records, ANDROID_LOG_ERROR,
      CaptureLine(kModule, kNV21Two, "YUVstride 8 or Yscanline 8 too small for a 10x4 frame")));
  EXPECT_TRUE(nelu_test::HasLine(
      records, ANDROID_LOG_ERROR,
      CaptureLine(kModule, kNV12One, "YUVstride 8 or Yscanline 8 too small for a 8x9 frame")));
  EXPECT_EQ(file.Finish(), "");
}

// Reads the globals as the process started with them. When all tests run in one process, this
// holds only if earlier tests have put their strides back, which the fixture's SavedStrides does.
TEST(ConverterSettings, StartWithTheCameraGeometry) {
  EXPECT_EQ(YUVwidth, 6032);
  EXPECT_EQ(Yheight, 3016);
  EXPECT_EQ(YUVquality, 95);
  EXPECT_EQ(YUVstride, 6080);
  EXPECT_EQ(Yscanline, 3072);
  // The chroma values are half the luma ones: 3072 / 2 = 1536 and 3016 / 2 = 1508.
  EXPECT_EQ(Uscanline, 1536);
  EXPECT_EQ(Uheight, 1508);
}

// An in-memory read stream over `bytes` (kept alive by the caller).
FILE* ReadStream(std::string* bytes) {
  // fmemopen takes a writable pointer, hence the non-const string. The stream works on the
  // string's own storage, so the string must not be changed until the stream is closed.
  return fmemopen(bytes->empty() ? nullptr : &(*bytes)[0], bytes->size(), "rb");
}

TEST(ReadJPEGHeader, ReadsTheSizeFromTheCurrentPosition) {
  std::string bytes =
      "prefix" + nelu_test::EncodeJpeg(nelu_test::ToRgb(nelu_test::MakeNaturalScene(640, 480)), 90);
  FILE* f = ReadStream(&bytes);
  ASSERT_NE(f, nullptr);
  // Skips the six bytes of "prefix", leaving the stream at the first byte of the JPEG. A reader
  // that rewound the file would meet the letter p and fail.
  ASSERT_EQ(std::fseek(f, 6, SEEK_SET), 0);
  int width = 0, height = 0;
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(ReadJPEGHeader(f, &width, &height), 0);
  // The stream still belongs to the caller after ReadJPEGHeader, so it is closed here.
  std::fclose(f);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(nelu_test::Texts(capture.Stop()),
            (std::vector<std::string>{CaptureLine(kModule, kReadHeader, "Enter"),
                                      CaptureLine(kModule, kReadHeader, "Exit")}));
}

TEST(ReadJPEGHeader, WhatIsNotAJpegHeaderGivesMinusOneAndLibjpegsMessage) {
  const std::string jpeg = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(16, 16), 90);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // null: any libjpeg message
  };
  // The text case starts with t and h, which are the 0x74 and 0x68 in its message. The last case
  // is a start marker followed directly by an end marker, so it is a JPEG stream with no frame in
  // it.
  const Case cases[] = {
      {"text", "this is not a JPEG file", "Not a JPEG file: starts with 0x74 0x68"},
      {"empty", "", nullptr},
      {"truncated header", jpeg.substr(0, 30), nullptr},
      {"markers only", std::string("\xFF\xD8\xFF\xD9", 4), "JPEG datastream contains no image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the table is const and ReadStream needs a string it can write to.
    std::string bytes = c.bytes;
    // fmemopen refuses an empty buffer; a temporary file stands in for it.
    FILE* f = bytes.empty() ? std::tmpfile() : ReadStream(&bytes);
    ASSERT_NE(f, nullptr);
    // Values no header could give, so the checks below show that a failed call leaves both outputs
    // untouched.
    int width = -7, height = -7;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(ReadJPEGHeader(f, &width, &height), -1);
    std::fclose(f);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
    const auto records = capture.Stop();
    int errors = 0;
    for (const auto& r : records) {
      // Records of other priorities, such as the "Enter" line, are passed over and not counted.
      if (r.priority != ANDROID_LOG_ERROR) continue;
      ++errors;
      EXPECT_EQ(r.text.rfind(CaptureLine(kModule, kReadHeader, ""), 0), 0u);
      if (c.message != nullptr) {
        EXPECT_EQ(r.text, CaptureLine(kModule, kReadHeader, c.message));
      }
    }
    // Without this count the loop would also pass when no error was logged at all.
    EXPECT_EQ(errors, 1);
  }
}

}  // namespace
