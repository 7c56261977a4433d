// Allocation-failure sweep: the k-th allocation request of an operation is
// refused (once, or from then on), for k = 1, 2, ... until a run needs fewer
// than k requests. libxml2's allocations (xmlMemSetup), the C++ heap
// (operator new and delete, replaced below) and, where no sanitizer owns
// malloc, every malloc of the process (libjpeg's included) go through the
// refusing allocator of support/failing_allocator.h.
//
// Every run must end in the operation's failure result, or in the very
// photo a run without refusals gives, which reads back complete (both eyes
// and the panorama geometry); never in a crash, an escaped exception or
// (under ASan) a leak. A failed composition writes nothing.
#include <dewrap.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "capture/vr_photo_composition_internal.h"
#include "jpeg/stripe_encoder_internal.h"
#include "nelu/capture_image.h"
#include "nelu/vr_photo_composition.h"
#include "support/failing_allocator.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xml/serializer_impl.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_writer.h"

namespace alloc = nelu_test::failing_alloc;

// ---- the process's allocation functions ----------------------------------

void* operator new(std::size_t size) {
  void* block = alloc::Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return alloc::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return alloc::Allocate(size);
}
void operator delete(void* block) noexcept { alloc::Release(block); }
void operator delete[](void* block) noexcept { alloc::Release(block); }
void operator delete(void* block, std::size_t) noexcept { alloc::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { alloc::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { alloc::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { alloc::Release(block); }

#if !defined(NELU_UNDER_SANITIZER)
// Everything else that allocates (libjpeg's jpeg_get_small / jpeg_get_large,
// the C++ runtime, glibc's own callers) reaches glibc through these.
extern "C" {
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) { return alloc::Allocate(size); }
void* calloc(std::size_t count, std::size_t size) {
  return alloc::ShouldRefuse(count * size) ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  if (block != nullptr && size == 0) {
    alloc::Release(block);
    return nullptr;
  }
  return alloc::Resize(block, size);
}
void free(void* block) { alloc::Release(block); }
void* memalign(std::size_t alignment, std::size_t size) {
  return alloc::ShouldRefuse(size) ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}
void* valloc(std::size_t size) { return memalign(4096, size); }
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) & ~std::size_t{4095}); }
}
#endif

namespace nelu_test {
namespace failing_alloc {
// GoogleTest's printer for the sweep's parameter.
void PrintTo(Mode mode, std::ostream* os) {
  *os << (mode == Mode::kOnce ? "refused once" : "refused from then on");
}
}  // namespace failing_alloc
}  // namespace nelu_test

namespace {

// libxml2 is first used by the tests, after static initialisation.
const bool kLibxml2Hooked = alloc::InstallLibxml2Hooks();

// An output stream over a buffer reserved beforehand, so that writing the
// photo allocates nothing and a run's output is exactly what the operation
// wrote. Writes past the reserve fail the stream.
class ReservedOutput : public std::streambuf {
 public:
  explicit ReservedOutput(std::size_t capacity) : bytes_(capacity, '\0') { Clear(); }
  void Clear() { setp(&bytes_[0], &bytes_[0] + bytes_.size()); }
  std::string Written() const { return std::string(pbase(), pptr()); }

