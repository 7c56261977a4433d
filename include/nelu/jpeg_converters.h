// Raw camera frames to JPEG through libjpeg, and a JPEG dimension probe.
//
// Each converter compresses one image (or the left or right half of a frame
// that holds two images side by side) to a baseline JPEG with 4:2:0 chroma
// (YUV sources) or libjpeg's RGB defaults (RGB sources).
//
// Results: 0 on success; 1 when a required pointer is null (only the first
// null one is logged); -1 when libjpeg reports an error (for example a zero
// or too large width or height, an output error, a file that is not a JPEG)
// or scratch rows cannot be allocated. libjpeg's message is logged at error
// priority; the process never ends because of an image. On -1 everything the
// call allocated is released; a memory destination gets back the pointer and
// size it held before the call, and a file destination may hold a partial
// JPEG.
//
// Sources and what is read (W = width, H = height, S = YUVstride,
// L = Yscanline, half = W / 2):
// - NV21toOneJPEG: a luma plane of W x H bytes, then a chroma plane of
//   W x (H / 2) bytes of interleaved pairs (Cr first, then Cb). Reads stay
//   within W * H + W * (H / 2) bytes, so a buffer of ((W * H) * 3) / 2 bytes
//   is enough for any W and H.
// - NV12toOneJPEGwithStride, NV21toTwoJPEGwithStride: luma rows S bytes
//   apart, the chroma plane (same pitch) S * L bytes after the start; NV12
//   stores Cb first. Reads stay within S * L + S * (H / 2) bytes.
// - YUV420pto...withStride: luma as above; the Cb (U) plane starts S * L bytes
//   after the start and the Cr (V) plane follows it at once:
//   V = U + (S / 2) * (L / 2). Both chroma planes have a pitch of S / 2
//   bytes. Reads stay within S * L + 2 * (S / 2) * (L / 2) bytes.
// - The withStride members need S >= the frame width and L >= H (else -1);
//   they read S and L once at the start of the call.
// - "Two" members: `width` is the whole side-by-side frame; the encoded image
//   is half x H; a true `left` selects columns [0, half), false selects
//   columns [half, 2 * half) (the last column of an odd width is in neither).
//   Each pixel takes the chroma sample of its own frame column, so a right
//   half that does not begin on a chroma pair boundary keeps its colours.
// - Chroma is 4:2:0: pixel (row i, frame column x) uses chroma row i / 2 and
//   pair (or planar column) x / 2. Only complete chroma data is read: the
//   chroma row is at most H / 2 - 1 and the pair at most (frame width) / 2 - 1,
//   so the last row and column of an odd-sized image repeat the chroma of the
//   last complete row and pair. An image one pixel high or wide has no
//   complete chroma sample and encodes with neutral chroma (128).
// - RGBtoOneJPEG: packed RGB, 3 bytes per pixel, rows W * 3 bytes apart.
// - RGBtoTwoJPEG: `width` is the width of ONE half. Rows of the side-by-side
//   frame are 2 * width * 3 bytes apart; a true `left` encodes the first
//   width * 3 bytes of each row, false the width * 3 bytes that follow. The
//   encoded image is width x H.
//
// Destinations: a FILE* is the caller's open stream, written from its current
// position, neither flushed nor closed. NV21toOneJPEG writes through libjpeg's
// memory destination: when *outbuffer is null or *outsize is 0 libjpeg
// allocates the output with malloc (release it with free) and stores the
// final pointer and length on success.
//
// Memory: beyond libjpeg's own, a YUV conversion holds a few scratch rows
// (16 luma rows and 8 rows of each chroma plane, each padded to a whole
// number of blocks), whatever the image height. The RGB members copy
// nothing.
//
// Thread safety: every call keeps its state to itself; calls may run on
// several threads at once. The settings below are plain globals read without
// locks: do not change them while a withStride conversion runs.
#ifndef NELU_JPEG_CONVERTERS_H_
#define NELU_JPEG_CONVERTERS_H_

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "nelu/export.h"

