// Host hardware JPEG interface: clients with one encoder thread each,
// sessions holding the encode parameters, jobs encoded with libjpeg into the
// caller's destination buffer and reported through the session's callback.
// No exception leaves an entry point: a thread that cannot be started or
// memory that runs out is a failed client, session or job.
#include <setjmp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "mmjpeg/mm_jpeg_interface.h"
#include "mmjpeg/mm_jpeg_test_control_internal.h"

#define MMJPEG_EXPORT __attribute__((visibility("default")))

namespace {

constexpr uint32_t kUnknownJobIdBit = 0x80000000u;
constexpr auto kUnknownIdDelay = std::chrono::milliseconds(200);
constexpr auto kRendezvousTimeout = std::chrono::seconds(5);

// A job handed to a client's thread.
struct QueuedJob {
  uint32_t id = 0;
  uint32_t session_id = 0;
  mm_jpeg_job_t job{};
  // Set (under g_mutex) once the job has been reported; start_job waits for
  // it when asked to report before returning.
  bool reported = false;
};

struct Session {
  uint32_t client = 0;
  mm_jpeg_encode_params_t params{};
  int pending = 0;  // jobs queued or being encoded
  bool destroy_requested = false;
};

struct Client {
  std::thread worker;
  std::deque<std::shared_ptr<QueuedJob>> queue;
  bool stop = false;
};

// Everything below is guarded by g_mutex; g_cv is signalled on every change
// that a waiter may look for (queue, pending counts, reports, arrivals).
std::mutex g_mutex;
std::condition_variable g_cv;
std::map<uint32_t, std::unique_ptr<Client>> g_clients;
std::map<uint32_t, Session> g_sessions;
uint32_t g_next_client = 1;
uint32_t g_next_session = 0x100;
uint32_t g_next_job = 0x1000;
mmjpeg_test_config g_config{};
mmjpeg_test_stats g_stats{};
int g_arrived = 0;
int g_encoding = 0;

// ---- encoding ------------------------------------------------------------

// libjpeg error manager that returns to the encoder instead of exiting.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// Destination over a fixed buffer: bytes past its end go to a scratch area
// and mark the result as overflowed, so the buffer is never written past.
struct FixedDestination {
  jpeg_destination_mgr pub;
  uint8_t* buffer;
  size_t size;
  bool overflow;
  JOCTET scratch[4096];
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
  dest->overflow = true;
  dest->pub.next_output_byte = dest->scratch;
  dest->pub.free_in_buffer = sizeof(dest->scratch);
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

// What one encode needs, checked against the buffers beforehand.
struct EncodeInput {
  const uint8_t* luma;
  const uint8_t* chroma;
  int32_t stride;  // bytes per row, luma and chroma
  bool nv12;
  mm_jpeg_rect_t crop;
  int quality;
  const mm_jpeg_qtables_t* qtables;
  uint8_t* dst;
  uint32_t dst_size;
};

void FillRow(const EncodeInput& in, int row, JSAMPLE* out) {
  const int y = in.crop.top + row;
  const uint8_t* luma = in.luma + static_cast<size_t>(y) * in.stride;
  const uint8_t* chroma = in.chroma + static_cast<size_t>(y / 2) * in.stride;
  const int u_at = in.nv12 ? 0 : 1;
  for (int i = 0; i < in.crop.width; ++i) {
    const int x = in.crop.left + i;
    const uint8_t* pair = chroma + (x / 2) * 2;
    out[3 * i] = luma[x];
    out[3 * i + 1] = pair[u_at];
    out[3 * i + 2] = pair[1 - u_at];
  }
}

// Encodes with libjpeg; `row` holds crop.width * 3 samples. Only plain data
// lives in this frame, so the error jump leaves nothing behind but the
// compressor, which is destroyed on both ways out. Returns the JPEG length,
// or 0 on failure (libjpeg error or a destination too small).
uint32_t EncodeWithLibjpeg(const EncodeInput& in, JSAMPLE* row) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  FixedDestination dest;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = SilentMessage;
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.buffer = in.dst;
  dest.size = in.dst_size;
  dest.overflow = false;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.pub;
  cinfo.image_width = static_cast<JDIMENSION>(in.crop.width);
  cinfo.image_height = static_cast<JDIMENSION>(in.crop.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, in.quality, TRUE);
  const int scale = jpeg_quality_scaling(in.quality);
  unsigned int table[MM_JPEG_QTABLE_SIZE];
  if (in.qtables->luma_present) {
    for (int i = 0; i < MM_JPEG_QTABLE_SIZE; ++i) table[i] = in.qtables->luma[i];
    jpeg_add_quant_table(&cinfo, 0, table, scale, TRUE);
  }
  if (in.qtables->chroma_present) {
    for (int i = 0; i < MM_JPEG_QTABLE_SIZE; ++i) table[i] = in.qtables->chroma[i];
    jpeg_add_quant_table(&cinfo, 1, table, scale, TRUE);
  }
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < in.crop.height; ++y) {
    FillRow(in, y, row);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  const size_t written = dest.overflow ? 0 : dest.size - dest.pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  return static_cast<uint32_t>(written);
}

// Checks the session's buffers for the job and encodes it. Returns the JPEG
// length, 0 on failure.
uint32_t Encode(const mm_jpeg_encode_params_t& params, const mm_jpeg_encode_job_t& job) {
  if (job.src_index >= params.num_src_bufs || job.src_index >= MM_JPEG_MAX_BUF ||
      job.dst_index >= params.num_dst_bufs || job.dst_index >= MM_JPEG_MAX_BUF) {
    return 0;
  }
  if (params.color_format != MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2 &&
      params.color_format != MM_JPEG_COLOR_FORMAT_YCBCRLP_H2V2) {
    return 0;
  }
  const mm_jpeg_buf_t& src = params.src_main_buf[job.src_index];
  const mm_jpeg_buf_t& dst = params.dest_buf[job.dst_index];
  if (src.buf_vaddr == nullptr || dst.buf_vaddr == nullptr || dst.buf_size == 0 ||
      src.num_planes != 2) {
    return 0;
  }
  const int64_t width = job.main_dim.src_dim.w;
  const int64_t height = job.main_dim.src_dim.h;
  const int64_t stride = src.planes[0].stride;
  if (width <= 0 || height <= 0 || stride < width || src.planes[1].stride != stride ||
      stride < (width + 1) / 2 * 2) {
    return 0;
  }
  // Both planes must lie inside the buffer and hold the rows they are read for.
  const uint64_t luma_start = src.planes[0].offset;
  const uint64_t chroma_start = static_cast<uint64_t>(src.planes[0].len) + src.planes[1].offset;
  if (src.planes[0].len < static_cast<uint64_t>(stride) * height ||
      src.planes[1].len < static_cast<uint64_t>(stride) * ((height + 1) / 2) ||
      luma_start + src.planes[0].len > src.buf_size ||
      chroma_start + src.planes[1].len > src.buf_size) {
    return 0;
  }
  mm_jpeg_rect_t crop = job.main_dim.crop;
  if (crop.width == 0 && crop.height == 0)
    crop = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  if (crop.left < 0 || crop.top < 0 || crop.width <= 0 || crop.height <= 0 ||
      crop.left + static_cast<int64_t>(crop.width) > width ||
      crop.top + static_cast<int64_t>(crop.height) > height) {
    return 0;
  }
  const mm_jpeg_dim_t out = job.main_dim.dst_dim;
  if (!(out.w == 0 && out.h == 0) && (out.w != crop.width || out.h != crop.height)) {
    return 0;  // no scaling in the host encoder
  }
  EncodeInput in;
  in.luma = src.buf_vaddr + luma_start;
  in.chroma = src.buf_vaddr + chroma_start;
  in.stride = static_cast<int32_t>(stride);
  in.nv12 = params.color_format == MM_JPEG_COLOR_FORMAT_YCBCRLP_H2V2;
  in.crop = crop;
  in.quality = std::clamp(static_cast<int>(params.quality), 1, 100);
  in.qtables = &job.qtables;
  in.dst = dst.buf_vaddr;
  in.dst_size = dst.buf_size;
  std::vector<JSAMPLE> row(static_cast<size_t>(crop.width) * 3);
  return EncodeWithLibjpeg(in, row.data());
}

// ---- the client's thread -------------------------------------------------

void WaitForRendezvous(std::unique_lock<std::mutex>& lock, int wanted) {
  ++g_arrived;
  g_cv.notify_all();
  if (wanted <= 0) return;
  if (!g_cv.wait_for(lock, kRendezvousTimeout, [wanted] { return g_arrived >= wanted; })) {
    ++g_stats.rendezvous_timeouts;
  }
}

void Report(const Session& session, uint32_t dst_index, jpeg_job_status_t status, uint32_t job_id,
            uint32_t length) {
  const mm_jpeg_buf_t& dst = session.params.dest_buf[dst_index < MM_JPEG_MAX_BUF ? dst_index : 0];
  mm_jpeg_output_t output;
  output.buf_vaddr = dst.buf_vaddr;
  output.fd = dst.fd;
  output.buf_filled_len = length;
  if (session.params.jpeg_cb != nullptr) {
    session.params.jpeg_cb(status, session.client, job_id, &output, session.params.userdata);
  }
}

void RunJob(const std::shared_ptr<QueuedJob>& queued) {
  std::unique_lock<std::mutex> lock(g_mutex);
  const mmjpeg_test_config config = g_config;
  // The session lives until its pending count drops to zero.
  const Session session = g_sessions.at(queued->session_id);
  const uint32_t dst_index = queued->job.encode_job.dst_index;
  // In progress from here until it has been encoded.
  ++g_encoding;
  g_stats.max_concurrent_encodes = std::max(g_stats.max_concurrent_encodes, g_encoding);
  WaitForRendezvous(lock, config.rendezvous);

  jpeg_job_status_t status = JPEG_JOB_STATUS_ERROR;
  uint32_t length = 0;
  if (!config.report_failure) {
    lock.unlock();
    try {
      length = Encode(session.params, queued->job.encode_job);
    } catch (...) {
      length = 0;  // out of memory: reported as failed
    }
    lock.lock();
    if (length > 0) status = JPEG_JOB_STATUS_DONE;
    if (config.override_length) length = config.reported_length;
  }
  --g_encoding;

  if (config.report_unknown_job_id) {
    ++g_stats.reports;
    lock.unlock();
    Report(session, dst_index, status, queued->id ^ kUnknownJobIdBit, length);
    std::this_thread::sleep_for(kUnknownIdDelay);
    lock.lock();
    if (g_sessions.at(queued->session_id).destroy_requested) ++g_stats.early_session_destroys;
  }
  ++g_stats.reports;
  lock.unlock();
  Report(session, dst_index, status, queued->id, length);
  lock.lock();
  queued->reported = true;
  --g_sessions.at(queued->session_id).pending;
  g_cv.notify_all();
}

void WorkerLoop(uint32_t client) {
  std::unique_lock<std::mutex> lock(g_mutex);
  Client& self = *g_clients.at(client);
  for (;;) {
    g_cv.wait(lock, [&self] { return self.stop || !self.queue.empty(); });
    if (self.queue.empty()) return;  // stop requested and nothing left
    std::shared_ptr<QueuedJob> job = self.queue.front();
    self.queue.pop_front();
    lock.unlock();
    RunJob(job);
    lock.lock();
  }
}

// ---- operations ----------------------------------------------------------

int32_t StartJob(mm_jpeg_job_t* job, uint32_t* job_id) {
  if (job == nullptr || job_id == nullptr || job->job_type != JPEG_JOB_TYPE_ENCODE) return -1;
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_config.refuse_job) return -1;
  auto session = g_sessions.find(job->encode_job.session_id);
  if (session == g_sessions.end() || session->second.destroy_requested) return -1;
  auto client = g_clients.find(session->second.client);
  if (client == g_clients.end()) return -1;
  std::shared_ptr<QueuedJob> queued;
  try {
    queued = std::make_shared<QueuedJob>();
    client->second->queue.push_back(queued);
  } catch (...) {
    return -1;  // out of memory: nothing queued
  }
  queued->id = g_next_job++;
  queued->session_id = session->first;
  queued->job = *job;
  // The id is the caller's before the job can be reported (the client's
  // thread needs g_mutex to take it).
  *job_id = queued->id;
  ++session->second.pending;
  ++g_stats.jobs_started;
  g_cv.notify_all();
  if (g_config.callback_before_wait) {
    g_cv.wait(lock, [&queued] { return queued->reported; });
  }
  return 0;
}

