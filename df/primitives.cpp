// df/primitives.cpp -- the writer, reader and modifier of every primitive record kind.
//
// The kinds' layouts are in df/record_layout.h. Writers fill the fields of a record, encode it
// (iDF_EncodeRecord) in a local area of 256 bytes and place it with iDF_WriteRecord; readers
// decode the cursor record; modifiers decode it, change fields and store them back in place
// (iDF_StoreFields), which leaves its header word, length word and text as they are. A text
// longer than 231 characters or a symbol name longer than 199 does not fit that area and is
// refused (result 0, nothing written). Writers return 0 whenever nothing was written.
#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

// An encoded record is built whole in one area of this size. The two limits below are what remains
// of it after the bytes in front of the characters and one byte behind them.
constexpr size_t PREPARE_AREA = 256;
// With the characters starting at byte 24 this is 256 - 24 - 1, so a text of 231 characters just
// fills the area.
constexpr size_t MAX_TEXT = PREPARE_AREA - DF_TEXT_CHARS - 1;    // 231
// An instance has more fields in front of its name, which starts at byte 56: 256 - 56 - 1.
constexpr size_t MAX_NAME = PREPARE_AREA - DF_INSTANCE_NAME - 1; // 199

using Area = std::array<uint8_t, PREPARE_AREA>;

// The fields of a new record of `kind`: all zero but the rotation and the flags byte.
DF_RecordFields new_fields(int kind, int32_t rotation, int32_t flags = 0) {
    DF_RecordFields f;
    f.kind = kind;
    f.rotation = rotation;
    // Just the low 8 bits of the flags are kept: 0x101 is stored as 0x01.
    f.flags = static_cast<uint8_t>(flags);
    return f;
}

// Encodes `f` and places it with the flags byte `flags` and, once placed, the hidden flag.
// Inlined, so that the encoding of a kind known where it is called folds to its stores.
[[gnu::always_inline]] inline int write_fields(DF_Segment* seg, const DF_RecordFields& f,
                                               int32_t flags = 0, int hidden = 0) {
    // The area is left uninitialised. Only the `size` bytes that the encoder reports are handed on
    // below.
    Area area;
    size_t size = iDF_EncodeRecord(f, area);
    // A size of 0 means that nothing was encoded. Returning here keeps an empty record from being
    // placed and gives the writers their result 0.
    if (size == 0) return 0;
    return iDF_WriteRecordFlagged(seg, std::span<const uint8_t>(area.data(), size), flags, hidden);
}

// Kinds of fixed layout: their fields from byte 12 as `words`, in record order. The kind is a
// template argument so that its layout folds into the stores of its words.
template <int Kind>
int write_fixed(DF_Segment* seg, int32_t rotation, const int32_t* words, int32_t flags = 0,
                int hidden = 0) {
    // `words` is not checked here: it must be non-null and hold as many words as the layout of
    // `Kind` has. The callers that take an array from outside test it for null first.
    if (!iDF_CheckSegment(seg)) return 0;
    DF_RecordFields f = new_fields(Kind, rotation, flags);
    iDF_SetFieldWords(f, words);
    return write_fields(seg, f, flags, hidden);
}

// The cursor record when it is of `kind`, else empty.
std::span<uint8_t> cursor_of_kind(DF_Segment* seg, int kind) {
    if (!iDF_CheckSegment(seg)) return {};
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    // The order of the tests matters: the kind is read from the record's bytes, which an empty
    // span does not have.
    if (rec.empty() || iDF_RecordKind(rec.data()) != kind) return {};
    return rec;
}

// The fields of the cursor record when it is of `kind` (and `rec` its bytes).
bool cursor_fields(DF_Segment* seg, int kind, DF_RecordFields& f,
                   std::span<uint8_t>* rec = nullptr) {
    std::span<uint8_t> r = cursor_of_kind(seg, kind);
    // `rec` is set only after the record has been decoded, so a modifier never gets bytes to store
    // into without the fields that belong to them.
    if (r.empty() || !iDF_DecodeRecord(r, f)) return false;
    if (rec) *rec = r;
    return true;
}

