// The hardware dual-image encode against the JPEG interface stand-in and the
// emulated ION allocator: both images encoded at once, each failure of a job
// or of its preparation, reports out of the usual order, and no descriptor,
// handle or mapping left behind by any of them.
#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <ion/ion_test_hooks_internal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hwjpeg/hw_dual_encode_internal.h"
#include "hwjpeg/hwjpeg_test_util.h"
#include "nelu/hw_jpeg.h"
#include "nelu/ion_buffer.h"
#include "support/log_matchers.h"
#include "support/run_command.h"
#include "support/sanitizers.h"

namespace {

using hwjpeg_test::ChromaPsnr;
using hwjpeg_test::CountIonMappings;
using hwjpeg_test::CountOpenFds;
using hwjpeg_test::DecodeJpeg;
using hwjpeg_test::InterfaceControl;
using hwjpeg_test::LumaPsnr;
using hwjpeg_test::MakeNv21;
using hwjpeg_test::Nv21Image;
using nelu::hwjpeg::SetJpegInterfaceLibraryForTesting;
using nelu_test::CaptureLine;
using nelu_test::CountLines;

constexpr char kModule[] = "[EncodeImage]";
// The signatures are part of the expected log lines, which are compared as whole texts. They must
// repeat the spelling used in the log lines exactly, including parameter types and spacing.
constexpr char kSigDoEncode[] = "int doEncode(void *, void *, out_data *)";
constexpr char kSigEncodeInit[] =
    "int encodeInit(jpeg_test_input_t *, mm_jpeg_intf_test_t *, int, unsigned char *)";
constexpr char kSigEncodeJpeg[] = "void *encodeJpeg(void *)";
constexpr char kSigCallback[] =
    "void mm_jpeg_encode_callback(jpeg_job_status_t, uint32_t, uint32_t, mm_jpeg_output_t *, "
    "void *)";
constexpr char kSigAllocate[] = "void *buffer_allocate(buffer_t *, int)";
constexpr char kSigAlloc[] = "int mm_jpeg_test_alloc(buffer_t *, int)";

constexpr int kSide = 3016;
// Luma takes 3016 * 3016 = 9096256 bytes and the interleaved chroma half as many, 4548128.
constexpr uint32_t kImageBytes = 13644384;  // 3016 * 3016 * 3 / 2

std::string Line(const char* sig, const std::string& msg) { return CaptureLine(kModule, sig, msg); }

// Texts of the error-priority records.
std::vector<std::string> Errors(const std::vector<android_host::LogRecord>& records) {
  // Keeps the order of the log, so tests can compare the result with an exact sequence. Where both
  // jobs log an error, the tests expect equal texts, because the two threads may log in either
  // order.
  std::vector<std::string> out;
  for (const auto& r : records) {
    if (r.priority == ANDROID_LOG_ERROR) out.push_back(r.text);
  }
  return out;
}

// Holds the input images, the control of the interface and the two results. Each test starts from
// a reset interface, and the teardown checks that clients, sessions and leak-checked resources are
// back to where they began.
class HwDualEncodeTest : public hwjpeg_test::NoLeaksTest {
 protected:
  // The images are large, so they are made once for the whole suite. The tests share them and must
  // not change their bytes.
  static void SetUpTestSuite() {
    left_ = new Nv21Image(MakeNv21(kSide, kSide, 0));
    right_ = new Nv21Image(MakeNv21(kSide, kSide, 1));
  }
  static void TearDownTestSuite() {
    delete left_;
    delete right_;
  }

  void SetUp() override {
    ASSERT_EQ(left_->bytes.size(), kImageBytes);  // so any read past an image is caught
    ASSERT_TRUE(control_.ok()) << dlerror();
    control_.Reset();
    NoLeaksTest::SetUp();
  }
  void TearDown() override {
    // The results belong to the caller of doEncode. Freeing a null pointer does nothing, so tests
    // that got no result, or cleared out_ themselves, need no special case.
    std::free(out_[0].jpeg_data);
    std::free(out_[1].jpeg_data);
    // Goes back to the default library, so a replacement name from one test does not reach the
    // next.
    SetJpegInterfaceLibraryForTesting(nullptr);
    // The counters are copied before Reset, so the checks below see what the test itself left
    // open. The base class's check comes last, after the results are freed.
    const mmjpeg_test_stats stats = control_.Stats();
    control_.Reset();
    EXPECT_EQ(stats.clients_open, 0);
    EXPECT_EQ(stats.sessions_open, 0);
    NoLeaksTest::TearDown();
  }

