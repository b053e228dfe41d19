// df/properties.cpp -- drawing properties: "$"-named settings kept as "name=value" property
// records in the system segment "attributes", sorted by name; their string and typed forms, the
// name tables of the enumerated ones, the properties the store knows, segment descriptions and
// the defaults of a new drawing.
//
// Sections: the "attributes" segment and its entries; string operations; typed operations; name
// tables; known properties; segment descriptions; defaults.
//
// Entries stand in ascending byte order of their names (strcmp). Every operation finds a name by
// walking the entries from the first one to the first whose name is not smaller, which is also
// where a new entry goes. Typed forms as text:
//   TYPE            STORED TEXT                              ABSENT MEANS
//   boolean         "1"; false removes the entry             false (any entry reads as true)
//   integer, long   decimal, "-" for negatives; 0 removes    0
//   enumerated      the name at the index in its table       index -1
//   rectangle       longs NAME.top, .left, .right, .bottom   0 for each side
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "df/df_internal.h"

namespace {

constexpr char ATTRIBUTES_NAME[] = "attributes";
// The longest name and value of an entry, and the buffers an entry is read through.
constexpr size_t ENTRY_NAME_MAX = 80;
constexpr size_t ENTRY_VALUE_MAX = 128;
constexpr size_t NAME_BUFFER = ENTRY_NAME_MAX + 1;
constexpr size_t VALUE_BUFFER = ENTRY_VALUE_MAX + 1;

// The properties the store knows.
constexpr char PROP_NAME[] = "$name";
constexpr char PROP_UNITS[] = "$units";
constexpr char PROP_BACKGROUND[] = "$background";
constexpr char PROP_BLUEPRINT[] = "$blueprint";
constexpr char PROP_PAPER[] = "$paper";
constexpr char PROP_LIMITS[] = "$limits";
constexpr char PROP_HOUSE[] = "$houseproperty";
constexpr char PROP_GRID[] = "$grid";
constexpr char PROP_GRID_X[] = "$grid.x";
constexpr char PROP_GRID_Y[] = "$grid.y";
constexpr char PROP_GRID_THRESHOLD[] = "$grid.threshold";
constexpr char PROP_SNAP[] = "$snap";
constexpr char PROP_SNAP_X[] = "$snap.x";
constexpr char PROP_SNAP_Y[] = "$snap.y";
constexpr char PROP_ORTHOGONAL[] = "$orthogonal";
constexpr char PROP_DIMTEXTHEIGHT[] = "$dimtextheight";
constexpr char PROP_DIMTEXTWIDTH[] = "$dimtextwidth";
constexpr char PROP_DIMMARK[] = "$dimmark";
constexpr char PROP_CURVESEGMENTS[] = "$curvesegments";
constexpr char PROP_WALLWIDTH[] = "$wallwidth";
constexpr char PROP_CROSSHAIRS[] = "$crosshairs";

// Copies `from` into `out` of `size` bytes, cut to size - 1 characters. Nothing for a null or
// empty buffer.
void copy_out(std::string_view from, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    size_t n = std::min(from.size(), size - 1);
    if (n != 0) std::memcpy(out, from.data(), n);
    out[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// The "attributes" segment and its entries

enum class Lookup {
    Found,     // the cursor is on the entry; its value was read
    Absent,    // the cursor is where the entry would go
    NoSegment, // "attributes" cannot be had (invalid handle, no memory)
};

// Walks the entries of `seg` from the first and stops at the first whose name is not smaller
// than `name`: true when it is equal, with its value (cut to 128 characters) in `value`. The
// cursor is left on that entry, or on the end record when every name was smaller. Records
// other than property records are not entries and are passed over.
bool find_entry(DF_Segment* seg, const char* name, char (&value)[VALUE_BUFFER]) {
    char entry[NAME_BUFFER];
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        if (!DF_ReadProperty(seg, entry, sizeof entry, value, sizeof value)) continue;
        int rc = std::strcmp(name, entry);
        if (rc <= 0) {
            if (rc != 0) value[0] = '\0';
            return rc == 0;
        }
    }
    value[0] = '\0';
    return false;
}

// The entry `name` of the drawing; `value` is empty unless it was found.
Lookup lookup(DF_File* file, const char* name, char (&value)[VALUE_BUFFER]) {
    value[0] = '\0';
    if (!iDF_CheckFile(file) || name == nullptr) return Lookup::NoSegment;
    DF_Segment* seg = iDF_AttributesSegment(file);
    if (seg == nullptr) return Lookup::NoSegment;
    return find_entry(seg, name, value) ? Lookup::Found : Lookup::Absent;
}

// Reads the property `name` for a boolean, integer or long getter: DF_Error is 0 afterwards when
// it was found; when it is absent, DF_Error is as before; any other failure leaves its code.
// True when it was found.
bool read_typed(DF_File* file, const char* name, char (&value)[VALUE_BUFFER]) {
    int32_t kept = DF_Error;
    DF_Error = DF_ERR_NONE;
    Lookup rc = lookup(file, name, value);
    if (rc == Lookup::Absent) DF_Error = kept;
    return rc == Lookup::Found;
}

// The number at the start of `text` as atol reads it: leading white space, an optional sign,
// then decimal digits up to the first other character. Values beyond 32 bits saturate.
int32_t parse_long(const char* text) {
    constexpr int64_t LIMIT = int64_t{INT32_MAX} + 1;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min(v * 10 + (*p - '0'), LIMIT);
    if (negative) return static_cast<int32_t>(-v);
    return static_cast<int32_t>(std::min(v, int64_t{INT32_MAX}));
}

} // namespace

DF_Segment* iDF_AttributesSegment(DF_File* file) {
    if (!iDF_CheckFile(file)) return nullptr;
    if (DF_Segment* seg = DF_FindSegment(file, ATTRIBUTES_NAME, DF_KIND_SYSTEM)) return seg;
    if (!DF_CreateSegment(file, ATTRIBUTES_NAME, DF_KIND_SYSTEM)) return nullptr;
    return DF_FindSegment(file, ATTRIBUTES_NAME, DF_KIND_SYSTEM);
}

// ---------------------------------------------------------------------------------------------
// String operations

// 1 when the entry holds `value` afterwards (also when nothing had to be written, and when an
// absent entry is given an empty value, which leaves it absent); 0 for an invalid handle, a null
// name, no "attributes", a name over 80 or a value over 128 characters (DF_Error 16 or 17, the
// entry unchanged) or no room for the record. A null value is the empty text.
int DF_SetProperty(DF_File* file, const char* name, const char* value) {
    if (!iDF_CheckFile(file) || name == nullptr) return 0;
    if (value == nullptr) value = "";
    DF_Segment* seg = iDF_AttributesSegment(file);
    if (seg == nullptr) return 0;
    char old[VALUE_BUFFER];
    bool found = find_entry(seg, name, old);
    if (found && std::strcmp(old, value) == 0) return 1;
    if (!found && value[0] == '\0') return 1;
    // Refused before anything changes, so that the old entry stays.
    if (std::strlen(name) > ENTRY_NAME_MAX) {
        DF_Error = DF_ERR_NAME_TOO_LONG;
        return 0;
    }
    if (std::strlen(value) > ENTRY_VALUE_MAX) {
        DF_Error = DF_ERR_VALUE_TOO_LONG;
        return 0;
    }
    // The cursor then stands on the entry that followed, in front of which the new one goes.
    if (found && !DF_DeleteRecord(seg)) return 0;
    DF_SetInsertMode(seg, 1);
    int rc = DF_WriteProperty(seg, name, value);
    DF_SetInsertMode(seg, 0);
    return rc;
}

// 1 when the entry is gone afterwards (also when there was none, or no "attributes" could be
// had); otherwise the result of the record deletion.
int DF_DeleteProperty(DF_File* file, const char* name) {
    if (!iDF_CheckFile(file) || name == nullptr) return 1;
    DF_Segment* seg = iDF_AttributesSegment(file);
    if (seg == nullptr) return 1;
    char value[VALUE_BUFFER];
    if (!find_entry(seg, name, value)) return 1;
    return DF_DeleteRecord(seg);
}

// `out`, holding the value cut to size - 1 characters; empty (DF_Error 18) when absent.
char* DF_GetProperty(DF_File* file, const char* name, char* out, size_t size) {
    copy_out({}, out, size);
    char value[VALUE_BUFFER];
    Lookup rc = lookup(file, name, value);
    if (rc == Lookup::Absent) DF_Error = DF_ERR_NO_PROPERTY;
    if (rc == Lookup::Found) copy_out(value, out, size);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Typed operations

int DF_SetBoolProperty(DF_File* file, const char* name, int flag) {
    return flag ? DF_SetProperty(file, name, "1") : DF_DeleteProperty(file, name);
}

int DF_GetBoolProperty(DF_File* file, const char* name) {
    char value[VALUE_BUFFER];
    return read_typed(file, name, value) ? 1 : 0;
}

int DF_SetIntProperty(DF_File* file, const char* name, int32_t value) {
    if (value == 0) return DF_DeleteProperty(file, name);
    char text[12]; // "-2147483648" and a NUL
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    return DF_SetProperty(file, name, text);
}

int32_t DF_GetIntProperty(DF_File* file, const char* name) {
    char value[VALUE_BUFFER];
    return read_typed(file, name, value) ? parse_long(value) : 0;
}

// Longs are 32 bits wide, as integers are.
int DF_SetLongProperty(DF_File* file, const char* name, int32_t value) {
    return DF_SetIntProperty(file, name, value);
}

int32_t DF_GetLongProperty(DF_File* file, const char* name) {
    return DF_GetIntProperty(file, name);
}

// Writes the name at `index` of `table`; an index outside the table gives the empty text, which
// leaves an absent property absent.
int DF_SetEnumProperty(DF_File* file, const char* name, int index, int table) {
    char text[16];
    return DF_SetProperty(file, name, iDF_EnumName(index, table, text, sizeof text));
}

// The index of the stored name in `table`, ignoring case; -1 when it is none of them or absent
// (DF_Error 18).
int DF_GetEnumProperty(DF_File* file, const char* name, int table) {
    char value[VALUE_BUFFER];
    return iDF_EnumIndex(DF_GetProperty(file, name, value, sizeof value), table);
}

namespace {

// The name of one side of the rectangle property `name`: "NAME.side".
std::string side_name(const char* name, const char* side) {
    std::string s = name;
    s += '.';
    s += side;
    return s;
}

} // namespace

// 1 when the top side was stored (the other three are set after it, their results ignored) and
// for a null `rect`, which changes nothing; 0 for an invalid handle, a null name or when the top
// side could not be stored.
int DF_SetRectProperty(DF_File* file, const char* name, const DF_Rect* rect) {
    if (!iDF_CheckFile(file) || name == nullptr) return 0;
    if (rect == nullptr) return 1;
    try {
        if (!DF_SetLongProperty(file, side_name(name, "top").c_str(), rect->top)) return 0;
        DF_SetLongProperty(file, side_name(name, "left").c_str(), rect->left);
        DF_SetLongProperty(file, side_name(name, "right").c_str(), rect->right);
        DF_SetLongProperty(file, side_name(name, "bottom").c_str(), rect->bottom);
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return 0;
    }
    return 1;
}

// Reads the four sides into `out`, the smaller vertical value as top. 1, also for a null `out`;
// 0 with `out` all zero for an invalid handle or a null name.
int DF_GetRectProperty(DF_File* file, const char* name, DF_Rect* out) {
    if (!iDF_CheckFile(file) || name == nullptr) {
        if (out) *out = DF_Rect{};
        return 0;
    }
    if (out == nullptr) return 1;
    try {
        int32_t top = DF_GetLongProperty(file, side_name(name, "top").c_str());
        out->left = DF_GetLongProperty(file, side_name(name, "left").c_str());
        out->right = DF_GetLongProperty(file, side_name(name, "right").c_str());
        int32_t bottom = DF_GetLongProperty(file, side_name(name, "bottom").c_str());
        out->top = std::min(top, bottom);
        out->bottom = std::max(top, bottom);
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        *out = DF_Rect{};
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Name tables

namespace {

constexpr std::array<std::string_view, 6> UNITS_NAMES = {"none",   "english", "metric",
                                                         "feet",   "inches",  "decimal"};
constexpr std::array<std::string_view, 12> PAPER_NAMES = {
    "none", "A", "B", "C", "D", "E", "A0", "A1", "A2", "A3", "A4", "Custom"};
constexpr std::array<std::string_view, 3> DIMMARK_NAMES = {"none", "arrow", "tick"};

// Width and height of each paper, by paper index, in the drawing's paper units.
struct PaperSize {
    int32_t width;
    int32_t height;
};
constexpr std::array<PaperSize, PAPER_NAMES.size()> PAPER_SIZES = {{
    {0, 0},   // none
    {11, 8},  // A
    {17, 11}, // B
    {22, 17}, // C
    {34, 22}, // D
    {44, 34}, // E
    {11, 8},  // A0
    {11, 8},  // A1
    {11, 8},  // A2
    {11, 8},  // A3
    {11, 8},  // A4
    {0, 0},   // Custom
}};

// The names of `table`; none for a table that does not exist.
std::span<const std::string_view> table_names(int table) {
    switch (table) {
    case DF_TABLE_UNITS: return UNITS_NAMES;
    case DF_TABLE_PAPER: return PAPER_NAMES;
    case DF_TABLE_DIMMARK: return DIMMARK_NAMES;
    default: return {};
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are the same text when ASCII letters are compared ignoring case.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

} // namespace

// `out` holding the name at `index` of `table`, cut to size - 1 characters; empty for an index
// outside the table.
char* iDF_EnumName(int index, int table, char* out, size_t size) {
    std::span<const std::string_view> names = table_names(table);
    bool inside = index >= 0 && static_cast<size_t>(index) < names.size();
    copy_out(inside ? names[static_cast<size_t>(index)] : std::string_view(), out, size);
    return out;
}

// The index of the first name of `table` equal to `text` ignoring case, or -1.
int iDF_EnumIndex(const char* text, int table) {
    if (text == nullptr) return -1;
    std::span<const std::string_view> names = table_names(table);
    for (size_t i = 0; i < names.size(); ++i)
        if (equal_ignoring_case(names[i], text)) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Known properties

int DF_SetName(DF_File* file, const char* text) { return DF_SetProperty(file, PROP_NAME, text); }
char* DF_GetName(DF_File* file, char* out, size_t size) {
    return DF_GetProperty(file, PROP_NAME, out, size);
}

int DF_SetUnits(DF_File* file, int index) {
    return DF_SetEnumProperty(file, PROP_UNITS, index, DF_TABLE_UNITS);
}
int DF_GetUnits(DF_File* file) { return DF_GetEnumProperty(file, PROP_UNITS, DF_TABLE_UNITS); }

int DF_SetBackground(DF_File* file, int32_t value) {
    return DF_SetIntProperty(file, PROP_BACKGROUND, value);
}
int32_t DF_GetBackground(DF_File* file) { return DF_GetIntProperty(file, PROP_BACKGROUND); }

int DF_SetBlueprint(DF_File* file, int flag) {
    return DF_SetBoolProperty(file, PROP_BLUEPRINT, flag);
}
int DF_GetBlueprint(DF_File* file) { return DF_GetBoolProperty(file, PROP_BLUEPRINT); }

// "$paper" names the paper; the rectangle "$paper" is `rect`, or without one the paper's size
// from left 0, top 0. The result of setting the rectangle, or 0 when the name could not be set.
int DF_SetPaper(DF_File* file, int index, const DF_Rect* rect) {
    if (!iDF_CheckFile(file)) return 0;
    if (!DF_SetEnumProperty(file, PROP_PAPER, index, DF_TABLE_PAPER)) return 0;
    if (rect != nullptr) return DF_SetRectProperty(file, PROP_PAPER, rect);
    bool inside = index >= 0 && static_cast<size_t>(index) < PAPER_SIZES.size();
    PaperSize size = inside ? PAPER_SIZES[static_cast<size_t>(index)] : PaperSize{0, 0};
    DF_Rect sheet = {0, 0, size.width, size.height};
    return DF_SetRectProperty(file, PROP_PAPER, &sheet);
}

// The paper index (-1 when none is stored); the rectangle "$paper" into `out` when given.
int DF_GetPaper(DF_File* file, DF_Rect* out) {
    DF_GetRectProperty(file, PROP_PAPER, out);
    return DF_GetEnumProperty(file, PROP_PAPER, DF_TABLE_PAPER);
}

int DF_SetLimits(DF_File* file, const DF_Rect* rect) {
    return DF_SetRectProperty(file, PROP_LIMITS, rect);
}
int DF_GetLimits(DF_File* file, DF_Rect* out) { return DF_GetRectProperty(file, PROP_LIMITS, out); }

// Stores the key of the property block whose bytes are `data`. 1 without a change when `data`
// is no block of the drawing.
int DF_SetHouseProperty(DF_File* file, void* data) {
    if (!iDF_CheckFile(file)) return 0;
    const DF_PropertyBlock* block = iDF_PropertyBlockOf(file, static_cast<const uint8_t*>(data));
    if (block == nullptr) return 1;
    // The key goes into the integer's 32 bits as it is; reading it back gives the same bits.
    return DF_SetIntProperty(file, PROP_HOUSE, static_cast<int32_t>(block->key));
}

// 1 with the data of the block named by "$houseproperty" in `out`; 0 with null when the
// property is absent or names no block that still has data.
int DF_GetHouseProperty(DF_File* file, void** out) {
    uint32_t key = static_cast<uint32_t>(DF_GetIntProperty(file, PROP_HOUSE));
    const DF_PropertyBlock* block = key != 0 ? iDF_FindPropertyBlock(file, key) : nullptr;
    void* data = block != nullptr ? block->data : nullptr;
    if (out) *out = data;
    return data != nullptr ? 1 : 0;
}

uint32_t iDF_HousePropertyKey(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    DF_Segment* seg = DF_FindSegment(file, ATTRIBUTES_NAME, DF_KIND_SYSTEM);
    if (seg == nullptr) return 0;
    DF_CursorKeeper keep(seg);
    char value[VALUE_BUFFER];
    if (!find_entry(seg, PROP_HOUSE, value)) return 0;
    return static_cast<uint32_t>(parse_long(value));
}

// "$grid" on or off, the spacing when given, then the threshold: its result, or 0 when "$grid"
// could not be set.
int DF_SetGrid(DF_File* file, int flag, const int32_t spacing[2], int16_t threshold) {
    if (!iDF_CheckFile(file)) return 0;
    if (!DF_SetBoolProperty(file, PROP_GRID, flag)) return 0;
    if (spacing != nullptr) {
        DF_SetLongProperty(file, PROP_GRID_X, spacing[0]);
        DF_SetLongProperty(file, PROP_GRID_Y, spacing[1]);
    }
    return DF_SetIntProperty(file, PROP_GRID_THRESHOLD, threshold);
}

int DF_GetGrid(DF_File* file, int32_t spacing[2], int16_t* threshold) {
    if (spacing != nullptr) {
        spacing[0] = DF_GetLongProperty(file, PROP_GRID_X);
        spacing[1] = DF_GetLongProperty(file, PROP_GRID_Y);
    }
    if (threshold != nullptr)
        *threshold = static_cast<int16_t>(DF_GetIntProperty(file, PROP_GRID_THRESHOLD));
    return DF_GetBoolProperty(file, PROP_GRID);
}

// 1 once "$snap" was set; the spacing, when given, follows with its results ignored.
int DF_SetSnap(DF_File* file, int flag, const int32_t spacing[2]) {
    if (!iDF_CheckFile(file)) return 0;
    if (!DF_SetBoolProperty(file, PROP_SNAP, flag)) return 0;
    if (spacing != nullptr) {
        DF_SetLongProperty(file, PROP_SNAP_X, spacing[0]);
        DF_SetLongProperty(file, PROP_SNAP_Y, spacing[1]);
    }
    return 1;
}

int DF_GetSnap(DF_File* file, int32_t spacing[2]) {
    if (spacing != nullptr) {
        spacing[0] = DF_GetLongProperty(file, PROP_SNAP_X);
        spacing[1] = DF_GetLongProperty(file, PROP_SNAP_Y);
    }
    return DF_GetBoolProperty(file, PROP_SNAP);
}

int DF_SetOrthogonal(DF_File* file, int flag) {
    return DF_SetBoolProperty(file, PROP_ORTHOGONAL, flag);
}
int DF_GetOrthogonal(DF_File* file) { return DF_GetBoolProperty(file, PROP_ORTHOGONAL); }

int DF_SetDimTextHeight(DF_File* file, int32_t value) {
    return DF_SetLongProperty(file, PROP_DIMTEXTHEIGHT, value);
}
int32_t DF_GetDimTextHeight(DF_File* file) { return DF_GetLongProperty(file, PROP_DIMTEXTHEIGHT); }

int DF_SetDimTextWidth(DF_File* file, int32_t value) {
    return DF_SetLongProperty(file, PROP_DIMTEXTWIDTH, value);
}
int32_t DF_GetDimTextWidth(DF_File* file) { return DF_GetLongProperty(file, PROP_DIMTEXTWIDTH); }

int DF_SetDimMark(DF_File* file, int index) {
    return DF_SetEnumProperty(file, PROP_DIMMARK, index, DF_TABLE_DIMMARK);
}
int DF_GetDimMark(DF_File* file) {
    return DF_GetEnumProperty(file, PROP_DIMMARK, DF_TABLE_DIMMARK);
}

int DF_SetCurveSegments(DF_File* file, int16_t value) {
    return DF_SetIntProperty(file, PROP_CURVESEGMENTS, value);
}
int16_t DF_GetCurveSegments(DF_File* file) {
    return static_cast<int16_t>(DF_GetIntProperty(file, PROP_CURVESEGMENTS));
}

int DF_SetWallWidth(DF_File* file, int32_t value) {
    return DF_SetLongProperty(file, PROP_WALLWIDTH, value);
}
int32_t DF_GetWallWidth(DF_File* file) { return DF_GetLongProperty(file, PROP_WALLWIDTH); }

int DF_SetCrosshairs(DF_File* file, int flag) {
    return DF_SetBoolProperty(file, PROP_CROSSHAIRS, flag);
}
int DF_GetCrosshairs(DF_File* file) { return DF_GetBoolProperty(file, PROP_CROSSHAIRS); }

// ---------------------------------------------------------------------------------------------
// Segment descriptions: the drawing property named after the segment

// 1 for a valid segment, whether or not the property could be stored; 0 otherwise.
int DF_SetSegmentDescription(DF_Segment* seg, const char* text) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_SetProperty(seg->file, seg->name.c_str(), text);
    return 1;
}

// `out` holding the description, or the segment's name when it has none (empty for an invalid
// segment), cut to size - 1 characters.
char* DF_GetSegmentDescription(DF_Segment* seg, char* out, size_t size) {
    copy_out({}, out, size);
    if (!iDF_CheckSegment(seg)) return out;
    char text[132];
    DF_GetProperty(seg->file, seg->name.c_str(), text, sizeof text);
    copy_out(text[0] != '\0' ? std::string_view(text) : std::string_view(seg->name), out, size);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Defaults of a new drawing

// Sets the default properties in their fixed order, each whatever became of the ones before.
// 1 when every one was set.
int iDF_SetDefaultProperties(DF_File* file, const char* title) {
    if (!iDF_CheckFile(file)) return 0;
    constexpr int32_t CENTRE = 0x7FFFFF;
    const DF_Rect limits = {CENTRE - 100, CENTRE - 100, CENTRE + 100, CENTRE + 100};
    const int32_t unit_spacing[2] = {1, 1};
    // A braced list is evaluated from left to right.
    const std::array<int, 14> results = {
        DF_SetName(file, title),
        DF_SetUnits(file, 1), // english
        DF_SetPaper(file, 5, nullptr), // "E", 44 x 34
        DF_SetLimits(file, &limits),
        DF_SetGrid(file, 1, unit_spacing, 8),
        DF_SetSnap(file, 0, unit_spacing),
        DF_SetBackground(file, 0xFFFFFF),
        DF_SetBlueprint(file, 0),
        DF_SetOrthogonal(file, 0),
        DF_SetCurveSegments(file, 15),
        DF_SetDimTextHeight(file, 0),
        DF_SetDimTextWidth(file, 1),
        DF_SetDimMark(file, 1), // arrow
        DF_SetWallWidth(file, 10),
    };
    return std::all_of(results.begin(), results.end(), [](int rc) { return rc == 1; }) ? 1 : 0;
}
