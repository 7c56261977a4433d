// Readings of this process's own memory from /proc/self, for tests that
// bound what a reader or a pipeline costs.
#ifndef NELU_TESTS_SUPPORT_PROCESS_STATUS_H_
#define NELU_TESTS_SUPPORT_PROCESS_STATUS_H_

namespace nelu_test {

// A field of /proc/self/status in KB ("VmRSS:", "VmHWM:", "VmSize:"); -1
// when it cannot be read.
long ProcessStatusKb(const char* field);

// Gives the heap's free pages back and resets the peak resident size to the
// current one, so that "VmHWM:" then measures what comes after. The
// resident size afterwards in KB, or -1 when the peak cannot be reset.
long StartMeasuringPeakKb();

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_PROCESS_STATUS_H_
