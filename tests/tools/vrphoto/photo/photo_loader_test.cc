// The photo loader: the GUID it takes is the one the library's reader takes,
// and the scan on its second reader is the scan of the file; check reads
// the photo through it.
#include "photo_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "check_photo.h"
#include "support/image_util.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto {
namespace {

using xmp_build::Description;
using xmp_build::Packet;
using xmp_build::Xmlns;

constexpr char kGuid[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kOther[] = "FEDCBA9876543210FEDCBA9876543210";

std::string Note(const std::string& guid) {
  return Description(Xmlns("xmpNote") + " xmpNote:HasExtendedXMP=\"" + guid + "\"");
}

TEST(NamedExtendedGuidTest, TakesTheStandardPacketsOneGuidOnly) {
  const std::string bound_elsewhere = Description(
      "xmlns:n=\"http://ns.adobe.com/xmp/note/\" n:HasExtendedXMP=\"" + std::string(kGuid) + "\"");
  const std::string as_element =
      Description(Xmlns("xmpNote"),
                  "<xmpNote:HasExtendedXMP>" + std::string(kGuid) + "</xmpNote:HasExtendedXMP>");
  const struct {
    const char* name;
    std::string standard;
    std::string extended;
    std::string guid;
  } kCases[] = {
      {"once", Packet(Note(kGuid)), "", kGuid},
      {"under another prefix", Packet(bound_elsewhere), "", kGuid},
      {"as an element", Packet(as_element), "", kGuid},
      {"absent", Packet(Description(Xmlns("GPano"))), "", ""},
      {"two GUIDs", Packet(Note(kGuid) + Note(kOther)), "", ""},
      {"one GUID twice", Packet(Note(kGuid) + Note(kGuid)), "", ""},
      {"only in the extended packet", Packet(Description(Xmlns("GPano"))), Packet(Note(kGuid)), ""},
      {"the extended packet's one is not a second", Packet(Note(kGuid)), Packet(Note(kOther)),
       kGuid},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    xmpmeta::XmpData xmp;
    xmp_build::SetPackets(c.standard, c.extended, &xmp);
    ASSERT_NE(xmp.StandardSection(), nullptr);
    EXPECT_EQ(NamedExtendedGuid(xmp), c.guid);
  }
  EXPECT_EQ(NamedExtendedGuid(xmpmeta::XmpData()), "");
}

// A photo whose standard packet names its GUID twice: the loader, the
// library's reader and check all read no extended packet, and check says
// why once (no finding about chunks that no GUID names).
TEST(PhotoLoaderTest, CheckReadsWhatTheLoaderReads) {
  nelu_test::TempDir dir;
  const std::string extended = Packet(Description(Xmlns("GImage") + " GImage:Data=\"AAAA\""));
  const std::string guid = xmpmeta::MD5Hash(extended);
  const std::string good =
      dir.Write("good.jpg", xmp_build::Photo(Packet(Note(guid)), extended, guid, 40));
  const std::string twice =
      dir.Write("twice.jpg", xmp_build::Photo(Packet(Note(guid) + Note(guid)), extended, guid, 40));

  for (const std::string& file : {good, twice}) {
    SCOPED_TRACE(file);
    const bool repeated = file == twice;
    InputFile in;
    std::string reason;
    ASSERT_TRUE(in.Open(file, &reason)) << reason;
    Photo photo;
    ASSERT_TRUE(ReadPhotoXmp(&in, &photo, &reason)) << reason;
    ASSERT_TRUE(FinishScan(&photo, &reason)) << reason;
    EXPECT_EQ(photo.extended.guid, repeated ? "" : guid);
    EXPECT_EQ(photo.extended.segments, static_cast<int>((extended.size() + 39) / 40));
    EXPECT_EQ(photo.extended.digest_matches, !repeated);
    EXPECT_EQ(photo.xmp.ExtendedSection() != nullptr, !repeated);

    std::string bytes;
    ASSERT_TRUE(in.ReadAll(kMaxJpegFileSize, &bytes, &reason)) << reason;
    std::vector<CheckFinding> findings;
    ASSERT_TRUE(CheckPhotoFindings(&in, bytes, &findings, &reason)) << reason;
    int about_extended = 0;
    for (const CheckFinding& f : findings) {
      // Where the findings on the extended packet and its GUID point.
      if (f.where.rfind("extended XMP", 0) == 0 || f.where.rfind("xmpNote:", 0) == 0) {
        ++about_extended;
        EXPECT_EQ(f.what, "extended packet refused: xmpNote:HasExtendedXMP given more than once");
      }
    }
    EXPECT_EQ(about_extended, repeated ? 1 : 0);
  }
}

}  // namespace
}  // namespace vrphoto
