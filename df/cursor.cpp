// df/cursor.cpp -- walking a segment's record stream: one step, the next item record, rewind.
// Link records are followed through their stored word offsets, each checked against the image;
// a walk that meets a position it cannot read ends there as at the end record, and a bound on
// the number of moves ends a walk caught in a link cycle.
#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

bool is_state_kind(int kind) {
    return (kind >= 20 && kind <= 31) || kind == 33 || kind == 43 || kind == 44;
}

// Item records stop a walk: everything but link and state records (the end record included).
bool is_item_kind(int kind) { return kind != DF_REC_LINK && !is_state_kind(kind); }

int end_walk(DF_Segment* seg) {
    seg->at_end = true;
    return DF_REC_END;
}

// Counts one move; false when the walk has moved more often than the image has records,
// which only a cycle of links can cause.
bool count_move(DF_Segment* seg) {
    if (++seg->moves <= seg->file->size_words / 2 + 1) return true;
    iDF_InternalError();
    return false;
}

// Follows the link record `rec`; false when its target is none or outside the image.
bool follow_link(DF_Segment* seg, std::span<const uint8_t> rec) {
    if (!count_move(seg)) return false;
    seg->cursor = iDF_ConvertThisOffset(seg->file, load_i32(rec.data() + 4));
    return seg->cursor != 0;
}

// Moves the cursor past the record `rec` it stands on; false when the walk cannot go on.
bool move_on(DF_Segment* seg, std::span<const uint8_t> rec) {
    seg->index++;
    if (iDF_RecordKind(rec.data()) == DF_REC_LINK) return follow_link(seg, rec);
    if (!count_move(seg)) return false;
    seg->cursor += static_cast<int32_t>(rec.size() / 4);
    return true;
}

} // namespace

int iDF_RewindStored(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->cursor = 0;
    seg->index = -1;
    seg->at_end = false;
    seg->moves = 0;
    return 1;
}

int iDF_StepStored(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg) || seg->at_end) return DF_REC_END;
    if (seg->cursor != 0) {
        std::span<uint8_t> rec = iDF_RecordAt(seg->file, seg->cursor);
        if (rec.empty()) return end_walk(seg);
        if (iDF_RecordKind(rec.data()) == DF_REC_END) return DF_REC_END;
        if (!seg->hold && !move_on(seg, rec)) return end_walk(seg);
    } else {
        seg->cursor = seg->first;
        seg->index = 0;
    }
    seg->hold = false;
    if (seg->cursor == 0) return end_walk(seg);
    for (;;) {
        std::span<uint8_t> rec = iDF_RecordAt(seg->file, seg->cursor);
        if (rec.empty()) return end_walk(seg);
        int kind = iDF_RecordKind(rec.data());
        if (kind != DF_REC_LINK) return kind;
        if (!follow_link(seg, rec)) return end_walk(seg);
    }
}

int iDF_NextPrimitiveStored(DF_Segment* seg) {
    if (iDF_StepStored(seg) == DF_REC_END) return DF_REC_END;
    for (;;) {
        std::span<uint8_t> rec = iDF_RecordAt(seg->file, seg->cursor);
        if (rec.empty()) return end_walk(seg);
        int kind = iDF_RecordKind(rec.data());
        if (is_item_kind(kind)) return kind;
        if (!move_on(seg, rec)) return end_walk(seg);
    }
}
