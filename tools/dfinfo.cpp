// tools/dfinfo.cpp -- shows what a drawing of either format holds: format and version, title,
// size, segments with their records counted by kind and their extents, the drawing properties
// and the limits; as text or JSON, every record decoded with --records, and every problem the
// readers meet with --check. See man/dfinfo.1 and, for the JSON documents, schemas/.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "dfdraw/convert.h"
#include "inspect/inspect.h"
#include "tools/face.h"

// Keys stay in the order they are put in, the order the schemas and the manual page give.
using json = nlohmann::ordered_json;

namespace {

constexpr char PROGRAM[] = "dfinfo";

// The schemas the documents name (schemas/NAME.schema.json).
constexpr char DRAWING_SCHEMA[] = "dfinfo-drawing/1";
constexpr char CHECK_SCHEMA[] = "dfinfo-check/1";

// Filled by the parser through the bindings that build makes, then passed on as const. In show,
// check wins over records: with both set the problems are listed and no record is printed.
struct Options {
    std::vector<std::string> drawings;
    bool json = false;
    bool records = false;
    bool check = false;
    std::string encoding;
    // Empty or exactly two names, since build asks for expected(2); compare indexes [0] and [1] on
    // the strength of that.
    std::vector<std::string> compare; // LEGACY CONVERTED
};

// Texts of drawings (names, values, record texts) as shown: the drawings' one text rule.
dfr::TextEncoding g_encoding;
// Depends on g_encoding, which run fills before the first drawing is opened. Names and values from
// a drawing pass through here on their way to text and to JSON alike, so both outputs spell them
// the same way.
std::string shown(const std::string& bytes) { return g_encoding.display(bytes); }

// The low byte is red and the third byte blue, the reverse of the order printed: 0xFF8040 gives
// 40, 80, ff and so "#4080ff". Bits above the lowest 24 are masked off, so a negative value still
// yields six digits.
std::string colour_text(int32_t bgr) {
    // Exactly '#', six hex digits and the closing NUL.
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return s;
}

// The empty flag is tested first because the four edges describe nothing when it is set. A box
// from 0, 0 to 100, 50 reads "0, 0 to 100, 50".
std::string box_text(const dfr::Box& b) {
    if (b.empty) return "empty";
    return std::to_string(b.left) + ", " + std::to_string(b.top) + " to " +
           std::to_string(b.right) + ", " + std::to_string(b.bottom);
}

// An empty box becomes JSON null rather than an object of zeros, so a consumer can tell it from a
// real box that is a single point at the origin.
json box_json(const dfr::Box& b) {
    if (b.empty) return nullptr;
    return {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}};
}

// A two-way choice: a format added to the enum would be called "current" here until it gets a case
// of its own.
std::string format_name(dfr::Format f) { return f == dfr::Format::Legacy ? "legacy" : "current"; }

// What one segment holds.
struct SegmentSummary {
    int64_t records = 0;       // item records (every record but state records)
    int64_t state_records = 0;
    // Counts state records too, so the numbers here add up to records plus state_records.
    std::map<std::string, int64_t> kinds;
    // Needed beside the map because std::map iterates by name and would lose the order of the
    // drawing.
    std::vector<std::string> order; // kind names in the order first met
    dfr::Box extents;
};

// Walks the whole segment once, so the cost grows with its records. The drawing is taken non-const
// because the walk and the extents are asked of it here; print_text and drawing_json take theirs
// non-const for the same reason.
SegmentSummary summarise(dfr::Drawing& d, size_t i) {
    SegmentSummary s;
    d.walk(i, [&](const dfr::Record& r) {
        std::string name = dfr::kind_name(d.format(), r.kind);
        // operator[] creates a missing count as 0 and the postfix ++ returns the old value, so a
        // name enters the order on its first record and not again. Kinds met as A, B, A leave the
        // order A, B with the counts 2 and 1.
        if (s.kinds[name]++ == 0) s.order.push_back(name);
        if (r.shape == dfr::Shape::State) s.state_records++;
        else s.records++;
    });
    s.extents = d.segment_extents(i);
    return s;
}

