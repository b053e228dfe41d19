// dfdraw/legacy.h -- the reader of legacy 2-D drawings ("DF V0.3 2-D Drawing File" and
// "DF V1.0 2-D Drawing File"): load a file whole, walk its segments and their records. It only
// reads; nothing is ever written back to a legacy file.
//
// Ownership: LegacyLoad hands out a LegacyFile that LegacyClose releases together with every
// segment of it. Segment handles and record positions stay valid until that close.
#ifndef DFDRAW_LEGACY_H
#define DFDRAW_LEGACY_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dfdraw/df.h"
#include "dfdraw/export.h"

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
inline constexpr int LEGACY_HEADER_SIZE = 256;
inline constexpr int LEGACY_BLOCK_SIZE = 4096;
inline constexpr uint32_t LEGACY_DIRECTORY_OFFSET = 256;
inline constexpr int LEGACY_ID_LENGTH = 22;
inline constexpr const char LEGACY_ID_V03[] = "DF V0.3 2-D Drawing File\r\n";
inline constexpr const char LEGACY_ID_V10[] = "DF V1.0 2-D Drawing File\r\n";
inline constexpr const char LEGACY_TITLE[] = "DF Convert Error";

// Record kinds with a structural meaning.
inline constexpr int LEGACY_REC_LINK = 1;
inline constexpr int LEGACY_REC_END = 2;
inline constexpr int LEGACY_REC_ENTRY = 3;

// Segment kinds, shared with the current format; 1 is the wildcard of lookups and walks.
inline constexpr int LEGACY_KIND_ANY = DF_KIND_ANY;
inline constexpr int LEGACY_KIND_SYSTEM = DF_KIND_SYSTEM;
inline constexpr int LEGACY_KIND_LAYER = DF_KIND_LAYER;
inline constexpr int LEGACY_KIND_SYMBOL = DF_KIND_SYMBOL;

// ---------------------------------------------------------------------------------------------
// In memory

// The attribute state that attribute records build up during a walk.
struct LegacyAttributes {
    int16_t attr20 = 0;
    int16_t attr21 = 0;
    int16_t text_height = DF_DEFAULT_TEXT_HEIGHT; // attribute 22
    int16_t text_width = DF_DEFAULT_TEXT_WIDTH;   // attribute 23
    int16_t color = 0;          // attribute 24, legacy palette number
    int16_t line_style = 0;     // attribute 25
    int16_t line_weight = 0;    // attribute 26
    int16_t fill_style = 0;     // attribute 27, first value
    int16_t fill_color = 15;    // attribute 27, second value (palette number)
    int32_t attr28 = 0;
    std::array<char, 132> attr29{}; // up to 131 characters
    int32_t attr30 = 0;
    std::array<char, 136> attr31{}; // up to 135 characters
    bool has_attr33 = false;        // attribute 33 is an owned text, absent after a reset
    std::string attr33;
    int16_t text_angle = 0;         // attribute 35
    uint16_t attr43 = 0;
    int32_t attr44 = 0;
};

struct LegacyFile;

