// The photo loader of the commands that read a VR photo.
#include "photo_loader.h"

#include <android/log_capture_internal.h>

#include <new>

#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/media_record_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"

namespace vrphoto {
namespace {

namespace names = xmpmeta::record_names;

// The message of an XMP log line "<file>:<line> <message>\n".
std::string MessageOf(const std::string& text) {
  std::string message = text;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  size_t blank = message.find(' ');
  return blank == std::string::npos ? message : message.substr(blank + 1);
}

// Reads the media record of `names` as the library's reader does (the
// record's own rules, media_record_internal.h). Throws std::bad_alloc when
// memory runs out.
void ReadMedia(const xmpmeta::XmpData& xmp, const names::Namespace& ns, Media* media) {
  media->present = xmpmeta::media_record::MimePresent(ns, xmp);
  if (!media->present) return;
  xmpmeta::vr_photo_reader::RecordProperties properties(xmp, ns.uri);
  const xmpmeta::FoundProperty mime = xmpmeta::media_record::FindMime(&properties);
  const xmpmeta::FoundProperty data =
      xmpmeta::media_record::FindData(&properties, &media->data_in_extended);
  if (mime.repeated()) media->repeated = names::kMime;
  if (data.repeated()) media->repeated = names::kData;
  media->data_read = xmpmeta::media_record::Read(ns, xmp, &media->mime, &media->data);
  if (!media->data_read) {
    media->data.clear();
    media->mime.clear();
    xmpmeta::PropertyText(mime, &media->mime);
  }
}

// Reads the XMP of `stream` into *xmp (with the extended packet unless
// `skip_extended`), keeping why it failed in *status and the reader's last
// message in *message.
void ReadXmp(std::istream* stream, bool skip_extended, xmpmeta::XmpData* xmp,
             xmpmeta::XmpReadStatus* status, std::string* message) {
  // This thread's lines only: other files may be read at the same time.
  android_host::ScopedThreadLogCapture capture;
  stream->clear();
  stream->seekg(0);
  xmpmeta::ReadXmpWithStatus(stream, skip_extended, xmp, status);
  for (const auto& record : capture.Stop()) {
    if (record.text.rfind("xmp_parser.cc:", 0) == 0) *message = MessageOf(record.text);
  }
}

// Whether any GPano property the record reads is given more than once
// where the record takes it; its name in *name.
bool GPanoRepeated(const xmpmeta::XmpData& xmp, std::string* name) {
  namespace gp = names::gpano;
  xmpmeta::vr_photo_reader::RecordProperties properties(xmp, gp::kNamespace.uri);
  for (const char* property :
       {gp::kCroppedAreaLeftPixels, gp::kCroppedAreaTopPixels, gp::kCroppedAreaImageWidthPixels,
        gp::kCroppedAreaImageHeightPixels, gp::kFullPanoWidthPixels, gp::kFullPanoImageWidthPixels,
        gp::kFullPanoHeightPixels, gp::kFullPanoImageHeightPixels, gp::kInitialViewHeadingDegrees,
        gp::kPoseHeadingDegrees, gp::kProjectionType, gp::kUsePanoramaViewer}) {
    if (properties.StandardFirst(property).repeated()) {
      *name = property;
      return true;
    }
  }
  return false;
}

bool LoadPhotoRecords(InputFile* in, Photo* photo, std::string* reason) {
  if (!ReadPhotoXmp(in, photo, reason)) return false;
  if (photo->xmp.StandardSection() == nullptr &&
      photo->status.reason.rfind("not well-formed", 0) == 0) {
    *reason = "the standard XMP packet is " + photo->status.reason;
    return false;
  }
  if (photo->xmp.StandardSection() == nullptr) {
    *reason = "not a VR photo: no readable XMP";
    if (!photo->reader_message.empty()) *reason += " (" + photo->reader_message + ")";
    return false;
  }
  photo->gpano = xmpmeta::GPano::FromXmp(photo->xmp);
  if (photo->gpano != nullptr) {
    ReadGPanoFound(photo->xmp, *photo->gpano, &photo->found);
  } else {
    GPanoRepeated(photo->xmp, &photo->gpano_repeated);
  }
  ReadMedia(photo->xmp, names::gimage::kNamespace, &photo->image);
  ReadMedia(photo->xmp, names::gaudio::kNamespace, &photo->audio);
  if (photo->gpano == nullptr && photo->gpano_repeated.empty() && !photo->image.present) {
    *reason = "not a VR photo: no GPano or GImage metadata";
    return false;
  }
  if (photo->status.failure == xmpmeta::XmpReadStatus::kExtendedRefused) {
    *reason = "extended packet refused: " + photo->status.reason;
    return false;
  }
  return true;
}

}  // namespace

bool ReadPhotoXmp(InputFile* in, Photo* photo, std::string* reason) {
  if (!photo->scan.Start(*in, reason)) return false;
  // Both packets; a standard packet that was read stays when the extended
  // one cannot be (the reader's message then says why).
  ReadXmp(&in->stream(), false, &photo->xmp, &photo->status, &photo->reader_message);
  if (in->ReadFailed(reason)) return false;
  if (photo->status.failure == xmpmeta::XmpReadStatus::kOutOfMemory) {
    *reason = kOutOfMemory;
    return false;
  }
  photo->extended.guid = NamedExtendedGuid(photo->xmp);
  return true;
}

std::string NamedExtendedGuid(const xmpmeta::XmpData& xmp) {
  std::string guid;
  if (xmp.StandardSection() == nullptr) return guid;
  const xmpmeta::FoundProperty named = xmpmeta::PacketDescriptions(xmp.StandardSection())
                                           .Find(names::kNoteNamespace.uri, names::kHasExtendedXmp);
  if (!named.repeated()) xmpmeta::PropertyText(named, &guid);
  return guid;
}

void ReadGPanoFound(const xmpmeta::XmpData& xmp, const xmpmeta::GPano& gpano, GPanoFound* found) {
  const char* uri = names::gpano::kNamespace.uri;
  const std::optional<std::string> heading =
      FoundText(xmp, uri, names::gpano::kInitialViewHeadingDegrees);
  int32_t value = 0;
  found->heading_computed = !heading || !xmpmeta::safe_strto32_base(*heading, &value, 10) ||
                            value != gpano.GetPanoMetaData().initial_view_heading_degrees;
  found->pose_heading = FoundText(xmp, uri, names::gpano::kPoseHeadingDegrees);
  found->projection = FoundText(xmp, uri, names::gpano::kProjectionType);
  found->use_viewer = FoundText(xmp, uri, names::gpano::kUsePanoramaViewer);
}

bool FinishScan(Photo* photo, std::string* reason) {
  const std::string guid = photo->extended.guid;
  return !photo->scan.pending() || photo->scan.Wait(guid, &photo->extended, reason);
}

std::optional<std::string> FoundText(const xmpmeta::XmpData& xmp, const char* uri,
                                     const char* name) {
  std::string text;
  if (!xmpmeta::PropertyText(
          xmpmeta::vr_photo_reader::RecordProperties(xmp, uri).StandardFirst(name), &text)) {
    return std::nullopt;
  }
  return text;
}

// LoadPhotoRecords, with out of memory (in the library's reader or in the
// decoding of a record's data) as a failure "out of memory".
bool LoadPhoto(InputFile* in, Photo* photo, std::string* reason) {
  try {
    return LoadPhotoRecords(in, photo, reason);
  } catch (const std::bad_alloc&) {
    *reason = kOutOfMemory;
    return false;
  }
}

std::string NotAJpeg(InputFile* in) {
  char head[2] = {0, 0};
  in->stream().clear();
  in->stream().seekg(0);
  in->stream().read(head, 2);
  const std::streamsize got = in->stream().gcount();
  in->stream().clear();
  in->stream().seekg(0);
  if (got == 2 && head[0] == '\xFF' && head[1] == '\xD8') return "";
  if (got == 0) return "not a JPEG: the file is empty";
  return "not a JPEG: the file does not start with SOI (FF D8), but " +
         xmpmeta::SpacedHex(std::string(head, static_cast<size_t>(got)), 2);
}

OpenStep OpenPhoto(const std::string& file, InputFile* in, Photo* photo, std::string* reason) {
  if (!in->Open(file, reason)) return OpenStep::kFile;
  *reason = NotAJpeg(in);
  if (!reason->empty()) return OpenStep::kContent;
  if (!LoadPhoto(in, photo, reason)) {
    std::string unused;
    return in->ReadFailed(&unused) || *reason == kOutOfMemory ? OpenStep::kFile
                                                              : OpenStep::kContent;
  }
  return OpenStep::kOpened;
}

std::string DigestProblem(const ExtendedXmpScan& scan) {
  if (scan.digest_matches) return "";
  if (scan.guid.empty()) return "no GUID named";
  if (scan.complete) return "digest does not match (MD5 " + scan.md5_hex + ")";
  if (scan.matching_segments == 0) return "no chunk has that GUID";
  return scan.problem;
}

}  // namespace vrphoto
