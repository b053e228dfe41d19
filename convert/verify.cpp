// convert/verify.cpp -- the proof of one conversion (convert/verify.h): the written drawing read
// back and opened with the store's reader, the legacy drawing as the run loaded it (or loaded
// from its file), and both walked side by side.
//
// Sections: the reports of a check; what a legacy record becomes; the converted records; the
// segments; the check.
//
// What each legacy record should become is derived here from the legacy reader's decoders and
// getters and the rules in verify.h; what it became is read through the store's walk and its
// decoding of records (the layouts its readers read through), and its getters of the state.
// Nothing here calls the conversion's writers, so a fault in them shows as a difference.
#include "convert/verify.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "df/df_internal.h"
#include "df/record_layout.h"
#include "dfdraw/df.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_extents.h"
#include "platform/platform.h"
#include "platform/system_info.h"

DF_VerifyTestHook DF_VerifyHook = nullptr;

namespace {

// The conversions running in the process (an archive run of -j N runs N at once).
std::atomic<unsigned> g_running{0};

// The threads a check may walk with: its share of the processors the process may run on, so
// that the proofs of conversions running at once do not take more than there are.
unsigned processor_share() {
    const unsigned running = std::max(1u, g_running.load());
    return std::max(1u, pf_cpu_count() / running);
}

} // namespace

DF_ConversionRunning::DF_ConversionRunning() { ++g_running; }
DF_ConversionRunning::~DF_ConversionRunning() { --g_running; }

namespace {

// ---------------------------------------------------------------------------------------------
// The reports of a check

// While a check runs, the readers' reports are its own: the legacy drawing is read a second
// time, and what its reader meets was reported by the run already. The first report is kept to
// say why something could not be opened; memory running out is noted. DF_Error comes back as
// it was. The threads of a check hand their reports here too (Forward).
class OwnReports {
  public:
    OwnReports() : error_(DF_Error) {
        previous_ = pf_swap_message_sink([this](const char*, const char* text) { take(text); });
    }
    ~OwnReports() {
        pf_swap_message_sink(std::move(previous_));
        DF_Error = error_;
    }
    OwnReports(const OwnReports&) = delete;
    OwnReports& operator=(const OwnReports&) = delete;
    bool out_of_memory() const {
        std::lock_guard<std::mutex> hold(lock_);
        return out_of_memory_;
    }
    std::string first() const {
        std::lock_guard<std::mutex> hold(lock_);
        return first_;
    }

    // The reports of the thread that makes it go to `to` while it lives.
    class Forward {
      public:
        explicit Forward(OwnReports& to) {
            pf_set_message_sink([&to](const char*, const char* text) { to.take(text); });
        }
        ~Forward() { pf_set_message_sink({}); }
        Forward(const Forward&) = delete;
        Forward& operator=(const Forward&) = delete;
    };

  private:
    void take(const char* text) {
        std::lock_guard<std::mutex> hold(lock_);
        if (std::strcmp(text, "Out of Memory!") == 0) out_of_memory_ = true;
        if (first_.empty()) first_ = text;
    }

    pf_message_sink previous_;
    int32_t error_;
    mutable std::mutex lock_;
    bool out_of_memory_ = false;
    std::string first_;
};

// ---------------------------------------------------------------------------------------------
// What a legacy record becomes

constexpr int32_t MIDDLE = 0x7fffff; // the middle of the current coordinate range
constexpr int32_t TOP = 0xffffff;    // its top
constexpr size_t NAME_BUFFER = 80;   // segment names keep 79 characters
constexpr size_t TEXT_BUFFER = 132;  // texts, attribute texts, instance names: 131
constexpr size_t PROPERTY_NAME_BUFFER = 81;
constexpr size_t PROPERTY_VALUE_BUFFER = 129;
constexpr size_t READ_BUFFER = 256; // what the store's readers hand over, longer than any kept
constexpr size_t INSTANCE_NAME_AT = 12; // a legacy instance names its symbol from byte 12
constexpr int CARRIED_FLAGS = 0x8f;     // bits 4 to 6 of the flags byte are not carried over
constexpr int START_BITS = 0x03, END_BIT = 0x08, MEMBER_BIT = 0x10, HIDDEN_MEMBER_BITS = 0x60;
constexpr const char* DROPPED_PROPERTIES[] = {"$wallwidth", "$walllinestyle", "$walllineweight",
    "$wallfillstyle", "$wallfillcolor", "$wallfillindex", "$singlelinewalls", "$hidedoors"};
constexpr char WHITE[] = "16777215"; // "$background" in the current format
// A layer of fewer 4096-byte blocks is compared with its legacy walk on one thread.
constexpr size_t SMALL_LAYER_BLOCKS = 4;
// A drawing without properties of its own keeps those of the working drawing the run made.
constexpr char WORKING_TITLE[] = "CNVRTED";

const char* kind_name(int kind) {
    switch (kind) {
    case DF_REC_POINT: return "point";
    case DF_REC_LINE: return "line";
    case DF_REC_BOX6: return "box 6";
    case DF_REC_BOX7: return "box 7";
    case DF_REC_CIRCLE: return "circle";
    case DF_REC_BOX9: return "box 9";
    case DF_REC_ARC: return "arc";
    case DF_REC_QUAD: return "four-point figure";
    case DF_REC_TEXT: return "text";
    case DF_REC_INSTANCE: return "instance";
    case DF_REC_PROPERTY: return "property";
    case DF_REC_KIND36: return "kind 36";
    default: return "record";
    }
}

std::string kind_text(int kind) {
    std::string name = kind_name(kind);
    return name == "record" ? "record of kind " + std::to_string(kind) : name;
}

// The fields of each kind as the store's readers give them, by name.
struct Fields {
    int count = 0;
    std::array<const char*, 9> names{};
};

const Fields& fields_of(int kind) {
    static const Fields none{}, point{2, {"point 1 x", "point 1 y"}},
        corners{4, {"point 1 x", "point 1 y", "point 2 x", "point 2 y"}},
        circle{3, {"centre x", "centre y", "radius"}},
        arc{5, {"centre x", "centre y", "radius", "start angle", "end angle"}},
        quad{9, {"point 1 x", "point 1 y", "point 2 x", "point 2 y", "point 3 x", "point 3 y",
                 "point 4 x", "point 4 y", "parameter"}},
        placed{2, {"position x", "position y"}},
        kind36{8, {"type", "point 1 x", "point 1 y", "point 2 x", "point 2 y", "spread x",
                   "spread y", "parameter"}};
    switch (kind) {
    case DF_REC_POINT: return point;
    case DF_REC_LINE:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: return corners;
    case DF_REC_CIRCLE: return circle;
    case DF_REC_ARC: return arc;
    case DF_REC_QUAD: return quad;
    case DF_REC_TEXT:
    case DF_REC_INSTANCE: return placed;
    case DF_REC_KIND36: return kind36;
    default: return none;
    }
}

// The graphic state a record is drawn with. The texts are kept in place (131 characters and a
// NUL, as both formats keep them): a state is read again at every change of either drawing's,
// and no string is made for it.
struct State {
    std::array<int32_t, 13> v{};
    std::array<char, TEXT_BUFFER> attr29{}, attr31{};
};

bool same_text(const std::array<char, TEXT_BUFFER>& a, const std::array<char, TEXT_BUFFER>& b) {
    return std::strcmp(a.data(), b.data()) == 0;
}

constexpr const char* STATE_NAMES[] = {
    "attribute 20", "attribute 21", "text height", "text width", "colour", "attribute 43",
    "line style", "line weight", "fill style", "fill colour", "attribute 28", "attribute 44",
    "attribute 30"};
enum : size_t { LINE_STYLE = 6 };

// The legacy state at the cursor of `l`, as the current format draws it: colours through the
// palette, texts of 131 characters, kind 36 in line style 8.
void legacy_state(const LegacySegment* l, bool kind36, State& s) {
    int32_t fill_color = 0;
    int16_t fill_style = LegacyGetFill(l, &fill_color);
    s.v = {LegacyGetAttr20(l),     LegacyGetAttr21(l),    LegacyGetTextHeight(l),
           LegacyGetTextWidth(l),  LegacyGetColor(l),     LegacyGetAttr43(l),
           LegacyGetLineStyle(l),  LegacyGetLineWeight(l), fill_style,
           fill_color,             LegacyGetAttr28(l),    LegacyGetAttr44(l),
           LegacyGetAttr30(l)};
    if (kind36) s.v[LINE_STYLE] = 8;
    LegacyGetAttr29(l, s.attr29.data(), s.attr29.size());
    LegacyGetAttr31(l, s.attr31.data(), s.attr31.size());
}

// What became of a legacy record.
enum class Fate { Written, Outside, NoConverter, SymbolMissing, SymbolLater, Dropped, Unreadable };

// A symbol placed at the origin, as the store measures it in the converted drawing: its box
// and its category.
struct PlacedSymbol {
    bool known = false;
    DF_Rect box{};
    int32_t category = 0;
};

// Measures the symbols the instances of one walk place (Drawings::placed_box for that walk).
class Measurer {
  public:
    virtual PlacedSymbol measure(const std::string& name, int32_t rotation) = 0;

