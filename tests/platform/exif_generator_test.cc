// The EXIF generator writes a well-formed APP1 segment that ExifTool and
// Exiv2 read without a warning, with the names, dimensions and capture time
// it was given.
#include <gtest/gtest.h>
#include <nelu/recorder/exif/exif_generator.h>
#include <nelu/recorder/exif/exif_generator_testing_internal.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/run_command.h"

namespace {

using nelu::recorder::exif::ExifGenerator;
using nelu::recorder::exif::kCaptureTimeTag;
using nelu::recorder::exif::kExifBufferSize;

// ReadIfd fills this with a copy of the value, wherever the file stored it, so later checks need
// no offsets.
struct TiffValue {
  uint16_t type = 0;
  uint32_t count = 0;
  std::string bytes;  // count values in file byte order
};
using IfdMap = std::map<uint16_t, TiffValue>;

// The two directories stay apart so that a tag written into the wrong one is reported as absent.
struct ParsedExif {
  IfdMap ifd0;
  IfdMap exif;
};

// The casts matter where plain char is signed: without them a byte such as 0x87 would be
// sign-extended and corrupt the result. Bytes 69 87 give 0x8769. The caller must make sure that
// both bytes exist.
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}
uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(U16(s, at)) | (static_cast<uint32_t>(U16(s, at + 2)) << 16);
}

// Gives the bytes per element for the TIFF types these tests accept. Any other type gives 0, which
// ReadIfd turns into a failure.
size_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 7:
      return 1;
    case 3:
      return 2;
    case 4:
      return 4;
    case 5:
      return 8;
    default:
      return 0;
  }
}

// Reads one IFD of a little-endian TIFF structure, checking every offset and
// the TIFF rules the generator promises: ascending tags, even value offsets,
// no next IFD.
::testing::AssertionResult ReadIfd(const std::string& tiff, uint32_t offset, IfdMap* out) {
  if (offset % 2 != 0 || offset + 2 > tiff.size()) {
    return ::testing::AssertionFailure() << "IFD offset " << offset;
  }
  const uint16_t count = U16(tiff, offset);
  // An entry takes 12 bytes: tag 2, type 2, count 4, value or offset 4. Two entries at offset 8
  // end at 8 + 2 + 24 = 34, and the four bytes of the next-IFD link must still fit after them.
  const size_t end = offset + 2 + 12u * count;
  if (end + 4 > tiff.size()) return ::testing::AssertionFailure() << "IFD past the end";
  if (U32(tiff, end) != 0) return ::testing::AssertionFailure() << "unexpected next IFD";
  // Starting at -1 in an int lets any first tag pass, even 0, and the comparison below refuses
  // repeated tags as well as descending ones.
  int previous = -1;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = offset + 2 + 12u * i;
    const uint16_t tag = U16(tiff, at);
    if (tag <= previous) return ::testing::AssertionFailure() << "tags out of order at " << tag;
    previous = tag;
    TiffValue value;
    value.type = U16(tiff, at + 2);
    value.count = U32(tiff, at + 4);
    // A size of 0 covers both an unknown type and a count of 0, so every stored value has at least
    // one byte.
    const size_t size = TypeSize(value.type) * value.count;
    if (size == 0) return ::testing::AssertionFailure() << "bad type or count, tag " << tag;
    size_t where = at + 8;
    // A value of up to four bytes sits in the entry itself; a longer one is replaced there by its
    // offset. "123" with its NUL is 4 bytes and stays inline, while "Acme" with its NUL is 5 and
    // is stored elsewhere.
    if (size > 4) {
      where = U32(tiff, at + 8);
      if (where % 2 != 0 || where + size > tiff.size()) {
        return ::testing::AssertionFailure() << "bad value offset, tag " << tag;
      }
    }
    value.bytes = tiff.substr(where, size);
    (*out)[tag] = value;
  }
  return ::testing::AssertionSuccess();
}

