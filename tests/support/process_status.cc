// Readings of /proc/self (see process_status.h).
#include "support/process_status.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nelu_test {

long ProcessStatusKb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long value = -1;
  char line[256];
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    // The colon in the field name prevents matches on longer names; atol skips the blanks and
    // stops before the unit.
    if (std::strncmp(line, field, length) == 0) value = std::atol(line + length);
  }
  std::fclose(status);
  return value;
}

long StartMeasuringPeakKb() {
  malloc_trim(0);
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return -1;
  const bool reset = std::fputs("5", clear) >= 0;
  // fputs only fills a buffer, so a refused write may first show at fclose, which therefore runs
  // whatever fputs returned.
  if (std::fclose(clear) != 0 || !reset) return -1;
  return ProcessStatusKb("VmRSS:");
}

}  // namespace nelu_test
