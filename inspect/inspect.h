// inspect/inspect.h -- the inspection library: one read-only view of a drawing of either
// format, the legacy 2-D drawings through the legacy reader (nothing is converted) and
// current-format drawings through the store. It lists the segments and the drawing properties,
// walks a segment yielding every record decoded with the graphic state in force for it, measures
// extents, and checks a drawing for every problem the readers meet. dfinfo, dfrender (through
// render/) and the Python module read drawings through here only.
//
// Neither reader writes the file it reads: the legacy reader only reads, and the store opens
// current-format drawings in mode "r", whose handle never writes (open_writable opens them
// "rw" for a caller that changes and saves them through the store).
//
// Sections: records; texts; the drawing; problems (the --check walk).
#ifndef DF_INSPECT_INSPECT_H
#define DF_INSPECT_INSPECT_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dfdraw/df.h"

struct DF_File;
struct LegacyFile;

namespace dfr {

enum class Format { Legacy, Current };

// Segment kinds, shared by both formats.
inline constexpr int KIND_SYSTEM = DF_KIND_SYSTEM;
inline constexpr int KIND_LAYER = DF_KIND_LAYER;
inline constexpr int KIND_SYMBOL = DF_KIND_SYMBOL;

// A rectangle in drawing units, left/top the minima. `empty` when nothing was measured.
struct Box {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool empty = true;
    void add(int32_t x, int32_t y);
    void add(const Box& b);
};

// ---------------------------------------------------------------------------------------------
// Records

// What a record is, in both formats (record kinds carry the same numbers in both).
enum class Shape {
    Point,      // 4
    Line,       // 5
    Box,        // 6
    RoundedBox, // 7
    Box9,       // 9, drawn as a box
    Circle,     // 8
    Arc,        // 10
    Quad,       // 12, four-point figure
    Text,       // 13
    Instance,   // 14
    Property,   // 32
    Kind36,     // 36
    Wall,       // 37 (current format)
    State,      // a state record: an attribute name and its value
    Other,      // any other record (segment entries, data blocks, kinds without a meaning)
};

// The graphic state in force for a record. Colours are 0x00BBGGRR (legacy palette numbers are
// looked up by the legacy reader).
struct GraphicState {
    int32_t color = 0;
    int32_t line_style = 0;
    int32_t line_weight = 0;
    int32_t fill_style = 0;
    int32_t fill_color = DF_DEFAULT_FILL_COLOR;
    int32_t text_height = DF_DEFAULT_TEXT_HEIGHT;
    int32_t text_width = DF_DEFAULT_TEXT_WIDTH;
    int32_t text_angle = 0; // legacy attribute 35; the current format turns texts by rotation
};
// The graphic state in force at the cursor of a current-format segment, read through the
// store's getters.
GraphicState current_state(DF_Segment* seg);

struct Pt {
    int32_t x = 0;
    int32_t y = 0;
};

// One record, decoded. Which fields mean something depends on `shape`:
//   Point       pts[0]
//   Line        pts[0] start, pts[1] end; rotation turns the end about the start
//   Box...      pts[0], pts[1] two opposite corners; rotation about the centre
//   Circle      pts[0] centre, radius
//   Arc         pts[0] centre, radius, start and end angle; rotation is added to both
//   Quad        pts[0..3]; params[0] the ninth word; rotation about the middle of pts[0], pts[1]
//   Text        pts[0] insertion point, text; rotation (current) or the state's text angle
//   Instance    pts[0] where the symbol's own coordinates (0, 0) land, rotation, scale_x,
//               scale_y, text the symbol's name
//   Property    text the name, value the value
//   Kind36      pts[0], pts[1] the points, pts[2] the spread; params type, the parameter
//               words (and in a legacy drawing the width)
//   Wall        pts[0], pts[1] the ends, width
//   State       text the attribute name, value its value as text
// `npts` says how many points are set. Angles are whole degrees, 0 toward +x and 90 toward -y.
struct Record {
    size_t segment = 0; // index into Drawing::segments()
    int64_t index = 0;  // position in the segment's stream, counting every record but links
    int kind = 0;       // the format's record kind
    Shape shape = Shape::Other;
    std::array<Pt, 4> pts{};
    int npts = 0;
    int32_t radius = 0;
    int32_t start_angle = 0;
    int32_t end_angle = 0;
    int32_t rotation = 0;
    int32_t width = 0;
    double scale_x = 1.0;
    double scale_y = 1.0;
    std::vector<int32_t> params;
    std::string text;
    std::string value;
    int flags = 0; // the flags byte
    bool hidden = false;
    bool selected = false;
    GraphicState state;
};

// The name of a record kind of `format` ("line", "box", "color", "property", ...); kinds
// without a name are "kind-N".
std::string kind_name(Format format, int kind);
// "system", "layer", "symbol", or "kind-N".
std::string segment_kind_name(int kind);

struct SegmentInfo {
    std::string name;
    int kind = 0;
    int32_t value = 0; // legacy directory value; entry word 6 of a current-format segment
};

// ---------------------------------------------------------------------------------------------
// Texts: what a record's text (a name, a value) shows as. The formats store bytes without saying
// their encoding; every program, the pictures and the Python module show them by one rule:
// a text that is valid UTF-8 is UTF-8, any other is read byte by byte in the legacy code page,
// Windows-1252 (the code page of the Windows machines the legacy drawings come from) unless
// another one is named. Control characters show as U+FFFD. The result is always valid UTF-8.

class TextEncoding {
  public:
    TextEncoding(); // Windows-1252
    // The legacy code page `name`, an iconv name ("ISO-8859-15", "CP850", "SHIFT_JIS"; "" and
    // "WINDOWS-1252" the default). False with `error` set when iconv knows no such name.
    static bool named(const std::string& name, TextEncoding& out, std::string& error);
    const std::string& name() const { return name_; }
    // `bytes` as text to show, in UTF-8. A byte that begins no character of the code page
    // shows as U+FFFD.
    std::string display(std::string_view bytes) const;

