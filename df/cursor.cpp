// df/cursor.cpp -- the segment cursor: stepping through a record stream while applying its state
// records, seeking, counting, the save slot and the position list, write modes, and the cached
// boxes of segments and of the drawing.
//
// Sections: walking; seeking and counting; saved positions; write mode; extents.
//
// Link records are followed through their stored word offsets, each checked against the image.
// A walk that meets a position it cannot read ends there as at the end record, and a bound on
// the number of moves ends a walk caught in a link cycle. Walking allocates nothing.
#include <new>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Walking

int end_walk(DF_Segment* seg) {
    seg->at_end = true;
    return DF_REC_END;
}

// Counts one move; false when the walk has moved more often than the image can hold records
// (two words at least each), which only a cycle of links can cause.
bool count_move(DF_Segment* seg) {
    if (++seg->moves <= seg->file->size_words / 2 + 1) return true;
    iDF_InternalError();
    return false;
}

// Follows the link record `rec` at the cursor; false when its target is none or outside the
// image.
bool follow_link(DF_Segment* seg, std::span<const uint8_t> rec) {
    if (!count_move(seg)) return false;
    seg->cursor = iDF_ConvertThisOffset(seg->file, load_i32(rec.data() + DF_LINK_TARGET));
    return seg->cursor != 0;
}

// Moves the cursor past the record `rec` it stands on and counts it; false when the walk
// cannot go on.
bool move_on(DF_Segment* seg, std::span<const uint8_t> rec) {
    seg->index++;
    if (iDF_RecordKind(rec.data()) == DF_REC_LINK) return follow_link(seg, rec);
    if (!count_move(seg)) return false;
    seg->cursor += static_cast<int32_t>(rec.size() / 4);
    return true;
}

// One step; see DF_Step. `landed`, when given, receives the record the cursor lands on.
int step(DF_Segment* seg, std::span<uint8_t>* landed = nullptr) {
    if (seg->at_end) return DF_REC_END;
    if (seg->cursor != 0) {
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        if (rec.empty()) return end_walk(seg);
        iDF_ApplyState(seg, rec);
        if (iDF_RecordKind(rec.data()) == DF_REC_END) return DF_REC_END;
        if (!seg->hold && !move_on(seg, rec)) return end_walk(seg);
    } else {
        seg->cursor = seg->first;
        seg->index = 0;
    }
    seg->hold = false;
    if (seg->cursor == 0) return DF_REC_END; // no block yet
    for (;;) {
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        if (rec.empty()) return end_walk(seg);
        int kind = iDF_RecordKind(rec.data());
        if (kind != DF_REC_LINK) {
            if (landed) *landed = rec;
            return kind;
        }
        if (!follow_link(seg, rec)) return end_walk(seg);
    }
}

// The next item record; see DF_NextPrimitive.
int next_primitive(DF_Segment* seg) {
    std::span<uint8_t> rec;
    if (step(seg, &rec) == DF_REC_END) return DF_REC_END;
    for (;;) {
        int kind = iDF_RecordKind(rec.data());
        if (iDF_ApplyState(seg, rec) == 1) return kind; // an item record or the end record
        if (!move_on(seg, rec)) return end_walk(seg);
        rec = iDF_CursorRecord(seg);
        if (rec.empty()) return end_walk(seg);
    }
}

void rewind(DF_Segment* seg) {
    seg->cursor = 0;
    seg->index = -1;
    seg->at_end = false;
    seg->moves = 0;
    iDF_ResetState(seg->current);
}

// Puts the cursor on `cursor`; the walk bound starts afresh from there.
void place_cursor(DF_Segment* seg, int32_t cursor) {
    seg->cursor = cursor;
    seg->at_end = false;
    seg->moves = 0;
}

} // namespace

std::span<uint8_t> iDF_CursorRecord(DF_Segment* seg) {
    if (seg->cursor == 0) return {};
    return iDF_RecordAt(seg->file, seg->cursor);
}

