// Two JPEG eyes joined in the DCT domain (see jpeg_join.h).
#include "imageio/jpeg_join.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imageio/jpeg_pixels.h"

namespace imageio {
namespace {

constexpr uint32_t kMaxJpegSide = 65500;

// Where a libjpeg error or warning of any of the three objects jumps to.
struct JoinState {
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  const char* label;  // which object failed: "first eye", "second eye", ""
  bool damaged;       // a corrupt-data warning
};

struct ErrorManager {
  jpeg_error_mgr manager;  // first: libjpeg's pointer is cast back to this
  JoinState* state;
  const char* label;
};

void OnError(j_common_ptr cinfo) {
  ErrorManager* error = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->state->message);
  error->state->label = error->label;
  std::longjmp(error->state->jump, 1);
}

// A corrupt-data warning (msg_level < 0) ends the join; trace output is
// dropped.
void OnMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  ErrorManager* error = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->state->message);
  error->state->label = error->label;
  error->state->damaged = true;
  std::longjmp(error->state->jump, 1);
}

// Every libjpeg object of one join and what the join found. Plain data: it
// lives in JoinJpegs's frame, outside the jump scope.
struct Session {
  jpeg_decompress_struct eye[2];
  jpeg_compress_struct joined;
  ErrorManager errors[3];
  JoinState state;
  bool eye_created[2];
  bool joined_created;
  jvirt_barray_ptr out_arrays[MAX_COMPONENTS];  // in eye[0]'s memory pool
  jvirt_barray_ptr* eye_arrays[2];              // from jpeg_read_coefficients
  unsigned char* data;                          // libjpeg's memory destination (malloc)
  unsigned long size;
  // Results.
  uint32_t width, height;  // of each eye
  JoinMethod method;
  char why[JMSG_LENGTH_MAX];
  uint64_t copied, made;
};

void DestroyAll(Session* s) {
  if (s->joined_created) jpeg_destroy_compress(&s->joined);
  for (int e = 0; e < 2; ++e) {
    if (s->eye_created[e]) jpeg_destroy_decompress(&s->eye[e]);
  }
  s->joined_created = s->eye_created[0] = s->eye_created[1] = false;
}

// The orthonormal 8-point DCT-II matrix: m[u][x] = c(u)/2 cos((2x+1)u pi/16)
// with c(0) = 1/sqrt(2), else 1, and its transpose t. JPEG's forward DCT
// of a block f is m f m^T, its inverse m^T F m. The loops below run over
// eight contiguous values (the compiler makes them vector operations).
struct DctMatrix {
  float m[8][8];
  float t[8][8];
  DctMatrix() {
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? std::sqrt(0.5) : 1.0;
      for (int x = 0; x < 8; ++x) {
        m[u][x] = static_cast<float>(c / 2 * std::cos((2 * x + 1) * u * pi / 16));
        t[x][u] = m[u][x];
      }
    }
  }
};

const DctMatrix& Dct() {
  static const DctMatrix matrix;
  return matrix;
}

// The samples a decoder gives for `block` (quantised with `quant`),
// rounded and clamped to bytes, into samples[y * stride + x].
void InverseDct(const JCOEF* block, const UINT16* quant, JSAMPLE* samples, size_t stride) {
  const DctMatrix& d = Dct();
  float coef[8][8];
  bool row_used[8];
  for (int v = 0; v < 8; ++v) {
    row_used[v] = false;
    for (int u = 0; u < 8; ++u) {
      coef[v][u] = static_cast<float>(block[v * 8 + u] * quant[v * 8 + u]);
      row_used[v] = row_used[v] || block[v * 8 + u] != 0;
    }
  }
  // tmp = m^T F: row y is the sum over v of m[v][y] times row v of F (most
  // rows of a quantised block are zero).
  float tmp[8][8] = {};
  for (int v = 0; v < 8; ++v) {
    if (!row_used[v]) continue;
    for (int y = 0; y < 8; ++y) {
      const float w = d.m[v][y];
      for (int u = 0; u < 8; ++u) tmp[y][u] += w * coef[v][u];
    }
  }
  // f = tmp m: row y is the sum over u of tmp[y][u] times row u of m.
  for (int y = 0; y < 8; ++y) {
    float row[8];
    for (int x = 0; x < 8; ++x) row[x] = 128.0f;
    for (int u = 0; u < 8; ++u) {
      const float w = tmp[y][u];
      for (int x = 0; x < 8; ++x) row[x] += w * d.m[u][x];
    }
    // Clamped, then rounded to the nearest (ties up).
    for (int x = 0; x < 8; ++x) {
      samples[y * stride + x] =
          static_cast<JSAMPLE>(std::min(255.0f, std::max(0.0f, row[x])) + 0.5f);
    }
  }
}