// The drawing is passed just for its format, which decides whether the text angle exists. For a
// current drawing the key is left out, not set to null.
json state_json(const dfr::Drawing& d, const dfr::GraphicState& g) {
    json j = {{"color", colour_text(g.color)},       {"line_style", g.line_style},
              {"line_weight", g.line_weight},        {"fill_style", g.fill_style},
              {"fill_color", colour_text(g.fill_color)}, {"text_height", g.text_height},
              {"text_width", g.text_width}};
    if (d.format() == dfr::Format::Legacy) j["text_angle"] = g.text_angle;
    return j;
}

// Builds the keys common to all records first, then returns early for the shapes that have no
// geometry to show. The record must come from a walk of this same drawing, because its segment
// number is used unchecked as an index into d.segments().
json record_json(const dfr::Drawing& d, const dfr::Record& r) {
    // A record line names no schema of its own: the drawing line before it names the stream's
    // (dfinfo-drawing), whose records the schema dfinfo-record describes.
    json j = {{"type", "record"},
              {"segment", r.segment},
              {"segment_name", shown(d.segments()[r.segment].name)},
              {"index", r.index},
              {"kind", dfr::kind_name(d.format(), r.kind)},
              {"kind_number", r.kind},
              {"flags", r.flags},
              {"hidden", r.hidden}};
    // Tied to the format and not to the value: a current drawing's record carries the key even
    // when it is false, a legacy one does not carry it at all.
    if (d.format() == dfr::Format::Current) j["selected"] = r.selected;
    using dfr::Shape;
    // For a state record r.text is the attribute's name and goes in as it stands; the value goes
    // through the drawings' text rule. In a property record below, both do.
    if (r.shape == Shape::State) {
        j["attribute"] = r.text;
        j["value"] = shown(r.value);
        return j;
    }
    if (r.shape == Shape::Property) {
        j["name"] = shown(r.text);
        j["value"] = shown(r.value);
        return j;
    }
    // A shape with no decoded geometry ends with the common keys, so it has no points, rotation or
    // state.
    if (r.shape == Shape::Other) return j;
    json pts = json::array();
    // The braces make an array of two numbers, so a line from 0, 0 to 10, 5 comes out as
    // [[0,0],[10,5]]. Starting from json::array() keeps a record without points at [] instead of
    // null.
    for (int i = 0; i < r.npts; ++i) pts.push_back({r.pts[i].x, r.pts[i].y});
    j["points"] = pts;
    j["rotation"] = r.rotation;
    // Adds what is particular to a shape. Shapes without a case fall to the default and keep just
    // points and rotation, followed by params and state as for the others.
    switch (r.shape) {
    case Shape::Circle: j["radius"] = r.radius; break;
    case Shape::Arc:
        j["radius"] = r.radius;
        j["start_angle"] = r.start_angle;
        j["end_angle"] = r.end_angle;
        break;
    case Shape::Text: j["text"] = shown(r.text); break;
    case Shape::Instance:
        j["symbol"] = shown(r.text);
        j["scale"] = {r.scale_x, r.scale_y};
        break;
    case Shape::Wall: j["width"] = r.width; break;
    case Shape::Kind36:
        // The width of this shape is given for legacy drawings alone; in a current drawing the key
        // is absent.
        if (d.format() == dfr::Format::Legacy) j["width"] = r.width;
        break;
    default: break;
    }
    // Absent when there are none, so a reader must not count on the key.
    if (!r.params.empty()) j["params"] = r.params;
    j["state"] = state_json(d, r.state);
    return j;
}

