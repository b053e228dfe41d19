// df/records.cpp -- record sizes by kind, and checked access to a whole record in the image.
#include <cstring>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

// How the size of a record kind is found.
enum class SizeRule : uint8_t {
    None,        // the kind has no size
    Fixed,       // `bytes`
    Word3Plus1,  // bytes + word 3 + 1, rounded (a text or name of word 3 characters and NUL)
    Word1Plus1,  // bytes + word 1 + 1, rounded
    Word1,       // bytes + word 1, rounded (a text stored without terminator)
    Word3,       // bytes + word 3, rounded (a data block of word 3 bytes)
};

struct SizeEntry {
    SizeRule rule;
    uint8_t bytes;
};

constexpr SizeEntry size_entry(int kind) {
    switch (kind) {
    case 1: case 2: return {SizeRule::Fixed, 8};          // link, end
    case 3: return {SizeRule::Word3Plus1, 40};            // segment entry
    case 4: return {SizeRule::Fixed, 20};                 // point
    case 5: case 6: case 7: case 9: return {SizeRule::Fixed, 28};
    case 8: return {SizeRule::Fixed, 24};                 // circle
    case 10: return {SizeRule::Fixed, 32};                // arc
    case 11: return {SizeRule::Fixed, 36};
    case 12: return {SizeRule::Fixed, 48};                // four-point figure
    case 13: return {SizeRule::Word3Plus1, 24};           // text
    case 14: return {SizeRule::Word3Plus1, 56};           // instance
    case 20: case 21: case 22: case 23: case 24: case 25: case 26:
        return {SizeRule::Fixed, 8};                      // state records
    case 27: return {SizeRule::Fixed, 12};                // fill state record
    case 28: case 30: return {SizeRule::Fixed, 8};
    case 29: case 31: case 32: return {SizeRule::Word1Plus1, 8}; // text states, property
    case 33: return {SizeRule::Word1, 8};
    case 34: return {SizeRule::Fixed, 8};
    case 36: return {SizeRule::Fixed, 44};
    case 37: case 38: return {SizeRule::Fixed, 56};
    case 39: return {SizeRule::Fixed, 60};
    case 43: case 44: return {SizeRule::Fixed, 8};
    case 45: return {SizeRule::Word3, 20};                // wall-joint block
    case 46: return {SizeRule::Word3, 24};                // property block
    default: return {SizeRule::None, 0};
    }
}

} // namespace

uint64_t iDF_GetSize(std::span<const uint8_t> rest) {
    if (rest.size() < 4) return rest.size() + 1; // not even a header word fits
    SizeEntry e = size_entry(iDF_RecordKind(rest.data()));
    if (e.rule == SizeRule::None) {
        iDF_ErrorBox("iDF_GetSize");
        return 0;
    }
    if (e.rule == SizeRule::Fixed) return e.bytes;
    size_t word = (e.rule == SizeRule::Word1Plus1 || e.rule == SizeRule::Word1) ? 1 : 3;
    if (rest.size() < 4 * word + 4) return rest.size() + 1; // the length word lies past the block
    uint64_t n = load_u32(rest.data() + 4 * word);
    uint64_t size = e.bytes + n;
    if (e.rule == SizeRule::Word3Plus1 || e.rule == SizeRule::Word1Plus1) size += 1;
    return (size + 3) & ~uint64_t{3};
}

std::span<uint8_t> iDF_RecordAt(DF_File* file, int32_t w) {
    std::span<uint8_t> rest = iDF_BlockRest(file, w);
    if (rest.empty()) return {};
    uint64_t size = iDF_GetSize(rest);
    if (size == 0) return {};
    if (size > rest.size()) {
        iDF_InternalError();
        return {};
    }
    return rest.first(static_cast<size_t>(size));
}

// ---------------------------------------------------------------------------------------------
// Placing prepared records

namespace {

// Places `record` (its size from its own words) and copies it in; the room's word offset, or 0.
int32_t place(DF_Segment* seg, std::span<const uint8_t> record) {
    if (!iDF_CheckSegment(seg) || record.size() < 8) return 0;
    uint64_t size = iDF_GetSize(record);
    if (size == 0 || size > record.size()) return 0;
    int32_t x = iDF_InsertSpace(seg, iDF_RecordKind(record.data()), static_cast<uint32_t>(size));
    if (x == 0) return 0;
    std::memcpy(iDF_BlockRest(seg->file, x).data(), record.data(), static_cast<size_t>(size));
    return x;
}

} // namespace

int iDF_WriteRecord(DF_Segment* seg, std::span<const uint8_t> record) {
    int32_t x = place(seg, record);
    if (x == 0) return 0;
    std::span<uint8_t> rec = iDF_RecordAt(seg->file, x);
    uint32_t header = load_u32(rec.data()) & 0xFFFFu & ~(DF_HIDDEN_BIT | DF_SELECTED_BIT);
    store_u32(rec.data(), DF_RECORD_TAG | header);
    store_u32(rec.data() + 8, 0);
    // A record appended now gets the state at the end of the stream; one inserted, the state at
    // the cursor.
    if (!seg->extents_stale) iDF_GrowExtents(seg, seg->insert_mode ? seg->current : seg->end_state, rec);
    return 1;
}

int iDF_WriteState(DF_Segment* seg, std::span<const uint8_t> record) {
    int32_t x = place(seg, record);
    if (x == 0) return 0;
    uint8_t* p = iDF_BlockRest(seg->file, x).data();
    store_u32(p, DF_RECORD_TAG | (load_u32(p) & 0x3Fu));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Moving records

namespace {

void add_i32(uint8_t* p, int32_t d) {
    store_i32(p, static_cast<int32_t>(static_cast<uint32_t>(load_i32(p)) + static_cast<uint32_t>(d)));
}

// Moves the coordinate pairs at `first` .. `last` (bytes, x then y each) by (dx, dy).
void move_pairs(uint8_t* rec, size_t first, size_t last, int32_t dx, int32_t dy) {
    for (size_t at = first; at <= last; at += 8) {
        add_i32(rec + at, dx);
        add_i32(rec + at + 4, dy);
    }
}

} // namespace

int DF_MoveRecord(DF_Segment* seg, int32_t dx, int32_t dy) {
    if (!iDF_CheckSegment(seg) || seg->cursor == 0) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    uint8_t* r = rec.data();
    switch (iDF_RecordKind(r)) {
    case DF_REC_POINT:
    case DF_REC_CIRCLE:
    case DF_REC_ARC: move_pairs(r, 12, 12, dx, dy); break;
    case DF_REC_LINE:
    case DF_REC_WALL:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9:
    case DF_REC_KIND11: move_pairs(r, 12, 20, dx, dy); break;
    case DF_REC_QUAD: move_pairs(r, 12, 36, dx, dy); break;
    case DF_REC_TEXT: move_pairs(r, 16, 16, dx, dy); break;
    case DF_REC_INSTANCE:
        move_pairs(r, 20, 20, dx, dy);
        iDF_RefreshInstanceBox(seg, rec);
        break;
    case DF_REC_KIND36: move_pairs(r, 16, 24, dx, dy); break;
    default: break;
    }
    seg->extents_stale = true;
    iDF_Touch(seg->file);
    return 0;
}
