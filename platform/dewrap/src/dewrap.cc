// The dewarp component's calls: loads a mapping file (version 1: cut the
// frame in halves; version 2: dewarp calibrated lenses through a table on
// the component's threads) and runs it on frames.
#include "dewrap.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "dewrap_test_hooks_internal.h"
#include "lens_table.h"
#include "mapping_v2.h"
#include "remap.h"
#include "worker_pool.h"

namespace {

// Text from a mapping file is parsed into either plain version 1 settings or a LensComponent, and
// the result is swapped into globals under g_mutex. dewrap_main copies both under the same lock
// and then works on the copies, so a frame in progress keeps the mapping it began with while
// another thread loads or unloads one. Version 1 frames are cut by CutEye; version 2 frames go
// through RunLens, which gets a table from the component and hands it to Remap. A mapping must be
// loaded before frames are run.
constexpr char kHeader[] = "NELU-DEWRAP 1";
constexpr char kHeaderV2[] = "NELU-DEWRAP 2";
constexpr size_t kMaxFileSize = 64 * 1024;

struct Mapping {
  long frame_width = 0;   // 0 = any
  long frame_height = 0;  // 0 = any
  int fail_code = 0;
};

// A loaded version 2 mapping: its threads and the table of the last frame
// size (built at load time when the file gives the size).
class LensComponent {
 public:
  LensComponent(const dewrap::MappingV2& mapping, int threads)
      : mapping_(mapping), pool_(threads) {}

  const dewrap::MappingV2& mapping() const { return mapping_; }
  dewrap::WorkerPool* pool() { return &pool_; }

  // The table for frames of width x height, built on first use; null when
  // memory runs out.
  std::shared_ptr<const dewrap::Table> TableFor(int width, int height) {
    // The lock is held through a build, so threads that ask for the same new size wait and then
    // share one table. One size is kept: frames that alternate between two sizes rebuild the table
    // at each change.
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr || table_->width != width || table_->height != height) {
      // Dropping the old table first lets its memory go before the new one is allocated, unless a
      // running frame still holds it. After a failed build table_ stays null, and the next call
      // tries again.
      table_.reset();
      std::unique_ptr<dewrap::Table> t = dewrap::BuildTable(mapping_, width, height, &pool_);
      if (t == nullptr) return nullptr;
      // If allocating the shared_ptr's control block throws, its constructor deletes the released
      // table.
      table_ = std::shared_ptr<const dewrap::Table>(t.release());
    }
    return table_;
  }

  size_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizeof(*this) + (table_ != nullptr ? table_->Bytes() : 0);
  }

 private:
  // Const after construction, so mapping() can hand it out without taking mutex_.
  const dewrap::MappingV2 mapping_;
  dewrap::WorkerPool pool_;
  std::mutex mutex_;
  std::shared_ptr<const dewrap::Table> table_;  // guarded by mutex_
};

// Not held while a component's own mutex_ is taken, so a long table build does not block calls
// that only need the globals.
std::mutex g_mutex;
// Needed beside the two below: a version 1 file without optional keys leaves g_mapping at its
// defaults and g_lens null, just as when nothing is loaded.
bool g_loaded = false;                  // guarded by g_mutex
Mapping g_mapping;                      // guarded by g_mutex; version 1
std::shared_ptr<LensComponent> g_lens;  // guarded by g_mutex; version 2 when not null

// The reason of the calling thread's last failed dewrap_init_mapping.
thread_local std::string t_last_error;

// Atomic because frames read it without g_mutex. Loading or unloading a mapping leaves the choice
// as it is.
std::atomic<int> g_kernels{DEWRAP_KERNELS_BEST};

// A named choice may give null when its kernels are unavailable. The default branch ends at the
// portable kernels, so DEWRAP_KERNELS_BEST gives a usable set on every processor.
const dewrap::Kernels* KernelsFor(int choice) {
  switch (choice) {
    case DEWRAP_KERNELS_PORTABLE:
      return &dewrap::PortableKernels();
    case DEWRAP_KERNELS_AVX2:
      return dewrap::Avx2Kernels();
    case DEWRAP_KERNELS_NEON:
      return dewrap::NeonKernels();
    default:
      if (const dewrap::Kernels* k = dewrap::Avx2Kernels()) return k;
      if (const dewrap::Kernels* k = dewrap::NeonKernels()) return k;
      return &dewrap::PortableKernels();
  }
}

int ThreadsFor(int wanted) {
  // hardware_concurrency may return 0 when the count is unknown; one core is assumed then. On 8
  // cores, wanted 0 gives 8, 3 gives 3 and 16 gives 8.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return wanted == 0 ? cores : std::min(wanted, cores);
}