// The one-line counterpart of record_json, without the line end, which the caller adds. Rotation
// and flags are named only when they are not 0, and the scale only when it differs from 1 on
// either axis, so ordinary records stay short.
std::string record_text(const dfr::Drawing& d, const dfr::Record& r) {
    using dfr::Shape;
    std::string s = "    record " + std::to_string(r.index) + ": " + dfr::kind_name(d.format(), r.kind);
    if (r.shape == Shape::State) return s + " = " + shown(r.value);
    if (r.shape == Shape::Property) return s + " " + shown(r.text) + " = " + shown(r.value);
    // Runs for Shape::Other as well, so such a record shows whatever points it has here, although
    // record_json leaves them out.
    for (int i = 0; i < r.npts; ++i)
        s += " (" + std::to_string(r.pts[i].x) + ", " + std::to_string(r.pts[i].y) + ")";
    if (r.shape == Shape::Circle || r.shape == Shape::Arc) s += " radius " + std::to_string(r.radius);
    if (r.shape == Shape::Arc)
        s += " from " + std::to_string(r.start_angle) + " to " + std::to_string(r.end_angle);
    if (r.shape == Shape::Text) s += " \"" + shown(r.text) + "\"";
    if (r.shape == Shape::Instance) {
        s += " of \"" + shown(r.text) + "\"";
        if (r.scale_x != 1.0 || r.scale_y != 1.0)
            s += " scale " + std::to_string(r.scale_x) + " " + std::to_string(r.scale_y);
    }
    if (r.shape == Shape::Wall) s += " width " + std::to_string(r.width);
    if (r.rotation != 0) s += " rotation " + std::to_string(r.rotation);
    if (r.flags != 0) s += " flags " + std::to_string(r.flags);
    if (r.hidden) s += " hidden";
    if (r.selected) s += " selected";
    // Other shapes get no drawing state, as in record_json. State and property records have
    // already returned above.
    if (r.shape != Shape::Other) {
        const dfr::GraphicState& g = r.state;
        s += " | color " + colour_text(g.color) + " line-style " + std::to_string(g.line_style) +
             " line-weight " + std::to_string(g.line_weight);
        // A fill style of 0 hides the fill colour too, since the colour says nothing without a
        // fill.
        if (g.fill_style != 0)
            s += " fill " + std::to_string(g.fill_style) + " " + colour_text(g.fill_color);
        // Text sizes are part of the state of other shapes as well, but are printed just where
        // they affect what is drawn.
        if (r.shape == Shape::Text)
            s += " text-height " + std::to_string(g.text_height) + " text-width " +
                 std::to_string(g.text_width);
    }
    return s;
}

// Prints straight to standard output as it goes, one segment at a time, so a long drawing shows
// its first segments before the last ones are walked. Write errors are not looked at here; run
// finds them through the stream's error flag.
void print_text(dfr::Drawing& d, const std::string& name, const Options& o) {
    std::printf("%s\n", name.c_str());
    std::printf("  format      %s\n", format_name(d.format()).c_str());
    std::printf("  version     %s\n", d.version().c_str());
    std::printf("  title       %s\n", shown(d.title()).c_str());
    // The text form drops an empty tag, while drawing_json keeps the key with an empty string.
    if (!d.tag().empty()) std::printf("  tag         %s\n", d.tag().c_str());
    std::printf("  file size   %lld bytes\n", static_cast<long long>(d.file_size()));
    std::printf("  limits      %s\n", box_text(d.limits()).c_str());
    std::printf("  extents     %s\n", box_text(d.extents()).c_str());
    std::printf("  segments    %zu\n", d.segments().size());
    for (size_t i = 0; i < d.segments().size(); ++i) {
        const dfr::SegmentInfo& seg = d.segments()[i];
        // The counts stand on the line above the records, so the segment is walked here for the
        // summary and a second time below when --records asks for the records themselves.
        SegmentSummary s = summarise(d, i);
        std::printf("    %zu %s (%s, value %d): %s, %s; extents %s\n", i, shown(seg.name).c_str(),
                    dfr::segment_kind_name(seg.kind).c_str(), seg.value,
                    face::count_of(s.records, "record").c_str(),
                    face::count_of(s.state_records, "state record").c_str(),
                    box_text(s.extents).c_str());
        std::string kinds;
        // Joins the kinds with commas in the order first met, for example "A 2, B 1". A segment
        // without records leaves the string empty and prints no line.
        for (const std::string& k : s.order)
            kinds += (kinds.empty() ? "" : ", ") + k + " " + std::to_string(s.kinds[k]);
        if (!kinds.empty()) std::printf("      %s\n", kinds.c_str());
        if (o.records)
            d.walk(i, [&](const dfr::Record& r) { std::printf("%s\n", record_text(d, r).c_str()); });
    }
    auto props = d.properties();
    std::printf("  properties  %zu\n", props.size());
    for (auto& [name, value] : props)
        std::printf("    %s = %s\n", shown(name).c_str(), shown(value).c_str());
}

