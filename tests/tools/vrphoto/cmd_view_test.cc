// vrphoto view as a user runs it: the page holds the left eye (the photo's
// own JPEG data less its APP1 segments), the right eye (the GImage bytes),
// the GPano values and the check verdict the other commands give, and the
// bundled viewer once, within photo x 1.4 + bundle bytes; a photo that
// cannot be shown gives one line and exit 1 and writes no page. The page in
// a browser is tested by tests/browser/view_browser_test.cjs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/xmp_segments_util.h"

namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// The viewer bundle of this build ("" when it was built without one).
std::string Bundle() {
  static const std::string bundle =
      *NELU_VIEWER_BUNDLE_FILE == '\0' ? "" : nelu_test::ReadFile(NELU_VIEWER_BUNDLE_FILE);
  return bundle;
}

#define SKIP_WITHOUT_BUNDLE() \
  if (Bundle().empty())       \
  GTEST_SKIP() << "this build has no viewer bundle (no node and npm, or NELU_BUILD_VIEWER off)"

// The text of the page's <script> element with the id `id`.
std::string ScriptText(const std::string& page, const std::string& id) {
  const std::string open = "id=\"" + id + "\">";
  const size_t start = page.find(open);
  if (start == std::string::npos) return "";
  const size_t end = page.find("</script>", start);
  return page.substr(start + open.size(), end - start - open.size());
}

std::string FromBase64(const std::string& text) {
  std::string bytes;
  EXPECT_TRUE(xmpmeta::DecodeBase64(text, &bytes));
  return bytes;
}

// The segments of `jpeg` other than APP1, and the scan, as SplitJpeg gives
// them.
std::vector<std::pair<int, std::string>> NonApp1Segments(const std::string& jpeg) {
  bool ok = false;
  std::vector<std::pair<int, std::string>> out;
  for (const xmp_test::RawSegment& s : xmp_test::SplitJpeg(jpeg, &ok)) {
    if (s.marker != 0xE1) out.emplace_back(s.marker, s.payload);
  }
  EXPECT_TRUE(ok);
  return out;
}

bool HasApp1(const std::string& jpeg) {
  bool ok = false;
  for (const xmp_test::RawSegment& s : xmp_test::SplitJpeg(jpeg, &ok)) {
    if (s.marker == 0xE1) return true;
  }
  return false;
}

json RunJson(const std::vector<std::string>& args) {
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
  EXPECT_EQ(run.status == 0 || run.status == 1, true) << run.err;
  return json::parse(run.out);
}

// `photo` with the first `from` of its bytes replaced by `to` (of the same
// length, so that every segment length stays right).
std::string Edited(std::string photo, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  const size_t at = photo.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) photo.replace(at, from.size(), to);
  return photo;
}

// `photo` with `from` replaced by `to` in its standard XMP packet (whose
// segment length follows).
std::string EditedPacket(const std::string& photo, const std::string& from, const std::string& to) {
  bool ok = false;
  std::vector<xmp_test::RawSegment> segments = xmp_test::SplitJpeg(photo, &ok);
  EXPECT_TRUE(ok);
  for (xmp_test::RawSegment& s : segments) {
    if (!xmp_test::IsStandardXmp(s)) continue;
    const size_t at = s.payload.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.payload.replace(at, from.size(), to);
  }
  return xmp_test::JoinJpeg(segments);
}

