// df/segments.cpp -- the segment directory: segment structures and their list, categories of
// symbol segments, creating, finding, walking, deleting and reordering segments, their fields,
// and loading and saving the segment entries of the "segments" stream.
//
// Sections: structures and list; lookups and walks; fields; entries; creating and deleting;
// reordering; loading and saving the list.
#include <algorithm>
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

namespace {

void index_segment(DF_Segment* seg) { seg->file->segment_index[seg->name].push_back(seg); }

void unindex_segment(DF_Segment* seg) {
    auto it = seg->file->segment_index.find(seg->name);
    if (it == seg->file->segment_index.end()) return;
    std::vector<DF_Segment*>& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), seg), v.end());
    if (v.empty()) seg->file->segment_index.erase(it);
}

} // namespace

void iDF_RenumberSegments(DF_File* file) {
    file->next_order = 0;
    for (DF_Segment* s = file->first_segment; s; s = s->next) s->order = file->next_order++;
}

DF_Segment* iDF_ListSegment(DF_File* file, std::unique_ptr<DF_Segment> seg) {
    DF_Segment* s = seg.get();
    // Every allocation before any change, with the usual doubling so that growth stays
    // amortised O(1).
    auto grow = [](auto& v) {
        if (v.size() == v.capacity()) v.reserve(2 * v.size() + 8);
    };
    grow(file->segment_store);
    grow(file->segment_index[s->name]);
    file->segment_store.push_back(std::move(seg));
    index_segment(s);
    s->order = file->next_order++;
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
    unindex_segment(seg);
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
    auto it = file->segment_index.find(name);
    if (it == file->segment_index.end()) return nullptr;
    // Of the segments of that name (rarely more than one), the first in list order.
    DF_Segment* found = nullptr;
    for (DF_Segment* seg : it->second)
        if (kind_matches(seg, kind) && (found == nullptr || seg->order < found->order)) found = seg;
    return found;
}

