// df/read_back.h -- the image of a drawing read from a descriptor straight into the store's
// chunks (DF_OpenDescriptor, dfdraw/df.h).
#ifndef DF_DF_READ_BACK_H
#define DF_DF_READ_BACK_H

#ifndef DF_BUILDING_LIBRARY
#error "df/read_back.h is internal to the drawing-file library"
#endif

#include <cstdint>

#include "dfdraw/df.h"

// Reads the whole file `fd` from its start into the image of `file` with positioned reads:
// 1 when it was read to its end (`*total` bytes), 0 when memory ran out, -1 when a read failed.
int iDF_ReadImageAt(DF_File* file, int fd, int64_t* total);

#endif
