// vrphoto check run as a camera team runs it: the photos our own commands
// write pass without a finding; each hand-made fault shows as its own line
// with its severity and decides the exit status; a photo turned by jpegtran
// keeps its metadata and is flagged as stale; files that are no photo at
// all give one line and exit 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/md5_internal.h"
#include "xmpmeta/xmp_segments_util.h"

namespace {

using ::testing::HasSubstr;
using xmp_test::RawSegment;

// The most significant byte comes first, as the length and offset fields of an extended XMP chunk
// are stored: 5556 is 0x15B4 and gives 00 00 15 B4. The braces build the string from a list of
// characters, so zero bytes stay in it and it is four bytes long for any value.
std::string BigEndian32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The result is 32 uppercase hex digits, the form in which the GUID stands in the standard packet
// and in the chunk headers.
std::string Md5Hex(const std::string& bytes) {
  xmpmeta::Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  std::string hex;
  // The byte is taken as unsigned, since a negative char shifted right would give a negative index
  // into the digits. Byte 0xAF gives digit 10, then digit 15: "AF".
  for (unsigned char c : md5.Finish()) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// Only the first occurrence changes. When the text is not there, the assertion marks the test as
// failed and leaves this function alone; the caller runs on with its text unchanged. ASSERT macros
// return without a value, which is why the function is void and takes a pointer.
void Replace(std::string* text, const std::string& from, const std::string& to) {
  const size_t at = text->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text->replace(at, from.size(), to);
}

// A photo taken apart: its segments, and its two packets as text.
struct Photo {
  // The extended chunks are left out. The standard segment stays in its place, and PutTogether
  // uses it as the mark where both packets are written again; its payload here is the old one and
  // is not written back.
  std::vector<RawSegment> segments;
  std::string standard;  // the standard packet (after its signature)
  std::string extended;  // the extended packet, assembled
};

// The NUL that ends a signature in the segment is added by hand, so size() counts it:
// substr(size()) then starts at the packet's first character, and a segment built from the
// constant carries the terminator.
const std::string kStandardSignature = std::string(xmp_test::kStandardSignature) + '\0';
const std::string kExtendedSignature = std::string(xmp_test::kExtendedSignature) + '\0';

// Splits the JPEG and sorts its segments by signature. SplitJpeg sets `ok` before the loop body
// runs, but the expectation comes last, so a photo that did not split cleanly still returns what
// was found and the test goes on as failed.
Photo TakeApart(const std::string& jpeg) {
  Photo photo;
  bool ok = false;
  for (RawSegment& s : xmp_test::SplitJpeg(jpeg, &ok)) {
    if (xmp_test::IsStandardXmp(s)) {
      photo.standard = s.payload.substr(kStandardSignature.size());
    } else if (xmp_test::IsExtendedXmp(s)) {
      const xmp_test::Chunk chunk = xmp_test::ParseChunk(s);
      // The buffer takes the full length that the chunk header names, and the chunk's bytes are
      // laid over it at their offset. The order of the chunks therefore does not matter, and a
      // later chunk does not wipe an earlier one, because resizing to the same length changes
      // nothing.
      photo.extended.resize(chunk.total);
      photo.extended.replace(chunk.offset, chunk.data.size(), chunk.data);
      // Chunks are not kept as segments; otherwise PutTogether would write the old ones beside the
      // new ones.
      continue;
    }
    photo.segments.push_back(s);
  }
  EXPECT_TRUE(ok);
  return photo;
}

// The photo written again with its packets as they now stand: the GUID
// the MD5 of the extended packet, chunks of up to 65000 bytes after the
// standard segment.
std::string PutTogether(Photo photo) {
  // The GUID has to be computed after the edits, because it is a digest of the extended packet as
  // it will be written. The photo is taken by value, so changing its standard packet here does not
  // reach the caller's copy.
  const std::string old_guid = xmp_test::AttributeValue(photo.standard, "xmpNote:HasExtendedXMP");
  const std::string guid = Md5Hex(photo.extended);
  // A standard packet that names no extended packet gives an empty string. Replace would find that
  // at position 0 and put the GUID in front of the packet, so the step is passed over.
  if (!old_guid.empty()) Replace(&photo.standard, old_guid, guid);
  std::vector<RawSegment> segments;
  for (const RawSegment& s : photo.segments) {
    if (!xmp_test::IsStandardXmp(s)) {
      segments.push_back(s);
      continue;
    }
    segments.push_back({0xE1, 0, kStandardSignature + photo.standard});
    // A chunk's header is the signature (35 bytes), the GUID (32), the total length (4) and the
    // offset (4), so 65000 bytes of data make a payload of 65075, below the 65533 that a 16-bit
    // segment length leaves. A packet of 70000 bytes gives chunks at offsets 0 and 65000, the
    // second of 5000 bytes. An empty packet gives no chunk.
    for (size_t at = 0; at < photo.extended.size(); at += 65000) {
      segments.push_back({0xE1, 0,
                          kExtendedSignature + guid + BigEndian32(photo.extended.size()) +
                              BigEndian32(at) + photo.extended.substr(at, 65000)});
    }
  }
  return xmp_test::JoinJpeg(segments);
}

// The small photo of the fixture (64x32 eyes, GPano crop 64x32 at (16, 0)
// of 128x32, heading 135, with audio), its packets edited.
std::string EditedPacket(const std::function<void(std::string*, std::string*)>& edit) {
  // The edit works on the assembled packets, and PutTogether then renews the GUID, the total
  // length and the offsets. The edit may thus change the extended packet's length without adding a
  // chunk fault or an MD5 fault to the one under test.
  Photo photo = TakeApart(vrphoto_test::SmallVrPhoto());
  edit(&photo.standard, &photo.extended);
  return PutTogether(photo);
}

// The small photo with one attribute's text replaced in the standard packet.
std::string EditedStandard(const std::string& from, const std::string& to) {
  return EditedPacket([&](std::string* standard, std::string*) { Replace(standard, from, to); });
}

// The small photo's segments edited, as stored (no GUID recomputed).
std::string EditedSegments(const std::function<void(std::vector<RawSegment>*)>& edit) {
  // Here nothing is put right after the edit, which is what the cases with damaged chunks or a
  // wrong MD5 need. The list starts with the first segment after SOI, so an element inserted at
  // begin() lands at file offset 2.
  bool ok = false;
  std::vector<RawSegment> segments = xmp_test::SplitJpeg(vrphoto_test::SmallVrPhoto(), &ok);
  EXPECT_TRUE(ok);
  edit(&segments);
  return xmp_test::JoinJpeg(segments);
}

size_t IndexOf(const std::vector<RawSegment>& segments,
               const std::function<bool(const RawSegment&)>& match) {
  for (size_t i = 0; i < segments.size(); ++i) {
    if (match(segments[i])) return i;
  }
  // ADD_FAILURE records the failure and goes on, as a function with a return value cannot use
  // ASSERT. Index 0 then lets the caller's edit continue on a list that has at least one segment.
  ADD_FAILURE() << "no such segment";
  return 0;
}

std::string Eye(int width, int height, int pattern) {
  // The same size and pattern number give the same picture again, which the cases with two
  // identical eyes rely on. Different pattern numbers keep the eyes apart.
  return nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(width, height, pattern), 95);
}

// The fixture's photo with another right eye.
std::string WithRightEye(const std::string& right) {
  // The left eye is pattern 0 at 64x32, so a right eye made with pattern 0 makes a mono photo. The
  // audio is given with its length of 12, since the literal holds NULs that would end a C string
  // after "RIFF".
  return vrphoto_test::VrPhoto(Eye(64, 32, 0), right, std::string("RIFF\0\0\0\0WAVE", 12));
}

// One row of the table: a way to build the file and what check must say about it.
struct BrokenFile {
  const char* name;
  // A function rather than the bytes themselves, so that a photo is built while its own test runs
  // and not when the table is initialised. A failed expectation inside it then counts against that
  // test.
  std::function<std::string()> make;
  // HasLine compares this with the start of a line, so the severity has to be included, while the
  // end may be left off where it holds a GUID, an offset or a decoder's message.
  const char* line;  // a substring of the finding's line, severity first
  int status;        // 1 with an error, 0 with warnings only
};

// A photo made from the fixture can also draw the warning about its 128x32 panorama, so the test
// looks for the row's line among the output and does not compare the whole. Offsets and lengths in
// the expected lines depend on the exact bytes of the fixture and change with it.
const BrokenFile kBrokenFiles[] = {
    // Structure.
    {"NoSoi", [] { return std::string("GIF89a not a JPEG"); },
     "error: not a JPEG: the file does not start with SOI (FF D8), but 47 49 (offset 0)", 1},
    {"LengthPastTheEnd",
     [] {
       const std::string photo = vrphoto_test::SmallVrPhoto();
       // The cut falls inside the standard packet, thus inside the first APP1, whose length field
       // still says 781.
       return photo.substr(0, photo.find("GPano:FullPano"));
     },
     "error: APP1 segment length 781 runs past the end of the file", 1},
    {"LengthBelowTwo",
     [] {
       std::string photo = vrphoto_test::SmallVrPhoto();
       // Bytes 0 and 1 are SOI, 2 and 3 the APP1 marker, 4 and 5 its length. The length counts its
       // own two bytes, so 2 is the smallest value that can occur and 1 is an error.
       photo[4] = 0;
       photo[5] = 1;
       return photo;
     },
     "error: APP1 segment length 1 is less than 2 (offset 2)", 1},
    // TEM and RST0-RST7 carry no length: passed, with a warning.
    {"TemAfterTheSoi",
     [] {
       std::string photo = vrphoto_test::SmallVrPhoto();
       // Position 2 is directly behind SOI and in front of the first segment, hence the offset 2
       // in the expected line.
       return photo.insert(2, "\xFF\x01");
     },
     "warning: stray marker FF 01 before the image data (offset 2)", 0},
    {"RstBeforeTheScan",
     [] {
       std::string photo = vrphoto_test::SmallVrPhoto();
       // The additional FF is a fill byte, which JPEG allows before a marker: the finding must
       // still name FF D0. The right eye is base64 text inside the packet and holds no FF byte, so
       // the search passes over it and stops at the left eye's own SOS.
       return photo.insert(photo.find("\xFF\xDA"), "\xFF\xFF\xD0");
     },
     "warning: stray marker FF D0 before the image data", 0},
    {"NoImageData",
     [] {
       const std::string photo = vrphoto_test::SmallVrPhoto();
       // The file ends exactly where the first quantization table would start. The segments before
       // it are whole, so the missing scan is the finding and not a length that runs past the end.
       return photo.substr(0, photo.find("\xFF\xDB"));
     },
     "error: the file ends before the image data (no SOS)", 1},
    {"SecondStandardXmp",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t jfif =
             IndexOf(*segments, [](const RawSegment& s) { return s.marker == 0xE0; });
         // The photo's first segment is its standard packet, and the copy goes behind the JFIF
         // segment. The offset follows from the sizes: 2 for SOI, 783 for the standard segment,
         // 5635 for the extended one and 18 for JFIF make 6438.
         segments->insert(segments->begin() + jfif + 1, segments->front());
       });
     },
     "error: a second standard XMP segment: readers take the first only (APP1 at offset 6438)", 1},
    {"SecondExif",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         // The length 16 is given because the literal is full of NULs: six bytes of EXIF
         // signature, eight of TIFF header and an empty directory's count. With marker and length
         // each segment takes 20 bytes, so the second one starts at 2 + 20 = 22.
         const RawSegment exif = {0xE1, 0, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)};
         segments->insert(segments->begin(), {exif, exif});
       });
     },
     "error: a second EXIF APP1: readers take the first only (APP1 at offset 22)", 1},
    {"ExtendedChunkMissing",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         // The fixture's extended packet is a single chunk, so erasing the first match leaves
         // none, while the standard packet still names the GUID.
         segments->erase(segments->begin() + IndexOf(*segments, xmp_test::IsExtendedXmp));
       });
     },
     "error: no extended XMP segment carries the GUID the standard packet names "
     "(xmpNote:HasExtendedXMP \"",
     1},
    {"ExtendedChunkShort",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         RawSegment& chunk = (*segments)[IndexOf(*segments, xmp_test::IsExtendedXmp)];
         // The chunk header goes on naming 5556 bytes, but the data now ends ten bytes earlier, at
         // 5546. JoinJpeg writes a segment that is whole as a JPEG segment; the gap shows only
         // when the packet is assembled.
         chunk.payload.resize(chunk.payload.size() - 10);
       });
     },
     "error: the extended XMP chunks do not make one packet: the chunks end at 5546 of 5556 "
     "(extended XMP, 1 segment)",
     1},
    {"GuidNotTheMd5",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         RawSegment& chunk = (*segments)[IndexOf(*segments, xmp_test::IsExtendedXmp)];
         // One base64 character becomes another, so the chunk's length and offset still fit and
         // the digest alone disagrees with the GUID.
         Replace(&chunk.payload, "GImage:Data=\"/9j/4AAQ", "GImage:Data=\"/9j/4AAR");
       });
     },
     "error: the extended packet's MD5 is ", 1},
    {"ChunkOfAnotherGuid",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         // This is a copy, so the photo's own chunk stays as it is and its packet can still be
         // read; that makes the foreign chunk a warning and the status 0.
         RawSegment other = (*segments)[IndexOf(*segments, xmp_test::IsExtendedXmp)];
         // The 32 characters after the signature are the GUID. Overwriting them with as many
         // others leaves the length and offset fields behind them in their places.
         other.payload.replace(kExtendedSignature.size(), 32, std::string(32, 'A'));
         segments->insert(segments->begin() + 2, other);
       });
     },
     "warning: extended XMP segments of another GUID (ignored): "
     "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\" (extended XMP)",
     0},
    // Extended segments the readers pass over: a segment of the GUID too
    // short for the chunk header (signature, GUID and 2 bytes), and an
    // identical copy of a chunk. A different chunk at a chunk's place, and
    // a chunk past the packet's length, break the packet.
    {"ShortSegmentOfTheGuid",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t chunk = IndexOf(*segments, xmp_test::IsExtendedXmp);
         RawSegment short_segment = (*segments)[chunk];
         short_segment.payload.resize(kExtendedSignature.size() + 32 + 2);
         // It goes in front of the whole chunk, so the packet is found only if the reader passes
         // over the short segment instead of stopping there.
         segments->insert(segments->begin() + chunk, short_segment);
       });
     },
     "warning: 1 extended XMP segment too short for a chunk header (ignored) (extended XMP)", 0},
    {"ChunkTwice",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t chunk = IndexOf(*segments, xmp_test::IsExtendedXmp);
         // The inserted value is an element of the same vector. The standard library has to handle
         // that for a single-element insert, even when the elements move.
         segments->insert(segments->begin() + chunk + 1, (*segments)[chunk]);
       });
     },
     "warning: 1 extended XMP chunk is a copy of another (same offset, length and bytes; ignored) "
     "(extended XMP)",
     0},
    {"DifferentChunkAtAChunksPlace",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t chunk = IndexOf(*segments, xmp_test::IsExtendedXmp);
         RawSegment changed = (*segments)[chunk];
         // The copy keeps its offset 0 and its length, and one character of its data differs, so
         // it cannot be passed over as a repeated chunk.
         Replace(&changed.payload, "GImage:Data=\"/9j/4AAQ", "GImage:Data=\"/9j/4AAR");
         segments->insert(segments->begin() + chunk + 1, changed);
       });
     },
     "error: the extended XMP chunks do not make one packet: two different chunks at offset 0 "
     "(extended XMP, 2 segments)",
     1},
    {"ChunkPastThePacketLength",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t chunk = IndexOf(*segments, xmp_test::IsExtendedXmp);
         RawSegment past = (*segments)[chunk];
         // The substring keeps the signature, the GUID and the total length, then a new offset and
         // four bytes of data follow. As the total still agrees with the first chunk, the offset
         // 5556 + 100 = 5656 is what breaks the packet.
         past.payload = past.payload.substr(0, kExtendedSignature.size() + 32 + 4) +
                        BigEndian32(5556 + 100) + "tail";
         segments->insert(segments->begin() + chunk + 1, past);
       });
     },
     "error: the extended XMP chunks do not make one packet: a chunk at offset 5656 runs past the "
     "packet's length 5556 (extended XMP, 2 segments)",
     1},
    // extract and ExifTool read such a file; no writer makes one.
    {"ManySegments",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t jfif =
             IndexOf(*segments, [](const RawSegment& s) { return s.marker == 0xE0; });
         // 70000 empty comment segments exceed the 65536 that the warning names. Each takes four
         // bytes, marker and length, so the file grows by 280000 bytes.
         segments->insert(segments->begin() + jfif + 1, 70000, RawSegment{0xFE, 0, ""});
       });
     },
     "warning: more than 65536 segments before the image data (offset ", 0},
    {"JfifAfterTheTables",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         const size_t jfif =
             IndexOf(*segments, [](const RawSegment& s) { return s.marker == 0xE0; });
         // The segment behind JFIF takes 69 bytes, so after the swap the APP0 moves from offset
         // 6420 to 6489.
         std::swap((*segments)[jfif], (*segments)[jfif + 1]);
       });
     },
     "warning: the JFIF APP0 follows another segment, not SOI or the XMP segments (APP0 at "
     "offset 6489)",
     0},
    // Metadata.
    {"RequiredValueMissing", [] { return EditedStandard(" GPano:CroppedAreaTopPixels=\"0\"", ""); },
     "error: GPano:CroppedAreaTopPixels is missing (GPano)", 1},
    {"ValueNotAnInteger",
     [] {
       return EditedStandard("CroppedAreaLeftPixels=\"16\"", "CroppedAreaLeftPixels=\"16.5\"");
     },
     "error: GPano:CroppedAreaLeftPixels is not an integer: \"16.5\" "
     "(GPano:CroppedAreaLeftPixels (standard XMP))",
     1},
    {"NoGPanoUnderItsUri",
     [] {
       // The prefix stays GPano and only the URI changes, so the attributes now belong to another
       // namespace. The expected result is one error for the whole group, not one for each missing
       // value.
       return EditedStandard("xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"",
                             "xmlns:GPano=\"http://example.com/not-gpano/\"");
     },
     "error: no GPano metadata (none of its seven required values) (XMP)", 1},
    {"CroppedSizeNotTheLeftEye",
     [] {
       // The crop still lies inside the panorama (16 + 60 is below 128), so the disagreement with
       // the eye's real width is the fault shown.
       return EditedStandard("CroppedAreaImageWidthPixels=\"64\"",
                             "CroppedAreaImageWidthPixels=\"60\"");
     },
     "error: GPano's cropped size 60x32 is not the left eye's 64x32 (GPano, left eye)", 1},
    {"CropOutsideThePanorama",
     [] { return EditedStandard("CroppedAreaLeftPixels=\"16\"", "CroppedAreaLeftPixels=\"65\""); },
     "error: the crop 64x32 at (65, 0) lies outside the full panorama 128x32 (GPano)", 1},
    {"HeadingOutOfRange",
     [] {
       // 360 is the smallest whole number outside the half-open range, so this row checks the
       // boundary itself.
       return EditedStandard("InitialViewHeadingDegrees=\"135\"",
                             "InitialViewHeadingDegrees=\"360\"");
     },
     "warning: the initial view heading 360 is outside [0, 360) "
     "(GPano:InitialViewHeadingDegrees (standard XMP))",
     0},
    {"GPanoInTheExtendedPacketOnly",
     [] {
       return EditedPacket([](std::string* standard, std::string* extended) {
         // This text must match the standard packet character for character, with the attributes
         // in this order and one space between them, or Replace fails the test.
         const std::string values =
             " GPano:CroppedAreaLeftPixels=\"16\" GPano:CroppedAreaTopPixels=\"0\" "
             "GPano:CroppedAreaImageWidthPixels=\"64\" GPano:CroppedAreaImageHeightPixels=\"32\" "
             "GPano:FullPanoWidthPixels=\"128\" GPano:FullPanoHeightPixels=\"32\" "
             "GPano:InitialViewHeadingDegrees=\"135\"";
         Replace(standard, values, "");
         // Under the prefix gp: the namespace URI counts, not the prefix.
         std::string moved = values;
         // Each round searches from the start again. The loop ends because the new text "gp:" does
         // not contain what is searched for.
         for (size_t at; (at = moved.find("GPano:")) != std::string::npos;) {
           moved.replace(at, 6, "gp:");
         }
         // The namespace declaration and the moved attributes go into the same start tag, in front
         // of and behind its rdf:about. The declaration is needed there because the prefix gp is
         // not bound elsewhere, and without it the packet would not be well-formed.
         Replace(extended, " rdf:about=\"\"",
                 " xmlns:gp=\"http://ns.google.com/photos/1.0/panorama/\" rdf:about=\"\"" + moved);
       });
     },
     "warning: GPano values only in the extended packet (readers of the standard one miss them) "
     "(GPano (extended XMP))",
     0},
    // Media.
    {"ImageMimeNotItsData",
     [] { return EditedStandard("GImage:Mime=\"image/jpeg\"", "GImage:Mime=\"image/png\""); },
     "error: GImage:Mime says \"image/png\", the data is image/jpeg "
     "(GImage:Mime (standard XMP))",
     1},
    {"RightEyeOfAnotherSize", [] { return WithRightEye(Eye(32, 32, 3)); },
     "error: the right eye is 32x32, the left eye 64x32 (GImage:Data)", 1},
    {"RightEyeCutShort",
     [] {
       const std::string right = Eye(64, 32, 3);
       // The beginning stays whole, so the data is still recognised as a JPEG and the damage shows
       // only when the picture is decoded.
       return WithRightEye(right.substr(0, right.size() - 200));
     },
     "error: the right eye does not decode: damaged: ", 1},
    {"RightEyeNotAnImage", [] { return WithRightEye("plain text, not a picture"); },
     "error: GImage:Data is no image of a known type (it starts 70 6C 61 69) "
     "(GImage:Data (extended XMP))",
     1},
    {"AudioWithoutData",
     [] {
       return EditedPacket([](std::string*, std::string* extended) {
         const size_t at = extended->find(" GAudio:Data=\"");
         ASSERT_NE(at, std::string::npos);
         // The searched text is 14 characters long, so at + 14 is the first character of the value
         // and the find from there gives its closing quote. The erased length, that position + 1 -
         // at, takes the leading space and both quotes too.
         extended->erase(at, extended->find('"', at + 14) + 1 - at);
       });
     },
     "error: GAudio:Data is missing (GAudio)", 1},
    {"AudioWithoutMime", [] { return EditedStandard(" GAudio:Mime=\"audio/wav\"", ""); },
     "error: GAudio:Mime is missing (GAudio)", 1},
    {"LeftEyeClaimsAHugeSize",
     [] {
       std::string photo = vrphoto_test::SmallVrPhoto();
       const size_t sof = photo.find("\xFF\xC0");
       // In the frame header the marker takes two bytes, the length two and the sample precision
       // one, so height and width start at 5. 0x4E20 is 20000. The compressed data stays that of a
       // 64x32 picture.
       photo.replace(sof + 5, 4, "\x4E\x20\x4E\x20");  // 20000 x 20000
       return photo;
     },
     "error: the left eye does not decode: damaged: its header claims 20000x20000 pixels", 1},
    // Verdicts of readers and viewers. An EXIF Orientation turns the left eye
    // alone; the heading is computed by readers when it is missing, or (by
    // those that take whole degrees) when it is real; a sphere is 2:1.
    {"ExifOrientationSix",
     [] {
       return EditedSegments([](std::vector<RawSegment>* segments) {
         // A big-endian TIFF with one directory entry: tag 0x0112 (Orientation), type 3 (a 16-bit
         // number), count 1, value 6. Header 8, entry count 2, entry 12 and the link to the next
         // directory 4 make the 26 bytes given as the length.
         const std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
                                26);
         segments->insert(segments->begin(), {0xE1, 0, std::string("Exif\0\0", 6) + tiff});
       });
     },
     "error: EXIF Orientation 6 (shown turned 90 degrees clockwise): viewers that honour it turn "
     "the left eye only, not the right (EXIF APP1 at offset 2)",
     1},
    {"HeadingMissing",
     [] { return EditedStandard(" GPano:InitialViewHeadingDegrees=\"135\"", ""); },
     "note: GPano:InitialViewHeadingDegrees is missing: readers compute the heading from the crop "
     "(GPano)",
     0},
    {"HeadingNotWhole",
     [] {
       return EditedStandard("InitialViewHeadingDegrees=\"135\"",
                             "InitialViewHeadingDegrees=\"135.5\"");
     },
     "warning: GPano:InitialViewHeadingDegrees is not a whole number: \"135.5\": readers that take "
     "whole degrees compute the heading from the crop instead "
     "(GPano:InitialViewHeadingDegrees (standard XMP))",
     0},
    {"FullPanoramaNotTwoToOne", [] { return vrphoto_test::SmallVrPhoto(); },
     "warning: the full panorama 128x32 is not 2:1: an equirectangular sphere is twice as wide as "
     "it is high (GPano)",
     0},
    // What follows the image, and what other tools leave.
    {"TrailingData", [] { return vrphoto_test::SmallVrPhoto() + "thirteen more"; },
     "warning: 13 bytes of trailing data after the image's EOI (ignored by readers) (offset ", 0},
    {"SecondJpegAfterTheImage", [] { return vrphoto_test::SmallVrPhoto() + Eye(64, 32, 3); },
     "warning: a second JPEG (906 bytes) follows the image's EOI, as an MPO stores its right eye: "
     "VR readers ignore it and take the right eye from GImage (offset 7272)",
     0},
    {"ExtendedSegmentsOfNoStandardPacket",
     [] {
       // What exiv2 rm leaves: the standard packet removed, the chunks kept.
       return EditedSegments([](std::vector<RawSegment>* segments) {
         // The expected line is a warning, yet the status is 1, as a photo without a standard XMP
         // segment is an error of its own; FilesThatAreNoPhotoGiveOneLine shows that line.
         segments->erase(segments->begin() + IndexOf(*segments, xmp_test::IsStandardXmp));
       });
     },
     "warning: 1 extended XMP segment that no standard packet names (left behind when it was "
     "removed; ignored) (extended XMP)",
     1},
    {"StandardPacketNotWellFormed", [] { return EditedStandard("</rdf:RDF>", "</rdf:X>"); },
     "error: the standard XMP packet is not well-formed XML: line 5: Opening and ending tag "
     "mismatch: "
     "RDF line 3 and X (standard XMP)",
     1},
    // Doubtful stereo.
    {"EyesIdentical", [] { return WithRightEye(Eye(64, 32, 0)); },
     "warning: the two eyes are the same picture: a mono photo, with no depth (left eye, "
     "GImage:Data)",
     0},
    {"LeftEyeGrayRightEyeColour",
     [] {
       // WithRightEye has its left eye in colour, so this row calls VrPhoto itself. The pictures
       // differ in pattern, so the eyes are not also taken for the same picture.
       return vrphoto_test::VrPhoto(nelu_test::EncodeJpegAs(nelu_test::MakeRgbPattern(64, 32, 0),
                                                            95, nelu_test::JpegColour::kGray),
                                    Eye(64, 32, 3), "RIFF");
     },
     "warning: the left eye is grayscale, the right eye in colour (left eye, GImage:Data)", 0},
};

