// One-time set-up of libxml2's process-wide state; see libxml_init_internal.h.
#include <libxml/parser.h>

#include <mutex>

#include "xmpmeta/xml/libxml_init_internal.h"

namespace xmpmeta {
namespace xml {

void InitLibxml2() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace xml
}  // namespace xmpmeta