// Our own photos (the fixture, the demo scene), one with a check error,
// which is shown in the page, not refused, and one with only a note, which
// counts as neither.
TEST(CmdViewTest, PageHoldsBothEyesTheGeometryTheVerdictAndTheBundle) {
  SKIP_WITHOUT_BUNDLE();
  nelu_test::TempDir dir;
  ASSERT_EQ(vrphoto_test::Vrphoto(
                {"demo", "--width", "1024", "--height", "512", "-o", dir.File("demo.jpg")})
                .status,
            0);
  const std::string fixture = vrphoto_test::SmallVrPhoto();
  const struct {
    const char* name;
    std::string photo;
    int errors;
  } cases[] = {
      {"fixture.jpg", fixture, 0},
      {"demo.jpg", nelu_test::ReadFile(dir.File("demo.jpg")), 0},
      {"narrow-crop.jpg",
       Edited(fixture, "CroppedAreaImageWidthPixels=\"64\"", "CroppedAreaImageWidthPixels=\"60\""),
       1},
      // Only a note (the heading is computed from the crop): no warning.
      {"no-heading.jpg", EditedPacket(fixture, "GPano:InitialViewHeadingDegrees=\"135\"", ""), 0},
      // TEM after the SOI: read past, as libjpeg reads it, and kept.
      {"tem.jpg", fixture.substr(0, 2) + "\xFF\x01" + fixture.substr(2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write(c.name, c.photo);
    const std::string page_file = dir.File(std::string(c.name) + ".html");
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"view", file, "-o", page_file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::string page = nelu_test::ReadFile(page_file);

    const std::string left = FromBase64(ScriptText(page, "vr-left"));
    EXPECT_FALSE(HasApp1(left));
    EXPECT_EQ(NonApp1Segments(left), NonApp1Segments(c.photo));
    ASSERT_EQ(vrphoto_test::Vrphoto({"extract", file, "--image", dir.File("right.jpg")}).status, 0);
    const std::string right = nelu_test::ReadFile(dir.File("right.jpg"));
    EXPECT_EQ(FromBase64(ScriptText(page, "vr-right")), right);

    const json meta = json::parse(ScriptText(page, "vr-meta"));
    const json inspected = RunJson({"inspect", "--json", file})["gpano"];
    for (const auto& item : inspected.items()) {
      EXPECT_EQ(meta["gpano"][item.key()], item.value()) << item.key();
    }
    EXPECT_EQ(meta["gpano"]["initial_view_pitch_degrees"], nullptr);
    int width = 0, height = 0;
    ASSERT_TRUE(nelu_test::DecodesCleanly(c.photo, &width, &height));
    EXPECT_EQ(meta["left"], (json{{"width", width}, {"height", height}, {"bytes", left.size()}}));
    EXPECT_EQ(meta["right"]["bytes"], right.size());
    EXPECT_EQ(meta["photo_bytes"], c.photo.size());
    const json checked = RunJson({"check", "--json", file});
    EXPECT_EQ(meta["check"]["findings"], checked["findings"]);
    EXPECT_EQ(meta["check"]["errors"], c.errors);
    EXPECT_EQ(meta["check"]["errors"], checked["errors"]);
    EXPECT_EQ(meta["check"]["warnings"], checked["warnings"]);

    const size_t at = page.find("<script>" + Bundle() + "</script>");
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(page.find(Bundle(), at + Bundle().size()), std::string::npos);
    EXPECT_LE(page.size(), c.photo.size() * 1.4 + Bundle().size())
        << "photo " << c.photo.size() << ", bundle " << Bundle().size();
  }
}

// InitialViewPitchDegrees, which the GPano record does not hold, is read
// when the file has a number of degrees in [-90, 90].
TEST(CmdViewTest, TheInitialPitchIsTakenWhenTheFileGivesOne) {
  SKIP_WITHOUT_BUNDLE();
  nelu_test::TempDir dir;
  const struct {
    const char* text;
    json pitch;
  } cases[] = {{"-12.5", -12.5}, {"20", 20},      {"90", 90},
               {"95", nullptr},  {"up", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = dir.Write(
        "photo.jpg", EditedPacket(vrphoto_test::SmallVrPhoto(), "InitialViewHeadingDegrees=\"135\"",
                                  std::string("InitialViewHeadingDegrees=\"135\" "
                                              "GPano:InitialViewPitchDegrees=\"") +
                                      c.text + "\""));
    ASSERT_EQ(vrphoto_test::Vrphoto({"view", file, "-o", dir.File("page.html")}).status, 0);
    const json meta =
        json::parse(ScriptText(nelu_test::ReadFile(dir.File("page.html")), "vr-meta"));
    EXPECT_EQ(meta["gpano"]["initial_view_pitch_degrees"], c.pitch);
  }
}

// Text from the photo (a MIME type that check quotes, the file's name)
// cannot end the page's script elements early: the JSON holds no '<'.
TEST(CmdViewTest, TextFromThePhotoCannotEndAScript) {
  SKIP_WITHOUT_BUNDLE();
  nelu_test::TempDir dir;
  const std::string file =
      dir.Write("<!--<script>.jpg",
                EditedPacket(vrphoto_test::SmallVrPhoto(), "image/jpeg", "&lt;/SCRIPT&gt;x"));
  ASSERT_EQ(vrphoto_test::Vrphoto({"view", file, "-o", dir.File("page.html")}).status, 0);
  const std::string page = nelu_test::ReadFile(dir.File("page.html"));
  EXPECT_EQ(page.find("</SCRIPT>x"), std::string::npos);
  EXPECT_EQ(page.find("<!--<script>"), std::string::npos);
  const json meta = json::parse(ScriptText(page, "vr-meta"));
  EXPECT_EQ(meta["file"], "<!--<script>.jpg");
  EXPECT_THAT(meta["check"]["findings"].dump(), HasSubstr("</SCRIPT>x"));
}

// Each photo that cannot be shown: exit 1, one line naming the reason, no
// page, and an existing page left as it was.
TEST(CmdViewTest, APhotoThatCannotBeShownGivesOneLineAndNoPage) {
  SKIP_WITHOUT_BUNDLE();
  nelu_test::TempDir dir;
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95);
  const std::string right = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 3), 95);
  const std::string audio = std::string("RIFF\0\0\0\0WAVEfmt ", 16) + std::string(100, 'a');
  const std::string photo = vrphoto_test::SmallVrPhoto();
  const struct {
    const char* name;
    std::string file;
    const char* reason;
  } cases[] = {
      {"no GPano",
       dir.Write("no-gpano.jpg", Edited(photo, "http://ns.google.com/photos/1.0/panorama/",
                                        "http://ns.google.com/photos/1.0/panoramX/")),
       "no GPano geometry"},
      {"no size",
       dir.Write("no-size.jpg",
                 Edited(photo, "FullPanoWidthPixels=\"128\"", "FullPanoWidthPixels=\"000\"")),
       "GPano geometry of no size: full panorama 0x32, crop 64x32"},
      {"right eye cut short",
       dir.Write("right-cut.jpg",
                 vrphoto_test::VrPhoto(left, right.substr(0, right.size() - 100), audio)),
       "the right eye does not decode: damaged"},
      {"right eye not a JPEG",
       dir.Write("right-text.jpg", vrphoto_test::VrPhoto(left, "no image at all", audio)),
       "the right eye is not a JPEG"},
      {"no right eye",
       dir.Write("no-gimage.jpg", Edited(photo, "http://ns.google.com/photos/1.0/image/",
                                         "http://ns.google.com/photos/1.0/imagX/")),
       "no right eye"},
      {"left eye cut short", dir.Write("left-cut.jpg", photo.substr(0, photo.size() - 100)),
       "the left eye does not decode: damaged"},
      {"no XMP", dir.Write("plain.jpg", left), "not a VR photo: no readable XMP"},
      {"a directory", dir.File(""), "not a regular file (a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = dir.File("page.html");
    for (const bool existing : {false, true}) {
      if (existing) {
        ASSERT_TRUE(nelu_test::WriteFile(page, "the old page"));
      }
      const std::vector<std::string> before = nelu_test::DirectoryEntries(dir.path());
      const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"view", c.file, "-o", page});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
      EXPECT_THAT(run.err, HasSubstr("vrphoto view: " + c.file + ": " + c.reason)) << run.err;
      EXPECT_EQ(nelu_test::DirectoryEntries(dir.path()), before);
      if (existing) {
        EXPECT_EQ(nelu_test::ReadFile(page), "the old page");
      }
    }
    std::remove(dir.File("page.html").c_str());
  }
}

// A build without the bundle says so in one line, before any work.
TEST(CmdViewTest, ABuildWithoutTheViewerSaysSo) {
  if (!Bundle().empty()) GTEST_SKIP() << "this build has the viewer bundle";
  nelu_test::TempDir dir;
  const std::string file = dir.Write("photo.jpg", vrphoto_test::SmallVrPhoto());
  const nelu_test::CommandResult run =
      vrphoto_test::Vrphoto({"view", file, "-o", dir.File("page.html")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vrphoto view: this vrphoto was built without the viewer script (no node and npm, or "
            "NELU_BUILD_VIEWER off)\n");
  EXPECT_EQ(nelu_test::ReadFile(dir.File("page.html")), "");
}

}  // namespace