// GoogleTest finds this function through the parameter's type and prints the name. Without it, it
// would print the struct's raw bytes, pointers included, which tell a reader nothing.
void PrintTo(const BrokenFile& file, std::ostream* os) { *os << file.name; }

// Whether a line of `out` starts with `prefix`.
bool HasLine(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With position 0, rfind can match at the start of the line only, so a line that holds the
    // text further along does not count.
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class BrokenFileTest : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(BrokenFileTest, ShowsItsFindingOnItsOwnLine) {
  nelu_test::TempDir dir;
  const std::string file = dir.Write("photo.jpg", GetParam().make());
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", file});
  // The run's own output is added to the message, since the status alone does not tell which
  // finding decided it.
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(HasLine(run.out, GetParam().line)) << run.out;
  // With warnings only, the summary line must say "0 errors"; with an error, the path and colon
  // are enough here, because a broken file may have more than one error.
  EXPECT_THAT(run.out, HasSubstr(file + ": " + (GetParam().status == 1 ? "" : "0 errors, ")));
}

INSTANTIATE_TEST_SUITE_P(Findings, BrokenFileTest, ::testing::ValuesIn(kBrokenFiles),
                         [](const ::testing::TestParamInfo<BrokenFile>& info) {
                           // The name becomes part of the test's name, so a row's name may hold
                           // only letters, digits and underscores and must not occur twice in the
                           // table.
                           return std::string(info.param.name);
                         });

// The warning for a full panorama that is not 2:1.
std::string NotTwoToOne(const std::string& size) {
  // The result is a whole line with its newline, for tests that compare the complete output; the
  // rows of the table need only the start of a line.
  return "warning: the full panorama " + size +
         " is not 2:1: an equirectangular sphere is twice as wide as it is high (GPano)\n";
}

// The photos our commands write: demo at two sizes (square eyes and not),
// capture of a raw frame and of a JPEG frame, an EXIF segment added, and
// both with an audio clip. Eyes that are not square come of a frame that
// is not 2:1, and so does the fixture's panorama: that is the one finding.
TEST(CmdCheckTest, OurOwnPhotosPassWithoutAFinding) {
  nelu_test::TempDir dir;
  const std::string frame = dir.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
  const std::string jpeg_frame = dir.Write("frame.jpg", Eye(128, 64, 2));
  // The length 16 keeps the four NULs inside the RIFF header. More than 70000 bytes of audio
  // cannot fit into one JPEG segment, whose length is a 16-bit number, so these photos have an
  // extended packet of several chunks.
  const std::string clip =
      dir.Write("clip.wav", std::string("RIFF\0\0\0\0WAVEfmt ", 16) + std::string(70000, 'a'));
  // The order counts: exif is given no output file and works on capture-jpeg.jpg, which the
  // command before it has to have written. That photo is checked after both steps.
  const std::vector<std::vector<std::string>> commands = {
      {"demo", "--width", "256", "--height", "64", "-o", dir.File("demo-wide.jpg")},
      {"demo", "--width", "128", "--height", "64", "-o", dir.File("demo-square.jpg")},
      {"capture", frame, "--width", "64", "--height", "32", "-o", dir.File("capture-raw.jpg")},
      {"capture", jpeg_frame, "-o", dir.File("capture-jpeg.jpg")},
      {"exif", dir.File("capture-jpeg.jpg"), "--make", "Nelu", "--model", "Test"},
      {"demo", "--width", "128", "--height", "64", "--audio", clip, "-o",
       dir.File("demo-audio.jpg")},
      {"capture", frame, "--width", "64", "--height", "32", "--audio", clip, "-o",
       dir.File("capture-audio.jpg")},
  };
  for (const std::vector<std::string>& command : commands) {
    // A failed command ends the test here, since the checks below would otherwise report a missing
    // file instead of the cause.
    ASSERT_EQ(vrphoto_test::Vrphoto(command).status, 0) << command[0];
  }
  for (const char* name : {"demo-wide.jpg", "demo-square.jpg", "capture-raw.jpg",
                           "capture-jpeg.jpg", "demo-audio.jpg", "capture-audio.jpg"}) {
    const std::string file = dir.File(name);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", file});
    EXPECT_EQ(run.status, 0) << run.err;
    // 256x64 is four times as wide as high and draws the warning. The other photos come from
    // frames of 128x64 or 64x32, which are 2:1, and must give the OK line and nothing else.
    EXPECT_EQ(run.out, std::string(name) == "demo-wide.jpg"
                           ? NotTwoToOne("256x64") + file + ": 0 errors, 1 warning\n"
                           : file + ": OK\n");
    EXPECT_EQ(run.err, "");
  }
  const std::string fixture = dir.Write("fixture.jpg", vrphoto_test::SmallVrPhoto());
  EXPECT_EQ(vrphoto_test::Vrphoto({"check", fixture}).out,
            NotTwoToOne("128x32") + fixture + ": 0 errors, 1 warning\n");
}

// Right eyes of the other JPEG colour spaces decode (libjpeg reads them
// all); a CMYK or YCCK one is compared as the RGB it stands for. The right
// eye is the left one's picture: a mono photo (and a gray right eye of a
// colour left one is said to be so).
TEST(CmdCheckTest, RightEyesOfEveryJpegColourSpaceDecode) {
  nelu_test::TempDir dir;
  // This is the pattern and size that WithRightEye uses for the left eye, so the mono warning
  // appears only if the colour conversion gives back nearly the same picture. A conversion with
  // wrong or inverted colours would lose it.
  const nelu_test::RgbImage right = nelu_test::MakeRgbPattern(64, 32, 0);
  using nelu_test::JpegColour;
  const struct {
    const char* name;
    JpegColour colour;
  } cases[] = {
      {"grayscale", JpegColour::kGray},
      {"Adobe CMYK", JpegColour::kAdobeCmyk},
      {"Adobe YCCK", JpegColour::kAdobeYcck},
      {"plain CMYK", JpegColour::kPlainCmyk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string eye = nelu_test::EncodeJpegAs(right, 95, c.colour);
    // An empty string means that the encoder failed. Stopping here keeps that apart from a fault
    // in check.
    ASSERT_FALSE(eye.empty());
    const std::string file = dir.Write("photo.jpg", WithRightEye(eye));
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", file});
    EXPECT_EQ(run.status, 0) << run.out;
    const bool gray = c.colour == JpegColour::kGray;
    // The whole output is compared, so the order of the warnings counts as well. A gray right eye
    // gives three (panorama, gray, same picture), the CMYK and YCCK ones two.
    EXPECT_EQ(run.out,
              NotTwoToOne("128x32") +
                  (gray ? "warning: the right eye is grayscale, the left eye in colour (left eye, "
                          "GImage:Data)\n"
                        : "") +
                  "warning: the two eyes are the same picture: a mono photo, with no depth "
                  "(left eye, GImage:Data)\n" +
                  file + ": 0 errors, " + (gray ? "3" : "2") + " warnings\n");
    // The right eye at another size is still found.
    const std::string small = dir.Write(
        "small.jpg",
        WithRightEye(nelu_test::EncodeJpegAs(nelu_test::MakeRgbPattern(32, 32, 0), 95, c.colour)));
    // The size must be read in each colour space too, and a right eye of another size is an error
    // and not a mono warning.
    EXPECT_TRUE(HasLine(vrphoto_test::Vrphoto({"check", small}).out,
                        "error: the right eye is 32x32, the left eye 64x32 (GImage:Data)"));
  }
}

// A stereo pair of the demo scene, made again by capture from side-by-side
// frames: in order it passes; with the eyes swapped (near objects then lie
// further left in the left eye) it is said to be swapped.
TEST(CmdCheckTest, SwappedEyesAreSaidToBe) {
  nelu_test::TempDir dir;
  const std::string demo = dir.File("demo.jpg");
  const std::string right = dir.File("right.jpg");
  ASSERT_EQ(vrphoto_test::Vrphoto({"demo", "--width", "512", "--height", "256", "-o", demo}).status,
            0);
  // extract writes the right eye as a file of its own. The left eye is the photo's main image, so
  // decoding the photo itself gives that one.
  ASSERT_EQ(vrphoto_test::Vrphoto({"extract", demo, "--image", right}).status, 0);
  nelu_test::RgbImage eyes[2];
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(demo), &eyes[0]));
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(right), &eyes[1]));
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "in order");
    const nelu_test::RgbImage& first = eyes[swapped ? 1 : 0];
    const nelu_test::RgbImage& second = eyes[swapped ? 0 : 1];
    // The frame is as wide as both eyes together. The copies below use the first eye's width and
    // height for both, so the two eyes must have the same size.
    nelu_test::RgbImage frame(first.width * 2, first.height);
    for (int y = 0; y < first.height; ++y) {
      const size_t row = size_t(first.width) * 3;
      std::copy_n(&first.rgb[y * row], row, &frame.rgb[y * row * 2]);
      std::copy_n(&second.rgb[y * row], row, &frame.rgb[y * row * 2 + row]);
    }
    const std::string input = dir.Write("frame.jpg", nelu_test::EncodeJpeg(frame, 95));
    const std::string photo = dir.File("photo.jpg");
    ASSERT_EQ(vrphoto_test::Vrphoto({"capture", input, "-o", photo}).status, 0);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", photo});
    EXPECT_EQ(run.status, 0);
    if (swapped) {
      // The expected text ends at the opening bracket, because measured values follow it. The
      // finding is a warning, so the status above is 0 in both rounds.
      EXPECT_TRUE(HasLine(run.out,
                          "warning: the eyes look swapped: near objects lie further left in the "
                          "left eye than in the right one ("))
          << run.out;
    } else {
      // The 512x256 frame is 2:1 and its eyes differ, so the photo in order must pass without the
      // warnings about the panorama or a mono picture.
      EXPECT_EQ(run.out, photo + ": OK\n");
    }
  }
}

