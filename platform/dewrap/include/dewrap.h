/* The dewarp component (libdewrap).
 *
 * The component turns one side-by-side stereo frame into two eye images,
 * using a mapping loaded once from a file. A version 1 mapping keeps the eye
 * halves as they are (the left eye is the left half of the frame, the right
 * eye the right half); a version 2 mapping describes the lens of each eye
 * and turns each half into a 180 x 180 degree equirectangular eye.
 *
 * Images are NV21: a luma plane of width x height bytes (row pitch = width),
 * followed at once by a chroma plane of width x (height / 2) bytes holding
 * interleaved pairs, V (Cr) first, then U (Cb), one pair per 2 x 2 pixels.
 *
 * Mapping files are text; lines end with LF or CRLF; blank lines and lines
 * starting with '#' are skipped; every other line is key=value (blanks
 * around either side are ignored). An unknown key, a repeated key, a line
 * without '=', a value out of range or a file over 64 KiB make the file
 * malformed (DEWRAP_ERR_FORMAT; dewrap_last_error names the line).
 *
 * Version 1:
 *
 *   NELU-DEWRAP 1          first line, exactly
 *   frame_width=6032       optional; frames of another width are refused
 *   frame_height=3016      optional; frames of another height are refused
 *   fail_code=0            optional; when non-zero, dewrap_main returns this
 *                          value for every frame (after its argument checks)
 *
 * with decimal integers; frame_width and frame_height are >= 0 (0 = any).
 *
 * Version 2:
 *
 *   NELU-DEWRAP 2               first line, exactly
 *   frame_width=6032            optional, 0 .. 32768 (0 = any)
 *   frame_height=3016           optional, 0 .. 32768 (0 = any)
 *   threads=0                   optional; 0 = every core (default), N = at
 *                               most N threads (0 .. 1024)
 *   interpolation=bilinear      optional; bilinear (default) or bicubic
 *   left.model=kannala-brandt   equidistant | kannala-brandt | rectilinear
 *   left.fx=768.4               focal length in pixels, > 0
 *   left.fy=768.4               optional, > 0; defaults to fx
 *   left.cx=1507.2              principal point in the eye's half of the
 *   left.cy=1503.9              frame; the centre of the half's top-left
 *                               pixel is (0, 0)
 *   left.k=0.05 -0.01 0.002 -0.0003
 *                               optional; kannala-brandt: k1 k2 k3 k4,
 *                               rectilinear: k1 k2; none for equidistant
 *   left.fov=190                optional, degrees in (0, 360]: rays farther
 *                               than fov / 2 from the lens axis are black
 *   left.radius=1478.5          optional, pixels > 0: points farther than
 *                               this from (cx, cy) are black
 *   left.yaw=0.9                optional, degrees, each default 0
 *   left.pitch=-0.6
 *   left.roll=1.3
 *   right.model=...             the same keys for the right eye
 *
 * Numbers are decimal, with an optional sign, fraction and exponent, and
 * finite; the sizes and threads are whole numbers. model, fx, cx and cy are
 * required for each eye. The left half of a frame of width W is columns
 * 0 .. W/2 - 1, the right half columns W/2 .. 2 (W/2) - 1.
 *
 * Geometry (version 2). Each eye is We x H = (W / 2) x H:
 * - Output pixel (u, v) has longitude ((u + 0.5) / We - 0.5) pi and
 *   latitude (0.5 - (v + 0.5) / H) pi.
 * - Its ray in the eye's frame is d = (cos lat sin lon, -sin lat,
 *   cos lat cos lon): x right, y down, z forward.
 * - In the lens's frame the ray is R d, R = Rz(roll) Rx(pitch) Ry(yaw),
 *   with c = cos a, s = sin a and rows Ry(a) = [[c, 0, s], [0, 1, 0],
 *   [-s, 0, c]], Rx(a) = [[1, 0, 0], [0, c, -s], [0, s, c]],
 *   Rz(a) = [[c, -s, 0], [s, c, 0], [0, 0, 1]].
 * - For a lens ray (x, y, z): theta = atan2(sqrt(x^2 + y^2), z), also
 *   beyond 90 degrees, and phi = atan2(y, x).
 * - equidistant: thetad = theta; kannala-brandt: thetad = theta (1 +
 *   k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8). The source point is
 *   (cx + fx thetad cos phi, cy + fy thetad sin phi).
 * - rectilinear: rays with z <= 0 are black; else a = x / z, b = y / z,
 *   r^2 = a^2 + b^2, s = 1 + k1 r^2 + k2 r^4, and the source point is
 *   (cx + fx s a, cy + fy s b).
 * - A sample is black (Y 0, V = U = 128) when its ray is farther than
 *   fov / 2 from the axis, its point farther than radius from (cx, cy), or
 *   outside [0, We - 1] x [0, H - 1] of the half.
 * - Luma is interpolated at the source point (bilinear, or cubic
 *   convolution with a = -0.5 over 4 x 4 taps); taps past the half's edges
 *   repeat the edge.
 * - Chroma pair (p, q) of an eye is sampled at the source point of the
 *   centre of its 2 x 2 luma block, (2p + 0.5, 2q + 0.5), in the frame's
 *   chroma plane (frame pair i is centred on luma column 2i + 0.5, row j on
 *   luma row 2j + 0.5), from the complete pairs that lie in the eye's half.
 *   An odd eye width's last byte of each chroma row is 128.
 * The component evaluates this exactly at every 8th output pixel of large
 * eyes (finer for small ones) and interpolates between; near the edge of
 * what a lens sees it decides black or not for every sample exactly. The
 * map is continuous except, for a lens without fov, straight behind it.
 * Positions are fixed point (12 fraction bits), bilinear weights 8 bits.
 *
 * The table of a frame size (3.4 MB for 6032 x 3016) is built when the
 * mapping is loaded if the file gives both sizes; otherwise on the first
 * dewrap_main of a size, and again whenever the size changes. The
 * component's threads (per `threads`) live from a successful
 * dewrap_init_mapping of a version 2 file until the mapping is replaced or
 * dewrap_deinit; each dewrap_main spreads both eyes over them by row bands.
 *
 * Thread safety: the loaded mapping is guarded by a mutex; all calls may be
 * made from any thread, and dewrap_main may run on several threads at once
 * (version 2 frames then take turns on the component's threads).
 */