  protected:
    ~Measurer() = default;
};

// One converted record as it should be.
struct Expected {
    int64_t index = 0;   // of its source among the legacy segment's primitive records
    int legacy_kind = 0;
    int kind = 0;        // of the converted record
    std::array<int32_t, 9> legacy{}; // the fields as the legacy reader decodes them
    std::array<int32_t, 9> v{};      // and as the converted record holds them
    int32_t rotation = 0;
    std::string text;  // text, instance name, property name
    std::string value; // property value
    int flags = 0;
    bool hidden = false;
    uint64_t state = 0; // which state it is drawn with (a new number whenever that may change)
    PlacedSymbol placed; // an instance: its symbol as the converted drawing holds it
};

// Names looked up without making a string of them.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;
template <class T> using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// What a difference is about, besides its text: the legacy record (-1: none), the field, and the
// legacy value, what the conversion makes of it and the converted value (each empty where it has
// none).
struct Detail {
    int64_t record = -1;
    std::string field, legacy, expected, converted;
};

DF_ConversionDifference difference_of(std::string text, std::string segment, Detail d) {
    DF_ConversionDifference f;
    f.text = std::move(text);
    f.segment = std::move(segment);
    f.record = d.record;
    f.field = std::move(d.field);
    f.legacy = std::move(d.legacy);
    f.expected = std::move(d.expected);
    f.converted = std::move(d.converted);
    return f;
}

std::string num(int64_t v) { return std::to_string(v); }

// How one legacy segment's records become records of its converted segment.
struct Placing {
    LegacyFile* legacy = nullptr;
    bool layer = false;
    bool symbol = false;
    int32_t dx = 0, dy = 0; // the move of layer records
    const NameSet* symbols = nullptr; // the new drawing's symbols
    Measurer* measurer = nullptr;     // of the symbols the instances place
};

// The symbol name of the legacy instance record `rec`, whole.
std::string instance_symbol(std::span<const uint8_t> rec) {
    if (rec.size() <= INSTANCE_NAME_AT) return {};
    const char* s = reinterpret_cast<const char*>(rec.data() + INSTANCE_NAME_AT);
    return std::string(s, strnlen(s, rec.size() - INSTANCE_NAME_AT));
}

// Sets the fields of `e`: `n` legacy values, of which the pairs starting at `pairs` move.
void set_fields(Expected& e, const Placing& p, std::initializer_list<int32_t> values,
                std::initializer_list<int> pairs) {
    size_t i = 0;
    for (int32_t v : values) {
        e.legacy[i] = v;
        e.v[i] = v;
        ++i;
    }
    for (int at : pairs) {
        e.v[static_cast<size_t>(at)] += p.dx;
        e.v[static_cast<size_t>(at) + 1] += p.dy;
    }
}

// What the record at the cursor of `l` becomes: `e` for a record written, else the cause it is
// left out for (`dropped` names a dropped property).
Fate expect(const LegacySegment* l, const Placing& p, Expected& e, std::string& dropped) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(l);
    if (rec.empty()) return p.layer ? Fate::Unreadable : Fate::NoConverter;
    // The header word (legacy.h): the kind in bits 0 to 5, the hidden flag in bit 7, the flags
    // byte in bits 8 to 15.
    const int kind = rec[0] & 0x3f;
    const int symbol = p.symbol ? 1 : 0;
    e.legacy_kind = kind;
    e.kind = kind;
    e.rotation = 0;
    e.flags = rec.size() > 1 ? rec[1] & CARRIED_FLAGS : 0;
    e.hidden = (rec[0] & 0x80) != 0;
    int16_t v[10] = {};
    switch (kind) {
    case DF_REC_POINT:
        if (!LegacyReadPoint(l, &v[0], &v[1], symbol)) return Fate::Outside;
        set_fields(e, p, {v[0], v[1]}, {0});
        return Fate::Written;
    case DF_REC_LINE:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: {
        auto read = kind == DF_REC_LINE   ? LegacyReadLine
                    : kind == DF_REC_BOX6 ? LegacyReadBox6
                    : kind == DF_REC_BOX7 ? LegacyReadBox7
                                          : LegacyReadBox9;
        if (!read(l, &v[0], &v[1], &v[2], &v[3], symbol)) return Fate::Outside;
        set_fields(e, p, {v[0], v[1], v[2], v[3]}, {0, 2});
        return Fate::Written;
    }
    case DF_REC_CIRCLE:
        if (!LegacyReadCircle(l, &v[0], &v[1], &v[2], symbol)) return Fate::Outside;
        set_fields(e, p, {v[0], v[1], v[2]}, {0});
        return Fate::Written;
    case DF_REC_ARC:
        if (!LegacyReadArc(l, &v[0], &v[1], &v[2], &v[3], &v[4], symbol)) return Fate::Outside;
        set_fields(e, p, {v[0], v[1], v[2], v[3], v[4]}, {0});
        return Fate::Written;
    case DF_REC_QUAD:
        if (!LegacyReadQuad(l, v, &v[8], symbol)) return Fate::Outside;
        set_fields(e, p, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]}, {0, 2, 4, 6});
        return Fate::Written;
    case DF_REC_TEXT: {
        char text[TEXT_BUFFER];
        if (!LegacyReadText(l, &v[0], &v[1], text, sizeof text, symbol)) return Fate::Outside;
        set_fields(e, p, {v[0], v[1]}, {0});
        e.rotation = LegacyGetTextAngle(l);
        e.text = text;
        return Fate::Written;
    }
    case DF_REC_INSTANCE: {
        char name[TEXT_BUFFER];
        if (!LegacyReadInstance(l, &v[0], &v[1], &v[2], name, sizeof name, symbol))
            return LegacyFindSegment(p.legacy, instance_symbol(rec).c_str(), LEGACY_KIND_SYMBOL)
                           == nullptr
                       ? Fate::SymbolMissing
                       : Fate::Outside;
        if (p.symbols->find(std::string_view(name)) == p.symbols->end()) return Fate::SymbolLater;
        set_fields(e, p, {v[0], v[1]}, {0});
        // An instance is stored with the turn it is placed with: its angle modulo 360.
        e.rotation = v[2] % 360;
        e.text = name;
        // Measured by the walk that reads the legacy records, which may be a thread of its
        // own: the comparison, the longer of the two, only looks the box up.
        if (p.measurer != nullptr) e.placed = p.measurer->measure(e.text, e.rotation);
        return Fate::Written;
    }
    case DF_REC_PROPERTY: {
        char name[PROPERTY_NAME_BUFFER], value[PROPERTY_VALUE_BUFFER];
        if (!LegacyReadProperty(l, name, sizeof name, value, sizeof value)) return Fate::Unreadable;
        for (const char* d : DROPPED_PROPERTIES)
            if (std::strcmp(name, d) == 0) {
                dropped = name;
                return Fate::Dropped;
            }
        e.text = name;
        e.value = std::strcmp(name, "$background") == 0 ? WHITE : value;
        return Fate::Written;
    }
    case DF_REC_KIND36:
        if (!LegacyReadKind36(l, v, symbol)) return Fate::Outside;
        if (LegacyGetLineStyle(l) == 8) {
            e.kind = DF_REC_LINE;
            set_fields(e, p, {v[1], v[2], v[3], v[4]}, {0, 2});
        } else {
            set_fields(e, p, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]}, {1, 3});
        }
        return Fate::Written;
    default: return Fate::NoConverter;
    }
}

// The records left out, by cause, and the records read.
struct Counts {
    int64_t primitives = 0;
    int64_t written = 0;
    int64_t outside = 0, no_converter = 0, symbol_missing = 0, symbol_later = 0, unreadable = 0;
    std::map<std::string, int64_t> properties;

    void merge(const Counts& o) {
        primitives += o.primitives;
        written += o.written;
        outside += o.outside;
        no_converter += o.no_converter;
        symbol_missing += o.symbol_missing;
        symbol_later += o.symbol_later;
        unreadable += o.unreadable;
        for (const auto& [name, n] : o.properties) properties[name] += n;
    }

    void add(Fate f, const std::string& dropped) {
        ++primitives;
        switch (f) {
        case Fate::Written: ++written; break;
        case Fate::Outside: ++outside; break;
        case Fate::NoConverter: ++no_converter; break;
        case Fate::SymbolMissing: ++symbol_missing; break;
        case Fate::SymbolLater: ++symbol_later; break;
        case Fate::Dropped: ++properties[dropped]; break;
        case Fate::Unreadable: ++unreadable; break;
        }
    }
};

// Walks a legacy segment: each record written, with the state it is drawn with.
class Source {
  public:
    Source(LegacySegment* l, const Placing& p, Counts& counts) : l_(l), p_(p), counts_(counts) {
        LegacyRewind(l_);
    }
    // The records from `first` (a copy of the segment's walk that stands before that record)
    // up to `stop`, their states numbered on from `states`.
    Source(LegacySegment* l, const Placing& p, Counts& counts, int64_t first, int64_t stop,
           uint64_t states)
        : l_(l), p_(p), counts_(counts), index_(first), stop_(stop), state_number_(states) {
        if (first == 0) LegacyRewind(l_);
    }
    // The next record written into `e`; false at the end of the segment (or of its part).
    bool next(Expected& e) {
        std::string dropped;
        while (index_ < stop_ && LegacyNextRecord(l_) != LEGACY_REC_END) {
            Fate f = expect(l_, p_, e, dropped);
            counts_.add(f, dropped);
            if (f != Fate::Written) {
                ++index_;
                continue;
            }
            e.index = index_++;
            bool kind36 = e.legacy_kind == DF_REC_KIND36;
            if (!started_ || l_->attr_epoch != epoch_ || kind36 != kind36_) {
                started_ = true;
                epoch_ = l_->attr_epoch;
                kind36_ = kind36;
                legacy_state(l_, kind36, state_);
                ++state_number_;
            }
            e.state = state_number_;
            return true;
        }
        return false;
    }
    const State& state() const { return state_; }

  private:
    LegacySegment* l_;
    const Placing& p_;
    Counts& counts_;
    int64_t index_ = 0;
    int64_t stop_ = INT64_MAX;
    bool started_ = false;
    uint64_t epoch_ = 0;
    bool kind36_ = false;
    State state_;
    uint64_t state_number_ = 0;
};

// A run of a layer's records as they should be, and the states they are drawn with: a state's
// number rises by one at each change, so the states of a batch are numbered on from
// `first_state`. Batches are used again and again: their records keep the room of their texts.
struct Batch {
    static constexpr size_t SIZE = 1024;
    std::vector<Expected> records;
    size_t count = 0;
    std::vector<State> states;
    uint64_t first_state = 0;
    bool last = false; // the segment ends with this batch

