// android::CameraMetadata (host stand-in): the capture metadata of one frame,
// a copyable map from a 32-bit tag to an array of values of one type.
//
// Tags are plain numbers chosen by the components that exchange them. An
// entry found with find() points into the store and stays valid until the
// next change of the object or its destruction. Copies may throw
// std::bad_alloc; the other operations do not throw. Not synchronised: one
// object, one thread at a time.
#ifndef CAMERA_CAMERA_METADATA_H_STANDIN_
#define CAMERA_CAMERA_METADATA_H_STANDIN_

#include <utils/Errors.h>
#include <utils/String8.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#define CAMERA_METADATA_EXPORT __attribute__((visibility("default")))

// Value types of an entry.
enum {
  TYPE_BYTE = 0,
  TYPE_INT32 = 1,
  TYPE_FLOAT = 2,
  TYPE_INT64 = 3,
  TYPE_DOUBLE = 4,
};

// A read-only view of one entry; count is 0 when the tag is absent.
struct camera_metadata_ro_entry {
  uint32_t tag;
  uint8_t type;
  size_t count;
  union {
    const uint8_t* u8;
    const int32_t* i32;
    const float* f;
    const int64_t* i64;
    const double* d;
  } data;
};
typedef struct camera_metadata_ro_entry camera_metadata_ro_entry_t;

namespace android {

class CAMERA_METADATA_EXPORT CameraMetadata {
 public:
  CameraMetadata();
  CameraMetadata(const CameraMetadata& other);
  CameraMetadata(CameraMetadata&& other) noexcept;
  CameraMetadata& operator=(const CameraMetadata& other);
  CameraMetadata& operator=(CameraMetadata&& other) noexcept;
  ~CameraMetadata();

  bool isEmpty() const;
  size_t entryCount() const;
  bool exists(uint32_t tag) const;

  // Replace the entry of `tag` with `count` values (count 0 stores an empty
  // entry). Return OK, BAD_VALUE for null data with a non-zero count, or
  // NO_MEMORY.
  status_t update(uint32_t tag, const uint8_t* data, size_t count);
  status_t update(uint32_t tag, const int32_t* data, size_t count);
  status_t update(uint32_t tag, const float* data, size_t count);
  status_t update(uint32_t tag, const int64_t* data, size_t count);
  status_t update(uint32_t tag, const double* data, size_t count);
  // Stores the string's bytes and a terminating NUL as a TYPE_BYTE entry.
  status_t update(uint32_t tag, const String8& text);

  // The entry of `tag`, or one with count 0 and null data when absent.
  camera_metadata_ro_entry find(uint32_t tag) const;

  // Removes the entry of `tag`: OK, or NAME_NOT_FOUND.
  status_t erase(uint32_t tag);
  void clear();

 private:
  struct Entry {
    uint8_t type = TYPE_BYTE;
    size_t count = 0;
    std::vector<uint64_t> storage;  // 8-byte aligned room for the values
  };
  status_t Store(uint32_t tag, uint8_t type, const void* data, size_t count, size_t value_size);

  std::map<uint32_t, Entry> entries_;
};

}  // namespace android

#endif  // CAMERA_CAMERA_METADATA_H_STANDIN_