// The shell's redirection hides the version text. A missing program makes the shell return a
// status other than 0, and the test is then skipped instead of failing.
bool HaveJpegtran() { return std::system("jpegtran -version >/dev/null 2>&1") == 0; }

// jpegtran -copy all keeps every segment, so GPano and the right eye stay
// as they were while the left eye turns: by its size when the eyes are not
// square, by its picture when they are.
TEST(CmdCheckTest, APhotoTurnedByJpegtranIsStale) {
  if (!HaveJpegtran()) GTEST_SKIP() << "jpegtran is not installed";
  nelu_test::TempDir dir;
  // A frame of 256x64 has eyes of 128x64, which a quarter turn makes 64x128: the size gives it
  // away. A frame of 128x64 has square eyes of 64x64, whose size does not change, so only the
  // comparison with the right eye can tell.
  const struct {
    const char* size[2];
    // The option and its argument; the second is "" for an option that takes none.
    const char* transform[2];
    const char* line;
  } cases[] = {
      {{"256", "64"},
       {"-rotate", "90"},
       "error: stale metadata: the left eye is 64x128, GPano's crop is 128x64"},
      {{"128", "64"},
       {"-rotate", "90"},
       "error: stale metadata: the left eye looks turned 90 degrees clockwise against the right "
       "eye"},
      {{"128", "64"},
       {"-rotate", "180"},
       "error: stale metadata: the left eye looks turned 180 degrees against the right eye"},
      {{"128", "64"},
       {"-transpose", ""},
       "error: stale metadata: the left eye looks transposed against the right eye"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size[0]) + " " + c.transform[0]);
    const std::string photo = dir.File("photo.jpg");
    const std::string turned = dir.File("turned.jpg");
    ASSERT_EQ(
        vrphoto_test::Vrphoto({"demo", "--width", c.size[0], "--height", c.size[1], "-o", photo})
            .status,
        0);
    std::vector<std::string> jpegtran = {"jpegtran", c.transform[0]};
    // An empty string must not be passed on, since it would reach jpegtran as an argument of its
    // own.
    if (*c.transform[1] != '\0') jpegtran.push_back(c.transform[1]);
    for (const char* word : {"-copy", "all", "-outfile"}) jpegtran.push_back(word);
    // The word after -outfile is the file to write, and the input comes last, so these two lines
    // must keep their order.
    jpegtran.push_back(turned);
    jpegtran.push_back(photo);
    ASSERT_EQ(nelu_test::RunCommand(jpegtran).status, 0);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", turned});
    // Stale metadata is an error, unlike swapped eyes, so the status has to be 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(HasLine(run.out, c.line)) << run.out;
  }
}