    const State& state_of(const Expected& e) const {
        return states[static_cast<size_t>(e.state - first_state)];
    }
    // The next records of `src`.
    void fill(Source& src) {
        count = 0;
        states.clear();
        last = false;
        if (records.size() < SIZE) records.resize(SIZE);
        while (count < SIZE) {
            Expected& e = records[count];
            if (!src.next(e)) {
                last = true;
                return;
            }
            if (states.empty() || e.state != first_state + states.size() - 1) {
                if (states.empty()) first_state = e.state;
                states.push_back(src.state());
            }
            ++count;
        }
    }
};

// Batches handed from the thread that walks a legacy layer to the one that compares them with
// the converted layer, a few ahead at most.
class Pipe {
  public:
    static constexpr size_t SLOTS = 4;
    // The producer's side: the batch to fill next, or null once the consumer has stopped.
    Batch* to_fill() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return stopped_ || filled_ - taken_ < SLOTS; });
        return stopped_ ? nullptr : &slots_[filled_ % SLOTS];
    }
    void filled() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++filled_;
        }
        changed_.notify_all();
    }
    // The producer could not go on (memory ran out): the consumer learns it for its next batch.
    void failed() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            failed_ = true;
        }
        changed_.notify_all();
    }
    // The consumer's side: the next batch, or null when the producer failed.
    const Batch* to_take() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return failed_ || taken_ < filled_; });
        return taken_ < filled_ ? &slots_[taken_ % SLOTS] : nullptr;
    }
    void taken() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++taken_;
        }
        changed_.notify_all();
    }
    // The consumer needs no more batches.
    void stop() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::array<Batch, SLOTS> slots_;
    uint64_t filled_ = 0, taken_ = 0;
    bool stopped_ = false, failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// The converted records

// The attributes of the state a state record of `kind` sets, as bits by their place in State
// (29 and 31 after the numbers); 0 for a kind that is no state record. A state record of a kind
// with no getter (33) may stand for anything: everything is read again.
constexpr uint32_t ATTR29_BIT = 1u << 13, ATTR31_BIT = 1u << 14, ALL_STATE = (1u << 15) - 1;

uint32_t state_bits(int kind) {
    static constexpr std::pair<int, uint32_t> BITS[] = {
        {DF_ATTR_20, 1u << 0},          {DF_ATTR_21, 1u << 1},         {DF_ATTR_TEXT_HEIGHT, 1u << 2},
        {DF_ATTR_TEXT_WIDTH, 1u << 3},  {DF_ATTR_COLOR, 1u << 4},      {DF_ATTR_43, 1u << 5},
        {DF_ATTR_LINE_STYLE, 1u << 6},  {DF_ATTR_LINE_WEIGHT, 1u << 7}, {DF_ATTR_FILL, 3u << 8},
        {DF_ATTR_28, 1u << 10},         {DF_ATTR_44, 1u << 11},        {DF_ATTR_30, 1u << 12},
        {DF_ATTR_29, ATTR29_BIT},       {DF_ATTR_31, ATTR31_BIT},      {DF_ATTR_33, ALL_STATE}};
    for (const auto& [k, bits] : BITS)
        if (k == kind) return bits;
    return 0;
}

// One converted record as the store's readers give it. Its texts lie in the drawing's image,
// cut where the readers' buffers cut them (READ_BUFFER): the image is not changed while the
// check runs, and nothing is copied for a record that has no difference.
struct Converted {
    int kind = 0;
    std::array<int32_t, 9> v{};
    int32_t rotation = 0;
    std::string_view text, value;
    float scale_x = 0, scale_y = 0;
    int flags = 0;
    bool hidden = false, selected = false;
    int32_t user = 0;
    bool read = false; // the reader of its kind accepted it
};

// `text` as a reader with a buffer of READ_BUFFER bytes hands it over.
std::string_view as_read(std::string_view text) { return text.substr(0, READ_BUFFER - 1); }

// Walks a converted segment item record by item record. The state in force is read again only
// for the attributes whose state records the walk passed.
//
// Each record is decoded once, straight from the image, by the store's own decoding (the
// layout tables of df/record_layout.h, through which every public reader of a record reads;
// the record found as iDF_LandedRecord finds it, the store's functions being out of reach of
// a shared conversion library but through df.h):
// what a reader of its kind, DF_GetRecordFlags, DF_IsHidden, DF_IsSelected and DF_GetUserWord
// would each find, without looking the record up once for each of them.
class Target {
  public:
    explicit Target(DF_Segment* s) : s_(s) { DF_Rewind(s_); }
    // The next item record into `c`; false at the end.
    bool next(Converted& c) {
        for (;;) {
            int kind = DF_Step(s_);
            if (kind == DF_REC_END) return false;
            if (uint32_t bits = state_bits(kind); bits != 0) {
                stale_ |= bits;
                continue;
            }
            ++index_;
            read(kind, c);
            return true;
        }
    }
    DF_Segment* segment() const { return s_; }
    int64_t index() const { return index_; }
    // Whether a state record passed since the state was last asked for.
    bool state_changed() const { return stale_ != 0; }
    const State& state() {
        if (stale_ != 0) refresh();
        return state_;
    }

  private:
    void refresh() {
        int32_t* v = state_.v.data();
        int32_t (*const getters[])(DF_Segment*) = {
            DF_GetAttr20,  DF_GetAttr21,     DF_GetTextHeight, DF_GetTextWidth, DF_GetColor,
            DF_GetAttr43,  DF_GetLineStyle,  DF_GetLineWeight, nullptr,         nullptr,
            DF_GetAttr28,  DF_GetAttr44,     DF_GetAttr30};
        for (size_t i = 0; i < state_.v.size(); ++i)
            if (getters[i] != nullptr && (stale_ & (1u << i))) v[i] = getters[i](s_);
        if (stale_ & (3u << 8)) v[8] = DF_GetFill(s_, &v[9]);
        if (stale_ & ATTR29_BIT) DF_GetAttr29(s_, state_.attr29.data(), state_.attr29.size());
        if (stale_ & ATTR31_BIT) DF_GetAttr31(s_, state_.attr31.data(), state_.attr31.size());
        stale_ = 0;
    }

    // The fields of the record at the cursor, read at their named offsets: the same values,
    // and the same refusals, as iDF_DecodeRecord and the reader of its kind.
    void read(int kind, Converted& c) {
        c.kind = kind;
        c.rotation = 0;
        c.text = c.value = {};
        c.user = -1;
        c.read = false;
        const std::span<const uint8_t> rec = iDF_LandedRecord(s_);
        if (rec.empty()) {
            c.flags = 0;
            c.hidden = c.selected = false;
            return;
        }
        const uint8_t* r = rec.data();
        c.flags = r[DF_RECORD_FLAGS];
        c.hidden = (r[0] & DF_HIDDEN_BIT) != 0;
        c.selected = (r[0] & DF_SELECTED_BIT) != 0;
        const DF_RecordLayout& layout = iDF_Layout(kind);
        if (layout.primitive() && rec.size() >= DF_RECORD_FIELDS)
            c.user = load_i32(r + DF_RECORD_USER);
        if (!layout.known() || rec.size() < layout.fixed) return;
        // The text of a kind that has one runs to its NUL, never past the record.
        auto tail = [&] {
            const char* t = reinterpret_cast<const char*>(r + layout.fixed);
            return std::string_view(t, strnlen(t, rec.size() - layout.fixed));
        };
        int32_t* v = c.v.data();
        switch (kind) {
        case DF_REC_POINT:
        case DF_REC_CIRCLE:
        case DF_REC_LINE:
        case DF_REC_BOX6:
        case DF_REC_BOX7:
        case DF_REC_BOX9:
        case DF_REC_ARC:
        case DF_REC_QUAD:
        case DF_REC_KIND36:
            // Every word from byte 12 is a field, in record order.
            for (size_t at = DF_RECORD_FIELDS, i = 0; at < layout.fixed; at += 4, ++i)
                v[i] = load_i32(r + at);
            // The readers of points and circles hand no rotation over.
            if (kind != DF_REC_POINT && kind != DF_REC_CIRCLE)
                c.rotation = load_i32(r + DF_RECORD_ROTATION);
            break;
        case DF_REC_TEXT:
            v[0] = load_i32(r + DF_TEXT_POINT), v[1] = load_i32(r + DF_TEXT_POINT + 4);
            c.rotation = load_i32(r + DF_RECORD_ROTATION);
            c.text = as_read(tail());
            break;
        case DF_REC_INSTANCE:
            v[0] = load_i32(r + DF_INSTANCE_POINT), v[1] = load_i32(r + DF_INSTANCE_POINT + 4);
            c.rotation = load_i32(r + DF_RECORD_ROTATION);
            c.scale_x = std::bit_cast<float>(load_i32(r + DF_INSTANCE_SCALE_X));
            c.scale_y = std::bit_cast<float>(load_i32(r + DF_INSTANCE_SCALE_Y));
            c.text = as_read(tail());
            break;
        case DF_REC_PROPERTY: {
            // "name=value", as DF_ReadProperty takes it apart.
            const std::string_view all = tail();
            const size_t eq = all.find('=');
            c.text = as_read(all.substr(0, eq));
            c.value = eq == std::string_view::npos ? std::string_view()
                                                   : as_read(all.substr(eq + 1));
            break;
        }
        default: return; // a kind no converted record has
        }
        c.read = true;
    }

    DF_Segment* s_;
    int64_t index_ = -1;
    State state_;
    uint32_t stale_ = ALL_STATE; // a rewind puts the state of a new segment in force
};

// ---------------------------------------------------------------------------------------------
// The segments

// A segment of the new drawing as it should be: its name and kind, and the legacy segment its
// records come from (none for a segment the conversion or the store makes itself).
struct Planned {
    std::string name;
    int kind = 0;
    LegacySegment* source = nullptr;
};

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The store's own segments, which no converted segment becomes.
bool store_segment(const std::string& name, int kind) {
    return (kind == DF_KIND_SYSTEM && name == "segments") || name == "properties" ||
           name == "walljoints";
}

