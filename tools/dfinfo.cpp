// tools/dfinfo.cpp -- shows what a drawing of either format holds: format and version, title,
// size, segments with their records counted by kind and their extents, the drawing properties
// and the limits; as text or JSON, every record decoded with --records, and every problem the
// readers meet with --check. See man/dfinfo.1.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "dfdraw/convert.h"
#include "inspect/inspect.h"

using nlohmann::json;

namespace {

struct Options {
    std::vector<std::string> drawings;
    bool json = false;
    bool records = false;
    bool check = false;
    std::vector<std::string> compare; // LEGACY CONVERTED
};

std::string colour_text(int32_t bgr) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return s;
}

std::string box_text(const dfr::Box& b) {
    if (b.empty) return "empty";
    return std::to_string(b.left) + ", " + std::to_string(b.top) + " to " +
           std::to_string(b.right) + ", " + std::to_string(b.bottom);
}

json box_json(const dfr::Box& b) {
    if (b.empty) return nullptr;
    return {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}};
}

std::string format_name(dfr::Format f) { return f == dfr::Format::Legacy ? "legacy" : "current"; }

// What one segment holds.
struct SegmentSummary {
    int64_t records = 0;       // item records (every record but state records)
    int64_t state_records = 0;
    std::map<std::string, int64_t> kinds;
    std::vector<std::string> order; // kind names in the order first met
    dfr::Box extents;
};

SegmentSummary summarise(dfr::Drawing& d, size_t i) {
    SegmentSummary s;
    d.walk(i, [&](const dfr::Record& r) {
        std::string name = dfr::kind_name(d.format(), r.kind);
        if (s.kinds[name]++ == 0) s.order.push_back(name);
        if (r.shape == dfr::Shape::State) s.state_records++;
        else s.records++;
    });
    s.extents = d.segment_extents(i);
    return s;
}

json state_json(const dfr::Drawing& d, const dfr::GraphicState& g) {
    json j = {{"color", colour_text(g.color)},       {"line_style", g.line_style},
              {"line_weight", g.line_weight},        {"fill_style", g.fill_style},
              {"fill_color", colour_text(g.fill_color)}, {"text_height", g.text_height},
              {"text_width", g.text_width}};
    if (d.format() == dfr::Format::Legacy) j["text_angle"] = g.text_angle;
    return j;
}

json record_json(const dfr::Drawing& d, const dfr::Record& r) {
    json j = {{"type", "record"},
              {"segment", r.segment},
              {"segment_name", d.segments()[r.segment].name},
              {"index", r.index},
              {"kind", dfr::kind_name(d.format(), r.kind)},
              {"kind_number", r.kind},
              {"flags", r.flags},
              {"hidden", r.hidden}};
    if (d.format() == dfr::Format::Current) j["selected"] = r.selected;
    using dfr::Shape;
    if (r.shape == Shape::State) {
        j["attribute"] = r.text;
        j["value"] = r.value;
        return j;
    }
    if (r.shape == Shape::Property) {
        j["name"] = r.text;
        j["value"] = r.value;
        return j;
    }
    if (r.shape == Shape::Other) return j;
    json pts = json::array();
    for (int i = 0; i < r.npts; ++i) pts.push_back({r.pts[i].x, r.pts[i].y});
    j["points"] = pts;
    j["rotation"] = r.rotation;
    switch (r.shape) {
    case Shape::Circle: j["radius"] = r.radius; break;
    case Shape::Arc:
        j["radius"] = r.radius;
        j["start_angle"] = r.start_angle;
        j["end_angle"] = r.end_angle;
        break;
    case Shape::Text: j["text"] = r.text; break;
    case Shape::Instance:
        j["symbol"] = r.text;
        j["scale"] = {r.scale_x, r.scale_y};
        break;
    case Shape::Wall: j["width"] = r.width; break;
    case Shape::Kind36:
        if (d.format() == dfr::Format::Legacy) j["width"] = r.width;
        break;
    default: break;
    }
    if (!r.params.empty()) j["params"] = r.params;
    j["state"] = state_json(d, r.state);
    return j;
}