  // doEncode on the test images with a deadline: a job that waits forever
  // ends the test program instead of hanging it.
  int Encode(void* left, void* right, out_data* out) {
    // The call runs on a worker thread and hands its return value over through the promise, so
    // this thread can wait with a limit.
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread worker([&] { result.set_value(doEncode(left, right, out)); });
    if (done.wait_for(std::chrono::seconds(180)) != std::future_status::ready) {
      std::fprintf(stderr, "doEncode did not return within 180 s\n");
      // _Exit ends the process without running destructors. The worker still uses this function's
      // locals, and destroying a joinable std::thread would call std::terminate.
      std::_Exit(3);
    }
    // The result is ready at this point, so the join is short; it must happen before the thread
    // object and the promise leave scope.
    worker.join();
    return done.get();
  }
  int EncodeBoth() { return Encode(left_->bytes.data(), right_->bytes.data(), out_); }

  // Both results decode to their own image.
  void ExpectOwnImages() {
    const Nv21Image* images[2] = {left_, right_};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const auto decoded = DecodeJpeg(out_[i].jpeg_data, out_[i].jpeg_size);
      ASSERT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.width, kSide);
      EXPECT_EQ(decoded.height, kSide);
      EXPECT_GT(LumaPsnr(decoded, *images[i]), 40.0);
      EXPECT_GT(ChromaPsnr(decoded, *images[i]), 40.0);
      // Closeness to its own image alone would not show which image went where. The low limit
      // against the other image catches swapped results and input shared between the jobs.
      EXPECT_LT(LumaPsnr(decoded, *images[1 - i]), 15.0);
    }
  }

  static Nv21Image* left_;
  static Nv21Image* right_;
  InterfaceControl control_;
  // Zeroed for each test, so jpeg_data starts as null and jpeg_size as 0.
  out_data out_[2] = {};
};

Nv21Image* HwDualEncodeTest::left_ = nullptr;
Nv21Image* HwDualEncodeTest::right_ = nullptr;

TEST_F(HwDualEncodeTest, EncodesBothImagesAtTheSameTimeIntoTheirOwnResults) {
  mmjpeg_test_config config{};
  config.rendezvous = 2;  // each job waits until the other is there too
  control_.Configure(config);
  // One result starts with a small heap block and the other with null, so the test covers both
  // kinds of starting pointer. The block must come from malloc, because the job resizes it and
  // TearDown frees it.
  out_[0].jpeg_data = static_cast<uint8_t*>(std::malloc(16));  // resized by the job
  android_host::ScopedLogCapture capture;
  ASSERT_EQ(EncodeBoth(), 0);
  const auto records = capture.Stop();
  ExpectOwnImages();

  const mmjpeg_test_stats stats = control_.Stats();
  EXPECT_EQ(stats.max_concurrent_encodes, 2);
  // No timeout means that the two jobs really met, rather than one giving up and going on alone.
  EXPECT_EQ(stats.rendezvous_timeouts, 0);
  EXPECT_EQ(stats.jobs_started, 2);
  // The shared function pointer must be the entry point of the copy that control_ has open;
  // otherwise the counters above would describe another instance of the library.
  EXPECT_EQ(jpeg_open_proc_,
            reinterpret_cast<jpeg_open_fn_t>(dlsym(control_.handle(), "jpeg_open")));
  EXPECT_TRUE(Errors(records).empty());
  EXPECT_TRUE(nelu_test::HasLine(records, ANDROID_LOG_DEBUG, Line(kSigDoEncode, "Enter")));
  EXPECT_TRUE(nelu_test::HasLine(records, ANDROID_LOG_DEBUG, Line(kSigDoEncode, "end")));
  EXPECT_EQ(CountLines(records, Line(kSigEncodeInit, "end")), 2);
}