// The start bit of a polyline segment: 2 for "POLY", 1 for the polygon family, 0 for others.
int polyline_start(const std::string& name) {
    if (starts_with(name, "POLY")) return 0x02;
    for (const char* prefix : {"POLG", "PA", "GA", "HA", "EA"})
        if (starts_with(name, prefix)) return 0x01;
    return 0;
}

std::string kind_word(int kind) {
    switch (kind) {
    case DF_KIND_SYSTEM: return "system";
    case DF_KIND_LAYER: return "layer";
    case DF_KIND_SYMBOL: return "symbol";
    default: return "kind " + std::to_string(kind);
    }
}

std::string segment_name(LegacySegment* l) {
    char name[NAME_BUFFER];
    LegacySegmentName(l, name, sizeof name);
    return name;
}

bool has_primitives(LegacySegment* l) {
    LegacyRewind(l);
    return LegacyNextRecord(l) != LEGACY_REC_END;
}

// Every run of line records gets its end bit, as the conversion closes them in symbols: a line
// that starts a run while one is open ends the open one on the line before it.
void close_line_runs(std::vector<Expected>& records) {
    bool open = false, ended = false;
    Expected* last = nullptr;
    for (Expected& r : records) {
        if (r.kind != DF_REC_LINE) continue;
        if (r.flags & START_BITS) {
            if (open && last != nullptr) {
                last->flags |= END_BIT;
                ended = false;
            }
            open = true;
        }
        if (r.flags & END_BIT) ended = true;
        if (open && ended) open = ended = false;
        last = &r;
    }
    if (open && !ended && last != nullptr) last->flags |= END_BIT;
}

// A segment whose first record is hidden is drawn as a polyline: every record is marked a
// member, the first one shown also with `start`.
void mark_polyline(std::vector<Expected>& records, int start) {
    if (records.empty() || !records.front().hidden) return;
    bool first = true;
    for (Expected& r : records) {
        if (r.hidden) {
            r.flags |= HIDDEN_MEMBER_BITS;
        } else {
            r.flags |= MEMBER_BIT;
            if (first) r.flags |= start;
            first = false;
        }
    }
}

std::string both(int64_t legacy, int64_t expected, int64_t converted) {
    std::string s = "legacy " + std::to_string(legacy);
    if (expected != legacy) s += " (expected " + std::to_string(expected) + ")";
    return s + ", converted " + std::to_string(converted);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string box_text(const DF_Rect& r) {
    return std::to_string(r.left) + ", " + std::to_string(r.top) + " to " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom);
}