std::string record_text(const dfr::Drawing& d, const dfr::Record& r) {
    using dfr::Shape;
    std::string s = "    record " + std::to_string(r.index) + ": " + dfr::kind_name(d.format(), r.kind);
    if (r.shape == Shape::State) return s + " = " + r.value;
    if (r.shape == Shape::Property) return s + " " + r.text + " = " + r.value;
    for (int i = 0; i < r.npts; ++i)
        s += " (" + std::to_string(r.pts[i].x) + ", " + std::to_string(r.pts[i].y) + ")";
    if (r.shape == Shape::Circle || r.shape == Shape::Arc) s += " radius " + std::to_string(r.radius);
    if (r.shape == Shape::Arc)
        s += " from " + std::to_string(r.start_angle) + " to " + std::to_string(r.end_angle);
    if (r.shape == Shape::Text) s += " \"" + r.text + "\"";
    if (r.shape == Shape::Instance) {
        s += " of \"" + r.text + "\"";
        if (r.scale_x != 1.0 || r.scale_y != 1.0)
            s += " scale " + std::to_string(r.scale_x) + " " + std::to_string(r.scale_y);
    }
    if (r.shape == Shape::Wall) s += " width " + std::to_string(r.width);
    if (r.rotation != 0) s += " rotation " + std::to_string(r.rotation);
    if (r.flags != 0) s += " flags " + std::to_string(r.flags);
    if (r.hidden) s += " hidden";
    if (r.selected) s += " selected";
    if (r.shape != Shape::Other) {
        const dfr::GraphicState& g = r.state;
        s += " | color " + colour_text(g.color) + " line-style " + std::to_string(g.line_style) +
             " line-weight " + std::to_string(g.line_weight);
        if (g.fill_style != 0)
            s += " fill " + std::to_string(g.fill_style) + " " + colour_text(g.fill_color);
        if (r.shape == Shape::Text)
            s += " text-height " + std::to_string(g.text_height) + " text-width " +
                 std::to_string(g.text_width);
    }
    return s;
}

void print_text(dfr::Drawing& d, const Options& o) {
    std::printf("%s\n", d.path().c_str());
    std::printf("  format      %s\n", format_name(d.format()).c_str());
    std::printf("  version     %s\n", d.version().c_str());
    std::printf("  title       %s\n", d.title().c_str());
    if (!d.tag().empty()) std::printf("  tag         %s\n", d.tag().c_str());
    std::printf("  file size   %lld bytes\n", static_cast<long long>(d.file_size()));
    std::printf("  limits      %s\n", box_text(d.limits()).c_str());
    std::printf("  extents     %s\n", box_text(d.extents()).c_str());
    std::printf("  segments    %zu\n", d.segments().size());
    for (size_t i = 0; i < d.segments().size(); ++i) {
        const dfr::SegmentInfo& seg = d.segments()[i];
        SegmentSummary s = summarise(d, i);
        std::printf("    %zu %s (%s, value %d): %lld records, %lld state records; extents %s\n", i,
                    seg.name.c_str(), dfr::segment_kind_name(seg.kind).c_str(), seg.value,
                    static_cast<long long>(s.records), static_cast<long long>(s.state_records),
                    box_text(s.extents).c_str());
        std::string kinds;
        for (const std::string& k : s.order)
            kinds += (kinds.empty() ? "" : ", ") + k + " " + std::to_string(s.kinds[k]);
        if (!kinds.empty()) std::printf("      %s\n", kinds.c_str());
        if (o.records)
            d.walk(i, [&](const dfr::Record& r) { std::printf("%s\n", record_text(d, r).c_str()); });
    }
    auto props = d.properties();
    std::printf("  properties  %zu\n", props.size());
    for (auto& [name, value] : props) std::printf("    %s = %s\n", name.c_str(), value.c_str());
}

json drawing_json(dfr::Drawing& d) {
    json segs = json::array();
    int64_t total = 0;
    for (size_t i = 0; i < d.segments().size(); ++i) {
        const dfr::SegmentInfo& seg = d.segments()[i];
        SegmentSummary s = summarise(d, i);
        total += s.records;
        json kinds = json::object();
        for (const std::string& k : s.order) kinds[k] = s.kinds[k];
        segs.push_back({{"index", i},
                        {"name", seg.name},
                        {"kind", dfr::segment_kind_name(seg.kind)},
                        {"value", seg.value},
                        {"records", s.records},
                        {"state_records", s.state_records},
                        {"record_kinds", kinds},
                        {"extents", box_json(s.extents)}});
    }
    json props = json::array();
    for (auto& [name, value] : d.properties()) props.push_back({{"name", name}, {"value", value}});
    return {{"type", "drawing"},
            {"file", d.path()},
            {"format", format_name(d.format())},
            {"version", d.version()},
            {"title", d.title()},
            {"tag", d.tag()},
            {"file_size", d.file_size()},
            {"limits", box_json(d.limits())},
            {"extents", box_json(d.extents())},
            {"records", total},
            {"segments", segs},
            {"properties", props}};
}

