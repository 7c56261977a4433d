// android::String8 over std::string.
#include "utils/String8.h"

#include <utility>

namespace android {

// Wraps std::string, which does the owning and copying; the constructors turn null pointers into
// empty strings first, because std::string does not accept them.
String8::String8() = default;
String8::String8(const char* text) : bytes_(text != nullptr ? text : "") {}
// Null data gives an empty string whatever length says.
String8::String8(const char* data, size_t length)
    : bytes_(data != nullptr ? std::string(data, length) : std::string()) {}
String8::String8(const String8& other) = default;
String8::String8(String8&& other) noexcept : bytes_(std::move(other.bytes_)) {}
String8& String8::operator=(const String8& other) = default;
String8& String8::operator=(String8&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  return *this;
}
String8::~String8() = default;

}  // namespace android
