// Large inputs through every reader of VR photo metadata: a photo followed
// by 1 GiB of other bytes (a sparse file: nothing is written for them), the
// same metadata with no image at all before the 1 GiB, and a file whose
// segment claims more bytes than it holds. The metadata readers read only
// the segments before the scan, so their time and memory follow the
// metadata's size, not the file's; the reader of bytes in memory reads
// them in place (here 256 MiB of them, which the test itself holds).
//
// Each reader runs in a forked child: the child resets its peak resident
// size, reads, and sends back what it read, how long it took and how far
// its peak grew. Outside the sanitizers the child's address space is also
// capped 256 MiB above where it starts, so that a whole-file copy fails at
// once instead of filling the machine's memory.
#include <android/log_capture_internal.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/forked_child.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/pano_util.h"
#include "support/process_status.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_writer.h"

namespace {

#include "support/sanitizers.h"

#ifdef NELU_UNDER_SANITIZER
constexpr long kGrowthLimitKb = 64 * 1024;
#else
constexpr long kGrowthLimitKb = 32 * 1024;
#endif

constexpr off_t kFileSize = off_t{1} << 30;
constexpr size_t kMemorySize = size_t{256} << 20;

// The photo's records: a 300 KB right eye and 40 KB of audio, so that the
// extended packet spans several segments and several buffer fills.
struct Photo {
  xmpmeta::PanoMetaData pano = nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135);
  std::string image = xmp_build::RandomBytes(300 * 1000, 1);
  std::string audio = xmp_build::RandomBytes(40 * 1000, 2);
  std::string bytes;  // the JPEG file
};

std::string WritePhoto(const Photo& photo) {
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(photo.pano);
  std::unique_ptr<xmpmeta::GImage> gimage =
      xmpmeta::GImage::CreateFromData(photo.image, "image/jpeg");
  std::unique_ptr<xmpmeta::GAudio> gaudio =
      xmpmeta::GAudio::CreateFromData(photo.audio, "audio/mp4");
  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(true);
  EXPECT_TRUE(xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, gaudio.get(), xmp.get()));
  std::istringstream in(nelu_test::MakeJpeg());
  std::ostringstream out;
  EXPECT_TRUE(xmpmeta::AddXmpMetaToJpegStream(&in, *xmp, &out));
  return out.str();
}

// A file: its first bytes, and the size it is extended to with zeros.
struct LargeFile {
  const char* name;
  std::string head;
  off_t size;
  bool standard_ok;  // the standard packet reads
  bool extended_ok;  // and the extended one
};

// What a reader gave in the child.
struct Outcome {
  bool correct = false;
  double seconds = 0;
  long grown_kb = -1;  // growth of the peak resident size; -1 unknown
};

// Runs `body` in a forked child under the limits above; false when the
// child did not exit normally with a complete outcome.
bool RunInChild(const std::function<bool()>& body, Outcome* outcome, int* status) {
  const std::function<Outcome()> measured = [&body] {
#ifndef NELU_UNDER_SANITIZER
    const long vm_kb = nelu_test::ProcessStatusKb("VmSize:");
    if (vm_kb > 0) {
      const rlim_t cap = (static_cast<rlim_t>(vm_kb) << 10) + (rlim_t{256} << 20);
      rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
    }
#endif
    Outcome result;
    android_host::ScopedLogCapture quiet;
    const long rss_kb = nelu_test::StartMeasuringPeakKb();
    const auto start = std::chrono::steady_clock::now();
    result.correct = body();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rss_kb >= 0) result.grown_kb = nelu_test::ProcessStatusKb("VmHWM:") - rss_kb;
    return result;
  };
  return nelu_test::RunInForkedChild(60, measured, outcome, status) && WIFEXITED(*status) &&
         WEXITSTATUS(*status) == 0;
}

using Reader = std::function<bool(const Photo&, const LargeFile&, const std::string& path,
                                  const std::string& bytes)>;

struct NamedReader {
  const char* name;
  bool from_memory;
  Reader read;
};

