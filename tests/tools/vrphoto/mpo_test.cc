// The MPO writer and reader: what one writes the other reads back (and a
// JPEG's leading JFIF and EXIF segments stay first); an index that is cut
// short or points past the file is refused with a reason, never read out of
// bounds; the end of a JPEG image is found past stuffed bytes and restarts.
#include "mpo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_util.h"

namespace vrphoto {
namespace {

std::string Segment(unsigned char marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string("\xFF", 1) + static_cast<char>(marker) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + payload;
}

TEST(MpoTest, WrittenPairReadsBack) {
  const std::string jpeg = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(32, 16), 90);
  // A JPEG with an EXIF segment after its JFIF one.
  const std::string first =
      jpeg.substr(0, 20) + Segment(0xE1, std::string("Exif\0\0MM", 8)) + jpeg.substr(20);
  ASSERT_EQ(first.substr(2, 4), std::string("\xFF\xE0\x00\x10", 4));
  const std::string second = "any bytes of the second image";
  std::string mpo, error;
  ASSERT_TRUE(WriteStereoMpo(first, second, &mpo, &error)) << error;
  EXPECT_EQ(mpo.substr(0, 32), first.substr(0, 32));
  EXPECT_EQ(mpo.substr(32, 8), std::string("\xFF\xE2\x00\x58MPF\0", 8));
  std::vector<MpoImage> images;
  ASSERT_TRUE(ReadMpoIndex(mpo, &images, &error)) << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].offset, 0u);
  EXPECT_EQ(images[0].size, first.size() + 90);
  EXPECT_EQ(mpo.substr(images[1].offset, images[1].size), second);
  size_t end = 0;
  ASSERT_TRUE(JpegImageEnd(mpo, &end));
  EXPECT_EQ(end, images[0].size);
  int width = 0, height = 0;
  EXPECT_TRUE(nelu_test::DecodesCleanly(mpo.substr(0, end), &width, &height));

  // The first image must end at its EOI.
  EXPECT_FALSE(WriteStereoMpo(first + "trailing", second, &mpo, &error));
  EXPECT_EQ(error, "the first image is not a whole JPEG");
}

TEST(MpoTest, MalformedIndexesAreRefusedWithAReason) {
  const std::string jpeg = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(16, 16), 90);
  std::string mpo, error;
  ASSERT_TRUE(WriteStereoMpo(jpeg, "second", &mpo, &error));
  // Bytes below are counted from the byte order mark of the index.
  const size_t segment = mpo.find("\xFF\xE2");
  ASSERT_NE(segment, std::string::npos);
  const size_t tiff = segment + 8;
  struct Case {
    const char* name;
    size_t at;  // byte changed, from the TIFF header
    char value;
    const char* error;
  };
  const Case cases[] = {
      {"byte order", 0, 'X', "its MPF index is malformed (no byte order mark)"},
      {"IFD offset", 7, '\x7F', "its MPF index is malformed (no MP Index IFD)"},
      {"entry count", 9, '\x7F', "its MPF index is malformed (the IFD runs past the segment)"},
      {"entries offset", 45, '\x7F',
       "its MPF index is malformed (the MP entries run past the segment)"},
      {"entries size", 37, '\x21', "its MPF index is malformed (no MP entries)"},
      {"number of images", 33, '\x03',
       "its MPF index is malformed (NumberOfImages is not the number of MP entries)"},
      {"second size", 50 + 16 + 7, '\x7F',
       "image 2 of its MPF index lies past the end of the file"},
      {"second offset", 50 + 16 + 8, '\x7F',
       "image 2 of its MPF index lies past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = mpo;
    bad[tiff + c.at] = c.value;
    std::vector<MpoImage> images;
    EXPECT_FALSE(ReadMpoIndex(bad, &images, &error));
    EXPECT_EQ(error, c.error);
  }
  // Cut anywhere inside the segment: no read past the bytes.
  for (size_t size = 0; size < tiff + 82; ++size) {
    std::vector<MpoImage> images;
    EXPECT_FALSE(ReadMpoIndex(mpo.substr(0, size), &images, &error));
  }
  // A JPEG without an index is no MPO, and says nothing.
  std::vector<MpoImage> images;
  EXPECT_FALSE(ReadMpoIndex(jpeg, &images, &error));
  EXPECT_EQ(error, "");
}

TEST(MpoTest, ImageEndIsFoundPastStuffingAndRestarts) {
  const std::string jpeg = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 64), 90);
  size_t end = 0;
  ASSERT_TRUE(JpegImageEnd(jpeg + "trailing \xFF\xD9", &end));
  EXPECT_EQ(end, jpeg.size());
  // Scan data with stuffed bytes, a restart marker and fill bytes.
  const std::string sos = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  const std::string made = std::string("\xFF\xD8", 2) + sos +
                           std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD9", 10) + "tail";
  ASSERT_TRUE(JpegImageEnd(made, &end));
  EXPECT_EQ(end, made.size() - 4);
  EXPECT_FALSE(JpegImageEnd(made.substr(0, made.size() - 6), &end));
  EXPECT_FALSE(JpegImageEnd("\xFF\xD8\xFF\xE0\x00", &end));
}

}  // namespace
}  // namespace vrphoto