 private:
  std::string bytes_;
};

struct Outcome {
  bool failed = false;    // the operation's failure result
  std::string photo;      // what it wrote (or, for the reader, its read back)
  std::string violation;  // a broken promise, checked within the run
};

// One run with the allocator armed; it disarms the allocator as soon as
// the operation returns.
using Operation = std::function<Outcome()>;

// The photo's content as a reader sees it: the right eye and the geometry,
// or a description of what is missing.
std::string ReadBack(const xmpmeta::XmpData& xmp) {
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  if (gpano == nullptr) return "no GPano";
  if (gimage == nullptr) return "no GImage";
  const xmpmeta::PanoMetaData& p = gpano->GetPanoMetaData();
  return std::to_string(p.full_pano_width_pixels) + "x" +
         std::to_string(p.full_pano_height_pixels) + " " +
         std::to_string(p.cropped_area_image_width_pixels) + "x" +
         std::to_string(p.cropped_area_image_height_pixels) + " " +
         std::to_string(p.cropped_area_left_pixels) + "," +
         std::to_string(p.cropped_area_top_pixels) + " " +
         std::to_string(p.initial_view_heading_degrees) + " " + gimage->GetMime() + " " +
         gimage->GetData();
}

std::string ReadBackPhoto(const std::string& photo) {
  xmpmeta::XmpData xmp;
  if (!xmpmeta::ReadXmpFromMemory(photo, false, &xmp)) return "unreadable";
  return ReadBack(xmp);
}

// The photo as a viewer shows it: the geometry and the decoded pixels of
// both eyes. Striped and single-pass eyes decode to the same pixels, so a
// pipeline that falls back to single passes when a worker cannot start
// gives the same view in other bytes.
std::string PhotoPixels(const std::string& photo) {
  xmpmeta::XmpData xmp;
  if (!xmpmeta::ReadXmpFromMemory(photo, false, &xmp)) return "unreadable";
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  if (gpano == nullptr || gimage == nullptr) return "incomplete";
  const xmpmeta::PanoMetaData& p = gpano->GetPanoMetaData();
  std::string view = std::to_string(p.full_pano_width_pixels) + "x" +
                     std::to_string(p.full_pano_height_pixels) + " " + gimage->GetMime();
  for (const std::string* eye : {&photo, &gimage->GetData()}) {
    nelu_test::YuvImage pixels;
    if (!nelu_test::DecodeJpegToYuv(*eye, &pixels)) return view + " undecodable eye";
    for (const std::vector<uint8_t>* plane : {&pixels.y, &pixels.cb, &pixels.cr}) {
      view.append(plane->begin(), plane->end());
    }
  }
  return view;
}

// Where a photo differs from the expected one, for the failure message.
std::string Difference(const std::string& photo, const std::string& expected) {
  std::size_t at = 0;
  while (at < photo.size() && at < expected.size() && photo[at] == expected[at]) ++at;
  const auto context = [at](const std::string& bytes) {
    const std::size_t from = at < 40 ? 0 : at - 40;
    std::string text;
    for (char c : bytes.substr(from, 80)) text += (c >= 0x20 && c < 0x7F) ? c : '.';
    return text;
  };
  return "success with a different photo (" + std::to_string(photo.size()) + " bytes, expected " +
         std::to_string(expected.size()) + "); from byte " + std::to_string(at) + ":\n  got  " +
         context(photo) + "\n  want " + context(expected);
}

struct SweepResult {
  std::uint64_t runs = 0;
  std::uint64_t failures = 0;
  std::uint64_t requests = 0;  // of the run without refusals
};

// Runs `operation` with request k refused for k = 1, 2, ...; each outcome
// must be a failure or `reference`.
// `canonical` maps a photo to what must equal the reference's (the bytes
// themselves unless given).
SweepResult Sweep(const char* name, alloc::Mode mode, const Operation& operation,
                  const std::string& reference,
                  const std::function<std::string(const std::string&)>& canonical = nullptr) {
  SweepResult result;
  constexpr std::uint64_t kMaxRuns = 200000;  // far above any operation here
  for (std::uint64_t k = 1; k <= kMaxRuns; ++k) {
    alloc::Arm(k, mode);
    const Outcome outcome = operation();
    alloc::Disarm();
    const std::uint64_t refused = alloc::Refused();
    ++result.runs;
    SCOPED_TRACE(std::string(name) + (mode == alloc::Mode::kOnce ? ", once" : ", from then on") +
                 ", request " + std::to_string(k) + " of " + std::to_string(alloc::Requests()) +
                 " refused");
    EXPECT_EQ(outcome.violation, "");
    if (outcome.failed) {
      ++result.failures;
    } else {
      if (canonical == nullptr) {
        EXPECT_TRUE(outcome.photo == reference) << Difference(outcome.photo, reference);
      } else {
        EXPECT_TRUE(canonical(outcome.photo) == canonical(reference))
            << Difference(outcome.photo, reference);
      }
    }
    if (refused == 0) {
      EXPECT_FALSE(outcome.failed) << "failed with no refusal";
      result.requests = alloc::Requests();
      return result;
    }
    if (::testing::Test::HasFailure()) return result;  // one report is enough
  }
  ADD_FAILURE() << name << ": no run completed within " << kMaxRuns << " requests";
  return result;
}

void PrintSweep(const char* name, const SweepResult& sweep) {
  std::printf("%s: %llu runs, %llu failed, %llu requests\n", name,
              static_cast<unsigned long long>(sweep.runs),
              static_cast<unsigned long long>(sweep.failures),
              static_cast<unsigned long long>(sweep.requests));
}

class AllocFailureSweep : public ::testing::TestWithParam<alloc::Mode> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kLibxml2Hooked);
    dir_ = new nelu_test::TempDir();
    const std::string path = dir_->File("mapping.txt");
    ASSERT_TRUE(nelu_test::WriteFile(path, "NELU-DEWRAP 1\n"));
    ASSERT_EQ(DewrapInit(path.c_str(), 1, 2), 0);
  }
  static void TearDownTestSuite() {
    DewrapDeinit();
    delete dir_;
    dir_ = nullptr;
  }

 public:
  static nelu::recorder::MetaData Meta() {
    nelu::recorder::MetaData meta{};
    meta.frame_width = kWidth;
    meta.frame_height = kHeight;
    return meta;
  }

 protected:
  static constexpr uint32_t kWidth = 64;
  static constexpr uint32_t kHeight = 32;
  static nelu_test::TempDir* dir_;
};

