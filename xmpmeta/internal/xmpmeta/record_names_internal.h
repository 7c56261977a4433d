// The names of the VR photo records' properties: one table each, which
// the records' writing and reading (and the vrphoto tool) share. Not
// installed.
#ifndef XMPMETA_RECORD_NAMES_INTERNAL_H_
#define XMPMETA_RECORD_NAMES_INTERNAL_H_

namespace xmpmeta {
namespace record_names {

// A record's namespace: the prefix our writer binds and the URI that
// identifies it (a reader goes by the URI; other writers may choose other
// prefixes).
struct Namespace {
  const char* prefix;
  const char* uri;
};

namespace gpano {
constexpr Namespace kNamespace = {"GPano", "http://ns.google.com/photos/1.0/panorama/"};
constexpr char kCroppedAreaLeftPixels[] = "CroppedAreaLeftPixels";
constexpr char kCroppedAreaTopPixels[] = "CroppedAreaTopPixels";
constexpr char kCroppedAreaImageWidthPixels[] = "CroppedAreaImageWidthPixels";
constexpr char kCroppedAreaImageHeightPixels[] = "CroppedAreaImageHeightPixels";
constexpr char kFullPanoWidthPixels[] = "FullPanoWidthPixels";
constexpr char kFullPanoHeightPixels[] = "FullPanoHeightPixels";
// Alternative names of the full size, accepted on reading only.
constexpr char kFullPanoImageWidthPixels[] = "FullPanoImageWidthPixels";
constexpr char kFullPanoImageHeightPixels[] = "FullPanoImageHeightPixels";
constexpr char kInitialViewHeadingDegrees[] = "InitialViewHeadingDegrees";
constexpr char kPoseHeadingDegrees[] = "PoseHeadingDegrees";
constexpr char kProjectionType[] = "ProjectionType";
constexpr char kUsePanoramaViewer[] = "UsePanoramaViewer";
}  // namespace gpano

namespace gimage {
constexpr Namespace kNamespace = {"GImage", "http://ns.google.com/photos/1.0/image/"};
}  // namespace gimage

namespace gaudio {
constexpr Namespace kNamespace = {"GAudio", "http://ns.google.com/photos/1.0/audio/"};
}  // namespace gaudio

// The properties of both media records.
constexpr char kMime[] = "Mime";
constexpr char kData[] = "Data";

// xmpNote:HasExtendedXMP, the GUID of the extended packet, in the standard one.
constexpr Namespace kNoteNamespace = {"xmpNote", "http://ns.adobe.com/xmp/note/"};
constexpr char kHasExtendedXmp[] = "HasExtendedXMP";

}  // namespace record_names
}  // namespace xmpmeta

#endif  // XMPMETA_RECORD_NAMES_INTERNAL_H_