// Readers name their kind as a template argument, as the writers do.
template <int Kind>
int read_fixed(DF_Segment* seg, int32_t* words, int32_t* rotation) {
    DF_RecordFields f;
    // On a failure neither output is touched, so the caller's variables keep what they held.
    if (!cursor_fields(seg, Kind, f)) return 0;
    if (words) iDF_FieldWords(f, words);
    if (rotation) *rotation = f.rotation;
    return 1;
}

// read_fixed into one output a word, in record order; a null output is skipped.
template <int Kind>
int read_words(DF_Segment* seg, std::initializer_list<int32_t*> out, int32_t* rotation) {
    // The local array has room for the longest fixed layout, because read_fixed fills in every
    // word of the kind, however few outputs are listed. The list must not be longer than the
    // kind's words.
    int32_t w[DF_MAX_FIXED_WORDS];
    if (!read_fixed<Kind>(seg, w, rotation)) return 0;
    const int32_t* next = w;
    for (int32_t* p : out) {
        if (p) *p = *next;
        // The word is stepped over even when its output is null, which keeps the later outputs in
        // line: reading a line with a null x1 still puts the second word into y1.
        ++next;
    }
    return 1;
}

// A modified record: its box may have changed and the drawing must be written.
void modified(DF_Segment* seg) {
    // Called after the new fields are in the record. A modifier that fails returns before this, so
    // it leaves the drawing unmarked.
    seg->extents_stale = true;
    iDF_Touch(seg->file);
}

// The common path of the fixed-layout modifiers. The kind is an ordinary argument here, and
// `words` must be non-null and hold the kind's full number of words. When the cursor record is of
// another kind, the result is 0 and nothing changes.
int modify_fixed(DF_Segment* seg, int kind, const int32_t* words, int32_t rotation) {
    DF_RecordFields f;
    std::span<uint8_t> rec;
    if (!cursor_fields(seg, kind, f, &rec)) return 0;
    // The words replace those of the decoded record, so that fields the caller does not supply
    // keep the record's own values.
    iDF_SetFieldWords(f, words);
    f.rotation = rotation;
    iDF_StoreFields(f, rec);
    modified(seg);
    return 1;
}

// The box kinds store their sides in this order: left, top, right, bottom. words_rect is the
// inverse and must be changed together with it. The sides are taken as given, without swapping a
// left that is greater than the right.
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

template <int Kind>
int write_box(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    // Tested before rect_words, which reads through the pointer.
    if (rect == nullptr) return 0;
    int32_t w[4];
    rect_words(rect, w);
    return write_fixed<Kind>(seg, rotation, w);
}

// A null `rect` is allowed: the result still tells whether the cursor record is of `Kind`, and the
// rotation is still delivered.
template <int Kind>
int read_box(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    int32_t w[4];
    if (!read_fixed<Kind>(seg, w, rotation)) return 0;
    if (rect) words_rect(w, rect);
    return 1;
}

// Unlike in read_box, a null `rect` is refused, since there would be no sides to store.
int modify_box(DF_Segment* seg, int kind, const DF_Rect* rect, int32_t rotation) {
    if (rect == nullptr) return 0;
    int32_t w[4];
    rect_words(rect, w);
    return modify_fixed(seg, kind, w, rotation);
}

