// df/df.h -- the public interface of the drawing-file store for "DF V2.0 3-D Drawing File"
// drawings: open a drawing whole into memory, walk and edit its segments, save it.
//
// Conventions for every operation below:
// - Results are nonzero (or a non-null handle) on success and 0 (or null) on failure; a failing
//   operation sets DF_Error where a code exists for its failure, and no success clears it.
// - Every operation first checks its handle; an invalid handle gives 0 or null, no message.
// - Texts handed out go into the caller's buffer with its size: at most size - 1 characters and
//   a NUL.
// - Conditions without an error code are reported to the user ("DF Error: ..." on standard
//   error) and the operation then goes on or fails as documented.
#ifndef DF_DF_DF_H
#define DF_DF_DF_H

#include <cstddef>
#include <cstdint>

struct DF_File;    // an open drawing; released by DF_Close (or a save)
struct DF_Segment; // one segment of an open drawing; lives as long as the drawing

// ---------------------------------------------------------------------------------------------
// Errors. DF_Error is the process-wide last-error code.
extern int32_t DF_Error;

enum DF_ErrorCode : int32_t {
    DF_ERR_NONE = 0,
    DF_ERR_NULL_ARG = 1,          // a required argument (path or mode) is null
    DF_ERR_NO_MEMORY = 4,         // out of memory for the header copy or the image
    DF_ERR_FILE_ACCESS = 5,       // a file cannot be opened, or the mode is not "r" or "rw"
    DF_ERR_READ = 6,              // the header block cannot be read whole
    DF_ERR_NOT_DRAWING = 8,       // not a drawing file of the expected version
    DF_ERR_BAD_HANDLE = 9,        // invalid handle
    DF_ERR_NAME_TOO_LONG = 16,    // property name longer than 80 characters
    DF_ERR_VALUE_TOO_LONG = 17,   // property value longer than 128 characters
    DF_ERR_NO_PROPERTY = 18,      // the property asked for is not present
    DF_ERR_NEEDS_CONVERSION = 20, // a legacy 2-D drawing that must be converted first
};

// ---------------------------------------------------------------------------------------------
// Rectangles: left, top, right, bottom (x min, y min, x max, y max). The empty rectangle is
// 16777215, 16777215, -2147483647, -2147483647, so that the first union sets every side.
struct DF_Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

void DF_RectSetEmpty(DF_Rect* r);
void DF_RectUnion(DF_Rect* a, const DF_Rect* b);
void DF_RectInflate(DF_Rect* r, int32_t n);

// ---------------------------------------------------------------------------------------------
// Drawing files.

// Creates a new empty drawing at `path` named `title`; no handle stays open. 1 or 0.
int DF_Create(const char* path, const char* title);
// Opens a drawing whole. `mode` "r" (the handle never writes) or "rw". The file must be
// readable and writable in both modes.
DF_File* DF_Open(const char* path, const char* mode);
// As DF_Open(path, "r") for a file that may be read-only.
DF_File* DF_OpenReadOnly(const char* path);
// Builds a read-only drawing from a complete file image held by the caller (copied; the
// caller keeps its bytes). `path` only names the drawing.
DF_File* DF_OpenFromMemory(const char* path, const uint8_t* bytes, size_t length);
// Discards the drawing without saving and releases the handle. 1, or 0 (DF_Error 9).
int DF_Close(DF_File* file);

// The version from the header ("V2.0"), in a static buffer overwritten by the next call.
const char* DF_GetVersion(DF_File* file);
// Header tag: set (at most 988 characters; longer texts are refused with 0) and get (at most
// 15 characters into `out`, which holds at least 16 bytes).
int DF_SetTag(DF_File* file, const char* text);
char* DF_GetTag(DF_File* file, char* out);
// The header tag of a legacy drawing file at `path` into `out` (at least 16 bytes); null on
// failure with DF_Error set (1, 5, 6 or 8).
char* DF_GetLegacyTag(const char* path, char* out);
// Size in bytes and modification time (seconds since 1970, UTC) of the drawing's file; both 0
// when the file cannot be examined.
void DF_GetFileInfo(DF_File* file, int64_t* size_out, int64_t* time_out);

int DF_IsModified(DF_File* file);
int DF_ClearModified(DF_File* file);
int DF_SetModified(DF_File* file);

int DF_GetExtents(DF_File* file, DF_Rect* out);
int DF_ResetExtents(DF_File* file);

// ---------------------------------------------------------------------------------------------
// Segments. Kinds: 2 system, 3 layer, 4 symbol; 1 matches any kind in lookups and walks.
inline constexpr int DF_KIND_ANY = 1;
inline constexpr int DF_KIND_SYSTEM = 2;
inline constexpr int DF_KIND_LAYER = 3;
inline constexpr int DF_KIND_SYMBOL = 4;

// The first segment whose name equals `name` and whose kind is `kind` (any for 1), or null.
DF_Segment* DF_FindSegment(DF_File* file, const char* name, int kind);
// The next segment after `seg` of kind `kind` (any for 1); with `seg` null the walk starts after
// the "segments" segment, which is never returned. Null at the end.
DF_Segment* DF_NextSegment(DF_File* file, DF_Segment* seg, int kind);
char* DF_GetSegmentName(DF_Segment* seg, char* out, size_t size);
int DF_GetSegmentKind(DF_Segment* seg);

#endif