bool same_box(const DF_Rect& a, const DF_Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ---------------------------------------------------------------------------------------------
// The check

// What the whole check knows: the drawings, the segments as they should be, the move of the
// layers and the new limits, and the placed boxes of the converted symbols (shared by the walks
// of the layers, which may run at once: measuring moves a symbol's cursor).
struct Drawings {
    DF_File* file = nullptr;
    LegacyFile* legacy = nullptr;
    LegacyRect area{};
    std::vector<Planned> plan;
    NameSet symbols; // the new drawing's symbols
    int32_t dx = 0, dy = 0;
    DF_Rect limits{};
    int32_t word6 = 0, word7 = 0; // the entry words of a new segment

    using Placed = PlacedSymbol;
    using Turns = std::vector<std::pair<int32_t, Placed>>;
    std::mutex placing;
    NameMap<Turns> placed; // by name and turn

    // Where the walks of the legacy layers may start other than at their first record: copies
    // of each layer's walk standing before every PART-th record (none for a drawing walked on
    // one thread). The parts of a layer are walked at once.
    static constexpr int64_t PART = 16384;
    struct Start {
        std::unique_ptr<LegacySegment> walk;
        int64_t index = 0;
    };
    std::unordered_map<const LegacySegment*, std::vector<Start>> starts;
    unsigned threads = 1; // the most threads the layers are walked with

    // Each walk keeps the boxes it has asked for: the shared ones are asked for once each.
    Placed placed_box(NameMap<Turns>& mine, const std::string& name, int32_t rotation) {
        auto own = mine.find(std::string_view(name));
        if (own != mine.end())
            for (const auto& [turn, p] : own->second)
                if (turn == rotation) return p;
        Placed p = measure(name, rotation);
        if (own == mine.end()) own = mine.emplace(name, Turns{}).first;
        own->second.emplace_back(rotation, p);
        return p;
    }

  private:
    Placed measure(const std::string& name, int32_t rotation) {
        std::lock_guard<std::mutex> hold(placing);
        auto shared = placed.find(std::string_view(name));
        if (shared != placed.end())
            for (const auto& [turn, p] : shared->second)
                if (turn == rotation) return p;
        Placed p;
        p.known = DF_PlacedBox(file, name.c_str(), rotation, 1.0f, 1.0f, 0, 0, &p.box) != 0;
        int kind = 0;
        DF_GetSegmentKindAndCategory(DF_FindSegment(file, name.c_str(), DF_KIND_SYMBOL), &kind,
                                     &p.category);
        if (shared == placed.end()) shared = placed.emplace(name, Turns{}).first;
        shared->second.emplace_back(rotation, p);
        return p;
    }
};

// The measures of one walk: those it asked for before are its own, the others shared.
class WalkMeasurer final : public Measurer {
  public:
    explicit WalkMeasurer(Drawings& d) : d_(d) {}
    PlacedSymbol measure(const std::string& name, int32_t rotation) override {
        return d_.placed_box(mine_, name, rotation);
    }

  private:
    Drawings& d_;
    NameMap<Drawings::Turns> mine_;
};

// The check of one converted segment against its legacy source: what it compared and counted,
// and its first difference.
class SegmentCheck {
  public:
    SegmentCheck(Drawings& d, const Planned& p) : d_(d), p_(p) {}
    bool run(DF_Segment* s);
    // A layer whose legacy records are walked on a thread of their own, beside the comparison;
    // the thread's reports go to `reports`.
    void walk_beside(OwnReports* reports, size_t walkers) {
        beside_ = reports;
        walkers_ = walkers;
    }

    Counts counts;
    int64_t compared = 0;
    DF_ConversionDifference difference; // the first; its text is empty while there is none
    bool out_of_memory = false;

  private:
    bool differ(std::string text, Detail d = {}) {
        if (difference.text.empty()) difference = difference_of(std::move(text), p_.name, std::move(d));
        return false;
    }
    bool check_layer(Target& t);
    bool check_others(Target& t);
    bool check_properties(Target& t, std::vector<Expected>& expected, std::vector<State>& states);
    bool same(const Expected& e, const State& state, Target& t, const Converted& c);
    bool same_instance(const Expected& e, Target& t, const Converted& c);
    bool missing(const Expected& e) {
        return differ("segment " + p_.name + " record " + std::to_string(e.index) + ": a " +
                          kind_text(e.legacy_kind) + ", missing in the converted drawing",
                      {e.index, "record", kind_text(e.legacy_kind), kind_text(e.kind), ""});
    }
    bool extra(const Target& t, const Converted& c) {
        return differ("segment " + p_.name + ": converted record " + std::to_string(t.index()) +
                          " (a " + kind_text(c.kind) + ") has no legacy source",
                      {-1, "record", "", "", kind_text(c.kind)});
    }

    Drawings& d_;
    const Planned& p_;
    uint64_t compared_state_ = 0; // the state last compared
    OwnReports* beside_ = nullptr;
    size_t walkers_ = 0; // the threads of the legacy walk
};

bool SegmentCheck::run(DF_Segment* s) {
    Target t(s);
    if (p_.kind == DF_KIND_LAYER) return check_layer(t);
    if (p_.source == nullptr && p_.name == "properties") {
        // The store's block segment: a conversion attaches no blocks.
        Converted c;
        if (t.next(c)) return extra(t, c);
        return true;
    }
    return check_others(t);
}

// A layer's records are compared as they are read, a batch at a time: their flags are the
// legacy ones. With threads of their own for the legacy walk, each walks one part of the layer
// (from a start of Drawings::starts) and fills the next batches of its part while this thread
// compares, part after part.
bool SegmentCheck::check_layer(Target& t) {
    Placing placing{d_.legacy, true, false, d_.dx, d_.dy, &d_.symbols};
    Converted c;
    auto compare = [&](const Batch& b) {
        for (size_t i = 0; i < b.count; ++i) {
            const Expected& e = b.records[i];
            if (!t.next(c)) return missing(e);
            if (!same(e, b.state_of(e), t, c)) return false;
            ++compared;
        }
        return true;
    };
    // The parts: from the layer's first record, then from each start given to this walk.
    struct Part {
        LegacySegment* walk;
        int64_t first, stop;
        Counts counts;
        std::unique_ptr<Pipe> pipe;
        std::thread walker;
        std::unique_ptr<WalkMeasurer> measurer;
    };
    std::vector<Part> parts;
    parts.push_back({p_.source, 0, INT64_MAX, {}, nullptr, {}, nullptr});
    if (beside_ != nullptr) {
        auto found = d_.starts.find(p_.source);
        if (found != d_.starts.end() && walkers_ > 1) {
            const std::vector<Drawings::Start>& starts = found->second;
            // walkers_ parts of about the same number of records.
            for (size_t w = 1; w < walkers_; ++w) {
                const size_t k = starts.size() * w / walkers_;
                if (k >= starts.size()) break;
                if (starts[k].index <= parts.back().first) continue;
                parts.back().stop = starts[k].index;
                parts.push_back(
                    {starts[k].walk.get(), starts[k].index, INT64_MAX, {}, nullptr, {}, nullptr});
            }
        }
    }
    struct Join {
        std::vector<Part>& parts;
        ~Join() {
            for (Part& p : parts)
                if (p.walker.joinable()) {
                    p.pipe->stop();
                    p.walker.join();
                }
        }
    } join{parts};
    for (Part& part : parts) part.measurer = std::make_unique<WalkMeasurer>(d_);
    if (beside_ != nullptr) {
        for (size_t k = 0; k < parts.size(); ++k) {
            Part& part = parts[k];
            try {
                part.pipe = std::make_unique<Pipe>();
                part.walker = std::thread([this, &part, placing, k]() mutable {
                    try {
                        OwnReports::Forward forward(*beside_);
                        LegacySetValidArea(&d_.area); // each thread has its own
                        placing.measurer = part.measurer.get();
                        // The states of each part are numbered apart from those of the others.
                        Source src(part.walk, placing, part.counts, part.first, part.stop,
                                   uint64_t{k} << 40);
                        for (Batch* b = part.pipe->to_fill(); b != nullptr;
                             b = part.pipe->to_fill()) {
                            b->fill(src);
                            const bool last = b->last;
                            part.pipe->filled();
                            if (last) break;
                        }
                    } catch (...) {
                        part.pipe->failed(); // memory ran out (nothing else leaves a walk)
                    }
                });
            } catch (const std::system_error&) {
                part.pipe.reset(); // no thread: this one walks the part
            }
        }
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        Part& part = parts[k];
        if (!part.walker.joinable()) {
            placing.measurer = part.measurer.get();
            Source src(part.walk, placing, part.counts, part.first, part.stop, uint64_t{k} << 40);
            Batch b;
            do {
                b.fill(src);
                if (!compare(b)) return false;
            } while (!b.last);
            counts.merge(part.counts);
            continue;
        }
        for (;;) {
            const Batch* b = part.pipe->to_take();
            if (b == nullptr) throw std::bad_alloc();
            const bool last = b->last;
            if (!compare(*b)) return false;
            part.pipe->taken();
            if (last) break;
        }
        part.walker.join();
        counts.merge(part.counts);
    }
    if (t.next(c)) return extra(t, c);
    return true;
}

// The records of a segment that is not a layer are gathered first: the flags of one depend on
// those after it.
bool SegmentCheck::check_others(Target& t) {
    std::vector<Expected> expected;
    std::vector<State> states;
    if (p_.source != nullptr) {
        WalkMeasurer measurer(d_);
        Placing placing{d_.legacy, false, p_.kind == DF_KIND_SYMBOL, 0, 0, &d_.symbols, &measurer};
        Source src(p_.source, placing, counts);
        Expected e;
        uint64_t last = 0;
        while (src.next(e)) {
            if (states.empty() || e.state != last) states.push_back(src.state());
            last = e.state;
            e.state = states.size();
            expected.push_back(std::move(e));
        }
        if (p_.kind == DF_KIND_SYMBOL) close_line_runs(expected);
        if (int start = polyline_start(p_.name); start != 0) mark_polyline(expected, start);
    }
    if (p_.name == "attributes" && p_.kind == DF_KIND_SYSTEM)
        return check_properties(t, expected, states);
    Converted c;
    for (const Expected& e : expected) {
        if (!t.next(c)) return missing(e);
        if (!same(e, states[e.state - 1], t, c)) return false;
        ++compared;
    }
    if (t.next(c)) return extra(t, c);
    return true;
}

// The drawing properties: the legacy ones (or, without them, a new drawing's) with "$limits"
// set as the store sets a property: a side found (the first entry whose name is not smaller)
// is replaced where it stands, one not found goes in front of that entry.
bool SegmentCheck::check_properties(Target& t, std::vector<Expected>& expected,
                                    std::vector<State>& states) {
    const bool legacy_source = p_.source != nullptr;
    if (!legacy_source) {
        DF_File* fresh = DF_CreateInMemory("UNT", WORKING_TITLE);
        if (fresh == nullptr) throw std::bad_alloc();
        std::unique_ptr<DF_File, int (*)(DF_File*)> keep(fresh, DF_Close);
        Target own(DF_FindSegment(fresh, "attributes", DF_KIND_SYSTEM));
        Converted c;
        for (int64_t i = 0; own.next(c); ++i) {
            if (states.empty()) states.push_back(own.state());
            Expected e;
            e.index = i;
            e.legacy_kind = e.kind = DF_REC_PROPERTY;
            e.text = c.text;
            e.value = c.value;
            e.flags = c.flags;
            e.hidden = c.hidden;
            e.state = 1;
            expected.push_back(std::move(e));
        }
    }
    const DF_Rect& l = d_.limits;
    // No side is ever 0, which would remove it: the centre lies within 16 bits of 0.
    const std::pair<const char*, int32_t> sides[] = {
        {"$limits.top", l.top}, {"$limits.left", l.left}, {"$limits.right", l.right},
        {"$limits.bottom", l.bottom}};
    bool set[4] = {false, false, false, false};
    size_t next = 0;
    Converted c;
    while (t.next(c)) {
        size_t side = 4;
        if (c.kind == DF_REC_PROPERTY)
            for (size_t i = 0; i < 4; ++i)
                if (!set[i] && c.text == sides[i].first &&
                    c.value == std::to_string(sides[i].second))
                    side = i;
        if (side < 4) {
            set[side] = true;
            const Expected* replaced = next < expected.size() ? &expected[next] : nullptr;
            if (replaced && replaced->kind == DF_REC_PROPERTY && replaced->text == c.text) {
                // A legacy record the conversion wrote, which the new limits replaced (or kept,
                // holding the new value already).
                ++next;
                if (legacy_source) ++compared;
                if (replaced->value == c.value) {
                    if (!same(*replaced, states[replaced->state - 1], t, c)) return false;
                    continue;
                }
            }
            if (c.flags != 0 || c.hidden || c.selected)
                return differ("segment " + p_.name + " converted record " +
                                  std::to_string(t.index()) + ": the new " + std::string(c.text) +
                                  " has flags " + std::to_string(c.flags) +
                                  (c.hidden ? ", hidden" : "") + ", a new property has none",
                              {-1, "flags", "", "0", num(c.flags)});
            continue;
        }
        if (next >= expected.size()) return extra(t, c);
        if (!same(expected[next], states[expected[next].state - 1], t, c)) return false;
        if (legacy_source) ++compared; // not a new drawing's own property
        ++next;
    }
    if (next < expected.size()) return missing(expected[next]);
    for (size_t i = 0; i < 4; ++i)
        if (!set[i])
            return differ("segment " + p_.name + ": " + sides[i].first + " = " +
                              std::to_string(sides[i].second) + " is missing",
                          {-1, sides[i].first, "", num(sides[i].second), ""});
    DF_Rect limits{};
    DF_GetLimits(d_.file, &limits);
    if (!same_box(limits, l))
        return differ("limits: expected " + box_text(l) + ", the converted drawing reads " +
                          box_text(limits),
                      {-1, "limits", "", box_text(l), box_text(limits)});
    return true;
}

// Compares one converted record with what its legacy source should have become.
bool SegmentCheck::same(const Expected& e, const State& state, Target& t, const Converted& c) {
    // Made only for a difference: most records have none.
    auto at = [&] { return "segment " + p_.name + " record " + std::to_string(e.index) + ": "; };
    if (c.kind != e.kind)
        return differ(at() + "kind: legacy " + kind_text(e.legacy_kind) +
                          (e.kind != e.legacy_kind ? " (expected " + kind_text(e.kind) + ")" : "") +
                          ", converted " + kind_text(c.kind),
                      {e.index, "kind", kind_text(e.legacy_kind), kind_text(e.kind),
                       kind_text(c.kind)});
    if (!c.read)
        return differ(at() + "the converted " + kind_text(c.kind) + " cannot be read",
                      {e.index, "record", kind_text(e.legacy_kind), kind_text(e.kind),
                       "unreadable"});
    const Fields& f = fields_of(e.kind);
    for (int i = 0; i < f.count; ++i) {
        size_t k = static_cast<size_t>(i);
        if (c.v[k] != e.v[k])
            return differ(at() + f.names[k] + ": " + both(e.legacy[k], e.v[k], c.v[k]),
                          {e.index, f.names[k], num(e.legacy[k]), num(e.v[k]), num(c.v[k])});
    }
    if (c.rotation != e.rotation)
        return differ(at() + "rotation: expected " + std::to_string(e.rotation) + ", converted " +
                          std::to_string(c.rotation),
                      {e.index, "rotation", num(e.rotation), num(e.rotation), num(c.rotation)});
    if (e.kind == DF_REC_TEXT && c.text != e.text)
        return differ(at() + "text: legacy " + quoted(e.text) + ", converted " + quoted(c.text),
                      {e.index, "text", e.text, e.text, std::string(c.text)});
    if (e.kind == DF_REC_PROPERTY) {
        if (c.text != e.text)
            return differ(at() + "property name: legacy " + quoted(e.text) + ", converted " +
                              quoted(c.text),
                          {e.index, "property name", e.text, e.text, std::string(c.text)});
        if (c.value != e.value)
            return differ(at() + "property " + e.text + ": expected " + quoted(e.value) +
                              ", converted " + quoted(c.value),
                          {e.index, "property " + e.text, e.value, e.value, std::string(c.value)});
    }
    if (e.kind == DF_REC_INSTANCE && !same_instance(e, t, c)) return false;
    if (c.flags != e.flags)
        return differ(at() + "flags: expected " + std::to_string(e.flags) + ", converted " +
                          std::to_string(c.flags),
                      {e.index, "flags", "", num(e.flags), num(c.flags)});
    if (c.hidden != e.hidden)
        return differ(at() + "hidden: expected " + std::to_string(e.hidden) + ", converted " +
                          std::to_string(c.hidden),
                      {e.index, "hidden", num(e.hidden), num(e.hidden), num(c.hidden)});
    if (c.selected)
        return differ(at() + "selected, where the conversion selects nothing",
                      {e.index, "selected", "", "0", "1"});
    if (c.user != 0 && c.user != -1)
        return differ(at() + "user word " + std::to_string(c.user) +
                          ", where the conversion gives none",
                      {e.index, "user word", "", "", num(c.user)});
    // The state is compared where it may have changed on either side.
    if (t.state_changed() || e.state != compared_state_) {
        compared_state_ = e.state;
        const State& cs = t.state();
        for (size_t i = 0; i < cs.v.size(); ++i)
            if (cs.v[i] != state.v[i])
                return differ(at() + STATE_NAMES[i] + ": legacy " + std::to_string(state.v[i]) +
                                  ", converted " + std::to_string(cs.v[i]),
                              {e.index, STATE_NAMES[i], num(state.v[i]), num(state.v[i]),
                               num(cs.v[i])});
        if (!same_text(cs.attr29, state.attr29))
            return differ(at() + "attribute 29: legacy " + quoted(state.attr29.data()) +
                              ", converted " + quoted(cs.attr29.data()),
                          {e.index, "attribute 29", state.attr29.data(), state.attr29.data(),
                           cs.attr29.data()});
        if (!same_text(cs.attr31, state.attr31))
            return differ(at() + "attribute 31: legacy " + quoted(state.attr31.data()) +
                              ", converted " + quoted(cs.attr31.data()),
                          {e.index, "attribute 31", state.attr31.data(), state.attr31.data(),
                           cs.attr31.data()});
    }
    return true;
}

// An instance: its symbol, scale, box (the written symbol's, placed where the instance places
// it) and category.
bool SegmentCheck::same_instance(const Expected& e, Target& t, const Converted& c) {
    auto at = [&] { return "segment " + p_.name + " record " + std::to_string(e.index) + ": "; };
    if (c.text != e.text)
        return differ(at() + "symbol: legacy " + quoted(e.text) + ", converted " + quoted(c.text),
                      {e.index, "symbol", e.text, e.text, std::string(c.text)});
    if (c.scale_x != 1.0f || c.scale_y != 1.0f)
        return differ(at() + "scale: expected 1, 1, converted " + std::to_string(c.scale_x) +
                          ", " + std::to_string(c.scale_y),
                      {e.index, "scale", "", "1, 1",
                       std::to_string(c.scale_x) + ", " + std::to_string(c.scale_y)});
    const PlacedSymbol& placed = e.placed;
    if (!placed.known)
        return differ(at() + "symbol " + e.text + " is not in the converted drawing",
                      {e.index, "symbol", e.text, e.text, ""});
    DF_Rect want = placed.box;
    if (!DF_RectIsEmpty(&want)) {
        auto moved = [](int32_t v, int32_t by) {
            return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
        };
        want = {moved(want.left, e.v[0]), moved(want.top, e.v[1]), moved(want.right, e.v[0]),
                moved(want.bottom, e.v[1])};
    }
    DF_Rect box{};
    DF_GetRecordExtents(t.segment(), &box);
    if (!same_box(box, want))
        return differ(at() + "placed box: expected " + box_text(want) + ", converted " +
                          box_text(box),
                      {e.index, "placed box", "", box_text(want), box_text(box)});
    if (int32_t category = DF_GetInstanceCategory(t.segment()); category != placed.category)
        return differ(at() + "category: expected " + std::to_string(placed.category) +
                          ", converted " + std::to_string(category),
                      {e.index, "category", "", num(placed.category), num(category)});
    return true;
}

class Check {
  public:
    Check(Drawings& d, const DF_ConvertReport* report, DF_Verification& v, OwnReports& reports)
        : d_(d), report_(report), v_(v), reports_(reports) {}
    void run();

  private:
    bool differ(std::string text, std::string segment = "", Detail d = {}) {
        if (v_.difference.empty()) {
            v_.first = difference_of(text, std::move(segment), std::move(d));
            v_.difference = std::move(text);
        }
        return false;
    }
    bool differ(const DF_ConversionDifference& found) {
        if (v_.difference.empty()) {
            v_.first = found;
            v_.difference = found.text;
        }
        return false;
    }
    void new_segment_words();
    bool plan_segments();
    bool check_segment_list(std::vector<DF_Segment*>& segments);
    bool check_segments(const std::vector<DF_Segment*>& segments);
    bool check_counts();

    Drawings& d_;
    const DF_ConvertReport* report_; // null: no run's counts to check
    DF_Verification& v_;
    OwnReports& reports_;
    Counts counts_;
};

// The entry words a segment of the new drawing gets from the store.
void Check::new_segment_words() {
    DF_File* fresh = DF_CreateInMemory("UNT", WORKING_TITLE);
    if (fresh == nullptr) throw std::bad_alloc();
    std::unique_ptr<DF_File, int (*)(DF_File*)> keep(fresh, DF_Close);
    DF_CreateSegment(fresh, "entry", DF_KIND_LAYER);
    DF_Segment* s = DF_FindSegment(fresh, "entry", DF_KIND_LAYER);
    d_.word6 = DF_GetSegmentWord6(s);
    d_.word7 = DF_GetSegmentWord7(s);
}

// The centre, the move of the layers and the new limits, from the legacy limits widened by the
// layers' extents; the valid area from the limits, for this thread.
void centre(Drawings& d) {
    LegacyFile* legacy = d.legacy;
    for (LegacySegment* l = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_SYMBOL); l;
         l = LegacyNextSegment(legacy, l, LEGACY_KIND_SYMBOL))
        LegacySegmentExtents(l);
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    LegacyGetLimits(legacy, &left, &top, &right, &bottom);
    d.area = LegacyRect{0, 0, right + 120, bottom + 120};
    LegacySetValidArea(&d.area);
    LegacyDrawingExtents(legacy, &top, &left, &right, &bottom);
    // The left and top edges count twice.
    int32_t cx = (right + left + 1) / 2 + left;
    int32_t cy = (bottom + top + 1) / 2 + top;
    d.dx = MIDDLE - cx;
    d.dy = MIDDLE - cy;
    DF_Rect& l = d.limits;
    l = {std::max(MIDDLE - cx, 0), std::max(MIDDLE - cy, 0), std::min(cx + MIDDLE, TOP),
         std::min(cy + MIDDLE, TOP)};
    if (l.left > l.right) std::swap(l.left, l.right);
    if (l.top > l.bottom) std::swap(l.top, l.bottom);
}