// Prints one line; texts from a drawing may hold any bytes, which JSON output replaces.
void print_json(const json& j) {
    std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// One drawing; 1 when it could not be read or (with --check) has problems.
int show(const std::string& path, const Options& o) {
    dfr::set_report_sink([&path](const char* title, const char* text) {
        std::fprintf(stderr, "%s: %s: %s\n", path.c_str(), title, text);
    });
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(path, error);
    if (!d) {
        std::fprintf(stderr, "dfinfo: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (o.check) {
        std::vector<dfr::Problem> problems = d->check();
        if (o.json) {
            json list = json::array();
            for (const dfr::Problem& p : problems) list.push_back({{"where", p.where}, {"text", p.text}});
            print_json({{"type", "check"}, {"file", path}, {"problems", list}});
        } else {
            for (const dfr::Problem& p : problems)
                std::printf("%s: %s: %s\n", path.c_str(), p.where.c_str(), p.text.c_str());
            if (problems.empty()) std::printf("%s: no problems found\n", path.c_str());
            else std::printf("%s: %zu problems\n", path.c_str(), problems.size());
        }
        return problems.empty() ? 0 : 1;
    }
    for (const dfr::Problem& p : d->load_problems())
        std::fprintf(stderr, "%s: %s\n", path.c_str(), p.text.c_str());
    if (!o.json) {
        print_text(*d, o);
        return 0;
    }
    print_json(drawing_json(*d));
    if (o.records)
        for (size_t i = 0; i < d->segments().size(); ++i)
            d->walk(i, [&](const dfr::Record& r) { print_json(record_json(*d, r)); });
    return 0;
}

// --compare LEGACY CONVERTED: 0 when the conversion matches its legacy drawing record by record,
// 1 at the first difference, 2 when the two cannot be compared.
int compare(const Options& o) {
    const std::string& legacy = o.compare[0];
    const std::string& converted = o.compare[1];
    DF_ConversionComparison c;
    int compared = DF_CompareConversion(legacy.c_str(), converted.c_str(), &c);
    const DF_ConversionDifference& d = c.difference;
    if (o.json) {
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
        std::fprintf(stderr, "dfinfo: cannot compare %s with %s: %s\n", legacy.c_str(),
                     converted.c_str(), c.problem.c_str());
    } else if (c.same) {
        std::printf("%s matches %s: %lld records compared\n", converted.c_str(), legacy.c_str(),
                    static_cast<long long>(c.records_compared));
    } else {
        std::printf("%s differs from %s: %s\n", converted.c_str(), legacy.c_str(), d.text.c_str());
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

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows what a drawing holds, in either format (legacy 2-D or current)."};
    app.name("dfinfo");
    Options o;
    app.set_version_flag("-V,--version", std::string("dfinfo ") + DF_VERSION_TEXT);
    app.add_flag("--json", o.json, "one JSON document per drawing, one line each");
    app.add_flag("--records", o.records,
                 "every record decoded as well (JSON Lines together with --json)");
    app.add_flag("--check", o.check,
                 "walk every segment and record and report every problem; exit 1 when any");
    CLI::Option* drawings = app.add_option("DRAWING", o.drawings, "drawing files");
    app.add_option("--compare", o.compare,
                   "compare a converted drawing with its legacy drawing record by record; "
                   "exit 0 when they match, 1 at the first difference, 2 when they cannot be "
                   "compared")
        ->expected(2)
        ->type_name("LEGACY CONVERTED")
        ->excludes(drawings)
        ->excludes("--records")
        ->excludes("--check");
    try {
        app.parse(argc, argv);
        if (o.compare.empty() && o.drawings.empty()) throw CLI::RequiredError("DRAWING");
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "dfinfo: %s\nRun with --help for more information.\n", e.what());
        return 1;
    }
    if (!o.compare.empty()) {
        int status = compare(o);
        std::fflush(stdout);
        return status;
    }
    int status = 0;
    for (const std::string& path : o.drawings) status |= show(path, o);
    std::fflush(stdout);
    return status;
}
