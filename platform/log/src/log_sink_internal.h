// Where host log lines go, shared by the liblog stand-in and the capture
// logger installed in Android's own liblog: the in-memory capture of
// android/log_capture_internal.h, and one stderr line for each line at or
// above NELU_LOG_LEVEL. Safe on any thread.
#ifndef NELU_PLATFORM_LOG_SINK_INTERNAL_H_
#define NELU_PLATFORM_LOG_SINK_INTERNAL_H_

namespace android_host {

// Records the line while a capture is active (a null tag as ""), then
// writes "<letter>/<tag>: <text>" without the text's trailing line feeds to
// stderr in one write when `prio` is at or above NELU_LOG_LEVEL (V D I W E
// F S or a number; W when unset). Returns the length written, or 0 for a
// line below the level. May throw std::bad_alloc.
int SinkLogLine(int prio, const char* tag, const char* text);

}  // namespace android_host

#endif  // NELU_PLATFORM_LOG_SINK_INTERNAL_H_
