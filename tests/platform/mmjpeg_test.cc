// The hardware JPEG interface stand-in, driven directly through the entry it
// exports: found by the loader, encodes on its own thread into the
// destination without passing its end, applies the job's tables, and obeys
// its test controls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mmjpeg/mm_jpeg_interface.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hwjpeg/hwjpeg_test_util.h"

namespace {

using hwjpeg_test::DecodeJpeg;
using hwjpeg_test::InterfaceControl;
using hwjpeg_test::MakeNv21;
using hwjpeg_test::Nv21Image;

// Reports seen by the callback of one session.
struct Reports {
  // Guards entries, which the encoder's thread appends to while a test thread waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  struct Entry {
    jpeg_job_status_t status;
    uint32_t job_id;
    uint32_t length;
    std::thread::id thread;
  };
  std::vector<Entry> entries;

  // Static so that it fits the C callback pointer; userdata carries the Reports object back in,
  // which must therefore outlive every job of the session. The length is copied out of output
  // here, during the call.
  static void Callback(jpeg_job_status_t status, uint32_t, uint32_t job_id,
                       mm_jpeg_output_t* output, void* userdata) {
    auto* self = static_cast<Reports*>(userdata);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->entries.push_back({status, job_id, output->buf_filled_len, std::this_thread::get_id()});
    self->cv.notify_all();
  }
  // Waits for n reports in total since construction, not n new ones. The predicate is checked
  // before sleeping, so a report that arrived earlier still counts; after 30 seconds the result is
  // false.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return entries.size() >= n; });
  }
};

class MmjpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control_.ok()) << dlerror();
    control_.Reset();
    jpeg_open_ = reinterpret_cast<jpeg_open_fn_t>(dlsym(control_.handle(), "jpeg_open"));
    ASSERT_NE(jpeg_open_, nullptr);
  }
  // A test must have destroyed its sessions and closed its clients by now. One that leaves early
  // through an ASSERT can fail here as well.
  void TearDown() override {
    control_.Reset();
    EXPECT_EQ(control_.Stats().clients_open, 0);
    EXPECT_EQ(control_.Stats().sessions_open, 0);
  }

  // Session parameters for `img` (NV21, two planes) into `dst`.
  mm_jpeg_encode_params_t Params(const Nv21Image& img, std::vector<uint8_t>* dst, int quality) {
    mm_jpeg_encode_params_t p{};
    p.num_src_bufs = 1;
    p.num_dst_bufs = 1;
    mm_jpeg_buf_t& src = p.src_main_buf[0];
    // The session gets bare pointers into img and dst, so both must stay alive and dst must not be
    // resized until the job has reported.
    src.buf_vaddr = const_cast<uint8_t*>(img.bytes.data());
    src.buf_size = static_cast<uint32_t>(img.bytes.size());
    src.fd = -1;
    src.num_planes = 2;
    // For a 64x48 image the luma plane has 3072 bytes and the interleaved chroma plane half of
    // that, 1536. Both entries carry the full width and height.
    src.planes[0] = {static_cast<uint32_t>(img.width * img.height), 0, img.width, img.height};
    src.planes[1] = {static_cast<uint32_t>(img.width * img.height / 2), 0, img.width, img.height};
    p.dest_buf[0].buf_vaddr = dst->data();
    // The encoder's limit is the vector's size unless a test lowers this field afterwards to leave
    // guard bytes.
    p.dest_buf[0].buf_size = static_cast<uint32_t>(dst->size());
    p.dest_buf[0].fd = -1;
    p.color_format = MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2;
    p.quality = static_cast<uint32_t>(quality);
    p.jpeg_cb = Reports::Callback;
    p.userdata = &reports_;
    return p;
  }
  static mm_jpeg_job_t Job(const Nv21Image& img) {
    mm_jpeg_job_t job{};
    job.job_type = JPEG_JOB_TYPE_ENCODE;
    // Equal source and destination sizes with a full crop ask for neither scaling nor cutting.
    job.encode_job.main_dim.src_dim = {img.width, img.height};
    job.encode_job.main_dim.dst_dim = {img.width, img.height};
    job.encode_job.main_dim.crop = {0, 0, img.width, img.height};
    return job;
  }

  // Opens a client, runs one job and closes it; the JPEG length reported
  // (0 when the job failed). Reports land in reports_.
  uint32_t Run(mm_jpeg_encode_params_t params, mm_jpeg_job_t job) {
    mm_jpeg_ops_t ops{};
    // Params leaves main_dim zeroed, so the size passed here is 0 + 1 by 1, whatever the image
    // measures; the real dimensions come with the job.
    const uint32_t client = jpeg_open_(&ops, nullptr, {params.main_dim.src_dim.w + 1, 1}, nullptr);
    EXPECT_NE(client, 0u);
    if (client == 0) return 0;
    // The session id lands in this function's own copy of the job, which start_job then uses; the
    // caller's job is unchanged.
    EXPECT_EQ(ops.create_session(client, &params, &job.encode_job.session_id), 0);
    size_t before;
    {
      std::lock_guard<std::mutex> lock(reports_.mutex);
      // reports_ keeps the entries of earlier runs, so the wait target is relative. The count is
      // taken before start_job because the report may arrive before that call returns.
      before = reports_.entries.size();
    }
    uint32_t id = 0;
    EXPECT_EQ(ops.start_job(&job, &id), 0);
    EXPECT_NE(id, 0u);
    // The session is destroyed only after this wait, so that the job has reported while its
    // buffers and session still exist.
    EXPECT_TRUE(reports_.WaitFor(before + 1));
    EXPECT_EQ(ops.destroy_session(job.encode_job.session_id), 0);
    EXPECT_EQ(ops.close(client), 0);
    std::lock_guard<std::mutex> lock(reports_.mutex);
    const auto& last = reports_.entries.back();
    EXPECT_EQ(last.job_id, id);
    // The callback must come from a thread other than the one that called Run.
    EXPECT_NE(last.thread, std::this_thread::get_id());
    return last.status == JPEG_JOB_STATUS_DONE ? last.length : 0;
  }

  InterfaceControl control_;
  jpeg_open_fn_t jpeg_open_ = nullptr;
  Reports reports_;
};

