// catalog/pages.cpp -- the HTML of the site: the index of all drawings and the page of one.
// Every text that comes from outside (drawings, file names, reports) goes through html() on its
// way in; data for the scripts goes into <script type="application/json"> blocks through
// script_json(). The pages load nothing but the site's own files (a Content-Security-Policy
// says so to the browser as well), so they work from the file system and from any static
// server.
//
// Sections: shared pieces; the drawing page; the index.
#include <string>

#include "catalog/catalog_internal.h"

namespace dfc {

namespace {

// ---------------------------------------------------------------------------------------------
// Shared pieces

const char* status_label(const std::string& s) {
    // Returns fixed literals, so badge() and the index put the label into the HTML without html().
    // A status that is not listed here shows as "unknown".
    if (s == "converted") return "converted";
    if (s == "already-converted") return "already converted";
    if (s == "legacy") return "legacy, not converted";
    if (s == "damaged") return "damaged";
    if (s == "failed") return "failed";
    if (s == "would-convert") return "would convert";
    if (s == "skipped-link") return "skipped link";
    return "unknown";
}

// Gives an empty string for a key that is missing or not a string, so callers can test with
// empty() and need no contains().
std::string str(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Meant for numbers: dump() would leave the quotes around a string. A missing or null value gives
// an empty text, not 0.
std::string num(const json& j, const char* key) {
    if (!j.contains(key) || j[key].is_null()) return "";
    return j[key].dump();
}

// Escapes the title only; root and script go in as given, and the callers pass literals. root
// leads from the page to the site's top folder: "../" for a drawing page, empty for the index. The
// text ends after the head, so the caller opens the body.
std::string head(const std::string& title, const std::string& root, const char* script) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
           "img-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; "
           "base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
           html(title) + "</title>\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"" + root +
           "assets/icon.svg\">\n<link rel=\"stylesheet\" href=\"" + root +
           "assets/catalog.css\">\n<script src=\"" + root + "assets/" + script +
           "\" defer></script>\n</head>\n";
}

// The status is escaped for the class name because it can come from a report. The style sheet thus
// sees the raw status even where the label falls back to "unknown".
std::string badge(const std::string& status) {
    return "<span class=\"badge status-" + html(status) + "\">" + status_label(status) + "</span>";
}

// A drawing without a title, or one that could not be read, goes by its file name. Both pages use
// this, so a card and its page show the same heading.
std::string shown_title(const json& e) {
    std::string t = str(e, "title");
    return t.empty() ? str(e, "file") : t;
}

std::string format_text(const json& e) {
    std::string f = str(e, "format");
    // catalog_drawing() leaves the format empty when the drawing could not be opened.
    if (f.empty()) return "unreadable";
    return f + " " + str(e, "version");
}

// ---------------------------------------------------------------------------------------------
// The drawing page

std::string definition(const std::string& term, const std::string& value_html) {
    // Escapes the term but not the value, which is taken as finished HTML so that a badge can be
    // passed. Callers with plain text must put it through html() first.
    return "<dt>" + html(term) + "</dt><dd>" + value_html + "</dd>\n";
}

// Needs the key "report" in `e`, null when there is no report. Its fields are those that
// report_summary() lets through.
std::string report_section(const json& e) {
    std::string s =
        "<section aria-labelledby=\"dfc-h-report\">\n<h2 id=\"dfc-h-report\">Conversion</h2>\n";
    const json& r = e["report"];
    if (r.is_null()) {
        return s + "<p>No conversion report names this drawing.</p>\n</section>\n";
    }
    s += "<dl class=\"facts\" id=\"dfc-report\">\n";
    // A report without a status still gets a badge, since "unknown" is put in its place.
    s += definition("status", badge(str(r, "status").empty() ? "unknown" : str(r, "status")));
    if (r.contains("message") && r["message"].is_string())
        s += definition("message", html(str(r, "message")));
    // The list fixes the order of the rows, and the keys serve as their labels. A count of 0 is
    // shown; a missing or null one gives no row.
    for (const char* k :
         {"segments", "records_read", "records_written", "damage", "bytes_in", "bytes_out", "ms"})
        if (r.contains(k) && !r[k].is_null()) s += definition(k, html(num(r, k)));
    s += definition("records dropped", html(num(r, "dropped_total")));
    s += "</dl>\n";
    // A plain cause gets a row only when its count is above 0, while named properties are listed
    // whatever their count. {"a":0,"b":{"x":2}} gives the single row "property x" with 2.
    if (r.contains("dropped") && r["dropped"].is_object()) {
        std::string rows;
        for (auto& [cause, v] : r["dropped"].items()) {
            if (v.is_number_integer() && v.get<int64_t>() > 0)
                rows += "<tr><td>" + html(cause) + "</td><td>" + v.dump() + "</td></tr>\n";
            if (v.is_object())
                for (auto& [name, n] : v.items())
                    rows +=
                        "<tr><td>property " + html(name) + "</td><td>" + n.dump() + "</td></tr>\n";
        }
        // Rows are gathered first so that no table with a bare heading appears when nothing was
        // dropped.
        if (!rows.empty())
            s += "<table><caption>Records left out</caption><thead><tr><th scope=\"col\">cause"
                 "</th><th scope=\"col\">records</th></tr></thead><tbody>\n" +
                 rows + "</tbody></table>\n";
    }
    return s + "</section>\n";
}

std::string svg_body(const std::string& svg) {
    // The picture goes into the page as inline SVG, without its XML declaration.
    size_t start = svg.find("<svg");
    // Drops whatever stands before the first "<svg", as an XML declaration has no place inside
    // HTML. Text without that tag gives an empty string.
    return start == std::string::npos ? std::string() : svg.substr(start);
}

} // namespace

// Builds the page from top to bottom in one string. `e` must hold "size", "report" and "links",
// which are read without a test. The keys of `detail` are tested one by one, because for an
// unreadable drawing it holds nothing but "problems".
std::string drawing_page(const json& e, const json& detail, const std::string& svg) {
    const std::string title = shown_title(e);
    std::string s = head(title + " \xE2\x80\x94 " + str(e, "file"), "../", "drawing.js");
    s += "<body class=\"drawing-page\">\n<a class=\"skip\" href=\"#dfc-main\">Skip to the "
         "drawing</a>\n";
    // Signs outside ASCII are written as the bytes of their UTF-8 form. A hex escape takes in
    // every hex digit that follows it, so a letter from a to f straight after one needs the
    // literal split in two.
    s += "<header class=\"top\">\n<nav><a href=\"../index.html\">\xE2\x86\x90 All "
         "drawings</a></nav>\n";
    s += "<h1 id=\"dfc-title\">" + html(title) + "</h1>\n";
    s += "<p class=\"sub\"><span class=\"file\">" + html(str(e, "path")) + "</span> \xC2\xB7 " +
         html(format_text(e)) + " \xC2\xB7 " + badge(str(e, "status")) + "</p>\n</header>\n";
    s += "<main id=\"dfc-main\" class=\"drawing\">\n";

    s += "<section class=\"viewer-pane\" aria-label=\"Picture\">\n";
    // The toolbar and the viewer come only with a picture, so the page's script must cope with
    // their absence. An empty `svg` means that the drawing could not be opened or its SVG could
    // not be made.
    if (!svg.empty()) {
        s += "<div class=\"toolbar\" role=\"toolbar\" aria-label=\"Picture\">"
             "<button type=\"button\" id=\"dfc-zoom-in\" aria-label=\"Zoom in\">+</button>"
             "<button type=\"button\" id=\"dfc-zoom-out\" aria-label=\"Zoom "
             "out\">\xE2\x88\x92</button>"
             "<button type=\"button\" id=\"dfc-fit\">Fit</button>"
             "<span class=\"hint\">Drag or arrow keys to pan, wheel or +/\xE2\x88\x92 to zoom, 0 "
             "to fit; click a shape (or press Enter for the one in the middle) to see its "
             "record.</span></div>\n";
        s += "<div id=\"dfc-viewer\" class=\"viewer\" tabindex=\"0\" role=\"application\" "
             "aria-label=\"Picture of the drawing: arrow keys pan, plus and minus zoom, 0 "
             "fits, Enter shows the record of the shape in the middle\">\n" +
             svg_body(svg) + "</div>\n";
    } else {
        s += "<p class=\"nopicture\">No picture: " + html(str(e, "error")) + "</p>\n";
    }
    s += "</section>\n<div class=\"side\">\n";

    s += "<section aria-labelledby=\"dfc-h-record\">\n<h2 id=\"dfc-h-record\">Record</h2>\n"
         "<div id=\"dfc-record\" aria-live=\"polite\"><p>Click a shape to see its "
         "record.</p></div>\n"
         "</section>\n";

    s += "<section aria-labelledby=\"dfc-h-layers\">\n<h2 id=\"dfc-h-layers\">Layers</h2>\n";
    if (detail.contains("layers") && !detail["layers"].empty()) {
        s += "<ul class=\"layers\" id=\"dfc-layers\">\n";
        // data-layer holds the layer's position in detail["layers"], not its segment number. The
        // data block at the end carries the same array in the same order, so box 2 stands for
        // layers[2] there.
        size_t n = 0;
        for (const json& l : detail["layers"]) {
            std::string i = std::to_string(n++);
            // The swatch is a small SVG with a fill attribute and not a styled element, because
            // the page's Content-Security-Policy allows no inline styles.
            s += "<li><label><input type=\"checkbox\" checked data-layer=\"" + i +
                 "\"> "
                 "<svg class=\"swatch\" width=\"14\" height=\"14\" aria-hidden=\"true\"><rect "
                 "width=\"14\" height=\"14\" fill=\"" +
                 html(str(l, "color")) + "\"/></svg> <span class=\"name\">" + html(str(l, "name")) +
                 "</span> <span class=\"n\">" + l["records"].dump() +
                 " records</span></label></li>\n";
        }
        s += "</ul>\n";
    } else {
        s += "<p>No layers.</p>\n";
    }
    s += "</section>\n";

    s += "<section aria-labelledby=\"dfc-h-symbols\">\n<h2 id=\"dfc-h-symbols\">Symbols</h2>\n";
    // "records" counts what the symbol itself contains, and "placed" how often the drawing's
    // segments place it. A symbol that is never placed is listed with 0.
    if (detail.contains("symbols") && !detail["symbols"].empty()) {
        s += "<ul class=\"symbols\" id=\"dfc-symbols\">\n";
        for (const json& sym : detail["symbols"])
            s += "<li><span class=\"name\">" + html(str(sym, "name")) +
                 "</span> <span class=\"n\">" + sym["records"].dump() + " records, placed " +
                 sym["placed"].dump() + " times</span></li>\n";
        s += "</ul>\n";
    } else {
        s += "<p>No symbols.</p>\n";
    }
    s += "</section>\n";

    s += "<section aria-labelledby=\"dfc-h-props\">\n<h2 id=\"dfc-h-props\">Drawing</h2>\n<dl "
         "class=\"facts\">\n";
    s += definition("file", html(str(e, "path")));
    s += definition("format", html(format_text(e)));
    if (!str(e, "tag").empty()) s += definition("tag", html(str(e, "tag")));
    // size_text() gives the short form and the exact number of bytes follows in brackets. The size
    // comes from the file itself, so it is there for an unreadable drawing as well.
    s += definition("size", html(size_text(e["size"].get<int64_t>())) + " (" + e["size"].dump() +
                                " bytes)");
    s += definition("modified", html(str(e, "date")) + " UTC");
    s += definition("records", html(num(e, "records")));
    // Set only when the drawing was opened, unlike the record count above, which is 0 for one that
    // was not.
    if (e.contains("segments")) s += definition("segments", html(num(e, "segments")));
    s += "</dl>\n";
    if (detail.contains("properties") && !detail["properties"].empty()) {
        s += "<table id=\"dfc-properties\"><caption>Properties</caption><thead><tr><th "
             "scope=\"col\">"
             "name</th><th scope=\"col\">value</th></tr></thead><tbody>\n";
        // Each property is a pair, [name, value], and both are strings since to_utf8() made them.
        // get() therefore needs no test of the type here.
        for (const json& p : detail["properties"])
            s += "<tr><td>" + html(p[0].get<std::string>()) + "</td><td>" +
                 html(p[1].get<std::string>()) + "</td></tr>\n";
        s += "</tbody></table>\n";
    }
    s += "</section>\n";

    s += report_section(e);

    // For a drawing that could not be opened this lists the one problem catalog_drawing() made
    // from the open error, placed at "file".
    if (detail.contains("problems") && !detail["problems"].empty()) {
        s += "<section aria-labelledby=\"dfc-h-problems\">\n<h2 "
             "id=\"dfc-h-problems\">Problems</h2>\n"
             "<ul class=\"problems\" id=\"dfc-problems\">\n";
        for (const json& p : detail["problems"])
            s += "<li><span class=\"where\">" + html(str(p, "where")) +
                 "</span>: " + html(str(p, "text")) + "</li>\n";
        s += "</ul>\n</section>\n";
    }
    // These lines come from the renderer, gathered over the pictures made for the drawing.
    if (detail.contains("warnings") && !detail["warnings"].empty()) {
        s += "<section aria-labelledby=\"dfc-h-warnings\">\n<h2 id=\"dfc-h-warnings\">Left out of "
             "the "
             "picture</h2>\n<ul>\n";
        for (const json& w : detail["warnings"])
            s += "<li>" + html(w.get<std::string>()) + "</li>\n";
        s += "</ul>\n</section>\n";
    }

    s += "<section aria-labelledby=\"dfc-h-files\">\n<h2 id=\"dfc-h-files\">Files</h2>\n<ul "
         "class=\"files\">\n";
    // The addresses were made by link_to() relative to the drawings folder, where this page lies,
    // so they are used without "../".
    const json& links = e["links"];
    if (links.contains("drawing"))
        s += "<li><a href=\"" + html(str(links, "drawing")) + "\">the drawing</a></li>\n";
    if (links.contains("dro"))
        s += "<li><a href=\"" + html(str(links, "dro")) + "\">the legacy drawing (.dro)</a></li>\n";
    const std::string id = str(e, "id");
    // The keys "svg" and "pdf" serve only as tests that the picture exists. Their values start at
    // the site's top folder, as in "drawings/ID.svg", and would lead astray from here, so the link
    // is made from the id alone.
    if (e.contains("svg")) s += "<li><a href=\"" + html(id) + ".svg\">picture (SVG)</a></li>\n";
    if (e.contains("pdf")) s += "<li><a href=\"" + html(id) + ".pdf\">picture (PDF)</a></li>\n";
    s += "<li><a href=\"" + html(id) + ".json\">data (JSON)</a></li>\n</ul>\n</section>\n";

    s += "</div>\n</main>\n";
    // Hands the script the layers and the clickable records. The fallbacks give it empty arrays
    // and 0 for an unreadable drawing, so it finds the same keys on every page. When
    // records_clickable is larger than the length of records, the list was cut at its limit.
    json data = {{"layers", detail.contains("layers") ? detail["layers"] : json::array()},
                 {"records", detail.contains("records") ? detail["records"] : json::array()},
                 {"records_clickable",
                  detail.contains("records_clickable") ? detail["records_clickable"] : json(0)}};
    // The block has a data type and is not run, so the policy against inline scripts does not stop
    // it. The page's script is loaded with defer and runs after the whole document is parsed, so
    // it finds this block although it stands at the end.
    s += "<script type=\"application/json\" id=\"dfc-data\">" + script_json(data) + "</script>\n";
    s += "</body>\n</html>\n";
    return s;
}

// ---------------------------------------------------------------------------------------------
// The index

std::string index_page(const json& entries) {
    std::map<std::string, size_t> counts;
    for (const json& e : entries)
        ++counts[str(e, "status")];
    std::string s = head("Drawing catalog", "", "index.js");
    s += "<body class=\"index-page\">\n<header class=\"top\">\n<h1>Drawing catalog</h1>\n";
    s += "<p class=\"sub\">" + std::to_string(entries.size()) + " drawings</p>\n";
    s += "<div class=\"counts\" role=\"group\" aria-label=\"Show only the drawings of one "
         "status\">\n";
    // STATUSES fixes the order of the buttons. A status that no drawing has gets none, so three
    // converted drawings and a failed one give two buttons. A status missing from STATUSES gets no
    // button either, but its drawings are still in the grid.
    for (const char* status : STATUSES) {
        auto it = counts.find(status);
        if (it == counts.end()) continue;
        s += "<button type=\"button\" class=\"count status-" + std::string(status) +
             "\" data-status=\"" + status + "\" aria-pressed=\"false\">" + status_label(status) +
             " <b>" + std::to_string(it->second) + "</b></button>\n";
    }
    // Without the script the full grid is shown, so the line below the controls starts as "N of
    // N". The option values are what the script reads to choose the order, so a change here needs
    // one there.
    s += "</div>\n<div class=\"controls\" role=\"search\">\n"
         "<label for=\"dfc-search\">Search</label>\n"
         "<input id=\"dfc-search\" type=\"search\" autocomplete=\"off\" "
         "placeholder=\"title, file, folder, layer, symbol or text\">\n"
         "<label for=\"dfc-sort\">Sort by</label>\n<select id=\"dfc-sort\">\n"
         "<option value=\"path\">folder and file</option>\n<option "
         "value=\"name\">name</option>\n<option value=\"date\">date, newest first</option>\n"
         "<option value=\"size\">size, largest first</option>\n</select>\n</div>\n"
         "<p id=\"dfc-shown\" aria-live=\"polite\">" +
         std::to_string(entries.size()) + " of " + std::to_string(entries.size()) +
         " drawings</p>\n</header>\n";
    s += "<main>\n<ul class=\"grid\" id=\"dfc-grid\">\n";
    // Cards and data are built in the same loop and so stand in the same order. The id in a card's
    // data-id is the one in its data item, which ties the two together.
    json data = json::array();
    for (const json& e : entries) {
        const std::string id = html(str(e, "id"));
        s += "<li class=\"card\" id=\"card-" + id + "\" data-id=\"" + id +
             "\">\n<a href=\"drawings/" + id + ".html\">";
        // "thumb" starts at the site's top folder, where the index lies, so it is used as it
        // stands. Drawings whose PNG could not be made, or that could not be opened, lack the key.
        if (e.contains("thumb"))
            s += "<img src=\"" + html(str(e, "thumb")) + "\" alt=\"\" loading=\"lazy\">";
        else
            s += "<span class=\"nothumb\">no picture</span>";
        s += "<span class=\"title\">" + html(shown_title(e)) + "</span></a>\n";
        s += "<p class=\"file\">" + html(str(e, "file")) + "</p>\n";
        s += "<p class=\"folder\">" + html(str(e, "folder")) + "</p>\n";
        // An unreadable drawing shows here as "unreadable" with 0 records, because
        // catalog_drawing() fills in an empty format and a count of 0 for it.
        s += "<p class=\"meta\">" + html(format_text(e)) + " \xC2\xB7 " +
             size_text(e["size"].get<int64_t>()) + " \xC2\xB7 " + num(e, "records") +
             " records</p>\n";
        s += "<p class=\"meta\"><time>" + html(str(e, "date")) + "</time> " +
             badge(str(e, "status")) + "</p>\n</li>\n";
        // The sort and search values travel as raw numbers and text, so the script need not read
        // them back from the card: "mtime" in nanoseconds, "size" in bytes. "text" is the string
        // gathered for the search, one item a line.
        data.push_back({{"id", e["id"]},
                        {"name", shown_title(e)},
                        {"mtime", e["mtime_ns"]},
                        {"size", e["size"]},
                        {"status", e["status"]},
                        {"text", e["text"]}});
    }
    // Starts hidden, since the page opens with every card shown.
    s += "</ul>\n<p id=\"dfc-none\" hidden>No drawing matches.</p>\n</main>\n";
    s += "<script type=\"application/json\" id=\"dfc-data\">" + script_json(data) + "</script>\n";
    s += "</body>\n</html>\n";
    return s;
}

} // namespace dfc
