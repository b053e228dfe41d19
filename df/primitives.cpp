// df/primitives.cpp -- the writer, reader and modifier of every primitive record kind.
//
// Every primitive record starts with the header word, word 1 (the rotation, 0 for points and
// circles) and the user word; its fields follow from byte 12:
//
//   KIND              SIZE                 FIELDS FROM BYTE 12
//   4 point           20                   x, y
//   5 line            28                   x1, y1, x2, y2
//   6, 7, 9 box       28                   x1, y1, x2, y2 (two opposite corners)
//   8 circle          24                   x, y, radius
//   10 arc            32                   x, y, radius, start angle, end angle
//   12 quad           48                   four points (x, y), a ninth parameter word
//   13 text           24 + n + 1, rounded  12 n; 16 x; 20 y; 24 the text and its NUL
//   14 instance       56 + n + 1, rounded  12 n; 16 category; 20 x; 24 y; 28 attached block
//                                          key; 32 scale x; 36 scale y (floats); 40..55 placed
//                                          box; 56 the symbol segment's name and its NUL
//   36                44                   8 words: parameter, x1, y1, x2, y2, spread x,
//                                          spread y, parameter
//   37 wall           56                   11 words: x1, y1, x2, y2, width, parameter, two
//                                          wall-joint keys, three property-block keys
//
// Writers prepare a record in a local area of 256 bytes and place it with iDF_WriteRecord. A
// text longer than 231 characters or a symbol name longer than 199 does not fit that area and is
// refused (result 0, nothing written). Writers return 0 whenever nothing was written.
#include <array>
#include <bit>
#include <cstring>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

constexpr size_t PREPARE_AREA = 256;
constexpr size_t TEXT_AT = 24;
constexpr size_t NAME_AT = 56;
constexpr size_t MAX_TEXT = PREPARE_AREA - TEXT_AT - 1;  // 231
constexpr size_t MAX_NAME = PREPARE_AREA - NAME_AT - 1;  // 199

using Area = std::array<uint8_t, PREPARE_AREA>;

uint32_t rounded(size_t n) { return static_cast<uint32_t>((n + 3) & ~size_t{3}); }

// Starts a record of `kind` and `size` bytes (at most the area) in `area`: its bytes cleared,
// header word with the flags byte, word 1. Only the record's own bytes are placed.
void start_record(Area& area, size_t size, int kind, int32_t rotation, int32_t flags = 0) {
    std::memset(area.data(), 0, size);
    area[1] = static_cast<uint8_t>(flags);
    iDF_SetKind(area.data(), kind);
    store_i32(area.data() + 4, rotation);
}

// Fixed-layout kinds: `n` words from byte 12, the flags byte, and the hidden flag once placed.
int write_fixed(DF_Segment* seg, int kind, int32_t rotation, const int32_t* words, size_t n,
                int32_t flags = 0, int hidden = 0) {
    if (!iDF_CheckSegment(seg)) return 0;
    Area area;
    start_record(area, 12 + 4 * n, kind, rotation, flags);
    for (size_t i = 0; i < n; ++i) store_i32(area.data() + 12 + 4 * i, words[i]);
    return iDF_WriteRecordFlagged(seg, std::span<const uint8_t>(area.data(), 12 + 4 * n), flags,
                                  hidden);
}

// The cursor record when it is of `kind`, else empty.
std::span<uint8_t> cursor_of_kind(DF_Segment* seg, int kind) {
    if (!iDF_CheckSegment(seg)) return {};
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != kind) return {};
    return rec;
}

int read_fixed(DF_Segment* seg, int kind, int32_t* words, size_t n, int32_t* rotation) {
    std::span<uint8_t> rec = cursor_of_kind(seg, kind);
    if (rec.empty()) return 0;
    for (size_t i = 0; i < n; ++i)
        if (words) words[i] = load_i32(rec.data() + 12 + 4 * i);
    if (rotation) *rotation = load_i32(rec.data() + 4);
    return 1;
}

// A modified record: its box may have changed and the drawing must be written.
void modified(DF_Segment* seg) {
    seg->extents_stale = true;
    iDF_Touch(seg->file);
}

