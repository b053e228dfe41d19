// render/drawing_reader.cpp -- the read-only view of a drawing of either format: opening,
// segments, properties and extents, the record walk of each format, and the --check walk.
//
// Sections: names; report capture; opening; record decoding (legacy, current); walks; steps;
// extents and properties; checks.
//
// Records are decoded from the bytes the readers hand out for the cursor record, which they
// have checked to lie whole inside the loaded file; every field is read only after the record
// is known to be long enough for it. Legacy records are decoded as stored, without the valid
// area of a conversion, so that a picture shows what the file holds.
#include "render/drawing_reader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include "df/df_internal.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_extents.h"
#include "platform/endian.h"
#include "platform/platform.h"

namespace dfr {

// Grows the box to take in one point. While `empty` is set the four sides hold nothing usable, so
// the first point replaces all of them; taking min and max there would mix in stale sides.
void Box::add(int32_t x, int32_t y) {
    if (empty) {
        left = right = x;
        top = bottom = y;
        empty = false;
        return;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
}

// Joins another box by adding two of its opposite corners, which is enough because the point form
// widens each side on its own. An empty box must be skipped, or its meaningless sides would be
// added as real points.
void Box::add(const Box& b) {
    if (b.empty) return;
    add(b.left, b.top);
    add(b.right, b.bottom);
}

// ---------------------------------------------------------------------------------------------
// Names

std::string kind_name(Format format, int kind) {
    switch (kind) {
    case 1: return "link";
    case 2: return "end";
    case 3: return "entry";
    case 4: return "point";
    case 5: return "line";
    case 6: return "box";
    case 7: return "rounded-box";
    case 8: return "circle";
    case 9: return "box-9";
    case 10: return "arc";
    case 12: return "quad";
    case 13: return "text";
    case 14: return "instance";
    case 20: return "attr20";
    case 21: return "attr21";
    case 22: return "text-height";
    case 23: return "text-width";
    case 24: return "color";
    case 25: return "line-style";
    case 26: return "line-weight";
    case 27: return "fill";
    case 28: return "attr28";
    case 29: return "attr29";
    case 30: return "attr30";
    case 31: return "attr31";
    case 32: return "property";
    case 33: return "attr33";
    case 36: return "kind-36";
    case 43: return "attr43";
    case 44: return "attr44";
    default: break;
    }
    // Kinds past the shared table are named per format, since the same number need not mean the
    // same thing in both. Kind 35 gives "text-angle" for a legacy drawing but "kind-35" for a
    // current one, and kind 37 gives "wall" only for a current one.
    if (format == Format::Legacy && kind == 35) return "text-angle";
    if (format == Format::Current) {
        if (kind == 37) return "wall";
        if (kind == 45) return "joint-data";
        if (kind == 46) return "property-block";
    }
    return "kind-" + std::to_string(kind);
}

std::string segment_kind_name(int kind) {
    switch (kind) {
    case KIND_SYSTEM: return "system";
    case KIND_LAYER: return "layer";
    case KIND_SYMBOL: return "symbol";
    default: return "kind-" + std::to_string(kind);
    }
}

namespace {

// Tells which legacy kinds decode as Shape::State. Kind 32 falls in the gap on purpose: it is a
// property and is decoded by its own case. The current format asks iDF_IsStateKind instead.
bool is_legacy_state(int kind) {
    return (kind >= 20 && kind <= 31) || kind == 33 || kind == 35 || kind == 43 || kind == 44;
}

// Builds the place text that problems carry, such as "segment 2 (NAME) record 7". A negative
// record leaves the record part out. The index must be valid, as the name is looked up without a
// check.
std::string where_of(const std::vector<SegmentInfo>& segs, size_t i, int64_t record) {
    std::string s = "segment " + std::to_string(i) + " (" + segs[i].name + ")";
    if (record >= 0) s += " record " + std::to_string(record);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Report capture: while a capture lives, every report the readers make is collected (with
// the place the walk has reached) instead of shown; afterwards reports go where they went.

class Capture {
  public:
    // With a null list the capture does nothing at all, and reports go on to whatever sink is
    // installed. Otherwise the list must outlive this object, since the sink writes straight into
    // it.
    explicit Capture(std::vector<Problem>* out) : out_(out) {
        if (out_ == nullptr) return;
        // The sink holds `this` and reads `where` at the moment of each report, so the owner only
        // has to keep `where` up to date as it moves along.
        pf_set_message_sink([this](const char* title, const char* text) {
            out_->push_back({where, std::string(title) + ": " + text});
        });
    }
    ~Capture() {
        // Restores the base sink, not the one that was installed before. Captures therefore do not
        // nest: when an inner one ends, an outer one still alive stops collecting.
        if (out_ != nullptr) pf_set_message_sink(base_sink());
    }
    // A copy would leave the installed sink pointing at the first object, and two destructors
    // would each reset the sink.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string where = "file";

    // The sink that reports return to after a capture. It starts out empty and is changed through
    // set_report_sink.
    static pf_message_sink& base_sink() {
        static pf_message_sink s;
        return s;
    }

  private:
    std::vector<Problem>* out_;
};

// The text at `at` in `rec`, up to its NUL or the end of the record.
std::string text_at(std::span<const uint8_t> rec, size_t at, size_t max = SIZE_MAX) {
    // A start at or past the end gives an empty text, so callers may ask for a text field in a
    // record that stops right before it.
    if (at >= rec.size()) return {};
    const char* p = reinterpret_cast<const char*>(rec.data() + at);
    // The search for the NUL is held to the smaller of the rest of the record and `max`, so a text
    // without a terminator ends with the record.
    size_t n = strnlen(p, std::min(rec.size() - at, max));
    return std::string(p, n);
}

// Splits at the first '=' only, so "a=b=c" gives text "a" and value "b=c". Without an '=' the
// whole string becomes the text and the value is empty.
void split_property(const std::string& all, Record& r) {
    size_t eq = all.find('=');
    r.text = all.substr(0, eq);
    r.value = eq == std::string::npos ? std::string() : all.substr(eq + 1);
}

// ---------------------------------------------------------------------------------------------
// Legacy records (layouts in legacy/legacy_decode.h): 16-bit fields from offset 2.

int32_t f16(std::span<const uint8_t> rec, size_t i) { return load_i16(rec.data() + 2 + 2 * i); }

// Fills `r` from one legacy record. The caller must have cleared `r` and set `r.state` first,
// because text takes its angle from there, and `rec` must hold at least two bytes. A shape record
// too short for its fields leaves the switch and stays Shape::Other with its kind set, so the walk
// can still hand it on.
void decode_legacy(const LegacySegment* seg, std::span<const uint8_t> rec, Record& r) {
    // The kind is the low six bits of the first byte; the two bits above are masked off, so 0x45
    // and 0x05 both give kind 5.
    r.kind = rec[0] & 0x3f;
    r.flags = rec[1];
    // Hidden comes from the reader's state for the segment, not from the record's own bytes, so it
    // is right only while the reader still stands on this record.
    r.hidden = LegacyIsHidden(seg) != 0;
    // Tells whether the record holds n 16-bit fields after its two leading bytes. Four fields need
    // 2 + 2 * 4 = 10 bytes.
    auto fields = [&](size_t n) { return rec.size() >= 2 + 2 * n; };
    switch (r.kind) {
    case 4:
        if (!fields(2)) break;
        r.shape = Shape::Point;
        r.pts[0] = {f16(rec, 0), f16(rec, 1)};
        r.npts = 1;
        return;
    case 5: case 6: case 7: case 9:
        if (!fields(4)) break;
        r.shape = r.kind == 5 ? Shape::Line : r.kind == 6 ? Shape::Box
                  : r.kind == 7 ? Shape::RoundedBox : Shape::Box9;
        r.pts[0] = {f16(rec, 0), f16(rec, 1)};
        r.pts[1] = {f16(rec, 2), f16(rec, 3)};
        r.npts = 2;
        return;
    case 8:
        if (!fields(3)) break;
        r.shape = Shape::Circle;
        r.pts[0] = {f16(rec, 0), f16(rec, 1)};
        r.npts = 1;
        r.radius = f16(rec, 2);
        return;
    case 10:
        if (!fields(5)) break;
        r.shape = Shape::Arc;
        r.pts[0] = {f16(rec, 0), f16(rec, 1)};
        r.npts = 1;
        r.radius = f16(rec, 2);
        r.start_angle = f16(rec, 3);
        r.end_angle = f16(rec, 4);
        return;
    case 12:
        if (!fields(9)) break;
        r.shape = Shape::Quad;
        // Corner i uses fields 2i and 2i + 1, so the four corners fill fields 0 to 7 and field 8
        // is left for the parameter.
        for (int i = 0; i < 4; ++i) r.pts[i] = {f16(rec, 2 * i), f16(rec, 2 * i + 1)};
        r.npts = 4;
        r.params = {f16(rec, 8)};
        return;
    case 13:
        if (!fields(2)) break;
        r.shape = Shape::Text;
        r.pts[0] = {f16(rec, 0), f16(rec, 1)};
        r.npts = 1;
        r.text = text_at(rec, 6);
        // Legacy text records carry no angle of their own here; it comes from the graphic state in
        // force at this record.
        r.rotation = r.state.text_angle;
        return;
    case 14:
        // Twelve bytes come before the symbol name, though just the first three fields are
        // decoded. A record of exactly 12 bytes gives an instance with an empty name.
        if (rec.size() < 12) break;
        r.shape = Shape::Instance;
        // The symbol's own (absolute) coordinates are moved by the recorded position and
        // turned by the angle, as the placement transform of legacy/legacy_decode.h does.
        r.pts[0] = {f16(rec, 0), f16(rec, 1)};
        r.npts = 1;
        r.rotation = f16(rec, 2);
        r.text = text_at(rec, 12);
        return;
    case 32:
        r.shape = Shape::Property;
        split_property(text_at(rec, 2), r);
        return;
    case 36:
        if (!fields(10)) break;
        r.shape = Shape::Kind36;
        r.pts[0] = {f16(rec, 1), f16(rec, 2)};
        r.pts[1] = {f16(rec, 3), f16(rec, 4)};
        r.pts[2] = {f16(rec, 5), f16(rec, 6)};
        r.npts = 3;
        r.width = f16(rec, 8);
        // The order here is fields 0, 7 and 9. The current format stores two parameters for this
        // shape and sets no width, so code that reads `params` must look at the format.
        r.params = {f16(rec, 0), f16(rec, 7), f16(rec, 9)};
        return;
    default: break;
    }
    // Reached by kinds without a case above and by shapes that were too short. State kinds go on
    // below; the others keep Shape::Other.
    if (!is_legacy_state(r.kind)) return;
    r.shape = Shape::State;
    r.text = kind_name(Format::Legacy, r.kind);
    // State values are turned into text by how they are stored: a string, a 32-bit number, a pair,
    // an unsigned 16-bit number, or else one signed 16-bit number. A record too short for its
    // value still counts as a state record, with an empty value.
    if (r.kind == 29 || r.kind == 31 || r.kind == 33) {
        r.value = text_at(rec, 2);
    } else if (r.kind == 28 || r.kind == 30 || r.kind == 44) {
        if (rec.size() >= 6) r.value = std::to_string(load_i32(rec.data() + 2));
    } else if (r.kind == 27) {
        if (fields(2)) r.value = std::to_string(f16(rec, 0)) + " " + std::to_string(f16(rec, 1));
    } else if (r.kind == 43) {
        // Read as unsigned, unlike the other 16-bit values: the bytes FF FF give 65535, not -1.
        if (fields(1)) r.value = std::to_string(load_u16(rec.data() + 2));
    } else if (fields(1)) {
        r.value = std::to_string(f16(rec, 0));
    }
}

// Copies the graphic state the reader holds for the segment. Call it after the step, while the
// reader stands on the record that the state is wanted for.
GraphicState legacy_state(const LegacySegment* seg) {
    GraphicState s;
    s.color = LegacyGetColor(seg);
    s.line_style = LegacyGetLineStyle(seg);
    s.line_weight = LegacyGetLineWeight(seg);
    int32_t fill = 0;
    // The call returns the style and hands the colour back through its second argument.
    s.fill_style = LegacyGetFill(seg, &fill);
    s.fill_color = fill;
    s.text_height = LegacyGetTextHeight(seg);
    s.text_width = LegacyGetTextWidth(seg);
    s.text_angle = LegacyGetTextAngle(seg);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Current-format records (layouts in df/primitives.cpp): 32-bit words, fields from byte 12.

int32_t w32(std::span<const uint8_t> rec, size_t byte) { return load_i32(rec.data() + byte); }

// Fills `r` from one current-format record; `r` must be cleared first. Hidden and selected are
// bits of the first byte, next to the six-bit kind, so no reader state is needed here. As with
// legacy records, a shape too short for its fields ends as Shape::Other.
void decode_current(std::span<const uint8_t> rec, Record& r) {
    r.kind = rec[0] & 0x3f;
    r.flags = rec[1];
    r.hidden = (rec[0] & DF_HIDDEN_BIT) != 0;
    r.selected = (rec[0] & DF_SELECTED_BIT) != 0;
    auto has = [&](size_t bytes) { return rec.size() >= bytes; };
    // The word at byte 4 is taken as the rotation before the kind is looked at. Where that word is
    // not an angle to show, as for circles and state records, the rotation is set back to 0
    // further down.
    if (has(8)) r.rotation = w32(rec, 4);
    switch (r.kind) {
    case 4:
        if (!has(20)) break;
        r.shape = Shape::Point;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.npts = 1;
        return;
    case 5: case 6: case 7: case 9:
        if (!has(28)) break;
        r.shape = r.kind == 5 ? Shape::Line : r.kind == 6 ? Shape::Box
                  : r.kind == 7 ? Shape::RoundedBox : Shape::Box9;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.pts[1] = {w32(rec, 20), w32(rec, 24)};
        r.npts = 2;
        return;
    case 8:
        if (!has(24)) break;
        r.shape = Shape::Circle;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.npts = 1;
        r.radius = w32(rec, 20);
        r.rotation = 0;
        return;
    case 10:
        if (!has(32)) break;
        r.shape = Shape::Arc;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.npts = 1;
        r.radius = w32(rec, 20);
        r.start_angle = w32(rec, 24);
        r.end_angle = w32(rec, 28);
        return;
    case 12:
        if (!has(48)) break;
        r.shape = Shape::Quad;
        // Corner i starts at byte 12 + 8i, so the last one takes bytes 36 to 43 and the parameter
        // follows at 44, which makes up the 48 bytes asked for.
        for (int i = 0; i < 4; ++i) r.pts[i] = {w32(rec, 12 + 8 * i), w32(rec, 16 + 8 * i)};
        r.npts = 4;
        r.params = {w32(rec, 44)};
        return;
    case 13:
        if (!has(24)) break;
        r.shape = Shape::Text;
        r.pts[0] = {w32(rec, 16), w32(rec, 20)};
        r.npts = 1;
        r.text = text_at(rec, 24);
        return;
    case 14:
        if (!has(56)) break;
        r.shape = Shape::Instance;
        r.pts[0] = {w32(rec, 20), w32(rec, 24)};
        r.npts = 1;
        // The scales are stored as 32-bit floats, so the word's bits are reinterpreted, not
        // converted: 0x3F800000 becomes 1.0, where a numeric conversion would give 1065353216.
        r.scale_x = std::bit_cast<float>(load_u32(rec.data() + 32));
        r.scale_y = std::bit_cast<float>(load_u32(rec.data() + 36));
        r.text = text_at(rec, 56);
        return;
    case 32:
        r.shape = Shape::Property;
        split_property(text_at(rec, 8), r);
        return;
    case 36:
        if (!has(44)) break;
        r.shape = Shape::Kind36;
        r.pts[0] = {w32(rec, 16), w32(rec, 20)};
        r.pts[1] = {w32(rec, 24), w32(rec, 28)};
        r.pts[2] = {w32(rec, 32), w32(rec, 36)};
        r.npts = 3;
        r.params = {w32(rec, 12), w32(rec, 40)};
        return;
    case 37:
        if (!has(36)) break;
        r.shape = Shape::Wall;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.pts[1] = {w32(rec, 20), w32(rec, 24)};
        r.npts = 2;
        r.width = w32(rec, 28);
        r.params = {w32(rec, 32)};
        return;
    default: break;
    }
    if (!iDF_IsStateKind(r.kind)) return;
    r.shape = Shape::State;
    r.text = kind_name(Format::Current, r.kind);
    // In a state record the word at byte 4 is the value or a length, so the rotation read from it
    // above has to be dropped.
    r.rotation = 0;
    if (r.kind == 29 || r.kind == 31) {
        r.value = text_at(rec, 8);
    } else if (r.kind == 33) {
        // This text has its length in the word at byte 4. The cast to unsigned turns a negative
        // length into a huge one, which text_at then cuts to the end of the record.
        r.value = text_at(rec, 8, has(8) ? static_cast<uint32_t>(w32(rec, 4)) : 0);
    } else if (r.kind == 27) {
        if (has(12)) r.value = std::to_string(w32(rec, 4)) + " " + std::to_string(w32(rec, 8));
    } else if (has(8)) {
        r.value = std::to_string(w32(rec, 4));
    }
}

// Copies the state the reader keeps in the segment. No text angle is set here, as current records
// carry their rotation themselves.
GraphicState current_state(DF_Segment* seg) {
    GraphicState s;
    const DF_GraphicState& g = seg->current;
    s.color = g.color;
    s.line_style = g.line_style;
    s.line_weight = g.line_weight;
    s.fill_style = g.fill_style;
    s.fill_color = g.fill_color;
    s.text_height = g.text_height;
    s.text_width = g.text_width;
    return s;
}

// ": " and the first report met, or nothing.
std::string first_report(const std::vector<Problem>& reports) {
    return reports.empty() ? std::string() : ": " + reports.front().text;
}

// Makes `r` the record at `index` with nothing decoded yet; its buffers are kept for reuse.
void clear(Record& r, int64_t index) {
    r.index = index;
    r.kind = 0;
    r.shape = Shape::Other;
    // Only the first `npts` entries of `pts` count. The coordinates of earlier records stay behind
    // in the rest, and the segment and state are left for the caller to set.
    r.npts = 0;
    r.radius = r.start_angle = r.end_angle = r.rotation = r.width = 0;
    r.scale_x = r.scale_y = 1.0;
    r.params.clear();
    r.text.clear();
    r.value.clear();
    r.flags = 0;
    r.hidden = r.selected = false;
}

} // namespace

void set_report_sink(pf_message_sink sink) {
    // The copy is stored before the sink is moved away below, so that later captures can restore
    // it. Called while a capture lives, this takes the sink away from that capture.
    Capture::base_sink() = sink;
    pf_set_message_sink(std::move(sink));
}

// ---------------------------------------------------------------------------------------------
// Opening

std::unique_ptr<Drawing> Drawing::open(const std::string& path, std::string& error) {
    return open_as(path, error, false);
}

std::unique_ptr<Drawing> Drawing::open_writable(const std::string& path, std::string& error) {
    return open_as(path, error, true);
}

// Looks at the first bytes to choose a reader, then builds the segment tables. Every failure sets
// `error` and returns null; where a reader refused the file, its first report is added to the
// message. A legacy file is refused for writing before it is loaded.
std::unique_ptr<Drawing> Drawing::open_as(const std::string& path, std::string& error,
                                          bool writable) {
    std::unique_ptr<Drawing> d(new Drawing());
    d->path_ = path;
    // Zeroed, so that a short read leaves no undefined bytes behind what was read.
    uint8_t head[LEGACY_HEADER_SIZE] = {};
    int fd = pf_open(path, PF_O_READ);
    if (fd < 0) {
        error = "cannot open the file";
        return nullptr;
    }
    int64_t got = pf_read(fd, head, sizeof head);
    int64_t mtime = 0;
    pf_fstat(fd, d->file_size_, mtime);
    pf_close(fd);
    auto starts = [&](const char* id) {
        // A file shorter than the identifier, or a failed read, matches no format and ends in the
        // last branch, which tells an empty file from a foreign one.
        return got >= LEGACY_ID_LENGTH && std::memcmp(head, id, LEGACY_ID_LENGTH) == 0;
    };

    // Declared after `d`, so it ends first on every return. It keeps a pointer to the list inside
    // the Drawing, which stays valid when `d` is handed to the caller because the Drawing itself
    // does not move.
    Capture capture(&d->load_problems_);
    if (starts(DF_SIGNATURE)) {
        d->format_ = Format::Current;
        d->current_ = writable ? DF_Open(path.c_str(), "rw") : DF_OpenReadOnly(path.c_str());
        if (d->current_ == nullptr) {
            error = "cannot be read as a current-format drawing" + first_report(d->load_problems_);
            return nullptr;
        }
        d->version_ = DF_GetVersion(d->current_);
        char tag[16];
        d->tag_ = DF_GetTag(d->current_, tag);
        // Builds the segment list, the handles and the symbol table for this format. The code
        // after the branches does the same last steps for legacy files alone.
        d->refresh();
        return d;
    } else if (writable && (starts(LEGACY_ID_V03) || starts(LEGACY_ID_V10))) {
        error = "a legacy drawing is converted before it is changed";
        return nullptr;
    } else if (starts(LEGACY_ID_V03) || starts(LEGACY_ID_V10)) {
        d->format_ = Format::Legacy;
        d->version_ = starts(LEGACY_ID_V03) ? "V0.3" : "V1.0";
        d->legacy_ = LegacyLoad(path.c_str());
        if (d->legacy_ == nullptr) {
            error = "cannot be read as a legacy drawing" + first_report(d->load_problems_);
            return nullptr;
        }
        // The header tag runs from byte 32 to its CR (or the header's end).
        const uint8_t* t = d->legacy_->header->data() + 32;
        size_t n = 0;
        while (32 + n < LEGACY_HEADER_SIZE && t[n] != '\r' && t[n] != 0) ++n;
        d->tag_.assign(reinterpret_cast<const char*>(t), n);
        for (LegacySegment* s = LegacyNextSegment(d->legacy_, nullptr, LEGACY_KIND_ANY); s;
             s = LegacyNextSegment(d->legacy_, s, LEGACY_KIND_ANY)) {
            d->segments_.push_back({s->name, s->kind, s->value});
            // Segments and handles grow in step: entry i of one belongs to entry i of the other,
            // and every method that takes a segment index depends on it.
            d->handles_.push_back(s);
        }
    } else {
        error = got <= 0 ? "empty file, not a drawing" : "not a drawing file";
        return nullptr;
    }
    d->step_index_.assign(d->segments_.size(), 0);
    // Lookups by name find the first symbol segment of that name, as both readers do.
    for (size_t i = 0; i < d->segments_.size(); ++i)
        if (d->segments_[i].kind == KIND_SYMBOL) d->symbols_.emplace(d->segments_[i].name, i);
    return d;
}

// At most one of the two readers is set. The handles are not released here; they must not be used
// once the file is closed.
Drawing::~Drawing() {
    if (legacy_) LegacyClose(legacy_);
    if (current_) DF_Close(current_);
}

const std::vector<Problem>& Drawing::load_problems() const { return load_problems_; }

// Gives the index of the first symbol segment with this name, or nothing. Layers and system
// segments are not in the table, so a layer of the same name is never found.
std::optional<size_t> Drawing::find_symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Walks

void Drawing::walk(size_t i, const std::function<void(const Record&)>& fn,
                   std::vector<Problem>* problems) {
    if (i >= segments_.size()) return;
    if (format_ == Format::Legacy) walk_legacy(i, fn, problems);
    else walk_current(i, fn, problems);
}

// Rewinds the segment and passes each decoded record to `fn`. One Record is reused for the whole
// walk, so `fn` must copy what it wants to keep. The walk uses the same reader cursor as step()
// and leaves the step count alone: `fn` must not move this segment, and a caller that steps must
// rewind afterwards.
void Drawing::walk_legacy(size_t i, const std::function<void(const Record&)>& fn,
                          std::vector<Problem>* problems) {
    auto* seg = static_cast<LegacySegment*>(handles_[i]);
    Capture capture(problems);
    Record r;
    r.segment = i;
    int64_t index = 0;
    LegacyRewind(seg);
    for (;;) {
        // Set before the step, so a report made while reading record n names record n and not the
        // one before it.
        capture.where = where_of(segments_, i, index);
        int kind = LegacyStep(seg);
        if (kind == LEGACY_REC_END) break;
        std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
        if (rec.empty()) break;
        clear(r, index++);
        // The state must be in place before decoding, since a text record takes its angle from it.
        r.state = legacy_state(seg);
        decode_legacy(seg, rec, r);
        fn(r);
    }
    if (problems == nullptr) return;
    // Must be asked before anything moves the cursor again, because the reason is worked out from
    // where the reader stopped. At this point `index` is the number of records handed out, so the
    // place names the record that could not be read.
    std::string why = stop_reason_legacy(i);
    if (!why.empty()) problems->push_back({where_of(segments_, i, index), why});
}

// The walk ended: on the stream's end record, or where the stream could not go on.
std::string Drawing::stop_reason_legacy(size_t i) const {
    auto* seg = static_cast<LegacySegment*>(handles_[i]);
    std::span<const uint8_t> last = LegacyCurrentRecord(seg);
    // A segment without a first record, or one that stopped on its end record, ended as it should
    // and gives an empty reason.
    if (seg->first == 0 || (!last.empty() && (last[0] & 0x3f) == LEGACY_REC_END)) return {};
    const LegacyFile* file = seg->owner;
    std::string why;
    // The reader stops a walk at the link that would lead it back into what it has read.
    bool on_link = seg->cursor != 0 && seg->cursor < file->bytes.size() &&
                   (file->bytes[seg->cursor] & 0x3f) == LEGACY_REC_LINK;
    // The move count catches circles that did not stop on a link. In a file of 1000 bytes, more
    // than 501 moves count as a circle.
    if (on_link || seg->moves > file->bytes.size() / 2 + 1)
        why = "the links of the stream run in a circle";
    else if (seg->cursor == 0) why = "a link leads nowhere: the stream ends without its end record";
    else if (seg->cursor >= file->bytes.size())
        why = "a position outside the file (offset " + std::to_string(seg->cursor) + ")";
    else
        why = "record of kind " + std::to_string(file->bytes[seg->cursor] & 0x3f) +
              " at offset " + std::to_string(seg->cursor) +
              " has no size or crosses its block";
    return "walk stopped: " + why;
}

// The same walk over the current reader, with the same rules: one reused Record, a cursor shared
// with step(), and the place set before each step.
void Drawing::walk_current(size_t i, const std::function<void(const Record&)>& fn,
                           std::vector<Problem>* problems) {
    auto* seg = static_cast<DF_Segment*>(handles_[i]);
    Capture capture(problems);
    Record r;
    r.segment = i;
    int64_t index = 0;
    DF_Rewind(seg);
    for (;;) {
        capture.where = where_of(segments_, i, index);
        int kind = DF_Step(seg);
        if (kind == DF_REC_END) break;
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        if (rec.empty()) break;
        clear(r, index++);
        r.state = current_state(seg);
        decode_current(rec, r);
        fn(r);
    }
    if (problems == nullptr) return;
    std::string why = stop_reason_current(i);
    if (!why.empty()) problems->push_back({where_of(segments_, i, index), why});
}

std::string Drawing::stop_reason_current(size_t i) const {
    auto* seg = static_cast<DF_Segment*>(handles_[i]);
    std::span<uint8_t> last = iDF_CursorRecord(seg);
    if (seg->first == 0 || (!last.empty() && iDF_RecordKind(last.data()) == DF_REC_END)) return {};
    const DF_File* file = seg->file;
    std::string why;
    // Positions here are counted in 32-bit words, not bytes, and the move limit is the file's size
    // in words. A file of 4000 words allows 4000 moves before the walk is called a circle.
    if (seg->moves > int64_t{file->size_words}) why = "the links of the stream run in a circle";
    else if (seg->cursor == 0) why = "a link leads nowhere: the stream ends without its end record";
    else if (seg->cursor < 0 || seg->cursor >= file->size_words)
        why = "a position outside the file (word " + std::to_string(seg->cursor) + ")";
    else
        why = "the record at word " + std::to_string(seg->cursor) +
              " has no size or crosses its block";
    return "walk stopped: " + why;
}

// ---------------------------------------------------------------------------------------------
// Steps

void Drawing::refresh() {
    // Rebuilds the tables from the open file and does nothing for a legacy drawing. Segment
    // indices and handles taken earlier may no longer fit afterwards. The step counts go back to 0
    // but the readers' cursors are not moved, so rewind a segment before stepping through it.
    if (current_ == nullptr) return;
    segments_.clear();
    handles_.clear();
    symbols_.clear();
    for (DF_Segment* s = DF_NextSegment(current_, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(current_, s, DF_KIND_ANY)) {
        segments_.push_back({s->name, s->kind, s->entry_word6});
        handles_.push_back(s);
    }
    step_index_.assign(segments_.size(), 0);
    // emplace keeps an entry that is already there, so of two symbols with one name the first
    // stays the one that lookups find.
    for (size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i].kind == KIND_SYMBOL) symbols_.emplace(segments_[i].name, i);
}

void Drawing::rewind(size_t i) {
    if (i >= segments_.size()) return;
    // The count and the reader's cursor are reset together; step() numbers its records from this
    // count, so the two must not drift apart.
    step_index_[i] = 0;
    if (format_ == Format::Legacy) LegacyRewind(static_cast<LegacySegment*>(handles_[i]));
    else DF_Rewind(static_cast<DF_Segment*>(handles_[i]));
}

// Reads one record and moves on. False means the end record, a stream that could not go on, or a
// bad index, and leaves `r` as it was; stop_reason() tells the first two apart. No capture is set
// up here, so the readers' reports go to the sink in force.
bool Drawing::step(size_t i, Record& r) {
    if (i >= segments_.size()) return false;
    if (format_ == Format::Legacy) {
        auto* seg = static_cast<LegacySegment*>(handles_[i]);
        if (LegacyStep(seg) == LEGACY_REC_END) return false;
        std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
        if (rec.empty()) return false;
        clear(r, step_index_[i]++);
        r.segment = i;
        r.state = legacy_state(seg);
        decode_legacy(seg, rec, r);
        return true;
    }
    auto* seg = static_cast<DF_Segment*>(handles_[i]);
    if (DF_Step(seg) == DF_REC_END) return false;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return false;
    clear(r, step_index_[i]++);
    r.segment = i;
    r.state = current_state(seg);
    decode_current(rec, r);
    return true;
}

std::string Drawing::stop_reason(size_t i) const {
    // An index out of range gives the same empty answer as a stream that ended properly.
    if (i >= segments_.size()) return {};
    return format_ == Format::Legacy ? stop_reason_legacy(i) : stop_reason_current(i);
}

// ---------------------------------------------------------------------------------------------
// Extents and properties

Box Drawing::segment_extents(size_t i) {
    Box b;
    if (i >= segments_.size()) return b;
    if (format_ == Format::Legacy) {
        auto* seg = static_cast<LegacySegment*>(handles_[i]);
        LegacySegmentExtents(seg);
        // The extents run left, top, right, bottom. If a side is out of order there is nothing to
        // enclose, and the box stays empty. Equal sides pass, so a single point or a straight line
        // still gives a box.
        if (seg->extents[0] <= seg->extents[2] && seg->extents[1] <= seg->extents[3]) {
            b.add(seg->extents[0], seg->extents[1]);
            b.add(seg->extents[2], seg->extents[3]);
        }
        return b;
    }
    DF_Rect r;
    DF_GetSegmentExtents(static_cast<DF_Segment*>(handles_[i]), &r);
    if (r.left <= r.right && r.top <= r.bottom) {
        b.add(r.left, r.top);
        b.add(r.right, r.bottom);
    }
    return b;
}

Box Drawing::extents() {
    Box b;
    // Only layers count. Symbols are left out because their own coordinates say nothing about
    // where instances put them, and layers without extents add nothing.
    for (size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i].kind == KIND_LAYER) b.add(segment_extents(i));
    return b;
}

// Reads the properties from the first system segment with the attributes name and ignores later
// ones. Pairs come in stream order and repeated names are kept, so each caller decides which one
// counts.
std::vector<std::pair<std::string, std::string>> Drawing::properties() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i].kind != KIND_SYSTEM || segments_[i].name != LEGACY_ATTRIBUTES_SEGMENT)
            continue;
        walk(i, [&](const Record& r) {
            if (r.shape == Shape::Property) out.emplace_back(r.text, r.value);
        });
        break;
    }
    return out;
}

