// catalog/catalog_internal.h -- what the parts of the catalog hand each other: the texts'
// escaping (text.cpp), the gathering of drawings (gather.cpp), the dfconvert report
// (report.cpp), one drawing read and drawn (entry.cpp), the pages (pages.cpp) and the assets
// the pages load (assets.cpp, made at build time from catalog/assets/).
#ifndef DF_CATALOG_CATALOG_INTERNAL_H
#define DF_CATALOG_CATALOG_INTERNAL_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dfc {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Texts (text.cpp)

// A text from a drawing, a file name or a report as UTF-8, by the drawings' one text rule
// (dfr::display_text: valid UTF-8 as it stands, other texts in the legacy code page; control
// characters show as U+FFFD).
std::string to_utf8(std::string_view raw);
// UTF-8 text for HTML text and attribute values: & < > " ' as character references.
std::string html(std::string_view utf8);
// A path as a relative URL: every byte but letters, digits, "-._~" and "/" percent-encoded.
std::string url_path(std::string_view path);
// JSON for a <script type="application/json"> block: < > & written as \u escapes, so that no
// text inside can end the block or open markup.
std::string script_json(const json& j);
// "1.2 MB" and the like.
std::string size_text(int64_t bytes);
// "2024-03-01 14:05" (UTC) of nanoseconds since 1970.
std::string date_text(int64_t ns);
// A 64-bit FNV-1a digest of `s` as 16 hex digits.
std::string digest(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Gathering (gather.cpp)

struct Source {
    std::string path; // as gathered (".drw" added to a name without extension)
    std::string real; // its real path; the path made absolute where it cannot be resolved
};

// The drawings of the paths, then those of the list, in order, each once (by real path).
// False with `error` set when the list cannot be read; folders that cannot be read are
// listed in `problems` ("PATH: cannot read the folder (REASON)").
bool gather(const std::vector<std::string>& paths, const std::string* list, std::istream& in,
            bool null_separated, bool recursive, std::vector<Source>& out,
            std::vector<std::string>& problems, std::string& error);

// ---------------------------------------------------------------------------------------------
// The dfconvert report (report.cpp)

// Report lines by the real path of their drawing (the last line wins). False with `error`
// set when the file cannot be read; lines that are no JSON object are skipped and counted.
bool read_report(const std::string& file, std::map<std::string, json>& out, size_t& bad_lines,
                 std::string& error);

// ---------------------------------------------------------------------------------------------
// One drawing (entry.cpp)

// The status shown for a drawing: "failed" (unreadable, or its conversion failed), "damaged"
// (problems found, or damage counted by the conversion), else the report's status
// ("converted", "already-converted", "would-convert", "skipped-link"), and with no report
// line "converted" for a current-format drawing and "legacy" for a legacy one.
inline constexpr const char* STATUSES[] = {
    "converted", "already-converted", "legacy",      "damaged",
    "failed",    "would-convert",     "skipped-link"};

struct EntryPaths {
    std::string site; // the site folder
    std::string id;   // the drawing's id
    bool pdf = false;
};

// Reads `src`, draws its pictures into SITE/drawings/ID.{png,svg[,pdf]} and writes its page
// and its JSON. Returns the drawing's object for catalog.json (with "ok": false when it could
// not be read; its page is written all the same). `report` is its report line or null.
json catalog_drawing(const Source& src, const EntryPaths& where, const json* report);

// ---------------------------------------------------------------------------------------------
// Pages (pages.cpp)

// The page of one drawing: `entry` (its catalog.json object), `detail` (properties, problems,
// layers, symbols, records for the clicks), the SVG picture's text (empty for none).
std::string drawing_page(const json& entry, const json& detail, const std::string& svg);
// The index of all drawings, `entries` in catalog.json order.
std::string index_page(const json& entries);

// ---------------------------------------------------------------------------------------------
// Assets (assets.cpp, generated)

struct Asset {
    const char* name; // "catalog.css", "index.js", "drawing.js", "icon.svg"
    const char* text;
};
extern const Asset ASSETS[];
extern const size_t ASSET_COUNT;

// ---------------------------------------------------------------------------------------------
// Files

// Writes `text` to `path` through a temporary name beside it, renamed over it. False on
// failure with `error` set.
bool write_file(const std::string& path, std::string_view text, std::string& error);
std::string read_file(const std::string& path);

} // namespace dfc

#endif
