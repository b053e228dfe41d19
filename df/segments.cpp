// df/segments.cpp -- the segment directory: segment structures and their list, categories of
// symbol segments, finding and walking segments, and loading and saving the segment entries of
// the "segments" stream.
#include <cstring>
#include <new>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

// Categories of symbol segments: the first prefix that matches the name wins.
struct CategoryPrefix {
    const char* prefix;
    int32_t category;
};
constexpr CategoryPrefix CATEGORY_PREFIXES[] = {
    {"GRP", 4},  {"POLG", 3}, {"POLY", 2}, {"CURV", 1}, {"PA", 5},   {"GA", 6},   {"HA", 7},
    {"EA", 8},   {"EXW", 18}, {"PI", 9},   {"SI", 11},  {"GI", 10},  {"EI", 12},  {"HI", 13},
    {"SF", 15},  {"SH", 16},  {"SV", 17},  {"HF", 14},  {"D", 19},   {"W", 20},   {"R", 21},
    {"F", 22},   {"V", 23},   {"O", 24},   {"U", 25},   {"C", 26},   {"B", 27},   {"A", 28},
    {"M", 29},   {"T", 30},   {"X", 31},   {"Y", 32},   {"Z", 33},
};

bool kind_matches(const DF_Segment* seg, int kind) {
    return kind == DF_KIND_ANY || seg->kind == kind;
}

} // namespace

int iDF_CheckSegment(const DF_Segment* seg) {
    return seg != nullptr && std::memcmp(seg->magic, "!sg", 4) == 0;
}

int32_t iDF_SegmentCategory(const char* name, int32_t kind) {
    if (kind != DF_KIND_SYMBOL || name == nullptr) return 0;
    for (const CategoryPrefix& p : CATEGORY_PREFIXES)
        if (std::strncmp(name, p.prefix, std::strlen(p.prefix)) == 0) return p.category;
    return 0;
}