// The block of the samples at samples[y * stride + x], quantised with
// `quant`.
void ForwardDct(const JSAMPLE* samples, size_t stride, const UINT16* quant, JCOEF* block) {
  const DctMatrix& d = Dct();
  // tmp = m f: row v is the sum over y of m[v][y] times row y of f - 128.
  float f[8][8];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) f[y][x] = static_cast<float>(samples[y * stride + x]) - 128.0f;
  }
  float tmp[8][8] = {};
  for (int v = 0; v < 8; ++v) {
    for (int y = 0; y < 8; ++y) {
      const float w = d.m[v][y];
      for (int x = 0; x < 8; ++x) tmp[v][x] += w * f[y][x];
    }
  }
  // F = tmp m^T: row v is the sum over x of tmp[v][x] times row x of t.
  for (int v = 0; v < 8; ++v) {
    float row[8] = {};
    for (int x = 0; x < 8; ++x) {
      const float w = tmp[v][x];
      for (int u = 0; u < 8; ++u) row[u] += w * d.t[x][u];
    }
    // To the nearest step, halves away from zero (a damaged table's zero
    // step taken as 1).
    for (int u = 0; u < 8; ++u) {
      const float q = row[u] / static_cast<float>(std::max<UINT16>(quant[v * 8 + u], 1));
      block[v * 8 + u] = static_cast<JCOEF>(q + (q < 0 ? -0.5f : 0.5f));
    }
  }
}

JBLOCKROW BlockRow(j_common_ptr owner, jvirt_barray_ptr array, JDIMENSION row, bool writable) {
  return (*owner->mem->access_virt_barray)(owner, array, row, 1, writable ? TRUE : FALSE)[0];
}

// Dimensions of one component's coefficient array, as libjpeg makes them:
// blocks covering the component, padded to whole MCUs.
struct ComponentBlocks {
  JDIMENSION width, height;  // padded blocks
};

ComponentBlocks BlocksOf(uint32_t image_width, uint32_t image_height, int h, int v, int max_h,
                         int max_v) {
  const auto round_up = [](uint64_t a, uint64_t b) { return (a + b - 1) / b * b; };
  const uint64_t w =
      (uint64_t{image_width} * h + uint64_t(max_h) * DCTSIZE - 1) / (uint64_t(max_h) * DCTSIZE);
  const uint64_t r =
      (uint64_t{image_height} * v + uint64_t(max_v) * DCTSIZE - 1) / (uint64_t(max_v) * DCTSIZE);
  return {static_cast<JDIMENSION>(round_up(w, h)), static_cast<JDIMENSION>(round_up(r, v))};
}

// What one component of the join is: `seam` its samples along the joined
// axis in one eye (an integer), `sbs` the layout, `sample_width` and
// `sample_height` one eye's samples of it.
struct ComponentJoin {
  int c;
  bool sbs;
  JDIMENSION seam;
  JDIMENSION sample_width, sample_height;
  ComponentBlocks eye, out;
};

