// Fuzz target of the Base64, hex and number conversions. The first input
// byte chooses the integer base (-1..36); the rest is the text. Decoded
// Base64 re-encodes and decodes to the same bytes; parsed numbers format
// and parse back to the same values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/external/strings/numbers.h"

namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kWebSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzBase64(const std::string& text) {
  std::string decoded;
  if (xmpmeta::DecodeBase64(text, &decoded)) {
    std::string encoded;
    Check(xmpmeta::EncodeBase64(decoded, &encoded) == !decoded.empty());
    std::string again;
    Check(xmpmeta::DecodeBase64(encoded, &again));
    Check(again == decoded);
  } else {
    Check(decoded.empty());
  }
  // Any bytes survive both alphabets with and without pads.
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  for (const char* alphabet : {kStandard, kWebSafe}) {
    for (bool pad : {false, true}) {
      std::string encoded;
      xmpmeta::strings::Base64EscapeInternal(src, static_cast<unsigned int>(text.size()), &encoded,
                                             pad, alphabet);
      std::string back;
      Check(alphabet == kStandard ? xmpmeta::strings::Base64Unescape(encoded, &back)
                                  : xmpmeta::strings::WebSafeBase64Unescape(encoded, &back));
      Check(back == text);
    }
  }
  const std::string hex = xmpmeta::strings::b2a_hex(text.data(), static_cast<int>(text.size()));
  Check(hex.size() == 2 * text.size());
}

void FuzzIntegers(const std::string& text, int base) {
  int32_t v32 = 0;
  int64_t v64 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  const bool ok32 = xmpmeta::safe_strto32_base(text, &v32, base);
  const bool ok64 = xmpmeta::safe_strto64_base(text, &v64, base);
  const bool oku32 = xmpmeta::safe_strtou32_base(text, &u32, base);
  const bool oku64 = xmpmeta::safe_strtou64_base(text, &u64, base);
  // A value that fits the narrower type is read the same by the wider one.
  if (ok32) Check(ok64 && v64 == v32);
  if (oku32) Check(oku64 && u64 == u32);
  char buffer[32];
  if (ok64) {
    xmpmeta::FastInt64ToBufferLeft(v64, buffer);
    int64_t back = 0;
    Check(xmpmeta::safe_strto64_base(buffer, &back, 10) && back == v64);
  }
  if (oku64) {
    xmpmeta::FastUInt64ToBufferLeft(u64, buffer);
    uint64_t back = 0;
    Check(xmpmeta::safe_strtou64_base(buffer, &back, 10) && back == u64);
  }
}

void FuzzFloats(const std::string& text) {
  double d = 0;
  xmpmeta::safe_strtod(text, &d);
  float f = 0;
  if (xmpmeta::safe_strtof(text, &f) && !std::isnan(f)) {
    float back = 0;
    Check(xmpmeta::safe_strtof(xmpmeta::SimpleFtoa(f), &back) && back == f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int base = static_cast<int>(data[0] % 38) - 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzBase64(text);
  FuzzIntegers(text, base);
  FuzzFloats(text);
  return 0;
}