std::string Drawing::title() {
    // The first "$name" wins; without one the title is empty.
    for (auto& [name, value] : properties())
        if (name == "$name") return value;
    return {};
}

Box Drawing::limits() {
    // The four values as stored, read as the readers read integer properties (leading blanks,
    // a sign, digits); the box is not put in order, since a conversion may store left above
    // right, and its recentring moved everything by the stored left and top.
    Box b;
    int32_t v[4] = {0, 0, 0, 0};
    const char* names[4] = {"$limits.left", "$limits.top", "$limits.right", "$limits.bottom"};
    for (auto& [name, value] : properties())
        for (int k = 0; k < 4; ++k)
            if (name == names[k]) {
                // Clamped before narrowing, so "99999999999" becomes 2147483647 instead of
                // wrapping. A value without leading digits gives 0, and if a limit is stored twice
                // the last one counts.
                v[k] = static_cast<int32_t>(std::clamp<long long>(std::atoll(value.c_str()),
                                                                   INT32_MIN, INT32_MAX));
                // One limit is enough to make the box count as present; sides that are not stored
                // stay 0.
                b.empty = false;
            }
    if (b.empty) return b;
    b.left = v[0];
    b.top = v[1];
    b.right = v[2];
    b.bottom = v[3];
    return b;
}