TEST_F(HwDualEncodeTest, EncodeInitFillsTheJobFromTheRecord) {
  // The process id in the name keeps test programs that run at the same time from writing the same
  // file.
  const std::string qtable = ::testing::TempDir() + "hw_qtable_" + std::to_string(getpid());
  {
    std::FILE* f = std::fopen(qtable.c_str(), "w");
    // Writes 64 entries, each "3,", with a line break after every eighth.
    for (int i = 0; i < 64; ++i) std::fprintf(f, "%d,%s", 3, i % 8 == 7 ? "\n" : " ");
    std::fclose(f);
  }
  // The default tables are global to the process and are changed by this test, so they are copied
  // here and put back at the end.
  uint8_t saved[2][64];
  std::memcpy(saved[0], DEFAULT_QTABLE_0, 64);
  std::memcpy(saved[1], DEFAULT_QTABLE_1, 64);

  // A copy of the record for image 1, so the table file can be added without touching the shared
  // array.
  jpeg_test_input_t input = kEncodeInputs[1];
  input.qtable_luma_file = qtable.c_str();
  mm_jpeg_intf_test_t ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  // encodeInit only prepares the job: no thread and no session exist yet, so the fields can be
  // read without locking.
  ASSERT_EQ(encodeInit(&input, &ctx, 1, right_->bytes.data()), 0);
  // A later change of the shared tables leaves the prepared job alone.
  std::memset(DEFAULT_QTABLE_1, 9, 64);

  EXPECT_STREQ(ctx.filename, "/sdcard/right.yuv");
  EXPECT_STREQ(ctx.out_filename, "/sdcard/right.jpg");
  EXPECT_EQ(ctx.width, 3016u);
  EXPECT_EQ(ctx.height, 3016u);
  EXPECT_EQ(ctx.picture_width, 3016u);
  EXPECT_EQ(ctx.picture_height, 3016u);
  EXPECT_EQ(ctx.index, 1);
  EXPECT_EQ(ctx.input_on_ion, 1);
  EXPECT_EQ(ctx.expected, 1u);
  EXPECT_EQ(ctx.input.size, kImageBytes);
  EXPECT_EQ(ctx.output.size, kImageBytes);
  EXPECT_GE(ctx.input.map_fd, 0);
  EXPECT_GE(ctx.output.map_fd, 0);
  // The pixels are copied into the ION buffer, not referenced from there, so the comparison covers
  // the full image length.
  EXPECT_EQ(0, std::memcmp(ctx.input.addr, right_->bytes.data(), kImageBytes));

  const mm_jpeg_encode_params_t& p = ctx.params;
  EXPECT_EQ(p.num_src_bufs, 1u);
  EXPECT_EQ(p.num_tmb_bufs, 1u);
  EXPECT_EQ(p.num_dst_bufs, 1u);
  // The main image and the thumbnail read the same input buffer; there is no separate thumbnail
  // source.
  for (const mm_jpeg_buf_t* src : {&p.src_main_buf[0], &p.src_thumb_buf[0]}) {
    EXPECT_EQ(src->buf_vaddr, ctx.input.addr);
    EXPECT_EQ(src->fd, ctx.input.share.fd);
    EXPECT_EQ(src->buf_size, kImageBytes);
    ASSERT_EQ(src->num_planes, 2u);
    // The two plane lengths add up to the buffer size: 9096256 + 4548128 = 13644384. The offset is
    // 0 for both, so the second plane's place follows from the first one's length and not from its
    // offset.
    EXPECT_EQ(src->planes[0].len, 3016u * 3016u);
    EXPECT_EQ(src->planes[1].len, 3016u * 3016u / 2);
    for (const mm_jpeg_plane_t& plane : {src->planes[0], src->planes[1]}) {
      EXPECT_EQ(plane.offset, 0u);
      EXPECT_EQ(plane.stride, 3016);
      EXPECT_EQ(plane.scanline, 3016);
    }
  }
  EXPECT_EQ(p.dest_buf[0].buf_vaddr, ctx.output.addr);
  EXPECT_EQ(p.dest_buf[0].fd, ctx.output.share.fd);
  EXPECT_EQ(p.dest_buf[0].buf_size, kImageBytes);
  // NV21 stores V before U at half resolution in both directions, which is what the CrCb order and
  // H2V2 in this constant say.
  EXPECT_EQ(p.color_format, MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2);
  EXPECT_EQ(p.thumb_color_format, MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2);
  EXPECT_EQ(p.quality, 95u);
  EXPECT_EQ(p.thumb_quality, 95u);
  EXPECT_EQ(p.encode_param, 0u);
  EXPECT_EQ(p.thumb_param, 0u);
  EXPECT_EQ(p.jpeg_cb, &mm_jpeg_encode_callback);
  // The callback gets the job back through this pointer, so ctx must stay at the same address and
  // alive until the job has reported.
  EXPECT_EQ(p.userdata, &ctx);
  const mm_jpeg_encode_job_t& job = ctx.job.encode_job;
  // The dimensions are held twice, in the session parameters and in the job, and both copies must
  // agree.
  for (const mm_jpeg_dim_info_t* main_dim : {&p.main_dim, &job.main_dim}) {
    EXPECT_EQ(main_dim->src_dim.w, 3016);
    EXPECT_EQ(main_dim->src_dim.h, 3016);
    EXPECT_EQ(main_dim->dst_dim.w, 3016);
    EXPECT_EQ(main_dim->dst_dim.h, 3016);
    EXPECT_EQ(main_dim->crop.left, 0);
    EXPECT_EQ(main_dim->crop.top, 0);
    EXPECT_EQ(main_dim->crop.width, 3016);
    EXPECT_EQ(main_dim->crop.height, 3016);
  }
  for (const mm_jpeg_dim_info_t* thumb_dim : {&p.thumb_dim, &job.thumb_dim}) {
    EXPECT_EQ(thumb_dim->src_dim.w, 3016);
    EXPECT_EQ(thumb_dim->src_dim.h, 3016);
    EXPECT_EQ(thumb_dim->dst_dim.w, 320);
    EXPECT_EQ(thumb_dim->dst_dim.h, 240);
  }
  EXPECT_EQ(job.session_id, 0u);
  EXPECT_TRUE(job.qtables.luma_present);
  EXPECT_TRUE(job.qtables.chroma_present);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(job.qtables.luma[i], 3) << i;  // loaded from the record's file
    // Compared with the saved values, not with the 9s written after encodeInit: this proves that
    // the job holds its own copy of the table.
    ASSERT_EQ(job.qtables.chroma[i], saved[1][i]) << i;
  }

  // After a successful encodeInit the two buffers, the condition and the mutex belong to the
  // caller. No job thread runs here to release them, so the test does it; otherwise the fixture's
  // leak check would fail.
  mm_jpeg_test_free(&ctx.input);
  mm_jpeg_test_free(&ctx.output);
  pthread_cond_destroy(&ctx.done);
  pthread_mutex_destroy(&ctx.lock);
  std::memcpy(DEFAULT_QTABLE_0, saved[0], 64);
  std::memcpy(DEFAULT_QTABLE_1, saved[1], 64);
  std::remove(qtable.c_str());
}

