// legacy/legacy_internal.h -- what the legacy reader's own files share and callers need not see.
#ifndef DF_LEGACY_LEGACY_INTERNAL_H
#define DF_LEGACY_LEGACY_INTERNAL_H

#ifndef DF_BUILDING_LIBRARY
#error "legacy/legacy_internal.h is internal to the drawing-file library"
#endif

#include <array>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dfdraw/legacy.h"

// ---------------------------------------------------------------------------------------------
// In memory: what the handles of dfdraw/legacy.h stand for.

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


// The record at the cursor as a span (LegacyCurrentRecord), for the library's own readers.
std::span<const uint8_t> iLegacyCurrentRecord(const LegacySegment* seg);
inline std::span<const uint8_t> LegacyCurrentRecord(const LegacySegment* seg) {
    return iLegacyCurrentRecord(seg);
}

// A segment handle that LegacyClose has not released (its tag intact). Byte by byte: the
// readers ask this for every record, and a call to memcmp would cost more than the test.
inline bool iLegacySegmentLive(const LegacySegment* seg) {
    return seg != nullptr && seg->tag[0] == '!' && seg->tag[1] == 's' && seg->tag[2] == 'g' &&
           seg->tag[3] == '\0';
}

// Measures the record `rec` of `seg` read by the load, with the attribute state of `seg` as
// the load's walk left it: widens the premeasured box, or notes the record's place when it is
// an instance. False when memory ran out for that note (the segment is then measured by a walk
// of its own).
bool iLegacyPremeasure(LegacySegment* seg, uint32_t offset, std::span<const uint8_t> rec);

// Who maps in the pages of a load's buffer beside the loader, on this thread's loads:
// `populate(context, p, n)` starts mapping in [p, p + n) without changing a byte (on another
// thread), `end(context)` stops it and returns once it has stopped. The loader clears the buffer
// from its start meanwhile and ends the populate before it reads into it. Null: the loader maps
// every page in itself (the default).
using LegacyPopulate = void (*)(void* context, void* p, size_t n);
using LegacyPopulateEnd = void (*)(void* context);
void iLegacySetPopulate(LegacyPopulate populate, LegacyPopulateEnd end, void* context);

#endif
