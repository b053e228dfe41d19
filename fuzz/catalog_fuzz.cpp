// fuzz/catalog_fuzz.cpp -- libFuzzer target: one drawing of the catalog as dfcatalog makes it,
// its pictures, its page and its data, then the index and catalog.json over it, from outside
// texts that are all fuzzed: the drawing's file name, its dfconvert report line and the drawing
// (title, layer and symbol names, texts, properties).
//
// The input is NAME NUL REPORT NUL DRAWING: the file name as gathered (it may hold folders),
// a report line (JSON; used when it is an object with a "path", as dfcatalog reads the report)
// and the drawing's bytes. An input without two NULs is a drawing alone, named "plan.drw".
//
// What must hold:
// - the drawing's data (ID.json), its catalog.json object and catalog.json read back as JSON;
//   the data blocks of both pages read back as the JSON that went in, and hold no < > &;
// - neither page holds a "<script" or "</script" (in any case) beyond its own two scripts;
// - every outside text shows in the pages escaped for HTML: the file name, the title, the
//   report's message, the properties, the names of layers and symbols; the drawing's texts
//   reach the index's search data as they are.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/catalog_internal.h"
#include "fuzz/fuzz_support.h"
#include "inspect/inspect.h"

namespace {

using dfc::json;
using dffuzz::require;

size_t count_of(const std::string& page, std::string_view what) {
    std::string low(page);
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t n = 0;
    for (size_t at = low.find(what); at != std::string::npos; at = low.find(what, at + 1)) ++n;
    return n;
}

// The page's data block, read back.
json data_of(const std::string& page, const char* which) {
    const std::string open = "<script type=\"application/json\" id=\"dfc-data\">";
    size_t at = page.find(open);
    require(at != std::string::npos, std::string("the ") + which + " has no data block");
    at += open.size();
    size_t end = page.find("</script>", at);
    require(end != std::string::npos, std::string("the ") + which + "'s data block does not end");
    std::string_view block(page.data() + at, end - at);
    require(block.find_first_of("<>&") == std::string_view::npos,
            std::string("the ") + which + "'s data block holds < > or &");
    json j = json::parse(block, nullptr, false);
    require(!j.is_discarded(), std::string("the ") + which + "'s data block is no JSON");
    return j;
}

void check_scripts(const std::string& page, const char* which) {
    require(count_of(page, "<script") == 2,
            std::string("the ") + which + " holds a <script that is not its own");
    require(count_of(page, "</script") == 2,
            std::string("the ") + which + " holds a </script that is not its own");
}

void shows(const std::string& page, const std::string& utf8, const char* which, const char* what) {
    require(page.find(dfc::html(utf8)) != std::string::npos,
            std::string("the ") + which + " does not show the " + what + " escaped: " + utf8);
}

json parsed(const std::string& text, const char* what) {
    json j = json::parse(text, nullptr, false);
    require(!j.is_discarded(), std::string(what) + " is no JSON");
    return j;
}

// The JSON a text of ours becomes on its way through a dump and back (invalid UTF-8 replaced).
json round_trip(const json& j) {
    return json::parse(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), dfr::set_report_sink([](const char*, const char*) {}), true);
    (void)once;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string name = "plan.drw";
    std::string report_text;
    std::string_view drawing = in;
    size_t a = in.find('\0');
    size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
    if (b != std::string_view::npos) {
        name = std::string(in.substr(0, a));
        report_text = std::string(in.substr(a + 1, b - a - 1));
        drawing = in.substr(b + 1);
    }
    if (name.empty()) name = "plan.drw";

    dffuzz::ScratchDir site;
    std::filesystem::create_directories(site.file("drawings"));
    const std::string real = site.file("in.drw");
    dffuzz::write_file(real, reinterpret_cast<const uint8_t*>(drawing.data()), drawing.size());
    json report = json::parse(report_text, nullptr, false);
    const bool have_report = !report.is_discarded() && report.is_object() &&
                             report.contains("path") && report["path"].is_string();

    dfc::Source src{name, real};
    const std::string id = dfc::digest(real);
    dfc::EntryPaths where{site.path(), id, false};
    json e = dfc::catalog_drawing(src, where, have_report ? &report : nullptr);

    // The data.
    std::string file_data;
    {
        std::vector<uint8_t> bytes;
        require(dffuzz::read_file(site.file("drawings/" + id + ".json"), bytes),
                "the drawing's data was not written");
        file_data.assign(bytes.begin(), bytes.end());
    }
    json detail = parsed(file_data, "the drawing's data")["detail"];
    json catalog = {{"schema", "dfdraw-catalog"}, {"version", 1}, {"drawings", json::array({e})}};
    json back = parsed(catalog.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                       "catalog.json");
    require(back["drawings"][0]["path"] == json(dfc::to_utf8(name)),
            "catalog.json does not hold the file name");

    // The drawing's page.
    std::vector<uint8_t> bytes;
    require(dffuzz::read_file(site.file("drawings/" + id + ".html"), bytes),
            "the drawing's page was not written");
    const std::string page(bytes.begin(), bytes.end());
    check_scripts(page, "drawing page");
    json page_data = data_of(page, "drawing page");
    require(page_data["layers"] == detail.value("layers", json::array()),
            "the page's layers are not the data's");
    shows(page, dfc::to_utf8(name), "drawing page", "file name");
    std::string title = e.value("title", std::string());
    if (title.empty()) title = e["file"].get<std::string>();
    require(page.find("<h1 id=\"dfc-title\">" + dfc::html(title) + "</h1>") != std::string::npos,
            "the drawing page does not show the title escaped: " + title);
    if (have_report && report.contains("message") && report["message"].is_string())
        shows(page, dfc::to_utf8(report["message"].get<std::string>()), "drawing page",
              "report's message");
    if (detail.contains("properties"))
        for (const json& p : detail["properties"])
            require(page.find("<tr><td>" + dfc::html(p[0].get<std::string>()) + "</td><td>" +
                              dfc::html(p[1].get<std::string>()) + "</td></tr>") !=
                        std::string::npos,
                    "the drawing page does not show a property escaped");
    for (const char* list : {"layers", "symbols"})
        if (detail.contains(list))
            for (const json& l : detail[list])
                require(page.find("<span class=\"name\">" +
                                  dfc::html(l["name"].get<std::string>()) + "</span>") !=
                            std::string::npos,
                        std::string("the drawing page does not show a name of its ") + list +
                            " escaped");

    // The index.
    const std::string index = dfc::index_page(json::array({e}));
    check_scripts(index, "index");
    json index_data = data_of(index, "index");
    require(index_data.is_array() && index_data.size() == 1, "the index's data holds no drawing");
    require(index_data[0]["text"] == round_trip(e["text"]),
            "the index's search text is not the drawing's");
    shows(index, e["file"].get<std::string>(), "index", "file name");
    shows(index, e["folder"].get<std::string>(), "index", "folder");
    return 0;
}