// Anything given as FILE: one line and exit 1, without hanging. (A
// directory stands for the files in it: CmdCheckManyFilesTest.)
TEST(CmdCheckTest, FilesThatAreNoPhotoGiveOneLine) {
  nelu_test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  // Opening a FIFO for reading waits until something opens it for writing, and /dev/zero has no
  // end. Both cases finish only if check looks at the kind of file before it reads.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string file;
    // The text ends with its newline, because it is compared together with the summary line that
    // follows.
    const char* out;  // "" when the line is on stderr
    const char* err;
  } cases[] = {
      {"/dev/zero", "", "not a regular file (a device)"},
      {fifo, "", "not a regular file (a FIFO)"},
      {dir.Write("empty.jpg", ""), "error: the file is empty (offset 0)\n", ""},
      {dir.Write("plain.jpg", "\xFF\xD8\xFF\xD9"), "error: EOI before the image data (offset 2)\n",
       ""},
      {dir.Write("exif-only.jpg", Eye(16, 16, 1)),
       "error: no standard XMP segment: not a VR photo (APP1 segments)\n", ""},
  };
  for (const auto& c : cases) {
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", c.file});
    EXPECT_EQ(run.status, 1) << c.file;
    // A regular file that is no VR photo gives a finding and a summary on stdout. A path that is
    // not a regular file is refused on stderr, with the command's name and without a summary.
    if (*c.out != '\0') {
      EXPECT_EQ(run.out, c.out + c.file + ": 1 error, 0 warnings\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "vrphoto check: " + c.file + ": " + c.err + "\n");
    }
  }
}

