// The text of the exception being handled, for the XMP library's exception
// boundaries. Not installed.
#ifndef XMPMETA_EXCEPTION_TEXT_INTERNAL_H_
#define XMPMETA_EXCEPTION_TEXT_INTERNAL_H_

#include <exception>

namespace xmpmeta {

// Call only inside a catch block: what() of the exception being handled, or
// "unknown exception" for one that is not a std::exception. The text lives
// as long as that catch block.
inline const char* CurrentExceptionText() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace xmpmeta

#endif  // XMPMETA_EXCEPTION_TEXT_INTERNAL_H_
