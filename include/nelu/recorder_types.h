// Types of the camera recorder service that cross the capture entry points.
//
// The service owns these layouts; the library reads only the members named
// here and passes every record on by value, unchanged.
#ifndef NELU_RECORDER_TYPES_H_
#define NELU_RECORDER_TYPES_H_

#include <cstdint>
#include <functional>

namespace nelu {

// Descriptor of one camera buffer. The library reads `frame_data` only (the
// start of the frame's pixels, handed to the dewarp component) and gives the
// whole descriptor back to the service through the return-buffer callback.
struct BufferDescriptor {
  void* frame_data;
  // The service's own bookkeeping; never interpreted by the library.
  int32_t buffer_fd;
  uint32_t buffer_size;
  uint32_t buffer_index;
  uint64_t timestamp_ns;
};

namespace recorder {

// Capture metadata of one frame: seventeen 32-bit words. Words 4 to 7
// (counted from 1) are read; all others are carried along unchanged.
struct MetaData {
  uint32_t service_words_head[3];   // words 1-3, the service's
  int dewarp_param_a;               // word 4: fourth argument of dewrap_main
  int dewarp_param_b;               // word 5: fifth argument of dewrap_main
  uint32_t frame_width;             // word 6: width of the side-by-side frame
  uint32_t frame_height;            // word 7: height of the frame
  uint32_t service_words_tail[10];  // words 8-17, the service's
};

static_assert(sizeof(MetaData) == 17 * 4, "MetaData is seventeen 32-bit words");

}  // namespace recorder
}  // namespace nelu

// Gives a camera buffer back to the recorder service: the frame identifier
// and the descriptor, both exactly as the service handed them in.
using ReturnBufferCallback = std::function<void(uint32_t, nelu::BufferDescriptor)>;

#endif  // NELU_RECORDER_TYPES_H_