int32_t iDF_NextRecord(DF_File* file, int32_t w) {
    std::span<uint8_t> rec = iDF_RecordAt(file, w);
    if (rec.empty()) return 0;
    return w + static_cast<int32_t>(rec.size() / 4);
}

int DF_Rewind(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    rewind(seg);
    return 1;
}

int DF_Step(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return DF_REC_END;
    return step(seg);
}

int DF_NextPrimitive(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return DF_REC_END;
    return next_primitive(seg);
}

// Links in the image hold word offsets at all times, so the walks used while loading are the
// ordinary ones.
int iDF_StepStored(DF_Segment* seg) { return DF_Step(seg); }
int iDF_NextPrimitiveStored(DF_Segment* seg) { return DF_NextPrimitive(seg); }

// ---------------------------------------------------------------------------------------------
// Seeking and counting

int DF_SeekEnd(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    while (next_primitive(seg) != DF_REC_END) {
    }
    return 1;
}

int DF_SeekLast(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (!rec.empty() && iDF_RecordKind(rec.data()) == DF_REC_END) rewind(seg);
    DF_KeptCursor last;
    for (;;) {
        iDF_KeepCursor(seg, last);
        if (step(seg) == DF_REC_END) break;
    }
    iDF_PutCursor(seg, last);
    return 1;
}

int DF_SeekIndex(DF_Segment* seg, int32_t n) {
    if (!iDF_CheckSegment(seg)) return 0;
    if (n == -2) return DF_SeekEnd(seg);
    if (n == -3) return DF_SeekLast(seg);
    if (n == seg->index) return 1;
    if (n < seg->index) rewind(seg);
    while (seg->index < n)
        if (next_primitive(seg) == DF_REC_END) return 0;
    return 1;
}

int32_t DF_GetIndex(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->index : 0; }

int DF_AtPrimitive(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg) || seg->cursor == 0) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    return iDF_ApplyState(seg, rec) == 1 ? 1 : 0;
}

int32_t DF_CountPrimitives(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    int32_t cursor = seg->cursor;
    rewind(seg);
    int32_t n = 1;
    while (next_primitive(seg) != DF_REC_END) ++n;
    place_cursor(seg, cursor);
    return n - 1;
}

// ---------------------------------------------------------------------------------------------
// Saved positions

void iDF_KeepCursor(DF_Segment* seg, DF_KeptCursor& out) {
    out.cursor = seg->cursor;
    out.index = seg->index;
    out.state = seg->current;
    out.at_end = seg->at_end;
    out.moves = seg->moves;
    out.hold = seg->hold;
}

void iDF_PutCursor(DF_Segment* seg, const DF_KeptCursor& kept) {
    seg->cursor = kept.cursor;
    seg->index = kept.index;
    seg->current = kept.state;
    seg->at_end = kept.at_end;
    seg->moves = kept.moves;
    seg->hold = kept.hold;
}

int DF_SavePosition(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->saved_cursor = seg->cursor;
    seg->saved_index = seg->index;
    seg->saved_state = seg->current;
    seg->saved_at_end = seg->at_end;
    seg->saved_moves = seg->moves;
    seg->saved_hold = seg->hold;
    return 1;
}

int DF_RestorePosition(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->cursor = seg->saved_cursor;
    seg->index = seg->saved_index;
    seg->current = seg->saved_state;
    seg->at_end = seg->saved_at_end;
    seg->moves = seg->saved_moves;
    seg->hold = seg->saved_hold;
    return 1;
}