// Copies `text` into `out`, cut to its room and NUL-terminated.
void copy_out(std::string_view text, char* out, size_t size) {
    // A size of 0 has to be caught here, as size - 1 below would wrap round to a huge value.
    if (out == nullptr || size == 0) return;
    // One byte is kept for the NUL: "HOUSE" into a buffer of 4 gives n = 3 and the result "HOU". A
    // size of 1 gives the empty text.
    size_t n = std::min(text.size(), size - 1);
    if (n != 0) std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Writers

int DF_WritePoint(DF_Segment* seg, int32_t x, int32_t y) {
    const int32_t w[] = {x, y};
    // A point takes no rotation from the caller, so 0 is stored. Circles are written the same way.
    return write_fixed<DF_REC_POINT>(seg, 0, w);
}

int DF_WriteLine(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 int32_t rotation) {
    const int32_t w[] = {x1, y1, x2, y2};
    return write_fixed<DF_REC_LINE>(seg, rotation, w);
}

int DF_WriteLineFlags(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t rotation, int32_t flags) {
    const int32_t w[] = {x1, y1, x2, y2};
    // The flags go both into the record's fields and to the call that places the record;
    // DF_WriteLine leaves them 0.
    return write_fixed<DF_REC_LINE>(seg, rotation, w, flags);
}

int DF_WriteBox6(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return write_box<DF_REC_BOX6>(seg, rect, rotation);
}
int DF_WriteBox7(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return write_box<DF_REC_BOX7>(seg, rect, rotation);
}
int DF_WriteBox9(DF_Segment* seg, const DF_Rect* rect, int32_t rotation) {
    return write_box<DF_REC_BOX9>(seg, rect, rotation);
}

int DF_WriteCircle(DF_Segment* seg, int32_t x, int32_t y, int32_t radius) {
    const int32_t w[] = {x, y, radius};
    return write_fixed<DF_REC_CIRCLE>(seg, 0, w);
}

int DF_WriteArc(DF_Segment* seg, int32_t x, int32_t y, int32_t radius, int32_t start, int32_t end,
                int32_t rotation) {
    const int32_t w[] = {x, y, radius, start, end};
    return write_fixed<DF_REC_ARC>(seg, rotation, w);
}

int DF_WriteQuad(DF_Segment* seg, const int32_t words[9], int32_t rotation) {
    // The array bound in the signature is not enforced by the language, so the caller must supply
    // all nine words. The null test stands here because write_fixed reads the words unchecked.
    return words ? write_fixed<DF_REC_QUAD>(seg, rotation, words) : 0;
}

int DF_WriteKind36(DF_Segment* seg, const int32_t words[8], int32_t rotation) {
    return words ? write_fixed<DF_REC_KIND36>(seg, rotation, words) : 0;
}

int DF_WriteWall(DF_Segment* seg, const int32_t words[11], int32_t rotation) {
    return words ? write_fixed<DF_REC_WALL>(seg, rotation, words) : 0;
}

int DF_WriteFixed(DF_Segment* seg, int kind, const int32_t* words, int32_t flags, int hidden) {
    // Picks the instantiation for a kind known only at run time. Kinds with a text, such as
    // DF_REC_TEXT and DF_REC_INSTANCE, are not in the list and give 0. A new fixed kind needs its
    // own case here.
    int (*write)(DF_Segment*, int32_t, const int32_t*, int32_t, int) = nullptr;
    switch (kind) {
    case DF_REC_POINT: write = write_fixed<DF_REC_POINT>; break;
    case DF_REC_LINE: write = write_fixed<DF_REC_LINE>; break;
    case DF_REC_BOX6: write = write_fixed<DF_REC_BOX6>; break;
    case DF_REC_BOX7: write = write_fixed<DF_REC_BOX7>; break;
    case DF_REC_BOX9: write = write_fixed<DF_REC_BOX9>; break;
    case DF_REC_CIRCLE: write = write_fixed<DF_REC_CIRCLE>; break;
    case DF_REC_ARC: write = write_fixed<DF_REC_ARC>; break;
    case DF_REC_QUAD: write = write_fixed<DF_REC_QUAD>; break;
    case DF_REC_KIND36: write = write_fixed<DF_REC_KIND36>; break;
    case DF_REC_WALL: write = write_fixed<DF_REC_WALL>; break;
    default: return 0;
    }
    // Default arguments do not apply through a function pointer, so all five are passed. The
    // rotation is fixed at 0, as this function has no parameter for it.
    return words ? write(seg, 0, words, flags, hidden) : 0;
}

int DF_WriteText(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, const char* text) {
    if (!iDF_CheckSegment(seg) || text == nullptr) return 0;
    size_t n = std::strlen(text);
    if (n > MAX_TEXT) return 0;
    DF_RecordFields f = new_fields(DF_REC_TEXT, rotation);
    f.points[0] = DF_Point{x, y};
    // The view refers to the caller's characters without copying them. That suffices because the
    // record is encoded before this function returns.
    f.text = std::string_view(text, n);
    return write_fields(seg, f);
}

namespace {

// The fields of an instance record of the symbol segment `symbol`. Its box is `known` when
// given, else measured.
DF_RecordFields instance_fields(DF_Segment* symbol, std::string_view name, int32_t x, int32_t y,
                                int32_t rotation, int32_t stored_rotation, float scale_x,
                                float scale_y, const DF_Rect* known = nullptr) {
    // Two rotations are taken: `rotation` is used for measuring the box, `stored_rotation` goes
    // into the record. They differ when the caller's angle lies outside one turn.
    DF_RecordFields f = new_fields(DF_REC_INSTANCE, stored_rotation);
    f.points[0] = DF_Point{x, y};
    // The category is copied from the symbol at the time of placing.
    iDF_SetFieldAt(f, DF_INSTANCE_CATEGORY, symbol->category);
    iDF_SetFloatAt(f, DF_INSTANCE_SCALE_X, scale_x);
    iDF_SetFloatAt(f, DF_INSTANCE_SCALE_Y, scale_y);
    DF_Rect box;
    // Measuring passes name.data() on without a length, so `name` must view a NUL-terminated
    // string, as it does in both callers.
    if (known) box = *known;
    else iDF_PlacedBoxOf(symbol, name.data(), rotation, scale_x, scale_y, x, y, &box);
    // The box takes four consecutive 32-bit words, at offsets 0, 4, 8 and 12 from DF_INSTANCE_BOX.
    iDF_SetFieldAt(f, DF_INSTANCE_BOX, box.left);
    iDF_SetFieldAt(f, DF_INSTANCE_BOX + 4, box.top);
    iDF_SetFieldAt(f, DF_INSTANCE_BOX + 8, box.right);
    iDF_SetFieldAt(f, DF_INSTANCE_BOX + 12, box.bottom);
    f.text = name;
    return f;
}

} // namespace

int DF_WriteInstance(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                     float scale_y, const char* name) {
    // The null box asks for the box to be measured from the symbol.
    return DF_WriteInstanceBoxed(seg, x, y, rotation, scale_x, scale_y, name, nullptr);
}

int DF_WriteInstanceBoxed(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                          float scale_y, const char* name, const DF_Rect* box) {
    if (!iDF_CheckSegment(seg) || name == nullptr) return 0;
    size_t n = std::strlen(name);
    if (n > MAX_NAME) return 0;
    // The symbol must already exist in the drawing that `seg` belongs to; an unknown name is
    // refused before anything is written.
    DF_Segment* symbol = DF_FindSegment(seg->file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    // The stored angle is the remainder, which keeps the sign of the angle given: 450 is stored as
    // 90 and -450 as -90. The box is measured with the full angle. A box supplied by the caller is
    // stored as it is, without being compared with the symbol.
    DF_RecordFields f = instance_fields(symbol, std::string_view(name, n), x, y, rotation,
                                        rotation % 360, scale_x, scale_y, box);
    if (!write_fields(seg, f)) return 0;
    // Counted only once the record is placed, so that a failed write leaves the symbol's count as
    // it was.
    symbol->ref_count++;
    return 1;
}

int DF_PlacedBox(DF_File* file, const char* name, int32_t rotation, float scale_x, float scale_y,
                 int32_t x, int32_t y, DF_Rect* box) {
    if (!iDF_CheckFile(file) || name == nullptr || box == nullptr) return 0;
    DF_Segment* symbol = DF_FindSegment(file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    // The same measurement that instance_fields makes, so a box obtained here can be given to
    // DF_WriteInstanceBoxed with the same arguments.
    iDF_PlacedBoxOf(symbol, name, rotation, scale_x, scale_y, x, y, box);
    return 1;
}

int iDF_CopyInstance(DF_Segment* source, DF_Segment* destination) {
    DF_RecordFields from;
    if (!cursor_fields(source, DF_REC_INSTANCE, from) || !iDF_CheckSegment(destination)) return 0;
    char name[132];
    copy_out(from.text, name, sizeof name);
    // The symbol is looked up by name in the destination's drawing, which may be another one than
    // the source's. It is not copied along: without a symbol of that name there, the copy is
    // refused.
    DF_Segment* symbol = DF_FindSegment(destination->file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    // The box is measured anew instead of being taken from the source record, because the
    // destination's symbol of that name may have another shape. The angle comes from a record, so
    // the same value serves for measuring and storing.
    DF_RecordFields f = instance_fields(symbol, name, from.points[0].x, from.points[0].y,
                                        from.rotation, from.rotation,
                                        iDF_FloatAt(from, DF_INSTANCE_SCALE_X),
                                        iDF_FloatAt(from, DF_INSTANCE_SCALE_Y));
    // The attached block goes along as a new block of the destination's drawing.
    uint32_t length = 0, tag = 0;
    void* data = DF_GetAttachedData(source, &length, &tag);
    DF_PropertyBlock* copy = nullptr;
    if (data != nullptr) {
        void* fresh = DF_AttachData(destination, length, tag, 0);
        if (fresh == nullptr) return 0;
        std::memcpy(fresh, data, length);
        // The record refers to its block by key, not by address, so the block that owns the fresh
        // bytes is looked up to get the key. The cast carries the key's 32 bits over unchanged.
        copy = iDF_PropertyBlockOf(destination->file, static_cast<uint8_t*>(fresh));
        iDF_SetFieldAt(f, DF_INSTANCE_ATTACHED, static_cast<int32_t>(copy->key));
    }
    if (!write_fields(destination, f)) {
        if (copy) { // no record refers to it: it must not be saved
            // Swapping with an empty vector releases the memory, which clear() need not do. The
            // data pointer is then reset so that it does not dangle; a null one marks a block
            // without data, as DF_GetHouseProperty tests it.
            std::vector<uint8_t>().swap(copy->storage);
            copy->data = nullptr;
            copy->length = 0;
        }
        return 0;
    }
    symbol->ref_count++; // the copy places the symbol as DF_WriteInstance would
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Readers

int DF_ReadPoint(DF_Segment* seg, int32_t* x, int32_t* y) {
    // The stored rotation of a point is not reported; the null makes read_fixed skip it.
    return read_words<DF_REC_POINT>(seg, {x, y}, nullptr);
}

int DF_ReadLine(DF_Segment* seg, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2,
                int32_t* rotation) {
    return read_words<DF_REC_LINE>(seg, {x1, y1, x2, y2}, rotation);
}

int DF_ReadBox6(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    return read_box<DF_REC_BOX6>(seg, rect, rotation);
}
int DF_ReadBox7(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    return read_box<DF_REC_BOX7>(seg, rect, rotation);
}
int DF_ReadBox9(DF_Segment* seg, DF_Rect* rect, int32_t* rotation) {
    return read_box<DF_REC_BOX9>(seg, rect, rotation);
}

int DF_ReadCircle(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* radius) {
    return read_words<DF_REC_CIRCLE>(seg, {x, y, radius}, nullptr);
}

int DF_ReadArc(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* radius, int32_t* start,
               int32_t* end, int32_t* rotation) {
    return read_words<DF_REC_ARC>(seg, {x, y, radius, start, end}, rotation);
}

int DF_ReadQuad(DF_Segment* seg, int32_t words[9], int32_t* rotation) {
    // A null `words` is accepted here, unlike in the writer: read_fixed skips it and still
    // delivers the rotation.
    return read_fixed<DF_REC_QUAD>(seg, words, rotation);
}

int DF_ReadKind36(DF_Segment* seg, int32_t words[8], int32_t* rotation) {
    return read_fixed<DF_REC_KIND36>(seg, words, rotation);
}

int DF_ReadWall(DF_Segment* seg, int32_t words[11], int32_t* rotation) {
    return read_fixed<DF_REC_WALL>(seg, words, rotation);
}

int DF_ReadText(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* rotation, char* buffer,
                size_t size) {
    DF_RecordFields f;
    if (!cursor_fields(seg, DF_REC_TEXT, f)) return 0;
    if (x) *x = f.points[0].x;
    if (y) *y = f.points[0].y;
    if (rotation) *rotation = f.rotation;
    // A text too long for the buffer is cut and the result is still 1. With a null buffer or a
    // size of 0 only the numbers are read.
    copy_out(f.text, buffer, size);
    return 1;
}

int DF_ReadInstance(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* rotation, float* scale_x,
                    float* scale_y, char* buffer, size_t size) {
    DF_RecordFields f;
    if (!cursor_fields(seg, DF_REC_INSTANCE, f)) return 0;
    if (x) *x = f.points[0].x;
    if (y) *y = f.points[0].y;
    // This is the angle as stored: an instance written with 450 reads back as 90.
    if (rotation) *rotation = f.rotation;
    if (scale_x) *scale_x = iDF_FloatAt(f, DF_INSTANCE_SCALE_X);
    if (scale_y) *scale_y = iDF_FloatAt(f, DF_INSTANCE_SCALE_Y);
    copy_out(f.text, buffer, size);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Modifiers

int DF_ModifyPoint(DF_Segment* seg, int32_t x, int32_t y) {
    const int32_t w[] = {x, y};
    // Sets the record's rotation to 0, as the writer does.
    return modify_fixed(seg, DF_REC_POINT, w, 0);
}

int DF_ModifyLine(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rotation,
                  int32_t flags) {
    const int32_t w[] = {x1, y1, x2, y2};
    if (!modify_fixed(seg, DF_REC_LINE, w, rotation)) return 0;
    // The record is fetched again because modify_fixed does not hand out its bytes. It cannot be
    // empty here, since modify_fixed has just stored into it.
    uint8_t* p = iDF_CursorRecord(seg).data();
    // The flags byte is set directly in the record, apart from the fields stored above. Of the
    // modifiers, only this one takes flags.
    p[DF_RECORD_FLAGS] = static_cast<uint8_t>(flags);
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
    return modify_fixed(seg, DF_REC_CIRCLE, w, 0);
}

int DF_ModifyArc(DF_Segment* seg, int32_t x, int32_t y, int32_t radius, int32_t start, int32_t end,
                 int32_t rotation) {
    const int32_t w[] = {x, y, radius, start, end};
    return modify_fixed(seg, DF_REC_ARC, w, rotation);
}

int DF_ModifyQuad(DF_Segment* seg, const int32_t words[9], int32_t rotation) {
    // modify_fixed reads the words unchecked, so a null array is stopped here; the record then
    // stays as it is.
    return words ? modify_fixed(seg, DF_REC_QUAD, words, rotation) : 0;
}

int DF_ModifyKind36(DF_Segment* seg, const int32_t words[8], int32_t rotation) {
    return words ? modify_fixed(seg, DF_REC_KIND36, words, rotation) : 0;
}

int DF_ModifyWall(DF_Segment* seg, const int32_t words[11], int32_t rotation) {
    return words ? modify_fixed(seg, DF_REC_WALL, words, rotation) : 0;
}

// Moves and turns a text but cannot change its characters, whose length is fixed by the record
// already in place.
int DF_ModifyText(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation) {
    DF_RecordFields f;
    std::span<uint8_t> rec;
    if (!cursor_fields(seg, DF_REC_TEXT, f, &rec)) return 0;
    f.points[0] = DF_Point{x, y};
    f.rotation = rotation;
    iDF_StoreFields(f, rec);
    modified(seg);
    return 1;
}

int DF_ModifyInstance(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                      float scale_y) {
    DF_RecordFields f;
    std::span<uint8_t> rec;
    if (!cursor_fields(seg, DF_REC_INSTANCE, f, &rec)) return 0;
    f.points[0] = DF_Point{x, y};
    f.rotation = rotation;
    iDF_SetFloatAt(f, DF_INSTANCE_SCALE_X, scale_x);
    iDF_SetFloatAt(f, DF_INSTANCE_SCALE_Y, scale_y);
    iDF_StoreFields(f, rec);
    // This works on the record's bytes, not on `f`, so it has to follow iDF_StoreFields: called
    // earlier, it would find the old position, angle and scales there. The name stays the same, so
    // no symbol's ref_count changes.
    iDF_RefreshInstanceBox(seg, rec);
    modified(seg);
    return 1;
}
