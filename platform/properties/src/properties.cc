// Host system properties: a process-wide map under a mutex, with the
// NELU_PROP_* environment variables behind it.
#include "cutils/properties.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#define PROPERTIES_EXPORT __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;

// Allocated once and never freed, so property calls made from destructors at process exit still
// find a live map. Callers hold g_mutex for as long as they use the map or an iterator into it.
std::map<std::string, std::string>& Store() {
  static std::map<std::string, std::string>* store = new std::map<std::string, std::string>();
  return *store;
}

// Copies at most PROPERTY_VALUE_MAX - 1 bytes of `text` and a NUL.
int CopyValue(char* value, const char* text) {
  size_t len = std::strlen(text);
  // A 100-byte text is cut to 91 bytes, the NUL lands in value[91], and 91 is returned.
  if (len > PROPERTY_VALUE_MAX - 1) len = PROPERTY_VALUE_MAX - 1;
  std::memcpy(value, text, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

std::string EnvironmentName(const char* key) {
  std::string name = "NELU_PROP_";
  // Only dots are replaced, so the keys "a.b" and "a_b" read the same variable, NELU_PROP_a_b.
  for (const char* p = key; *p != '\0'; ++p) name += (*p == '.') ? '_' : *p;
  return name;
}

}  // namespace

extern "C" PROPERTIES_EXPORT int property_get(const char* key, char* value,
                                              const char* default_value) {
  if (value == nullptr) return -1;
  const char* fallback = default_value != nullptr ? default_value : "";
  if (key == nullptr || *key == '\0') return CopyValue(value, fallback);
  try {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = Store().find(key);
      if (it != Store().end()) {
        // A stored empty value returns here, so the environment stays hidden. The copy is made
        // under the lock because another thread could replace the string.
        return CopyValue(value, it->second.empty() ? fallback : it->second.c_str());
      }
    }
    const char* env = std::getenv(EnvironmentName(key).c_str());
    if (env != nullptr && *env != '\0') return CopyValue(value, env);
  } catch (const std::bad_alloc&) {
    // Out of memory while looking: the property reads as unset.
  }
  return CopyValue(value, fallback);
}

extern "C" PROPERTIES_EXPORT int property_set(const char* key, const char* value) {
  if (key == nullptr || *key == '\0') return -1;
  // 91 bytes pass and 92 are refused, so a stored value is never truncated when it is read.
  if (value != nullptr && std::strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  try {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (value == nullptr) {
      Store().erase(key);
    } else {
      Store()[key] = value;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}