// The name of the file as given ("file"), and where it is no UTF-8 (so that "file" holds U+FFFD
// for its stray bytes) its bytes in base64 as well ("path_bytes").
void add_file(json& j, const std::string& name) {
    // The raw bytes are stored unchanged; it is print_json that replaces the stray ones when the
    // document is written.
    j["file"] = name;
    if (!face::is_utf8(name)) j["path_bytes"] = face::base64(name);
}

// Builds the whole document in memory before anything is printed. Records are not part of it: show
// prints them afterwards as lines of their own.
json drawing_json(dfr::Drawing& d, const std::string& name) {
    json segs = json::array();
    int64_t total = 0;
    for (size_t i = 0; i < d.segments().size(); ++i) {
        const dfr::SegmentInfo& seg = d.segments()[i];
        SegmentSummary s = summarise(d, i);
        // The drawing's total leaves state records out, like the "records" of a segment. Segments
        // with 3 and 4 item records and 2 state records give 7.
        total += s.records;
        json kinds = json::object();
        // The object keeps insertion order, so the kinds appear as first met, just as in
        // print_text.
        for (const std::string& k : s.order) kinds[k] = s.kinds[k];
        segs.push_back({{"index", i},
                        {"name", shown(seg.name)},
                        {"kind", dfr::segment_kind_name(seg.kind)},
                        {"value", seg.value},
                        {"records", s.records},
                        {"state_records", s.state_records},
                        {"record_kinds", kinds},
                        {"extents", box_json(s.extents)}});
    }
    json props = json::array();
    // Within the loop, name is the property's and hides the parameter; add_file below gets the
    // parameter again.
    for (auto& [name, value] : d.properties())
        props.push_back({{"name", shown(name)}, {"value", shown(value)}});
    // The order of these assignments is the order of the keys in the output, so a new key belongs
    // at its place in the schema and not simply at the end.
    json j = {{"schema", DRAWING_SCHEMA}, {"type", "drawing"}};
    add_file(j, name);
    j["format"] = format_name(d.format());
    j["version"] = d.version();
    j["title"] = shown(d.title());
    j["tag"] = d.tag();
    j["file_size"] = d.file_size();
    j["limits"] = box_json(d.limits());
    j["extents"] = box_json(d.extents());
    j["records"] = total;
    j["segments"] = segs;
    j["properties"] = props;
    return j;
}

