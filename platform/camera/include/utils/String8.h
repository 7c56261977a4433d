// android::String8 (host stand-in): an owned, copyable byte string.
//
// Holds any bytes, NUL included; c_str() is always NUL-terminated. Copies may
// throw std::bad_alloc. Not synchronised: one object, one thread at a time.
#ifndef UTILS_STRING8_H_STANDIN_
#define UTILS_STRING8_H_STANDIN_

#include <cstddef>
#include <string>

#define STRING8_EXPORT __attribute__((visibility("default")))

namespace android {

class STRING8_EXPORT String8 {
 public:
  String8();
  // A null pointer gives the empty string.
  String8(const char* text);  // NOLINT(runtime/explicit): platform interface
  String8(const char* data, size_t length);
  String8(const String8& other);
  String8(String8&& other) noexcept;
  String8& operator=(const String8& other);
  String8& operator=(String8&& other) noexcept;
  ~String8();

  const char* c_str() const { return bytes_.c_str(); }
  const char* string() const { return bytes_.c_str(); }
  size_t length() const { return bytes_.size(); }
  size_t size() const { return bytes_.size(); }
  bool isEmpty() const { return bytes_.empty(); }

  bool operator==(const String8& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const String8& other) const { return bytes_ != other.bytes_; }

 private:
  std::string bytes_;
};

}  // namespace android

#endif  // UTILS_STRING8_H_STANDIN_
