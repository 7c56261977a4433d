// Version 2 mapping parser (see mapping_v2.h and dewrap.h).
#include "mapping_v2.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace dewrap {
namespace {

// Strips blanks and tabs from both ends, and a carriage return from the end only, so lines ending
// in CR LF parse like those ending in LF. Text made only of these characters comes back empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// `text` quoted for a message: at most 40 bytes, unprintable bytes as '?'.
std::string Quote(const std::string& text) {
  // The limit counts input bytes, so the quotes and the dots come on top of the 40. Each byte is
  // judged alone: a two-byte UTF-8 character shows as two '?'.
  std::string q = "\"";
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    q += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > 40) q += "...";
  return q + "\"";
}

// A decimal number: [+-] digits [. digits] [(e|E) [+-] digits], with at
// least one digit before the exponent. False for anything else, or a value
// that is not finite.
bool ParseNumber(const std::string& text, double* out) {
  // The grammar is checked by hand first because from_chars alone would also take words such as
  // "inf" and "nan", and would stop quietly at trailing text.
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "-"
  // fail.
  size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != n) return false;
  const char* first = text.c_str();
  if (*first == '+') ++first;  // from_chars takes no '+'
  double v = 0;
  const std::from_chars_result r = std::from_chars(first, text.c_str() + n, v);
  // A value too large for a double, such as 1e999, passes the grammar but fails here. *out is
  // written only after this test, so a failed call leaves it as it was.
  if (r.ec != std::errc() || r.ptr != text.c_str() + n || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseWhole(const std::string& text, long max, long* out) {
  // The length is capped before the digits are summed, which bounds v at 999999999999 ahead of the
  // comparison with max. Leading zeros count towards the 12. Signs, blanks and points are refused
  // by the digit test.
  if (text.empty() || text.size() > 12) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// Splits `text` at blanks.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t e = i;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t') ++e;
    // At trailing blanks e equals i and nothing is added, so no word is ever empty and a blank
    // text gives an empty list.
    if (e > i) words.push_back(text.substr(i, e - i));
    i = e;
  }
  return words;
}

// The order matters: the index of a name here is the index into MappingV2::eye.
const char* const kEyeNames[2] = {"left", "right"};
const char* const kLensKeys[] = {"model", "fx",     "fy",  "cx",    "cy",  "k",
                                 "fov",   "radius", "yaw", "pitch", "roll"};