#ifndef DEWRAP_H_STANDIN_
#define DEWRAP_H_STANDIN_

#ifdef __cplusplus
extern "C" {
#endif

#define DEWRAP_EXPORT __attribute__((visibility("default")))

/* Results. 0 is success; every other value is a failure. */
#define DEWRAP_OK 0
#define DEWRAP_ERR_OPEN 1       /* null path, or the file cannot be read */
#define DEWRAP_ERR_FORMAT 2     /* the mapping file is malformed */
#define DEWRAP_ERR_NO_MAPPING 3 /* no mapping is loaded */
#define DEWRAP_ERR_ARGUMENT 4   /* a null pointer, or a frame smaller than 2 x 1 */
#define DEWRAP_ERR_GEOMETRY                                                  \
  5                         /* the frame size differs from the mapping's, or \
                               (version 2) a side exceeds 32768 */
#define DEWRAP_ERR_MEMORY 6 /* (version 2) no memory for the table */

/* Loads the mapping file at `path`, replacing any loaded mapping. `calib_a`
 * and `calib_b` are ignored (the file holds the whole calibration). On
 * failure nothing of the file is loaded, the previously loaded mapping (if
 * any) stays loaded, and dewrap_last_error() says why. */
DEWRAP_EXPORT int dewrap_init_mapping(const char* path, int calib_a, int calib_b);

/* Why the calling thread's last dewrap_init_mapping failed ("line 7: ..."),
 * or "" after a success. Valid until that thread's next
 * dewrap_init_mapping. */
DEWRAP_EXPORT const char* dewrap_last_error(void);

/* Dewarps one frame of `width` x `height` pixels (both eyes side by side) at
 * `frame` (width * height + width * (height / 2) bytes) into `left` and
 * `right`, each an NV21 image of (width / 2) x height pixels in a buffer of
 * ((width / 2) * height * 3) / 2 bytes; bytes past the chroma plane are set
 * to 128. Version 1: for an odd eye width the right eye's chroma pairs are
 * taken from the frame's pairs under each eye pair's first pixel.
 * `param_a` and `param_b` are ignored. Reads the frame and writes the eye
 * buffers only while running; keeps no pointer. */
DEWRAP_EXPORT int dewrap_main(void* frame, int width, int height, int param_a, int param_b,
                              void* left, void* right);

/* Unloads the mapping (and ends the component's threads).
 * DEWRAP_ERR_NO_MAPPING when none is loaded. */
DEWRAP_EXPORT int dewrap_deinit(void);

#ifdef __cplusplus
}
#endif

#endif /* DEWRAP_H_STANDIN_ */