nelu_test::TempDir* AllocFailureSweep::dir_ = nullptr;

std::string Eye(int width, int height, int quality) {
  nelu_test::JpegFixtureOptions options;
  options.width = width;
  options.height = height;
  options.quality = quality;
  return nelu_test::MakeJpeg(options);
}

TEST_P(AllocFailureSweep, XMPMetaWriterFailsOrWritesTheWholePhoto) {
  const std::string left = Eye(32, 32, 90);
  const std::string right = Eye(32, 32, 60);
  ReservedOutput buffer(1 << 20);
  std::ostream out(&buffer);
  ASSERT_EQ(XMPMetaWriter(left, right, Meta(), &out), 0);
  const std::string reference = buffer.Written();
  ASSERT_NE(ReadBackPhoto(reference).find(" image/jpeg " + right), std::string::npos);

  const SweepResult sweep = Sweep(
      "XMPMetaWriter", GetParam(),
      [&] {
        Outcome outcome;
        buffer.Clear();
        out.clear();
        outcome.failed = XMPMetaWriter(left, right, Meta(), &out) != 0;
        alloc::Disarm();  // the checks are not part of the run
        outcome.photo = buffer.Written();
        if (outcome.failed && !outcome.photo.empty()) outcome.violation = "wrote on failure";
        return outcome;
      },
      reference);
  PrintSweep("XMPMetaWriter", sweep);
}

// The pipeline with `threads` encoding threads (1: the two one-pass threads;
// more: striped eyes and the composition overlapping the left eye).
void SweepPostProcessImages(alloc::Mode mode, int threads) {
  struct ThreadSetting {
    // One MCU row per stripe, so that the small eyes here come in stripes.
    explicit ThreadSetting(int n) {
      SetPostProcessEncodeThreads(n);
      nelu::jpeg::SetStripeRowsForTesting(n > 1 ? 1 : 0);
    }
    ~ThreadSetting() {
      SetPostProcessEncodeThreads(1);
      nelu::jpeg::SetStripeRowsForTesting(0);
    }
  } setting(threads);
  constexpr uint32_t kWidth = 64;
  constexpr uint32_t kHeight = 32;
  const nelu_test::YuvImage scene = nelu_test::MakeNaturalScene(kWidth, kHeight, 3);
  const std::vector<uint8_t> frame = nelu_test::ToNV21(scene);
  nelu::BufferDescriptor descriptor{};
  std::vector<uint8_t> data;
  int returned = 0;
  const ReturnBufferCallback callback = [&returned](uint32_t, nelu::BufferDescriptor) {
    ++returned;
  };
  ReservedOutput buffer(1 << 20);
  std::ostream out(&buffer);
  data = frame;
  descriptor.frame_data = data.data();
  ASSERT_EQ(PostProcessImages(1, descriptor, AllocFailureSweep::Meta(), callback, &out), 0);
  const std::string reference = buffer.Written();
  ASSERT_EQ(ReadBackPhoto(reference).find("64x32 32x32 8,0 135 image/jpeg "), 0u);
  data.reserve(frame.size());

  const SweepResult sweep = Sweep(
      "PostProcessImages", mode,
      [&] {
        Outcome outcome;
        buffer.Clear();
        out.clear();
        std::copy(frame.begin(), frame.end(), data.begin());
        returned = 0;
        outcome.failed =
            PostProcessImages(1, descriptor, AllocFailureSweep::Meta(), callback, &out) != 0;
        alloc::Disarm();
        outcome.photo = buffer.Written();
        if (returned != 1) outcome.violation = "buffer returned " + std::to_string(returned) + "x";
        if (outcome.failed && !outcome.photo.empty()) outcome.violation += " wrote on failure";
        return outcome;
      },
      reference, threads > 1 ? PhotoPixels : std::function<std::string(const std::string&)>());
  PrintSweep(("PostProcessImages on " + std::to_string(threads) + " thread(s)").c_str(), sweep);
}