// Checks the segment framing and reads IFD0 and the Exif IFD.
::testing::AssertionResult ParseSegment(const unsigned char* buffer, int n, ParsedExif* out) {
  // 18 is the marker (2), length (2), signature (6) and TIFF header (8), so the reads at fixed
  // positions below stay inside the segment.
  if (n < 18) return ::testing::AssertionFailure() << "segment of " << n << " bytes";
  const std::string seg(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  if (seg.compare(0, 2, "\xFF\xE1") != 0) return ::testing::AssertionFailure() << "not APP1";
  // The segment length is big-endian, unlike the TIFF data inside it, and counts its own two bytes
  // but not the marker: a 200-byte segment must say 198.
  const int length = (static_cast<unsigned char>(seg[2]) << 8) | static_cast<unsigned char>(seg[3]);
  if (length != n - 2) return ::testing::AssertionFailure() << "length field " << length;
  // The lengths are given explicitly because both this signature and the TIFF header contain NUL
  // bytes, at which a plain C string would end.
  if (seg.compare(4, 6, std::string("Exif\0\0", 6)) != 0) {
    return ::testing::AssertionFailure() << "no Exif signature";
  }
  // TIFF offsets count from the byte-order mark, not from the segment start, so the ten bytes
  // before it are cut off and offsets can be used as string positions.
  const std::string tiff = seg.substr(10);
  if (tiff.compare(0, 4, "II*\0", 4) != 0) return ::testing::AssertionFailure() << "TIFF header";
  auto result = ReadIfd(tiff, U32(tiff, 4), &out->ifd0);
  if (!result) return result;
  // Type 4 with the nonzero count that ReadIfd guarantees means at least four bytes, enough for
  // the U32 that reads the Exif directory's offset.
  auto pointer = out->ifd0.find(0x8769);
  if (pointer == out->ifd0.end() || pointer->second.type != 4) {
    return ::testing::AssertionFailure() << "no Exif IFD pointer";
  }
  return ReadIfd(tiff, U32(pointer->second.bytes, 0), &out->exif);
}

// Checks that the text is NUL-terminated and returns it without that NUL. A missing tag gives
// "<absent>", so a table can expect absence in the same way as a value.
std::string Ascii(const IfdMap& ifd, uint16_t tag) {
  auto it = ifd.find(tag);
  if (it == ifd.end()) return "<absent>";
  EXPECT_EQ(it->second.type, 2) << "tag " << tag;
  const std::string& b = it->second.bytes;
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(b.back(), '\0') << "tag " << tag;
  return b.substr(0, b.size() - 1);
}

// Gives -1 for a missing tag, which stays distinct from the 0 expected when a negative size was
// passed in.
long Long(const IfdMap& ifd, uint16_t tag) {
  auto it = ifd.find(tag);
  if (it == ifd.end()) return -1;
  EXPECT_EQ(it->second.type, 4) << "tag " << tag;
  return static_cast<long>(U32(it->second.bytes, 0));
}

// The pointer type sets the type of the stored entry: this is the 64-bit form the generator
// accepts, while the "time of another type" case stores an int32_t under the same tag.
android::CameraMetadata WithCaptureTime(int64_t ns) {
  android::CameraMetadata metadata;
  metadata.update(kCaptureTimeTag, &ns, 1);
  return metadata;
}

// 2023-11-14 22:13:20.123 UTC.
constexpr int64_t kTime = 1700000000123456789LL;

TEST(ExifGenerator, WritesNamesDimensionsAndCaptureTime) {
  // Longer than the 1024 characters the generator keeps of each name, so the cut is exercised for
  // make and model alike.
  const std::string long_name(3000, 'M');
  android::CameraMetadata wrong_type;
  const int32_t seconds = 1700000000;
  wrong_type.update(kCaptureTimeTag, &seconds, 1);
  // Times round down to the second: -1 ns is second -1 plus 999999999 ns, hence 23:59:59 and
  // "999". Names end at the first NUL, so "\0x" becomes empty, and an empty name leaves its tag
  // out. The explicit string lengths keep those NULs in the input.
  struct Case {
    const char* label;
    android::CameraMetadata metadata;
    std::string make, model;
    int width, height;
    std::string want_make, want_model;
    long want_width, want_height;
    std::string want_date, want_subsec;
  } cases[] = {
      {"plain", WithCaptureTime(kTime), "Acme", "VR 1", 3016, 3016, "Acme", "VR 1", 3016, 3016,
       "2023:11:14 22:13:20", "123"},
      {"no time", {}, "Acme", "VR 1", 640, 480, "Acme", "VR 1", 640, 480, "<absent>", "<absent>"},
      {"time of another type", wrong_type, "A", "B", 1, 1, "A", "B", 1, 1, "<absent>", "<absent>"},
      {"before 1970", WithCaptureTime(-1), "A", "B", 1, 2, "A", "B", 1, 2, "1969:12:31 23:59:59",
       "999"},
      {"names cut at NUL",
       {},
       std::string("Ac\0me", 5),
       std::string("\0x", 2),
       7,
       9,
       "Ac",
       "<absent>",
       7,
       9,
       "<absent>",
       "<absent>"},
      {"empty make, negative sizes",
       {},
       "",
       "M",
       -3,
       -1,
       "<absent>",
       "M",
       0,
       0,
       "<absent>",
       "<absent>"},
      {"long names cut",
       {},
       long_name,
       long_name,
       1,
       1,
       long_name.substr(0, 1024),
       long_name.substr(0, 1024),
       1,
       1,
       "<absent>",
       "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The filler makes an overrun visible: a different value written just past the returned length
    // replaces the 0xAA there.
    std::vector<unsigned char> buffer(kExifBufferSize, 0xAA);
    ExifGenerator generator;
    const int n = generator.Generate(c.metadata, c.make, c.model, c.width, c.height, buffer.data());
    ASSERT_GT(n, 0);
    ASSERT_LE(n, kExifBufferSize);
    EXPECT_EQ(buffer[static_cast<size_t>(n)], 0xAA) << "wrote past its length";
    ParsedExif exif;
    // A fatal check, because the tag lookups below mean nothing if parsing stopped halfway.
    ASSERT_TRUE(ParseSegment(buffer.data(), n, &exif));
    EXPECT_EQ(Ascii(exif.ifd0, 0x010F), c.want_make);
    EXPECT_EQ(Ascii(exif.ifd0, 0x0110), c.want_model);
    EXPECT_EQ(Long(exif.exif, 0xA002), c.want_width);
    EXPECT_EQ(Long(exif.exif, 0xA003), c.want_height);
    EXPECT_EQ(Ascii(exif.exif, 0x9003), c.want_date);
    EXPECT_EQ(Ascii(exif.exif, 0x9291), c.want_subsec);
    // The time zone offset must appear exactly when the date does, and is UTC like the date
    // itself.
    EXPECT_EQ(Ascii(exif.exif, 0x9011), c.want_date == "<absent>" ? "<absent>" : "+00:00");
    // The version is four characters with no closing NUL, so its raw bytes are compared instead of
    // going through Ascii. It is expected in every case, even without names or time.
    EXPECT_EQ(exif.exif.at(0x9000).bytes, "0232");
  }
}

TEST(ExifGenerator, NullBufferGivesAnEmptyBlock) {
  ExifGenerator generator;
  // With nowhere to write, the generator reports a length of 0 instead of a negative error code.
  EXPECT_EQ(generator.Generate({}, "Acme", "VR 1", 1, 1, nullptr), 0);
}

TEST(ExifGenerator, TestHookSeesTheCallAndMayReplaceTheResult) {
  std::vector<nelu::recorder::exif::GenerateCall> calls;
  // The hook refers to the vector, so the vector is declared first: locals are destroyed in
  // reverse order and the hook goes before the data it writes to.
  nelu::recorder::exif::ScopedGenerateHook hook(
      [&calls](const nelu::recorder::exif::GenerateCall& call, unsigned char* buffer, int* result) {
        calls.push_back(call);
        // Only width 99 replaces the result. For the other call the hook leaves the result
        // untouched, and the real segment length must come through.
        if (call.width == 99) {
          buffer[0] = 0x42;
          *result = 70000;
        }
      });
  std::vector<unsigned char> buffer(kExifBufferSize);
  ExifGenerator generator;
  EXPECT_GT(generator.Generate({}, "Acme", "VR 1", 5, 6, buffer.data()), 0);
  // No real segment could have this length, since a 16-bit length field allows 65535 + 2 bytes at
  // most. The number must therefore come from the hook, unclamped, and the hook's first byte must
  // also survive.
  EXPECT_EQ(generator.Generate({}, "Acme", "VR 1", 99, 6, buffer.data()), 70000);
  EXPECT_EQ(buffer[0], 0x42);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].make, "Acme");
  EXPECT_EQ(calls[0].model, "VR 1");
  EXPECT_EQ(calls[0].width, 5);
  EXPECT_EQ(calls[0].height, 6);
}