// A carriage return is stripped at the end only, which lets CRLF lines parse like LF lines. Text
// of blanks alone becomes empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool ParseInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  // strtol reports overflow through errno but does not clear it on success, so a stale value would
  // make a good number fail.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Comparing end with the full length refuses trailing text such as "12x", and also a NUL byte
  // inside the value, where strtol stops early.
  if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// Reads at most kMaxFileSize + 1 bytes; false when the file cannot be read.
bool ReadSmallFile(const char* path, std::string* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[4096];
  bool ok = true;
  // Sixteen full reads of 4096 bytes give exactly 65536, and the loop then reads once more. That
  // lets ParseText tell a file at the limit from a longer one without loading all of a huge file.
  while (out->size() <= kMaxFileSize) {
    size_t n = std::fread(buf, 1, sizeof(buf), f);
    out->append(buf, n);
    if (n < sizeof(buf)) {
      // A short read means either the end of the file or an error; ferror tells them apart.
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  return ok;
}

// Parses a version 1 mapping text; returns DEWRAP_OK or DEWRAP_ERR_FORMAT
// with *reason naming the line.
int ParseMapping(const std::string& text, Mapping* out, std::string* reason) {
  Mapping m;
  bool seen_width = false, seen_height = false, seen_fail = false;
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    // For a last line without a newline, nl is text.size(), so pos passes the end and the loop
    // stops after that line.
    pos = nl + 1;
    ++line_no;
    if (line_no == 1) continue;  // the header, checked by the caller
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(line_no) + ": ";
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *reason = where + "no '='";
      return DEWRAP_ERR_FORMAT;
    }
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    long v = 0;
    if (key == "frame_width" && !seen_width && ParseInt(value, 0, INT32_MAX, &v)) {
      m.frame_width = v;
      seen_width = true;
    } else if (key == "frame_height" && !seen_height && ParseInt(value, 0, INT32_MAX, &v)) {
      m.frame_height = v;
      seen_height = true;
    } else if (key == "fail_code" && !seen_fail && ParseInt(value, INT32_MIN, INT32_MAX, &v)) {
      m.fail_code = static_cast<int>(v);
      seen_fail = true;
    } else {
      // Unknown, repeated and unparsable keys all end up here. Repetition is tested before the
      // value, so a second "frame_width=abc" is reported as repeated, not as out of range.
      const bool known = key == "frame_width" || key == "frame_height" || key == "fail_code";
      const bool repeated = (key == "frame_width" && seen_width) ||
                            (key == "frame_height" && seen_height) ||
                            (key == "fail_code" && seen_fail);
      *reason = where + (!known     ? "unknown key"
                         : repeated ? "repeated key " + key
                                    : key + ": not an integer in range");
      return DEWRAP_ERR_FORMAT;
    }
  }
  *out = m;
  return DEWRAP_OK;
}

// Copies one eye out of the frame. `first_col` is the frame column of the
// eye's column 0.
void CutEye(const uint8_t* frame, size_t width, size_t height, size_t first_col, size_t eye_w,
            uint8_t* eye) {
  for (size_t y = 0; y < height; ++y) {
    std::memcpy(eye + y * eye_w, frame + y * width + first_col, eye_w);
  }
  const uint8_t* chroma = frame + width * height;
  uint8_t* eye_chroma = eye + eye_w * height;
  // Rounds down: the last luma row of an odd height has no chroma row of its own.
  const size_t rows = height / 2;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* src = chroma + r * width;
    uint8_t* dst = eye_chroma + r * eye_w;
    // An even start column falls on a V byte, so the row can be copied whole. With an odd eye_w
    // the last byte copied is a V without its U.
    if (first_col % 2 == 0) {
      std::memcpy(dst, src + first_col, eye_w);
      continue;
    }
    // An odd start column: take each eye pair from the frame pair under the
    // eye pair's first pixel so that V stays first.
    for (size_t p = 0; p < eye_w / 2; ++p) {
      // Rounds the column down to the start of its pair. In a frame 6 wide the right eye starts at
      // column 3, so its pair 0 reads bytes 2 and 3, and its odd last byte below reads byte 4,
      // again a V.
      const size_t off = 2 * ((first_col + 2 * p) / 2);
      dst[2 * p] = src[off];
      dst[2 * p + 1] = src[off + 1];
    }
    if (eye_w % 2 != 0) dst[eye_w - 1] = src[2 * ((first_col + eye_w - 1) / 2)];
  }
  // The two sizes differ only for an odd height. A 3 x 3 eye uses 9 + 3 = 12 bytes of 27 / 2 = 13,
  // so one byte is filled.
  const size_t used = eye_w * height + eye_w * rows;
  const size_t eye_size = (eye_w * height * 3) / 2;
  if (eye_size > used) std::memset(eye + used, 128, eye_size - used);
}