DF_Position* DF_PushPosition(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return nullptr;
    try {
        seg->positions.push_back(DF_Position{seg->cursor, seg->current, seg->hold});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &seg->positions.back();
}

int DF_GotoPosition(DF_Segment* seg, DF_Position* position) {
    if (!iDF_CheckSegment(seg) || position == nullptr) return 0;
    for (DF_Position& p : seg->positions) {
        if (&p != position) continue;
        place_cursor(seg, p.cursor);
        seg->current = p.state;
        seg->hold = p.hold;
        return 1;
    }
    return 0;
}

void DF_DropPosition(DF_Segment* seg, DF_Position* position) {
    if (!iDF_CheckSegment(seg)) return;
    for (auto it = seg->positions.begin(); it != seg->positions.end(); ++it) {
        if (&*it != position) continue;
        seg->positions.erase(it);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Write mode

int DF_SetInsertMode(DF_Segment* seg, int on) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->insert_mode = on != 0;
    seg->hold = false;
    return 1;
}

int DF_GetInsertMode(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->insert_mode : 0; }

int iDF_UpdateEndState(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    if (!seg->loaded) return 1;
    DF_KeptCursor kept;
    iDF_KeepCursor(seg, kept);
    rewind(seg);
    while (next_primitive(seg) != DF_REC_END) {
    }
    seg->end_state = seg->current;
    iDF_PutCursor(seg, kept);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Extents

namespace {

bool rect_is_empty(const DF_Rect& r) {
    DF_Rect e;
    DF_RectSetEmpty(&e);
    return r.left == e.left && r.top == e.top && r.right == e.right && r.bottom == e.bottom;
}

bool is_hidden(std::span<const uint8_t> rec) { return (rec[0] & DF_HIDDEN_BIT) != 0; }

} // namespace

int iDF_GrowExtents(DF_Segment* seg, const DF_GraphicState& state,
                    std::span<const uint8_t> record) {
    DF_Rect box;
    if (!iDF_RecordExtents(seg, state, record, &box)) return 0;
    DF_RectUnion(&seg->extents, &box);
    DF_RectUnion(&seg->file->extents, &box);
    return 1;
}

int DF_GetSegmentExtents(DF_Segment* seg, DF_Rect* out) {
    if (!iDF_CheckSegment(seg)) return 0;
    if (seg->first == 0) {
        DF_RectSetEmpty(&seg->extents);
        if (out) DF_RectSetEmpty(out);
        seg->extents_stale = true;
        return 1;
    }
    if (seg->extents_stale) {
        DF_KeptCursor kept;
        iDF_KeepCursor(seg, kept);
        DF_RectSetEmpty(&seg->extents);
        rewind(seg);
        while (next_primitive(seg) != DF_REC_END) {
            std::span<uint8_t> rec = iDF_CursorRecord(seg);
            if (!rec.empty() && !is_hidden(rec)) iDF_GrowExtents(seg, seg->current, rec);
        }
        seg->end_state = seg->current;
        iDF_PutCursor(seg, kept);
        seg->extents_stale = rect_is_empty(seg->extents);
    }
    if (out) *out = seg->extents;
    return 1;
}

int DF_GetDrawingExtents(DF_File* file, DF_Rect* out) {
    if (!iDF_CheckFile(file)) return 0;
    DF_Rect all;
    DF_RectSetEmpty(&all);
    for (DF_Segment* seg = file->first_segment; seg; seg = seg->next) {
        if (seg->kind != DF_KIND_LAYER) continue;
        DF_Rect box;
        DF_GetSegmentExtents(seg, &box);
        DF_RectUnion(&all, &box);
    }
    if (out) *out = all;
    return 1;
}

int DF_GetRecordExtents(DF_Segment* seg, DF_Rect* out) {
    if (out) DF_RectSetEmpty(out);
    if (!iDF_CheckSegment(seg) || out == nullptr) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    return iDF_RecordExtents(seg, seg->current, rec, out);
}

DF_Segment* DF_NextSelected(DF_File* file, DF_Segment* seg, int kind) {
    if (!iDF_CheckFile(file)) return nullptr;
    if (seg == nullptr) {
        seg = DF_NextSegment(file, nullptr, kind);
        if (seg) rewind(seg);
    } else if (!iDF_CheckSegment(seg)) {
        return nullptr;
    }
    while (seg) {
        while (next_primitive(seg) != DF_REC_END) {
            std::span<uint8_t> rec = iDF_CursorRecord(seg);
            if (!rec.empty() && (rec[0] & DF_SELECTED_BIT)) return seg;
        }
        seg = DF_NextSegment(file, seg, kind);
        if (seg) rewind(seg);
    }
    return nullptr;
}
