// df/blocks.cpp -- laying record streams into 1024-byte blocks: room at the end of a stream or
// in front of the cursor, link and end records, deletion. Records move only inside their block
// or into a fresh one, so that positions held elsewhere stay valid.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

// The bytes of words [w, w + n) of the image; the caller knows they lie in one block.
uint8_t* words_at(DF_File* file, int32_t w) { return iDF_BlockRest(file, w).data(); }

// Whether the end record of `seg` lies in the block that holds word `w`.
bool end_in_block(const DF_Segment* seg, int32_t w) {
    return seg->end != 0 && seg->end / DF_BLOCK_WORDS == w / DF_BLOCK_WORDS;
}

// Finds the terminator of the block from `p` on: stores the word just after it in `t`. False
// when the block's records do not lead to a terminator inside the block (a damaged stream).
bool find_tail_end(DF_File* file, int32_t p, int32_t e, int32_t& t) {
    for (t = p; t < e;) {
        std::span<uint8_t> rec = iDF_RecordAt(file, t);
        if (rec.empty()) return false;
        int kind = iDF_RecordKind(rec.data());
        t += static_cast<int32_t>(rec.size() / 4);
        if (kind == DF_REC_LINK || kind == DF_REC_END) return true;
    }
    return false;
}

// Room in front of the record at `p` (the cursor, or the first record).
int32_t insert_room(DF_Segment* seg, int32_t n) {
    DF_File* file = seg->file;
    int32_t p = seg->cursor ? seg->cursor : seg->first;
    int32_t e = iDF_EndOfBuffer(file, p);
    int32_t t = 0;
    if (e == 0) return 0;
    if (!find_tail_end(file, p, e, t)) {
        iDF_InternalError();
        return 0;
    }
    int32_t count = t - p;
    int32_t x = p;
    if (n <= e - t) {
        // The block has room: the tail moves up by n words.
        uint8_t* base = words_at(file, p);
        std::memmove(base + 4 * n, base, 4 * static_cast<size_t>(count));
        if (end_in_block(seg, p)) seg->end += n;
        iDF_AdjustSavedPosition(seg, p, p + count, 0, n);
    } else {
        // The block is full: the tail goes to a new block B1, and the record stays here when it
        // fits with a link behind it, else goes to a second new block B2.
        std::vector<uint8_t> tail(words_at(file, p), words_at(file, p) + 4 * count);
        int32_t b1 = iDF_AppendBlock(file);
        if (b1 == 0) return 0;
        if (n > e - p - 2) {
            int32_t b2 = iDF_AppendBlock(file);
            if (b2 == 0) return 0;
            iDF_WriteLink(file, p, DF_REC_LINK, b2);
            x = b2;
        }
        std::memcpy(words_at(file, b1), tail.data(), tail.size());
        iDF_AdjustSavedPosition(seg, p, p + count, b1, 0);
        if (end_in_block(seg, p)) seg->end = b1 + count - 2;
        iDF_WriteLink(file, x + n, DF_REC_LINK, b1);
    }
    std::memset(words_at(file, x), 0, 4 * static_cast<size_t>(n));
    seg->cursor = x;
    return x;
}

// Room at the end of the stream, in front of the end record: in its last block, or in a new
// block linked behind it.
int32_t append_room(DF_Segment* seg, int kind, int32_t n) {
    DF_File* file = seg->file;
    if (seg->end != 0 && iDF_EndOfBuffer(file, seg->end) == 0) return 0; // reported there
    const uint32_t size = 4 * static_cast<uint32_t>(n);
    int32_t x = 0;
    uint8_t* room = iDF_AppendInLastBlock(seg, size, &x);
    if (room == nullptr) {
        int32_t b = iDF_AppendBlock(file);
        if (b == 0) return 0;
        bool cursor_on_end = seg->end != 0 && seg->cursor == seg->end;
        if (seg->end != 0) {
            iDF_WriteLink(file, seg->end, DF_REC_LINK, b);
        } else {
            seg->first = b;
            seg->cursor = b;
            seg->at_end = false;
        }
        if (cursor_on_end) seg->cursor = b;
        seg->end = b;
        room = iDF_AppendInLastBlock(seg, size, &x);
        if (room == nullptr) return 0;
    }
    std::memset(room, 0, size);
    iDF_SetKind(room, kind);
    return x;
}

// Whether the cursor of `seg` stands on its end record.
bool cursor_on_end_record(DF_Segment* seg) {
    if (seg->cursor == 0) return false;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    return !rec.empty() && iDF_RecordKind(rec.data()) == DF_REC_END;
}

} // namespace