// Parses a mapping text: DEWRAP_OK with *v1 (version 1) or *v2 (version 2,
// *is_v2 set), or DEWRAP_ERR_FORMAT with *reason.
int ParseText(const std::string& text, Mapping* v1, dewrap::MappingV2* v2, bool* is_v2,
              std::string* reason) {
  if (text.size() > kMaxFileSize) {
    *reason = "larger than " + std::to_string(kMaxFileSize) + " bytes";
    return DEWRAP_ERR_FORMAT;
  }
  std::string header = text.substr(0, text.find('\n'));
  // One carriage return is removed and nothing else is trimmed, so a header with a trailing blank
  // is refused.
  if (!header.empty() && header.back() == '\r') header.pop_back();
  if (text.empty() || (header != kHeader && header != kHeaderV2)) {
    *reason = "line 1: not \"NELU-DEWRAP 1\" or \"NELU-DEWRAP 2\"";
    return DEWRAP_ERR_FORMAT;
  }
  *is_v2 = header == kHeaderV2;
  if (!*is_v2) return ParseMapping(text, v1, reason);
  return dewrap::ParseMappingV2(text, v2, reason) ? DEWRAP_OK : DEWRAP_ERR_FORMAT;
}

// Loads the file at `path`: DEWRAP_OK with *v1 or *lens set (the other
// left as it is), or a failure with *reason.
int LoadMapping(const char* path, Mapping* v1, std::shared_ptr<LensComponent>* lens,
                std::string* reason) {
  if (path == nullptr) {
    *reason = "no path";
    return DEWRAP_ERR_OPEN;
  }
  std::string text;
  if (!ReadSmallFile(path, &text)) {
    *reason = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return DEWRAP_ERR_OPEN;
  }
  dewrap::MappingV2 m;
  bool is_v2 = false;
  const int rc = ParseText(text, v1, &m, &is_v2, reason);
  if (rc != DEWRAP_OK || !is_v2) return rc;
  try {
    auto component = std::make_shared<LensComponent>(m, ThreadsFor(m.threads));
    // Building now moves the cost, and a possible memory failure, from the first frame to the
    // load. With either size left at 0 the table waits for RunLens.
    if (m.frame_width >= 2 && m.frame_height >= 1 &&
        component->TableFor(static_cast<int>(m.frame_width), static_cast<int>(m.frame_height)) ==
            nullptr) {
      *reason = "out of memory for the table";
      return DEWRAP_ERR_MEMORY;
    }
    *lens = std::move(component);
  } catch (const std::bad_alloc&) {
    *reason = "out of memory";
    return DEWRAP_ERR_MEMORY;
  }
  return DEWRAP_OK;
}

int RunLens(const std::shared_ptr<LensComponent>& lens, const uint8_t* frame, int width, int height,
            uint8_t* left, uint8_t* right) {
  const dewrap::MappingV2& m = lens->mapping();
  // Checked before TableFor, so a refused frame does not displace the table in use. The side limit
  // also holds when the mapping accepts any size.
  if ((m.frame_width != 0 && m.frame_width != width) ||
      (m.frame_height != 0 && m.frame_height != height) || width > dewrap::kMaxFrameSide ||
      height > dewrap::kMaxFrameSide) {
    return DEWRAP_ERR_GEOMETRY;
  }
  const dewrap::Kernels* kernels = KernelsFor(g_kernels.load());
  if (kernels == nullptr) kernels = &dewrap::PortableKernels();
  try {
    // This reference keeps the table alive through Remap even if another thread asks for a
    // different size meanwhile.
    const std::shared_ptr<const dewrap::Table> table = lens->TableFor(width, height);
    if (table == nullptr) return DEWRAP_ERR_MEMORY;
    dewrap::Remap(*table, frame, left, right, *kernels, lens->pool());
  } catch (const std::bad_alloc&) {
    return DEWRAP_ERR_MEMORY;
  }
  return DEWRAP_OK;
}

}  // namespace

extern "C" int dewrap_init_mapping(const char* path, int /*calib_a*/, int /*calib_b*/) {
  Mapping m;
  std::shared_ptr<LensComponent> lens;
  std::string reason;
  // Runs before g_mutex is taken, so frames go on with the old mapping while the file is read and
  // its table built. A failure leaves the globals untouched.
  const int rc = LoadMapping(path, &m, &lens, &reason);
  if (rc != DEWRAP_OK) {
    t_last_error = reason;
    return rc;
  }
  t_last_error.clear();
  // Declared before the lock because locals are destroyed in reverse order: g_mutex is released
  // first, then the old component.
  std::shared_ptr<LensComponent> old;  // released outside the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  old = std::move(g_lens);
  // For a version 2 file m still holds its defaults, which clears any earlier version 1 settings.
  g_mapping = m;
  g_lens = std::move(lens);
  g_loaded = true;
  return DEWRAP_OK;
}