int32_t AbortJob(uint32_t) { return -1; }

int32_t CreateSession(uint32_t client_hdl, mm_jpeg_encode_params_t* params, uint32_t* session_id) {
  if (params == nullptr || session_id == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_config.refuse_session || g_clients.count(client_hdl) == 0) return -1;
  if (params->num_src_bufs == 0 || params->num_src_bufs > MM_JPEG_MAX_BUF ||
      params->num_dst_bufs == 0 || params->num_dst_bufs > MM_JPEG_MAX_BUF ||
      params->num_tmb_bufs > MM_JPEG_MAX_BUF || params->jpeg_cb == nullptr) {
    return -1;
  }
  const uint32_t id = g_next_session;
  Session* inserted = nullptr;
  try {
    inserted = &g_sessions[id];
  } catch (...) {
    return -1;  // out of memory
  }
  ++g_next_session;
  Session& session = *inserted;
  session.client = client_hdl;
  session.params = *params;
  ++g_stats.sessions_open;
  *session_id = id;
  return 0;
}

// Waits (g_mutex held through `lock`) until the session's jobs have been
// reported, then drops it.
void DropSession(std::unique_lock<std::mutex>& lock, uint32_t id) {
  g_sessions.at(id).destroy_requested = true;
  g_cv.wait(lock, [id] { return g_sessions.at(id).pending == 0; });
  g_sessions.erase(id);
  --g_stats.sessions_open;
}