TEST_F(MmjpegTest, EncodesNv21AndNv12OnItsOwnThreadIntoTheDestination) {
  const Nv21Image img = MakeNv21(64, 48, 0);
  struct Case {
    int32_t format;
  };
  // The same NV21 bytes are encoded twice, the second time declared as NV12. Luma must match in
  // both cases, while the swapped chroma order must show as a low chroma PSNR.
  for (const Case c :
       {Case{MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2}, Case{MM_JPEG_COLOR_FORMAT_YCBCRLP_H2V2}}) {
    // As large as the raw image: 64 * 48 * 3 / 2 = 4608 bytes.
    std::vector<uint8_t> dst(64 * 48 * 3 / 2);
    mm_jpeg_encode_params_t params = Params(img, &dst, 95);
    params.color_format = c.format;
    const uint32_t length = Run(params, Job(img));
    ASSERT_GT(length, 0u);
    const auto decoded = DecodeJpeg(dst.data(), length);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);
    EXPECT_GT(hwjpeg_test::LumaPsnr(decoded, img), 40.0);
    if (c.format == MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2) {
      EXPECT_GT(hwjpeg_test::ChromaPsnr(decoded, img), 40.0);
    } else {
      EXPECT_LT(hwjpeg_test::ChromaPsnr(decoded, img), 30.0);  // U and V swapped
    }
  }
}