TEST_P(AllocFailureSweep, PostProcessImagesFailsOrWritesTheWholePhoto) {
  SweepPostProcessImages(GetParam(), 1);
}

TEST_P(AllocFailureSweep, PipelinedPostProcessImagesFailsOrWritesTheWholePhoto) {
  SweepPostProcessImages(GetParam(), 4);
}

TEST_P(AllocFailureSweep, ReadXmpFromMemoryFailsOrReadsTheWholePhoto) {
  const std::string right = Eye(16, 16, 60);
  ReservedOutput buffer(1 << 20);
  std::ostream out(&buffer);
  ASSERT_EQ(XMPMetaWriter(Eye(16, 16, 90), right, Meta(), &out), 0);
  const std::string photo = buffer.Written();
  const std::string reference = ReadBackPhoto(photo);
  ASSERT_NE(reference.find(" image/jpeg " + right), std::string::npos);

  xmpmeta::XmpData xmp;
  const SweepResult sweep = Sweep(
      "ReadXmpFromMemory", GetParam(),
      [&] {
        Outcome outcome;
        outcome.failed = !xmpmeta::ReadXmpFromMemory(photo, false, &xmp);
        alloc::Disarm();
        if (!outcome.failed) outcome.photo = ReadBack(xmp);
        xmp.Reset();
        return outcome;
      },
      reference);
  PrintSweep("ReadXmpFromMemory", sweep);
}