extern "C" int dewrap_main(void* frame, int width, int height, int /*param_a*/, int /*param_b*/,
                           void* left, void* right) {
  Mapping m;
  std::shared_ptr<LensComponent> lens;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested before the arguments, so a null frame with no mapping loaded gives
    // DEWRAP_ERR_NO_MAPPING.
    if (!g_loaded) return DEWRAP_ERR_NO_MAPPING;
    m = g_mapping;
    // If the mapping is replaced during this frame, this copy may be the last owner, and the
    // component then ends when this call returns.
    lens = g_lens;
  }
  if (frame == nullptr || left == nullptr || right == nullptr || width < 2 || height < 1) {
    return DEWRAP_ERR_ARGUMENT;
  }
  if (lens != nullptr) {
    return RunLens(lens, static_cast<const uint8_t*>(frame), width, height,
                   static_cast<uint8_t*>(left), static_cast<uint8_t*>(right));
  }
  // Comes before the size check: with fail_code=7 a frame of the wrong size also returns 7.
  if (m.fail_code != 0) return m.fail_code;
  if ((m.frame_width != 0 && m.frame_width != width) ||
      (m.frame_height != 0 && m.frame_height != height)) {
    return DEWRAP_ERR_GEOMETRY;
  }
  // Widened before multiplying, since width * height can exceed the range of int, as with 50000 x
  // 50000.
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t eye_w = w / 2;
  const uint8_t* src = static_cast<const uint8_t*>(frame);
  CutEye(src, w, h, 0, eye_w, static_cast<uint8_t*>(left));
  CutEye(src, w, h, eye_w, eye_w, static_cast<uint8_t*>(right));
  return DEWRAP_OK;
}

extern "C" int dewrap_deinit(void) {
  std::shared_ptr<LensComponent> old;  // its threads end outside the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) return DEWRAP_ERR_NO_MAPPING;
  g_loaded = false;
  g_mapping = Mapping();
  old = std::move(g_lens);
  return DEWRAP_OK;
}

extern "C" const char* dewrap_last_error(void) { return t_last_error.c_str(); }

extern "C" int dewrap_use_kernels_for_testing(int kernels) {
  // Refusing unavailable kernels here is what lets dewrap_check_mapping_for_testing dereference
  // KernelsFor's result without a null test.
  if (kernels != DEWRAP_KERNELS_BEST && KernelsFor(kernels) == nullptr) return -1;
  g_kernels.store(kernels);
  return 0;
}

extern "C" const char* dewrap_kernels_name_for_testing(void) {
  const dewrap::Kernels* k = KernelsFor(g_kernels.load());
  return k != nullptr ? k->name : "";
}

extern "C" size_t dewrap_memory_for_testing(void) {
  std::shared_ptr<LensComponent> lens;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    lens = g_lens;
  }
  // Called after g_mutex is released, because Bytes may have to wait for a table build.
  return lens != nullptr ? lens->Bytes() : 0;
}

extern "C" int dewrap_check_mapping_for_testing(const char* text, size_t size) {
  Mapping v1;
  dewrap::MappingV2 v2;
  bool is_v2 = false;
  std::string reason;
  try {
    const int rc = ParseText(std::string(text, size), &v1, &v2, &is_v2, &reason);
    if (rc != DEWRAP_OK || !is_v2) return rc;
    constexpr int kWidth = 64, kHeight = 32;
    constexpr size_t kEye = (kWidth / 2) * kHeight * 3 / 2;
    // A private pool and table, declared in this order so that the pool outlives the table built
    // with it.
    dewrap::WorkerPool pool(1);
    const std::unique_ptr<dewrap::Table> table = dewrap::BuildTable(v2, kWidth, kHeight, &pool);
    if (table == nullptr) return DEWRAP_ERR_MEMORY;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[kWidth * kHeight * 3 / 2]);
    // The conversion wraps modulo 256, and since 7 is odd, each run of 256 bytes holds every byte
    // value once.
    for (size_t i = 0; i < kWidth * kHeight * 3 / 2; ++i) frame[i] = static_cast<uint8_t>(i * 7);
    std::unique_ptr<uint8_t[]> left(new uint8_t[kEye]), right(new uint8_t[kEye]);
    dewrap::Remap(*table, frame.get(), left.get(), right.get(), *KernelsFor(g_kernels.load()),
                  &pool);
  } catch (const std::bad_alloc&) {
    return DEWRAP_ERR_MEMORY;
  }
  return DEWRAP_OK;
}
