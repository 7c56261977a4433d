// Capture entry points: the dewarp mapping's life cycle and the per-frame
// pipeline that turns one side-by-side stereo frame into a VR photo.
//
// The pipeline dewarps the frame into two NV21 eye images, hands the camera
// buffer back to the service, compresses both eyes to JPEG (quality 95) on
// two worker threads (or on more, see SetPostProcessEncodeThreads) and writes
// the VR photo to the caller's stream. All
// functions run to completion on the caller's thread; worker threads are
// always joined before PostProcessImages returns. No exception leaves them.
#ifndef NELU_CAPTURE_IMAGE_H_
#define NELU_CAPTURE_IMAGE_H_

#include <cstdint>
#include <ostream>

#include "nelu/export.h"
#include "nelu/recorder_types.h"

// The job of one eye's encoder thread. The pipeline owns the record and the
// eye image; the worker writes `ret`, `jpeg_data` and `jpeg_size` only.
struct EncodeInfo {
  int ret;                   // result of the conversion, 0 = success
  int width;                 // eye width in pixels
  int height;                // eye height in pixels
  char* nv21;                // the eye's NV21 image
  unsigned char* jpeg_data;  // the JPEG (malloc'd; release with free), or null
  unsigned long jpeg_size;   // its length in bytes, or 0
};

// Processes one frame. `id` and `buffer` are handed back unchanged through
// `return_buffer` (if it holds a target) as soon as the dewarp component is
// done with the frame, whatever its result. `meta` gives the frame size and
// the dewarp parameters and is passed on to the composition. Returns 0 when
// the VR photo was written to `out`; otherwise the dewarp component's
// non-zero result, a thread's error number, or -1 (an eye buffer could not
// be allocated or its size overflows, an eye failed to encode, or the
// composition failed). Calls on several threads at once are independent.
NELU_EXPORT int PostProcessImages(uint32_t id, nelu::BufferDescriptor buffer,
                                  nelu::recorder::MetaData meta,
                                  const ReturnBufferCallback& return_buffer, std::ostream* out);

// The threads PostProcessImages encodes the eyes on; each call reads the
// setting once, after the dewarp. Safe to set from any thread at any time.
// - 1 (the default): one thread per eye, each eye one libjpeg pass of
//   NV21toOneJPEG (no restart markers): the photo's bytes are those of
//   XMPMetaWriter on NV21toOneJPEG's two eyes.
// - N > 1: a pipeline on N threads (the calling thread one of them, so N - 1
//   workers are started per call). Each eye is compressed in stripes as by
//   NV21toOneJPEGThreaded (restart markers; pixels equal to the single
//   pass), the right eye first on all threads; while the left eye is being
//   encoded, the calling thread composes everything that needs only the
//   right eye (its Base64, the XMP packets, the MD5 GUID, the segments), and
//   then helps with the rest of the left eye. The photo is byte for byte
//   XMPMetaWriter's on the two eyes that NV21toOneJPEGThreaded gives. Each
//   eye buffer is released as soon as its eye is encoded. A failing stripe
//   fails its eye, with the results and log lines of the one-thread path;
//   when fewer workers start than asked (logged as a warning) the others do
//   the work, and with none both eyes are single passes on the calling
//   thread. Eyes of a single MCU row take the two-thread path.
// - 0 or less: N = the number of cores.
NELU_EXPORT void SetPostProcessEncodeThreads(int threads);
// The value last set (1 until then).
NELU_EXPORT int PostProcessEncodeThreads();

// Body of an encoder thread: compresses the eye of the EncodeInfo at `info`
// with NV21toOneJPEG at quality 95. A null `info` does nothing. Returns null.
NELU_EXPORT void* EncodeJPEG(void* info);

// Loads the dewarp mapping file `path`; the two integers go to the dewarp
// component unchanged. Returns 0, also for a null path (then nothing is
// loaded), or the component's non-zero result.
NELU_EXPORT int DewrapInit(const char* path, int calib_a, int calib_b);

// Releases the dewarp mapping. Returns the component's result (0 = success).
NELU_EXPORT int DewrapDeinit();

#endif  // NELU_CAPTURE_IMAGE_H_
