// tests/support/golden_corpus.cpp -- the generator of the golden corpus, the conversion of one
// case in its own folder, and the lines of the digest file.
//
// Sections: random numbers; case plans; segments; records; cases; conversion; digest file.
//
// A case is planned from its number: a theme (number % 10) that weights what it holds, the
// legacy version, a page, the segments in a shuffled directory order and the number of records
// of each. Coordinates stay inside the valid area (0 to the page's right and bottom plus 120)
// except for a few records that the converter refuses on purpose. Symbols are drawn near 0, 0
// and their instances nest at most three deep, so that every box the reader computes stays well
// inside 16 bits.
#include "tests/support/golden_corpus.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "convert/convert.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace dft {

void GoldenStats::add(const GoldenStats& o) {
    for (size_t i = 0; i < kinds.size(); ++i)
        kinds[i] += o.kinds[i];
    v03 += o.v03;
    v10 += o.v10;
    hidden += o.hidden;
    flagged += o.flagged;
    outside += o.outside;
    breaks += o.breaks;
    layers += o.layers;
    symbols += o.symbols;
    group_symbols += o.group_symbols;
    system_segments += o.system_segments;
    polyline_segments += o.polyline_segments;
    empty_segments += o.empty_segments;
    nested_instances += o.nested_instances;
    rotated_instances += o.rotated_instances;
    records += o.records;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Random numbers

// splitmix64: the same sequence everywhere. Ranges are taken by remainder; the slight bias does
// not matter here, only that every platform draws the same values.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // A value from lo to hi, both included.
    int range(int lo, int hi) {
        return lo +
               static_cast<int>(below(static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1));
    }
    bool percent(int p) { return static_cast<int>(below(100)) < p; }
    int16_t any16() { return static_cast<int16_t>(static_cast<uint16_t>(next())); }
    int32_t any32() { return static_cast<int32_t>(static_cast<uint32_t>(next())); }
    template <class T> const T& pick(const std::vector<T>& v) { return v.at(below(v.size())); }

  private:
    uint64_t state_;
};

// ---------------------------------------------------------------------------------------------
// Case plans

enum class Theme {
    Mixed,
    Attributes,
    Polylines,
    Symbols,
    Blocks,
    Shapes,
    Text,
    Hidden,
    Tiny,
    Edges
};

// What a record is drawn from; the weights of a theme are indexed by it.
enum Pick {
    A16,
    FILL,
    A32,
    ATEXT,
    POINT,
    LINE,
    BOX,
    CIRCLE,
    ARC,
    QUAD,
    TEXT,
    INST,
    PROP,
    K36,
    NPICK
};
using Weights = std::array<int, NPICK>;

// clang-format off
//                                A16 FIL A32 ATX PNT LIN BOX CIR ARC QUA TXT INS PRO K36
constexpr Weights kMixed       = {12, 3,  2,  2,  6,  25, 8,  6,  6,  4,  8,  6,  2,  4};
constexpr Weights kAttributes  = {35, 10, 10, 10, 4,  10, 4,  3,  3,  2,  5,  2,  1,  3};
constexpr Weights kLines       = {6,  2,  1,  1,  2,  60, 3,  2,  5,  2,  2,  2,  0,  3};
constexpr Weights kSymbols     = {8,  2,  1,  1,  4,  20, 6,  5,  5,  3,  5,  22, 1,  3};
constexpr Weights kBlocks      = {10, 3,  3,  6,  5,  15, 5,  4,  4,  4,  18, 5,  6,  4};
constexpr Weights kShapes      = {12, 3,  1,  1,  3,  10, 12, 10, 15, 12, 3,  3,  1,  15};
constexpr Weights kText        = {22, 2,  2,  8,  2,  8,  2,  2,  2,  1,  35, 3,  8,  1};
// clang-format on

const Weights& weights_of(Theme t) {
    switch (t) {
    case Theme::Attributes:
        return kAttributes;
    case Theme::Polylines:
        return kLines;
    case Theme::Symbols:
        return kSymbols;
    case Theme::Blocks:
        return kBlocks;
    case Theme::Shapes:
        return kShapes;
    case Theme::Text:
        return kText;
    default:
        return kMixed;
    }
}