TEST_F(HwDualEncodeTest, EncodeInitWithoutPixelsReleasesItsBuffers) {
  jpeg_test_input_t input = kEncodeInputs[0];
  mm_jpeg_intf_test_t ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  android_host::ScopedLogCapture capture;
  // Null pixels are noticed at the copying step, after the buffers have been allocated, so the
  // error path has something to undo.
  EXPECT_EQ(encodeInit(&input, &ctx, 0, nullptr), -1);
  EXPECT_EQ(Errors(capture.Stop()),
            (std::vector<std::string>{
                Line("int mm_jpeg_test_read(buffer_t *, unsigned char *)", "input ptr is NULL"),
                Line(kSigEncodeInit, "mm_jpeg_test_read fail")}));
  // The addresses are cleared as well as released, so the context holds no pointer to unmapped
  // memory.
  EXPECT_EQ(ctx.input.addr, nullptr);
  EXPECT_EQ(ctx.output.addr, nullptr);
  // The fixture checks that both ION buffers are gone.
}

TEST_F(HwDualEncodeTest, NullPointersStartNothing) {
  void* left = left_->bytes.data();
  void* right = right_->bytes.data();
  struct Case {
    void* left;
    void* right;
    out_data* out;
  };
  for (const Case c : {Case{nullptr, right, out_}, Case{left, nullptr, out_},
                       Case{nullptr, nullptr, out_}, Case{left, right, nullptr}}) {
    // 77 is a marker: if it is still there afterwards, the call did not touch the results.
    out_[0].jpeg_size = out_[1].jpeg_size = 77;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(Encode(c.left, c.right, c.out), -1);
    // The complete log is compared, so "end" and any line from a job's preparation would fail the
    // test.
    EXPECT_EQ(nelu_test::Texts(capture.Stop()),
              (std::vector<std::string>{Line(kSigDoEncode, "Enter"),
                                        Line(kSigDoEncode, "input data ptr is NULL")}));
    EXPECT_EQ(out_[0].jpeg_size, 77u);
    EXPECT_EQ(out_[1].jpeg_size, 77u);
  }
  out_[0].jpeg_size = out_[1].jpeg_size = 0;
  EXPECT_EQ(control_.Stats().jobs_started, 0);
  ion_allocation_data alloc{};
  EXPECT_EQ(ion_test_last_alloc(&alloc), 0);  // no buffer was asked for
}