TEST_F(MmjpegTest, NeverWritesPastASmallDestinationAndReportsFailure) {
  const Nv21Image img = MakeNv21(64, 48, 1);
  std::vector<uint8_t> dst(600 + 64, 0xEE);
  mm_jpeg_encode_params_t params = Params(img, &dst, 95);
  // Only 600 of the 664 bytes are declared, so the last 64 act as a guard zone that must still
  // hold 0xEE after the failed encode.
  params.dest_buf[0].buf_size = 600;
  EXPECT_EQ(Run(params, Job(img)), 0u);
  EXPECT_EQ(reports_.entries.back().status, JPEG_JOB_STATUS_ERROR);
  for (size_t i = 600; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << i;
}

TEST_F(MmjpegTest, QuantisationTablesAreScaledByQualityAndChangeTheOutput) {
  const Nv21Image img = MakeNv21(64, 48, 0);
  // The base tables libjpeg uses itself; at quality 50 they apply unscaled.
  mm_jpeg_job_t with_k1 = Job(img);
  const std::array<uint8_t, 64> luma = hwjpeg_test::LibjpegBaseTable(0);
  const std::array<uint8_t, 64> chroma = hwjpeg_test::LibjpegBaseTable(1);
  std::memcpy(with_k1.encode_job.qtables.luma, luma.data(), 64);
  std::memcpy(with_k1.encode_job.qtables.chroma, chroma.data(), 64);
  with_k1.encode_job.qtables.luma_present = 1;
  with_k1.encode_job.qtables.chroma_present = 1;

  std::vector<uint8_t> plain(8192), given(8192), flat(8192), flat_q95(8192);
  const uint32_t plain_len = Run(Params(img, &plain, 50), Job(img));
  const uint32_t given_len = Run(Params(img, &given, 50), with_k1);
  ASSERT_GT(plain_len, 0u);
  // Equal lengths must be established first, since memcmp below uses plain_len for both buffers.
  ASSERT_EQ(given_len, plain_len);
  EXPECT_EQ(0, std::memcmp(plain.data(), given.data(), plain_len));

  mm_jpeg_job_t flat_job = with_k1;
  // At quality 50 these steps of 2 apply unscaled and are finer than libjpeg's base luma table, so
  // the file must grow and its luma come closer to the source. The chroma table stays the base
  // one.
  std::memset(flat_job.encode_job.qtables.luma, 2, 64);  // fine luma steps
  const uint32_t flat_len = Run(Params(img, &flat, 50), flat_job);
  ASSERT_GT(flat_len, plain_len);
  EXPECT_GT(hwjpeg_test::LumaPsnr(DecodeJpeg(flat.data(), flat_len), img),
            hwjpeg_test::LumaPsnr(DecodeJpeg(plain.data(), plain_len), img));
  // Quality scales the given table: 95 takes a tenth of it (at least 1).
  const uint32_t flat_q95_len = Run(Params(img, &flat_q95, 95), flat_job);
  // A tenth of 2 falls below 1 and is raised to 1, so the luma steps are half those of the quality
  // 50 run and the output must be longer.
  EXPECT_GT(flat_q95_len, flat_len);
}

TEST_F(MmjpegTest, TestControlsRefuseReportAndReorder) {
  const Nv21Image img = MakeNv21(32, 16, 0);
  std::vector<uint8_t> dst(4096);
  mm_jpeg_ops_t ops{};

  mmjpeg_test_config config{};
  config.refuse_client = 1;
  control_.Configure(config);
  EXPECT_EQ(jpeg_open_(&ops, nullptr, {32, 16}, nullptr), 0u);
  // A thread that cannot be started (std::system_error, as under a thread
  // limit) is a refused client, not an exception through the C interface.
  config = mmjpeg_test_config{};
  config.fail_thread_start = 1;
  control_.Configure(config);
  EXPECT_EQ(jpeg_open_(&ops, nullptr, {32, 16}, nullptr), 0u);
  // The failed start must not leave a client counted as open.
  EXPECT_EQ(control_.Stats().clients_open, 0);

  // Each refusal in turn on one client.
  config = mmjpeg_test_config{};
  control_.Configure(config);
  const uint32_t client = jpeg_open_(&ops, nullptr, {32, 16}, nullptr);
  ASSERT_NE(client, 0u);
  ASSERT_NE(ops.start_job, nullptr);
  ASSERT_NE(ops.abort_job, nullptr);
  ASSERT_NE(ops.create_session, nullptr);
  ASSERT_NE(ops.destroy_session, nullptr);
  ASSERT_NE(ops.close, nullptr);
  mm_jpeg_encode_params_t params = Params(img, &dst, 90);
  mm_jpeg_job_t job = Job(img);
  config.refuse_session = 1;
  control_.Configure(config);
  EXPECT_NE(ops.create_session(client, &params, &job.encode_job.session_id), 0);
  EXPECT_EQ(job.encode_job.session_id, 0u);
  // The same config is reused, so the session refusal has to be cleared before the job refusal can
  // be reached.
  config.refuse_session = 0;
  config.refuse_job = 1;
  control_.Configure(config);
  ASSERT_EQ(ops.create_session(client, &params, &job.encode_job.session_id), 0);
  uint32_t id = 0;
  // A refused job must leave id at 0. The session survives the refusal and serves the two jobs
  // below.
  EXPECT_NE(ops.start_job(&job, &id), 0);
  EXPECT_EQ(id, 0u);

  // An unknown id first, the real one later; a chosen length; and a report
  // delivered before start_job returns.
  config = mmjpeg_test_config{};
  config.report_unknown_job_id = 1;
  config.override_length = 1;
  config.reported_length = 123456;
  config.callback_before_wait = 1;
  control_.Configure(config);
  ASSERT_EQ(ops.start_job(&job, &id), 0);
  {
    // No WaitFor is needed: with callback_before_wait both reports must already be in when
    // start_job returns.
    std::lock_guard<std::mutex> lock(reports_.mutex);
    ASSERT_EQ(reports_.entries.size(), 2u);
    EXPECT_NE(reports_.entries[0].job_id, id);
    EXPECT_EQ(reports_.entries[1].job_id, id);
    EXPECT_EQ(reports_.entries[1].status, JPEG_JOB_STATUS_DONE);
    EXPECT_EQ(reports_.entries[1].length, 123456u);
  }
  config = mmjpeg_test_config{};
  config.report_failure = 1;
  control_.Configure(config);
  ASSERT_EQ(ops.start_job(&job, &id), 0);
  // Three in total: two from the previous job and one from this one, which is therefore
  // entries[2].
  ASSERT_TRUE(reports_.WaitFor(3));
  EXPECT_EQ(reports_.entries[2].status, JPEG_JOB_STATUS_ERROR);
  EXPECT_EQ(reports_.entries[2].length, 0u);

  EXPECT_EQ(ops.destroy_session(job.encode_job.session_id), 0);
  // Destroying a session or closing a client a second time must return an error.
  EXPECT_NE(ops.destroy_session(job.encode_job.session_id), 0);
  EXPECT_EQ(ops.close(client), 0);
  EXPECT_NE(ops.close(client), 0);
  const mmjpeg_test_stats stats = control_.Stats();
  // Over the whole test two jobs were accepted and three reports arrived, yet 1 and 1 are
  // expected: the figures match just the job started after the last Configure.
  EXPECT_EQ(stats.jobs_started, 1);
  EXPECT_EQ(stats.reports, 1);
}

TEST_F(MmjpegTest, RendezvousHoldsJobsUntilTheyRunTogether) {
  const Nv21Image img = MakeNv21(32, 16, 1);
  mmjpeg_test_config config{};
  // Each job is held until two are encoding. Run blocks until its own report arrives, so calling
  // it twice in a row on one thread could not bring the second job in; hence the extra thread.
  config.rendezvous = 2;
  control_.Configure(config);
  std::vector<uint8_t> a(4096), b(4096);
  uint32_t la = 0, lb = 0;
  // Separate reports keep WaitFor(1) and entries[0] tied to this thread's job, as the other job
  // reports into reports_.
  Reports other;
  std::thread t([&] { la = Run(Params(img, &a, 90), Job(img)); });
  // Second client on this thread, its own reports.
  mm_jpeg_encode_params_t params = Params(img, &b, 90);
  params.userdata = &other;
  mm_jpeg_ops_t ops{};
  const uint32_t client = jpeg_open_(&ops, nullptr, {32, 16}, nullptr);
  ASSERT_NE(client, 0u);
  mm_jpeg_job_t job = Job(img);
  ASSERT_EQ(ops.create_session(client, &params, &job.encode_job.session_id), 0);
  uint32_t id = 0;
  ASSERT_EQ(ops.start_job(&job, &id), 0);
  ASSERT_TRUE(other.WaitFor(1));
  lb = other.entries[0].length;
  EXPECT_EQ(ops.destroy_session(job.encode_job.session_id), 0);
  EXPECT_EQ(ops.close(client), 0);
  // The other thread writes la, so it must be joined before la is read. The join also ensures that
  // its client is closed before TearDown counts open ones.
  t.join();
  EXPECT_GT(la, 0u);
  // Same image, quality and tables, so running side by side must not change the length.
  EXPECT_EQ(la, lb);
  const mmjpeg_test_stats stats = control_.Stats();
  EXPECT_EQ(stats.max_concurrent_encodes, 2);
  EXPECT_EQ(stats.rendezvous_timeouts, 0);
}

}  // namespace