bool IsLensKey(const std::string& key) {
  for (const char* k : kLensKeys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

// Works in two stages: each line is checked on its own, then the rules that span several keys are
// checked once all lines are read, since keys may come in any order. Values collect in a local m
// that is copied to *out only on success; at the first error *reason is set and *out stays
// untouched.
bool ParseMappingV2(const std::string& text, MappingV2* out, std::string* reason) {
  MappingV2 m;
  std::map<std::string, int> seen;  // key -> line
  int line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then passes the end and the
    // loop stops.
    if (nl == std::string::npos) nl = text.size();
    const std::string raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (line_no == 1) continue;  // the header, checked by the caller
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(line_no) + ": ";
    // Only the first '=' splits the line; a later one stays in the value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *reason = where + "no '=' in " + Quote(line);
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    // Stays -1 unless the key is an eye name, a dot and a known lens key: "right.fx" gives eye 1
    // and lens_key "fx".
    int eye = -1;
    std::string lens_key;
    for (int e = 0; e < 2; ++e) {
      const std::string prefix = std::string(kEyeNames[e]) + ".";
      if (key.compare(0, prefix.size(), prefix) == 0 && IsLensKey(key.substr(prefix.size()))) {
        eye = e;
        lens_key = key.substr(prefix.size());
      }
    }
    const bool global =
        key == "frame_width" || key == "frame_height" || key == "threads" || key == "interpolation";
    if (eye < 0 && !global) {
      *reason = where + "unknown key " + Quote(key);
      return false;
    }
    const auto first = seen.find(key);
    if (first != seen.end()) {
      *reason =
          where + "repeated key " + key + " (first on line " + std::to_string(first->second) + ")";
      return false;
    }
    // The line number also serves the check of the k count after the loop, which reports the line
    // where k stood.
    seen[key] = line_no;
    const std::string bad_value = where + key + ": " + Quote(value);
    if (key == "frame_width" || key == "frame_height") {
      long v = 0;
      if (!ParseWhole(value, kMaxFrameSide, &v)) {
        *reason = bad_value + " is not a whole number from 0 to " + std::to_string(kMaxFrameSide);
        return false;
      }
      (key == "frame_width" ? m.frame_width : m.frame_height) = v;
      continue;
    }
    if (key == "threads") {
      long v = 0;
      if (!ParseWhole(value, kMaxThreads, &v)) {
        *reason = bad_value + " is not a whole number from 0 to " + std::to_string(kMaxThreads);
        return false;
      }
      m.threads = static_cast<int>(v);
      continue;
    }
    if (key == "interpolation") {
      if (value == "bilinear") {
        m.interpolation = Interpolation::kBilinear;
      } else if (value == "bicubic") {
        m.interpolation = Interpolation::kBicubic;
      } else {
        *reason = bad_value + " is neither bilinear nor bicubic";
        return false;
      }
      continue;
    }
    // The frame-wide keys have all continued by now and unknown ones have returned, so eye is 0 or
    // 1 here.
    Lens& lens = m.eye[eye];
    if (lens_key == "model") {
      if (value == "equidistant") {
        lens.model = Model::kEquidistant;
      } else if (value == "kannala-brandt") {
        lens.model = Model::kKannalaBrandt;
      } else if (value == "rectilinear") {
        lens.model = Model::kRectilinear;
      } else {
        *reason = bad_value + " is not a model (equidistant, kannala-brandt or rectilinear)";
        return false;
      }
      continue;
    }
    if (lens_key == "k") {
      const std::vector<std::string> words = Words(value);
      // Keeps the index below within k[0] to k[3]. The exact count depends on the model, which may
      // stand on a later line, so it is checked after the loop.
      if (words.size() > 4) {
        *reason = where + key + ": " + std::to_string(words.size()) +
                  " values, more than any model takes";
        return false;
      }
      for (size_t i = 0; i < words.size(); ++i) {
        if (!ParseNumber(words[i], &lens.k[i])) {
          *reason = where + key + ": " + Quote(words[i]) + " is not a finite number";
          return false;
        }
      }
      lens.k_count = static_cast<int>(words.size());
      continue;
    }
    double v = 0;
    if (!ParseNumber(value, &v)) {
      *reason = bad_value + " is not a finite number";
      return false;
    }
    if ((lens_key == "fx" || lens_key == "fy") && !(v > 0)) {
      *reason = bad_value + " is not > 0";
      return false;
    }
    // MakeGeometry applies the field-of-view cut when fov is above 0 and compares half of it with
    // the ray's angle from the axis: 180 keeps rays up to 90 degrees off.
    if (lens_key == "fov" && !(v > 0 && v <= 360)) {
      *reason = bad_value + " is not in (0, 360]";
      return false;
    }
    if (lens_key == "radius" && !(v > 0)) {
      *reason = bad_value + " is not > 0";
      return false;
    }
    // At most one of these matches. The centre and the angles take any finite number; the angles
    // are in degrees, which MakeGeometry converts.
    if (lens_key == "fx") lens.fx = v;
    if (lens_key == "fy") lens.fy = v;
    if (lens_key == "cx") lens.cx = v;
    if (lens_key == "cy") lens.cy = v;
    if (lens_key == "fov") lens.fov = v;
    if (lens_key == "radius") lens.radius = v;
    if (lens_key == "yaw") lens.yaw = v;
    if (lens_key == "pitch") lens.pitch = v;
    if (lens_key == "roll") lens.roll = v;
  }
  // A missing key has no line of its own, so the message points to the last line read.
  const std::string end = "line " + std::to_string(line_no) + " (end of file): ";
  for (int e = 0; e < 2; ++e) {
    for (const char* required : {"model", "fx", "cx", "cy"}) {
      const std::string key = std::string(kEyeNames[e]) + "." + required;
      if (seen.count(key) == 0) {
        *reason = end + key + " is missing";
        return false;
      }
    }
    Lens& lens = m.eye[e];
    const std::string k_key = std::string(kEyeNames[e]) + ".k";
    const auto k_line = seen.find(k_key);
    if (k_line != seen.end()) {
      // These counts match the coefficients EvaluateRay uses for each model. A rectilinear lens
      // with three values is refused, while a lens without a k line skips the check and keeps its
      // default coefficients.
      const int wanted = lens.model == Model::kKannalaBrandt ? 4
                         : lens.model == Model::kRectilinear ? 2
                                                             : 0;
      if (lens.k_count != wanted) {
        *reason = "line " + std::to_string(k_line->second) + ": " + k_key + ": " +
                  std::to_string(lens.k_count) + " values; " +
                  (wanted == 0 ? std::string("an equidistant lens takes none")
                               : "this model takes " + std::to_string(wanted));
        return false;
      }
    }
    // Must wait until all lines are read, because fx may come after the other keys of its eye.
    if (seen.count(std::string(kEyeNames[e]) + ".fy") == 0) lens.fy = lens.fx;
  }
  *out = m;
  return true;
}

}  // namespace dewrap