// One segment of the directory. Record positions are byte offsets into the loaded file
// (0: none); the cursor is 0 before the first record.
struct LegacySegment {
    char tag[4] = {'!', 's', 'g', '\0'};
    LegacyFile* owner = nullptr;
    std::string name;
    int16_t kind = 0;
    LegacySegment* next = nullptr;
    LegacySegment* prev = nullptr;
    uint32_t first = 0;
    uint32_t cursor = 0;
    LegacyAttributes attrs;
    LegacyAttributes end_attrs;
    int16_t extents[4] = {32767, 32767, -32767, -32767}; // left, top, right, bottom
    bool extents_pending = false;
    int32_t value = 0;
    uint32_t saved_cursor = 0;
    LegacyAttributes saved_attrs;
    int32_t saved_record = -1;
    int32_t record_number = -1;
    int16_t origin_x = 0;
    int16_t origin_y = 0;
    // Walk bookkeeping: `at_end` keeps a walk that ran into a null or unreadable position at
    // its end until the next rewind; `moves` bounds a walk as a last resort. Between two links
    // a walk only moves forward, so what it has read is a set of stretches, one from each link
    // target (the first from the stream's start) to the next link record: `stretches` maps the
    // start of each finished stretch to its link record, `stretch_start` is where the current
    // one began. A link into a stretch already read closes a cycle.
    bool at_end = false;
    uint64_t moves = 0;
    std::map<uint32_t, uint32_t> stretches;
    uint32_t stretch_start = 0;
    // The size of the record at `sized_at` (0: none), read once however often the walk and the
    // decoders ask: the loaded bytes never change.
    mutable uint32_t sized_at = 0;
    mutable uint32_t sized = 0;
    // Rises whenever the attribute state may have changed (an attribute record applied, a
    // rewind), so that a writer can tell that two records share their attributes.
    uint64_t attr_epoch = 0;
    // The file's 4096-byte blocks the stream occupies, and whether its records were handed
    // back (LegacyReleaseSegment): a released segment has no records any more.
    std::vector<uint32_t> blocks;
    bool released = false;
    // Its measured extents turned by each angle an instance placed it with (left, top, right,
    // bottom), once measured: a drawing places a symbol many times at a few angles.
    std::vector<std::pair<int, std::array<int16_t, 4>>> turned_extents;
    // What the load measured while it read the stream: the box of its records that are not
    // instances (left, top, right, bottom), where its instances are (measured later, once the
    // symbols they place are), and the attribute state at its end. Kept only for a file that
    // loaded without damage, whose walks all read what the load read.
    bool premeasured = false;
    int16_t premeasured_box[4] = {32767, 32767, -32767, -32767};
    std::vector<uint32_t> instance_offsets;
};

// What a reader can find wrong with a legacy file.
enum class LegacyProblem {
    CrossesBlock,   // a record that runs past the end of its 4096-byte block
    NoSize,         // a record of a kind that has no size
    TextWithoutEnd, // a text without its NUL in its block
    OutsideFile,    // a position outside the file
    LinkCycle,      // a stream whose links come back to a record it passed
    Truncated,      // a record that runs past the file's end: the file was cut short
    SymbolCycle,    // a symbol that places itself, directly or through other symbols
};

// The damage met while a file was read. Each distinct problem (a position and what is wrong
// there) counts once, however many walks meet it.
struct LegacyDamage {
    uint64_t problems = 0;
    std::string first; // the first one met, e.g. "record crossing its block in segment WALLS"
    std::set<std::pair<uint32_t, int>> seen;
};

struct LegacyFile {
    std::string name;
    int open_flags = 0;
    std::unique_ptr<std::array<uint8_t, LEGACY_HEADER_SIZE>> header;
    int fd = -1;
    // The file's 4096-byte blocks in one buffer: always a whole number of blocks, zero beyond the
    // bytes the file supplied, and one empty block more when the length is a multiple of 4096.
    std::vector<uint8_t> bytes;
    uint32_t file_length = 0;
    LegacySegment* first_segment = nullptr;
    LegacySegment* last_segment = nullptr;
    std::vector<std::unique_ptr<LegacySegment>> segment_store; // owns the segments
    // Readers note what they find wrong here (every report they make has an entry); reading
    // does not change the drawing, so const readers may note damage too.
    mutable LegacyDamage damage;
    // For each block, how many listed segments' streams occupy it (the header and directory
    // blocks count as always in use); empty when not known.
    std::vector<uint32_t> block_users;
    std::vector<uint32_t> directory_blocks; // the blocks the directory stream passes
};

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

// The record at the cursor: its bytes (the whole record, inside the loaded file), empty when
// the cursor stands on none.
std::span<const uint8_t> LegacyCurrentRecord(const LegacySegment* seg);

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

// The damage met so far: how many distinct problems, and a description of the first one.
uint64_t LegacyDamageCount(const LegacyFile* file);
std::string LegacyFirstDamage(const LegacyFile* file);
// The text for a problem, e.g. "record crossing its block".
const char* LegacyProblemText(LegacyProblem problem);

DF_API_END

#endif