// The samples of the joined component from block `first` along the joined
// axis to the end, as the eyes decode to them (past the second eye's end
// its last sample repeated), in eye[0]'s pool: row-major, *region_width
// samples a row.
JSAMPLE* DecodeRegion(Session* s, const ComponentJoin& j, JDIMENSION first, size_t* region_width) {
  j_common_ptr pool = reinterpret_cast<j_common_ptr>(&s->eye[0]);
  const size_t x0 = j.sbs ? size_t{first} * 8 : 0;
  const size_t y0 = j.sbs ? 0 : size_t{first} * 8;
  const size_t x1 = size_t{j.out.width} * 8;
  const size_t y1 = size_t{j.out.height} * 8;
  const size_t width = x1 - x0;
  JSAMPLE* plane = static_cast<JSAMPLE*>(
      (*pool->mem->alloc_large)(pool, JPOOL_IMAGE, width * (y1 - y0) * sizeof(JSAMPLE)));
  JSAMPLE tile[64];
  for (int e = 0; e < 2; ++e) {
    const UINT16* quant = s->eye[e].comp_info[j.c].quant_table->quantval;
    // The eye's place in the joined component, and the samples it gives:
    // the first eye up to the seam, the second its own samples.
    const size_t ox = (e == 1 && j.sbs) ? j.seam : 0;
    const size_t oy = (e == 1 && !j.sbs) ? j.seam : 0;
    size_t zx1 = x1, zy1 = y1;
    if (e == 0) {
      (j.sbs ? zx1 : zy1) = j.seam;
    } else {
      (j.sbs ? zx1 : zy1) = (j.sbs ? ox + j.sample_width : oy + j.sample_height);
    }
    zx1 = std::min(zx1, x1);
    zy1 = std::min(zy1, y1);
    const size_t zx0 = std::max(x0, ox), zy0 = std::max(y0, oy);
    if (zx0 >= zx1 || zy0 >= zy1) continue;
    const JDIMENSION bx0 = static_cast<JDIMENSION>((zx0 - ox) / 8);
    const JDIMENSION bx1 =
        std::min<JDIMENSION>(j.eye.width, static_cast<JDIMENSION>((zx1 - ox + 7) / 8));
    const JDIMENSION by0 = static_cast<JDIMENSION>((zy0 - oy) / 8);
    const JDIMENSION by1 =
        std::min<JDIMENSION>(j.eye.height, static_cast<JDIMENSION>((zy1 - oy + 7) / 8));
    j_common_ptr owner = reinterpret_cast<j_common_ptr>(&s->eye[e]);
    for (JDIMENSION by = by0; by < by1; ++by) {
      JBLOCKROW row = BlockRow(owner, s->eye_arrays[e][j.c], by, false);
      for (JDIMENSION bx = bx0; bx < bx1; ++bx) {
        InverseDct(row[bx], quant, tile, 8);
        for (size_t y = 0; y < 8; ++y) {
          const size_t py = oy + size_t{by} * 8 + y;
          if (py < zy0 || py >= zy1) continue;
          for (size_t x = 0; x < 8; ++x) {
            const size_t px = ox + size_t{bx} * 8 + x;
            if (px < zx0 || px >= zx1) continue;
            plane[(py - y0) * width + (px - x0)] = tile[y * 8 + x];
          }
        }
      }
    }
  }
  // Past the second eye: its last column (side by side) or row repeated.
  if (j.sbs) {
    const size_t end = size_t{j.seam} + j.sample_width;
    for (size_t y = 0; y < y1 - y0 && end < x1; ++y) {
      JSAMPLE* line = plane + y * width;
      std::fill(line + (end - x0), line + width, line[end - 1 - x0]);
    }
  } else {
    const size_t end = size_t{j.seam} + j.sample_height;
    for (size_t y = end; y < y1; ++y) {
      std::memcpy(plane + (y - y0) * width, plane + (end - 1 - y0) * width, width);
    }
  }
  *region_width = width;
  return plane;
}