std::unique_ptr<DF_Segment> iDF_NewSegment(DF_File* file, const std::string& name, int32_t kind) {
    try {
        auto seg = std::make_unique<DF_Segment>();
        seg->file = file;
        seg->name = name;
        seg->kind = kind;
        seg->category = iDF_SegmentCategory(seg->name.c_str(), kind);
        DF_RectSetEmpty(&seg->extents);
        return seg;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DF_Segment* iDF_ListSegment(DF_File* file, std::unique_ptr<DF_Segment> seg) {
    DF_Segment* s = seg.get();
    file->segment_store.push_back(std::move(seg));
    s->prev = file->last_segment;
    s->next = nullptr;
    if (file->last_segment) file->last_segment->next = s;
    else file->first_segment = s;
    file->last_segment = s;
    return s;
}

int iDF_FreeSegment(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_File* file = seg->file;
    if (seg->prev) seg->prev->next = seg->next;
    else file->first_segment = seg->next;
    if (seg->next) seg->next->prev = seg->prev;
    else file->last_segment = seg->prev;
    std::memset(seg->magic, 0, sizeof seg->magic);
    auto& store = file->segment_store;
    for (size_t i = 0; i < store.size(); ++i) {
        if (store[i].get() != seg) continue;
        store[i] = std::move(store.back());
        store.pop_back();
        break;
    }
    return 1;
}

DF_Segment* DF_FindSegment(DF_File* file, const char* name, int kind) {
    if (!iDF_CheckFile(file) || name == nullptr) return nullptr;
    for (DF_Segment* seg = file->first_segment; seg; seg = seg->next)
        if (kind_matches(seg, kind) && seg->name == name) return seg;
    return nullptr;
}

DF_Segment* DF_NextSegment(DF_File* file, DF_Segment* seg, int kind) {
    if (!iDF_CheckFile(file)) return nullptr;
    DF_Segment* s;
    if (seg == nullptr) {
        s = file->first_segment ? file->first_segment->next : nullptr;
    } else {
        if (!iDF_CheckSegment(seg)) return nullptr;
        s = seg->next;
    }
    for (; s; s = s->next)
        if (kind_matches(s, kind)) return s;
    return nullptr;
}

char* DF_GetSegmentName(DF_Segment* seg, char* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    out[0] = '\0';
    if (!iDF_CheckSegment(seg)) return out;
    size_t n = seg->name.size() < size - 1 ? seg->name.size() : size - 1;
    std::memcpy(out, seg->name.data(), n);
    out[n] = '\0';
    return out;
}

int DF_GetSegmentKind(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->kind : 0; }

namespace {

// The name stored in a segment entry: word 3 characters at byte 40, cut at an earlier NUL.
// The entry's size (from word 3) already lies inside its block.
std::string entry_name(std::span<const uint8_t> entry) {
    size_t n = load_u32(entry.data() + DF_ENTRY_NAME_LENGTH);
    const char* p = reinterpret_cast<const char*>(entry.data() + DF_ENTRY_NAME);
    return std::string(p, strnlen(p, n));
}

} // namespace

int iDF_LoadSegmentList(DF_File* file) {
    std::unique_ptr<DF_Segment> list = iDF_NewSegment(file, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
    if (!list) return 0;
    list->first = iDF_ConvertThisOffset(file, DF_SEGMENT_LIST_WORD);
    iDF_RewindStored(list.get());
    while (iDF_NextPrimitiveStored(list.get()) != DF_REC_END) {
        std::span<uint8_t> entry = iDF_RecordAt(file, list->cursor);
        if (iDF_RecordKind(entry.data()) != DF_REC_SEGENTRY) continue;
        std::unique_ptr<DF_Segment> seg =
            iDF_NewSegment(file, entry_name(entry), load_i32(entry.data() + DF_ENTRY_KIND));
        if (!seg) {
            iDF_OutOfMemory();
            return 0;
        }
        seg->first = iDF_ConvertThisOffset(file, load_i32(entry.data() + DF_ENTRY_FIRST));
        seg->end = iDF_ConvertThisOffset(file, load_i32(entry.data() + DF_ENTRY_END));
        seg->entry_word6 = load_i32(entry.data() + DF_ENTRY_WORD6);
        seg->entry_word7 = load_i32(entry.data() + DF_ENTRY_WORD7);
        seg->loaded = true;
        try {
            iDF_ListSegment(file, std::move(seg));
        } catch (const std::bad_alloc&) {
            iDF_OutOfMemory();
            return 0;
        }
    }
    return 1;
}

int iDF_SaveSegmentList(DF_File* file) {
    DF_Segment* list = DF_FindSegment(file, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
    if (list == nullptr) return 1;
    // Walk the stored entries with a transient cursor, so the list segment's own is untouched.
    std::unique_ptr<DF_Segment> walk = iDF_NewSegment(file, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
    if (!walk) return 0;
    walk->first = list->first;
    iDF_RewindStored(walk.get());
    while (iDF_NextPrimitiveStored(walk.get()) != DF_REC_END) {
        std::span<uint8_t> entry = iDF_RecordAt(file, walk->cursor);
        if (iDF_RecordKind(entry.data()) != DF_REC_SEGENTRY) continue;
        int32_t kind = load_i32(entry.data() + DF_ENTRY_KIND);
        DF_Segment* seg = DF_FindSegment(file, entry_name(entry).c_str(), kind);
        if (seg == nullptr) {
            iDF_ErrorBox("iDF_SaveSegmentList");
            return 0;
        }
        uint8_t* e = entry.data();
        bool changed = load_i32(e + DF_ENTRY_FIRST) != seg->first ||
                       load_i32(e + DF_ENTRY_END) != seg->end ||
                       load_i32(e + DF_ENTRY_WORD6) != seg->entry_word6 ||
                       load_i32(e + DF_ENTRY_WORD7) != seg->entry_word7 ||
                       load_i32(e + DF_ENTRY_KIND) != seg->kind;
        if (!changed) continue;
        store_i32(e + DF_ENTRY_FIRST, seg->first);
        store_i32(e + DF_ENTRY_END, seg->end);
        store_i32(e + DF_ENTRY_WORD6, seg->entry_word6);
        store_i32(e + DF_ENTRY_WORD7, seg->entry_word7);
        store_i32(e + DF_ENTRY_KIND, seg->kind);
        file->image_dirty = true;
        file->modified = true;
    }
    return 1;
}
