// Host stand-in of the dewarp component: loads a small text mapping and cuts
// a side-by-side NV21 frame into its two eye halves.
#include "dewrap.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Loads a text mapping into one process-wide slot and cuts frames into eye images according to it.
// dewrap_init_mapping reads and parses into locals, then publishes the result under g_mutex;
// dewrap_main copies it out under the same mutex and works on the copy. The mapping only decides
// whether a frame is accepted or which code is returned; the pixels come from CutEye, called once
// per eye. A mapping must be loaded before dewrap_main or dewrap_deinit can succeed.
constexpr char kHeader[] = "NELU-DEWRAP 1";
constexpr size_t kMaxFileSize = 64 * 1024;

struct Mapping {
  long frame_width = 0;   // 0 = any
  long frame_height = 0;  // 0 = any
  int fail_code = 0;
};

std::mutex g_mutex;
bool g_loaded = false;  // guarded by g_mutex
Mapping g_mapping;      // guarded by g_mutex

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Accepts the text only if strtol consumes all of it, so "12x" fails. errno is cleared first
// because strtol sets it on overflow but never resets it.
bool ParseInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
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
  // The size is tested before each chunk, so reading a huge file stops soon after the limit and
  // ParseMapping then refuses the text by its size.
  while (out->size() <= kMaxFileSize) {
    size_t n = std::fread(buf, 1, sizeof(buf), f);
    out->append(buf, n);
    // A short read means end of file or an error; only ferror tells them apart.
    if (n < sizeof(buf)) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  return ok;
}

// Parses the mapping text; returns DEWRAP_OK or DEWRAP_ERR_FORMAT.
int ParseMapping(const std::string& text, Mapping* out) {
  if (text.size() > kMaxFileSize) return DEWRAP_ERR_FORMAT;
  Mapping m;
  bool seen_width = false, seen_height = false, seen_fail = false;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then lands past it and the
    // loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (first) {
      // Only the CR of a CRLF ending is dropped here, not blanks, since the header must match
      // exactly.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line != kHeader) return DEWRAP_ERR_FORMAT;
      first = false;
      continue;
    }
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return DEWRAP_ERR_FORMAT;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    long v = 0;
    // The seen flags are part of the conditions, so a repeated key falls through to the final
    // else, as do an unknown key and a bad value.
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
      return DEWRAP_ERR_FORMAT;
    }
  }
  if (first) return DEWRAP_ERR_FORMAT;  // empty file: no header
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
  const size_t rows = height / 2;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* src = chroma + r * width;
    uint8_t* dst = eye_chroma + r * eye_w;
    // Chroma pairs start at even byte offsets, so an even start column allows a straight copy.
    // With an odd eye_w the copy ends on a lone V byte.
    if (first_col % 2 == 0) {
      std::memcpy(dst, src + first_col, eye_w);
      continue;
    }
    // An odd start column: take each eye pair from the frame pair under the
    // eye pair's first pixel so that V stays first.
    for (size_t p = 0; p < eye_w / 2; ++p) {
      // Halving and doubling rounds down to the start of a pair: with first_col 3, p = 0 gives
      // offset 2 and p = 1 gives offset 4.
      const size_t off = 2 * ((first_col + 2 * p) / 2);
      dst[2 * p] = src[off];
      dst[2 * p + 1] = src[off + 1];
    }
    if (eye_w % 2 != 0) dst[eye_w - 1] = src[2 * ((first_col + eye_w - 1) / 2)];
  }
  // The buffer size rounds differently from the planes when height is odd: a 3 x 3 eye uses 9 + 3
  // = 12 bytes of 13, so one byte is filled.
  const size_t used = eye_w * height + eye_w * rows;
  const size_t eye_size = (eye_w * height * 3) / 2;
  if (eye_size > used) std::memset(eye + used, 128, eye_size - used);
}

}  // namespace

extern "C" int dewrap_init_mapping(const char* path, int /*calib_a*/, int /*calib_b*/) {
  if (path == nullptr) return DEWRAP_ERR_OPEN;
  std::string text;
  if (!ReadSmallFile(path, &text)) return DEWRAP_ERR_OPEN;
  Mapping m;
  int rc = ParseMapping(text, &m);
  // Returning before the lock is taken leaves the loaded mapping untouched by a malformed file.
  if (rc != DEWRAP_OK) return rc;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_mapping = m;
  g_loaded = true;
  return DEWRAP_OK;
}

extern "C" int dewrap_main(void* frame, int width, int height, int /*param_a*/, int /*param_b*/,
                           void* left, void* right) {
  // Working on a copy keeps the lock short, so frames can be cut in parallel and a reload cannot
  // change the mapping halfway through one.
  Mapping m;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_loaded) return DEWRAP_ERR_NO_MAPPING;
    m = g_mapping;
  }
  if (frame == nullptr || left == nullptr || right == nullptr || width < 2 || height < 1) {
    return DEWRAP_ERR_ARGUMENT;
  }
  // Tested before the geometry, so a configured failure code wins even for a frame of the wrong
  // size.
  if (m.fail_code != 0) return m.fail_code;
  if ((m.frame_width != 0 && m.frame_width != width) ||
      (m.frame_height != 0 && m.frame_height != height)) {
    return DEWRAP_ERR_GEOMETRY;
  }
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  // An odd width loses its last column: width 7 gives eyes of columns 0 to 2 and 3 to 5.
  const size_t eye_w = w / 2;
  const uint8_t* src = static_cast<const uint8_t*>(frame);
  CutEye(src, w, h, 0, eye_w, static_cast<uint8_t*>(left));
  CutEye(src, w, h, eye_w, eye_w, static_cast<uint8_t*>(right));
  return DEWRAP_OK;
}

extern "C" int dewrap_deinit(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) return DEWRAP_ERR_NO_MAPPING;
  g_loaded = false;
  g_mapping = Mapping();
  return DEWRAP_OK;
}