struct Plan {
    LegacyVersion version = LegacyVersion::V10;
    Theme theme = Theme::Mixed;
    uint64_t records = 0;   // attribute and primitive records over all segments
    bool benchmark = false; // golden_large_drawing: a fixed set of symbols and layers
};

// The few cases that are large, and their sizes.
struct LargeCase {
    int number;
    uint64_t records;
};
constexpr LargeCase kLargeCases[] = {
    {40, 12000}, {113, 20000}, {164, 30000}, {235, 16000}, {287, 24000}};

Plan plan_of(int number, Random& rng) {
    Plan p;
    p.theme = static_cast<Theme>(number % 10);
    p.version = (number / 10) % 2 == 0 ? LegacyVersion::V10 : LegacyVersion::V03;
    for (const LargeCase& l : kLargeCases)
        if (l.number == number) {
            p.records = l.records;
            return p;
        }
    if (p.theme == Theme::Tiny) {
        p.records = static_cast<uint64_t>(rng.range(1, 8));
        return p;
    }
    int r = rng.range(0, 99);
    p.records = static_cast<uint64_t>(r < 20   ? rng.range(8, 40)
                                      : r < 70 ? rng.range(40, 400)
                                               : rng.range(400, 2500));
    return p;
}

// ---------------------------------------------------------------------------------------------
// Segments

enum class Role { Layer, Symbol, Group, Polyline, Polygon, System, Attributes };

constexpr int16_t kLayer = 3, kSymbol = 4, kSystem = 2;