TEST_F(HwDualEncodeTest, FailureInsideAJobGivesAnEmptyResultAndReleasesEverything) {
  // A library that loads but does not export jpeg_open, which separates the failed symbol lookup
  // from the failed load.
  const std::string log_library = std::string(NELU_LIB_DIR) + "/liblog.so";
  struct Case {
    const char* name;
    mmjpeg_test_config config;
    const char* library;  // null: the interface
    std::string error;
  };
  // Takes a pointer to a member and returns a configuration with only that switch set to 1, so
  // each case causes a single fault.
  auto with = [](int32_t mmjpeg_test_config::*field) {
    mmjpeg_test_config c{};
    c.*field = 1;
    return c;
  };
  const Case cases[] = {
      {"no client", with(&mmjpeg_test_config::refuse_client), nullptr,
       Line(kSigEncodeJpeg, "jpeg_open_proc_ fail")},
      {"no thread for the client", with(&mmjpeg_test_config::fail_thread_start), nullptr,
       Line(kSigEncodeJpeg, "jpeg_open_proc_ fail")},
      {"no session", with(&mmjpeg_test_config::refuse_session), nullptr,
       Line(kSigEncodeJpeg, "create_session fail")},
      {"job refused", with(&mmjpeg_test_config::refuse_job), nullptr,
       Line(kSigEncodeJpeg, "start_job fail")},
      {"encoder failure", with(&mmjpeg_test_config::report_failure), nullptr,
       Line(kSigCallback, "Encode error")},
      {"library missing",
       {},
       "libmmjpeg_interface_absent.so",
       Line(kSigEncodeJpeg, "could not open jpeg library")},
      {"entry missing", {}, log_library.c_str(), Line(kSigEncodeJpeg, "could not dlsym jpeg_open")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_.Configure(c.config);
    // Set in every round, also to null, so the replacement library of one case is not carried into
    // the next.
    SetJpegInterfaceLibraryForTesting(c.library);
    // The caller's blocks are released when nothing was produced.
    out_[0].jpeg_data = static_cast<uint8_t*>(std::malloc(32));
    out_[1].jpeg_data = static_cast<uint8_t*>(std::malloc(32));
    // A nonzero size next to real blocks shows that a failed job clears both fields and releases
    // the block, rather than leaving the old values to look like a result.
    out_[0].jpeg_size = out_[1].jpeg_size = 32;
    android_host::ScopedLogCapture capture;
    // The return value is 0 although both jobs failed. It covers the checks and the preparation
    // only, so a caller learns of a failed job from jpeg_size 0 and a null jpeg_data.
    EXPECT_EQ(EncodeBoth(), 0);
    // Both jobs meet the same fault and each logs it once, so two equal lines are expected
    // whichever thread comes first.
    EXPECT_EQ(Errors(capture.Stop()), (std::vector<std::string>{c.error, c.error}));
    for (const out_data& out : out_) {
      EXPECT_EQ(out.jpeg_size, 0u);
      EXPECT_EQ(out.jpeg_data, nullptr);
    }
    // All four buffers, every descriptor and the interface's clients and
    // sessions are released.
    const mmjpeg_test_stats stats = control_.Stats();
    EXPECT_EQ(stats.clients_open, 0);
    EXPECT_EQ(stats.sessions_open, 0);
    // Checked within the loop, so a leak is reported under the name of the case that caused it and
    // not only at the end of the test.
    EXPECT_EQ(ion_test_live_handles(), 0);
    EXPECT_EQ(CountIonMappings(), 0);
    EXPECT_EQ(CountOpenFds(), fds_);
  }
}

TEST_F(HwDualEncodeTest, ReportsOutOfTheUsualOrderStillEndEachJobWithItsJpeg) {
  struct Case {
    const char* name;
    int32_t unknown_id;
    int32_t early;
  };
  // The cases cover a report for a job that does not exist, a report that arrives before the job
  // starts to wait, and the two together. The second would hang a job that waited without first
  // checking whether the report had already come.
  for (const Case c : {Case{"unknown job id first", 1, 0}, Case{"report before the wait", 0, 1},
                       Case{"both", 1, 1}}) {
    SCOPED_TRACE(c.name);
    mmjpeg_test_config config{};
    config.report_unknown_job_id = c.unknown_id;
    config.callback_before_wait = c.early;
    control_.Configure(config);
    android_host::ScopedLogCapture capture;
    ASSERT_EQ(EncodeBoth(), 0);
    const auto records = capture.Stop();
    // Two lines, because each of the two jobs receives one stray report.
    EXPECT_EQ(CountLines(records, Line(kSigCallback, "Cannot find job ID!!!")),
              c.unknown_id ? 2 : 0);
    EXPECT_EQ(Errors(records).size(), c.unknown_id ? 2u : 0u);
    // The unknown report did not end the wait: no session was destroyed
    // before the job's own report.
    EXPECT_EQ(control_.Stats().early_session_destroys, 0);
    ExpectOwnImages();
    std::free(out_[0].jpeg_data);
    std::free(out_[1].jpeg_data);
    // Cleared after freeing, so the next round starts from null and TearDown does not free the
    // blocks a second time.
    out_[0] = out_[1] = out_data{};
  }
}

TEST_F(HwDualEncodeTest, ReportedLengthIsCopiedFromTheOutputBufferAndNeverPastIt) {
  ASSERT_EQ(EncodeBoth(), 0);
  // Copies from a run with true lengths. They are needed because the rounds below overwrite out_.
  std::vector<uint8_t> reference[2] = {
      std::vector<uint8_t>(out_[0].jpeg_data, out_[0].jpeg_data + out_[0].jpeg_size),
      std::vector<uint8_t>(out_[1].jpeg_data, out_[1].jpeg_data + out_[1].jpeg_size)};
  struct Case {
    uint32_t reported;
    uint32_t copied;
  };
  // 1000000 lies within the buffer and is taken as reported. 0xFFFFFFFF is cut to 13644384. The
  // exact buffer size is the boundary: it is copied in full and logs no error.
  for (const Case c :
       {Case{1000000, 1000000}, Case{0xFFFFFFFFu, kImageBytes}, Case{kImageBytes, kImageBytes}}) {
    SCOPED_TRACE(c.reported);
    mmjpeg_test_config config{};
    config.override_length = 1;
    config.reported_length = c.reported;
    control_.Configure(config);
    android_host::ScopedLogCapture capture;
    ASSERT_EQ(EncodeBoth(), 0);
    const auto errors = Errors(capture.Stop());
    if (c.reported > kImageBytes) {
      const std::string clamp =
          Line(kSigEncodeJpeg, "jpeg length " + std::to_string(c.reported) +
                                   " exceeds output buffer " + std::to_string(kImageBytes));
      EXPECT_EQ(errors, (std::vector<std::string>{clamp, clamp}));
    } else {
      EXPECT_TRUE(errors.empty());
    }
    for (int i = 0; i < 2; ++i) {
      // Fatal on purpose: the reads below rely on the block really having this many bytes.
      ASSERT_EQ(out_[i].jpeg_size, c.copied);
      // The bytes come from the start of the output buffer: the JPEG, then
      // the rest of the (zeroed) buffer.
      const size_t common = std::min<size_t>(c.copied, reference[i].size());
      EXPECT_EQ(0, std::memcmp(out_[i].jpeg_data, reference[i].data(), common));
      // Runs only when more bytes were copied than the JPEG has. The first nonzero byte ends the
      // test, which avoids millions of failure messages.
      for (size_t k = common; k < c.copied; ++k) ASSERT_EQ(out_[i].jpeg_data[k], 0) << k;
    }
  }
}

TEST_F(HwDualEncodeTest, FailedPreparationReleasesItsBuffersAndJoinsImageZero) {
  // The allocator is asked for whole pages: 13644384 bytes round up to 3332 pages of 4096, which
  // is 13647872.
  const std::string alloc_failed = Line(kSigAllocate, "ION allocation failed len 13647872");
  const std::string mmap_failed =
      Line(kSigAllocate, std::string("ION_MMAP_FAILED: ") + std::strerror(ENOMEM) + " (12)");
  struct Case {
    const char* name;
    ion_test_step step;
    // Number of calls of this step that succeed before one fails. Buffers are allocated in the
    // order image 0 input, image 0 output, image 1 input, image 1 output, so 2 successes put the
    // failure on image 1's input.
    int successes;
    std::string first_error;
    bool image0_ran;
  };
  const Case cases[] = {
      {"image 0 input", ION_TEST_STEP_ALLOC, 0, alloc_failed, false},
      {"image 0 output", ION_TEST_STEP_ALLOC, 1, alloc_failed, false},
      {"image 1 input", ION_TEST_STEP_ALLOC, 2, alloc_failed, true},
      {"image 1 output", ION_TEST_STEP_MMAP, 3, mmap_failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the emulated allocator afresh, so the count of successes begins at image 0's input in
    // each round.
    ion_test_reset();
    control_.Reset();
    ion_test_fail_step(c.step, c.successes, ENOMEM);
    out_[0].jpeg_size = out_[1].jpeg_size = 77;
    android_host::ScopedLogCapture capture;
    // The return value is -1 even where image 0 was encoded, and its JPEG then still belongs to
    // the caller, who has to free it.
    EXPECT_EQ(EncodeBoth(), -1);
    // One failure is logged at four levels, from the allocation out to doEncode. Image 0's job
    // adds no line because it succeeds.
    EXPECT_EQ(Errors(capture.Stop()),
              (std::vector<std::string>{c.first_error, Line(kSigAlloc, "Error"),
                                        Line(kSigEncodeInit, "mm_jpeg_test_alloc fail"),
                                        Line(kSigDoEncode, "encode_init fail")}));
    EXPECT_EQ(control_.Stats().jobs_started, c.image0_ran ? 1 : 0);
    if (c.image0_ran) {
      // Image 0's thread was joined with its result in place.
      EXPECT_GT(out_[0].jpeg_size, 0u);
      EXPECT_NE(out_[0].jpeg_size, 77u);
      EXPECT_EQ(LumaPsnr(DecodeJpeg(out_[0].jpeg_data, out_[0].jpeg_size), *left_) > 40.0, true);
    } else {
      // Image 0 never started, so its marker value must be untouched, like that of image 1 in
      // every case.
      EXPECT_EQ(out_[0].jpeg_size, 77u);
    }
    EXPECT_EQ(out_[1].jpeg_size, 77u);
    std::free(out_[0].jpeg_data);
    out_[0] = out_[1] = out_data{};
    EXPECT_EQ(ion_test_live_handles(), 0);
    EXPECT_EQ(CountIonMappings(), 0);
    EXPECT_EQ(CountOpenFds(), fds_);
  }
}

// The shared sanitizer runtimes, which g++ links by default, intercept
// dlopen and search with their own RUNPATH rather than the caller's, so there
// the lookup by name alone cannot be shown (the fixture above loads the
// build's copy by path instead). clang links its runtimes into the
// executable, whose RUNPATH the lookup then uses as without a sanitizer.
#if !defined(__clang__) && defined(NELU_UNDER_SANITIZER)
#define NELU_TEST_DLOPEN_INTERCEPTED 1
#endif

// Uses no fixture, because HwDualEncodeTest loads the interface itself and would hide a lookup
// that fails.
TEST(HwDualEncodeLoaderTest, JobsFindTheInterfaceThroughTheRunpathAlone) {
#ifdef NELU_TEST_DLOPEN_INTERCEPTED
  GTEST_SKIP() << "dlopen is intercepted by the sanitizer runtime";
#endif
  // A fresh process, where nothing has loaded the interface yet.
  GTEST_FLAG_SET(death_test_style, nelu_test::FreshChildDeathTestStyle());
  // The child reports through its exit code: 2 if the library was already loaded, 1 if an encode
  // failed or gave an empty result, 0 if both images were encoded. RTLD_NOLOAD returns a handle
  // only for a library already in the process, so the probe does not load it.
  EXPECT_EXIT(
      {
        if (dlopen("libmmjpeg_interface.so", RTLD_NOW | RTLD_NOLOAD) != nullptr) std::_Exit(2);
        const Nv21Image left = MakeNv21(kSide, kSide, 0);
        const Nv21Image right = MakeNv21(kSide, kSide, 1);
        out_data out[2] = {};
        const int rc = doEncode(const_cast<uint8_t*>(left.bytes.data()),
                                const_cast<uint8_t*>(right.bytes.data()), out);
        const bool ok = rc == 0 && out[0].jpeg_size > 0 && out[1].jpeg_size > 0;
        std::free(out[0].jpeg_data);
        std::free(out[1].jpeg_data);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