// Fills the joined array of one component, rows in order (libjpeg's
// virtual arrays are written front to back): blocks before the seam from
// the first eye; after it the second eye's blocks when the seam is on the
// block grid, else blocks made from the decoded samples.
void JoinComponent(Session* s, const ComponentJoin& j) {
  j_common_ptr pool = reinterpret_cast<j_common_ptr>(&s->eye[0]);
  j_common_ptr second = reinterpret_cast<j_common_ptr>(&s->eye[1]);
  const bool aligned = j.seam % 8 == 0;
  const JDIMENSION seam_blocks = j.seam / 8;
  size_t region_width = 0;
  const JSAMPLE* region = aligned ? nullptr : DecodeRegion(s, j, seam_blocks, &region_width);
  const UINT16* quant = s->eye[0].comp_info[j.c].quant_table->quantval;
  for (JDIMENSION r = 0; r < j.out.height; ++r) {
    JBLOCKROW out = BlockRow(pool, s->out_arrays[j.c], r, true);
    const bool top = !j.sbs && r < seam_blocks;
    if (j.sbs || top) {
      const JBLOCKROW first = BlockRow(pool, s->eye_arrays[0][j.c], r, false);
      const JDIMENSION count = j.sbs ? seam_blocks : j.out.width;
      std::memcpy(out, first, count * sizeof(JBLOCK));
      s->copied += count;
      if (top) continue;
    }
    const JDIMENSION from = j.sbs ? seam_blocks : 0;
    if (aligned) {
      const JDIMENSION source_row = j.sbs ? r : r - seam_blocks;
      if (source_row >= j.eye.height) continue;  // padding: zero blocks
      const JBLOCKROW row = BlockRow(second, s->eye_arrays[1][j.c], source_row, false);
      const JDIMENSION count = std::min(j.eye.width, j.out.width - from);
      std::memcpy(out + from, row, count * sizeof(JBLOCK));
      s->copied += count;
      continue;
    }
    const size_t y = (j.sbs ? size_t{r} : size_t{r - seam_blocks}) * 8;
    for (JDIMENSION bx = from; bx < j.out.width; ++bx) {
      const size_t x = size_t{bx - from} * 8;
      ForwardDct(region + y * region_width + x, region_width, quant, out[bx]);
      ++s->made;
    }
  }
}

enum class Outcome { kJoined, kReencode, kFailed };

bool SameQuantTables(const Session* s) {
  for (int c = 0; c < s->eye[0].num_components; ++c) {
    const JQUANT_TBL* a = s->eye[0].comp_info[c].quant_table;
    const JQUANT_TBL* b = s->eye[1].comp_info[c].quant_table;
    if (a == nullptr || b == nullptr ||
        std::memcmp(a->quantval, b->quantval, sizeof(a->quantval)) != 0) {
      return false;
    }
  }
  return true;
}