// Names that the conversion draws as runs of lines: polyline ("POLY...") and polygon-family
// names. It marks such non-layer segments; layers of such names it leaves alone.
bool runs_name(const std::string& name) {
    for (const char* prefix : {"POLY", "POLG", "PA", "GA", "HA", "EA"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

struct SegmentPlan {
    std::string name;
    int16_t kind = kLayer;
    int16_t value = 0;
    Role role = Role::Layer;
    uint64_t records = 0;
    size_t index = 0; // in the builder
    int depth = 0;    // symbols: 1 + the depth of the deepest symbol it places
    bool with_stream = false;

    bool is_symbol() const {
        return role == Role::Symbol || role == Role::Group || role == Role::Polyline ||
               role == Role::Polygon;
    }
    bool draws_runs() const { return runs_name(name); }
};

// Name prefixes of plain symbols: every category prefix the store knows but the group, polyline
// and polygon ones, and a few without a category.
const std::vector<std::string> kSymbolPrefixes = {
    "DOOR", "WIN", "CHAIR", "CURV", "EXW", "PI", "SI", "GI", "EI", "HI", "SF",
    "SH",   "SV",  "HF",    "D",    "W",   "R",  "F",  "V",  "O",  "U",  "C",
    "B",    "A",   "M",     "T",    "X",   "Y",  "Z",  "S",  "K",  "Q",  "N"};
const std::vector<std::string> kPolygonPrefixes = {"POLG", "PA", "GA", "HA", "EA"};
const std::vector<std::string> kLayerPrefixes = {"WALLS", "ROOMS", "L",   "FURN", "DIM",
                                                 "POLYL", "POLGL", "PAL", "grid", "0"};
const std::vector<std::string> kSystemNames = {"notes", "POLYSYS", "PASYS", "legend", "GRPSYS"};

// ---------------------------------------------------------------------------------------------
// Records

class CaseWriter {
  public:
    CaseWriter(Random& rng, const Plan& plan, GoldenStats& stats)
        : rng_(rng), plan_(plan), stats_(stats), b_(plan.version) {}

    std::vector<uint8_t> build();

  private:
    // Page and properties.
    void make_page();
    void add_properties();
    // Segments.
    void plan_segments();
    void share_records();
    std::string unique(const std::string& prefix);
    // Records.
    void fill(SegmentPlan& s);
    LRec record(SegmentPlan& s, Pick what);
    Pick choose(const SegmentPlan& s);
    void decorate(LRec& r, const SegmentPlan& s, bool first);
    int16_t cx(const SegmentPlan& s) { return coordinate(s, area_right_); }
    int16_t cy(const SegmentPlan& s) { return coordinate(s, area_bottom_); }
    int16_t coordinate(const SegmentPlan& s, int area);
    int16_t near(int16_t v, int spread, int area);
    void maybe_outside(int16_t& x, int16_t& y, bool symbol);
    std::string text(int shortest, int longest);
    int16_t angle();
    const SegmentPlan* placeable(const SegmentPlan& s);

    Random& rng_;
    const Plan& plan_;
    GoldenStats& stats_;
    LegacyBuilder b_;
    std::vector<SegmentPlan> segments_; // in directory order
    int area_right_ = 0, area_bottom_ = 0;
    int16_t page_[4] = {0, 0, 0, 0}; // left, top, right, bottom as the properties hold them
    int next_name_ = 0;
    bool outside_now_ = false; // the record being made got a coordinate outside the area
};

std::string CaseWriter::unique(const std::string& prefix) {
    return prefix + std::to_string(++next_name_);
}

void CaseWriter::make_page() {
    static const std::vector<int> sizes = {150, 540, 720, 1000, 2400, 5000, 12000, 20000};
    int right = rng_.percent(70) ? rng_.pick(sizes) : rng_.range(150, 20000);
    int bottom = rng_.percent(50) ? right * 3 / 4 : rng_.range(150, 20000);
    int left = 0, top = 0;
    if (plan_.theme == Theme::Edges || rng_.percent(8)) {
        left = rng_.range(0, right / 2);
        top = rng_.range(0, bottom / 2);
    }
    // The reader orders top and bottom; drawings have them either way round.
    if (rng_.percent(plan_.theme == Theme::Edges ? 50 : 10)) std::swap(top, bottom);
    page_[0] = static_cast<int16_t>(left);
    page_[1] = static_cast<int16_t>(top);
    page_[2] = static_cast<int16_t>(right);
    page_[3] = static_cast<int16_t>(bottom);
    area_right_ = right + 120;
    area_bottom_ = std::max(top, bottom) + 120;
}

void CaseWriter::add_properties() {
    b_.property("$limits.left", std::to_string(page_[0]))
        .property("$limits.top", std::to_string(page_[1]))
        .property("$limits.right", std::to_string(page_[2]))
        .property("$limits.bottom", std::to_string(page_[3]));
    stats_.kinds[32] += 4;
    stats_.records += 4;
    struct Named {
        const char* name;
        std::vector<std::string> values;
    };
    static const std::vector<Named> known = {
        {"$name", {"plan", "Ground floor", ""}},
        {"$units", {"english", "metric"}},
        {"$grid", {"0", "1"}},
        {"$grid.x", {"12", "6", "100"}},
        {"$grid.y", {"12", "6", "100"}},
        {"$background", {"15", "0", "7"}},
        {"$wallwidth", {"6", "4"}},
        {"$walllinestyle", {"0", "2"}},
        {"$hidedoors", {"1"}},
        {"$scale", {"48", "1"}},
    };
    int n = rng_.range(0, plan_.theme == Theme::Text || plan_.theme == Theme::Edges ? 10 : 4);
    for (int i = 0; i < n; ++i) {
        const Named& p = rng_.pick(known);
        b_.property(p.name, rng_.pick(p.values));
    }
    // Own properties, some with names or values longer than the converter keeps.
    int own = rng_.range(0, plan_.theme == Theme::Edges ? 4 : 1);
    for (int i = 0; i < own; ++i) {
        std::string name = rng_.percent(20) ? "long" + text(80, 100) : unique("user");
        // '=' ends a name, so names do not contain one.
        std::replace(name.begin(), name.end(), '=', '-');
        b_.property(name, rng_.percent(20) ? text(128, 150) : text(0, 20));
    }
    stats_.kinds[32] += static_cast<uint64_t>(n + own);
    stats_.records += static_cast<uint64_t>(n + own);
}

void CaseWriter::plan_segments() {
    const Theme t = plan_.theme;
    const bool tiny = t == Theme::Tiny;
    int plain = tiny                  ? rng_.range(0, 1)
                : t == Theme::Symbols ? rng_.range(4, 10)
                                      : rng_.range(0, 3);
    int groups = t == Theme::Symbols ? rng_.range(1, 3) : !tiny && rng_.percent(15) ? 1 : 0;
    int lines = t == Theme::Polylines ? rng_.range(2, 4) : !tiny && rng_.percent(20) ? 1 : 0;
    int polygons = t == Theme::Polylines ? rng_.range(2, 4) : !tiny && rng_.percent(15) ? 1 : 0;
    int layers = tiny ? 1 : t == Theme::Edges ? rng_.range(2, 6) : rng_.range(1, 4);
    int systems = t == Theme::Edges ? rng_.range(1, 2) : !tiny && rng_.percent(15) ? 1 : 0;
    if (plan_.benchmark) {
        plain = 5;
        groups = lines = polygons = 1;
        layers = 4;
        systems = 0;
    }

    auto add = [&](Role role, std::string name, int16_t kind, int16_t value) {
        SegmentPlan s;
        s.role = role;
        s.name = std::move(name);
        s.kind = kind;
        s.value = value;
        segments_.push_back(std::move(s));
    };
    add(Role::Attributes, "attributes", kSystem, 0);
    for (int i = 0; i < plain; ++i)
        add(Role::Symbol, unique(rng_.pick(kSymbolPrefixes)), kSymbol,
            static_cast<int16_t>(rng_.range(0, 3)));
    for (int i = 0; i < groups; ++i)
        add(Role::Group, unique("GRP"), kSymbol, 0);
    for (int i = 0; i < lines; ++i)
        add(Role::Polyline, unique("POLY"), kSymbol, 0);
    for (int i = 0; i < polygons; ++i)
        add(Role::Polygon, unique(rng_.pick(kPolygonPrefixes)), kSymbol, 0);
    for (int i = 0; i < layers; ++i) {
        std::string name = unique(rng_.pick(kLayerPrefixes));
        // Names past 79 characters are cut by the conversion; the number in front keeps the cut
        // names apart.
        if (t == Theme::Edges && rng_.percent(30))
            name += "_" + std::string(rng_.range(70, 100), 'n');
        int16_t value = static_cast<int16_t>(rng_.percent(20) ? 0 : rng_.range(-3, 40));
        add(Role::Layer, name, kLayer, value);
    }
    for (int i = 0; i < systems; ++i)
        add(Role::System, unique(rng_.pick(kSystemNames)), kSystem, 0);

    // The directory order, shuffled (Fisher-Yates on our own numbers).
    for (size_t i = segments_.size(); i > 1; --i)
        std::swap(segments_[i - 1], segments_[rng_.below(i)]);
}

// Symbols get a few records each, system segments fewer, layers the rest.
void CaseWriter::share_records() {
    uint64_t left = plan_.records;
    std::vector<SegmentPlan*> layers;
    const uint64_t others = static_cast<uint64_t>(
        std::count_if(segments_.begin(), segments_.end(),
                      [](const SegmentPlan& s) { return s.role != Role::Layer; }));
    // Half the records at most go to segments other than layers.
    const int share = static_cast<int>(std::max<uint64_t>(1, plan_.records / (2 * others)));
    for (SegmentPlan& s : segments_) {
        if (s.role == Role::Layer) {
            layers.push_back(&s);
            continue;
        }
        if (s.role == Role::Attributes) {
            s.records = plan_.theme == Theme::Edges && rng_.percent(30) ? 2 : 0;
        } else {
            int most = plan_.theme == Theme::Symbols ? 80 : s.role == Role::System ? 10 : 40;
            s.records = static_cast<uint64_t>(
                rng_.range(s.role == Role::System ? 0 : 1, std::min(most, share)));
        }
        s.records = std::min(s.records, left);
        left -= s.records;
    }
    // Edge cases: a layer left empty, with or without a stream of its own.
    size_t empty = plan_.theme == Theme::Edges && layers.size() > 1 ? 1 : 0;
    for (size_t i = 0; i < empty; ++i)
        layers[i]->with_stream = rng_.percent(50);
    std::vector<uint64_t> weight(layers.size(), 0);
    uint64_t total = 0;
    for (size_t i = empty; i < layers.size(); ++i)
        total += weight[i] = 1 + rng_.below(10);
    uint64_t given = 0;
    for (size_t i = empty; i < layers.size(); ++i) {
        uint64_t n = i + 1 == layers.size() ? left - given : left * weight[i] / total;
        if (n == 0 && given < left) n = 1; // no layer stays empty while records are left
        n = std::min(n, left - given);
        layers[i]->records = n;
        given += n;
    }
}

Pick CaseWriter::choose(const SegmentPlan& s) {
    Weights w = weights_of(plan_.theme);
    if (s.draws_runs()) w = kLines;
    if (s.role == Role::Attributes || s.role == Role::System) w[INST] = 0;
    int sum = 0;
    for (int v : w)
        sum += v;
    int r = rng_.range(0, sum - 1);
    for (int i = 0; i < NPICK; ++i) {
        if (r < w[i]) return static_cast<Pick>(i);
        r -= w[i];
    }
    return LINE;
}

// Layers spread over the whole valid area; symbols stay near 0, 0.
int16_t CaseWriter::coordinate(const SegmentPlan& s, int area) {
    int top = s.is_symbol() ? std::min(area, 600) : area;
    return static_cast<int16_t>(rng_.range(0, top));
}

int16_t CaseWriter::near(int16_t v, int spread, int area) {
    return static_cast<int16_t>(std::clamp(v + rng_.range(-spread, spread), 0, area));
}

// Now and then one coordinate pair lies outside the valid area, which the decoders refuse (the
// reader still measures the record). Symbols get only negative ones, which keeps them near 0, 0.
void CaseWriter::maybe_outside(int16_t& x, int16_t& y, bool symbol) {
    if (plan_.theme == Theme::Tiny || !rng_.percent(plan_.theme == Theme::Edges ? 10 : 2)) return;
    outside_now_ = true;
    switch (rng_.below(symbol ? 2 : 4)) {
    case 0:
        x = static_cast<int16_t>(-rng_.range(1, 800));
        break;
    case 1:
        y = static_cast<int16_t>(-rng_.range(1, 800));
        break;
    case 2:
        x = static_cast<int16_t>(area_right_ + rng_.range(1, 800));
        break;
    default:
        y = static_cast<int16_t>(area_bottom_ + rng_.range(1, 800));
        break;
    }
}

std::string CaseWriter::text(int shortest, int longest) {
    std::string s(static_cast<size_t>(rng_.range(shortest, longest)), ' ');
    for (char& c : s)
        c = static_cast<char>(rng_.percent(3) ? rng_.range(0x80, 0xff) : rng_.range(0x20, 0x7e));
    return s;
}

int16_t CaseWriter::angle() {
    int r = rng_.range(0, 99);
    if (r < 50) return 0;
    if (r < 75) return static_cast<int16_t>(90 * rng_.range(1, 3));
    if (r < 85) {
        static const std::vector<int16_t> odd = {360, -90, 450, -270, 720};
        return rng_.pick(odd);
    }
    return static_cast<int16_t>(rng_.range(-720, 720));
}

// A symbol that an instance in `s` may place, or null. Layers place any symbol; a symbol places
// one that stands before it in the directory, a group symbol only from a group symbol; nesting
// stops at three levels.
const SegmentPlan* CaseWriter::placeable(const SegmentPlan& s) {
    std::vector<const SegmentPlan*> choice;
    for (const SegmentPlan& t : segments_) {
        if (&t == &s) {
            if (s.role != Role::Layer) break;
            continue;
        }
        if (!t.is_symbol()) continue;
        if (s.role == Role::Layer) {
            choice.push_back(&t);
            continue;
        }
        if (t.role == Role::Group && s.role != Role::Group) continue;
        if (t.depth >= 3) continue;
        choice.push_back(&t);
    }
    return choice.empty() ? nullptr : choice[rng_.below(choice.size())];
}

LRec CaseWriter::record(SegmentPlan& s, Pick what) {
    const bool symbol = s.is_symbol();
    const int spread = symbol ? 150 : std::max(20, std::min(area_right_, 2000));
    outside_now_ = false;
    switch (what) {
    case A16: {
        static const std::vector<int> kinds = {20, 21, 22, 23, 24, 25, 26, 35, 43};
        static const std::vector<int> text_kinds = {22, 23, 35};
        int kind = plan_.theme == Theme::Text && rng_.percent(60)     ? rng_.pick(text_kinds)
                   : plan_.theme == Theme::Shapes && rng_.percent(50) ? rng_.range(25, 26)
                                                                      : rng_.pick(kinds);
        int16_t v = 0;
        switch (kind) {
        case 22:
            v = static_cast<int16_t>(rng_.range(1, symbol ? 20 : 60));
            break;
        case 23:
            v = static_cast<int16_t>(rng_.range(1, symbol ? 15 : 30));
            break;
        case 24:
            v = static_cast<int16_t>(rng_.range(0, 15));
            break;
        case 25:
            v = static_cast<int16_t>(rng_.percent(25) ? 8 : rng_.range(0, 8));
            break;
        case 26:
            v = static_cast<int16_t>(rng_.range(0, 12));
            break;
        case 35:
            v = rng_.percent(40)   ? 0
                : rng_.percent(60) ? 270
                                   : static_cast<int16_t>(rng_.range(0, 359));
            break;
        default:
            v = rng_.any16();
            break;
        }
        return lattr16(kind, v);
    }
    case FILL:
        return lfill(static_cast<int16_t>(rng_.range(0, 12)),
                     static_cast<int16_t>(rng_.range(0, 15)));
    case A32: {
        static const std::vector<int> kinds = {28, 30, 44};
        return lattr32(rng_.pick(kinds), rng_.percent(50) ? rng_.range(-100, 100) : rng_.any32());
    }
    case ATEXT: {
        static const std::vector<int> kinds = {29, 31, 33};
        // Attribute texts longer than the reader's fields (131 and 135 characters) are cut.
        return lattr_text(rng_.pick(kinds), rng_.percent(10) ? text(125, 150) : text(0, 30));
    }
    case POINT: {
        int16_t x = cx(s), y = cy(s);
        maybe_outside(x, y, symbol);
        return lpoint(x, y);
    }
    case LINE: {
        int16_t x1 = cx(s), y1 = cy(s);
        int16_t x2 = near(x1, spread, area_right_), y2 = near(y1, spread, area_bottom_);
        if (rng_.percent(50))
            maybe_outside(x1, y1, symbol);
        else
            maybe_outside(x2, y2, symbol);
        return lline(x1, y1, x2, y2);
    }
    case BOX: {
        static const std::vector<int> kinds = {6, 7, 9};
        int16_t x1 = cx(s), y1 = cy(s);
        int16_t x2 = near(x1, spread, area_right_), y2 = near(y1, spread, area_bottom_);
        maybe_outside(x2, y2, symbol);
        return lbox(rng_.pick(kinds), x1, y1, x2, y2);
    }
    case CIRCLE: {
        int16_t x = cx(s), y = cy(s);
        maybe_outside(x, y, symbol);
        return lcircle(x, y, static_cast<int16_t>(rng_.range(0, symbol ? 150 : 1500)));
    }
    case ARC: {
        int16_t x = cx(s), y = cy(s);
        maybe_outside(x, y, symbol);
        return larc(x, y, static_cast<int16_t>(rng_.range(0, symbol ? 150 : 1500)),
                    static_cast<int16_t>(rng_.range(-360, 360)),
                    static_cast<int16_t>(rng_.range(-360, 720)));
    }
    case QUAD: {
        std::array<int16_t, 8> p{};
        p[0] = cx(s);
        p[1] = cy(s);
        for (size_t i = 2; i < 8; i += 2) {
            p[i] = near(p[0], spread, area_right_);
            p[i + 1] = near(p[1], spread, area_bottom_);
        }
        size_t at = 2 * rng_.below(4);
        maybe_outside(p[at], p[at + 1], symbol);
        return lquad(p, rng_.any16());
    }
    case TEXT: {
        int16_t x = cx(s), y = cy(s);
        maybe_outside(x, y, symbol);
        // Texts past 131 characters are cut by the reader; symbols keep theirs short.
        std::string t = symbol            ? text(0, 12)
                        : rng_.percent(5) ? text(128, 150)
                                          : text(0, plan_.theme == Theme::Text ? 60 : 24);
        return ltext(x, y, t);
    }
    case INST: {
        const SegmentPlan* target = placeable(s);
        if (target == nullptr) return record(s, LINE);
        if (symbol) {
            s.depth = std::max(s.depth, target->depth + 1);
            stats_.nested_instances++;
        }
        int16_t a = angle();
        if (a != 0) stats_.rotated_instances++;
        int16_t x = cx(s), y = cy(s);
        maybe_outside(x, y, symbol);
        return linstance(x, y, a, target->name);
    }
    case PROP: {
        static const std::vector<std::string> names = {
            "note", "$background", "$wallwidth", "$units", "tag", "$hidedoors", "$name"};
        std::string name = rng_.percent(10) ? "n" + text(80, 90) : rng_.pick(names);
        std::replace(name.begin(), name.end(), '=', '-');
        return lproperty(name, rng_.percent(10) ? text(128, 140) : text(0, 16));
    }
    case K36:
    default: {
        static const std::vector<int16_t> types = {2, 3, 0, 1, 4, 7};
        int16_t x1 = cx(s), y1 = cy(s);
        int16_t x2 = near(x1, spread, area_right_), y2 = near(y1, spread, area_bottom_);
        // The spread is checked like a point: it stays small and not negative.
        int16_t dx = static_cast<int16_t>(rng_.range(0, symbol ? 100 : 800));
        int16_t dy = static_cast<int16_t>(rng_.range(0, symbol ? 100 : 800));
        if (rng_.percent(50))
            maybe_outside(x2, y2, symbol);
        else
            maybe_outside(dx, dy, symbol);
        return lkind36(rng_.pick(types), x1, y1, x2, y2, dx, dy, rng_.any16(),
                       static_cast<int16_t>(rng_.range(0, 60)), rng_.any16());
    }
    }
}

bool is_attribute(int kind) {
    return (kind >= 20 && kind <= 31) || kind == 33 || kind == 35 || kind == 43 || kind == 44;
}

// Flags byte and hidden flag. Runs of lines carry the start and end bits the conversion reads;
// a segment drawn as runs has its first primitive record (`first`) hidden now and then, which
// makes the conversion mark it.
void CaseWriter::decorate(LRec& r, const SegmentPlan& s, bool first) {
    const bool attribute = is_attribute(r.kind());
    const bool hidden_theme = plan_.theme == Theme::Hidden;
    uint8_t flags = 0;
    bool hidden = false;
    if (s.draws_runs() && r.kind() == 5) {
        static const std::vector<uint8_t> run_flags = {0, 0, 0, 0, 1, 2, 8, 3, 9, 0x10, 0x70, 0xff};
        flags = rng_.pick(run_flags);
    } else if (rng_.percent(hidden_theme ? 50 : 12) && (!attribute || hidden_theme)) {
        flags = static_cast<uint8_t>(rng_.next());
    }
    if (s.draws_runs() && first)
        hidden = rng_.percent(60);
    else if (!attribute || hidden_theme)
        hidden = rng_.percent(hidden_theme ? 30 : s.draws_runs() ? 15 : 4);
    if (flags != 0) {
        r.flags(flags);
        stats_.flagged++;
    }
    if (hidden) {
        r.hidden();
        stats_.hidden++;
    }
}

void CaseWriter::fill(SegmentPlan& s) {
    const bool blocks = plan_.theme == Theme::Blocks;
    if (s.records == 0) {
        if (s.role != Role::Attributes) stats_.empty_segments++;
        if (s.with_stream)
            b_.with_stream(s.index);
        else if (plan_.theme == Theme::Edges && rng_.percent(30)) {
            // A stream of nothing but a link into a fresh block, then the end record.
            b_.break_block(s.index);
            stats_.breaks++;
        }
        return;
    }
    // Where the stream goes on in a fresh block: before the record of that number (the number
    // of records: before the end record). Twice at one place leaves a block holding a link only.
    int count = blocks ? rng_.range(1, 3) + static_cast<int>(std::min<uint64_t>(s.records / 100, 9))
                : plan_.theme == Theme::Edges          ? rng_.range(0, 3)
                : s.records > 1000 && rng_.percent(50) ? 1
                                                       : 0;
    std::vector<uint64_t> breaks;
    for (int i = 0; i < count; ++i) {
        breaks.push_back(rng_.below(s.records + 1));
        if (rng_.percent(15)) breaks.push_back(breaks.back());
    }
    std::sort(breaks.begin(), breaks.end());
    stats_.breaks += breaks.size();
    size_t next_break = 0;
    bool first = true;
    for (uint64_t i = 0; i <= s.records; ++i) {
        for (; next_break < breaks.size() && breaks[next_break] == i; ++next_break)
            b_.break_block(s.index);
        if (i == s.records) break;
        LRec r = record(s, choose(s));
        decorate(r, s, first && !is_attribute(r.kind()));
        if (!is_attribute(r.kind())) first = false;
        stats_.kinds[static_cast<size_t>(r.kind())]++;
        if (outside_now_) stats_.outside++;
        b_.add(s.index, std::move(r));
    }
    stats_.records += s.records;
}

std::vector<uint8_t> CaseWriter::build() {
    if (plan_.version == LegacyVersion::V03)
        stats_.v03++;
    else
        stats_.v10++;
    if (plan_.theme == Theme::Edges || rng_.percent(25)) b_.header_tag(unique("TAG"));
    make_page();
    plan_segments();
    share_records();
    for (SegmentPlan& s : segments_) {
        s.index =
            s.role == Role::Attributes ? b_.attributes() : b_.segment(s.name, s.kind, s.value);
        switch (s.role) {
        case Role::Layer:
            stats_.layers++;
            break;
        case Role::Group:
            stats_.group_symbols++;
            [[fallthrough]];
        case Role::Symbol:
        case Role::Polyline:
        case Role::Polygon:
            stats_.symbols++;
            break;
        case Role::System:
            stats_.system_segments++;
            break;
        case Role::Attributes:
            break;
        }
        if (s.draws_runs()) stats_.polyline_segments++;
    }
    add_properties();
    for (SegmentPlan& s : segments_)
        fill(s);
    return b_.build();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cases

std::vector<uint8_t> golden_case(int number, GoldenStats* stats) {
    if (number < 0 || number >= kGoldenCaseCount)
        throw std::out_of_range("golden case number out of range");
    GoldenStats local;
    Random rng(0x676f6c64656e0000ULL + static_cast<uint64_t>(number));
    Plan plan = plan_of(number, rng);
    std::vector<uint8_t> drawing = CaseWriter(rng, plan, local).build();
    if (stats) stats->add(local);
    return drawing;
}

std::vector<uint8_t> golden_large_drawing(uint64_t records, uint64_t seed) {
    GoldenStats unused;
    Random rng(seed ^ 0x6c61726765000000ULL);
    Plan plan;
    plan.records = records;
    plan.benchmark = true;
    return CaseWriter(rng, plan, unused).build();
}

// ---------------------------------------------------------------------------------------------
// Conversion

GoldenConversion golden_convert(const std::vector<uint8_t>& legacy, const std::string& name) {
    TempDir dir;
    const std::string path = dir.file(name + ".drw");
    const std::string kept = dir.file(name + ".dro");
    write_bytes(path, legacy);
    GoldenConversion c;
    {
        MessageLog log;
        c.completed = DF_ConvertRun(path.c_str()) == 1;
        c.reports = log.lines();
    }
    if (file_exists(path)) c.converted = read_bytes(path);
    if (file_exists(kept)) c.kept = read_bytes(kept);
    return c;
}

// ---------------------------------------------------------------------------------------------
// Digest file

std::string golden_line(const GoldenEntry& e) {
    std::ostringstream s;
    s << e.number << ' ' << e.size << ' ' << e.digest << ' ' << e.input_size << ' '
      << e.input_digest;
    return s.str();
}

std::vector<GoldenEntry> read_golden_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<GoldenEntry> entries;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        GoldenEntry e;
        std::string rest;
        if (!(s >> e.number >> e.size >> e.digest >> e.input_size >> e.input_digest) ||
            (s >> rest) || e.digest.size() != 64 || e.input_digest.size() != 64)
            throw std::runtime_error(path + ":" + std::to_string(n) + ": unreadable line");
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace dft