int32_t DestroySession(uint32_t session_id) {
  std::unique_lock<std::mutex> lock(g_mutex);
  auto it = g_sessions.find(session_id);
  if (it == g_sessions.end() || it->second.destroy_requested) return -1;
  DropSession(lock, session_id);
  return 0;
}

int32_t Close(uint32_t client_hdl) {
  std::unique_lock<std::mutex> lock(g_mutex);
  auto it = g_clients.find(client_hdl);
  if (it == g_clients.end() || it->second->stop) return -1;
  // One session at a time: dropping one releases the lock.
  for (;;) {
    uint32_t open_session = 0;
    for (const auto& entry : g_sessions) {
      if (entry.second.client == client_hdl && !entry.second.destroy_requested) {
        open_session = entry.first;
        break;
      }
    }
    if (open_session == 0) break;
    DropSession(lock, open_session);
  }
  Client* client = it->second.get();
  client->stop = true;
  g_cv.notify_all();
  std::thread worker = std::move(client->worker);
  lock.unlock();
  worker.join();
  lock.lock();
  g_clients.erase(client_hdl);
  --g_stats.clients_open;
  return 0;
}

}  // namespace

extern "C" MMJPEG_EXPORT uint32_t jpeg_open(mm_jpeg_ops_t* ops, void* /*mpo_ops*/,
                                            mm_jpeg_dim_t picture_size, void* /*metadata*/) {
  if (ops == nullptr || picture_size.w <= 0 || picture_size.h <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_config.refuse_client) return 0;
  const uint32_t id = g_next_client;
  try {
    auto client = std::make_unique<Client>();
    Client* raw = client.get();
    g_clients[id] = std::move(client);
    try {
      // The worker starts by taking g_mutex, so it finds itself registered.
      if (g_config.fail_thread_start) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread limit");
      }
      raw->worker = std::thread(WorkerLoop, id);
    } catch (...) {
      g_clients.erase(id);
      throw;
    }
  } catch (...) {
    return 0;  // no thread for the client (std::system_error) or out of memory
  }
  ++g_next_client;
  ++g_stats.clients_open;
  ops->start_job = StartJob;
  ops->abort_job = AbortJob;
  ops->create_session = CreateSession;
  ops->destroy_session = DestroySession;
  ops->close = Close;
  return id;
}

extern "C" MMJPEG_EXPORT void mmjpeg_test_configure(const mmjpeg_test_config* config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_config = config != nullptr ? *config : mmjpeg_test_config{};
  const int32_t clients = g_stats.clients_open;
  const int32_t sessions = g_stats.sessions_open;
  g_stats = mmjpeg_test_stats{};
  g_stats.clients_open = clients;
  g_stats.sessions_open = sessions;
  g_arrived = 0;
}

extern "C" MMJPEG_EXPORT void mmjpeg_test_get_stats(mmjpeg_test_stats* stats) {
  if (stats == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  *stats = g_stats;
}