// Requests above a size are refused while it lives, like an address space
// too small for one large copy.
class ScopedSizeLimit {
 public:
  ScopedSizeLimit(std::size_t max_size, bool libxml2_only) {
    alloc::LimitSize(max_size, libxml2_only);
  }
  ~ScopedSizeLimit() { alloc::LimitSize(0, false); }
  ScopedSizeLimit(const ScopedSizeLimit&) = delete;
  ScopedSizeLimit& operator=(const ScopedSizeLimit&) = delete;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// libxml2 cannot copy the right eye's Base64 text: the property write fails
// instead of leaving GImage:Data empty, and the photo is not written (it
// was, with result 0 and the right eye gone).
TEST(SizeLimitTest, ValueLibxml2CannotCopyFailsTheWriteInsteadOfEmptyingIt) {
  ASSERT_TRUE(kLibxml2Hooked);
  const std::string right(kMiB, 'R');  // 1.33 MiB of Base64
  const std::string left = Eye(32, 32, 90);
  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(false);
  xmlNodePtr description = xmpmeta::xml::GetFirstDescriptionElement(xmp->StandardSection());
  ASSERT_NE(description, nullptr);
  const char kUri[] = "http://example.com/t/";
  std::unique_ptr<xmpmeta::xml::SerializerImpl> serializer =
      xmpmeta::xml::SerializerImpl::FromDataAndSerializeNamespaces(
          {{"T", xmlNewNs(nullptr, reinterpret_cast<const xmlChar*>(kUri),
                          reinterpret_cast<const xmlChar*>("T"))}},
          description);
  ASSERT_NE(serializer, nullptr);
  ASSERT_TRUE(serializer->WriteProperty("T", "Data", "old"));
  const std::string large(2 * kMiB, 'A');
  ReservedOutput buffer(kMiB);
  std::ostream out(&buffer);

  ScopedSizeLimit limit(kMiB, /*libxml2_only=*/true);
  EXPECT_FALSE(serializer->WriteProperty("T", "Data", large));
  EXPECT_EQ(xmlHasNsProp(description, reinterpret_cast<const xmlChar*>("Data"),
                         reinterpret_cast<const xmlChar*>(kUri)),
            nullptr)
      << "no attribute without its value";
  EXPECT_EQ(XMPMetaWriter(left, right, AllocFailureSweep::Meta(), &out), -1);
  EXPECT_EQ(buffer.Written(), "");
}

// The C++ heap cannot hold a large copy: every writer reports failure
// instead of letting std::bad_alloc out, and writes nothing (a left eye too
// large to read was written without its image data, with success).
TEST(SizeLimitTest, WritersReportAnExhaustedHeapInsteadOfThrowing) {
  const std::string right(kMiB, 'R');
  const std::string small_left = Eye(32, 32, 90);
  nelu_test::JpegFixtureOptions large;
  large.trailer = std::string(3 * kMiB / 2, 'T');
  const std::string large_left = nelu_test::MakeJpeg(large);
  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(true);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::CreateFromData(right, "image/jpeg");
  std::unique_ptr<xmpmeta::GPano> gpano =
      xmpmeta::GPano::CreateFromData(nelu::PanoGeometryFromFrame(64, 32));
  std::unique_ptr<xmpmeta::XmpData> small_xmp = xmpmeta::CreateXmpData(true);
  std::unique_ptr<xmpmeta::GImage> small_image = xmpmeta::GImage::CreateFromData("R", "image/jpeg");
  ASSERT_TRUE(xmpmeta::WriteVrPhotoMetaToXmp(*small_image, *gpano, nullptr, small_xmp.get()));
  nelu_test::TempDir dir;
  const std::string path = dir.File("photo.jpg");
  ReservedOutput buffer(4 * kMiB);
  std::ostream out(&buffer);
  std::istringstream large_in(large_left);

  const struct {
    const char* name;
    std::size_t limit;
    std::function<bool()> fails;
  } cases[] = {
      {"XMPMetaWriter, the right eye's Base64 text", 5 * kMiB / 4,
       [&] { return XMPMetaWriter(small_left, right, AllocFailureSweep::Meta(), &out) == -1; }},
      {"WriteVrPhotoMetaToXmp, the Base64 text", 5 * kMiB / 4,
       [&] { return !xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, nullptr, xmp.get()); }},
      {"GImage::CreateFromData, the copy", kMiB / 2,
       [&] { return xmpmeta::GImage::CreateFromData(right, "image/jpeg") == nullptr; }},
      {"AddXmpMetaToJpegStream, the left eye's scan data", kMiB,
       [&] { return !xmpmeta::AddXmpMetaToJpegStream(&large_in, *small_xmp, &out); }},
      {"WriteLeftEyeAndXmpMeta, the left eye's scan data", kMiB,
       [&] { return !xmpmeta::WriteLeftEyeAndXmpMeta(large_left, path, *small_xmp); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    buffer.Clear();
    bool failed = false;
    {
      ScopedSizeLimit limit(c.limit, /*libxml2_only=*/false);
      try {
        failed = c.fails();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "exception: " << e.what();
      }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(buffer.Written(), "");
  }
  std::string written;
  EXPECT_FALSE(nelu_test::ReadFile(path, &written)) << written.size() << " bytes written";
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocFailureSweep,
                         ::testing::Values(alloc::Mode::kOnce, alloc::Mode::kFromThenOn),
                         [](const ::testing::TestParamInfo<alloc::Mode>& info) {
                           return info.param == alloc::Mode::kOnce ? "Once" : "FromThenOn";
                         });

}  // namespace