int modify_fixed(DF_Segment* seg, int kind, const int32_t* words, size_t n, int32_t rotation) {
    std::span<uint8_t> rec = cursor_of_kind(seg, kind);
    if (rec.empty()) return 0;
    for (size_t i = 0; i < n; ++i) store_i32(rec.data() + 12 + 4 * i, words[i]);
    store_i32(rec.data() + 4, rotation);
    modified(seg);
    return 1;
}

void rect_words(const DF_Rect* r, int32_t w[4]) {
    w[0] = r->left;
    w[1] = r->top;
    w[2] = r->right;
    w[3] = r->bottom;
}

void words_rect(const int32_t w[4], DF_Rect* r) {
    r->left = w[0];
    r->top = w[1];
    r->right = w[2];
    r->bottom = w[3];
}

int write_box(DF_Segment* seg, int kind, const DF_Rect* rect, int32_t rotation) {
    if (rect == nullptr) return 0;
    int32_t w[4];
    rect_words(rect, w);
    return write_fixed(seg, kind, rotation, w, 4);
}

int read_box(DF_Segment* seg, int kind, DF_Rect* rect, int32_t* rotation) {
    int32_t w[4];
    if (!read_fixed(seg, kind, w, 4, rotation)) return 0;
    if (rect) words_rect(w, rect);
    return 1;
}

int modify_box(DF_Segment* seg, int kind, const DF_Rect* rect, int32_t rotation) {
    if (rect == nullptr) return 0;
    int32_t w[4];
    rect_words(rect, w);
    return modify_fixed(seg, kind, w, 4, rotation);
}