// Geometry of the camera's padded raw frames. Only YUVstride and Yscanline
// are read (by the four withStride converters); the others describe the
// frame for the service.
extern NELU_EXPORT int YUVwidth;    // 6032: width of the raw frame in pixels
extern NELU_EXPORT int Yheight;     // 3016: rows of the luma plane
extern NELU_EXPORT int YUVquality;  // 95: JPEG quality (no converter reads it)
extern NELU_EXPORT int YUVstride;   // 6080: luma row pitch in bytes
extern NELU_EXPORT int Yscanline;   // 3072: rows allocated to the luma plane
extern NELU_EXPORT int Uscanline;   // 1536: rows allocated to a chroma plane
extern NELU_EXPORT int Uheight;     // 1508: rows of a chroma plane

// NV21, unpadded, into memory. Null tests in order: outbuffer, outsize, data.
NELU_EXPORT int NV21toOneJPEG(unsigned char** outbuffer, unsigned long* outsize, char* data,
                              int width, int height, int quality);
// NV21toOneJPEG on `threads` threads (every core when < 1): the same null
// tests, log lines, destination conventions and results, for callers that
// have cores to spare. The image is cut into stripes of whole 16-row MCU
// rows, compressed at once on up to `threads` threads (the calling thread is
// one of them) and joined with restart markers: the bytes are exactly those
// of a single libjpeg pass with the same settings and restart_interval =
// MCUs per stripe, and decode to exactly the pixels of NV21toOneJPEG's
// output. The stripe height depends on the image size only (and on the
// thread count above 16 threads), never on timing. With `threads` 1, an
// image of one MCU row, or when no worker thread can be started, it is
// NV21toOneJPEG's single pass and bytes. When a stripe fails (libjpeg's
// error, no memory) the whole call fails with -1 and the outputs unchanged;
// every worker has ended when the call returns. Memory: beyond
// NV21toOneJPEG's, the stripes' compressed bytes (about one JPEG) until they
// are joined into the output block.
NELU_EXPORT int NV21toOneJPEGThreaded(unsigned char** outbuffer, unsigned long* outsize, char* data,
                                      int width, int height, int quality, int threads);
// NV12, padded, into `outfile`. Null tests: outfile, data.
NELU_EXPORT int NV12toOneJPEGwithStride(FILE* outfile, char* data, int width, int height,
                                        int quality);
// One half of a padded side-by-side NV21 frame into `outfile`.
NELU_EXPORT int NV21toTwoJPEGwithStride(FILE* outfile, char* data, int width, int height,
                                        int quality, boolean left);
// Planar YUV 4:2:0, padded, into `outfile`.
NELU_EXPORT int YUV420ptoOneJPEGwithStride(FILE* outfile, char* data, int width, int height,
                                           int quality);
// One half of a padded side-by-side planar YUV 4:2:0 frame into `outfile`.
NELU_EXPORT int YUV420ptoTwoJPEGwithStride(FILE* outfile, char* data, int width, int height,
                                           int quality, boolean left);
// Packed RGB into `outfile`.
NELU_EXPORT int RGBtoOneJPEG(FILE* outfile, JSAMPLE* data, int width, int height, int quality);
// One half of a packed side-by-side RGB frame into `outfile` (`width` is one
// half's width).
NELU_EXPORT int RGBtoTwoJPEG(FILE* outfile, JSAMPLE* data, int width, int height, int quality,
                             boolean left);

// Reads the header of the JPEG at the current position of `infile` and stores
// its width and height. Does not rewind or close the file. Returns 0, 1 when
// a pointer is null, -1 when libjpeg cannot read a JPEG header there (the
// outputs are then left as they were).
NELU_EXPORT int ReadJPEGHeader(FILE* infile, int* width, int* height);

#endif  // NELU_JPEG_CONVERTERS_H_