// The starts of the parts of each legacy layer (Drawings::starts), found by walking the layers
// on up to d.threads threads; none when the drawing is walked on one thread. Memory running out
// leaves a layer without starts: it is walked in one part.
void find_starts(Drawings& d, OwnReports& reports) {
    if (d.threads <= 1 || LegacyDamageCount(d.legacy) != 0) return;
    std::vector<LegacySegment*> layers;
    for (LegacySegment* l = LegacyNextSegment(d.legacy, nullptr, LEGACY_KIND_LAYER); l;
         l = LegacyNextSegment(d.legacy, l, LEGACY_KIND_LAYER)) {
        // A layer of fewer blocks holds fewer records than a part (8 bytes a record at least).
        if (l->blocks.size() * LEGACY_BLOCK_SIZE < Drawings::PART * 8) continue;
        layers.push_back(l);
        d.starts[l];
    }
    std::atomic<size_t> next{0};
    auto walk = [&] {
        for (size_t k = next++; k < layers.size(); k = next++) {
            LegacySegment* l = layers[k];
            std::vector<Drawings::Start>& starts = d.starts[l];
            try {
                LegacyRewind(l);
                for (int64_t n = 0;; ++n) {
                    if (n > 0 && n % Drawings::PART == 0)
                        starts.push_back({std::make_unique<LegacySegment>(*l), n});
                    if (LegacyNextRecord(l) == LEGACY_REC_END) break;
                }
            } catch (const std::bad_alloc&) {
                starts.clear();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t i = 1; i < std::min<size_t>(d.threads, layers.size()); ++i) {
        try {
            pool.emplace_back([&] {
                try {
                    OwnReports::Forward forward(reports);
                    walk();
                } catch (const std::bad_alloc&) {
                    walk(); // without its own reports: none come from an undamaged walk
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    walk();
    for (std::thread& t : pool) t.join();
}

bool Check::plan_segments() {
    std::vector<Planned> others, groups, layers;
    others.push_back({"attributes", DF_KIND_SYSTEM, nullptr});
    auto find = [&](const std::string& name, int kind) -> Planned* {
        for (std::vector<Planned>* list : {&others, &groups, &layers})
            for (Planned& p : *list)
                if (p.name == name && p.kind == kind) return &p;
        return nullptr;
    };
    for (LegacySegment* l = LegacyNextSegment(d_.legacy, nullptr, LEGACY_KIND_ANY); l;
         l = LegacyNextSegment(d_.legacy, l, LEGACY_KIND_ANY)) {
        std::string name = segment_name(l);
        int kind = LegacySegmentKind(l);
        if (store_segment(name, kind)) {
            if (has_primitives(l))
                return differ("segment " + name + " (" + kind_word(kind) +
                              "): its records have no place in the new drawing, whose segment "
                                  "of that name is the store's own",
                              name, {-1, "records", "", "", ""});
            continue;
        }
        if (Planned* p = find(name, kind)) {
            if (p->source != nullptr && has_primitives(p->source))
                return differ("segment " + name + " (" + kind_word(kind) +
                              "): the legacy drawing has it twice, and the records of the first "
                                  "are not in the new drawing",
                              name, {-1, "records", "", "", ""});
            p->source = l;
            continue;
        }
        std::vector<Planned>& list = kind == DF_KIND_LAYER ? layers
                                     : kind == DF_KIND_SYMBOL && starts_with(name, "GRP") ? groups
                                                                                          : others;
        list.push_back({name, kind, l});
        if (kind == DF_KIND_SYMBOL) d_.symbols.insert(name);
    }
    d_.plan = std::move(others);
    d_.plan.insert(d_.plan.end(), groups.begin(), groups.end());
    d_.plan.insert(d_.plan.end(), layers.begin(), layers.end());
    d_.plan.push_back({"properties", DF_KIND_SYSTEM, nullptr});
    return true;
}

bool Check::check_segment_list(std::vector<DF_Segment*>& segments) {
    for (DF_Segment* s = DF_NextSegment(d_.file, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(d_.file, s, DF_KIND_ANY))
        segments.push_back(s);
    const std::vector<Planned>& plan = d_.plan;
    char name[READ_BUFFER];
    for (size_t i = 0; i < std::max(plan.size(), segments.size()); ++i) {
        const std::string at = "segment list entry " + std::to_string(i) + ": ";
        if (i >= segments.size())
            return differ(at + "expected " + plan[i].name + " (" + kind_word(plan[i].kind) +
                              "), the converted drawing has no more segments",
                          plan[i].name,
                          {-1, "segment list entry " + num(static_cast<int64_t>(i)),
                           plan[i].name + " (" + kind_word(plan[i].kind) + ")",
                           plan[i].name + " (" + kind_word(plan[i].kind) + ")", ""});
        std::string converted = DF_GetSegmentName(segments[i], name, sizeof name);
        int kind = DF_GetSegmentKind(segments[i]);
        if (i >= plan.size())
            return differ(at + "converted " + converted + " (" + kind_word(kind) +
                              ") has no legacy source",
                          converted,
                          {-1, "segment list entry " + num(static_cast<int64_t>(i)), "", "",
                           converted + " (" + kind_word(kind) + ")"});
        const Planned& p = plan[i];
        if (converted != p.name || kind != p.kind)
            return differ(at + "expected " + p.name + " (" + kind_word(p.kind) + "), converted " +
                              converted + " (" + kind_word(kind) + ")",
                          p.name,
                          {-1, "segment list entry " + num(static_cast<int64_t>(i)),
                           p.name + " (" + kind_word(p.kind) + ")",
                           p.name + " (" + kind_word(p.kind) + ")",
                           converted + " (" + kind_word(kind) + ")"});
        int32_t word6 = DF_GetSegmentWord6(segments[i]), word7 = DF_GetSegmentWord7(segments[i]);
        if (p.kind == DF_KIND_LAYER && word6 != LegacySegmentValue(p.source))
            return differ("segment " + p.name + ": directory value: " +
                              both(LegacySegmentValue(p.source), LegacySegmentValue(p.source),
                                   word6),
                          p.name,
                          {-1, "directory value", num(LegacySegmentValue(p.source)),
                           num(LegacySegmentValue(p.source)), num(word6)});
        if (p.kind != DF_KIND_LAYER && word6 != d_.word6)
            return differ("segment " + p.name + ": word 6: expected " + std::to_string(d_.word6) +
                              ", converted " + std::to_string(word6),
                          p.name, {-1, "word 6", "", num(d_.word6), num(word6)});
        if (word7 != d_.word7)
            return differ("segment " + p.name + ": word 7: expected " + std::to_string(d_.word7) +
                              ", converted " + std::to_string(word7),
                          p.name, {-1, "word 7", "", num(d_.word7), num(word7)});
    }
    return true;
}

// The segments in the new drawing's order: those that are not layers one after the other, then
// the layers, several at once where the machine and the drawing allow. The first difference is
// that of the first segment that has one, whichever order the walks end in.
bool Check::check_segments(const std::vector<DF_Segment*>& segments) {
    std::vector<std::unique_ptr<SegmentCheck>> checks;
    for (const Planned& p : d_.plan) checks.push_back(std::make_unique<SegmentCheck>(d_, p));
    std::vector<size_t> layers;
    for (size_t i = 0; i < checks.size(); ++i) {
        if (d_.plan[i].kind == DF_KIND_LAYER) {
            layers.push_back(i);
            continue;
        }
        checks[i]->run(segments[i]);
        if (!checks[i]->difference.text.empty()) break;
    }
    bool others_differ = std::any_of(checks.begin(), checks.end(),
                                     [](const auto& c) { return !c->difference.text.empty(); });
    if (!others_differ) {
        // A drawing the reader met damage in notes it while walking: its walks stay on this
        // thread. Otherwise walking reads and changes only each segment's own state, and the
        // layers are walked at once on the processors the check may use: the largest first,
        // and as many of the largest as there are processors to spare with their legacy walk
        // on a thread of its own.
        const unsigned threads = LegacyDamageCount(d_.legacy) == 0 ? std::max(1u, d_.threads) : 1;
        auto size_of = [&](size_t layer) { return d_.plan[layer].source->blocks.size(); };
        std::stable_sort(layers.begin(), layers.end(),
                         [&](size_t a, size_t b) { return size_of(a) > size_of(b); });
        const size_t walkers = std::min<size_t>(threads, layers.size());
        // The threads to spare walk the legacy layers beside the comparisons, each one the
        // layer with the most records a thread.
        std::vector<size_t> beside(layers.size(), 0);
        for (size_t spare = threads - walkers; spare > 0; --spare) {
            size_t best = 0;
            for (size_t k = 1; k < walkers; ++k)
                if (size_of(layers[k]) * (beside[best] + 1) > size_of(layers[best]) * (beside[k] + 1))
                    best = k;
            ++beside[best];
        }
        // A small layer is walked on its comparison's thread: a thread of its own would cost
        // more than it saves.
        for (size_t k = 0; k < walkers; ++k)
            if (beside[k] > 0 && size_of(layers[k]) >= SMALL_LAYER_BLOCKS)
                checks[layers[k]]->walk_beside(&reports_, beside[k]);
        std::atomic<size_t> next{0};
        auto work = [&] {
            LegacySetValidArea(&d_.area); // each thread has its own
            for (size_t k = next++; k < layers.size(); k = next++) {
                SegmentCheck& c = *checks[layers[k]];
                // Nothing leaves a walk: the other threads are still walking.
                try {
                    c.run(segments[layers[k]]);
                } catch (const std::bad_alloc&) {
                    c.out_of_memory = true;
                } catch (const std::exception& e) {
                    c.difference.text = std::string("Internal Error! (") + e.what() + ")";
                }
            }
        };
        std::vector<std::thread> pool;
        const size_t helpers = walkers == 0 ? 0 : walkers - 1;
        pool.reserve(helpers);
        for (size_t i = 0; i < helpers; ++i) {
            try {
                pool.emplace_back([&] {
                    try {
                        OwnReports::Forward forward(reports_);
                        work();
                    } catch (const std::bad_alloc&) {
                        work(); // without its own reports: none come from a walk
                    }
                });
            } catch (const std::system_error&) {
                break; // the threads that started, and this one, do the rest
            }
        }
        work();
        for (std::thread& t : pool) t.join();
    }
    for (const auto& c : checks) {
        if (c->out_of_memory) throw std::bad_alloc();
        v_.records_compared += c->compared;
        counts_.merge(c->counts);
    }
    for (const auto& c : checks)
        if (!c->difference.text.empty()) return differ(c->difference);
    return true;
}

// What the run counted against what the check found.
bool Check::check_counts() {
    const DF_ConvertReport& report = *report_;
    const DF_DroppedRecords& d = report.dropped;
    const std::pair<const char*, std::pair<int64_t, int64_t>> causes[] = {
        {"primitive records read", {counts_.primitives, report.primitives}},
        {"records written", {counts_.written, report.written}},
        {"records outside the valid area", {counts_.outside, d.outside_area}},
        {"records without a converter", {counts_.no_converter, d.no_converter}},
        {"instances of missing symbols", {counts_.symbol_missing, d.symbol_missing}},
        {"instances of symbols the new drawing lacks", {counts_.symbol_later, d.symbol_later}},
        {"unreadable records", {counts_.unreadable, d.unreadable}},
        {"records not written", {0, d.not_written}},
    };
    for (const auto& [what, n] : causes)
        if (n.first != n.second)
            return differ(std::string(what) + ": " + std::to_string(n.first) +
                          " in the legacy drawing, the run counted " + std::to_string(n.second));
    for (const auto& [name, n] : counts_.properties) {
        auto it = d.properties.find(name);
        int64_t counted = it == d.properties.end() ? 0 : it->second;
        if (counted != n)
            return differ("dropped properties " + name + ": " + std::to_string(n) +
                          " in the legacy drawing, the run counted " + std::to_string(counted));
    }
    for (const auto& [name, n] : d.properties)
        if (counts_.properties.find(name) == counts_.properties.end())
            return differ("dropped properties " + name +
                          ": none in the legacy drawing, the run counted " + std::to_string(n));
    if (v_.records_compared != report.written)
        return differ("records compared: " + std::to_string(v_.records_compared) +
                      ", the run wrote " + std::to_string(report.written));
    return true;
}

void Check::run() {
    new_segment_words();
    std::vector<DF_Segment*> segments;
    if (!plan_segments() || !check_segment_list(segments) || !check_segments(segments) ||
        (report_ != nullptr && !check_counts()))
        return;
    v_.passed = true;
}

// The header block of a converted drawing: the identification, an empty tag, zeros.
constexpr size_t HEADER_BYTES = 1024;
constexpr char IDENTIFICATION[] = "DF V2.0 3-D Drawing File\r\n";
constexpr size_t TAG_AT = 32;
constexpr uint8_t EMPTY_TAG[] = {0x0d, 0x1a, 0x0a, 0x00};
// What the readers compare of a file's first bytes to know its format.
constexpr size_t SIGNATURE_BYTES = 22;
constexpr const char* LEGACY_SIGNATURES[] = {"DF V0.3 2-D Drawing File", "DF V1.0 2-D Drawing File"};

// A difference of the written file as a whole (its size, its header).
DF_Verification file_difference(std::string text, std::string field, std::string expected,
                                std::string converted) {
    DF_Verification v;
    v.first = difference_of(text, "", {-1, std::move(field), "", std::move(expected),
                                       std::move(converted)});
    v.difference = std::move(text);
    return v;
}

// Why the two drawings could not be compared at all.
DF_Verification not_compared(std::string why) {
    DF_Verification v;
    v.not_compared = true;
    v.first.text = why;
    v.difference = std::move(why);
    return v;
}

// The written drawing opened through the store's reader, straight from the bytes the disk gives
// back through `fd`: a handle, or (null) the verification that failed without one. `length`:
// the bytes written (-1: any).
struct Written {
    DF_File* file = nullptr;
    DF_Verification failed;
};

Written open_written(int fd, int64_t length, const char* name, OwnReports& reports) {
    Written w;
    pf_file_info info = pf_fstat_info(fd);
    if (!info.exists) {
        w.failed = not_compared("the converted drawing cannot be examined (" +
                                pf_error_text(errno) + ")");
        return w;
    }
    if (length >= 0 && info.size != length) {
        w.failed = file_difference("the converted drawing holds " + std::to_string(info.size) +
                                       " bytes, " + std::to_string(length) + " were written",
                                   "size", std::to_string(length), std::to_string(info.size));
        return w;
    }
    std::array<uint8_t, HEADER_BYTES> header{};
    int64_t got = 0;
    while (got < static_cast<int64_t>(HEADER_BYTES)) {
        int64_t n = pf_read_at(fd, header.data() + got, HEADER_BYTES - static_cast<size_t>(got), got);
        if (n < 0) {
            w.failed = not_compared("the converted drawing cannot be read back (" +
                                    pf_error_text(errno) + ")");
            return w;
        }
        if (n == 0) break;
        got += n;
    }
    if (got < static_cast<int64_t>(HEADER_BYTES)) {
        w.failed = file_difference("the converted drawing holds " + std::to_string(got) +
                                       " bytes, less than its header",
                                   "size", "", std::to_string(got));
        return w;
    }
    std::array<uint8_t, HEADER_BYTES> want{};
    std::memcpy(want.data(), IDENTIFICATION, sizeof IDENTIFICATION - 1);
    std::memcpy(want.data() + TAG_AT, EMPTY_TAG, sizeof EMPTY_TAG);
    for (size_t i = 0; i < HEADER_BYTES; ++i)
        if (header[i] != want[i]) {
            w.failed = file_difference("header byte " + std::to_string(i) + ": expected " +
                                           std::to_string(want[i]) + ", converted " +
                                           std::to_string(header[i]),
                                       "header byte " + std::to_string(i),
                                       std::to_string(want[i]), std::to_string(header[i]));
            return w;
        }
    DF_Error = DF_ERR_NONE;
    int64_t read = 0;
    w.file = DF_OpenDescriptor(fd, name, &read);
    if (w.file != nullptr) {
        if (length >= 0 && read != length) {
            DF_Close(w.file);
            w.file = nullptr;
            w.failed = file_difference("the converted drawing ends after " + std::to_string(read) +
                                           " bytes, " + std::to_string(length) + " were written",
                                       "size", std::to_string(length), std::to_string(read));
        }
        return w;
    }
    if (DF_Error == DF_ERR_NO_MEMORY || reports.out_of_memory()) {
        w.failed.out_of_memory = true;
        return w;
    }
    if (DF_Error == DF_ERR_READ && length >= 0 && read < length) {
        w.failed = not_compared("the converted drawing cannot be read back (" +
                                pf_error_text(errno) + ")");
        return w;
    }
    w.failed = not_compared(
        "the converted drawing cannot be opened (" +
        (reports.first().empty() ? std::string(DF_ErrorText(DF_Error)) : reports.first()) + ")");
    return w;
}

DF_Verification verify(int fd, int64_t length, int legacy_fd, LegacyFile* loaded, const char* name,
                       const DF_ConvertReport* report, OwnReports& reports) {
    // The store opens the written bytes while the legacy drawing is loaded (when the run has not
    // kept it) and measured, on a thread of its own when one can be had.
    Written written;
    std::thread opener;
    auto open = [&] {
        try {
            written = open_written(fd, length, name, reports);
        } catch (const std::bad_alloc&) {
            written.failed.out_of_memory = true;
        }
    };
    try {
        opener = std::thread([&] {
            OwnReports::Forward forward(reports);
            open();
        });
    } catch (const std::system_error&) {
        open();
    }
    DF_Error = DF_ERR_NONE;
    Drawings d;
    LegacyFile* legacy = loaded != nullptr ? loaded : LegacyLoadFd(legacy_fd, name);
    const int32_t legacy_error = DF_Error;
    d.legacy = legacy;
    auto close_legacy = [loaded](LegacyFile* l) {
        if (l != loaded) LegacyClose(l);
    };
    try {
        if (legacy != nullptr) {
            centre(d);
            d.threads = processor_share();
            find_starts(d, reports);
        }
    } catch (...) {
        if (opener.joinable()) opener.join();
        if (written.file != nullptr) DF_Close(written.file);
        close_legacy(legacy);
        throw;
    }
    if (opener.joinable()) opener.join();
    std::unique_ptr<DF_File, int (*)(DF_File*)> file(written.file, DF_Close);
    struct Keep {
        LegacyFile* l;
        decltype(close_legacy)& close;
        ~Keep() {
            if (l != nullptr) close(l);
        }
    } keep{legacy, close_legacy};
    DF_Verification v;
    if (written.failed.out_of_memory || (legacy == nullptr && legacy_error == DF_ERR_NO_MEMORY)) {
        v.out_of_memory = true;
        return v;
    }
    if (file == nullptr) return written.failed;
    if (legacy == nullptr)
        return not_compared("the legacy drawing cannot be read again (" +
                            (reports.first().empty() ? std::string(DF_ErrorText(legacy_error))
                                                     : reports.first()) +
                            ")");
    d.file = file.get();
    v.dx = d.dx;
    v.dy = d.dy;
    Check(d, report, v, reports).run();
    return v;
}

DF_Verification checked(int fd, int64_t length, int legacy_fd, LegacyFile* loaded,
                        const char* name, const DF_ConvertReport* report) {
    DF_Verification v;
    OwnReports reports;
    try {
        v = verify(fd, length, legacy_fd, loaded, name, report, reports);
    } catch (const std::bad_alloc&) {
        v.out_of_memory = true;
    } catch (const std::length_error&) {
        v.out_of_memory = true;
    }
    if (reports.out_of_memory()) v.out_of_memory = true;
    if (v.out_of_memory) {
        v.passed = false;
        v.difference.clear();
        v.first = DF_ConversionDifference{};
    }
    return v;
}

// The first bytes of the file `fd`, as many as it has of `n`.
std::string first_bytes(int fd, size_t n) {
    std::string s(n, '\0');
    int64_t got = pf_read_at(fd, s.data(), n, 0);
    s.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return s;
}

bool is_legacy(const std::string& start) {
    for (const char* sig : LEGACY_SIGNATURES)
        if (start.compare(0, SIGNATURE_BYTES, sig, SIGNATURE_BYTES) == 0) return true;
    return false;
}

bool is_current(const std::string& start) {
    return start.compare(0, SIGNATURE_BYTES, IDENTIFICATION, SIGNATURE_BYTES) == 0;
}

// A file opened for reading, closed when its owner goes.
struct Opened {
    int fd = -1;
    explicit Opened(const char* path) : fd(pf_open(path, PF_O_READ)) {}
    ~Opened() {
        if (fd >= 0) pf_close(fd);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

void compare(const char* legacy_path, const char* converted_path, DF_ConversionComparison& r) {
    Opened legacy(legacy_path), converted(converted_path);
    for (const auto& [f, path] : {std::pair{&legacy, legacy_path}, {&converted, converted_path}})
        if (f->fd < 0) {
            r.problem = std::string(path) + ": cannot open (" + pf_error_text(errno) + ")";
            return;
        }
    const std::string a = first_bytes(legacy.fd, SIGNATURE_BYTES);
    const std::string b = first_bytes(converted.fd, SIGNATURE_BYTES);
    if (is_current(a) && is_legacy(b)) {
        r.problem = "the drawings are given the wrong way round: " + std::string(legacy_path) +
                    " is the converted one, " + converted_path + " the legacy one";
        return;
    }
    if (is_current(a)) {
        r.problem = std::string(legacy_path) +
                    ": a drawing in the current format, not a legacy one";
        return;
    }
    if (!is_legacy(a)) {
        r.problem = std::string(legacy_path) + ": not a legacy drawing";
        return;
    }
    if (is_legacy(b)) {
        r.problem = std::string(converted_path) + ": a legacy drawing, not a converted one";
        return;
    }
    if (!is_current(b)) {
        r.problem = std::string(converted_path) + ": not a drawing in the current format";
        return;
    }
    DF_Verification v = checked(converted.fd, -1, legacy.fd, nullptr, legacy_path, nullptr);
    if (v.out_of_memory) {
        r.out_of_memory = true;
        r.problem = "Out of Memory!";
        return;
    }
    if (v.not_compared) {
        r.problem = std::move(v.difference);
        return;
    }
    r.same = v.passed;
    r.records_compared = v.records_compared;
    r.dx = v.dx;
    r.dy = v.dy;
    if (!r.same) r.difference = std::move(v.first);
}

} // namespace

DF_Verification DF_VerifyConversion(int fd, int64_t length, int legacy_fd, const char* name,
                                    const DF_ConvertReport* report, LegacyFile* loaded) {
    return checked(fd, length, legacy_fd, loaded, name, report);
}

int DF_CompareConversion(const char* legacy_path, const char* converted_path,
                         DF_ConversionComparison* result) {
    if (legacy_path == nullptr || converted_path == nullptr || result == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    const int32_t error = DF_Error;
    *result = DF_ConversionComparison{};
    try {
        compare(legacy_path, converted_path, *result);
    } catch (const std::bad_alloc&) {
        *result = DF_ConversionComparison{};
        result->out_of_memory = true;
        result->problem = "Out of Memory!";
    }
    DF_Error = error;
    return result->problem.empty() ? 1 : 0;
}
