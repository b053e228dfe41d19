// catalog/entry.cpp -- one drawing of the catalog: read through the inspection library (either
// format, nothing changed), its pictures drawn by the renderer, and what its index card and its
// page show: format, title, counts, layers with their colours, symbols, texts for the search,
// properties, problems, the conversion report, and the records a click on the picture finds.
//
// Sections: record fields; outlines; reading; the conversion report; the entry.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "catalog/catalog_internal.h"
#include "platform/platform.h"
#include "render/render.h"

namespace dfc {

namespace {

constexpr size_t MAX_PAGE_RECORDS = 20000; // records a drawing page can show under a click
constexpr size_t MAX_INDEX_TEXT = 32768;   // bytes of a drawing's texts kept for the search
// Only the PNG passes this to picture(). The SVG and the PDF pass 0, which leaves the renderer's
// own default size in force.
constexpr int THUMBNAIL_SIZE = 320;
constexpr double PI = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Record fields: those of `dfinfo --records --json`, so that a page shows a record as dfinfo
// does.

std::string colour_text(int32_t bgr) {
    // Eight bytes are just enough for '#', six hex digits and the ending zero. The masks keep each
    // part to two digits, so bits above the third byte change nothing. Red is the low byte:
    // 0x0000FF gives #ff0000 and 0xFF0000 gives #0000ff.
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return s;
}

// Colours leave as #rrggbb text, the other fields as they are. The text angle is added for the
// legacy format alone, so a reader of this JSON must not expect the key in a current drawing.
json state_json(dfr::Format format, const dfr::GraphicState& g) {
    json j = {{"color", colour_text(g.color)},
              {"line_style", g.line_style},
              {"line_weight", g.line_weight},
              {"fill_style", g.fill_style},
              {"fill_color", colour_text(g.fill_color)},
              {"text_height", g.text_height},
              {"text_width", g.text_width}};
    if (format == dfr::Format::Legacy) j["text_angle"] = g.text_angle;
    return j;
}

// Builds the fields shared by all shapes first, then returns early for the shapes that have no
// geometry. r.segment must be a valid index into d.segments(), since it is used there unchecked.
json record_json(dfr::Drawing& d, const dfr::Record& r) {
    using dfr::Shape;
    json j = {{"segment", r.segment},  {"segment_name", to_utf8(d.segments()[r.segment].name)},
              {"index", r.index},      {"kind", dfr::kind_name(d.format(), r.kind)},
              {"kind_number", r.kind}, {"flags", r.flags},
              {"hidden", r.hidden}};
    if (d.format() == dfr::Format::Current) j["selected"] = r.selected;
    // State and property records both keep their name in r.text and their content in r.value. They
    // return here, before points, rotation and state are added.
    if (r.shape == Shape::State) {
        j["attribute"] = to_utf8(r.text);
        j["value"] = to_utf8(r.value);
        return j;
    }
    if (r.shape == Shape::Property) {
        j["name"] = to_utf8(r.text);
        j["value"] = to_utf8(r.value);
        return j;
    }
    if (r.shape == Shape::Other) return j;
    // Only the first npts entries of r.pts belong to the record, so the loop goes by npts and not
    // by the size of pts.
    json pts = json::array();
    for (int i = 0; i < r.npts; ++i)
        pts.push_back({r.pts[i].x, r.pts[i].y});
    j["points"] = pts;
    j["rotation"] = r.rotation;
    switch (r.shape) {
    case Shape::Circle:
        j["radius"] = r.radius;
        break;
    case Shape::Arc:
        j["radius"] = r.radius;
        j["start_angle"] = r.start_angle;
        j["end_angle"] = r.end_angle;
        break;
    case Shape::Text:
        j["text"] = to_utf8(r.text);
        break;
    case Shape::Instance:
        j["symbol"] = to_utf8(r.text);
        j["scale"] = {r.scale_x, r.scale_y};
        break;
    case Shape::Wall:
        j["width"] = r.width;
        break;
    // The width of this shape is given out for the legacy format only, unlike that of a wall,
    // which is given for both.
    case Shape::Kind36:
        if (d.format() == dfr::Format::Legacy) j["width"] = r.width;
        break;
    default:
        break;
    }
    if (!r.params.empty()) j["params"] = r.params;
    j["state"] = state_json(d.format(), r.state);
    return j;
}

// ---------------------------------------------------------------------------------------------
// Outlines: where a record lies on the picture, in drawing units, for the page to find the
// record under a click. [how, x0, y0, x1, y1, ...]: how 0 an open line through the points, 1 a
// closed outline, 2 a closed outline that also takes clicks inside it. Turned as the renderer
// turns each shape.

struct XY {
    double x, y;
};

// Turns q about c by deg degrees, counter-clockwise as seen on the picture, where y grows
// downward. That is why the sine terms have the opposite signs to the textbook formula: (10,0)
// turned by 90 about (0,0) becomes (0,-10). An angle of 0 returns q untouched, free of rounding.
XY turn(XY q, XY c, double deg) {
    if (deg == 0) return q;
    double r = deg * PI / 180.0, s = std::sin(r), k = std::cos(r);
    double dx = q.x - c.x, dy = q.y - c.y;
    return {c.x + dx * k + dy * s, c.y - dx * s + dy * k};
}

XY xy(dfr::Pt p) {
    return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

// Writes the points flat behind the leading number, rounded to one decimal to keep the page data
// short: an open line from (1,2) to (3.14,4) becomes [0,1,2,3.1,4].
json outline(int how, const std::vector<XY>& pts) {
    json g = json::array({how});
    for (const XY& p : pts) {
        g.push_back(std::round(p.x * 10) / 10);
        g.push_back(std::round(p.y * 10) / 10);
    }
    return g;
}

// Null when the record draws nothing one can click.
json record_outline(const dfr::Record& r, const std::map<std::string, dfr::Box>& symbols) {
    using dfr::Shape;
    std::vector<XY> pts;
    // A fill makes boxes, circles, arcs and quads take clicks inside (2); without one only their
    // line does (1, or 0 for an arc). Walls, texts and placed symbols do not look at this flag.
    const bool filled = r.state.fill_style != 0;
    switch (r.shape) {
    case Shape::Point:
        return outline(0, {xy(r.pts[0])});
    case Shape::Line: {
        // A line turns about its first point, so that point stays where it is and only the second
        // one moves.
        XY a = xy(r.pts[0]);
        return outline(0, {a, turn(xy(r.pts[1]), a, r.rotation)});
    }
    case Shape::Kind36: {
        // Unlike a line, this shape turns about the midpoint of its two points, so both ends move.
        XY a = xy(r.pts[0]), b = xy(r.pts[1]), c{(a.x + b.x) / 2, (a.y + b.y) / 2};
        return outline(0, {turn(a, c, r.rotation), turn(b, c, r.rotation)});
    }
    case Shape::Box:
    case Shape::Box9:
    case Shape::RoundedBox: {
        // The two points may be any pair of opposite corners; sorting them first gives left, top,
        // right and bottom. The corners then turn about the centre. Rounded corners are not
        // followed: a rounded box gets the same four points as a plain one.
        double l = std::min(r.pts[0].x, r.pts[1].x), t = std::min(r.pts[0].y, r.pts[1].y);
        double rt = std::max(r.pts[0].x, r.pts[1].x), b = std::max(r.pts[0].y, r.pts[1].y);
        XY c{(l + rt) / 2, (t + b) / 2};
        for (XY q : {XY{l, t}, XY{rt, t}, XY{rt, b}, XY{l, b}})
            pts.push_back(turn(q, c, r.rotation));
        return outline(filled ? 2 : 1, pts);
    }
    case Shape::Circle: {
        XY c = xy(r.pts[0]);
        double rad = std::abs(r.radius);
        // 32 points, 11.25 degrees apart, stand in for the circle. The absolute value above lets a
        // negative radius give the same outline as a positive one.
        for (int i = 0; i < 32; ++i)
            pts.push_back({c.x + rad * std::cos(i * PI / 16), c.y - rad * std::sin(i * PI / 16)});
        return outline(filled ? 2 : 1, pts);
    }
    case Shape::Arc: {
        // Turning an arc about its own centre only shifts both angles, so the rotation is added to
        // them and no point needs turn().
        double s = static_cast<double>(r.start_angle) + r.rotation;
        double e = static_cast<double>(r.end_angle) + r.rotation;
        // An arc that passes through 0 degrees has its start moved back a full turn: 270 to 90
        // becomes -90 to 90, a sweep of 180. Equal angles give no outline at all, and a sweep of
        // more than 360 is cut to one full turn.
        if (s > e) s -= 360;
        if (s == e) return nullptr;
        if (e - s > 360) e = s + 360;
        XY c = xy(r.pts[0]);
        double rad = std::abs(r.radius);
        // One step for every 10 degrees begun, and at least two so that a very short arc still
        // bends. A sweep of 180 gives 18 steps and so 19 points, both ends included.
        int n = std::max(2, static_cast<int>(std::ceil((e - s) / 10)));
        for (int i = 0; i <= n; ++i) {
            double a = (s + (e - s) * i / n) * PI / 180;
            pts.push_back({c.x + rad * std::cos(a), c.y - rad * std::sin(a)});
        }
        // The centre as a last point turns a filled arc into a pie slice, closed by its two radii.
        // An unfilled arc stays an open curve.
        if (filled) pts.push_back(c);
        return outline(filled ? 2 : 0, pts);
    }
    case Shape::Quad: {
        // The pivot is the midpoint of the first two points, not the average of all four. The cast
        // comes before the addition so that the sum is made in floating point.
        XY c{(r.pts[0].x + static_cast<double>(r.pts[1].x)) / 2,
             (r.pts[0].y + static_cast<double>(r.pts[1].y)) / 2};
        for (int i = 0; i < 4; ++i)
            pts.push_back(turn(xy(r.pts[i]), c, r.rotation));
        return outline(filled ? 2 : 1, pts);
    }
    case Shape::Wall: {
        XY a = xy(r.pts[0]), b = turn(xy(r.pts[1]), a, r.rotation);
        // The wall's axis is widened by half the width to each side along its normal. From (0,0)
        // to (10,0) with width 4, h is 2 and the normal is (0,2), so the corners are (0,2),
        // (10,2), (10,-2) and (0,-2).
        double dx = b.x - a.x, dy = b.y - a.y, n = std::hypot(dx, dy), h = std::abs(r.width) / 2.0;
        // Must come before the division by n below. A wall without length or width has no area, so
        // it is found as a plain line.
        if (n == 0 || h == 0) return outline(0, {a, b});
        double nx = -dy / n * h, ny = dx / n * h;
        return outline(2, {{a.x + nx, a.y + ny},
                           {b.x + nx, b.y + ny},
                           {b.x - nx, b.y - ny},
                           {a.x - nx, a.y - ny}});
    }
    case Shape::Text: {
        if (r.text.empty() || r.state.text_height <= 0) return nullptr;
        // The text stands on its insertion point; its width is guessed from its length.
        XY a = xy(r.pts[0]);
        // The length is counted in UTF-8 bytes, so a letter outside ASCII widens the box more than
        // a plain one. Four ASCII letters of height 10 give a box 24 wide. It reaches from the
        // insertion point towards smaller y, which is upward, and turns about that point.
        double h = r.state.text_height, w = 0.6 * h * static_cast<double>(to_utf8(r.text).size());
        for (XY q : {a, XY{a.x + w, a.y}, XY{a.x + w, a.y - h}, XY{a.x, a.y - h}})
            pts.push_back(turn(q, a, r.rotation));
        return outline(2, pts);
    }
    case Shape::Instance: {
        // The key is the raw name as the drawing stores it, the same form read_drawing() uses for
        // the map. A symbol that is not in the map, or whose box is empty, can still be clicked at
        // its insertion point.
        auto it = symbols.find(r.text);
        XY at = xy(r.pts[0]);
        if (it == symbols.end() || it->second.empty) return outline(0, {at});
        // The symbol's box placed as the renderer places the symbol: scaled, turned, moved.
        double rad = r.rotation * PI / 180.0, s = std::sin(rad), k = std::cos(rad);
        // The matrix maps x to a*x + c*y and y to b*x + d*y, scaling before turning, with y
        // downward as in turn(). With scale 2 by 1 and a rotation of 90 it is a=0, b=-2, c=1, d=0,
        // so the corner (10,0) lands at (0,-20) from the insertion point.
        double a = k * r.scale_x, b = -s * r.scale_x, c = s * r.scale_y, d = k * r.scale_y;
        const dfr::Box& box = it->second;
        for (XY q :
             {XY{double(box.left), double(box.top)}, XY{double(box.right), double(box.top)},
              XY{double(box.right), double(box.bottom)}, XY{double(box.left), double(box.bottom)}})
            pts.push_back({a * q.x + c * q.y + at.x, b * q.x + d * q.y + at.y});
        return outline(2, pts);
    }
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Reading {
    // Summed over layers, symbols and other segments alike, hidden records included.
    int64_t records = 0; // item records in every segment (state records left out)
    json layers = json::array();
    json symbols = json::array();
    json records_listed = json::array();
    // Goes on counting after records_listed is full, so a number larger than the list's length
    // tells that the list was cut.
    int64_t records_clickable = 0;
    std::vector<std::string> texts; // distinct, in the order met
};

// Fills `out`, which must come in fresh, since counts and lists are added to. Needs two passes
// over the segments: one for the symbols' boxes, one for the records.
void read_drawing(dfr::Drawing& d, Reading& out) {
    const auto& segs = d.segments();
    std::map<std::string, dfr::Box> symbol_boxes;
    std::map<std::string, int64_t> placed;
    // All boxes must be known before any record is walked, because a layer may place a symbol
    // whose segment comes later. If two symbols share a name, the box of the later one is kept.
    for (size_t i = 0; i < segs.size(); ++i)
        if (segs[i].kind == dfr::KIND_SYMBOL) symbol_boxes[segs[i].name] = d.segment_extents(i);
    std::set<std::string> seen_texts;
    for (size_t i = 0; i < segs.size(); ++i) {
        const dfr::SegmentInfo& seg = segs[i];
        int64_t records = 0;
        std::map<int32_t, int64_t> colours;
        d.walk(i, [&](const dfr::Record& r) {
            // The counts, the texts and the placings are taken before the test for layer and
            // hidden below. Thus texts inside symbols can be searched, and a symbol placed within
            // another symbol counts as placed.
            if (r.shape != dfr::Shape::State) ++records;
            if (r.shape == dfr::Shape::Text && !r.text.empty()) {
                std::string t = to_utf8(r.text);
                if (seen_texts.insert(t).second) out.texts.push_back(std::move(t));
            }
            if (r.shape == dfr::Shape::Instance) ++placed[r.text];
            // From here on only visible records lying directly in a layer count. What lies inside
            // a symbol is reached through the box of its instance.
            if (seg.kind != dfr::KIND_LAYER || r.hidden) return;
            json g = record_outline(r, symbol_boxes);
            if (g.is_null()) return;
            ++colours[r.state.color];
            ++out.records_clickable;
            // "f" holds the fields to show and "g" the outline to hit, in walking order. Once the
            // list is full the walk still goes on, as the counts and texts need the whole drawing.
            if (out.records_listed.size() < MAX_PAGE_RECORDS)
                out.records_listed.push_back({{"f", record_json(d, r)}, {"g", std::move(g)}});
        });
        out.records += records;
        if (seg.kind == dfr::KIND_LAYER) {
            // A layer is shown in the colour that most of its clickable records have. On a tie the
            // smaller colour number wins, because the map runs upward and only a larger count
            // replaces the choice. A layer without clickable records keeps 0, which is #000000.
            int32_t colour = 0;
            int64_t most = -1;
            for (auto [c, n] : colours)
                if (n > most) most = n, colour = c;
            out.layers.push_back({{"name", to_utf8(seg.name)},
                                  {"segment", i},
                                  {"records", records},
                                  {"color", colour_text(colour)}});
        } else if (seg.kind == dfr::KIND_SYMBOL) {
            out.symbols.push_back(
                {{"name", to_utf8(seg.name)}, {"segment", i}, {"records", records}});
        }
    }
    // Runs after the walk, when every placing has been counted. The lookup goes back to the raw
    // segment name, because `placed` is keyed by raw names while the JSON holds the name after
    // to_utf8().
    for (json& s : out.symbols) {
        auto it = placed.find(segs[s["segment"].get<size_t>()].name);
        s["placed"] = it == placed.end() ? 0 : it->second;
    }
}

json box_json(const dfr::Box& b) {
    // An empty box becomes null, so that a reader of the JSON cannot mistake its coordinates for
    // real ones.
    if (b.empty) return nullptr;
    return {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}};
}

// ---------------------------------------------------------------------------------------------
// The conversion report: what a page shows of a dfconvert report line.

json report_summary(const json& line) {
    // Copies only the named keys, so anything else in a report line stays out of the page. A key
    // that is missing stays missing, and strings pass through to_utf8().
    json r = json::object();
    for (const char* key : {"status", "message", "segments", "records_read", "records_written",
                            "damage", "bytes_in", "bytes_out", "ms", "verified"}) {
        if (!line.contains(key)) continue;
        const json& v = line[key];
        r[key] = v.is_string() ? json(to_utf8(v.get<std::string>())) : v;
    }
    // A cause holds either a count or an object of counts by name; other values are left out. The
    // total covers both kinds: {"a":2,"b":{"x":1,"y":3}} gives 6. It is set even without a
    // "dropped" object, as 0.
    int64_t dropped = 0;
    if (line.contains("dropped") && line["dropped"].is_object()) {
        json d = json::object();
        for (auto& [k, v] : line["dropped"].items()) {
            if (v.is_number_integer()) {
                d[to_utf8(k)] = v;
                dropped += v.get<int64_t>();
            } else if (v.is_object()) {
                json p = json::object();
                for (auto& [name, n] : v.items()) {
                    if (!n.is_number_integer()) continue;
                    p[to_utf8(name)] = n;
                    dropped += n.get<int64_t>();
                }
                d[to_utf8(k)] = p;
            }
        }
        r["dropped"] = d;
    }
    r["dropped_total"] = dropped;
    return r;
}

// A value of the wrong type counts as missing, since get() would throw on it. The test for the key
// comes first because reading a missing key of a const object is not allowed. int_or() follows the
// same rule with 0 as its fallback.
std::string string_or(const json& j, const char* key, const std::string& other) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : other;
}

int64_t int_or(const json& j, const char* key) {
    return j.contains(key) && j[key].is_number_integer() ? j[key].get<int64_t>() : 0;
}

// A link from the site's drawings/ folder to the file `real`, or empty when it is not there.
std::string link_to(const std::string& real, const std::string& site) {
    // Only a regular file gets a link. For a site at /w/site and a file /w/a.drw the relative path
    // is ../../a.drw, counted from the drawings folder because the pages that use it lie there.
    if (!pf_stat(real).regular) return {};
    std::error_code ec;
    std::filesystem::path from = std::filesystem::absolute(site + "/drawings", ec);
    std::filesystem::path rel = std::filesystem::relative(real, from, ec);
    if (ec || rel.empty()) return {};
    return url_path(rel.string());
}

// cairo (1.16) keeps its fonts in caches shared by the whole process that two threads drawing
// texts at once can break (an assertion in cairo_scaled_font_destroy ends the process), so
// PNG and PDF pictures are drawn one at a time; SVG pictures are text and need no cairo.
std::mutex g_cairo;

// Draws `d` into SITE/drawings/ID.EXT through a temporary name; false with `error` set.
bool picture(dfr::Drawing& d, const EntryPaths& where, const char* ext, int size,
             std::vector<std::string>& warnings, std::string& error) {
    // The temporary name ends in the extension as well, since the file name is all that tells
    // render() which format is wanted. It lies in the same folder as the final one, so the rename
    // stays on one file system and the final name appears only once the picture is complete.
    const std::string base = where.site + "/drawings/" + where.id;
    const std::string tmp = base + ".tmp." + ext, out = base + "." + ext;
    dfr::RenderOptions o;
    if (size > 0) o.size = size;
    // Taken only for formats other than SVG and held until the function returns. SVG pictures can
    // therefore be drawn by several threads at once.
    std::unique_lock<std::mutex> lock(g_cairo, std::defer_lock);
    if (std::string(ext) != "svg") lock.lock();
    // A failed drawing may leave part of a file under the temporary name. It is removed, and a
    // failure to remove it is ignored so that `error` keeps the renderer's message.
    if (!dfr::render(d, o, tmp, error, &warnings)) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) error = "cannot write " + out + " (" + ec.message() + ")";
    return !ec;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The entry

json catalog_drawing(const Source& src, const EntryPaths& where, const json* report) {
    const pf_file_info info = pf_stat(src.real);
    const std::string shown = to_utf8(src.path);
    // "a/b/c.drw" splits into file "c.drw" and folder "a/b"; a bare "c.drw" gets the folder ".".
    const size_t slash = shown.rfind('/');
    const std::string file = slash == std::string::npos ? shown : shown.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : shown.substr(0, slash);
    const std::string id = where.id;
    json e = {{"id", id},
              {"path", shown},
              {"file", file},
              {"folder", folder},
              {"size", info.size},
              {"mtime_ns", info.mtime_ns},
              {"date", date_text(info.mtime_ns)},
              {"page", "drawings/" + id + ".html"},
              {"json", "drawings/" + id + ".json"},
              {"source", {{"size", info.size}, {"mtime_ns", info.mtime_ns}}}};
    // Collects what the drawing's own page and JSON need. It is not part of the returned entry, so
    // the index does not carry the layers, records and properties of every drawing.
    json detail = json::object();
    if (report)
        e["report"] = report_summary(*report);
    else
        e["report"] = nullptr;

    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(src.real, error);
    std::string svg;
    std::string search = to_utf8(file) + "\n" + folder;
    if (!d) {
        // An unreadable drawing still gets the keys that both pages read without a test, with
        // empty or zero values. Its status is "failed" whatever the report says, and the open
        // error counts as its one problem.
        e["ok"] = false;
        e["error"] = to_utf8(error);
        e["status"] = "failed";
        e["title"] = "";
        e["format"] = "";
        e["version"] = "";
        e["records"] = 0;
        e["problems"] = 1;
        e["first_problem"] = to_utf8(error);
        detail["problems"] = json::array({{{"where", "file"}, {"text", to_utf8(error)}}});
    } else {
        e["ok"] = true;
        e["format"] = d->format() == dfr::Format::Legacy ? "legacy" : "current";
        e["version"] = d->version();
        e["title"] = to_utf8(d->title());
        e["tag"] = to_utf8(d->tag());
        Reading rd;
        read_drawing(*d, rd);
        std::vector<dfr::Problem> problems = d->check();
        json plist = json::array();
        for (const dfr::Problem& p : problems)
            plist.push_back({{"where", to_utf8(p.where)}, {"text", to_utf8(p.text)}});
        e["records"] = rd.records;
        e["segments"] = d->segments().size();
        e["layers"] = rd.layers.size();
        e["symbols"] = rd.symbols.size();
        e["problems"] = problems.size();
        // json(nullptr) gives both branches the same type. plist[0] is read only when there is a
        // problem, so it exists.
        e["first_problem"] = problems.empty() ? json(nullptr) : plist[0]["text"];
        json props = json::array();
        for (auto& [name, value] : d->properties())
            props.push_back({to_utf8(name), to_utf8(value)});
        detail["properties"] = props;
        detail["problems"] = plist;
        detail["limits"] = box_json(d->limits());
        detail["extents"] = box_json(d->extents());

        // The title and the names of layers and symbols go in whatever their length; only the
        // drawing's texts are held to the limit. The first text that would pass it ends the loop,
        // so shorter ones after it are left out too.
        search += "\n" + e["title"].get<std::string>();
        for (const json& l : rd.layers)
            search += "\n" + l["name"].get<std::string>();
        for (const json& s : rd.symbols)
            search += "\n" + s["name"].get<std::string>();
        for (const std::string& t : rd.texts) {
            if (search.size() + t.size() > MAX_INDEX_TEXT) break;
            search += "\n" + t;
        }
        // These moves empty rd's lists, so they must stay below the counts and the search text,
        // which read them.
        detail["layers"] = std::move(rd.layers);
        detail["symbols"] = std::move(rd.symbols);
        detail["records"] = std::move(rd.records_listed);
        detail["records_clickable"] = rd.records_clickable;

        std::vector<std::string> warnings;
        json pictures = json::array();
        // The SVG is read back after it has its final name, because the page carries it inline.
        // e["svg"] and e["thumb"] are set only for pictures that were made, and the pages test for
        // these keys.
        bool drawn = picture(*d, where, "svg", 0, warnings, error);
        if (drawn) {
            svg = read_file(where.site + "/drawings/" + id + ".svg");
            e["svg"] = "drawings/" + id + ".svg";
        }
        if (picture(*d, where, "png", THUMBNAIL_SIZE, warnings, error))
            e["thumb"] = "drawings/" + id + ".png";
        else
            drawn = false;
        if (where.pdf && picture(*d, where, "pdf", 0, warnings, error))
            e["pdf"] = "drawings/" + id + ".pdf";
        json w = json::array();
        for (const std::string& s : warnings)
            w.push_back(to_utf8(s));
        if (!drawn) w.push_back(to_utf8(error));
        detail["warnings"] = w;

        // The order of the tests decides. A failed conversion comes first, then damage found here
        // or counted in the report, then the report's own status, and last the format. A report of
        // "converted" with damage 2 therefore shows as "damaged".
        const std::string rstatus = report ? string_or(*report, "status", "") : "";
        if (rstatus == "failed")
            e["status"] = "failed";
        else if (!problems.empty() || (report && int_or(*report, "damage") > 0))
            e["status"] = "damaged";
        else if (!rstatus.empty())
            e["status"] = rstatus;
        else
            e["status"] = d->format() == dfr::Format::Current ? "converted" : "legacy";
    }
    e["text"] = search;

    // Links to the drawing itself and to the legacy file a conversion kept beside it.
    json links = json::object();
    std::string l = link_to(src.real, where.site);
    if (!l.empty()) links["drawing"] = l;
    std::filesystem::path dro = src.real;
    // "plan.drw" is tried as "plan.dro" beside it. When the drawing itself is a .dro file both
    // names are equal, and the test below keeps it from being linked twice.
    dro.replace_extension(".dro");
    if (dro.string() != src.real) {
        std::string ld = link_to(dro.string(), where.site);
        if (!ld.empty()) links["dro"] = ld;
    }
    e["links"] = links;

    // A copy, so that the erasures leave `e` whole: index_page() needs "text" from the returned
    // entry. The links must already be in `e` here, as drawing_page() reads them too.
    json data = e;
    data["detail"] = detail;
    data.erase("text");
    data.erase("source");
    std::string ignored;
    // The replace handler puts a substitute character where a string is not valid UTF-8; the
    // default handler would throw and lose the whole entry.
    write_file(where.site + "/drawings/" + id + ".json",
               data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", ignored);
    if (!write_file(where.site + "/drawings/" + id + ".html", drawing_page(e, detail, svg),
                    error)) {
        e["write_error"] = error;
    }
    return e;
}

} // namespace dfc