// Prints one line; texts from a drawing may hold any bytes, which JSON output replaces.
void print_json(const json& j) {
    // An indent of -1 puts the document on a single line, which JSON Lines needs, and false leaves
    // UTF-8 unescaped. The library's default handler would throw on bytes that are not UTF-8 and
    // end the run at that drawing.
    std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// One drawing ("-" is standard input); 1 when it could not be read or (with --check) has
// problems.
int show(const std::string& path, const Options& o) {
    // The quoted name, for messages; inside this function it hides the function shown(). The JSON
    // documents and the heading of print_text use the plain path instead.
    const std::string shown = face::quote(path);
    auto fail = [&](const std::string& text) {
        std::fprintf(stderr, "dfinfo: %s: %s\n", shown.c_str(), text.c_str());
        return face::EXIT_FAILED;
    };
    // Standard input is read whole into a temporary file, which the readers open by name.
    face::TempFile copy;
    std::string file = path;
    if (path == "-") {
        std::string error;
        if (!copy.make(".drw", error) || !face::copy_stream_to_file(0, copy.path(), error))
            return fail(error);
        file = copy.path();
    } else {
        std::string why = face::unreadable_because(path);
        if (!why.empty()) return fail("cannot open the file (" + why + ")");
    }
    // The sink refers to locals of this call, so it is meant for reports made while show runs. The
    // next call puts its own in place before it opens its drawing.
    dfr::set_report_sink([&](const char* title, const char* text) {
        std::fprintf(stderr, "dfinfo: %s: %s\n", shown.c_str(),
                     face::plain_report(std::string(title) + ": " + text, file).c_str());
    });
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(file, error);
    if (!d) {
        // Compares the reader's exact wording to give a fuller message. If that wording changes,
        // these branches stop matching and the plain text is printed.
        if (error == "empty file, not a drawing") error = "empty file (0 bytes), not a drawing";
        else if (error == "not a drawing file")
            error += " (it begins with neither a legacy nor a current drawing's identification)";
        return fail(face::plain_report(error, file));
    }
    // Returns before load_problems is printed and before any summary, so with --check the result
    // of check() is the entire output.
    if (o.check) {
        std::vector<dfr::Problem> problems = d->check();
        if (o.json) {
            // Made an array at once, so that a drawing without problems gives [] and not null.
            json list = json::array();
            for (const dfr::Problem& p : problems) list.push_back({{"where", p.where}, {"text", p.text}});
            json j = {{"schema", CHECK_SCHEMA}, {"type", "check"}};
            add_file(j, path);
            j["problems"] = list;
            print_json(j);
        } else {
            // One line a problem, in the readers' own words (as the Python module's check()
            // gives them); how many there were is a message of its own.
            for (const dfr::Problem& p : problems)
                std::printf("%s: %s: %s\n", shown.c_str(), p.where.c_str(), p.text.c_str());
            if (problems.empty()) {
                std::printf("%s: no problems found\n", shown.c_str());
            } else {
                // Standard output is buffered and standard error is not; without this flush the
                // count could appear before the problems it counts when both go to one terminal.
                std::fflush(stdout);
                std::fprintf(stderr, "dfinfo: %s: %s found\n", shown.c_str(),
                             face::count_of(static_cast<long long>(problems.size()), "problem").c_str());
            }
        }
        return problems.empty() ? face::EXIT_OK : face::EXIT_FAILED;
    }
    // Problems met while loading are told on standard error and do not change the exit status: the
    // drawing was still shown. With --check, problems do make it 1.
    for (const dfr::Problem& p : d->load_problems())
        std::fprintf(stderr, "dfinfo: %s: %s\n", shown.c_str(), face::plain_report(p.text, file).c_str());
    if (!o.json) {
        print_text(*d, path, o);
        return face::EXIT_OK;
    }
    print_json(drawing_json(*d, path));
    // The drawing's own line comes first and its records follow segment by segment. The loop stops
    // at the first write error, so a closed pipe does not cost a walk through the remaining
    // segments.
    if (o.records)
        for (size_t i = 0; i < d->segments().size() && !std::ferror(stdout); ++i)
            d->walk(i, [&](const dfr::Record& r) {
                // The callback has no way to end the walk, so after a write error it just lets the
                // rest of the segment pass without decoding it.
                if (!std::ferror(stdout)) print_json(record_json(*d, r));
            });
    return face::EXIT_OK;
}

// --compare LEGACY CONVERTED: 0 when the conversion matches its legacy drawing record by record,
// 1 at the first difference, 2 when the two cannot be compared (as diff(1) and cmp(1) say it).
int compare(const Options& o) {
    const std::string& legacy = o.compare[0];
    const std::string& converted = o.compare[1];
    DF_ConversionComparison c;
    int compared = DF_CompareConversion(legacy.c_str(), converted.c_str(), &c);
    const DF_ConversionDifference& d = c.difference;
    if (o.json) {
        // "difference" starts as null and is replaced below if one was found, so the key is
        // present in all three outcomes. "problem" appears only when the two could not be
        // compared.
        json j = {{"type", "comparison"}, {"legacy", legacy}, {"converted", converted},
                  {"compared", compared == 1}, {"same", c.same},
                  {"records_compared", c.records_compared},
                  {"offset", {{"dx", c.dx}, {"dy", c.dy}}}, {"difference", nullptr}};
        if (!compared) j["problem"] = c.problem;
        if (compared && !c.same)
            j["difference"] = {{"text", d.text},
                               {"segment", d.segment.empty() ? json(nullptr) : json(d.segment)},
                               {"record", d.record < 0 ? json(nullptr) : json(d.record)},
                               {"field", d.field},         {"legacy", d.legacy},
                               {"expected", d.expected},   {"converted", d.converted}};
        print_json(j);
    } else if (!compared) {
        std::fprintf(stderr, "dfinfo: cannot compare %s with %s: %s\n", face::quote(legacy).c_str(),
                     face::quote(converted).c_str(), c.problem.c_str());
    } else if (c.same) {
        std::printf("%s matches %s: %lld records compared\n", converted.c_str(), legacy.c_str(),
                    static_cast<long long>(c.records_compared));
    } else {
        std::printf("%s differs from %s: %s\n", converted.c_str(), legacy.c_str(), d.text.c_str());
        // Skips empty values, so the table holds just the rows that apply to this difference; a
        // negative record number is turned into an empty string for that purpose.
        auto row = [](const char* what, const std::string& value) {
            if (!value.empty()) std::printf("  %-10s %s\n", what, value.c_str());
        };
        row("segment", d.segment);
        row("record", d.record < 0 ? "" : std::to_string(d.record));
        row("field", d.field);
        row("legacy", d.legacy);
        row("expected", d.expected);
        row("converted", d.converted);
    }
    return compared ? (c.same ? 0 : 1) : 2;
}


constexpr char DESCRIPTION[] =
    "Show what each DRAWING holds, in either format (legacy 2-D or current): format and "
    "version, title, size, limits and extents, every segment with its records counted by kind, "
    "and the drawing properties. A DRAWING of - is read from standard input.";

// The exit statuses are written out by hand, so this text has to be changed together with what
// show, compare, run and main return.
constexpr char FOOTER[] =
    "The JSON documents follow the schemas dfinfo-drawing, dfinfo-record and\n"
    "dfinfo-check (installed in share/dfdraw/schemas); see dfinfo(1).\n"
    "\n"
    "Exit status:\n"
    "  0    every drawing was shown (with --check: none has a problem)\n"
    "  1    a drawing could not be read, --check found problems, or standard output\n"
    "       could not be written\n"
    "  2    memory ran out\n"
    "  64   the command line was wrong\n"
    "With --compare, as diff(1): 0 the two match, 1 they differ, 2 they cannot be\n"
    "compared.";

// The parser keeps references to the members of o and writes to them during parsing, so o must
// stay alive and in place until then. No option is marked as required: a missing DRAWING is found
// in run, because --compare goes without one.
void build(CLI::App& app, Options& o) {
    app.set_help_flag("-h,--help", "display this help and exit");
    app.set_version_flag("-V,--version", std::string("dfinfo ") + DF_VERSION_TEXT,
                         "output version information and exit");
    app.add_flag("--json", o.json, "one JSON document per drawing, one line each");
    app.add_flag("--records", o.records,
                 "every record decoded as well (JSON Lines together with --json)");
    app.add_flag("--check", o.check,
                 "walk every segment and record and report every problem; exit 1 when any");
    app.add_option("--encoding", o.encoding,
                   "the code page of texts that are not UTF-8 (an iconv name; Windows-1252)");
    CLI::Option* drawings = app.add_option("DRAWING", o.drawings, "drawing files");
    // The exclusions given by name are looked up at once, so --records and --check must already be
    // registered at this point. --json is not excluded: it turns the comparison into a document.
    app.add_option("--compare", o.compare,
                   "compare a converted drawing with its legacy drawing record by record; "
                   "exit 0 when they match, 1 at the first difference, 2 when they cannot be "
                   "compared")
        ->expected(2)
        ->type_name("LEGACY CONVERTED")
        ->excludes(drawings)
        ->excludes("--records")
        ->excludes("--check");
}

// Order matters: arguments are parsed, then the encoding is set, then either compare or the loop
// over the drawings runs. Usage errors return before any drawing is opened.
int run(int argc, char** argv) {
    CLI::App app{DESCRIPTION, PROGRAM};
    Options o;
    build(app, o);
    std::vector<std::string> args;
    std::string error;
    if (!face::normalize_arguments(app, argc, argv, args, error)) {
        std::fputs(face::usage_error(PROGRAM, error).c_str(), stderr);
        return face::EXIT_USAGE;
    }
    try {
        // This overload of parse takes its arguments last first, hence the reverse iterators:
        // "--json a.drw" is handed over as "a.drw", "--json".
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        std::fputs(face::gnu_help(app,
                                  {"dfinfo [OPTION]... DRAWING...",
                                   "dfinfo [--json] --compare LEGACY CONVERTED"},
                                  DESCRIPTION, FOOTER)
                       .c_str(),
                   stdout);
        // Flushed here so that a full disk or closed pipe shows in the status.
        return std::fflush(stdout) == 0 ? face::EXIT_OK : face::EXIT_FAILED;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return std::fflush(stdout) == 0 ? face::EXIT_OK : face::EXIT_FAILED;
    } catch (const CLI::ParseError& e) {
        std::fputs(face::usage_error(PROGRAM, e.what()).c_str(), stderr);
        return face::EXIT_USAGE;
    }
    std::string encoding_error;
    // Called whether or not --encoding was given, so g_encoding is set for all output below, and
    // an unknown name is refused as a usage error even with --compare.
    if (!dfr::TextEncoding::named(o.encoding, g_encoding, encoding_error)) {
        std::fputs(face::usage_error(PROGRAM, "--encoding: " + encoding_error).c_str(), stderr);
        return face::EXIT_USAGE;
    }
    if (!o.compare.empty()) {
        int status = compare(o);
        // If the result could not be written, 0 or 1 would claim an answer nobody received, so it
        // becomes 2, the status for trouble.
        return std::fflush(stdout) == 0 ? status : std::max(status, 2);
    }
    if (o.drawings.empty()) {
        std::fputs(face::usage_error(PROGRAM, "missing DRAWING (- reads standard input)").c_str(),
                   stderr);
        return face::EXIT_USAGE;
    }
    int status = face::EXIT_OK;
    for (const std::string& path : o.drawings) {
        // The worst status is kept and a drawing that fails does not stop the others: three
        // drawings giving 0, 1 and 0 end with 1.
        status = std::max(status, show(path, o));
        // Once standard output is broken, opening further drawings would serve nothing; the
        // message follows below.
        if (std::ferror(stdout)) break;
    }
    // Cleared so that a leftover value is not taken for the cause. If an earlier write failed, the
    // flush itself may succeed with just the error flag still set; errno is then 0 and the general
    // "write error" is printed.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int err = errno;
        std::fprintf(stderr, "dfinfo: standard output: %s\n",
                     err != 0 ? face::reason(err).c_str() : "write error");
        return std::max(status, face::EXIT_FAILED);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away (`dfinfo --records plan.drw | head`) ends the output with a
    // message instead of a signal.
    face::ignore_broken_pipe();
    try {
        // std::bad_alloc derives from std::exception, so its handler comes first to give memory
        // its own exit status. It prints a fixed text, as building a string could fail again.
        // Other exceptions fall through to the failure status at the end.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("dfinfo: DF Error: Out of Memory!\n", stderr);
        return face::EXIT_MEMORY;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dfinfo: %s\n", e.what());
    }
    return face::EXIT_FAILED;
}