std::vector<NamedReader> Readers() {
  auto xmp = [](bool from_memory, bool skip_extended) {
    return [=](const Photo&, const LargeFile& file, const std::string& path,
               const std::string& bytes) {
      xmpmeta::XmpData data;
      const bool ok = from_memory ? xmpmeta::ReadXmpFromMemory(bytes, skip_extended, &data)
                                  : xmpmeta::ReadXmpHeader(path, skip_extended, &data);
      const bool want = file.standard_ok && (skip_extended || file.extended_ok);
      return ok == want && (!ok || data.StandardSection() != nullptr);
    };
  };
  auto gimage = [](const Photo& photo, const LargeFile& file, const std::string& path,
                   const std::string&) {
    std::unique_ptr<xmpmeta::GImage> image = xmpmeta::GImage::FromJpegFile(path);
    const bool want = file.standard_ok && file.extended_ok;
    return want ? image != nullptr && image->GetData() == photo.image : image == nullptr;
  };
  auto gaudio = [](const Photo& photo, const LargeFile& file, const std::string& path,
                   const std::string&) {
    std::unique_ptr<xmpmeta::GAudio> audio = xmpmeta::GAudio::FromJpegFile(path);
    const bool want = file.standard_ok && file.extended_ok;
    return want ? audio != nullptr && audio->GetData() == photo.audio : audio == nullptr;
  };
  auto gpano = [](const Photo& photo, const LargeFile& file, const std::string& path,
                  const std::string&) {
    std::unique_ptr<xmpmeta::GPano> pano = xmpmeta::GPano::FromJpegFile(path);
    if (!file.standard_ok) return pano == nullptr;
    return pano != nullptr &&
           pano->GetPanoMetaData().cropped_area_left_pixels == photo.pano.cropped_area_left_pixels;
  };
  auto present = [](const Photo&, const LargeFile& file, const std::string& path,
                    const std::string&) {
    return xmpmeta::GImage::IsPresent(path) == file.standard_ok &&
           xmpmeta::GAudio::IsPresent(path) == file.standard_ok;
  };
  return {
      {"ReadXmpHeader(file)", false, xmp(false, false)},
      {"ReadXmpHeader(file, skip_extended)", false, xmp(false, true)},
      {"ReadXmpFromMemory", true, xmp(true, false)},
      {"ReadXmpFromMemory(skip_extended)", true, xmp(true, true)},
      {"GPano::FromJpegFile", false, gpano},
      {"GImage::FromJpegFile", false, gimage},
      {"GAudio::FromJpegFile", false, gaudio},
      {"GImage/GAudio::IsPresent(file)", false, present},
  };
}

TEST(LargeFilesTest, MetadataReadsFollowTheMetadataNotTheFile) {
  Photo photo;
  photo.bytes = WritePhoto(photo);
  const size_t scan = photo.bytes.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  // A cut 100 bytes into the second extended segment.
  const size_t first_chunk = photo.bytes.find("http://ns.adobe.com/xmp/extension/");
  ASSERT_NE(first_chunk, std::string::npos);
  const size_t cut = photo.bytes.find("http://ns.adobe.com/xmp/extension/", first_chunk + 1) + 100;

  const std::vector<LargeFile> files = {
      {"photo, then 1 GiB of zeros", photo.bytes, kFileSize, true, true},
      {"metadata, no image, then 1 GiB of zeros", photo.bytes.substr(0, scan), kFileSize, true,
       true},
      {"cut inside an extended segment that claims 64 KB", photo.bytes.substr(0, cut),
       static_cast<off_t>(cut), true, false},
  };
  nelu_test::TempDir dir;
  double most_seconds = 0;
  long most_kb = 0;
  std::string slowest, largest;
  for (const LargeFile& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = dir.Write("large.jpg", file.head);
    ASSERT_EQ(truncate(path.c_str(), file.size), 0);
    // The bytes in memory: the file's first 256 MiB.
    std::string bytes(std::min<size_t>(kMemorySize, static_cast<size_t>(file.size)), '\0');
    std::memcpy(&bytes[0], file.head.data(), file.head.size());
    for (const NamedReader& reader : Readers()) {
      SCOPED_TRACE(reader.name);
      Outcome outcome;
      int status = 0;
      ASSERT_TRUE(
          RunInChild([&] { return reader.read(photo, file, path, bytes); }, &outcome, &status))
          << "child status " << status
          << (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "");
      EXPECT_TRUE(outcome.correct);
      EXPECT_LT(outcome.grown_kb, kGrowthLimitKb) << "grew by " << outcome.grown_kb << " KB";
      const std::string label = std::string(file.name) + " / " + reader.name;
      if (outcome.seconds > most_seconds) most_seconds = outcome.seconds, slowest = label;
      if (outcome.grown_kb > most_kb) most_kb = outcome.grown_kb, largest = label;
    }
  }
  std::printf("slowest: %s, %.3f s; largest: %s, %ld KB\n", slowest.c_str(), most_seconds,
              largest.c_str(), most_kb);
}

}  // namespace
