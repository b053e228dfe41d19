// df/read_back.h -- a drawing opened from a descriptor that another part of the library holds
// (the file a conversion has just written), read from its start straight into the image.
#ifndef DF_DF_READ_BACK_H
#define DF_DF_READ_BACK_H

#ifndef DF_BUILDING_LIBRARY
#error "df/read_back.h is internal to the drawing-file library"
#endif

#include <cstdint>

#include "dfdraw/df.h"
#include "dfdraw/export.h"

// Not installed; a shared libdfdraw exports this one for the conversion's proof.
DF_API_BEGIN

// Opens the drawing that `fd` holds, as DF_OpenFromMemory opens the same bytes: every byte is
// read with positioned reads (the descriptor's offset is not moved, and it stays open) into the
// image, with no copy in between; the handle is read-only and has no descriptor of its own.
// `*bytes_read` receives how many bytes the file gave. Null when the file is shorter than its
// header or is no drawing in the current format (DF_Error 6 or 8, as DF_OpenFromMemory), when a
// read fails (DF_Error 6; `*bytes_read` then says how far it got), or when memory runs out
// (DF_Error 4).
DF_File* iDF_OpenWritten(int fd, const char* name, int64_t* bytes_read);

DF_API_END

// Reads the whole file `fd` from its start into the image of `file` with positioned reads:
// 1 when it was read to its end (`*total` bytes), 0 when memory ran out, -1 when a read failed.
int iDF_ReadImageAt(DF_File* file, int fd, int64_t* total);

#endif
