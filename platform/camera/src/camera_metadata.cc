// android::CameraMetadata over an ordered map of typed value arrays.
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "camera/CameraMetadata.h"

namespace android {

// Keeps the metadata in a map from tag to Entry, each entry owning a copy of its values in 8-byte
// words. The typed update() overloads only pick the type code and value size; Store() does the
// checking, allocation and replacement for them. find() hands out a pointer into an entry's
// storage instead of a copy, so a later update(), erase() or clear() of that tag invalidates it.
CameraMetadata::CameraMetadata() = default;
CameraMetadata::CameraMetadata(const CameraMetadata& other) = default;
CameraMetadata::CameraMetadata(CameraMetadata&& other) noexcept
    : entries_(std::move(other.entries_)) {}
CameraMetadata& CameraMetadata::operator=(const CameraMetadata& other) = default;
CameraMetadata& CameraMetadata::operator=(CameraMetadata&& other) noexcept {
  entries_ = std::move(other.entries_);
  return *this;
}
CameraMetadata::~CameraMetadata() = default;

bool CameraMetadata::isEmpty() const { return entries_.empty(); }
size_t CameraMetadata::entryCount() const { return entries_.size(); }
bool CameraMetadata::exists(uint32_t tag) const { return entries_.count(tag) != 0; }

status_t CameraMetadata::Store(uint32_t tag, uint8_t type, const void* data, size_t count,
                               size_t value_size) {
  if (data == nullptr && count != 0) return BAD_VALUE;
  // Bounds count so that neither count * value_size nor the + 7 of the rounding below can wrap
  // around.
  if (count > std::numeric_limits<size_t>::max() / value_size - 8) return NO_MEMORY;
  try {
    Entry entry;
    entry.type = type;
    entry.count = count;
    size_t bytes = count * value_size;
    // Rounds up to whole words, which also aligns the values for int64 and double: three int32
    // values take 12 bytes, so (12 + 7) / 8 = 2 words.
    entry.storage.resize((bytes + 7) / 8);
    if (bytes != 0) std::memcpy(entry.storage.data(), data, bytes);
    // The map is touched only once the new entry is complete, so running out of memory leaves the
    // tag's old entry as it was.
    entries_[tag] = std::move(entry);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  return OK;
}

status_t CameraMetadata::update(uint32_t tag, const uint8_t* data, size_t count) {
  return Store(tag, TYPE_BYTE, data, count, sizeof(*data));
}
status_t CameraMetadata::update(uint32_t tag, const int32_t* data, size_t count) {
  return Store(tag, TYPE_INT32, data, count, sizeof(*data));
}
status_t CameraMetadata::update(uint32_t tag, const float* data, size_t count) {
  return Store(tag, TYPE_FLOAT, data, count, sizeof(*data));
}
status_t CameraMetadata::update(uint32_t tag, const int64_t* data, size_t count) {
  return Store(tag, TYPE_INT64, data, count, sizeof(*data));
}
status_t CameraMetadata::update(uint32_t tag, const double* data, size_t count) {
  return Store(tag, TYPE_DOUBLE, data, count, sizeof(*data));
}
status_t CameraMetadata::update(uint32_t tag, const String8& text) {
  return Store(tag, TYPE_BYTE, text.c_str(), text.length() + 1, 1);
}

camera_metadata_ro_entry CameraMetadata::find(uint32_t tag) const {
  camera_metadata_ro_entry out{};
  out.tag = tag;
  auto it = entries_.find(tag);
  if (it == entries_.end()) return out;
  out.type = it->second.type;
  out.count = it->second.count;
  // An entry stored with count 0 gives null data just like an absent tag; exists() tells the two
  // apart.
  out.data.u8 =
      it->second.count != 0 ? reinterpret_cast<const uint8_t*>(it->second.storage.data()) : nullptr;
  return out;
}

status_t CameraMetadata::erase(uint32_t tag) {
  return entries_.erase(tag) != 0 ? OK : NAME_NOT_FOUND;
}

void CameraMetadata::clear() { entries_.clear(); }

}  // namespace android
