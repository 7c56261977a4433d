// The capture pipeline against the dewarp stand-in: buffer return, both eyes
// encoded on two threads, the VR photo written, every failure's result and
// log lines, and independent concurrent calls.
#include "nelu/capture_image.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <dewrap.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_image_internal.h"
#include "jpeg/stripe_encoder_internal.h"
#include "nelu/jpeg_converters.h"
#include "nelu/vr_photo_composition.h"
#include "support/image_util.h"
#include "support/log_matchers.h"
#include "support/run_command.h"
#include "support/sanitizers.h"

namespace {

using nelu_test::CaptureLine;
using nelu_test::YuvImage;

constexpr char kModule[] = "[CaptureImageExtend]";
// These signatures are matched as text at the start of log lines. They have to equal what the
// pipeline logs character for character, or LinesOf finds nothing and the line counts below fail.
constexpr char kPost[] =
    "int PostProcessImages(uint32_t, nelu::BufferDescriptor, nelu::recorder::MetaData, const "
    "ReturnBufferCallback &, std::ostream *)";
constexpr char kEncode[] = "void *EncodeJPEG(void *)";
constexpr char kInit[] = "int DewrapInit(const char *, int, int)";
constexpr char kDeinit[] = "int DewrapDeinit()";

std::string Post(const std::string& message) { return CaptureLine(kModule, kPost, message); }

// The lines a function logged under this module, in order.
std::vector<android_host::LogRecord> LinesOf(const std::vector<android_host::LogRecord>& all,
                                             const char* signature) {
  // With an empty message CaptureLine gives just the part that the function's lines share. rfind
  // with position 0 then works as a starts-with test and does not search the rest of the line.
  const std::string prefix = CaptureLine(kModule, signature, "");
  std::vector<android_host::LogRecord> out;
  for (const auto& r : all) {
    if (r.text.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

// A side-by-side NV21 stereo frame with the two eyes it should give.
struct StereoFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> nv21;    // luma W x H, then W x (H / 2) chroma
  std::vector<uint8_t> eye[2];  // NV21 eyes of (W / 2) x H, as the pipeline allocates them

  // The left scene gets w / 2 columns and the right scene the rest, so an odd width still fills
  // the frame: 65 gives 32 and 33. The eyes are cut from the finished NV21 frame, not from the
  // scenes, so they hold exactly the bytes that the pipeline is given.
  StereoFrame(int w, int h, int seed) : width(w), height(h) {
    const int ew = w / 2;
    const YuvImage frame = nelu_test::SideBySide(nelu_test::MakeNaturalScene(ew, h, seed),
                                                 nelu_test::MakeNaturalScene(w - ew, h, seed + 50));
    nv21 = nelu_test::ToNV21(frame);
    // Eye cut for an even eye width: luma columns and chroma bytes of each half.
    for (int e = 0; e < 2; ++e) {
      // For an even height the two loops overwrite all of the 128 fill (neutral chroma): a 128 x
      // 128 eye has 16384 luma and 8192 chroma bytes, 24576 in all.
      eye[e].assign((static_cast<size_t>(ew) * h * 3) / 2, 128);
      for (int r = 0; r < h; ++r) {
        std::memcpy(&eye[e][static_cast<size_t>(r) * ew],
                    &nv21[static_cast<size_t>(r) * w + e * ew], ew);
      }
      // A chroma row is as wide in bytes as a luma row, because each pair of columns shares one
      // two-byte sample. The right eye therefore starts at byte ew here too. An odd ew would begin
      // in the middle of a pair, which is why the frames in these tests have even eye widths.
      for (int r = 0; r < h / 2; ++r) {
        std::memcpy(&eye[e][static_cast<size_t>(ew) * h + static_cast<size_t>(r) * ew],
                    &nv21[static_cast<size_t>(w) * h + static_cast<size_t>(r) * w + e * ew], ew);
      }
    }
  }
  int eye_width() const { return width / 2; }
  YuvImage Expected(int e) const {
    return nelu_test::Resample420(nelu_test::FromNV21(eye[e].data(), eye_width(), height));
  }
  // The eye's JPEG as the converter makes it on its own (on `threads`
  // threads through NV21toOneJPEGThreaded when > 1).
  std::string EyeJpeg(int e, int threads = 1) const {
    std::vector<uint8_t> copy = eye[e];
    unsigned char* out = nullptr;
    unsigned long size = 0;
    char* data = reinterpret_cast<char*>(copy.data());
    EXPECT_EQ(threads > 1
                  ? NV21toOneJPEGThreaded(&out, &size, data, eye_width(), height, 95, threads)
                  : NV21toOneJPEG(&out, &size, data, eye_width(), height, 95),
              0);
    std::string jpeg(reinterpret_cast<char*>(out), size);
    std::free(out);
    return jpeg;
  }
};

// Each field gets its own non-zero value, so a field that is dropped or swapped on the way to the
// callback shows up in SameDescriptor. The timestamp uses all eight bytes, which would reveal a
// cut to 32 bits.
nelu::BufferDescriptor Descriptor(void* data) {
  nelu::BufferDescriptor d{};
  d.frame_data = data;
  d.buffer_fd = 41;
  d.buffer_size = 1234567;
  d.buffer_index = 3;
  d.timestamp_ns = 0x1122334455667788ull;
  return d;
}

// The service words differ from one another (0xA0 to 0xA2, 0xB0 to 0xB9) and the two dewarp
// parameters differ in sign, so mixing them up changes the values. The width and height must
// describe the frame buffer that goes with them.
nelu::recorder::MetaData Meta(uint32_t w, uint32_t h) {
  nelu::recorder::MetaData m{};
  for (int i = 0; i < 3; ++i) m.service_words_head[i] = 0xA0 + i;
  for (int i = 0; i < 10; ++i) m.service_words_tail[i] = 0xB0 + i;
  m.dewarp_param_a = 7;
  m.dewarp_param_b = -7;
  m.frame_width = w;
  m.frame_height = h;
  return m;
}

// Compared field by field, since a memcmp would also compare padding bytes, whose values are not
// defined.
bool SameDescriptor(const nelu::BufferDescriptor& a, const nelu::BufferDescriptor& b) {
  return a.frame_data == b.frame_data && a.buffer_fd == b.buffer_fd &&
         a.buffer_size == b.buffer_size && a.buffer_index == b.buffer_index &&
         a.timestamp_ns == b.timestamp_ns;
}

void ExpectDecodesTo(const std::string& jpeg, const YuvImage& expected) {
  nelu_test::ExpectDecodesCloseTo(jpeg, expected, 36.0);
}

class PipelineTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a loaded
  // mapping.
  void SetUp() override { ASSERT_EQ(LoadMapping(""), 0); }
  // The hooks, the thread setting and the mapping are process-wide, so they are put back here,
  // which also happens after a failed assertion. DewrapLifeCycle relies on the unloading: it
  // expects a deinit with nothing loaded to fail.
  void TearDown() override {
    nelu::capture_internal::SetThreadOpsForTesting(nullptr);
    SetPostProcessEncodeThreads(1);
    nelu::jpeg::SetStripeFaultForTesting(nullptr);
    nelu::jpeg::SetThreadStarterForTesting(nullptr);
    dewrap_deinit();
  }
  // Writes the header line followed by `keys`, each of which must end with a newline, and loads
  // the file. An empty string gives a mapping with the header alone. The result of DewrapInit is
  // passed on, so the caller decides whether a failure is fatal.
  int LoadMapping(const std::string& keys) {
    const std::string path = dir_.File("mapping.txt");
    EXPECT_TRUE(nelu_test::WriteFile(path, "NELU-DEWRAP 1\n" + keys));
    return DewrapInit(path.c_str(), 1, 2);
  }

  // Runs one frame; records the callback's calls and whether any encoder
  // had logged before the buffer came back.
  int Process(const StereoFrame& frame, std::string* output, bool with_callback = true,
              uint32_t id = 77) {
    // The pipeline works on a copy, so the frame stays intact for the reference eyes and for
    // further calls. The copy lives only until this function returns.
    std::vector<uint8_t> data = frame.nv21;
    descriptor_ = Descriptor(data.data());
    ReturnBufferCallback callback;
    if (with_callback) {
      callback = [this](uint32_t got_id, nelu::BufferDescriptor got) {
        ++calls_;
        id_ = got_id;
        returned_ = got;
        // PeekLogCapture reads the lines so far without ending the test's capture. An EncodeJPEG
        // line at this moment means that an encoder ran while the buffer was still held. The flag
        // also stays false when the callback never runs, so it means something only together with
        // a check of calls_.
        encoded_before_return_ = !LinesOf(android_host::PeekLogCapture(), kEncode).empty();
      };
    }
    std::ostringstream out;
    const int rc =
        PostProcessImages(id, descriptor_, Meta(frame.width, frame.height), callback, &out);
    *output = out.str();
    return rc;
  }

  nelu_test::TempDir dir_;
  // descriptor_ is what was sent and returned_ what the callback received. Process does not clear
  // returned_ or calls_, so a test that runs several frames resets calls_ itself; otherwise a
  // descriptor left from the previous frame could pass for a new one.
  nelu::BufferDescriptor descriptor_{};
  nelu::BufferDescriptor returned_{};
  int calls_ = 0;
  uint32_t id_ = 0;
  bool encoded_before_return_ = false;
};

TEST_F(PipelineTest, FrameGivesTheLeftEyeJpegAfterReturningTheBufferFirst) {
  const StereoFrame frame(256, 128, 1);
  android_host::ScopedLogCapture capture;
  std::string output;
  ASSERT_EQ(Process(frame, &output), 0);
  const auto records = capture.Stop();

  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(id_, 77u);
  EXPECT_TRUE(SameDescriptor(returned_, descriptor_));
  EXPECT_FALSE(encoded_before_return_);
  ExpectDecodesTo(output, frame.Expected(0));

  // Both eyes were encoded: the right eye's line first, each with the size of
  // that eye's JPEG made on its own.
  const auto post = LinesOf(records, kPost);
  // Fatal, because the lines below index post[0] to post[3].
  ASSERT_EQ(post.size(), 4u) << ::testing::PrintToString(nelu_test::Texts(records));
  EXPECT_EQ(post[0].text, Post("Enter"));
  EXPECT_EQ(post[0].priority, ANDROID_LOG_DEBUG);
  const std::string sizes[2] = {std::to_string(frame.EyeJpeg(0).size()),
                                std::to_string(frame.EyeJpeg(1).size())};
  for (int k = 0; k < 2; ++k) {
    const auto& line = post[1 + k];
    // The right eye is reported first: k = 0 looks at post[1] and expects the size of eye 1, and k
    // = 1 looks at post[2] and expects eye 0.
    const int eye = 1 - k;
    // The result lines are logged at error priority even when the encoding succeeded.
    EXPECT_EQ(line.priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(line.text.rfind(Post("EncodeJPEG ret: 0, data: 0x"), 0), 0u) << line.text;
    // The address in the middle of the line changes from run to run, so only the text before it
    // and the size after it are compared. The length check keeps the subtraction in substr from
    // wrapping around.
    const std::string tail = ", size: " + sizes[eye];
    ASSERT_GE(line.text.size(), tail.size());
    EXPECT_EQ(line.text.substr(line.text.size() - tail.size()), tail) << "eye " << eye;
  }
  EXPECT_EQ(post[3].text, Post("Exit"));
  EXPECT_EQ(post[3].priority, ANDROID_LOG_DEBUG);
  // The encoder lines are counted and not compared in order, because the two encoder threads may
  // interleave them.
  EXPECT_EQ(nelu_test::CountLines(records, CaptureLine(kModule, kEncode, "Enter")), 2);
  EXPECT_EQ(nelu_test::CountLines(records, CaptureLine(kModule, kEncode, "Exit")), 2);
}

TEST_F(PipelineTest, EmptyCallbackIsLoggedAndTheFrameStillProcessed) {
  const StereoFrame frame(64, 32, 2);
  android_host::ScopedLogCapture capture;
  std::string output;
  // Calling an empty std::function throws std::bad_function_call, so this result also shows that
  // the callback is tested before it is used.
  EXPECT_EQ(Process(frame, &output, /*with_callback=*/false), 0);
  EXPECT_TRUE(nelu_test::HasLine(capture.Stop(), ANDROID_LOG_DEBUG,
                                 Post("Return buffer callback is NULL")));
  ExpectDecodesTo(output, frame.Expected(0));
}

TEST_F(PipelineTest, OddFrameWidthGivesEyesOfHalfTheWidthRoundedDown) {
  // Both eyes are 32 columns wide and the 65th column belongs to neither. The left eye still has
  // to be found with a row step of 65, not 64, or the picture would shear.
  const StereoFrame frame(65, 32, 3);
  std::string output;
  ASSERT_EQ(Process(frame, &output), 0);
  ExpectDecodesTo(output, frame.Expected(0));
}

// The dewarp result comes back unchanged; the buffer is still returned; no
// encoder runs; nothing is written.
TEST_F(PipelineTest, FailingDewarpReturnsItsCodeAfterReturningTheBuffer) {
  struct Case {
    const char* name;
    const char* keys;  // null: no mapping loaded
    int code;
  };
  // The first case has the dewarp return the given code, 5. The last loads a mapping for frames
  // 1000 wide, which the 64-wide frame does not fit.
  const Case cases[] = {{"chosen failure", "fail_code=5\n", 5},
                        {"no mapping", nullptr, DEWRAP_ERR_NO_MAPPING},
                        {"other frame size", "frame_width=1000\n", DEWRAP_ERR_GEOMETRY}};
  const StereoFrame frame(64, 32, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unloads the mapping of SetUp or of the previous case. The case with null keys then runs with
    // nothing loaded.
    dewrap_deinit();
    if (c.keys != nullptr) {
      ASSERT_EQ(LoadMapping(c.keys), 0);
    }
    calls_ = 0;
    android_host::ScopedLogCapture capture;
    std::string output;
    EXPECT_EQ(Process(frame, &output), c.code);
    const auto records = capture.Stop();
    EXPECT_EQ(calls_, 1);
    EXPECT_TRUE(SameDescriptor(returned_, descriptor_));
    EXPECT_EQ(output, "");
    // Not even an "Enter" line may appear, so the encoders were never started.
    EXPECT_TRUE(LinesOf(records, kEncode).empty());
    const auto post = LinesOf(records, kPost);
    ASSERT_EQ(post.size(), 3u);
    EXPECT_EQ(post[0].text, Post("Enter"));
    EXPECT_EQ(post[1].text, Post("Dewrap fail"));
    EXPECT_EQ(post[1].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(post[2].text, Post("Exit"));
  }
}

// A composition that fails (here: no output stream) makes the call fail
// after both eyes were encoded.
// The same in the pipelined job, whose composition starts before the left
// eye is encoded.
TEST_F(PipelineTest, CompositionFailureIsReportedAsItsResult) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    SetPostProcessEncodeThreads(threads);
    // The large frame has eyes of 1024 x 520, enough for several stripes, so the setting of 4
    // threads really takes the pipelined path. The small one is enough for the plain path.
    const StereoFrame frame(threads == 1 ? 64 : 2048, threads == 1 ? 32 : 520, 7);
    std::vector<uint8_t> data = frame.nv21;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(PostProcessImages(2, Descriptor(data.data()), Meta(frame.width, frame.height),
                                ReturnBufferCallback(), nullptr),
              -1);
    const auto post = LinesOf(capture.Stop(), kPost);
    // The callback is empty here and logs a line of its own, so the checks count from the end of
    // the list and do not depend on the total.
    ASSERT_GE(post.size(), 2u);
    EXPECT_EQ(post[post.size() - 2].text, Post("XMPMeta writer fail"));
    EXPECT_EQ(post[post.size() - 2].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(post.back().text, Post("Exit"));
  }
}

// Eyes wider than libjpeg takes: both conversions fail, both are reported,
// nothing is composed, and no JPEG memory is lost (LeakSanitizer).
TEST_F(PipelineTest, EyesThatFailToEncodeGiveMinusOne) {
  // Each eye is 65501 columns wide, one more than libjpeg's limit of 65500. A height of 1 keeps
  // the frame small, and since 1 / 2 rounds down to 0 chroma rows the buffer holds luma only.
  const int width = 2 * 65501, height = 1;
  std::vector<uint8_t> data(static_cast<size_t>(width) * height, 90);
  android_host::ScopedLogCapture capture;
  std::ostringstream out;
  EXPECT_EQ(PostProcessImages(
                1, Descriptor(data.data()), Meta(width, height),
                [](uint32_t, nelu::BufferDescriptor) {}, &out),
            -1);
  const auto records = capture.Stop();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(nelu_test::CountLines(records, CaptureLine(kModule, kEncode, "Encode JPEG fail")), 2);
  // Both results are logged before either failure line, and the failure lines name the left eye
  // first. "(nil)" is how glibc prints a null pointer with %p, so a failed eye hands over no
  // memory.
  EXPECT_EQ(nelu_test::Texts(LinesOf(records, kPost)),
            (std::vector<std::string>{
                Post("Enter"), Post("EncodeJPEG ret: -1, data: (nil), size: 0"),
                Post("EncodeJPEG ret: -1, data: (nil), size: 0"), Post("encode left JPEG fail"),
                Post("encode right JPEG fail"), Post("Exit")}));
}

// Thread start and join failures, through the pipeline's thread seam.
struct FakeThreads {
  // The members are static because the pipeline takes plain function pointers, which cannot carry
  // state. The left eye's thread is created first and the right eye's second, so created[0] is the
  // left and created[1] the right.
  static std::atomic<int> creations;
  static int fail_creation;  // 1-based creation that fails with EAGAIN, 0 = none
  static bool fail_left_join;
  static bool fail_right_join;
  static pthread_t created[2];

  static int Create(pthread_t* t, const pthread_attr_t* a, void* (*body)(void*), void* arg) {
    const int n = ++creations;
    // No thread is started in this case. As with pthread_create, the error is the return value and
    // not errno.
    if (n == fail_creation) return EAGAIN;
    const int rc = pthread_create(t, a, body, arg);
    // There are two slots, so `creations` has to go back to 0 before each frame; a third creation
    // would write past the array.
    if (rc == 0) created[n - 1] = *t;
    return rc;
  }
  static int Join(pthread_t t, void** result) {
    // The real join always comes first, so the thread has ended and is released even when a
    // failure is then reported. Its JPEG is complete by that time, which is why the cases with a
    // failed join still expect a result line with the right size.
    const int rc = pthread_join(t, result);
    if (rc != 0) return rc;
    if (fail_left_join && pthread_equal(t, created[0])) return ESRCH;
    if (fail_right_join && pthread_equal(t, created[1])) return ESRCH;
    return 0;
  }
};
std::atomic<int> FakeThreads::creations{0};
int FakeThreads::fail_creation = 0;
bool FakeThreads::fail_left_join = false;
bool FakeThreads::fail_right_join = false;
pthread_t FakeThreads::created[2];

TEST_F(PipelineTest, ThreadStartAndJoinFailuresFollowTheStatusRules) {
  const StereoFrame frame(64, 32, 5);
  const std::string right_size = std::to_string(frame.EyeJpeg(1).size());
  const std::string left_size = std::to_string(frame.EyeJpeg(0).size());
  const std::string ok = "EncodeJPEG ret: 0, data: 0x";
  struct Case {
    const char* name;
    int fail_creation;
    bool fail_left_join, fail_right_join;
    int result;
    bool written;
    std::vector<std::string> lines;  // PostProcessImages lines; "ok" lines by prefix
  };
  // When the left thread does not start, neither eye gets a result line. When the right one does
  // not, the left eye is still encoded and reported, but the call gives -1. The right thread is
  // joined first and the left join decides the result: its ESRCH is returned and nothing is
  // written, while a failed right join followed by a good left one gives 0 and a photo.
  const Case cases[] = {
      {"left thread not started",
       1,
       false,
       false,
       -1,
       false,
       {"Enter", "create EncodeJPEG thread fail", "encode left JPEG fail", "encode right JPEG fail",
        "Exit"}},
      {"right thread not started",
       2,
       false,
       false,
       -1,
       false,
       {"Enter", "create EncodeJPEG thread fail", ok + "|" + left_size, "encode right JPEG fail",
        "Exit"}},
      {"left join fails",
       0,
       true,
       false,
       ESRCH,
       false,
       {"Enter", ok + "|" + right_size, "join EncodeJPEG thread fail", ok + "|" + left_size,
        "Exit"}},
      {"right join fails",
       0,
       false,
       true,
       0,
       true,
       {"Enter", "join EncodeJPEG thread fail", ok + "|" + right_size, ok + "|" + left_size,
        "Exit"}},
  };
  // Static, so that the table is still there until TearDown takes the pointer back, after this
  // body has returned.
  static const nelu::capture_internal::ThreadOps kFake = {FakeThreads::Create, FakeThreads::Join};
  nelu::capture_internal::SetThreadOpsForTesting(&kFake);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creations are counted from 1 within each frame, so fail_creation = 2 means the second thread
    // of this case and not of the whole test.
    FakeThreads::creations = 0;
    FakeThreads::fail_creation = c.fail_creation;
    FakeThreads::fail_left_join = c.fail_left_join;
    FakeThreads::fail_right_join = c.fail_right_join;
    calls_ = 0;
    android_host::ScopedLogCapture capture;
    std::string output;
    EXPECT_EQ(Process(frame, &output), c.result);
    const auto post = LinesOf(capture.Stop(), kPost);
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(!output.empty(), c.written);
    ASSERT_EQ(post.size(), c.lines.size()) << ::testing::PrintToString(nelu_test::Texts(post));
    for (size_t i = 0; i < post.size(); ++i) {
      const std::string& want = c.lines[i];
      // A '|' in an expected line stands for the address that cannot be known: "EncodeJPEG ret: 0,
      // data: 0x|900" asks for a line that starts with the part before the bar and ends with ",
      // size: 900". A line without a bar must match in full.
      const size_t bar = want.find('|');
      if (bar == std::string::npos) {
        EXPECT_EQ(post[i].text, Post(want));
      } else {
        EXPECT_EQ(post[i].text.rfind(Post(want.substr(0, bar)), 0), 0u) << post[i].text;
        const std::string tail = ", size: " + want.substr(bar + 1);
        EXPECT_EQ(post[i].text.substr(post[i].text.size() - tail.size()), tail);
      }
      const bool debug = want == "Enter" || want == "Exit";
      EXPECT_EQ(post[i].priority, debug ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR) << want;
    }
  }
}

// A frame whose eye size does not fit the 32-bit size arithmetic is refused
// before anything is allocated; the buffer still goes back.
TEST_F(PipelineTest, EyeSizeThatOverflowsIsRefusedAndTheBufferReturned) {
  int calls = 0;
  android_host::ScopedLogCapture capture;
  std::ostringstream out;
  // An eye would be 32768 x 65536, so its luma alone is 2147483648 bytes, one more than a signed
  // 32-bit integer holds. The frame pointer is null, so the refusal has to come before any pixel
  // is read.
  EXPECT_EQ(PostProcessImages(
                9, Descriptor(nullptr), Meta(65536, 65536),
                [&](uint32_t, nelu::BufferDescriptor) { ++calls; }, &out),
            -1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(
      nelu_test::Texts(LinesOf(capture.Stop(), kPost)),
      (std::vector<std::string>{
          Post("Enter"), Post("Eye buffer size overflows for a 65536x65536 frame"), Post("Exit")}));
}

// An eye buffer that cannot be allocated: -1, the buffer still returned, no
// exception. Runs in a child process where a 1.35 GB block cannot be had:
// under an address-space limit, or with the sanitizer's allocator refusing
// blocks over 1 GB and returning null for them (the child, a fresh run of
// this program, reads its sanitizer options from the environment).
TEST_F(PipelineTest, EyeBufferThatCannotBeAllocatedGivesMinusOne) {
  if (nelu_test::RunningUnderEmulation()) GTEST_SKIP() << nelu_test::kNoAddressSpaceLimit;
  // In this style the child starts the program afresh and runs this test from its beginning,
  // instead of going on from a fork. That is what lets it pick up the sanitizer options set below,
  // and it avoids forking while other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef NELU_SANITIZER_OPTIONS
  const char* const options = std::getenv(NELU_SANITIZER_OPTIONS);
  // The value is copied because setenv may invalidate the pointer that getenv returned. After
  // this, `options` is only compared with null, to tell an unset variable from an empty one.
  const std::string saved = options == nullptr ? "" : options;
  setenv(NELU_SANITIZER_OPTIONS,
         (saved + ":allocator_may_return_null=1:max_allocation_size_mb=1024").c_str(), 1);
#endif
  // An eye of 30000 x 30000 takes 900000000 luma bytes and half as many for chroma, 1350000000 in
  // all, or about 1287 MiB. That is beyond both the 1024 MB cap and the 256 MiB of headroom. The
  // frame is a single byte, so it must not be read before the allocation fails. The child leaves
  // with status 0 only if the call gave -1 and returned the buffer exactly once.
  EXPECT_EXIT(
      {
#ifndef NELU_SANITIZER_OPTIONS
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          // The first number in statm is the size of the address space in pages. The limit is set
          // 256 MiB above it, which leaves room for small allocations but not for an eye.
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
        setrlimit(RLIMIT_AS, &limit);
#endif
        int calls = 0;
        std::ostringstream out;
        char byte = 0;
        // Each eye would take 1.35 GB.
        const int rc = PostProcessImages(
            1, Descriptor(&byte), Meta(60000, 30000),
            [&](uint32_t, nelu::BufferDescriptor) { ++calls; }, &out);
        std::_Exit(rc == -1 && calls == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#ifdef NELU_SANITIZER_OPTIONS
  // Puts the variable back as it was, including the case where it did not exist, so later child
  // processes do not inherit the allocation cap.
  if (options == nullptr) {
    unsetenv(NELU_SANITIZER_OPTIONS);
  } else {
    setenv(NELU_SANITIZER_OPTIONS, saved.c_str(), 1);
  }
#endif
}

TEST_F(PipelineTest, ConcurrentCallsGiveIndependentResults) {
  constexpr int kThreads = 4;
  constexpr int kFramesEach = 2;
  std::vector<StereoFrame> frames;
  // The widths are 96, 128, 160 and 192 with a different seed each, so output that ended up with
  // the wrong call would not decode to its own frame. The vector is complete before the first
  // thread starts and is only read afterwards.
  for (int t = 0; t < kThreads; ++t) frames.emplace_back(96 + 32 * t, 64, 10 + t);
  std::vector<std::string> outputs(kThreads * kFramesEach);
  // Starts at -100 so that a slot that was never filled cannot pass for a success.
  std::vector<int> results(kThreads * kFramesEach, -100);
  std::vector<uint32_t> returned_ids(kThreads * kFramesEach, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFramesEach; ++k) {
        // Each call owns one slot: thread 2 with its second frame uses 2 * 2 + 1 = 5. The threads
        // write to different elements of vectors that no longer change size, so no lock is needed,
        // and the joins come before the results are read.
        const int slot = t * kFramesEach + k;
        std::vector<uint8_t> data = frames[t].nv21;
        std::ostringstream out;
        results[slot] = PostProcessImages(
            1000 + slot, Descriptor(data.data()), Meta(frames[t].width, frames[t].height),
            [&, slot](uint32_t id, nelu::BufferDescriptor) { returned_ids[slot] = id; }, &out);
        outputs[slot] = out.str();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int slot = 0; slot < kThreads * kFramesEach; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(results[slot], 0);
    EXPECT_EQ(returned_ids[slot], 1000u + slot);
    // The division gives the thread back from the slot: 5 / 2 = 2.
    ExpectDecodesTo(outputs[slot], frames[slot / kFramesEach].Expected(0));
  }
}

// The photo of the striped pipeline is XMPMetaWriter on the two eyes that
// NV21toOneJPEGThreaded gives; the default setting gives today's bytes
// (XMPMetaWriter on NV21toOneJPEG's eyes). The buffer still comes back
// before any encoding, and the lines are those of the two-thread path.
TEST_F(PipelineTest, PipelinedPhotoIsXMPMetaWriterOnTheStripedEyes) {
  const StereoFrame frame(2048, 520, 21);  // eyes of 1024 x 520: 9 stripes
  // Guards the premise of the test: with more than 4 stripes there is work for every thread at a
  // setting of 4. It fails here, and not obscurely below, if the planning of stripes changes.
  ASSERT_GT(nelu::jpeg::PlanStripes(1024, 520, 4).stripe_count, 4);
  const nelu::recorder::MetaData meta = Meta(frame.width, frame.height);
  for (int threads : {1, 2, 4, 0}) {
    SCOPED_TRACE(threads);
    SetPostProcessEncodeThreads(threads);
    // The getter returns the setting as it was given, so 0 comes back as 0 and not as a number of
    // threads.
    EXPECT_EQ(PostProcessEncodeThreads(), threads);
    calls_ = 0;
    android_host::ScopedLogCapture capture;
    std::string output;
    ASSERT_EQ(Process(frame, &output), 0);
    const auto records = capture.Stop();
    EXPECT_EQ(calls_, 1);
    EXPECT_FALSE(encoded_before_return_);

    const int eye_threads = threads == 0 ? 8 : threads;  // more than 1: the same bytes
    // At a setting of 1 the reference eyes come from NV21toOneJPEG, at the others from
    // NV21toOneJPEGThreaded, so this one comparison covers both the default bytes and the striped
    // ones.
    const std::string left = frame.EyeJpeg(0, eye_threads);
    const std::string right = frame.EyeJpeg(1, eye_threads);
    std::ostringstream expected;
    ASSERT_EQ(XMPMetaWriter(left, right, meta, &expected), 0);
    // A plain comparison inside EXPECT_TRUE, so a mismatch prints two sizes and not two whole
    // binary photos, as EXPECT_EQ would.
    EXPECT_TRUE(output == expected.str())
        << output.size() << " bytes against " << expected.str().size();

    const auto post = LinesOf(records, kPost);
    ASSERT_EQ(post.size(), 4u) << ::testing::PrintToString(nelu_test::Texts(records));
    EXPECT_EQ(post[0].text, Post("Enter"));
    const std::string sizes[2] = {std::to_string(left.size()), std::to_string(right.size())};
    for (int k = 0; k < 2; ++k) {
      const std::string tail = ", size: " + sizes[1 - k];
      EXPECT_EQ(post[1 + k].text.rfind(Post("EncodeJPEG ret: 0, data: 0x"), 0), 0u);
      EXPECT_EQ(post[1 + k].text.substr(post[1 + k].text.size() - tail.size()), tail);
    }
    EXPECT_EQ(post[3].text, Post("Exit"));
    EXPECT_EQ(nelu_test::CountLines(records, CaptureLine(kModule, kEncode, "Enter")), 2);
    EXPECT_EQ(nelu_test::CountLines(records, CaptureLine(kModule, kEncode, "Exit")), 2);
  }
}

// Atomic because the hook may run on several stripe workers at once. The initial -1 matches
// neither eye.
std::atomic<int> g_failing_image{-1};  // 0: the right eye (queued first), 1: the left
bool FailStripeOfOneEye(int image, int stripe) {
  // Stripe 3 exists because a 1024 x 520 eye is cut into more than 4 stripes. Failing a single
  // stripe shows that one is enough to lose the whole eye.
  return image == g_failing_image.load() && stripe == 3;
}

// A failing stripe fails its eye with the lines of the two-thread path; the
// other eye is still encoded, nothing is written, no worker is left.
TEST_F(PipelineTest, AFailingStripeFailsItsEyeAsTheSinglePathWould) {
  const StereoFrame frame(2048, 520, 22);
  SetPostProcessEncodeThreads(4);
  nelu::jpeg::SetStripeFaultForTesting(FailStripeOfOneEye);
  // The striped encoder has to report the failure under the single-pass converter's signature and
  // module, so the log does not tell the two paths apart. The line must appear once, however many
  // workers were busy with that eye.
  const std::string converter =
      "int NV21toOneJPEG(unsigned char **, unsigned long *, char *, int, int, int)";
  for (int image : {0, 1}) {
    SCOPED_TRACE(image);
    g_failing_image = image;
    android_host::ScopedLogCapture capture;
    std::string output;
    EXPECT_EQ(Process(frame, &output), -1);
    const auto records = capture.Stop();
    EXPECT_EQ(output, "");
    EXPECT_EQ(nelu_test::CountLines(records, CaptureLine("[CaptureImage]", converter,
                                                         "Insufficient memory (case 0)")),
              1);
    EXPECT_EQ(nelu_test::CountLines(records, CaptureLine(kModule, kEncode, "Encode JPEG fail")), 1);
    const auto post = nelu_test::Texts(LinesOf(records, kPost));
    // Five lines: "Enter", one result for each eye, one failure line for the eye that failed, and
    // "Exit".
    ASSERT_EQ(post.size(), 5u) << ::testing::PrintToString(post);
    const std::string failed = Post("EncodeJPEG ret: -1, data: (nil), size: 0");
    // Comparing two booleans checks both directions: the failing eye must have the failure line
    // and the other must not. With image 0 the right eye's line, post[1], is the failed one and
    // post[2] is not.
    EXPECT_EQ(post[1] == failed, image == 0) << post[1];
    EXPECT_EQ(post[2] == failed, image == 1) << post[2];
    EXPECT_EQ(post[3], Post(image == 0 ? "encode right JPEG fail" : "encode left JPEG fail"));
    EXPECT_EQ(post[4], Post("Exit"));
  }
}

std::atomic<int> g_starts_allowed{0};
int StartSome(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  // fetch_sub returns the count before the subtraction. With 1 allowed, the first call sees 1 and
  // starts a thread, while the next sees 0 and gets EAGAIN. The count goes on below zero, which
  // keeps refusing.
  if (g_starts_allowed.fetch_sub(1) <= 0) return EAGAIN;
  return pthread_create(thread, attr, body, arg);
}

// Workers that cannot be started: with one of three the photo is the
// striped one; with none both eyes are single passes on the calling thread
// and the photo is today's.
TEST_F(PipelineTest, WorkersThatCannotStartLeaveFewerWorkersOrSinglePasses) {
  const StereoFrame frame(2048, 520, 23);
  const nelu::recorder::MetaData meta = Meta(frame.width, frame.height);
  std::string expected[2];  // striped eyes, single-pass eyes
  for (int k = 0; k < 2; ++k) {
    std::ostringstream photo;
    // The references are made before StartSome is installed, so its limit cannot affect them.
    const int eye_threads = k == 0 ? 4 : 1;
    ASSERT_EQ(
        XMPMetaWriter(frame.EyeJpeg(0, eye_threads), frame.EyeJpeg(1, eye_threads), meta, &photo),
        0);
    expected[k] = photo.str();
  }
  SetPostProcessEncodeThreads(4);
  nelu::jpeg::SetThreadStarterForTesting(StartSome);
  for (int allowed : {1, 0}) {
    SCOPED_TRACE(allowed);
    // Set again for each round, because the refused starts of the round before have driven the
    // count below zero.
    g_starts_allowed = allowed;
    android_host::ScopedLogCapture capture;
    std::string output;
    ASSERT_EQ(Process(frame, &output), 0);
    EXPECT_TRUE(nelu_test::HasLine(
        capture.Stop(), ANDROID_LOG_WARN,
        Post("started " + std::to_string(allowed) + " of 3 stripe worker threads")));
    // A single worker is enough to keep the striped bytes. Only with none at all does the photo
    // fall back to the single-pass one.
    EXPECT_TRUE(output == expected[allowed > 0 ? 0 : 1]);
  }
}

TEST(EncodeJPEG, EncodesItsEyeIntoTheRecord) {
  const StereoFrame frame(128, 64, 6);
  std::vector<uint8_t> eye = frame.eye[1];
  // The record starts with a result of 0 and no JPEG, so a result of 0 alone would not prove that
  // anything was encoded. The pointer check and the decoding below do that.
  EncodeInfo info{0, frame.eye_width(), frame.height, reinterpret_cast<char*>(eye.data()), nullptr,
                  0};
  android_host::ScopedLogCapture capture;
  // The function has the shape of a pthread body and returns null even on success; the outcome is
  // left in the record.
  EXPECT_EQ(EncodeJPEG(&info), nullptr);
  EXPECT_EQ(nelu_test::Texts(LinesOf(capture.Stop(), kEncode)),
            (std::vector<std::string>{CaptureLine(kModule, kEncode, "Enter"),
                                      CaptureLine(kModule, kEncode, "Exit")}));
  ASSERT_EQ(info.ret, 0);
  ASSERT_NE(info.jpeg_data, nullptr);
  ExpectDecodesTo(std::string(reinterpret_cast<char*>(info.jpeg_data), info.jpeg_size),
                  frame.Expected(1));
  // The JPEG belongs to whoever owns the record and is released with free.
  std::free(info.jpeg_data);
}

TEST(EncodeJPEG, NullRecordIsLoggedAndNothingConverted) {
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(EncodeJPEG(nullptr), nullptr);
  const auto records = capture.Stop();
  // Compares everything captured and not just the lines of EncodeJPEG, so a line from the
  // converter would fail the test too.
  EXPECT_EQ(nelu_test::Texts(records),
            (std::vector<std::string>{CaptureLine(kModule, kEncode, "Enter"),
                                      CaptureLine(kModule, kEncode, "Info is NULL"),
                                      CaptureLine(kModule, kEncode, "Exit")}));
  EXPECT_EQ(records[1].priority, ANDROID_LOG_DEBUG);
}

TEST(DewrapLifeCycle, InitAndDeinitPassTheComponentsResultsOn) {
  nelu_test::TempDir dir;
  const std::string good = dir.File("good.txt");
  const std::string bad = dir.File("bad.txt");
  ASSERT_TRUE(nelu_test::WriteFile(good, "NELU-DEWRAP 1\n"));
  ASSERT_TRUE(nelu_test::WriteFile(bad, "not a mapping\n"));
  const std::string missing = dir.File("missing.txt");
  struct Step {
    const char* name;
    // A std::function lets lambdas that capture the file paths share one table with those that
    // capture nothing.
    std::function<int()> call;
    int result;
    std::vector<std::string> lines;
    int error_line;  // index of the error-priority line, -1 for none
  };
  auto line = [](const char* sig, const char* m) { return CaptureLine(kModule, sig, m); };
  // The steps build on one another and must run in this order. A null path gives 0 but loads
  // nothing, so the deinit after it fails; the two bad files leave nothing loaded either; only the
  // last deinit has a mapping to release. The table ends as it began, with no mapping.
  const Step steps[] = {
      {"null path",
       [] { return DewrapInit(nullptr, 0, 0); },
       0,
       {line(kInit, "Enter"), line(kInit, "File name is NULL"), line(kInit, "Exit")},
       -1},
      {"deinit with nothing loaded (the null path loaded nothing)",
       [] { return DewrapDeinit(); },
       DEWRAP_ERR_NO_MAPPING,
       {line(kDeinit, "Enter"), line(kDeinit, "Dewrap deinit fail"), line(kDeinit, "Exit")},
       1},
      {"missing file",
       [&] { return DewrapInit(missing.c_str(), 0, 0); },
       DEWRAP_ERR_OPEN,
       {line(kInit, "Enter"), line(kInit, "Dewrap init fail"), line(kInit, "Exit")},
       1},
      {"malformed file",
       [&] { return DewrapInit(bad.c_str(), 0, 0); },
       DEWRAP_ERR_FORMAT,
       {line(kInit, "Enter"), line(kInit, "Dewrap init fail"), line(kInit, "Exit")},
       1},
      {"good file",
       [&] { return DewrapInit(good.c_str(), 3, 4); },
       0,
       {line(kInit, "Enter"), line(kInit, "Exit")},
       -1},
      {"deinit",
       [] { return DewrapDeinit(); },
       0,
       {line(kDeinit, "Enter"), line(kDeinit, "Exit")},
       -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(s.call(), s.result);
    const auto records = capture.Stop();
    EXPECT_EQ(nelu_test::Texts(records), s.lines);
    for (size_t i = 0; i < records.size(); ++i) {
      // With error_line at 1 only the middle line is expected at error priority. With -1 no index
      // matches, so every line has to be at debug priority.
      EXPECT_EQ(records[i].priority,
                static_cast<int>(i) == s.error_line ? ANDROID_LOG_ERROR : ANDROID_LOG_DEBUG);
    }
  }
}

}  // namespace
