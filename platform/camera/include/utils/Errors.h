// Status codes of the camera types (host stand-in).
#ifndef UTILS_ERRORS_H_STANDIN_
#define UTILS_ERRORS_H_STANDIN_

#include <cerrno>
#include <cstdint>

namespace android {

using status_t = int32_t;

enum : status_t {
  OK = 0,
  NO_MEMORY = -ENOMEM,
  BAD_VALUE = -EINVAL,
  NAME_NOT_FOUND = -ENOENT,
};

}  // namespace android

#endif  // UTILS_ERRORS_H_STANDIN_