// A JPEG with the generator's segment right after SOI, as the insertion
// functions build it.
std::string JpegWithSegment(const unsigned char* segment, int n) {
  // The segment goes in at offset 2 because SOI is two bytes long. Passing n keeps the NULs inside
  // the segment from ending the copy.
  const std::string jpeg = nelu_test::MakeJpeg({});
  return jpeg.substr(0, 2) + std::string(reinterpret_cast<const char*>(segment), n) +
         jpeg.substr(2);
}

TEST(ExifGenerator, ExifToolAndExiv2ReadTheSegmentWithoutWarnings) {
  // Both programs are needed, so if either is missing the test is skipped, not failed.
  if (!nelu_test::HaveProgram("exiftool") || !nelu_test::HaveProgram("exiv2")) {
    GTEST_SKIP() << "exiftool or exiv2 missing";
  }
  struct Case {
    const char* label;
    android::CameraMetadata metadata;
    std::string make, model;
    std::vector<std::string> exiftool_lines, exiv2_lines;
  } cases[] = {
      {"with time",
       WithCaptureTime(kTime),
       "Acme",
       "VR 1",
       {"Make: Acme", "Model: VR 1", "ExifImageWidth: 3016", "ExifImageHeight: 1508",
        "DateTimeOriginal: 2023:11:14 22:13:20",
        "SubSecDateTimeOriginal: 2023:11:14 22:13:20.123+00:00"},
       {"Exif.Image.Make", "Exif.Photo.PixelXDimension                   Long        1  3016",
        "Exif.Photo.DateTimeOriginal"}},
      {"no time, long model",
       {},
       "Acme",
       std::string(1024, 'm'),
       {"Make: Acme", "Model: " + std::string(1024, 'm'), "ExifImageWidth: 3016"},
       {"Exif.Image.Model"}},
  };
  nelu_test::TempDir dir;
  const std::string path = dir.File("photo.jpg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<unsigned char> buffer(kExifBufferSize);
    ExifGenerator generator;
    const int n = generator.Generate(c.metadata, c.make, c.model, 3016, 1508, buffer.data());
    ASSERT_GT(n, 0);
    ASSERT_TRUE(nelu_test::WriteFile(path, JpegWithSegment(buffer.data(), n)));
    const nelu_test::CommandResult validate =
        nelu_test::RunCommand({"exiftool", "-validate", "-warning", "-a", "-S", path});
    EXPECT_EQ(validate.status, 0);
    // Standard output and error are joined and compared as a whole, so one extra warning line on
    // either stream fails the test.
    EXPECT_EQ(validate.out + validate.err, "Validate: OK\n");
    const std::string tags =
        nelu_test::RunCommand({"exiftool", "-S", "-Make", "-Model", "-ExifImageWidth",
                               "-ExifImageHeight", "-DateTimeOriginal", "-SubSecDateTimeOriginal",
                               path})
            .out;
    for (const std::string& line : c.exiftool_lines) {
      // The added newline anchors the end of the match, so "ExifImageWidth: 3016" does not match a
      // width of 30160.
      EXPECT_NE(tags.find(line + "\n"), std::string::npos) << line << "\nin\n" << tags;
    }
    const nelu_test::CommandResult exiv2_run = nelu_test::RunCommand({"exiv2", "-pa", path});
    // exiv2 prints its warnings on standard error, so both streams are searched.
    const std::string exiv2 = exiv2_run.out + exiv2_run.err;
    EXPECT_EQ(exiv2_run.status, 0) << exiv2;
    EXPECT_EQ(exiv2.find("Warning"), std::string::npos) << exiv2;
    EXPECT_EQ(exiv2.find("Error"), std::string::npos) << exiv2;
    for (const std::string& line : c.exiv2_lines) {
      // These are searched without a newline because most name only a key, and exiv2 prints
      // further columns after it on the same line.
      EXPECT_NE(exiv2.find(line), std::string::npos) << line << "\nin\n" << exiv2;
    }
  }
}

}  // namespace