void iDF_WriteLink(DF_File* file, int32_t w, int kind, int32_t value) {
    uint8_t* p = words_at(file, w);
    store_u32(p, DF_RECORD_TAG | static_cast<uint32_t>(kind & 0x3f));
    store_i32(p + DF_LINK_TARGET, value);
}

uint8_t* iDF_AppendInLastBlock(DF_Segment* seg, uint32_t size, int32_t* x) {
    DF_File* file = seg->file;
    const int32_t n = static_cast<int32_t>(size / 4);
    if (seg->end <= 0 || seg->end >= file->size_words || size % 4 != 0 ||
        static_cast<size_t>(seg->end / DF_CHUNK_WORDS) >= file->image.size())
        return nullptr;
    // In front of the end record, which moves up behind the room.
    int32_t block_end =
        std::min((seg->end / DF_BLOCK_WORDS + 1) * DF_BLOCK_WORDS, file->size_words);
    if (n > block_end - seg->end - 2) return nullptr;
    *x = seg->end;
    uint8_t* room = file->image[static_cast<size_t>(*x / DF_CHUNK_WORDS)]->data.data() +
                    4 * static_cast<size_t>(*x % DF_CHUNK_WORDS);
    iDF_Touch(file);
    seg->end += n;
    store_u32(room + size, DF_RECORD_TAG | DF_REC_END);
    store_i32(room + size + DF_LINK_TARGET, 0);
    return room;
}

bool iDF_Appends(DF_Segment* seg) {
    return !seg->insert_mode || seg->end == 0 || cursor_on_end_record(seg);
}

int32_t iDF_InsertSpace(DF_Segment* seg, int kind, uint32_t size) {
    if (!iDF_CheckSegment(seg)) return 0;
    if (size == 0 || size % 4 != 0 || size / 4 > static_cast<uint32_t>(DF_MAX_RECORD_WORDS)) {
        iDF_InternalError(); // no block can hold such a record
        return 0;
    }
    int32_t n = static_cast<int32_t>(size / 4);
    iDF_Touch(seg->file);
    if (!iDF_Appends(seg)) return insert_room(seg, n);
    return append_room(seg, kind, n);
}

void iDF_AdjustSavedPosition(DF_Segment* seg, int32_t from, int32_t to, int32_t target,
                             int32_t shift) {
    if (seg->positions.empty()) return;
    int32_t& c = seg->positions.front().cursor;
    if (c < from || c > to) return;
    c = shift != 0 ? c + shift : target + (c - from);
}

namespace {

// The symbol segment the instance record `rec` names, as the open that counts references finds
// it; null when there is none.
DF_Segment* placed_symbol(DF_File* file, std::span<const uint8_t> rec) {
    if (rec.size() <= DF_INSTANCE_NAME) return nullptr;
    size_t n = load_u32(rec.data() + DF_INSTANCE_NAME_LENGTH);
    const char* name = reinterpret_cast<const char*>(rec.data() + DF_INSTANCE_NAME);
    try {
        std::string symbol(name, strnlen(name, std::min(n, rec.size() - DF_INSTANCE_NAME)));
        return DF_FindSegment(file, symbol.c_str(), DF_KIND_SYMBOL);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

int DF_DeleteRecord(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg) || seg->cursor == 0) return 0;
    if (!DF_AtPrimitive(seg)) DF_NextPrimitive(seg);
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    int kind = iDF_RecordKind(rec.data());
    if (kind == DF_REC_END || kind == DF_REC_LINK) return 0;
    DF_File* file = seg->file;
    // A placement gives back the reference its write (or its copy, or the open that read it)
    // counted for its symbol.
    if (kind == DF_REC_INSTANCE) {
        if (DF_Segment* symbol = placed_symbol(file, rec)) symbol->ref_count--;
    }
    if (kind == DF_REC_INSTANCE || kind == DF_REC_WALL) DF_DetachData(seg);
    DF_Rect box;
    if (iDF_RecordExtents(seg, seg->current, rec, &box)) DF_RectUnion(&file->extents, &box);
    int32_t r = seg->cursor;
    int32_t s = static_cast<int32_t>(rec.size() / 4);
    int32_t e = iDF_EndOfBuffer(file, r);
    uint8_t* base = words_at(file, r);
    std::memmove(base, base + 4 * s, 4 * static_cast<size_t>(e - r - s));
    if (end_in_block(seg, r)) seg->end -= s;
    seg->hold = true;
    iDF_Touch(file);
    seg->extents_stale = true;
    return 1;
}