// ---------------------------------------------------------------------------------------------
// Checks

// The directory: every entry must name a segment that lookups reach. Entries are read from the
// legacy directory stream (bytes 16 kind, 18 name) or the store's "segments" segment (bytes 36
// kind, 40 name).
void Drawing::check_directory(std::vector<Problem>& out) {
    std::set<std::pair<std::string, int>> listed, seen;
    // Names are compared together with their kinds, so a layer and a symbol may share a name
    // without being taken for duplicates.
    for (const SegmentInfo& s : segments_) listed.insert({s.name, s.kind});
    auto entry = [&](int64_t index, const std::string& name, int kind) {
        std::string where = "directory entry " + std::to_string(index);
        if (!listed.count({name, kind}))
            out.push_back({where, "entry of segment \"" + name + "\" (" + segment_kind_name(kind) +
                                      ") has no segment"});
        else if (!seen.insert({name, kind}).second)
            out.push_back({where, "second entry of segment \"" + name + "\" (" +
                                      segment_kind_name(kind) + "): lookups never reach it"});
    };
    // The readers' reports and the findings of `entry` go into the same list, in the order they
    // come up. The capture ends when this method returns, before check() starts the walks that set
    // up their own.
    Capture capture(&out);
    capture.where = "directory";
    int64_t index = 0;
    if (format_ == Format::Legacy) {
        LegacySegment* dir = legacy_->first_segment;
        if (dir == nullptr) return;
        LegacyRewind(dir);
        for (int kind = LegacyStep(dir); kind != LEGACY_REC_END; kind = LegacyStep(dir)) {
            std::span<const uint8_t> rec = LegacyCurrentRecord(dir);
            if (rec.empty()) break;
            // The first record of the stream is passed over. The size test covers the kind at
            // bytes 16 and 17; a record of exactly 18 bytes has an empty name.
            if (kind == LEGACY_REC_ENTRY && rec.size() >= 18 && index > 0)
                entry(index, text_at(rec, 18), load_i16(rec.data() + 16));
            // Every record is counted, not only entries, so the number in a message is the
            // record's position in the stream.
            ++index;
        }
        return;
    }
    DF_Segment* dir = DF_FindSegment(current_, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
    if (dir == nullptr) return;
    DF_Rewind(dir);
    for (int kind = DF_Step(dir); kind != DF_REC_END; kind = DF_Step(dir)) {
        std::span<uint8_t> rec = iDF_CursorRecord(dir);
        if (rec.empty()) break;
        if (kind == DF_REC_SEGENTRY && rec.size() >= DF_ENTRY_NAME) {
            std::string name = text_at(rec, DF_ENTRY_NAME);
            // The directory's entry for itself is left out of the comparison.
            if (name != DF_SEGMENTS_NAME) entry(index, name, load_i32(rec.data() + DF_ENTRY_KIND));
        }
        ++index;
    }
}

// Gathers the load problems, then the directory's, then those of each segment's walk, and last the
// symbols that place themselves. The walks write into the same list as the callback, so reader
// reports and findings stay in stream order.
std::vector<Problem> Drawing::check() {
    std::vector<Problem> out = load_problems_;
    check_directory(out);
    // Symbols each instance places, for the search for symbols that place themselves.
    std::map<size_t, std::vector<std::pair<size_t, int64_t>>> places;
    for (size_t i = 0; i < segments_.size(); ++i) {
        walk(i, [&](const Record& r) {
            if (r.shape == Shape::Instance) {
                std::optional<size_t> sym = find_symbol(r.text);
                if (!sym)
                    out.push_back({where_of(segments_, i, r.index),
                                   "instance of the missing symbol \"" + r.text + "\""});
                else if (segments_[i].kind == KIND_SYMBOL)
                    places[i].push_back({*sym, r.index});
            } else if (r.kind == LEGACY_REC_ENTRY) {
                out.push_back({where_of(segments_, i, r.index),
                               "directory entry inside the records of a segment"});
            }
        }, &out);
    }
    // Depth-first search over the symbols; an instance that leads back to a symbol still on
    // the path closes a circle.
    std::vector<int> state(segments_.size(), 0); // 0 unseen, 1 on the path, 2 done
    for (auto& [start, unused] : places) {
        (void)unused;
        if (state[start] != 0) continue;
        // An explicit stack instead of recursion, so deeply nested symbols use heap memory and not
        // the call stack. Each entry remembers which instance to look at next, and the search
        // resumes there when the symbol above it is done.
        std::vector<std::pair<size_t, size_t>> path{{start, 0}}; // symbol, next instance
        state[start] = 1;
        while (!path.empty()) {
            auto& [s, next] = path.back();
            // For a symbol that places nothing this adds an empty list to the map while the loop
            // outside runs over it. That is allowed for std::map, and the new entry is passed over
            // later because its state is no longer 0.
            const auto& list = places[s];
            if (next == list.size()) {
                state[s] = 2;
                path.pop_back();
                continue;
            }
            auto [to, index] = list[next++];
            // If A places B and B places A, the search goes from A to B and meets A with state 1,
            // so the problem is reported at B's instance of A. A symbol that places itself is
            // caught at once. State 2 means already searched, so a symbol shared by several others
            // is neither searched again nor reported.
            if (state[to] == 1) {
                out.push_back({where_of(segments_, s, index),
                               "symbol \"" + segments_[s].name + "\" places \"" +
                                   segments_[to].name + "\", which places it again"});
            } else if (state[to] == 0) {
                state[to] = 1;
                // This has to be the last use of the path in this round: growing the vector may
                // move its entries and leave `s` and `next` dangling.
                path.push_back({to, 0});
            }
        }
    }
    // A reader that reports the same thing twice at one place met one problem.
    std::vector<Problem> unique;
    std::set<std::pair<std::string, std::string>> seen;
    for (Problem& p : out)
        if (seen.insert({p.where, p.text}).second) unique.push_back(std::move(p));
    return unique;
    return out;
}

} // namespace dfr