// Copies the NUL-terminated text at `at` of `rec` (never past the record) into `out`.
void copy_out(std::span<const uint8_t> rec, size_t at, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    const char* text = reinterpret_cast<const char*>(rec.data() + at);
    size_t n = rec.size() > at ? strnlen(text, rec.size() - at) : 0;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

float load_float(const uint8_t* p) { return std::bit_cast<float>(load_u32(p)); }
void store_float(uint8_t* p, float v) { store_u32(p, std::bit_cast<uint32_t>(v)); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Writers

int DF_WritePoint(DF_Segment* seg, int32_t x, int32_t y) {
    const int32_t w[] = {x, y};
    return write_fixed(seg, DF_REC_POINT, 0, w, 2);
}

int DF_WriteLine(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 int32_t rotation) {
    const int32_t w[] = {x1, y1, x2, y2};
    return write_fixed(seg, DF_REC_LINE, rotation, w, 4);
}

int DF_WriteLineFlags(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t rotation, int32_t flags) {
    const int32_t w[] = {x1, y1, x2, y2};
    return write_fixed(seg, DF_REC_LINE, rotation, w, 4, flags);
}

int DF_WriteBox6(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return write_box(seg, DF_REC_BOX6, rect, rotation);
}
int DF_WriteBox7(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return write_box(seg, DF_REC_BOX7, rect, rotation);
}
int DF_WriteBox9(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return write_box(seg, DF_REC_BOX9, rect, rotation);
}

int DF_WriteCircle(DF_Segment* seg, int32_t x, int32_t y, int32_t radius) {
    const int32_t w[] = {x, y, radius};
    return write_fixed(seg, DF_REC_CIRCLE, 0, w, 3);
}

int DF_WriteArc(DF_Segment* seg, int32_t x, int32_t y, int32_t radius, int32_t start, int32_t end,
                int32_t rotation) {
    const int32_t w[] = {x, y, radius, start, end};
    return write_fixed(seg, DF_REC_ARC, rotation, w, 5);
}

int DF_WriteQuad(DF_Segment* seg, const int32_t words[9], int32_t rotation) {
    return words ? write_fixed(seg, DF_REC_QUAD, rotation, words, 9) : 0;
}

int DF_WriteKind36(DF_Segment* seg, const int32_t words[8], int32_t rotation) {
    return words ? write_fixed(seg, DF_REC_KIND36, rotation, words, 8) : 0;
}

int DF_WriteWall(DF_Segment* seg, const int32_t words[11], int32_t rotation) {
    return words ? write_fixed(seg, DF_REC_WALL, rotation, words, 11) : 0;
}

int DF_WriteFixed(DF_Segment* seg, int kind, const int32_t* words, int32_t flags, int hidden) {
    size_t n = 0;
    switch (kind) {
    case DF_REC_POINT: n = 2; break;
    case DF_REC_LINE: case DF_REC_BOX6: case DF_REC_BOX7: case DF_REC_BOX9: n = 4; break;
    case DF_REC_CIRCLE: n = 3; break;
    case DF_REC_ARC: n = 5; break;
    case DF_REC_QUAD: n = 9; break;
    case DF_REC_KIND36: n = 8; break;
    case DF_REC_WALL: n = 11; break;
    default: return 0;
    }
    return words ? write_fixed(seg, kind, 0, words, n, flags, hidden) : 0;
}

int DF_WriteText(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, const char* text) {
    if (!iDF_CheckSegment(seg) || text == nullptr) return 0;
    size_t n = std::strlen(text);
    if (n > MAX_TEXT) return 0;
    Area area;
    start_record(area, rounded(TEXT_AT + n + 1), DF_REC_TEXT, rotation);
    store_u32(area.data() + 12, static_cast<uint32_t>(n));
    store_i32(area.data() + 16, x);
    store_i32(area.data() + 20, y);
    std::memcpy(area.data() + TEXT_AT, text, n + 1);
    return iDF_WriteRecord(seg, std::span<const uint8_t>(area.data(), rounded(TEXT_AT + n + 1)));
}

namespace {

// Prepares an instance record of the symbol segment `symbol` in `area`; its size. Its box is
// `known` when given, else measured.
size_t prepare_instance(Area& area, DF_Segment* symbol, const char* name, size_t n, int32_t x,
                        int32_t y, int32_t rotation, int32_t stored_rotation, float scale_x,
                        float scale_y, const DF_Rect* known = nullptr) {
    start_record(area, rounded(NAME_AT + n + 1), DF_REC_INSTANCE, stored_rotation);
    store_u32(area.data() + 12, static_cast<uint32_t>(n));
    store_i32(area.data() + 16, symbol->category);
    store_i32(area.data() + 20, x);
    store_i32(area.data() + 24, y);
    store_float(area.data() + 32, scale_x);
    store_float(area.data() + 36, scale_y);
    DF_Rect box;
    if (known) box = *known;
    else iDF_PlacedBoxOf(symbol, name, rotation, scale_x, scale_y, x, y, &box);
    store_i32(area.data() + 40, box.left);
    store_i32(area.data() + 44, box.top);
    store_i32(area.data() + 48, box.right);
    store_i32(area.data() + 52, box.bottom);
    std::memcpy(area.data() + NAME_AT, name, n + 1);
    return rounded(NAME_AT + n + 1);
}

} // namespace

int DF_WriteInstance(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                     float scale_y, const char* name) {
    return DF_WriteInstanceBoxed(seg, x, y, rotation, scale_x, scale_y, name, nullptr);
}

int DF_WriteInstanceBoxed(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                          float scale_y, const char* name, const DF_Rect* box) {
    if (!iDF_CheckSegment(seg) || name == nullptr) return 0;
    size_t n = std::strlen(name);
    if (n > MAX_NAME) return 0;
    DF_Segment* symbol = DF_FindSegment(seg->file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    Area area;
    size_t size = prepare_instance(area, symbol, name, n, x, y, rotation, rotation % 360, scale_x,
                                   scale_y, box);
    if (!iDF_WriteRecord(seg, std::span<const uint8_t>(area.data(), size))) return 0;
    symbol->ref_count++;
    return 1;
}

int DF_PlacedBox(DF_File* file, const char* name, int32_t rotation, float scale_x, float scale_y,
                 int32_t x, int32_t y, DF_Rect* box) {
    if (!iDF_CheckFile(file) || name == nullptr || box == nullptr) return 0;
    DF_Segment* symbol = DF_FindSegment(file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    iDF_PlacedBoxOf(symbol, name, rotation, scale_x, scale_y, x, y, box);
    return 1;
}

int iDF_CopyInstance(DF_Segment* source, DF_Segment* destination) {
    std::span<uint8_t> rec = cursor_of_kind(source, DF_REC_INSTANCE);
    if (rec.empty() || !iDF_CheckSegment(destination)) return 0;
    char name[132];
    copy_out(rec, NAME_AT, name, sizeof name);
    DF_Segment* symbol = DF_FindSegment(destination->file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    int32_t rotation = load_i32(rec.data() + 4);
    Area area;
    size_t size = prepare_instance(area, symbol, name, std::strlen(name), load_i32(rec.data() + 20),
                                   load_i32(rec.data() + 24), rotation, rotation,
                                   load_float(rec.data() + 32), load_float(rec.data() + 36));
    // The attached block goes along as a new block of the destination's drawing.
    uint32_t length = 0, tag = 0;
    void* data = DF_GetAttachedData(source, &length, &tag);
    DF_PropertyBlock* copy = nullptr;
    if (data != nullptr) {
        void* fresh = DF_AttachData(destination, length, tag, 0);
        if (fresh == nullptr) return 0;
        std::memcpy(fresh, data, length);
        copy = iDF_PropertyBlockOf(destination->file, static_cast<uint8_t*>(fresh));
        store_u32(area.data() + 28, copy->key);
    }
    if (!iDF_WriteRecord(destination, std::span<const uint8_t>(area.data(), size))) {
        if (copy) { // no record refers to it: it must not be saved
            std::vector<uint8_t>().swap(copy->storage);
            copy->data = nullptr;
            copy->length = 0;
        }
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Readers

int DF_ReadPoint(DF_Segment* seg, int32_t* x, int32_t* y) {
    int32_t w[2];
    if (!read_fixed(seg, DF_REC_POINT, w, 2, nullptr)) return 0;
    if (x) *x = w[0];
    if (y) *y = w[1];
    return 1;
}

int DF_ReadLine(DF_Segment* seg, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2,
                int32_t* rotation) {
    int32_t w[4];
    if (!read_fixed(seg, DF_REC_LINE, w, 4, rotation)) return 0;
    if (x1) *x1 = w[0];
    if (y1) *y1 = w[1];
    if (x2) *x2 = w[2];
    if (y2) *y2 = w[3];
    return 1;
}

int DF_ReadBox6(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    return read_box(seg, DF_REC_BOX6, rect, rotation);
}
int DF_ReadBox7(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    return read_box(seg, DF_REC_BOX7, rect, rotation);
}
int DF_ReadBox9(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    return read_box(seg, DF_REC_BOX9, rect, rotation);
}

int DF_ReadCircle(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* radius) {
    int32_t w[3];
    if (!read_fixed(seg, DF_REC_CIRCLE, w, 3, nullptr)) return 0;
    if (x) *x = w[0];
    if (y) *y = w[1];
    if (radius) *radius = w[2];
    return 1;
}

int DF_ReadArc(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* radius, int32_t* start,
               int32_t* end, int32_t* rotation) {
    int32_t w[5];
    if (!read_fixed(seg, DF_REC_ARC, w, 5, rotation)) return 0;
    int32_t* out[] = {x, y, radius, start, end};
    for (size_t i = 0; i < 5; ++i)
        if (out[i]) *out[i] = w[i];
    return 1;
}

int DF_ReadQuad(DF_Segment* seg, int32_t words[9], int32_t* rotation) {
    return read_fixed(seg, DF_REC_QUAD, words, 9, rotation);
}

int DF_ReadKind36(DF_Segment* seg, int32_t words[8], int32_t* rotation) {
    return read_fixed(seg, DF_REC_KIND36, words, 8, rotation);
}

int DF_ReadWall(DF_Segment* seg, int32_t words[11], int32_t* rotation) {
    return read_fixed(seg, DF_REC_WALL, words, 11, rotation);
}

int DF_ReadText(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* rotation, char* buffer,
                size_t size) {
    std::span<uint8_t> rec = cursor_of_kind(seg, DF_REC_TEXT);
    if (rec.empty()) return 0;
    if (x) *x = load_i32(rec.data() + 16);
    if (y) *y = load_i32(rec.data() + 20);
    if (rotation) *rotation = load_i32(rec.data() + 4);
    copy_out(rec, TEXT_AT, buffer, size);
    return 1;
}

int DF_ReadInstance(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* rotation, float* scale_x,
                    float* scale_y, char* buffer, size_t size) {
    std::span<uint8_t> rec = cursor_of_kind(seg, DF_REC_INSTANCE);
    if (rec.empty()) return 0;
    if (x) *x = load_i32(rec.data() + 20);
    if (y) *y = load_i32(rec.data() + 24);
    if (rotation) *rotation = load_i32(rec.data() + 4);
    if (scale_x) *scale_x = load_float(rec.data() + 32);
    if (scale_y) *scale_y = load_float(rec.data() + 36);
    copy_out(rec, NAME_AT, buffer, size);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Modifiers

int DF_ModifyPoint(DF_Segment* seg, int32_t x, int32_t y) {
    const int32_t w[] = {x, y};
    return modify_fixed(seg, DF_REC_POINT, w, 2, 0);
}

int DF_ModifyLine(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rotation,
                  int32_t flags) {
    const int32_t w[] = {x1, y1, x2, y2};
    if (!modify_fixed(seg, DF_REC_LINE, w, 4, rotation)) return 0;
    uint8_t* p = iDF_CursorRecord(seg).data();
    p[1] = static_cast<uint8_t>(flags);
    return 1;
}

int DF_ModifyBox6(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return modify_box(seg, DF_REC_BOX6, rect, rotation);
}
int DF_ModifyBox7(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return modify_box(seg, DF_REC_BOX7, rect, rotation);
}
int DF_ModifyBox9(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return modify_box(seg, DF_REC_BOX9, rect, rotation);
}

int DF_ModifyCircle(DF_Segment* seg, int32_t x, int32_t y, int32_t radius) {
    const int32_t w[] = {x, y, radius};
    return modify_fixed(seg, DF_REC_CIRCLE, w, 3, 0);
}

int DF_ModifyArc(DF_Segment* seg, int32_t x, int32_t y, int32_t radius, int32_t start, int32_t end,
                 int32_t rotation) {
    const int32_t w[] = {x, y, radius, start, end};
    return modify_fixed(seg, DF_REC_ARC, w, 5, rotation);
}

int DF_ModifyQuad(DF_Segment* seg, const int32_t words[9], int32_t rotation) {
    return words ? modify_fixed(seg, DF_REC_QUAD, words, 9, rotation) : 0;
}

int DF_ModifyKind36(DF_Segment* seg, const int32_t words[8], int32_t rotation) {
    return words ? modify_fixed(seg, DF_REC_KIND36, words, 8, rotation) : 0;
}

int DF_ModifyWall(DF_Segment* seg, const int32_t words[11], int32_t rotation) {
    return words ? modify_fixed(seg, DF_REC_WALL, words, 11, rotation) : 0;
}

int DF_ModifyText(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation) {
    std::span<uint8_t> rec = cursor_of_kind(seg, DF_REC_TEXT);
    if (rec.empty()) return 0;
    store_i32(rec.data() + 16, x);
    store_i32(rec.data() + 20, y);
    store_i32(rec.data() + 4, rotation);
    modified(seg);
    return 1;
}

int DF_ModifyInstance(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                      float scale_y) {
    std::span<uint8_t> rec = cursor_of_kind(seg, DF_REC_INSTANCE);
    if (rec.empty()) return 0;
    store_i32(rec.data() + 20, x);
    store_i32(rec.data() + 24, y);
    store_i32(rec.data() + 4, rotation);
    store_float(rec.data() + 32, scale_x);
    store_float(rec.data() + 36, scale_y);
    iDF_RefreshInstanceBox(seg, rec);
    modified(seg);
    return 1;
}