DF_Segment* iDF_FindSegmentOfKind(DF_File* file, const char* name, int kind) {
    if (!iDF_CheckFile(file) || name == nullptr) return nullptr;
    auto it = file->segment_index.find(name);
    if (it == file->segment_index.end()) return nullptr;
    DF_Segment* found = nullptr;
    for (DF_Segment* seg : it->second)
        if (seg->kind == kind && (found == nullptr || seg->order < found->order)) found = seg;
    return found;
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

DF_Segment* DF_PrevSegment(DF_File* file, DF_Segment* seg, int kind) {
    if (!iDF_CheckFile(file)) return nullptr;
    DF_Segment* s;
    if (seg == nullptr) {
        s = file->last_segment;
    } else {
        if (!iDF_CheckSegment(seg)) return nullptr;
        s = seg->prev;
    }
    for (; s && s != file->first_segment; s = s->prev)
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

// ---------------------------------------------------------------------------------------------
// Fields

DF_File* DF_GetSegmentFile(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->file : nullptr; }

// The segment's entry carries its name and kind: a rename or a change of kind rewrites it at
// once (the entry keeps its place and its other words), since deleting and reordering find a
// segment's entry by that name and kind.
int DF_SetSegmentName(DF_Segment* seg, const char* name) {
    if (!iDF_CheckSegment(seg) || name == nullptr) return 0;
    if (std::strlen(name) > DF_SEGMENT_NAME_MAX) return 0; // no entry can hold it
    try {
        std::string renamed = name;
        if (renamed == seg->name) return 1;
        seg->file->segment_index[renamed].reserve(seg->file->segment_index[renamed].size() + 1);
        if (!iDF_RenameSegmentEntry(seg, renamed)) return 0;
        unindex_segment(seg);
        seg->name = std::move(renamed);
        index_segment(seg);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int DF_SetSegmentKind(DF_Segment* seg, int kind) {
    if (!iDF_CheckSegment(seg)) return 0;
    iDF_SetSegmentEntryKind(seg, kind);
    seg->kind = kind;
    return 1;
}

void DF_GetSegmentKindAndCategory(DF_Segment* seg, int* kind, int* category) {
    if (!iDF_CheckSegment(seg)) return;
    if (kind) *kind = seg->kind;
    if (category) *category = seg->category;
}

int DF_SetSegmentWord6(DF_Segment* seg, int32_t v) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->entry_word6 = v;
    return 1;
}

int DF_SetSegmentWord7(DF_Segment* seg, int32_t v) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->entry_word7 = v;
    return 1;
}

int32_t DF_GetSegmentWord6(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->entry_word6 : 0; }
int32_t DF_GetSegmentWord7(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->entry_word7 : 0; }

int32_t DF_SetSegmentUserValue(DF_Segment* seg, int32_t v) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->user_value = v;
    return v;
}

int32_t DF_GetSegmentUserValue(DF_Segment* seg) {
    return iDF_CheckSegment(seg) ? seg->user_value : 0;
}

int32_t DF_GetReferenceCount(DF_Segment* seg) { return iDF_CheckSegment(seg) ? seg->ref_count : 0; }

// ---------------------------------------------------------------------------------------------
// Entries

namespace {

// The name stored in a segment entry: word 3 characters at byte 40, cut at an earlier NUL.
// The entry's size (from word 3) already lies inside its block.
std::string entry_name(std::span<const uint8_t> entry) {
    size_t n = load_u32(entry.data() + DF_ENTRY_NAME_LENGTH);
    const char* p = reinterpret_cast<const char*>(entry.data() + DF_ENTRY_NAME);
    return std::string(p, strnlen(p, n));
}

// The "segments" segment: always the first of the list.
DF_Segment* segment_list(DF_File* file) {
    DF_Segment* list = file->first_segment;
    return list && list->kind == DF_KIND_SYSTEM && list->name == DF_SEGMENTS_NAME ? list : nullptr;
}

size_t entry_size(size_t name_length) {
    return static_cast<size_t>(iDF_RecordBytes(DF_REC_SEGENTRY, name_length));
}

// Fills the entry at `e` (zeroed, of entry_size bytes) with the fields of `seg`.
void fill_entry(uint8_t* e, const DF_Segment* seg) {
    iDF_SetKind(e, DF_REC_SEGENTRY);
    store_u32(e + DF_ENTRY_NAME_LENGTH, static_cast<uint32_t>(seg->name.size()));
    store_i32(e + DF_ENTRY_FIRST, seg->first);
    store_i32(e + DF_ENTRY_END, seg->end);
    store_i32(e + DF_ENTRY_WORD6, seg->entry_word6);
    store_i32(e + DF_ENTRY_WORD7, seg->entry_word7);
    store_i32(e + DF_ENTRY_KIND, seg->kind);
    std::memcpy(e + DF_ENTRY_NAME, seg->name.c_str(), seg->name.size() + 1);
}

// Walks the list segment from its start to the entry of `seg` (same name and kind); true with
// the list's cursor on it.
bool seek_entry(DF_Segment* list, const DF_Segment* seg) {
    DF_Rewind(list);
    while (DF_NextPrimitive(list) != DF_REC_END) {
        std::span<uint8_t> e = iDF_CursorRecord(list);
        if (e.empty() || iDF_RecordKind(e.data()) != DF_REC_SEGENTRY) continue;
        if (load_i32(e.data() + DF_ENTRY_KIND) == seg->kind && entry_name(e) == seg->name)
            return true;
    }
    return false;
}

// Writes a new entry named `name` with the first 11 words kept from an old entry, at the
// list's cursor in insert mode (or at the end when the cursor is on the end record).
bool insert_entry(DF_Segment* list, const std::string& name, const uint8_t* kept) {
    size_t size = entry_size(name.size());
    list->insert_mode = true;
    list->hold = false;
    int32_t x = iDF_InsertSpace(list, DF_REC_SEGENTRY, static_cast<uint32_t>(size));
    list->insert_mode = false;
    if (x == 0) return false;
    uint8_t* e = iDF_BlockRest(list->file, x).data();
    std::memset(e, 0, size);
    std::memcpy(e, kept, 44);
    std::memcpy(e + DF_ENTRY_NAME, name.c_str(), name.size() + 1);
    store_u32(e + DF_ENTRY_NAME_LENGTH, static_cast<uint32_t>(name.size()));
    return true;
}

// Writes a new entry for `seg` with the first 11 words kept from its old entry, at the list's
// cursor in insert mode (or at the end when the cursor is on the end record).
bool reinsert_entry(DF_Segment* list, const DF_Segment* seg, const uint8_t* kept) {
    return insert_entry(list, seg->name, kept);
}

// Finds the entry of `seg`, keeps its first 11 words in `kept` and deletes it, leaving the
// list's cursor where the deleted entry was.
bool take_entry(DF_Segment* list, const DF_Segment* seg, uint8_t* kept) {
    if (!seek_entry(list, seg)) return false;
    std::span<uint8_t> e = iDF_CursorRecord(list);
    std::memset(kept, 0, 44);
    std::memcpy(kept, e.data(), std::min<size_t>(44, e.size()));
    return DF_DeleteRecord(list) == 1;
}

} // namespace

bool iDF_RenameSegmentEntry(DF_Segment* seg, const std::string& name) {
    DF_Segment* list = segment_list(seg->file);
    // The list's own entry stays as it is; a segment without an entry has none to follow.
    if (list == nullptr || seg == list || !seek_entry(list, seg)) return true;
    std::span<uint8_t> e = iDF_CursorRecord(list);
    if (entry_size(name.size()) == e.size()) { // the new name fits the entry as it stands
        std::memset(e.data() + DF_ENTRY_NAME, 0, e.size() - DF_ENTRY_NAME);
        std::memcpy(e.data() + DF_ENTRY_NAME, name.c_str(), name.size() + 1);
        store_u32(e.data() + DF_ENTRY_NAME_LENGTH, static_cast<uint32_t>(name.size()));
        iDF_Touch(seg->file);
        return true;
    }
    // Of another size: the new entry goes in front of the old one, which then goes. An entry
    // that cannot be made leaves the old one, and the segment its old name.
    uint8_t kept[44] = {};
    std::memcpy(kept, e.data(), std::min<size_t>(44, e.size()));
    if (!insert_entry(list, name, kept)) return false;
    // The first entry of the old name and kind: any of them belongs to a segment of that name
    // and kind, and they differ in nothing a later operation reads.
    if (!seek_entry(list, seg) || DF_DeleteRecord(list) != 1) {
        iDF_InternalError();
        return false;
    }
    return true;
}

void iDF_SetSegmentEntryKind(DF_Segment* seg, int kind) {
    DF_Segment* list = segment_list(seg->file);
    if (list == nullptr || seg == list || kind == seg->kind || !seek_entry(list, seg)) return;
    store_i32(iDF_CursorRecord(list).data() + DF_ENTRY_KIND, kind);
    iDF_Touch(seg->file);
}

int iDF_AddSegmentEntry(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_Segment* list = segment_list(seg->file);
    if (list == nullptr) return 0;
    size_t size = entry_size(seg->name.size());
    int32_t x = iDF_InsertSpace(list, DF_REC_SEGENTRY, static_cast<uint32_t>(size));
    if (x == 0) return 0;
    uint8_t* e = iDF_BlockRest(seg->file, x).data();
    std::memset(e, 0, size);
    fill_entry(e, seg);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Creating and deleting

int iDF_DetachRecords(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    seg->first = seg->end = seg->cursor = 0;
    // The stream starts again from nothing, and so does its graphic state: a setter must not
    // take a value of the old stream for one in force.
    seg->index = -1;
    seg->at_end = false;
    seg->moves = 0;
    iDF_ResetState(seg->current);
    iDF_ResetState(seg->end_state);
    return 1;
}

int DF_ClearSegment(DF_Segment* seg) {
    if (!iDF_DetachRecords(seg)) return 0;
    seg->saved_cursor = 0;
    seg->saved_hold = false;
    DF_RectSetEmpty(&seg->extents);
    seg->extents_stale = true;
    return 1;
}

int DF_CreateSegment(DF_File* file, const char* name, int kind) {
    if (!iDF_CheckFile(file)) return 0;
    if (name == nullptr || std::strlen(name) > DF_SEGMENT_NAME_MAX) return 0;
    if (DF_Segment* existing = DF_FindSegment(file, name, kind)) {
        iDF_DetachRecords(existing);
        return 1;
    }
    return iDF_MakeSegment(file, name, kind) != nullptr;
}

DF_Segment* iDF_MakeSegment(DF_File* file, const char* name, int kind) {
    if (!iDF_CheckFile(file)) return nullptr;
    if (name == nullptr || std::strlen(name) > DF_SEGMENT_NAME_MAX) return nullptr;
    std::unique_ptr<DF_Segment> made = iDF_NewSegment(file, name, kind);
    if (!made) return nullptr;
    DF_Segment* seg;
    try {
        seg = iDF_ListSegment(file, std::move(made));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A segment without its entry would be lost by the next save: take it back out.
    if (!iDF_AddSegmentEntry(seg)) {
        iDF_FreeSegment(seg);
        return nullptr;
    }
    return seg;
}

int DF_DeleteSegment(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_Segment* list = segment_list(seg->file);
    if (list == nullptr || seg == list) return 0; // the list itself cannot go
    DF_Rewind(list);
    bool deleted = false;
    while (!deleted && DF_NextPrimitive(list) != DF_REC_END) {
        std::span<uint8_t> e = iDF_CursorRecord(list);
        if (e.empty() || iDF_RecordKind(e.data()) != DF_REC_SEGENTRY) continue;
        // The entry of this segment: same name and same kind. Another segment of the same
        // name keeps its own entry.
        if (entry_name(e) == seg->name && load_i32(e.data() + DF_ENTRY_KIND) == seg->kind)
            deleted = DF_DeleteRecord(list) == 1;
    }
    if (!deleted) {
        iDF_InternalError();
        return 0;
    }
    iDF_FreeSegment(seg);
    return 1;
}

int DF_MoveSegmentRecords(DF_Segment* seg, int32_t dx, int32_t dy) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) DF_MoveRecord(seg, dx, dy);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Reordering

namespace {

void unlink(DF_Segment* seg) {
    DF_File* file = seg->file;
    if (seg->prev) seg->prev->next = seg->next;
    else file->first_segment = seg->next;
    if (seg->next) seg->next->prev = seg->prev;
    else file->last_segment = seg->prev;
    seg->next = seg->prev = nullptr;
}

void link_after(DF_Segment* seg, DF_Segment* after) {
    DF_File* file = seg->file;
    seg->prev = after;
    seg->next = after->next;
    if (after->next) after->next->prev = seg;
    else file->last_segment = seg;
    after->next = seg;
}

// Exchanges `seg` with its successor in the list.
void swap_with_next(DF_Segment* seg) {
    DF_Segment* next = seg->next;
    unlink(seg);
    link_after(seg, next);
}

int32_t list_position(const DF_Segment* seg) {
    int32_t i = 0;
    for (const DF_Segment* s = seg->file->first_segment; s && s != seg; s = s->next) ++i;
    return i;
}

} // namespace

int DF_MoveSegmentLast(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_File* file = seg->file;
    DF_Segment* list = segment_list(file);
    if (list == nullptr || seg == list) return 0;
    if (seg == file->last_segment) return 1;
    unlink(seg);
    link_after(seg, file->last_segment);
    iDF_RenumberSegments(file);
    uint8_t kept[44];
    if (take_entry(list, seg, kept)) iDF_AddSegmentEntry(seg);
    return 1;
}

int DF_MoveSegmentFirst(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_File* file = seg->file;
    DF_Segment* list = segment_list(file);
    if (list == nullptr || seg == list || seg == list->next) return 1;
    unlink(seg);
    link_after(seg, list);
    iDF_RenumberSegments(file);
    uint8_t kept[44];
    if (!take_entry(list, seg, kept)) return 1;
    DF_Rewind(list);
    DF_NextPrimitive(list);
    DF_NextPrimitive(list); // the cursor is on the second entry
    list->insert_mode = true;
    list->hold = false;
    iDF_AddSegmentEntry(seg);
    list->insert_mode = false;
    return 1;
}

int DF_MoveSegmentDown(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_File* file = seg->file;
    DF_Segment* list = segment_list(file);
    if (list == nullptr || seg == list || seg == file->last_segment) return 1;
    DF_Segment* passed;
    do {
        passed = seg->next;
        swap_with_next(seg);
    } while (passed->kind != seg->kind && seg != file->last_segment);
    iDF_RenumberSegments(file);
    uint8_t kept[44];
    if (!take_entry(list, seg, kept)) return 1;
    // After the deletion the walk stays on the entry that took the deleted one's place.
    for (;;) {
        if (DF_NextPrimitive(list) == DF_REC_END) break;
        std::span<uint8_t> e = iDF_CursorRecord(list);
        if (!e.empty() && iDF_RecordKind(e.data()) == DF_REC_SEGENTRY &&
            load_i32(e.data() + DF_ENTRY_KIND) == seg->kind) {
            DF_NextPrimitive(list);
            break;
        }
    }
    reinsert_entry(list, seg, kept);
    return 1;
}

int DF_MoveSegmentUp(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_File* file = seg->file;
    DF_Segment* list = segment_list(file);
    if (list == nullptr || seg == list || seg->prev == list) return 1;
    DF_Segment* passed;
    do {
        passed = seg->prev;
        swap_with_next(passed);
    } while (passed->kind != seg->kind && seg->prev != list);
    iDF_RenumberSegments(file);
    int32_t i = list_position(seg);
    uint8_t kept[44];
    if (!take_entry(list, seg, kept)) return 1;
    DF_Rewind(list);
    for (int32_t k = 0; k <= i; ++k)
        if (DF_NextPrimitive(list) == DF_REC_END) break;
    reinsert_entry(list, seg, kept);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving the list

int iDF_LoadSegmentList(DF_File* file) {
    std::unique_ptr<DF_Segment> list = iDF_NewSegment(file, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
    if (!list) return 0;
    list->first = iDF_ConvertThisOffset(file, DF_SEGMENT_LIST_WORD);
    DF_Rewind(list.get());
    // The first entry is the list's own. In a damaged list whose first entry is another
    // segment's, the list is made from its stream and put in front: the first segment of the
    // list is taken for the list itself everywhere (walks of the segments pass it by), and that
    // other segment would be found by its name yet be missing from every walk and every save.
    DF_Segment* made_list = nullptr;
    bool first_entry = true;
    while (iDF_NextPrimitiveStored(list.get()) != DF_REC_END) {
        std::span<uint8_t> entry = iDF_RecordAt(file, list->cursor);
        if (iDF_RecordKind(entry.data()) != DF_REC_SEGENTRY) continue;
        std::unique_ptr<DF_Segment> seg =
            iDF_NewSegment(file, entry_name(entry), load_i32(entry.data() + DF_ENTRY_KIND));
        if (!seg) {
            iDF_OutOfMemory();
            return 0;
        }
        if (first_entry && (seg->kind != DF_KIND_SYSTEM || seg->name != DF_SEGMENTS_NAME)) {
            std::unique_ptr<DF_Segment> own = iDF_NewSegment(file, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
            if (!own) {
                iDF_OutOfMemory();
                return 0;
            }
            own->first = list->first;
            own->loaded = true;
            try {
                made_list = iDF_ListSegment(file, std::move(own));
            } catch (const std::bad_alloc&) {
                iDF_OutOfMemory();
                return 0;
            }
        }
        first_entry = false;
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
    // The list made from its stream ends where the walk of the stream met its end record (new
    // entries go in front of it); a stream that breaks off has none.
    if (made_list != nullptr) {
        std::span<uint8_t> last = iDF_CursorRecord(list.get());
        bool on_end = !last.empty() && iDF_RecordKind(last.data()) == DF_REC_END;
        made_list->end = on_end ? list->cursor : 0;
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
    DF_Rewind(walk.get());
    while (iDF_NextPrimitiveStored(walk.get()) != DF_REC_END) {
        std::span<uint8_t> entry = iDF_RecordAt(file, walk->cursor);
        if (iDF_RecordKind(entry.data()) != DF_REC_SEGENTRY) continue;
        int32_t kind = load_i32(entry.data() + DF_ENTRY_KIND);
        // The segment of the entry's own kind: a stored kind 1 is no wildcard here.
        DF_Segment* seg = iDF_FindSegmentOfKind(file, entry_name(entry).c_str(), kind);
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
