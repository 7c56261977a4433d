// One photo loader for the commands that read what a VR photo holds: its
// XMP (both packets), the GPano record and the values it cannot tell apart
// from its defaults, the GImage and GAudio records, and the scan of its
// extended XMP chunks, which runs on a second reader of the file while the
// packets are read and parsed.
#ifndef VRPHOTO_PHOTO_LOADER_H_
#define VRPHOTO_PHOTO_LOADER_H_

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "extended_xmp.h"
#include "input_file.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser_internal.h"

namespace vrphoto {

// One embedded media record as far as it could be read.
struct Media {
  bool present = false;  // the record's Mime is in the standard packet
  std::string mime;
  bool data_read = false;  // Data found and decoded
  std::string data;
  bool data_in_extended = false;  // the extended packet carries Data
  std::string repeated;           // "Mime" or "Data" when given more than once
};

// The GPano values that the record cannot tell apart from its defaults.
struct GPanoFound {
  bool heading_computed = false;  // InitialViewHeadingDegrees absent or not an integer
  std::optional<std::string> pose_heading;
  std::optional<std::string> projection;
  std::optional<std::string> use_viewer;
};

// The extended chunks of every GUID read and digested (ReadExtendedXmpChunks)
// on a second reader of the file, on a thread of its own, from the moment
// the file is open: the digest, the longest part of reading a photo, is
// computed while the library reads and decodes the packets and the outputs
// are written. The thread is joined by Wait() or, at the latest, by the
// destructor.
class BackgroundScan {
 public:
  BackgroundScan() = default;
  ~BackgroundScan() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;

  // Starts the scan; where no thread can be started (the system's limit on
  // threads or memory), scans on the calling thread before it returns.
  bool Start(const InputFile& in, std::string* reason) {
    if (!file_.OpenSame(in, reason)) return false;
    try {
      thread_ = std::thread([this] { Scan(); });
    } catch (const std::system_error&) {
      Scan();
    }
    started_ = true;
    return true;
  }

  bool pending() const { return started_; }  // started, not yet waited for

  // Waits for the scan and gives the scan of `guid`; false with *reason
  // when it could not be done.
  bool Wait(const std::string& guid, ExtendedXmpScan* scan, std::string* reason) {
    if (thread_.joinable()) thread_.join();
    started_ = false;
    if (failed_) {
      *reason = "out of memory while scanning the extended XMP";
      return false;
    }
    if (file_.ReadFailed(reason)) return false;
    *scan = chunks_.Select(guid);
    return true;
  }

 private:
  void Scan() {
    try {
      ReadExtendedXmpChunks(&file_.stream(), &chunks_);
    } catch (...) {
      failed_ = true;  // out of memory: a chunk held before its turn
    }
  }

  InputFile file_;
  std::thread thread_;
  bool started_ = false;
  ExtendedXmpChunks chunks_;
  bool failed_ = false;
};

// Everything inspect, extract, preview and view report about one file, and
// (its XMP, the GUID and the scan: ReadPhotoXmp) what check checks.
struct Photo {
  xmpmeta::XmpData xmp;
  xmpmeta::XmpReadStatus status;  // why the XMP reader gave false
  std::string reader_message;     // the XMP reader's last message
  std::string gpano_repeated;     // a GPano property given more than once
  std::unique_ptr<xmpmeta::GPano> gpano;
  GPanoFound found;
  Media image;
  Media audio;
  // Its guid: NamedExtendedGuid (set before the scan is done, which fills
  // the rest).
  ExtendedXmpScan extended;
  BackgroundScan scan;
};

// The reason LoadPhoto and FinishScan give when memory runs out.
constexpr char kOutOfMemory[] = "out of memory";

// Reads the metadata of the open file `in`; false with *reason when it
// cannot be read or is not a VR photo (no readable standard XMP packet, or
// neither GPano nor GImage in it), and "out of memory" when memory runs out
// (in the library's reader or in the decoding of a record's data). The
// extended chunks are scanned and digested on a second reader of the file
// meanwhile (BackgroundScan; it holds one buffer for chunks in order, so
// the two do not add up in memory); FinishScan() waits for it.
bool LoadPhoto(InputFile* in, Photo* photo, std::string* reason);

// The first step of LoadPhoto, all that check takes of it: starts the scan
// of the extended chunks, reads both packets (xmp, status, reader_message:
// a standard packet that was read stays when the extended one cannot be)
// and takes the GUID (extended.guid). False with *reason when the file
// cannot be read or a second reader of it cannot be opened, and "out of
// memory" when the library's reader runs out of memory; no verdict on the
// packets is made.
bool ReadPhotoXmp(InputFile* in, Photo* photo, std::string* reason);

// The GUID of the extended packet that the standard packet of `xmp` names,
// taken as the library's reader takes it: xmpNote:HasExtendedXMP of the
// standard packet (by its namespace URI); "" when it is absent, given more
// than once (the reader then reads no extended packet) or unreadable.
std::string NamedExtendedGuid(const xmpmeta::XmpData& xmp);

// Waits for the photo's extended chunks to be scanned, if they still are.
bool FinishScan(Photo* photo, std::string* reason);

// The values of `xmp` that `gpano` (its record) cannot tell apart from its
// defaults.
void ReadGPanoFound(const xmpmeta::XmpData& xmp, const xmpmeta::GPano& gpano, GPanoFound* found);

// Where opening a photo stopped.
enum class OpenStep { kOpened, kFile, kContent };

// "not a JPEG: ..." when the open file `in` does not start with SOI, else "".
std::string NotAJpeg(InputFile* in);

// Opens `file` and reads its metadata (LoadPhoto, after NotAJpeg); *step
// tells where a failure came: the file (it cannot be read, or memory ran
// out) or its content.
OpenStep OpenPhoto(const std::string& file, InputFile* in, Photo* photo, std::string* reason);

// Why the extended packet's digest cannot be taken as matching; "" when it
// matches.
std::string DigestProblem(const ExtendedXmpScan& scan);

// The text of a property of the record of namespace `uri` as the file
// holds it (standard packet first, then the extended one); nullopt when
// absent or unreadable.
std::optional<std::string> FoundText(const xmpmeta::XmpData& xmp, const char* uri,
                                     const char* name);

}  // namespace vrphoto

#endif  // VRPHOTO_PHOTO_LOADER_H_