  private:
    std::string name_;
    bool iconv_ = false;
};

// `bytes` shown by the rule above with the default code page.
std::string display_text(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Problems met by a walk (the --check walk, and every walk that reports damage)

struct Problem {
    std::string where; // "segment 2 (WALLS) record 17", or "file" for what loading met
    std::string text;
};

// Where reports go outside the walks that collect them (a program puts the drawing's name in
// front); installed at once, and again after every collecting walk.
void set_report_sink(std::function<void(const char* title, const char* text)> sink);

// ---------------------------------------------------------------------------------------------
// The drawing

class Drawing {
  public:
    // Opens `path` read-only in whichever format it is. Null with `error` set when it is no
    // drawing or cannot be read. Reports that the readers make meanwhile go to the report hook
    // as usual (see platform.h); `load_problems` receives them as well.
    static std::unique_ptr<Drawing> open(const std::string& path, std::string& error);
    // As open, but a current-format drawing is opened "rw", so that the caller can change it
    // through store() and save it. Null with `error` set for a legacy drawing too.
    static std::unique_ptr<Drawing> open_writable(const std::string& path, std::string& error);
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    Format format() const { return format_; }
    const std::string& path() const { return path_; }
    const std::string& version() const { return version_; } // "V1.0", "V0.3", "V2.0"
    int64_t file_size() const { return file_size_; }
    const std::string& tag() const { return tag_; }
    // The "$name" property, empty when there is none.
    std::string title();

    const std::vector<SegmentInfo>& segments() const { return segments_; }
    // The store's handle of a current-format drawing (null for a legacy one). After a change
    // through it that may add or remove segments (a property, a save), refresh() lists the
    // segments again; records already walked keep their indexes only if the list is the same.
    DF_File* store() const { return current_; }
    void refresh();
    // The index of the symbol segment `name`, or none.
    std::optional<size_t> find_symbol(const std::string& name) const;

    // Every record of segment `i` in stream order (links left out, the end record too), each
    // handed to `fn` with the state in force. A walk that meets damage ends there; what the
    // reader reported, and why the walk stopped, go to `problems` when it is given.
    void walk(size_t i, const std::function<void(const Record&)>& fn,
              std::vector<Problem>* problems = nullptr);

    // The same records one at a time, for callers that take them as they need them: rewind(i)
    // puts segment `i` before its first record, and each step(i, r) decodes the next one into
    // `r` (indexes counted from the rewind), false once the walk has ended. Steps and walks of
    // a segment share its cursor: after a walk, segment_extents(), extents(), properties() or
    // check() the caller rewinds and steps past what it has seen to go on.
    void rewind(size_t i);
    bool step(size_t i, Record& r);
    // Why the last walk or steps of segment `i` ended before its end record, as walk() reports
    // it ("walk stopped: ..."); empty when they reached it.
    std::string stop_reason(size_t i) const;

    // Box of segment `i` and of the whole drawing (every layer), as the reader measures them
    // (hidden records left out).
    Box segment_extents(size_t i);
    Box extents();
    // The "$limits" rectangle as stored (left need not lie below right); empty when the
    // drawing has none of its four properties.
    Box limits();
    // The drawing properties of the "attributes" segment, in stream order.
    std::vector<std::pair<std::string, std::string>> properties();

    // Every problem of the drawing: what loading reported, what every walk reports, and the
    // structural checks (directory entries without a segment, instances of missing symbols,
    // symbols that place themselves, walks that end before their end record). Where the legacy
    // reader counts more damage than those lines name (a file cut short, damage in the
    // directory), a line at "file" says what it met first and how many problems in all.
    std::vector<Problem> check();
    // What the readers reported while the drawing was loaded.
    const std::vector<Problem>& load_problems() const;

  private:
    Drawing() = default;
    static std::unique_ptr<Drawing> open_as(const std::string& path, std::string& error,
                                            bool writable);
    void check_directory(std::vector<Problem>& out);
    std::string stop_reason_legacy(size_t i) const;
    std::string stop_reason_current(size_t i) const;

    Format format_ = Format::Current;
    std::string path_;
    std::string version_;
    std::string tag_;
    int64_t file_size_ = 0;
    LegacyFile* legacy_ = nullptr;
    DF_File* current_ = nullptr;
    std::vector<void*> handles_; // LegacySegment* or DF_Segment*, parallel to segments_
    std::vector<int64_t> step_index_; // the index the next step() of each segment gives
    std::vector<SegmentInfo> segments_;
    std::vector<Problem> load_problems_;
    std::unordered_map<std::string, size_t> symbols_;
};

// The symbol segments (by index) that place themselves, directly or through other symbols, and
// every symbol that places one of them: what a picture or a DXF block must not expand.
// `records_of(i)` gives the records of symbol segment i (its instances among them).
std::set<size_t> self_placing_symbols(
    const Drawing& d, const std::function<const std::vector<Record>&(size_t)>& records_of);

} // namespace dfr

#endif