// Reads both eyes' headers and, when their blocks line up, joins them into
// s->data. kReencode with s->why when they do not; kFailed with
// s->state.message (and s->state.label). Every object is destroyed on
// return, except that s->data stays the caller's to free.
Outcome RunJoin(Session* s, const std::string* const* eyes, const JoinOptions& options) {
  static const char* const kLabels[3] = {"first eye", "second eye", ""};
  for (int i = 0; i < 3; ++i) {
    jpeg_std_error(&s->errors[i].manager);
    s->errors[i].manager.error_exit = OnError;
    s->errors[i].manager.emit_message = OnMessage;
    s->errors[i].state = &s->state;
    s->errors[i].label = kLabels[i];
  }
  if (setjmp(s->state.jump) != 0) {
    DestroyAll(s);
    return Outcome::kFailed;
  }
  const auto fail = [s](const char* label, const char* text) {
    DestroyAll(s);
    std::snprintf(s->state.message, sizeof(s->state.message), "%s", text);
    s->state.label = label;
    return Outcome::kFailed;
  };
  char text[JMSG_LENGTH_MAX];
  for (int e = 0; e < 2; ++e) {
    s->eye[e].err = &s->errors[e].manager;
    jpeg_create_decompress(&s->eye[e]);
    s->eye_created[e] = true;
    jpeg_mem_src(&s->eye[e], reinterpret_cast<const unsigned char*>(eyes[e]->data()),
                 static_cast<unsigned long>(eyes[e]->size()));
    jpeg_read_header(&s->eye[e], TRUE);
    const uint64_t pixels = uint64_t{s->eye[e].image_width} * s->eye[e].image_height;
    if (pixels > options.max_pixels_per_eye) {
      std::snprintf(text, sizeof(text), "%ux%u is too large to decode", s->eye[e].image_width,
                    s->eye[e].image_height);
      return fail(kLabels[e], text);
    }
    if (pixels > uint64_t{kMaxPixelsPerJpegByte} * eyes[e]->size()) {
      s->state.damaged = true;
      std::snprintf(text, sizeof(text),
                    "its header claims %ux%u pixels, more than a %zu-byte JPEG can hold",
                    s->eye[e].image_width, s->eye[e].image_height, eyes[e]->size());
      return fail(kLabels[e], text);
    }
  }
  jpeg_decompress_struct* a = &s->eye[0];
  jpeg_decompress_struct* b = &s->eye[1];
  s->width = a->image_width;
  s->height = a->image_height;
  if (a->image_width != b->image_width || a->image_height != b->image_height) {
    std::snprintf(text, sizeof(text), "the eyes differ in size: %ux%u and %ux%u", a->image_width,
                  a->image_height, b->image_width, b->image_height);
    return fail("", text);
  }
  const bool sbs = options.layout == StereoLayout::kSideBySide;
  const uint64_t out_width = uint64_t{a->image_width} * (sbs ? 2 : 1);
  const uint64_t out_height = uint64_t{a->image_height} * (sbs ? 1 : 2);
  if (out_width > kMaxJpegSide || out_height > kMaxJpegSide) {
    std::snprintf(text, sizeof(text),
                  "the joined image would be %llux%llu, more than a JPEG holds (%u a side)",
                  static_cast<unsigned long long>(out_width),
                  static_cast<unsigned long long>(out_height), kMaxJpegSide);
    return fail("", text);
  }
  const auto reencode = [s](const char* why) {
    DestroyAll(s);
    std::snprintf(s->why, sizeof(s->why), "%s", why);
    return Outcome::kReencode;
  };
  if (options.force_reencode) return reencode("a re-encode was asked for");
  bool same_layout = a->num_components == b->num_components &&
                     a->jpeg_color_space == b->jpeg_color_space && a->data_precision == 8 &&
                     b->data_precision == 8;
  int max_h = 1, max_v = 1;
  for (int c = 0; same_layout && c < a->num_components; ++c) {
    same_layout = a->comp_info[c].h_samp_factor == b->comp_info[c].h_samp_factor &&
                  a->comp_info[c].v_samp_factor == b->comp_info[c].v_samp_factor;
    max_h = std::max(max_h, a->comp_info[c].h_samp_factor);
    max_v = std::max(max_v, a->comp_info[c].v_samp_factor);
  }
  if (!same_layout) return reencode("the eyes differ in colour space or sampling");
  const JDIMENSION seam = sbs ? a->image_width : a->image_height;
  const int max_samp = sbs ? max_h : max_v;
  const unsigned imcu = 8u * static_cast<unsigned>(max_samp);
  bool whole_samples = seam % 8 == 0;
  for (int c = 0; c < a->num_components; ++c) {
    const int samp = sbs ? a->comp_info[c].h_samp_factor : a->comp_info[c].v_samp_factor;
    whole_samples = whole_samples && (uint64_t{seam} * samp) % max_samp == 0;
  }
  const bool lossless = seam % imcu == 0;
  if (!lossless && !(options.allow_partial && whole_samples)) {
    std::snprintf(text, sizeof(text), "the seam at %u pixels is not on the %u-pixel %s grid", seam,
                  whole_samples ? imcu : 8u, whole_samples ? "MCU" : "block");
    return reencode(text);
  }
  if (!lossless) {
    std::snprintf(s->why, sizeof(s->why), "the seam at %u pixels is not on the %u-pixel MCU grid",
                  seam, imcu);
  }
  s->method = lossless ? JoinMethod::kLossless : JoinMethod::kPartial;

  // The joined arrays, realised with the first eye's own by
  // jpeg_read_coefficients.
  ComponentJoin joins[MAX_COMPONENTS];
  for (int c = 0; c < a->num_components; ++c) {
    const jpeg_component_info& comp = a->comp_info[c];
    ComponentJoin& j = joins[c];
    j.c = c;
    j.sbs = sbs;
    const int samp = sbs ? comp.h_samp_factor : comp.v_samp_factor;
    j.seam = static_cast<JDIMENSION>(uint64_t{seam} * samp / max_samp);
    j.sample_width = static_cast<JDIMENSION>(
        (uint64_t{a->image_width} * comp.h_samp_factor + max_h - 1) / max_h);
    j.sample_height = static_cast<JDIMENSION>(
        (uint64_t{a->image_height} * comp.v_samp_factor + max_v - 1) / max_v);
    j.eye = BlocksOf(a->image_width, a->image_height, comp.h_samp_factor, comp.v_samp_factor, max_h,
                     max_v);
    j.out = BlocksOf(static_cast<uint32_t>(out_width), static_cast<uint32_t>(out_height),
                     comp.h_samp_factor, comp.v_samp_factor, max_h, max_v);
    s->out_arrays[c] = (*a->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(a),
                                                      JPOOL_IMAGE, TRUE, j.out.width, j.out.height,
                                                      static_cast<JDIMENSION>(comp.v_samp_factor));
  }
  s->eye_arrays[0] = jpeg_read_coefficients(a);
  s->eye_arrays[1] = jpeg_read_coefficients(b);
  if (!SameQuantTables(s)) return reencode("the eyes' quantisation tables differ");

  s->joined.err = &s->errors[2].manager;
  jpeg_create_compress(&s->joined);
  s->joined_created = true;
  jpeg_mem_dest(&s->joined, &s->data, &s->size);
  jpeg_copy_critical_parameters(a, &s->joined);
  s->joined.image_width = static_cast<JDIMENSION>(out_width);
  s->joined.image_height = static_cast<JDIMENSION>(out_height);
  for (int c = 0; c < a->num_components; ++c) JoinComponent(s, joins[c]);
  jpeg_write_coefficients(&s->joined, s->out_arrays);
  jpeg_finish_compress(&s->joined);
  DestroyAll(s);
  return Outcome::kJoined;
}

