// SPDX-License-Identifier: MIT
// dfdraw/legacy.h -- the reader of legacy 2-D drawings ("DF V0.3 2-D Drawing File" and
// "DF V1.0 2-D Drawing File"): load a file whole, walk its segments and their records. It only
// reads; nothing is ever written back to a legacy file.
//
// Ownership: LegacyLoad hands out a LegacyFile that LegacyClose releases together with every
// segment of it. Segment handles and record positions stay valid until that close.
//
// The header is C (C99 and later) as well as C++: every operation has C linkage.
#ifndef DFDRAW_LEGACY_H
#define DFDRAW_LEGACY_H

#include <stddef.h>
#include <stdint.h>

#include "dfdraw/df.h"
#include "dfdraw/export.h"

DF_C_BEGIN
DF_API_BEGIN

// ---------------------------------------------------------------------------------------------
// On-disk layout (all integers little-endian)
//
//   OFFSET  SIZE    CONTENT
//   0       256     header: 22 identifying characters; header tag from byte 32
//   256     varies  segment directory: a record stream of directory entries
//   further varies  the record streams of the segments
//
// The file is read as 4096-byte blocks; a record never crosses a block boundary, a stream that
// runs out of room goes on through a link record. Record header word (16 bits):
//   bits 0-5 kind, bit 6 unused, bit 7 hidden flag, bits 8-15 flags byte.
// Directory entry (kind 3):
//   OFFSET  SIZE  CONTENT
//   2       4     file offset of the segment's first record (0: no records)
//   6       4     second file offset (kept, unused)
//   10      2     directory value (signed)
//   12      2     kept, unused
//   14      2     not read
//   16      2     segment kind
//   18      n+1   segment name and its NUL
enum {
    LEGACY_HEADER_SIZE = 256,
    LEGACY_BLOCK_SIZE = 4096,
    LEGACY_DIRECTORY_OFFSET = 256,
    LEGACY_ID_LENGTH = 22,
};
#define LEGACY_ID_V03 "DF V0.3 2-D Drawing File\r\n"
#define LEGACY_ID_V10 "DF V1.0 2-D Drawing File\r\n"
#define LEGACY_TITLE "DF Convert Error"

// Record kinds with a structural meaning.
enum { LEGACY_REC_LINK = 1, LEGACY_REC_END = 2, LEGACY_REC_ENTRY = 3 };

// Segment kinds, shared with the current format; 1 is the wildcard of lookups and walks.
enum {
    LEGACY_KIND_ANY = DF_KIND_ANY,
    LEGACY_KIND_SYSTEM = DF_KIND_SYSTEM,
    LEGACY_KIND_LAYER = DF_KIND_LAYER,
    LEGACY_KIND_SYMBOL = DF_KIND_SYMBOL,
};

// A loaded drawing and one segment of its directory, known to callers only by their handles.
typedef struct LegacyFile LegacyFile;
typedef struct LegacySegment LegacySegment;

// What a reader can find wrong with a legacy file (LegacyProblemText names each).
typedef enum LegacyProblem {
    LEGACY_PROBLEM_CROSSES_BLOCK = 0,    // a record that runs past the end of its 4096-byte block
    LEGACY_PROBLEM_NO_SIZE = 1,          // a record of a kind that has no size
    LEGACY_PROBLEM_TEXT_WITHOUT_END = 2, // a text without its NUL in its block
    LEGACY_PROBLEM_OUTSIDE_FILE = 3,     // a position outside the file
    LEGACY_PROBLEM_LINK_CYCLE = 4,       // a stream whose links come back to a record it passed
    LEGACY_PROBLEM_TRUNCATED = 5,        // a record past the file's end: the file was cut short
    LEGACY_PROBLEM_SYMBOL_CYCLE = 6,     // a symbol that places itself, directly or through others
} LegacyProblem;

// ---------------------------------------------------------------------------------------------
// Operations