TEST(CmdCheckTest, JsonHoldsTheFindingsAndTheCounts) {
  nelu_test::TempDir dir;
  const std::string file = dir.Write(
      "photo.jpg", EditedPacket([](std::string* standard, std::string*) {
        // The photo gets two faults of different severity: a heading below the range and a crop
        // height of 30 against the eye's 32. The third expected finding comes from the fixture's
        // 128x32 panorama.
        Replace(standard, "InitialViewHeadingDegrees=\"135\"", "InitialViewHeadingDegrees=\"-5\"");
        Replace(standard, "CroppedAreaImageHeightPixels=\"32\"",
                "CroppedAreaImageHeightPixels=\"30\"");
      }));
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"check", file, "--json"});
  EXPECT_EQ(run.status, 1);
  const nlohmann::json out = nlohmann::json::parse(run.out);
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, any
  // other list an array. The findings are thus an array whose order is compared too: the error
  // comes last, so they are not sorted by severity.
  const nlohmann::json expected = {
      {"file", file},
      {"findings",
       {{{"severity", "warning"},
         {"what", "the initial view heading -5 is outside [0, 360)"},
         {"where", "GPano:InitialViewHeadingDegrees (standard XMP)"}},
        {{"severity", "warning"},
         {"what",
          "the full panorama 128x32 is not 2:1: an equirectangular sphere is twice as wide as it "
          "is high"},
         {"where", "GPano"}},
        {{"severity", "error"},
         {"what", "GPano's cropped size 64x30 is not the left eye's 64x32"},
         {"where", "GPano, left eye"}}}},
      {"errors", 1},
      {"warnings", 2}};
  EXPECT_EQ(out, expected) << run.out;
}

}  // namespace