// Decodes both eyes and encodes them joined at options.quality.
bool Reencode(const std::string* const* eyes, const JoinOptions& options, JoinedJpeg* out,
              std::string* error) {
  DecodedJpeg decoded[2];
  static const char* const kLabels[2] = {"first eye: ", "second eye: "};
  for (int e = 0; e < 2; ++e) {
    if (!DecodeUntrustedJpeg(*eyes[e], JpegDecodeOptions(), options.max_pixels_per_eye, &decoded[e],
                             error)) {
      *error = kLabels[e] + *error;
      return false;
    }
  }
  const uint32_t w = decoded[0].width, h = decoded[0].height;
  if (decoded[1].width != w || decoded[1].height != h) {
    *error = "the eyes differ in size";
    return false;
  }
  const bool sbs = options.layout == StereoLayout::kSideBySide;
  out->width = sbs ? 2 * w : w;
  out->height = sbs ? h : 2 * h;
  std::vector<uint8_t> rgb;
  const size_t row = size_t{w} * 3;
  if (sbs) {
    rgb.resize(row * 2 * h);
    for (size_t y = 0; y < h; ++y) {
      std::memcpy(&rgb[y * 2 * row], &decoded[0].samples[y * row], row);
      std::memcpy(&rgb[y * 2 * row + row], &decoded[1].samples[y * row], row);
    }
  } else {
    rgb = std::move(decoded[0].samples);
    rgb.insert(rgb.end(), decoded[1].samples.begin(), decoded[1].samples.end());
  }
  decoded[0] = DecodedJpeg();
  decoded[1] = DecodedJpeg();
  return EncodeRgbJpeg(rgb.data(), out->width, out->height, options.quality, &out->jpeg, error);
}

}  // namespace

bool JoinJpegs(const std::string& first, const std::string& second, const JoinOptions& options,
               JoinedJpeg* out, std::string* error) {
  const std::string* const eyes[2] = {&first, &second};
  Session session;
  std::memset(&session, 0, sizeof(session));
  const Outcome outcome = RunJoin(&session, eyes, options);
  *out = JoinedJpeg();
  if (outcome == Outcome::kJoined) {
    try {
      out->jpeg.assign(reinterpret_cast<const char*>(session.data), session.size);
    } catch (...) {
      std::free(session.data);
      *error = "out of memory for the joined image";
      return false;
    }
  }
  std::free(session.data);
  if (outcome == Outcome::kFailed) {
    std::string label = session.state.label == nullptr ? "" : session.state.label;
    if (!label.empty()) label += ": ";
    *error = label + (session.state.damaged ? "damaged: " : "") + session.state.message;
    return false;
  }
  out->why = session.why;
  if (outcome == Outcome::kReencode) {
    out->method = JoinMethod::kReencoded;
    return Reencode(eyes, options, out, error);
  }
  const bool sbs = options.layout == StereoLayout::kSideBySide;
  out->width = sbs ? 2 * session.width : session.width;
  out->height = sbs ? session.height : 2 * session.height;
  out->method = session.method;
  out->blocks_copied = session.copied;
  out->blocks_made = session.made;
  return true;
}

}  // namespace imageio
