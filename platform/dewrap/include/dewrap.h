/* Host stand-in of the dewarp component (libdewrap).
 *
 * The component turns one side-by-side stereo frame into two eye images,
 * using a mapping loaded once from a file. The stand-in keeps the eye halves
 * as they are (no lens correction): the left eye is the left half of the
 * frame, the right eye the right half.
 *
 * Images are NV21: a luma plane of width x height bytes (row pitch = width),
 * followed at once by a chroma plane of width x (height / 2) bytes holding
 * interleaved pairs, V (Cr) first, then U (Cb), one pair per 2 x 2 pixels.
 *
 * Mapping file (text, lines end with LF or CRLF):
 *
 *   NELU-DEWRAP 1          first line, exactly
 *   # comment              blank lines and lines starting with '#' are skipped
 *   frame_width=6032       optional; frames of another width are refused
 *   frame_height=3016      optional; frames of another height are refused
 *   fail_code=0            optional; when non-zero, dewrap_main returns this
 *                          value for every frame (after its argument checks)
 *
 * Keys are key=value with decimal integers (blanks around either side are
 * ignored); frame_width and frame_height are >= 0 (0 = any size). An unknown
 * key, a repeated key, a line without '=', a value that is not an integer in
 * range, a missing header or a file over 64 KiB make the file malformed.
 *
 * Thread safety: the loaded mapping is guarded by a mutex; all three calls
 * may be made from any thread, and dewrap_main may run on several threads at
 * once.
 */
#ifndef DEWRAP_H_STANDIN_
#define DEWRAP_H_STANDIN_

#ifdef __cplusplus
extern "C" {
#endif

/* Results. 0 is success; every other value is a failure. */
#define DEWRAP_OK 0
#define DEWRAP_ERR_OPEN 1       /* null path, or the file cannot be read */
#define DEWRAP_ERR_FORMAT 2     /* the mapping file is malformed */
#define DEWRAP_ERR_NO_MAPPING 3 /* no mapping is loaded */
#define DEWRAP_ERR_ARGUMENT 4   /* a null pointer, or a frame smaller than 2 x 1 */
#define DEWRAP_ERR_GEOMETRY 5   /* the frame size differs from the mapping's */

/* Loads the mapping file at `path`, replacing any loaded mapping. `calib_a`
 * and `calib_b` select the lens calibration on the device; the stand-in
 * accepts any values. On failure the previously loaded mapping (if any)
 * stays loaded. */
int dewrap_init_mapping(const char* path, int calib_a, int calib_b);

/* Dewarps one frame of `width` x `height` pixels (both eyes side by side) at
 * `frame` (width * height + width * (height / 2) bytes) into `left` and
 * `right`, each an NV21 image of (width / 2) x height pixels in a buffer of
 * ((width / 2) * height * 3) / 2 bytes; bytes past the chroma plane are set
 * to 128. For an odd eye width the right eye's chroma pairs are taken from
 * the frame's pairs under each eye pair's first pixel. `param_a` and
 * `param_b` are the per-frame lens parameters; the stand-in ignores them.
 * Reads the frame and writes the eye buffers only while running; keeps no
 * pointer. */
int dewrap_main(void* frame, int width, int height, int param_a, int param_b, void* left,
                void* right);

/* Unloads the mapping. DEWRAP_ERR_NO_MAPPING when none is loaded. */
int dewrap_deinit(void);

#ifdef __cplusplus
}
#endif

#endif /* DEWRAP_H_STANDIN_ */