namespace {

using ::testing::Not;

// The descriptions added below are siblings of those already in the packet, and a namespace
// declared on one element does not reach its siblings. Each added one therefore declares its own.
const char kGImageNs[] = "xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\"";
const char kNoteNs[] = "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"";

// `text` with `description` added as the last rdf:Description of its packet.
void AddDescription(std::string* packet, const std::string& description) {
  // The closing tag is put back behind the new text, so calls can follow one another and each adds
  // its description after the earlier ones.
  Replace(packet, "</rdf:RDF>", description + "</rdf:RDF>");
}

// The small photo with a second GUID in its standard packet, whose chunk
// (a packet with another right eye) follows the photo's own chunks.
std::string TwoGuids() {
  const std::string other_packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" " +
      std::string(kGImageNs) + " GImage:Data=\"QUJD\"/></rdf:RDF></x:xmpmeta>";
  // The second packet's GUID is its true MD5 and its chunk below is complete, so the two names in
  // the standard packet are the fault, not a damaged chunk.
  const std::string other_guid = Md5Hex(other_packet);
  const std::string photo = EditedPacket([&](std::string* standard, std::string*) {
    AddDescription(standard, "<rdf:Description rdf:about=\"\" " + std::string(kNoteNs) +
                                 " xmpNote:HasExtendedXMP=\"" + other_guid + "\"/>");
  });
  bool ok = false;
  std::vector<RawSegment> segments = xmp_test::SplitJpeg(photo, &ok);
  EXPECT_TRUE(ok);
  const size_t standard = IndexOf(segments, xmp_test::IsStandardXmp);
  // The chunk goes directly behind the standard segment. It is added after EditedPacket has
  // finished, because PutTogether writes chunks for one extended packet only. The whole packet
  // fits into one chunk at offset 0.
  segments.insert(segments.begin() + standard + 1,
                  {0xE1, 0,
                   kExtendedSignature + other_guid + BigEndian32(other_packet.size()) +
                       BigEndian32(0) + other_packet});
  return xmp_test::JoinJpeg(segments);
}

struct AmbiguousFile {
  const char* name;
  std::function<std::string()> make;
  const char* check_line;  // check's error line starts with this
  int inspect_status;      // 1: inspect and extract fail with `tool_line`
  // With inspect_status 0 this is the start of a line on inspect's stdout. With 1 it is the
  // complete reason, compared exactly on stderr for inspect and for extract.
  const char* tool_line;   // inspect's line (status 0), or the failure's reason
  // This can differ from inspect_status: with GImage:Data given twice, inspect shows the photo and
  // says so, but extract has no single right eye to write and fails. A doubled GPano value does
  // not hinder extract.
  int extract_status;
};

// Files that readers can take two ways, or whose extended packet the
// library does not read: check reports each as an error, and inspect and
// extract show or refuse the same thing.
const AmbiguousFile kAmbiguousFiles[] = {
    {"DataInTwoDescriptions",
     [] {
       // PutTogether computes the GUID over the changed packet, so the MD5 agrees and the doubled
       // value is the fault that shows.
       return EditedPacket([](std::string*, std::string* extended) {
         AddDescription(extended, "<rdf:Description rdf:about=\"\" " + std::string(kGImageNs) +
                                      " GImage:Data=\"QUJD\"/>");
       });
     },
     "error: GImage:Data is given more than once: readers refuse it, ExifTool takes the last", 0,
     "GImage: image/jpeg, GImage:Data given more than once (not read)", 1},
    {"DataAsAttributeAndElement",
     [] {
       return EditedPacket([](std::string*, std::string* extended) {
         // The self-closing end of the last description is opened up so that it can take a child
         // element. The same property then stands in one description as an attribute and as an
         // element. The search text includes the line break and indentation of the fixture's
         // packet.
         Replace(extended, "/>\n  </rdf:RDF>",
                 "><GImage:Data>QUJD</GImage:Data></rdf:Description></rdf:RDF>");
       });
     },
     "error: GImage:Data is given more than once", 0,
     "GImage: image/jpeg, GImage:Data given more than once (not read)", 1},
    {"DataInBothPackets",
     [] {
       return EditedPacket([](std::string* standard, std::string*) {
         // The photo's own value is in the extended packet and this one goes into the standard
         // packet, so neither packet alone gives the property twice.
         AddDescription(standard, "<rdf:Description rdf:about=\"\" " + std::string(kGImageNs) +
                                      " GImage:Data=\"QUJD\"/>");
       });
     },
     "error: GImage:Data is given more than once", 0,
     "GImage: image/jpeg, GImage:Data given more than once (not read)", 1},
    {"GPanoInTwoDescriptions",
     [] {
       return EditedPacket([](std::string* standard, std::string*) {
         AddDescription(standard,
                        "<rdf:Description rdf:about=\"\" "
                        "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
                        "GPano:CroppedAreaLeftPixels=\"0\"/>");
       });
     },
     "error: GPano:CroppedAreaLeftPixels is given more than once", 0,
     "GPano: GPano:CroppedAreaLeftPixels given more than once (not read)", 0},
    {"GPanoInBothPackets",
     [] {
       return EditedPacket([](std::string*, std::string* extended) {
         // The added value is 0 and the standard packet's is 16. Inspect must show 16, which
         // proves that the standard packet was the one taken.
         AddDescription(extended,
                        "<rdf:Description rdf:about=\"\" "
                        "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
                        "GPano:CroppedAreaLeftPixels=\"0\"/>");
       });
     },
     "error: GPano:CroppedAreaLeftPixels is in both packets: readers take the standard one", 0,
     "  cropped_area_left_pixels: 16", 0},
    {"TwoGuids", TwoGuids,
     "error: extended packet refused: xmpNote:HasExtendedXMP given more than once", 1,
     "extended packet refused: xmpNote:HasExtendedXMP given more than once", 1},
    {"TooManyNodes",
     [] {
       return EditedPacket([](std::string*, std::string* extended) {
         std::string many;
         // 250000 empty elements are above the limit of 200000. At four characters each they add a
         // million bytes, so the packet is written as 16 chunks and must be assembled before its
         // nodes can be counted.
         for (int i = 0; i < 250000; ++i) many += "<a/>";
         AddDescription(extended, "<rdf:Description rdf:about=\"\">" + many + "</rdf:Description>");
       });
     },
     "error: extended packet refused: too many nodes (more than 200000)", 1,
     "extended packet refused: too many nodes (more than 200000)", 1},
    {"DoctypeInTheExtendedPacket",
     [] {
       return EditedPacket([](std::string*, std::string* extended) {
         // The declared entity is not used in the packet: the declaration alone has to lead to the
         // refusal.
         extended->insert(0, "<!DOCTYPE x:xmpmeta [<!ENTITY a \"b\">]>");
       });
     },
     "error: extended packet refused: document type declaration", 1,
     "extended packet refused: document type declaration", 1},
    {"ExtendedPacketNotWellFormed",
     [] {
       return EditedPacket([](std::string*, std::string* extended) {
         // The GUID is computed over the broken text, so the chunks and the MD5 agree and the XML
         // parser is the one to object.
         Replace(extended, "</rdf:RDF>", "</rdf:X>");
       });
     },
     "error: extended packet refused: not well-formed XML: line 5: Opening and ending tag "
     "mismatch: RDF line 3 and X",
     1,
     "extended packet refused: not well-formed XML: line 5: Opening and ending tag mismatch: RDF "
     "line 3 and X",
     1},
};

void PrintTo(const AmbiguousFile& file, std::ostream* os) { *os << file.name; }

class AmbiguousFileTest : public ::testing::TestWithParam<AmbiguousFile> {};

TEST_P(AmbiguousFileTest, CheckInspectAndExtractAgree) {
  const AmbiguousFile& c = GetParam();
  nelu_test::TempDir dir;
  const std::string file = dir.Write("photo.jpg", c.make());
  const nelu_test::CommandResult check = vrphoto_test::Vrphoto({"check", file});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(HasLine(check.out, c.check_line)) << check.out;
  // A value given twice is not read, but it is there, so check must not report it as missing as
  // well.
  EXPECT_THAT(check.out, Not(HasSubstr("is missing"))) << "one line for the one fault";

  const nelu_test::CommandResult inspect = vrphoto_test::Vrphoto({"inspect", file});
  EXPECT_EQ(inspect.status, c.inspect_status) << inspect.out << inspect.err;
  if (c.inspect_status == 0) {
    EXPECT_TRUE(HasLine(inspect.out, c.tool_line)) << inspect.out;
  } else {
    // The complete stderr is compared, so inspect has to give this reason and nothing besides.
    EXPECT_EQ(inspect.err, "vrphoto inspect: " + file + ": " + c.tool_line + "\n");
  }

  const std::string image = dir.path() + "/right.jpg";
  const nelu_test::CommandResult extract =
      vrphoto_test::Vrphoto({"extract", file, "--image", image});
  EXPECT_EQ(extract.status, c.extract_status) << extract.err;
  // Where inspect succeeds and extract alone fails, its message is not compared here, only its
  // status.
  if (c.inspect_status == 1) {
    EXPECT_EQ(extract.err, "vrphoto extract: " + file + ": " + c.tool_line + "\n");
  }
  struct stat st;
  // The image file must exist exactly when extract succeeded, so a refused photo must not leave an
  // empty or partial picture behind.
  EXPECT_EQ(stat(image.c_str(), &st) == 0, c.extract_status == 0);
}

INSTANTIATE_TEST_SUITE_P(Files, AmbiguousFileTest, ::testing::ValuesIn(kAmbiguousFiles),
                         [](const ::testing::TestParamInfo<AmbiguousFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
