// export/dxf.cpp -- the DXF writer (see dxf.h for what each record becomes): names, colours and
// texts; the output buffer and its groups; the sections of the file in their order.
//
// Sections: values; output; the writer (names, header, tables, blocks, entities, objects);
// reports.
//
// The drawing is read twice: a first pass over the layers learns what the tables need (the
// attributes of each layer, whether it has hidden records, how many handles the entities take),
// the second writes the entities as the records stream from the reader. Symbol segments are
// read once and kept. Time and memory are linear in the records; the file is written in chunks.
#include "export/dxf.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace dfr {

namespace {

constexpr double PI = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Values

// The 255 DXF colours as 0xRRGGBB: 1-9 the named ones, 10-249 24 hues of 15 degrees in five
// brightnesses (1, 0.65, 0.5, 0.3, 0.15), each full and half saturated, 250-255 greys.
const std::array<uint32_t, 256>& aci_palette() {
    // The function-local static builds the table on the first call and later calls share it. Index
    // 0 holds black, but aci_of starts its search at 1, so that slot is never chosen.
    static const std::array<uint32_t, 256> palette = [] {
        std::array<uint32_t, 256> p{};
        const uint32_t named[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                    0x0000FF, 0xFF00FF, 0xFFFFFF, 0x808080, 0xC0C0C0};
        for (int i = 0; i < 10; ++i) p[i] = named[i];
        const double value[5] = {1.0, 0.65, 0.5, 0.3, 0.15};
        for (int i = 10; i < 250; ++i) {
            // The tens pick the hue, half the last digit the brightness, and its parity the
            // saturation. Index 30 gives (30 - 10) / 10 = 2, so hue 30 at brightness 1 and full
            // saturation, which comes out as 0xFF7F00.
            double h = ((i - 10) / 10) * 15.0, v = value[(i % 10) / 2];
            double s = (i % 2) ? 0.5 : 1.0;
            // The usual HSV conversion: c is the chroma, x the second strongest channel and m the
            // grey added to all three. Index 11 has v = 1 and s = 0.5, so c = 0.5, x = 0, m = 0.5
            // and the colour is 0xFF7F7F.
            double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60.0, 2) - 1)), m = v - c;
            double r = 0, g = 0, b = 0;
            int sector = static_cast<int>(h / 60.0);
            switch (sector) {
            case 0: r = c, g = x; break;
            case 1: r = x, g = c; break;
            case 2: g = c, b = x; break;
            case 3: g = x, b = c; break;
            case 4: r = x, b = c; break;
            default: r = c, b = x; break;
            }
            // Fractions are cut off, not rounded, so 0.5 becomes 127. The tiny addend keeps a
            // product that should be whole from landing just below it and losing one.
            auto byte = [](double f) { return static_cast<uint32_t>(f * 255 + 1e-9); };
            p[i] = (byte(r + m) << 16) | (byte(g + m) << 8) | byte(b + m);
        }
        const uint32_t grey[6] = {0x33, 0x5B, 0x84, 0xAD, 0xD6, 0xFF};
        for (int i = 0; i < 6; ++i) p[250 + i] = grey[i] * 0x010101;
        return p;
    }();
    return palette;
}