// Loads the drawing at `path` whole. Null after a reported failure; the file on disk is never
// changed. Failures, reported with the title LEGACY_TITLE unless noted:
//   null path                    "Path to file is null."                   DF_Error 1
//   file cannot be opened        "File access error"                       DF_Error 5
//   header cannot be allocated   "calloc failed"                           DF_Error 4
//   fewer than 256 bytes         "Cannot read block"                       DF_Error 6
//   file already converted       "File has been converted to 2.0 format"   unchanged
//   neither identification text  "Invalid Drawing File"                    DF_Error 8
//   not a regular file           "Not a regular file"                      DF_Error 5
//   blocks cannot be allocated   "Out of Memory!" (title "DF Error")       DF_Error 4
//   a read error or a short read "Cannot read block"                       DF_Error 6
// Only regular files are read (a FIFO or device is refused without waiting on it), and every
// byte the file holds is read or the load fails.
LegacyFile* LegacyLoad(const char* path);
// The same load from a descriptor the caller opened (and may hold locked): the file is read from
// its start through `fd`, which stays open and the caller's. `name` is the drawing's name for
// reports. A descriptor that cannot be examined fails with "Cannot read file (REASON)",
// DF_Error 6, never as a drawing of fewer bytes.
LegacyFile* LegacyLoadFd(int fd, const char* name);
void LegacyClose(LegacyFile* file);
// 1 when `file` is a loaded legacy drawing; otherwise DF_Error 9 and 0.
int LegacyCheckFile(const LegacyFile* file);

// Segments in directory order. LegacyNextSegment starts after the first segment when `previous`
// is null (the directory's own entry is never returned); kind_key 1 matches every kind.
LegacySegment* LegacyNextSegment(LegacyFile* file, LegacySegment* previous, int kind_key);
LegacySegment* LegacyFindSegment(LegacyFile* file, const char* name, int kind_key);
void LegacySegmentName(const LegacySegment* seg, char* out, size_t size);
int LegacySegmentKind(const LegacySegment* seg);
int32_t LegacySegmentValue(const LegacySegment* seg);

// The cursor. LegacyStep moves one record and returns the kind it stands on (2 at the end);
// LegacyNextRecord moves to the next primitive, applying the attribute records it passes, and
// returns its kind (2 at the end). Once a walk has ended it keeps returning 2 until a rewind.
int LegacyRewind(LegacySegment* seg);
int LegacyStep(LegacySegment* seg);
int LegacyNextRecord(LegacySegment* seg);

// The record at the cursor: its bytes (the whole record, inside the loaded file) and their
// number through `size`; null and 0 when the cursor stands on none.
const uint8_t* LegacyCurrentRecord(const LegacySegment* seg, size_t* size);

// Size of the record that starts at `record`, whose block continues for `room` bytes; 0 (after
// an "Internal Error!" report) for a kind without a size or a text without its NUL in the block.
uint32_t LegacyRecordSize(const uint8_t* record, size_t room);
// Position of a file offset in the loaded file; null for 0, and null after an "Internal Error!"
// report for an offset outside the file's blocks.
const uint8_t* LegacyOffsetToPointer(const LegacyFile* file, uint32_t offset);

// The caller is done with the records of `seg`: the memory of the file's blocks that no other
// segment occupies goes back to the system. The segment has no records afterwards (a walk of it
// ends at once); the other segments are untouched.
void LegacyReleaseSegment(LegacySegment* seg);

// The damage met so far: how many distinct problems, and a description of the first one (empty
// when there is none; the text stays valid until the file's next read or its close).
uint64_t LegacyDamageCount(const LegacyFile* file);
const char* LegacyFirstDamage(const LegacyFile* file);
// The text for a problem (a LegacyProblem), e.g. "record crossing its block"; "unknown problem"
// for another number.
const char* LegacyProblemText(int problem);

DF_API_END
DF_C_END

#endif
