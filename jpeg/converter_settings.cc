// Exported geometry of the camera's padded raw frames (see
// nelu/jpeg_converters.h). Plain globals: the caller may overwrite them.
#include "nelu/jpeg_converters.h"

int YUVwidth = 6032;
int Yheight = 3016;
int YUVquality = 95;
int YUVstride = 6080;
int Yscanline = 3072;
int Uscanline = 1536;
int Uheight = 1508;