// The drawings keep red in the lowest byte and DXF wants it in the highest, so the outer two bytes
// change places: 0x0000FF becomes 0xFF0000. The top byte of the input is dropped.
uint32_t rgb_of(int32_t bgr) {
    uint32_t v = static_cast<uint32_t>(bgr);
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// The values group 370 accepts, in hundredths of a millimetre, so 211 is 2.11 mm. Readers expect
// one of these, which is why lineweight_of picks the nearest instead of writing the exact width.
constexpr int STANDARD_LINEWEIGHTS[] = {0,  5,  9,  13, 15, 18,  20,  25,  30,  35,  40,  50,
                                        53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};

// Line style 1 to 5: name and dashes (a negative length a gap), in drawing units.
struct LineType {
    const char* name;
    const char* description;
    std::vector<double> dashes;
};
// The order counts: line_type_of indexes this list with style - 1, and tables() gives entry i the
// handle H_LTYPE_FIRST + i. A longer list must still keep those handles below FIXED_HANDLES, and
// the range tests on 1 to 5 would have to follow.
const std::vector<LineType>& line_types() {
    static const std::vector<LineType> types = {
        {"DF-DASHED", "Dashed __ __ __", {12, -6}},
        {"DF-DOTTED", "Dotted . . . .", {1, -4}},
        {"DF-DASHDOT", "Dash dot __ . __ .", {12, -4, 1, -4}},
        {"DF-DASHDOTDOT", "Dash dot dot __ . . __", {12, -4, 1, -4, 1, -4}},
        {"DF-LONGDASH", "Long dashes ____ ____", {24, -8}},
    };
    return types;
}
// Style 0 and anything outside 1 to 5 fall back to the solid line. The callers put this name in
// capitals for R12, to match the names in its LTYPE table.
std::string line_type_of(int32_t style) {
    if (style >= 1 && style <= 5) return line_types()[static_cast<size_t>(style - 1)].name;
    return "Continuous";
}

// INSUNITS for the "$units" text: the units table's names, any case.
int insunits_of(std::string units) {
    for (char& c : units) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (units == "english" || units == "inches") return 1;
    if (units == "feet") return 2;
    if (units == "metric") return 4;
    return 0; // none, decimal, absent, anything else
}

// Decodes the UTF-8 sequence at s[i] into `cp` and moves i past it; false when it is not a
// valid, shortest one.
bool utf8_next(const std::string& s, size_t& i, uint32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces; 4 marks a byte that cannot
    // start a sequence, such as a stray continuation byte. The length test then keeps the loop
    // below from reading past the end of the string.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n == 4 || n > s.size() - i - 1) return false;
    // The mask strips the length marker from the lead byte, leaving 5, 4 or 3 payload bits for n =
    // 1, 2 or 3.
    cp = n == 0 ? c : c & (0x3Fu >> n);
    for (size_t k = 1; k <= n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs n continuation bytes. 0xC0 0x80 decodes to 0, below 0x80,
    // and is refused as overlong; surrogates and values above 0x10FFFF are refused too.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
    return true;
}

std::vector<uint32_t> code_points(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        // One bad sequence turns the whole text into Latin-1, not just the bad byte, so the code
        // points already decoded are thrown away. A lone byte 0xE9 thus becomes U+00E9.
        if (!utf8_next(s, i, cp)) {
            out.clear();
            for (unsigned char c : s) out.push_back(c); // Latin-1
            return out;
        }
        out.push_back(cp);
    }
    return out;
}

// A name legal in a DXF table: no control characters, none of <>/\":;?*|,=` and nothing
// outside ASCII (each becomes '_'), no blanks at either end, at most 255 characters; R12 wants
// capitals, digits, '$', '-' and '_', at most 31.
std::string legal_name(const std::string& name, bool r12) {
    std::string out;
    for (unsigned char c : name) {
        bool ok = c >= 0x20 && c < 0x7F && std::string_view("<>/\\\":;?*|,=`").find(static_cast<char>(c)) ==
                                                  std::string_view::npos;
        // R12 has the narrower alphabet, so this replaces the test above instead of adding to it.
        // A blank, legal inside an R2000 name, becomes '_' here.
        if (r12) ok = std::isalnum(c) || c == '$' || c == '-' || c == '_';
        out += ok ? static_cast<char>(r12 ? std::toupper(c) : c) : '_';
    }
    if (!out.empty() && out.front() == ' ') out.front() = '_';
    if (!out.empty() && out.back() == ' ') out.back() = '_';
    // An empty name cannot be referred to, so it becomes a single underscore.
    if (out.empty()) out = "_";
    size_t most = r12 ? 31 : 255;
    if (out.size() > most) out.resize(most);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names of one DXF table, unique without regard to case.
class NameTable {
  public:
    explicit NameTable(bool r12) : r12_(r12) {}
    // Marks a name as used without checking it or handing it out, for names the format or this
    // writer claims itself. Reserve before the first take(), or a segment could get the same name.
    void reserve(const std::string& name) { taken_.insert(lower(name)); }
    // A legal, unused name for `wanted`; `renamed` receives (wanted, name) when it differs.
    std::string take(const std::string& wanted, DxfReport& report, bool record = true) {
        std::string base = legal_name(wanted, r12_), name = base;
        // Counts up from 2 until the name is free, cutting the base so that base and tail fit the
        // length limit together. With "Walls" taken, "WALLS" becomes "WALLS~2" in R2000; R12 does
        // not allow '~' and gets "WALLS_2".
        for (int n = 2; taken_.count(lower(name)); ++n) {
            std::string tail = "~" + std::to_string(n);
            if (r12_) tail = "_" + std::to_string(n);
            std::string head = base.substr(0, std::min(base.size(), (r12_ ? 31 : 255) - tail.size()));
            name = head + tail;
        }
        taken_.insert(lower(name));
        // In R12 the change to capitals alone counts as a renaming, so "walls" is reported as
        // "WALLS". Callers pass record = false for names they made up, since no segment carries
        // them.
        if (record && name != wanted) report.renamed.push_back({wanted, name});
        return name;
    }

  private:
    bool r12_;
    std::unordered_set<std::string> taken_;
};

// ---------------------------------------------------------------------------------------------
// Output: groups into a buffer, written out in chunks.

class Out {
  public:
    explicit Out(std::FILE* f) : f_(f) { buf_.reserve(CHUNK + 4096); }
    // Writes the group code on a line of its own, padded to three places as is customary in DXF.
    // The value must follow at once, because a reader takes the lines in pairs.
    void code(int c) {
        char tmp[16];
        int n = std::snprintf(tmp, sizeof tmp, "%3d\n", c);
        buf_.append(tmp, static_cast<size_t>(n));
    }
    void str(int c, std::string_view v) {
        code(c);
        buf_.append(v);
        buf_ += '\n';
        // The buffer is checked after a complete group, so it may grow past CHUNK by one value.
        // The result of flush() can be ignored here because a failure is remembered in failed_.
        if (buf_.size() >= CHUNK) flush();
    }
    void num(int c, int64_t v) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        str(c, std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
    }
    void real(int c, double v) {
        // DXF has no spelling for infinity or NaN, so such a value is written as 0 and the rest of
        // the file stays readable.
        if (!std::isfinite(v)) v = 0;
        if (v == 0) v = 0; // no "-0"
        char tmp[64];
        // to_chars gives the shortest digits that read back as the same double and ignores the
        // locale, so the decimal sign is a point everywhere.
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        str(c, std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
    }
    void hex(int c, uint64_t h) {
        char tmp[32];
        int n = std::snprintf(tmp, sizeof tmp, "%llX", static_cast<unsigned long long>(h));
        str(c, std::string_view(tmp, static_cast<size_t>(n)));
    }
    // DXF spreads a point over codes c, c + 10 and c + 20. Pass z = false where the group is
    // two-dimensional, as for polyline vertices and limits; otherwise z is written as 0.
    void point(int c, double x, double y, bool z = true) {
        real(c, x);
        real(c + 10, y);
        if (z) real(c + 20, 0.0);
    }
    // Once a write has failed the result stays false, even if later chunks succeed. run()
    // therefore needs to look only at its last flush.
    bool flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) failed_ = true;
        buf_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    static constexpr size_t CHUNK = 1 << 20;
    std::FILE* f_;
    std::string buf_;
    bool failed_ = false;
};

struct XY {
    double x = 0;
    double y = 0;
};

// Turns q about c by `deg` degrees in the drawings' sense (0 toward +x, 90 toward -y).
XY turn(XY q, XY c, double deg) {
    if (deg == 0) return q;
    double r = deg * PI / 180.0, s = std::sin(r), k = std::cos(r);
    // Quarter turns get exact sines and cosines. With the computed ones cos(90) is about 6e-17,
    // and a corner meant to be whole would come out slightly off, which also matters to the exact
    // end point comparison in run_line.
    double m = std::fmod(deg, 360.0);
    if (m < 0) m += 360;
    if (m == 90) s = 1, k = 0;
    else if (m == 180) s = 0, k = -1;
    else if (m == 270) s = -1, k = 0;
    // The y axis points down here, so the signs differ from the textbook rotation. Turning (10, 0)
    // about the origin by 90 gives x = 0 and y = -10, which is upward on the screen.
    double dx = q.x - c.x, dy = q.y - c.y;
    return {c.x + dx * k + dy * s, c.y - dx * s + dy * k};
}

XY xy(Pt p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

// Brings an angle into 0 to 360 as DXF arcs want it; fmod keeps the sign of its input, so -10 has
// to be lifted to 350.
double angle360(double a) {
    double m = std::fmod(a, 360.0);
    return m < 0 ? m + 360 : m;
}

// ---------------------------------------------------------------------------------------------
// The writer

struct LayerInfo {
    size_t segment = 0;
    std::string name;
    std::string hidden_name; // empty: no hidden records (or hidden records not written)
    GraphicState state;      // in force at the first drawn record
    bool has_hidden = false;
};

// Writes one drawing as one DXF file. study() fills the names, counts and sets the sections refer
// to, then each section is written in file order through out_. The entity code is shared by blocks
// and layers: owner_, layer_, hidden_layer_ and in_symbol_ say where a record goes and are set
// before its segment is streamed. Meant for a single run(), since handles, names and counts are
// not reset.
class Writer {
  public:
    // The drawing, the options and the report are held by reference and must outlive the writer.
    // The file stays the caller's to close.
    Writer(Drawing& d, const DxfOptions& o, std::FILE* f, DxfReport& rep)
        : d_(d), o_(o), out_(f), rep_(rep), r12_(o.version == DxfVersion::R12),
          runs_(d.format() == Format::Current) {}

    // The order is fixed by more than the format: the header needs the record count from study(),
    // the viewport needs the boxes from header(), and blocks() needs the block record handles
    // given out in tables().
    bool run() {
        study();
        comments();
        header();
        if (!r12_) {
            out_.str(0, "SECTION");
            out_.str(2, "CLASSES");
            out_.str(0, "ENDSEC");
        }
        tables();
        blocks();
        entities();
        if (!r12_) objects();
        out_.str(0, "EOF");
        return out_.flush();
    }

  private:
    // ----- what the tables need

    void study() {
        // The first "$units", as the store reads it.
        for (const auto& [name, value] : d_.properties())
            if (name == "$units") {
                insunits_ = insunits_of(value);
                break;
            }
        Box lim = d_.limits();
        // The offset is the top left corner of the limits, taken for current-format drawings
        // alone. world() subtracts it again from everything placed in model space.
        if (d_.format() == Format::Current && !lim.empty) off_ = {lim.left, lim.top};
        rep_.offset = off_;

        const auto& segs = d_.segments();
        // Layers and blocks are separate DXF tables, so a layer and a block may share a name and
        // each table keeps its own set. The reserved names below go in before any segment asks for
        // one.
        NameTable layer_names(r12_), block_names(r12_);
        layer_names.reserve("0");
        layer_names.reserve("Defpoints");
        block_names.reserve("*Model_Space");
        block_names.reserve("*Paper_Space");
        block_names.reserve("$MODEL_SPACE");
        block_names.reserve("$PAPER_SPACE");
        for (size_t i = 0; i < segs.size(); ++i) {
            if (segs[i].kind == KIND_SYMBOL) {
                // The map is keyed by segment index, not by name, so an instance finds its block
                // even when the block had to be renamed.
                block_name_[i] = block_names.take(segs[i].name, rep_);
                rep_.blocks++;
            } else if (segs[i].kind == KIND_LAYER) {
                LayerInfo info;
                info.segment = i;
                info.name = layer_names.take(segs[i].name, rep_);
                bool first = true;
                d_.walk(i, [&](const Record& r) {
                    nrecords_++;
                    if (r.hidden) info.has_hidden = true;
                    // State, property and unknown records are skipped, because they may come
                    // before the layer's real attributes are in force. A layer without a drawn
                    // record keeps the default state.
                    if (first && drawn(r.shape)) {
                        info.state = r.state;
                        first = false;
                    }
                });
                layers_.push_back(std::move(info));
                rep_.layers++;
            } else if (segs[i].kind != KIND_SYSTEM) {
                rep_.other_segments++;
            }
        }
        // A block must not contain itself.
        unsafe_ = self_placing_symbols(
            d_, [this](size_t i) -> const std::vector<Record>& { return symbol_records(i); });
        bool symbol_hidden = false;
        for (const auto& [i, name] : block_name_) {
            (void)name;
            // Symbol records count toward nrecords_ like those of the layers, because blocks()
            // draws handles for them too.
            for (const Record& r : symbol_records(i)) {
                nrecords_++;
                symbol_hidden |= r.hidden;
            }
        }
        // The extra layers get their names after all segments have theirs, so a segment really
        // called "Walls-hidden" keeps its name and the made-up one gives way.
        if (o_.hidden) {
            for (LayerInfo& l : layers_)
                if (l.has_hidden) l.hidden_name = layer_names.take(l.name + "-hidden", rep_, false);
            if (symbol_hidden) symbol_hidden_layer_ = layer_names.take("0-hidden", rep_, false);
        }
    }

    // True for shapes that can put something on the page. study() uses it to find a layer's first
    // drawn record, record() to sort out the rest.
    static bool drawn(Shape s) {
        return s != Shape::State && s != Shape::Property && s != Shape::Other;
    }

    // Walks a symbol once and keeps its records, since they are needed for the self-placement
    // check, the counting and the block itself. The returned reference stays valid while further
    // symbols are loaded, because map nodes do not move.
    const std::vector<Record>& symbol_records(size_t i) {
        auto it = symbols_.find(i);
        if (it != symbols_.end()) return it->second;
        std::vector<Record>& list = symbols_[i];
        d_.walk(i, [&](const Record& r) { list.push_back(r); });
        return list;
    }


    // ----- coordinates

    XY world(XY p) const { return {p.x - off_.x, static_cast<double>(off_.y) - p.y}; }
    // Block contents are placed relative to the insertion point, so the offset must not be taken
    // off here; the INSERT has already had it removed by world(). Only the y axis is flipped.
    XY local(XY p) const { return {p.x, -p.y}; }
    // The single place where the target space is chosen. Shape code computes in drawing
    // coordinates and maps at the very end, which keeps turns and corner order independent of it.
    XY map(XY p) const { return in_symbol_ ? local(p) : world(p); }

    // ----- handles

    uint64_t handle() { return next_handle_++; }
    // The handle of an object and (in R2000) its owner.
    void own(uint64_t h, uint64_t owner) {
        out_.hex(5, h);
        if (!r12_) out_.hex(330, owner);
    }

    // ----- comments and header

    void comments() {
        // Group 999 is a comment that readers skip. run() calls this after study(), because the
        // offset and the renamings are known only then.
        out_.str(999, "dfrender: " + dxf_text(d_.path()) + " (" + d_.version() + ") as DXF " +
                          (r12_ ? "R12" : "R2000"));
        if (off_.x != 0 || off_.y != 0)
            out_.str(999, "moved back by the conversion's recentring: " + std::to_string(off_.x) +
                              ", " + std::to_string(off_.y) + "; y points up");
        for (const auto& [from, to] : rep_.renamed)
            out_.str(999, "segment \"" + dxf_text(from, o_.encoding) + "\" is named \"" + to + "\"");
    }

    Box transformed(Box b) const {
        Box out;
        if (b.empty) return out;
        XY a = world(xy({b.left, b.top})), c = world(xy({b.right, b.bottom}));
        // Clamped before the cast because converting a double outside the int32_t range is
        // undefined. A y of -2147483648 with no offset flips to 2147483648, one too many for the
        // type.
        out.add(static_cast<int32_t>(std::clamp(a.x, -2147483648.0, 2147483647.0)),
                static_cast<int32_t>(std::clamp(a.y, -2147483648.0, 2147483647.0)));
        out.add(static_cast<int32_t>(std::clamp(c.x, -2147483648.0, 2147483647.0)),
                static_cast<int32_t>(std::clamp(c.y, -2147483648.0, 2147483647.0)));
        return out;
    }

    void header() {
        ext_ = transformed(d_.extents());
        lim_ = transformed(d_.limits());
        // Missing limits take the extents, and a drawing with neither gets the single point 0, 0,
        // so the header and the viewport have finite numbers to write.
        if (lim_.empty) lim_ = ext_;
        if (ext_.empty) ext_.add(0, 0);
        if (lim_.empty) lim_.add(0, 0);
        out_.str(0, "SECTION");
        out_.str(2, "HEADER");
        out_.str(9, "$ACADVER");
        out_.str(1, r12_ ? "AC1009" : "AC1015");
        if (!r12_) {
            out_.str(9, "$DWGCODEPAGE");
            out_.str(3, "ANSI_1252");
        }
        out_.str(9, "$INSBASE");
        out_.point(10, 0, 0);
        // Box: left/right the x range, top/bottom the y range (after the flip top < bottom).
        out_.str(9, "$EXTMIN");
        out_.point(10, ext_.left, ext_.top);
        out_.str(9, "$EXTMAX");
        out_.point(10, ext_.right, ext_.bottom);
        out_.str(9, "$LIMMIN");
        out_.point(10, lim_.left, lim_.top, false);
        out_.str(9, "$LIMMAX");
        out_.point(10, lim_.right, lim_.bottom, false);
        out_.str(9, "$LTSCALE");
        out_.real(40, 1.0);
        if (!r12_) {
            out_.str(9, "$INSUNITS");
            out_.num(70, insunits_);
            out_.str(9, "$MEASUREMENT");
            // 0 stands for imperial and 1 for metric. Inches and feet give 0; an unknown unit
            // counts as metric, in line with lineweight_of, which then takes a unit as a
            // millimetre.
            out_.num(70, insunits_ == 1 || insunits_ == 2 ? 0 : 1);
            out_.str(9, "$LWDISPLAY");
            out_.num(290, 1);
        } else {
            out_.str(9, "$HANDLING");
            out_.num(70, 1);
        }
        // Every handle stays under this: the tables', the blocks', those of each record (an
        // entity; in R12 a polyline's vertices and end too) and the objects'.
        const uint64_t per_record = r12_ ? 10 : 2;
        // The seed stands before the handles are given out, so it is an upper bound. A block takes
        // three (record, start, end), a layer at most two. An R2000 record takes at most a hatch
        // and its outline; the R12 worst case is a rounded box with POLYLINE, eight vertices and
        // SEQEND, which makes 10. A new entity that needs more must raise per_record.
        handseed_ = FIXED_HANDLES + 4 * (block_name_.size() + 1) + 2 * layers_.size() +
                    per_record * static_cast<uint64_t>(nrecords_) + 16;
        out_.str(9, "$HANDSEED");
        out_.hex(5, handseed_);
        out_.str(0, "ENDSEC");
    }

    // ----- tables

    static constexpr uint64_t FIXED_HANDLES = 0x40; // handles of the fixed objects lie below
    // Counting starts at 1 because handle 0 means no object. H_LTYPE_FIRST must stay last, since
    // the handles after it are used for the line types without names of their own.
    enum : uint64_t {
        H_VPORT_TABLE = 1, H_LTYPE_TABLE, H_LAYER_TABLE, H_STYLE_TABLE, H_VIEW_TABLE, H_UCS_TABLE,
        H_APPID_TABLE, H_DIMSTYLE_TABLE, H_BLOCK_RECORD_TABLE, H_VPORT_ACTIVE, H_LTYPE_BYBLOCK,
        H_LTYPE_BYLAYER, H_LTYPE_CONTINUOUS, H_LAYER_0, H_STYLE_STANDARD, H_APPID_ACAD,
        H_DIMSTYLE_STANDARD, H_BR_MODEL, H_BR_PAPER, H_BLOCK_MODEL, H_ENDBLK_MODEL, H_BLOCK_PAPER,
        H_ENDBLK_PAPER, H_ROOT_DICT, H_GROUP_DICT, H_LAYOUT_DICT, H_LAYOUT_MODEL, H_LAYOUT_PAPER,
        H_LTYPE_FIRST // five line types follow
    };

    // Opens a table and leaves it open; the caller writes the entries and the ENDTAB. The owner is
    // 0 because tables belong to no other object.
    void table(const char* name, uint64_t h, size_t count, bool dimstyle = false) {
        out_.str(0, "TABLE");
        out_.str(2, name);
        out_.hex(5, h);
        if (!r12_) {
            out_.hex(330, 0);
            out_.str(100, "AcDbSymbolTable");
        }
        out_.num(70, static_cast<int64_t>(count));
        if (dimstyle && !r12_) out_.str(100, "AcDbDimStyleTable");
    }
    void entry(const char* kind, uint64_t h, uint64_t table, const char* subclass) {
        out_.str(0, kind);
        // A DIMSTYLE entry carries its handle in group 105, because group 5 has another meaning
        // there.
        out_.hex(std::string_view(kind) == "DIMSTYLE" ? 105 : 5, h);
        if (r12_) return;
        out_.hex(330, table);
        out_.str(100, "AcDbSymbolTableRecord");
        out_.str(100, subclass);
    }

    void tables() {
        out_.str(0, "SECTION");
        out_.str(2, "TABLES");

        table("VPORT", H_VPORT_TABLE, 1);
        entry("VPORT", H_VPORT_ACTIVE, H_VPORT_TABLE, "AcDbViewportTableRecord");
        out_.str(2, r12_ ? "*ACTIVE" : "*Active");
        out_.num(70, 0);
        out_.point(10, 0, 0, false);
        out_.point(11, 1, 1, false);
        // At least 1 each way, so that a flat or empty drawing does not give a view of height 0 or
        // a division by zero. Extents of 400 by 200 give the centre at half of each, a view height
        // of 220 with the tenth added as margin, and a ratio of 2.
        double w = std::max(1.0, static_cast<double>(ext_.right) - ext_.left);
        double h = std::max(1.0, static_cast<double>(ext_.bottom) - ext_.top);
        out_.point(12, (static_cast<double>(ext_.left) + ext_.right) / 2,
                   (static_cast<double>(ext_.top) + ext_.bottom) / 2, false);
        out_.point(13, 0, 0, false);
        out_.point(14, 1, 1, false);
        out_.point(15, 1, 1, false);
        out_.real(16, 0);
        out_.real(26, 0);
        out_.real(36, 1);
        out_.point(17, 0, 0);
        out_.real(40, h * 1.1);
        out_.real(41, std::clamp(w / h, 0.1, 10.0));
        out_.real(42, 50);
        out_.real(43, 0);
        out_.real(44, 0);
        out_.real(50, 0);
        out_.real(51, 0);
        out_.num(71, 0);
        out_.num(72, 100);
        out_.num(73, 1);
        out_.num(74, 3);
        out_.num(75, 0);
        out_.num(76, 0);
        out_.num(77, 0);
        out_.num(78, 0);
        out_.str(0, "ENDTAB");

        table("LTYPE", H_LTYPE_TABLE, 3 + line_types().size());
        auto ltype = [&](uint64_t hnd, const std::string& name, const std::string& desc,
                         const std::vector<double>& dashes) {
            entry("LTYPE", hnd, H_LTYPE_TABLE, "AcDbLinetypeTableRecord");
            out_.str(2, name);
            out_.num(70, 0);
            out_.str(3, desc);
            out_.num(72, 65);
            out_.num(73, static_cast<int64_t>(dashes.size()));
            double total = 0;
            // Group 40 is the length of one full pattern with gaps counted as positive: 12, -4, 1,
            // -4 adds up to 21.
            for (double x : dashes) total += std::fabs(x);
            out_.real(40, total);
            for (double x : dashes) {
                out_.real(49, x);
                if (!r12_) out_.num(74, 0);
            }
        };
        // R2000 requires these two entries in the table; R12 takes both names as understood.
        if (!r12_) {
            ltype(H_LTYPE_BYBLOCK, "ByBlock", "", {});
            ltype(H_LTYPE_BYLAYER, "ByLayer", "", {});
        }
        ltype(H_LTYPE_CONTINUOUS, r12_ ? "CONTINUOUS" : "Continuous", "Solid line", {});
        for (size_t i = 0; i < line_types().size(); ++i)
            ltype(H_LTYPE_FIRST + i, line_types()[i].name, line_types()[i].description,
                  line_types()[i].dashes);
        out_.str(0, "ENDTAB");

        size_t nlayers = 1 + layers_.size();
        for (const LayerInfo& l : layers_) nlayers += l.hidden_name.empty() ? 0 : 1;
        if (!symbol_hidden_layer_.empty()) nlayers++;
        table("LAYER", H_LAYER_TABLE, nlayers);
        // Layer 0 must exist in a DXF file, and here the block contents are put on it. It keeps
        // plain default attributes, as every entity carries its own colour, line type and weight.
        layer_entry(H_LAYER_0, "0", GraphicState{}, false, true);
        for (LayerInfo& l : layers_) {
            // A layer and its hidden twin share the same attributes; the twin is frozen, so the
            // hidden records are in the file but do not show until someone thaws it.
            layer_entry(handle(), l.name, l.state, false, false);
            if (!l.hidden_name.empty()) layer_entry(handle(), l.hidden_name, l.state, true, false);
        }
        if (!symbol_hidden_layer_.empty())
            layer_entry(handle(), symbol_hidden_layer_, GraphicState{}, true, true);
        out_.str(0, "ENDTAB");

        table("STYLE", H_STYLE_TABLE, 1);
        entry("STYLE", H_STYLE_STANDARD, H_STYLE_TABLE, "AcDbTextStyleTableRecord");
        out_.str(2, style_name());
        out_.num(70, 0);
        out_.real(40, 0);
        out_.real(41, 1);
        out_.real(50, 0);
        out_.num(71, 0);
        out_.real(42, 2.5);
        out_.str(3, "txt");
        out_.str(4, "");
        out_.str(0, "ENDTAB");

        table("VIEW", H_VIEW_TABLE, 0);
        out_.str(0, "ENDTAB");
        table("UCS", H_UCS_TABLE, 0);
        out_.str(0, "ENDTAB");

        table("APPID", H_APPID_TABLE, 1);
        entry("APPID", H_APPID_ACAD, H_APPID_TABLE, "AcDbRegAppTableRecord");
        out_.str(2, "ACAD");
        out_.num(70, 0);
        out_.str(0, "ENDTAB");

        table("DIMSTYLE", H_DIMSTYLE_TABLE, 1, true);
        entry("DIMSTYLE", H_DIMSTYLE_STANDARD, H_DIMSTYLE_TABLE, "AcDbDimStyleTableRecord");
        out_.str(2, r12_ ? "STANDARD" : "Standard");
        out_.num(70, 0);
        out_.str(0, "ENDTAB");

        if (!r12_) {
            table("BLOCK_RECORD", H_BLOCK_RECORD_TABLE, 2 + block_name_.size());
            block_record(H_BR_MODEL, "*Model_Space", H_LAYOUT_MODEL);
            block_record(H_BR_PAPER, "*Paper_Space", H_LAYOUT_PAPER);
            for (const auto& [i, name] : block_name_) {
                // Stored because blocks() names this record as the owner of the block's start, its
                // end and its entities. The section comes after the tables, so the handle has to
                // be kept until then.
                br_handle_[i] = handle();
                block_record(br_handle_[i], name, 0);
            }
            out_.str(0, "ENDTAB");
        }
        out_.str(0, "ENDSEC");
    }

    const char* style_name() const { return r12_ ? "STANDARD" : "Standard"; }

    // With `plain` the state is ignored: colour 7, a solid line and -3, the default lineweight.
    // Otherwise the layer shows the attributes of its first drawn record.
    void layer_entry(uint64_t h, const std::string& name, const GraphicState& s, bool frozen,
                     bool plain) {
        entry("LAYER", h, H_LAYER_TABLE, "AcDbLayerTableRecord");
        out_.str(2, name);
        out_.num(70, frozen ? 1 : 0);
        out_.num(62, plain ? 7 : aci_of(s.color));
        if (!r12_ && !plain) true_colour(s.color);
        std::string lt = plain ? std::string("Continuous") : line_type_of(s.line_style);
        out_.str(6, r12_ ? upper(lt) : lt);
        if (!r12_) {
            out_.num(370, plain ? -3 : lineweight_of(s.line_weight, insunits_));
        }
    }

    // The exact colour, but for black and white: colour 7 alone is either, whichever shows
    // on the program's background.
    void true_colour(int32_t bgr) {
        uint32_t rgb = rgb_of(bgr) & 0xFFFFFF;
        // Group 420 would override colour 7 and pin the entity to one of the two, making it vanish
        // on a background of the same colour.
        if (rgb != 0 && rgb != 0xFFFFFF) out_.num(420, static_cast<int64_t>(rgb));
    }

    static std::string upper(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    void block_record(uint64_t h, const std::string& name, uint64_t layout) {
        entry("BLOCK_RECORD", h, H_BLOCK_RECORD_TABLE, "AcDbBlockTableRecord");
        out_.str(2, name);
        // The model and paper space records point to their layouts, and layout() points back with
        // group 330. Blocks made from symbols have no layout and pass 0.
        if (layout != 0) out_.hex(340, layout);
        out_.num(70, 0);
        out_.num(280, 1);
        out_.num(281, 0);
    }

    // ----- blocks

    void block_begin(uint64_t h, uint64_t owner, const std::string& name) {
        out_.str(0, "BLOCK");
        own(h, owner);
        if (!r12_) out_.str(100, "AcDbEntity");
        out_.str(8, "0");
        if (!r12_) out_.str(100, "AcDbBlockBegin");
        out_.str(2, name);
        out_.num(70, 0);
        out_.point(10, 0, 0);
        out_.str(3, name);
        out_.str(1, "");
    }
    void block_end(uint64_t h, uint64_t owner) {
        out_.str(0, "ENDBLK");
        own(h, owner);
        if (!r12_) out_.str(100, "AcDbEntity");
        out_.str(8, "0");
        if (!r12_) out_.str(100, "AcDbBlockEnd");
    }

    void blocks() {
        out_.str(0, "SECTION");
        out_.str(2, "BLOCKS");
        // Both spaces need a block in R2000 even though they are empty here: the model's entities
        // go into the ENTITIES section and name H_BR_MODEL as their owner.
        if (!r12_) {
            block_begin(H_BLOCK_MODEL, H_BR_MODEL, "*Model_Space");
            block_end(H_ENDBLK_MODEL, H_BR_MODEL);
            block_begin(H_BLOCK_PAPER, H_BR_PAPER, "*Paper_Space");
            block_end(H_ENDBLK_PAPER, H_BR_PAPER);
        }
        // From here map() leaves the offset alone. It must be switched back before the layers are
        // written, or they would miss the move.
        in_symbol_ = true;
        for (const auto& [i, name] : block_name_) {
            // R12 has no block records, so br_handle_ stays empty and 0 is passed on; own() does
            // not write the owner in that version.
            uint64_t br = r12_ ? 0 : br_handle_[i];
            block_begin(handle(), br, name);
            owner_ = br;
            layer_ = "0";
            hidden_layer_ = symbol_hidden_layer_;
            for (const Record& r : symbol_records(i)) record(r);
            // A run may still be open after the last record, and it must come out before ENDBLK or
            // its lines would fall outside the block.
            end_run();
            block_end(handle(), br);
        }
        in_symbol_ = false;
        out_.str(0, "ENDSEC");
    }

    // ----- entities

    void entities() {
        out_.str(0, "SECTION");
        out_.str(2, "ENTITIES");
        owner_ = H_BR_MODEL;
        for (const LayerInfo& l : layers_) {
            layer_ = l.name;
            hidden_layer_ = l.hidden_name;
            d_.walk(l.segment, [this](const Record& r) { record(r); });
            // Writes a run left open at the end of the layer while layer_ and hidden_layer_ still
            // name it. Without this the lines would land on the next layer, or be lost after the
            // last one.
            end_run();
        }
        out_.str(0, "ENDSEC");
    }

    void left_out(const Record& r, const std::string& why) {
        // Counts by kind and then by reason. Each record of a layer or symbol ends up in exactly
        // one place: the state records, the written ones or here, so the three totals add up to
        // the records read.
        rep_.left_out[kind_name(d_.format(), r.kind)][why]++;
    }

    // The groups every entity starts with.
    void begin(const char* type, const Record& r, const char* subclass, int64_t records = 1) {
        out_.str(0, type);
        own(handle(), owner_);
        if (!r12_) out_.str(100, "AcDbEntity");
        // hidden_layer_ is set whenever this is reached with a hidden record: record() drops those
        // when the option is off, and study() has made the layer when it is on.
        out_.str(8, r.hidden ? hidden_layer_ : layer_);
        std::string lt = line_type_of(r.state.line_style);
        out_.str(6, r12_ ? upper(lt) : lt);
        out_.num(62, aci_of(r.state.color));
        if (!r12_) {
            true_colour(r.state.color);
            out_.num(370, lineweight_of(r.state.line_weight, insunits_));
            // Dashes grow with the line, or a heavy line would close its own gaps. At weight 3 the
            // dashed pattern 12, -6 is drawn as 36, -18. Weights of 1 and below keep the pattern
            // as it is.
            if (r.state.line_style >= 1 && r.state.line_style <= 5 && r.state.line_weight > 1)
                out_.real(48, r.state.line_weight);
        }
        if (!r12_) out_.str(100, subclass);
        // Counts records of the drawing, not entities: a polyline joined from five lines adds 5.
        // DxfReport::entities() converts this back.
        rep_.written[kind_name(d_.format(), r.kind)] += records;
    }

    void line(const Record& r, XY a, XY b) {
        begin("LINE", r, "AcDbLine");
        XY p = map(a), q = map(b);
        out_.point(10, p.x, p.y);
        out_.point(11, q.x, q.y);
    }

    // A closed outline through `pts` (drawing coordinates), with `bulges` (one per vertex, for
    // the edge that starts there) when given.
    void polygon(const Record& r, const std::vector<XY>& pts, const std::vector<double>* bulges) {
        // Entities drawn later lie on top, so the fill has to go first or it would cover half the
        // width of its own outline.
        hatch(r, pts, bulges);
        outline(r, pts, bulges, true, 1);
    }

    // An outline through `pts` (drawing coordinates), closed or open, standing for `records`
    // records of the kind of `r`.
    void outline(const Record& r, const std::vector<XY>& pts, const std::vector<double>* bulges,
                 bool closed, int64_t records) {
        if (r12_) {
            begin("POLYLINE", r, "", records);
            out_.num(66, 1);
            out_.point(10, 0, 0);
            out_.num(70, closed ? 1 : 0);
            for (size_t i = 0; i < pts.size(); ++i) {
                out_.str(0, "VERTEX");
                // In R12 each vertex is an entity with a handle and a layer of its own, and SEQEND
                // closes the list. That is what the larger per_record in header() pays for.
                out_.hex(5, handle());
                out_.str(8, r.hidden ? hidden_layer_ : layer_);
                XY p = map(pts[i]);
                out_.point(10, p.x, p.y);
                if (bulges && (*bulges)[i] != 0) out_.real(42, (*bulges)[i]);
            }
            out_.str(0, "SEQEND");
            out_.hex(5, handle());
            out_.str(8, r.hidden ? hidden_layer_ : layer_);
            return;
        }
        begin("LWPOLYLINE", r, "AcDbPolyline", records);
        // R2000 keeps all vertices inside one entity, so the count must match the points written
        // below. A vertex without a bulge group starts a straight edge.
        out_.num(90, static_cast<int64_t>(pts.size()));
        out_.num(70, closed ? 1 : 0);
        out_.real(43, 0);
        for (size_t i = 0; i < pts.size(); ++i) {
            XY p = map(pts[i]);
            out_.point(10, p.x, p.y, false);
            if (bulges && (*bulges)[i] != 0) out_.real(42, (*bulges)[i]);
        }
    }

    // ----- runs of lines
    //
    // A polyline or polygon of a current-format drawing is a run of line records marked in
    // their flags: every line RUN_MEMBER, the first also RUN_OPEN or RUN_CLOSED, the last also
    // RUN_END. A run goes out as one polyline while its lines follow one another in the stream
    // (state records between them change nothing by themselves), lie on the same layer (hidden
    // or not alike), share the whole graphic state and each starts where the one before it
    // ended. A member line that does not continue the run ends it and begins a run of its own;
    // so does any other record, the end of the segment and RUN_END. The polyline is closed
    // when its first line is marked RUN_CLOSED and its last line ends where the first began
    // (the repeated point is not written twice); a polygon whose lines do not come back stays
    // open, drawing what its lines draw. A run of one line is a LINE.

    static constexpr int RUN_CLOSED = 0x01;
    static constexpr int RUN_OPEN = 0x02;
    static constexpr int RUN_END = 0x08;
    static constexpr int RUN_MEMBER = 0x10;

    // Compares the entire state, including parts that do not affect a line, so that a joined
    // polyline never hides a change of attributes. A new field in GraphicState that matters to
    // lines belongs here too.
    static bool same_state(const GraphicState& a, const GraphicState& b) {
        return a.color == b.color && a.line_style == b.line_style && a.line_weight == b.line_weight &&
               a.fill_style == b.fill_style && a.fill_color == b.fill_color &&
               a.text_height == b.text_height && a.text_width == b.text_width &&
               a.text_angle == b.text_angle;
    }

    void run_line(const Record& r) {
        XY a = xy(r.pts[0]), b = turn(xy(r.pts[1]), a, r.rotation);
        // The points are compared exactly: b is what was stored for the line before, so a line
        // that starts where the last one ended gives equal numbers. A line marked as the first of
        // a run never continues one, even if it touches.
        const bool continues = in_run_ && (r.flags & (RUN_OPEN | RUN_CLOSED)) == 0 &&
                               r.hidden == run_first_.hidden && same_state(r.state, run_first_.state) &&
                               a.x == run_pts_.back().x && a.y == run_pts_.back().y;
        if (continues) {
            run_pts_.push_back(b);
        } else {
            // Writes the earlier run before its points are replaced, which also keeps the
            // polylines in the order of the stream.
            end_run();
            in_run_ = true;
            run_first_ = r;
            run_pts_.assign({a, b});
        }
        if ((r.flags & RUN_END) != 0) end_run();
    }

    void end_run() {
        // Callers need not check whether a run is open; without one this does nothing.
        if (!in_run_) return;
        in_run_ = false;
        if (run_pts_.size() == 2) {
            line(run_first_, run_pts_[0], run_pts_[1]);
            return;
        }
        // Taken before the repeated point is dropped. A closed square of four lines has gathered 5
        // points: lines is 4, the last point goes, and 4 vertices are written with the closed
        // flag.
        const int64_t lines = static_cast<int64_t>(run_pts_.size()) - 1;
        const bool closed = (run_first_.flags & RUN_CLOSED) != 0 && run_pts_.front().x == run_pts_.back().x &&
                            run_pts_.front().y == run_pts_.back().y;
        if (closed) run_pts_.pop_back();
        outline(run_first_, run_pts_, nullptr, closed, lines);
        rep_.polylines++;
        rep_.polyline_lines += lines;
    }

    // The fill of a closed shape whose outline runs through `pts` (drawing coordinates) with
    // `bulges`: a solid HATCH in the fill colour, written before the outline so that the
    // outline shows on top. Nothing without a fill; in R12, which has no hatches, the shape
    // keeps its outline alone (counted).
    void hatch(const Record& r, const std::vector<XY>& pts, const std::vector<double>* bulges) {
        // Style 0 means no fill. The test comes before the R12 one, so unfilled shapes are not
        // counted as fills left out.
        if (r.state.fill_style == 0) return;
        if (r12_) {
            rep_.fills_left_out++;
            return;
        }
        // A hatch is an extra entity for the same record, so it is counted in fills and not
        // through begin(), which would count the record twice.
        rep_.fills++;
        out_.str(0, "HATCH");
        own(handle(), owner_);
        out_.str(100, "AcDbEntity");
        out_.str(8, r.hidden ? hidden_layer_ : layer_);
        // A fill keeps its exact colour, white and black too (a white fill covers what lies
        // below it on paper as on the screen).
        out_.num(62, aci_of(r.state.fill_color));
        out_.num(420, static_cast<int64_t>(rgb_of(r.state.fill_color) & 0xFFFFFF));
        out_.str(100, "AcDbHatch");
        out_.point(10, 0, 0);
        out_.real(210, 0);
        out_.real(220, 0);
        out_.real(230, 1);
        out_.str(2, "SOLID");
        out_.num(70, 1);
        out_.num(71, 0);
        out_.num(91, 1);
        out_.num(92, 3); // an outer polyline path
        bool any_bulge = false;
        if (bulges)
            for (double b : *bulges) any_bulge |= b != 0;
        // Announces whether bulges follow. If so, every vertex needs one, zeros included, unlike
        // the outline, where zeros are left out.
        out_.num(72, any_bulge ? 1 : 0);
        out_.num(73, 1);
        out_.num(93, static_cast<int64_t>(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i) {
            XY p = map(pts[i]);
            out_.point(10, p.x, p.y, false);
            if (any_bulge) out_.real(42, (*bulges)[i]);
        }
        out_.num(97, 0);
        out_.num(75, 0);
        out_.num(76, 1);
        out_.num(98, 0);
    }

    // The fill of a circle (two half circles) or of an arc (the slice from its centre).
    void round_hatch(const Record& r, XY c, double radius, double s, double e, bool whole) {
        if (r.state.fill_style == 0) return;
        if (whole) {
            // Two points on opposite sides, each starting an edge of bulge 1. A bulge is the
            // tangent of a quarter of the arc's angle, and tan(45) = 1 is a half circle.
            std::vector<XY> pts = {{c.x + radius, c.y}, {c.x - radius, c.y}};
            std::vector<double> bulges = {1, 1};
            hatch(r, pts, &bulges);
            return;
        }
        auto at = [&](double deg) {
            double a = deg * PI / 180.0;
            // Minus for y because angles run counter-clockwise on the screen while y still points
            // down here; map() flips it afterwards.
            return XY{c.x + radius * std::cos(a), c.y - radius * std::sin(a)};
        };
        std::vector<XY> pts = {c, at(s), at(e)};
        // The middle edge is the arc, the other two are the straight sides to the centre. Dividing
        // by 720 turns degrees into a quarter of the angle in radians: a span of 90 gives
        // tan(22.5), about 0.414.
        std::vector<double> bulges = {0, std::tan((e - s) * PI / 720.0), 0};
        hatch(r, pts, &bulges);
    }

    void record(const Record& r) {
        // Handled before anything else and without end_run(), since a state record between two
        // lines of a polyline must not split it. Its effect already shows in the state of the
        // records that follow.
        if (r.shape == Shape::State) {
            rep_.state_records++;
            return;
        }
        // Hidden lines are let in only when hidden records are written; otherwise they go on to
        // the code below, which ends the run and counts them as left out.
        if (runs_ && r.shape == Shape::Line && (r.flags & RUN_MEMBER) != 0 && (o_.hidden || !r.hidden)) {
            run_line(r);
            return;
        }
        // Has to come before the record is judged: even one that is left out ends the run, and a
        // run written later would end up above the entity that followed it.
        end_run();
        if (!drawn(r.shape)) {
            left_out(r, r.shape == Shape::Property ? "property outside the attributes"
                                                   : "no drawing meaning");
            return;
        }
        if (r.hidden && !o_.hidden) {
            left_out(r, "hidden");
            return;
        }
        switch (r.shape) {
        case Shape::Point: {
            begin("POINT", r, "AcDbPoint");
            XY p = map(xy(r.pts[0]));
            out_.point(10, p.x, p.y);
            return;
        }
        case Shape::Line: {
            XY a = xy(r.pts[0]);
            // A line turns about its first point, so the start stays put and only the end moves.
            line(r, a, turn(xy(r.pts[1]), a, r.rotation));
            return;
        }
        case Shape::Kind36: {
            // Unlike a plain line this shape turns about its middle, so both ends move.
            XY a = xy(r.pts[0]), b = xy(r.pts[1]);
            XY c{(a.x + b.x) / 2, (a.y + b.y) / 2};
            line(r, turn(a, c, r.rotation), turn(b, c, r.rotation));
            return;
        }
        case Shape::Box:
        case Shape::Box9:
        case Shape::RoundedBox: {
            // The two points may be any opposite corners. Sorting them fixes the order of the
            // corners below, and with it the direction in which the rounded ones bulge.
            double l = std::min(r.pts[0].x, r.pts[1].x), t = std::min(r.pts[0].y, r.pts[1].y);
            double rt = std::max(r.pts[0].x, r.pts[1].x), b = std::max(r.pts[0].y, r.pts[1].y);
            XY c{(l + rt) / 2, (t + b) / 2};
            // The corner radius is a fifth of the shorter side: a box of 100 by 50 gets 10. A box
            // with no width or height gets 0 and is drawn with four plain corners.
            double k = r.shape == Shape::RoundedBox ? std::min(rt - l, b - t) / 5 : 0;
            std::vector<XY> pts;
            std::vector<double> bulges;
            if (k > 0) {
                // Each corner a quarter circle, counter-clockwise once y points up.
                const double q = std::tan(PI / 8);
                pts = {{rt, t + k}, {rt - k, t}, {l + k, t}, {l, t + k},
                       {l, b - k},  {l + k, b}, {rt - k, b}, {rt, b - k}};
                bulges = {q, 0, q, 0, q, 0, q, 0};
            } else {
                pts = {{l, t}, {rt, t}, {rt, b}, {l, b}};
            }
            // Turned after the corners are built, about the middle of the box. Bulges do not
            // change under rotation and need no treatment.
            for (XY& p : pts) p = turn(p, c, r.rotation);
            polygon(r, pts, k > 0 ? &bulges : nullptr);
            return;
        }
        case Shape::Quad: {
            // The centre of rotation is the midpoint between the first two points, not the mean of
            // all four. The conversion to double keeps the sum of two large coordinates from
            // overflowing.
            XY c{(r.pts[0].x + static_cast<double>(r.pts[1].x)) / 2,
                 (r.pts[0].y + static_cast<double>(r.pts[1].y)) / 2};
            std::vector<XY> pts;
            for (int i = 0; i < 4; ++i) pts.push_back(turn(xy(r.pts[i]), c, r.rotation));
            polygon(r, pts, nullptr);
            return;
        }
        case Shape::Wall: {
            XY a = xy(r.pts[0]), b = turn(xy(r.pts[1]), a, r.rotation);
            double dx = b.x - a.x, dy = b.y - a.y, n = std::hypot(dx, dy);
            double h = std::fabs(static_cast<double>(r.width)) / 2.0;
            // Without length there is no direction to offset the sides, and dividing by n would
            // give NaN; without width the two sides coincide. Both cases are drawn as a line.
            if (n == 0 || h == 0) {
                line(r, a, b);
                return;
            }
            // The unit normal times half the width. From 0, 0 to 100, 0 with width 20 it is 0, 10,
            // so the corners are 0, 10; 100, 10; 100, -10 and 0, -10.
            double nx = -dy / n * h, ny = dx / n * h;
            polygon(r,
                    {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny},
                     {a.x - nx, a.y - ny}},
                    nullptr);
            return;
        }
        case Shape::Circle: {
            if (r.radius == 0) {
                left_out(r, "no radius");
                return;
            }
            // The sign of the radius is ignored. It becomes a double before fabs, so the most
            // negative integer has no overflow.
            round_hatch(r, xy(r.pts[0]), std::fabs(static_cast<double>(r.radius)), 0, 360, true);
            begin("CIRCLE", r, "AcDbCircle");
            XY p = map(xy(r.pts[0]));
            out_.point(10, p.x, p.y);
            out_.real(40, std::fabs(static_cast<double>(r.radius)));
            return;
        }
        case Shape::Arc: {
            double s = static_cast<double>(r.start_angle) + r.rotation;
            double e = static_cast<double>(r.end_angle) + r.rotation;
            // An arc from 350 to 10 becomes -10 to 10, so that e - s is the true span of 20 for
            // the bulge and for the full-circle test. angle360 brings the -10 back to 350 for the
            // file.
            if (s > e) s -= 360;
            if (r.radius == 0) {
                left_out(r, "no radius");
                return;
            }
            // Equal angles are not read as a full circle; that has to be given as a span of 360,
            // such as 0 to 360.
            if (s == e) {
                left_out(r, "no span");
                return;
            }
            XY p = map(xy(r.pts[0]));
            round_hatch(r, xy(r.pts[0]), std::fabs(static_cast<double>(r.radius)), s, e, e - s >= 360);
            // A full turn must not be written as an ARC: its two angles would be the same once
            // reduced to one turn, and the span would be lost.
            if (e - s >= 360) {
                begin("CIRCLE", r, "AcDbCircle");
                out_.point(10, p.x, p.y);
                out_.real(40, std::fabs(static_cast<double>(r.radius)));
                return;
            }
            begin("ARC", r, "AcDbCircle");
            out_.point(10, p.x, p.y);
            out_.real(40, std::fabs(static_cast<double>(r.radius)));
            // In R2000 an arc has two subclass parts: centre and radius belong to the circle part,
            // and the angles must come after this marker.
            if (!r12_) out_.str(100, "AcDbArc");
            out_.real(50, angle360(s));
            out_.real(51, angle360(e));
            return;
        }
        case Shape::Text: {
            if (r.state.text_height <= 0) {
                left_out(r, "no text height");
                return;
            }
            std::string t = dxf_text(r.text, o_.encoding);
            if (r.text.empty()) {
                left_out(r, "empty text");
                return;
            }
            begin("TEXT", r, "AcDbText");
            XY p = map(xy(r.pts[0]));
            out_.point(10, p.x, p.y);
            out_.real(40, r.state.text_height);
            out_.str(1, t);
            // The angle can go out as it is, because turning toward -y with y down is
            // counter-clockwise, just as DXF measures it with y up. The same holds for inserts.
            if (r.rotation != 0) out_.real(50, r.rotation);
            out_.real(41, width_factor(r.state));
            out_.str(7, style_name());
            // The marker appears twice in a TEXT on purpose: the format has a second part for
            // alignment, which stays empty here, so the text is placed by its first point.
            if (!r12_) out_.str(100, "AcDbText");
            return;
        }
        case Shape::Instance: {
            // Looked up by the text of the record, which holds the symbol's name in the drawing.
            // The block may have another name, hence the index.
            std::optional<size_t> sym = d_.find_symbol(r.text);
            if (!sym) {
                left_out(r, "missing symbol");
                return;
            }
            // The block itself is still written; leaving out the placements is what breaks the
            // circle, since a reader would otherwise expand it without end.
            if (unsafe_.count(*sym)) {
                left_out(r, "symbol places itself");
                return;
            }
            // A scale of 0 flattens the block to nothing, and an infinite one or NaN has no
            // spelling in the file. Negative scales pass and mirror the block.
            if (!(std::isfinite(r.scale_x) && std::isfinite(r.scale_y)) || r.scale_x == 0 ||
                r.scale_y == 0) {
                left_out(r, "scale draws nothing");
                return;
            }
            begin("INSERT", r, "AcDbBlockReference");
            out_.str(2, block_name_[*sym]);
            XY p = map(xy(r.pts[0]));
            out_.point(10, p.x, p.y);
            // A scale of 1 and an angle of 0 are the defaults in DXF, so those groups are left
            // out.
            if (r.scale_x != 1) out_.real(41, r.scale_x);
            if (r.scale_y != 1) out_.real(42, r.scale_y);
            if (r.rotation != 0) out_.real(50, r.rotation);
            return;
        }
        default: left_out(r, "no drawing meaning"); return;
        }
    }

    // DXF stretches text by a factor relative to the font's normal proportions, while the drawings
    // give width and height. The default width to height ratio counts as 1, so text twice as wide
    // at the same height gets 2. A width of 0 or less means no stretching.
    static double width_factor(const GraphicState& s) {
        if (s.text_width <= 0 || s.text_height <= 0) return 1;
        double f = (static_cast<double>(s.text_width) / s.text_height) /
                   (static_cast<double>(DF_DEFAULT_TEXT_WIDTH) / DF_DEFAULT_TEXT_HEIGHT);
        return std::clamp(f, 0.01, 100.0);
    }

    // ----- objects: the root dictionary, groups and the two layouts

    void dictionary(uint64_t h, uint64_t owner,
                    const std::vector<std::pair<std::string, uint64_t>>& items) {
        out_.str(0, "DICTIONARY");
        out_.hex(5, h);
        out_.hex(330, owner);
        out_.str(100, "AcDbDictionary");
        out_.num(281, 1);
        for (const auto& [name, hnd] : items) {
            out_.str(3, name);
            out_.hex(350, hnd);
        }
    }

    // Writes one tab. `order` is its place among the tabs, and the boxes are those of the header.
    // The last group 330 ties it to its block record and must follow the AcDbLayout marker, while
    // the first one names the owning dictionary.
    void layout(uint64_t h, const std::string& name, int order, uint64_t block_record) {
        out_.str(0, "LAYOUT");
        out_.hex(5, h);
        out_.hex(330, H_LAYOUT_DICT);
        out_.str(100, "AcDbPlotSettings");
        out_.str(1, "");
        out_.str(4, "");
        out_.str(6, "");
        for (int c = 40; c <= 49; ++c) out_.real(c, 0);
        out_.real(140, 0);
        out_.real(141, 0);
        out_.real(142, 1);
        out_.real(143, 1);
        out_.num(70, 688);
        out_.num(72, 0);
        out_.num(73, 0);
        out_.num(74, 5);
        out_.str(7, "");
        out_.num(75, 16);
        out_.real(147, 1);
        out_.point(148, 0, 0, false);
        out_.str(100, "AcDbLayout");
        out_.str(1, name);
        out_.num(70, 1);
        out_.num(71, order);
        out_.point(10, lim_.left, lim_.top, false);
        out_.point(11, lim_.right, lim_.bottom, false);
        out_.point(12, 0, 0);
        out_.point(14, ext_.left, ext_.top);
        out_.point(15, ext_.right, ext_.bottom);
        out_.real(146, 0);
        out_.point(13, 0, 0);
        out_.point(16, 1, 0);
        out_.point(17, 0, 1);
        out_.num(76, 0);
        out_.hex(330, block_record);
    }

    void objects() {
        out_.str(0, "SECTION");
        out_.str(2, "OBJECTS");
        // The root dictionary comes first and has no owner. The handles listed here are the fixed
        // ones under which the other dictionaries and the layouts are written below, so both
        // places must agree.
        dictionary(H_ROOT_DICT, 0, {{"ACAD_GROUP", H_GROUP_DICT}, {"ACAD_LAYOUT", H_LAYOUT_DICT}});
        dictionary(H_GROUP_DICT, H_ROOT_DICT, {});
        dictionary(H_LAYOUT_DICT, H_ROOT_DICT,
                   {{"Layout1", H_LAYOUT_PAPER}, {"Model", H_LAYOUT_MODEL}});
        layout(H_LAYOUT_MODEL, "Model", 0, H_BR_MODEL);
        layout(H_LAYOUT_PAPER, "Layout1", 1, H_BR_PAPER);
        out_.str(0, "ENDSEC");
    }

    Drawing& d_;
    const DxfOptions& o_;
    Out out_;
    DxfReport& rep_;
    bool r12_;
    int insunits_ = 0;
    Pt off_;
    Box ext_, lim_;
    // Starts above the fixed handles and only grows, so no handle is given out twice.
    uint64_t next_handle_ = FIXED_HANDLES;
    uint64_t handseed_ = 0;
    int64_t nrecords_ = 0;
    std::vector<LayerInfo> layers_;
    std::map<size_t, std::string> block_name_; // symbol segment -> block name
    std::map<size_t, uint64_t> br_handle_;     // symbol segment -> block record handle
    std::string symbol_hidden_layer_;
    std::map<size_t, std::vector<Record>> symbols_;
    std::set<size_t> unsafe_;
    // Where entities go now.
    bool in_symbol_ = false;
    uint64_t owner_ = 0;
    std::string layer_, hidden_layer_;
    // The run of lines being gathered (see run_line); runs are joined in current-format
    // drawings, whose flags the conversion gives that meaning.
    bool runs_ = false;
    bool in_run_ = false;
    // A copy of the first record, because the polyline is written after the stream has moved on.
    // It supplies the layer, the attributes and the kind for the whole run.
    Record run_first_;
    std::vector<XY> run_pts_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Public functions

int aci_of(int32_t bgr) {
    uint32_t rgb = rgb_of(bgr) & 0xFFFFFF;
    // Black and white share index 7, for the reason given at true_colour(). The search therefore
    // leaves 7 out, so that a near white such as 0xFEFEFE gets 255, which is not swapped by the
    // background.
    if (rgb == 0 || rgb == 0xFFFFFF) return 7;
    const auto& p = aci_palette();
    int best = 1;
    long best_d = -1;
    for (int i = 1; i < 256; ++i) {
        if (i == 7) continue;
        long dr = static_cast<long>((p[i] >> 16) & 0xFF) - static_cast<long>((rgb >> 16) & 0xFF);
        long dg = static_cast<long>((p[i] >> 8) & 0xFF) - static_cast<long>((rgb >> 8) & 0xFF);
        long db = static_cast<long>(p[i] & 0xFF) - static_cast<long>(rgb & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equals: pure red matches both 1 and
        // 10 exactly and gets 1.
        if (best_d < 0 || d < best_d) best_d = d, best = i;
    }
    return best;
}

int lineweight_of(int32_t weight, int insunits) {
    // No weight gives 0, the thinnest line. A positive weight does not fall to 0, because the loop
    // passes over that entry.
    if (weight <= 0) return 0;
    // Millimetres in one drawing unit: inches, feet, or 1 for millimetres and for unknown units.
    double mm = insunits == 1 ? 25.4 : insunits == 2 ? 304.8 : 1.0;
    // In hundredths of a millimetre. Weight 1 in a metric drawing gives 100, which is in the
    // table; in inches it gives 2540 and ends at the widest, 211. Between two equally near values
    // the thinner one stays.
    double want = weight * mm * 100;
    int best = STANDARD_LINEWEIGHTS[1];
    for (int v : STANDARD_LINEWEIGHTS)
        if (v > 0 && std::fabs(v - want) < std::fabs(best - want)) best = v;
    return best;
}

std::string dxf_text(const std::string& text) {
    static const TextEncoding default_encoding;
    return dxf_text(text, default_encoding);
}

std::string dxf_text(const std::string& text, const TextEncoding& encoding) {
    // The drawings' one text rule first (UTF-8 as it stands, other bytes by the legacy code
    // page), then what DXF can carry.
    std::vector<uint32_t> cps = code_points(encoding.display(text));
    std::string out;
    out.reserve(cps.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        uint32_t c = cps[i];
        // Control characters would break the line structure of the file, and the escape below has
        // just four hex digits, so code points above 0xFFFF cannot be written. All of these become
        // one question mark each.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFFFD || c > 0xFFFF) {
            out += '?';
        } else if (c == '\\' || c >= 0x80) {
            // The escape keeps the file pure ASCII, so the result does not depend on the code
            // page: U+00E9 becomes \U+00E9. The backslash is escaped as well, or a text containing
            // "\U+" would be read as a code.
            char tmp[16];
            std::snprintf(tmp, sizeof tmp, "\\U+%04X", static_cast<unsigned>(c));
            out += tmp;
        } else if (c == '^') {
            // A caret starts a control code in DXF; followed by a blank it stands for itself.
            out += "^ ";
        } else if (c == '%' && i + 2 < cps.size() && cps[i + 1] == '%' &&
                   std::string_view("cdpuoCDPUO0123456789%").find(static_cast<char>(
                       cps[i + 2] < 0x80 ? cps[i + 2] : 0)) != std::string_view::npos) {
            // "%%%" is the code for one percent sign. Just the first sign is replaced and the loop
            // goes on with the second, so "%%d" is written as "%%%%d" and reads back as "%%d"
            // instead of a degree sign.
            out += "%%%"; // "%%" and a code letter or digit would be a control code
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts the release name, the bare number or the $ACADVER code in any case. On an unknown text
// it returns false and leaves `version` as it was.
bool dxf_version_of(const std::string& text, DxfVersion& version) {
    std::string t = lower(text);
    if (t == "r2000" || t == "2000" || t == "ac1015") version = DxfVersion::R2000;
    else if (t == "r12" || t == "12" || t == "ac1009") version = DxfVersion::R12;
    else return false;
    return true;
}

bool export_dxf(Drawing& drawing, const DxfOptions& options, std::FILE* out, DxfReport& report,
                std::string& error) {
    // Clears what an earlier export left, since the writer only adds to the counts.
    report = DxfReport{};
    Writer w(drawing, options, out, report);
    // run() reports short writes of its own; ferror also catches an error already set on the
    // stream.
    if (!w.run() || std::ferror(out)) {
        error = "cannot write the DXF file";
        return false;
    }
    return true;
}

bool export_dxf(Drawing& drawing, const DxfOptions& options, const std::string& path,
                DxfReport& report, std::string& error) {
    // "-" means standard output, which is flushed but left open for the caller.
    if (path == "-") {
        bool ok = export_dxf(drawing, options, stdout, report, error);
        return std::fflush(stdout) == 0 && ok;
    }
    // Binary mode keeps line ends as single newlines on platforms that would translate them.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    bool ok = export_dxf(drawing, options, f, report, error);
    // fclose stands first so that the file is closed after a failed export too. Its result
    // matters, because the last buffered bytes may fail only here, as on a full disk. A file that
    // failed is left in place.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = "cannot write " + path;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Reports

int64_t DxfReport::total_written() const {
    int64_t n = 0;
    for (const auto& [kind, count] : written) n += count;
    return n;
}

// `written` counts each joined line as a record, so the lines are taken off and the polylines they
// became are added. With 10 records, 4 of them joined into one polyline, the result is 7. Hatches
// are not included.
int64_t DxfReport::entities() const { return total_written() - polyline_lines + polylines; }

int64_t DxfReport::total_left_out() const {
    int64_t n = 0;
    for (const auto& [kind, why] : left_out)
        for (const auto& [reason, count] : why) n += count;
    return n;
}

std::string report_text(const DxfReport& r) {
    std::string s = "written: " + std::to_string(r.entities()) + " entities";
    // The first item opens the bracket and the later ones are set off by commas; with no items
    // neither bracket appears.
    const char* sep = " (";
    for (const auto& [kind, count] : r.written) {
        s += sep + std::to_string(count) + " " + kind;
        sep = ", ";
    }
    if (!r.written.empty()) s += ")";
    s += "; " + std::to_string(r.layers) + " layers, " + std::to_string(r.blocks) + " blocks\n";
    if (r.polylines > 0)
        s += "polylines: " + std::to_string(r.polylines) + " (joined from " +
             std::to_string(r.polyline_lines) + " lines)\n";
    s += "state records: " + std::to_string(r.state_records) + " (taken into the attributes)\n";
    s += "left out: " + std::to_string(r.total_left_out()) + " records";
    sep = " (";
    for (const auto& [kind, why] : r.left_out)
        for (const auto& [reason, count] : why) {
            s += sep + std::to_string(count) + " " + kind + ": " + reason;
            sep = ", ";
        }
    if (r.total_left_out() > 0) s += ")";
    s += "\n";
    if (r.fills > 0) s += "fills: " + std::to_string(r.fills) + " (solid hatches)\n";
    if (r.fills_left_out > 0)
        s += "fills left out (R12 has no hatches): " + std::to_string(r.fills_left_out) + "\n";
    if (r.other_segments > 0)
        s += "segments neither layers nor symbols (not drawn): " +
             std::to_string(r.other_segments) + "\n";
    if (r.offset.x != 0 || r.offset.y != 0)
        s += "moved back by " + std::to_string(r.offset.x) + ", " + std::to_string(r.offset.y) +
             "\n";
    for (const auto& [from, to] : r.renamed) s += "segment \"" + from + "\" is named \"" + to + "\"\n";
    return s;
}

std::string report_json(const DxfReport& r, const std::string& drawing, const std::string& output) {
    // Begun as an object so that a report with nothing left out has {} here and not null.
    nlohmann::json left = nlohmann::json::object();
    for (const auto& [kind, why] : r.left_out)
        for (const auto& [reason, count] : why) left[kind][reason] = count;
    nlohmann::json renamed = nlohmann::json::array();
    for (const auto& [from, to] : r.renamed) renamed.push_back({{"segment", from}, {"name", to}});
    nlohmann::json j = {{"schema", "dfdraw-dxf-report"},
                        {"version", 1},
                        {"drawing", drawing},
                        {"output", output},
                        {"written", r.written},
                        {"entities", r.entities()},
                        {"left_out", left},
                        {"records_left_out", r.total_left_out()},
                        {"state_records", r.state_records},
                        {"polylines", r.polylines},
                        {"polyline_lines", r.polyline_lines},
                        {"fills", r.fills},
                        {"fills_left_out", r.fills_left_out},
                        {"layers", r.layers},
                        {"blocks", r.blocks},
                        {"other_segments", r.other_segments},
                        {"offset", {r.offset.x, r.offset.y}},
                        {"renamed", renamed}};
    // Names and paths may hold bytes that are not UTF-8, for which dump() would throw by default.
    // The replace handler puts U+FFFD in their place, and -1 keeps everything on one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace dfr
