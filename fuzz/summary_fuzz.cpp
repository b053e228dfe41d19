// fuzz/summary_fuzz.cpp -- libFuzzer target: the final check of an archive converted in shards
// (dfconvert --summarize, dfdraw/report_summary.h) over reports and an expectation list from
// outside.
//
// The first byte of the input picks how the rest is read:
// - bit 0 clear: raw bytes. The rest, cut at each 0x1E byte, is up to eight reports (JSON Lines)
//   and, with bit 1 set, a last part that is the list of expected drawings (NUL-separated with
//   bit 2 set, else one a line);
// - bit 0 set: a model. The rest drives a writer of report lines as dfconvert --report writes
//   them (drawings from a small set, each spelled in one of the ways a path may be, with every
//   status, messages, names that are not UTF-8) with lines the reader must refuse among them,
//   and a list that names some of the drawings and some no report names.
// Each set of reports is read in the order given and in the reverse order. What must hold:
// - the summary is the one the reader's contract gives for the files (worked out here line by
//   line): every line that is not an object with a string "path" and one of the five statuses
//   is a problem "FILE:LINE: not a report line", in the order read, and counts nowhere else;
//   each drawing (its path normalized) counts once, under its best status; the totals add up
//   to the drawings; every failure listed is a drawing whose best status is failed, with the
//   message of its first failed line; a drawing named by n > 1 lines is a duplicate of n; the
//   missing are the expected (normalized, stray bytes as U+FFFD) that no line names; the exit
//   status is 1 exactly when something failed, is missing or could not be read;
// - the order of the reports changes nothing but the order of the problems and which failed
//   line gives a failed drawing's message;
// - the text is the failures, missing and duplicates, one a line, then the totals; the JSON
//   reads back as the summary;
// - for a model, the summary is exactly the model's: its drawings, statuses, duplicates,
//   refused lines and missing drawings.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfdraw/report_summary.h"
#include "fuzz/fuzz_support.h"

namespace {

using json = nlohmann::ordered_json;
using dffuzz::require;

constexpr size_t kMaxReports = 8;
const char* const kStatuses[] = {"converted", "would-convert", "already-converted",
                                 "skipped-link", "failed"};
constexpr int kFailed = 4;

int rank_of(const std::string& status) {
    for (int i = 0; i < 5; ++i)
        if (status == kStatuses[i]) return i;
    return -1;
}

// A path with empty and "." components removed ("a//./b/" is "a/b"); a path that is nothing
// else keeps its spelling, as the reader keeps it.
std::string normal(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = end + 1;
    }
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? path : out;
}

// A name as a report gives it: bytes that are not UTF-8 become U+FFFD.
std::string as_reported(const std::string& name) {
    return json::parse(json(name).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// One file handed to the reader.
struct Report {
    dffuzz::MemFile file;
    std::string bytes;
};

// The summary the reader's contract gives for `reports` read in `order`.
DF_ReportSummary expected_summary(const std::vector<Report*>& reports, const std::string* list,
                                  bool nul) {
    DF_ReportSummary s;
    struct Seen {
        size_t lines = 0;
        int best = 99;
        bool have_message = false;
        std::string message; // of the first failed line
    };
    std::map<std::string, Seen> drawings;
    for (const Report* r : reports) {
        ++s.reports;
        size_t number = 0;
        for (const std::string& line : split(r->bytes, '\n')) {
            ++number;
            if (line.empty()) continue;
            json j = json::parse(line, nullptr, false);
            int rank = -1;
            if (j.is_object() && j.contains("path") && j["path"].is_string() &&
                j.contains("status") && j["status"].is_string())
                rank = rank_of(j["status"].get<std::string>());
            if (rank < 0) {
                s.problems.push_back(r->file.path() + ":" + std::to_string(number) +
                                     ": not a report line");
                continue;
            }
            ++s.lines;
            Seen& d = drawings[normal(j["path"].get<std::string>())];
            ++d.lines;
            d.best = std::min(d.best, rank);
            if (rank == kFailed && !d.have_message) {
                d.have_message = true;
                if (j.contains("message") && j["message"].is_string())
                    d.message = j["message"].get<std::string>();
            }
        }
    }
    size_t* counts[] = {&s.converted, &s.would_convert, &s.already_converted, &s.skipped_links,
                        &s.failed};
    for (const auto& [path, d] : drawings) {
        ++*counts[d.best];
        if (d.best == kFailed) s.failures.push_back({path, d.message});
        if (d.lines > 1) s.duplicates.push_back({path, d.lines});
    }
    s.drawings = drawings.size();
    if (list != nullptr) {
        s.expected = true;
        std::vector<std::string> expected;
        for (std::string e : split(*list, nul ? '\0' : '\n')) {
            if (!nul && !e.empty() && e.back() == '\r') e.pop_back();
            if (!e.empty()) expected.push_back(normal(as_reported(e)));
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        s.expected_drawings = expected.size();
        for (const std::string& e : expected)
            if (!drawings.count(e)) s.missing.push_back(e);
    }
    s.exit_status = s.failed > 0 || !s.missing.empty() || !s.problems.empty() ? 1 : 0;
    return s;
}

std::string shown(const DF_ReportSummary& s) {
    json j = json::parse(DF_ReportSummaryJson(s));
    j.erase("schema");
    j.erase("version");
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void same(const DF_ReportSummary& got, const DF_ReportSummary& want, const char* what) {
    bool ok = got.reports == want.reports && got.lines == want.lines &&
              got.drawings == want.drawings && got.converted == want.converted &&
              got.would_convert == want.would_convert &&
              got.already_converted == want.already_converted &&
              got.skipped_links == want.skipped_links && got.failed == want.failed &&
              got.expected == want.expected && got.expected_drawings == want.expected_drawings &&
              got.missing == want.missing && got.problems == want.problems &&
              got.exit_status == want.exit_status && got.failures.size() == want.failures.size() &&
              got.duplicates.size() == want.duplicates.size();
    for (size_t i = 0; ok && i < got.failures.size(); ++i)
        ok = got.failures[i].path == want.failures[i].path &&
             got.failures[i].message == want.failures[i].message;
    for (size_t i = 0; ok && i < got.duplicates.size(); ++i)
        ok = got.duplicates[i].path == want.duplicates[i].path &&
             got.duplicates[i].times == want.duplicates[i].times;
    require(ok, std::string(what) + ": the summary is\n" + shown(got) + "\nnot\n" + shown(want));
}

// The text the summary prints, from its parts.
std::string text_of(const DF_ReportSummary& s) {
    std::string out;
    for (const DF_SummaryFailure& f : s.failures)
        out += f.path + ": " + (f.message.empty() ? "failed" : f.message) + "\n";
    for (const std::string& m : s.missing) out += m + ": missing\n";
    for (const DF_SummaryDuplicate& d : s.duplicates)
        out += d.path + ": listed " + std::to_string(d.times) + " times\n";
    out += std::to_string(s.drawings) + " drawings in " + std::to_string(s.reports) +
           " reports: " + std::to_string(s.converted) + " converted, ";
    if (s.would_convert) out += std::to_string(s.would_convert) + " would convert, ";
    out += std::to_string(s.already_converted) + " already converted, ";
    if (s.skipped_links) out += std::to_string(s.skipped_links) + " skipped links, ";
    out += std::to_string(s.failed) + " failed, ";
    if (s.expected) out += std::to_string(s.missing.size()) + " missing, ";
    return out + std::to_string(s.duplicates.size()) + " listed twice\n";
}

// The JSON document read back into a summary.
DF_ReportSummary from_json(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    require(!j.is_discarded() && j.is_object(), "the summary's JSON does not read back");
    require(j.value("schema", "") == "dfconvert-summary" && j.value("version", 0) == 1,
            "the summary's JSON names another schema");
    DF_ReportSummary s;
    s.reports = j.at("reports").get<size_t>();
    s.lines = j.at("lines").get<size_t>();
    s.drawings = j.at("drawings").get<size_t>();
    s.converted = j.at("converted").get<size_t>();
    s.would_convert = j.at("would_convert").get<size_t>();
    s.already_converted = j.at("already_converted").get<size_t>();
    s.skipped_links = j.at("skipped_links").get<size_t>();
    s.failed = j.at("failed").get<size_t>();
    s.expected = !j.at("expected").is_null();
    if (s.expected) s.expected_drawings = j["expected"].get<size_t>();
    s.missing = j.at("missing").get<std::vector<std::string>>();
    for (const json& f : j.at("failures"))
        s.failures.push_back({f.at("path").get<std::string>(),
                              f.at("message").is_null() ? "" : f["message"].get<std::string>()});
    for (const json& d : j.at("duplicates"))
        s.duplicates.push_back({d.at("path").get<std::string>(), d.at("times").get<size_t>()});
    s.problems = j.at("problems").get<std::vector<std::string>>();
    s.exit_status = j.at("exit_status").get<int>();
    return s;
}

// Reads `reports` in the order given and reversed, and checks both against the contract and
// each other; the summary of the order given.
DF_ReportSummary check(std::vector<Report*> reports, const dffuzz::MemFile* list_file,
                       const std::string* list, bool nul) {
    DF_ReportSummary first;
    for (int pass = 0; pass < 2; ++pass) {
        DF_SummaryOptions o;
        for (const Report* r : reports) o.reports.push_back(r->file.path());
        if (list_file != nullptr) {
            o.expect = true;
            o.expect_from = list_file->path();
            o.null_separated = nul;
        }
        DF_ReportSummary s = DF_SummarizeReports(o);
        const DF_ReportSummary want =
            expected_summary(reports, list_file != nullptr ? list : nullptr, nul);
        same(s, want, pass == 0 ? "reports in order" : "reports reversed");
        require(s.converted + s.would_convert + s.already_converted + s.skipped_links +
                        s.failed == s.drawings,
                "the totals do not add up to the drawings");
        require(DF_ReportSummaryText(s) == text_of(s), "the text is not the summary's:\n" +
                                                           DF_ReportSummaryText(s));
        same(from_json(DF_ReportSummaryJson(s)), s, "the JSON read back");
        if (pass == 0) {
            first = s;
        } else {
            // Only the problems' order and a failed drawing's message may differ.
            std::vector<std::string> a = first.problems, b = s.problems;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            require(a == b, "another order of the reports found other problems");
            DF_ReportSummary f = first;
            f.problems = s.problems;
            for (size_t i = 0; i < f.failures.size() && i < s.failures.size(); ++i)
                f.failures[i].message = s.failures[i].message;
            same(s, f, "another order of the reports");
        }
        std::reverse(reports.begin(), reports.end());
    }
    return first;
}

// ---------------------------------------------------------------------------------------------
// The model

// The drawings of a model: names as the file system holds them (some not UTF-8).
const char* const kNames[] = {"a.drw", "sub/b.drw", "/srv/archive/1998/plan.drw",
                              "caf\xc3\xa9.drw", "bad\xff\xfe.drw", "x/y/z.DRW", "q.drw",
                              "\xe2\x82.drw"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// The spellings a path may have that name the same drawing.
std::string spelled(const std::string& name, unsigned how) {
    std::string dir, base = name;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        dir = name.substr(0, slash + 1);
        base = name.substr(slash + 1);
    }
    switch (how % 4) {
    case 1: return name[0] == '/' ? "/." + name : "./" + name;
    case 2: return dir.empty() ? name : dir + "/" + base;
    case 3: return dir + "./" + base;
    default: return name;
    }
}

// Lines the reader refuses.
const char* const kJunk[] = {
    "{\"path\":\"a.drw\",\"status\":\"pending\"}",
    "{\"path\":7,\"status\":\"converted\"}",
    "{\"status\":\"failed\",\"message\":\"no path\"}",
    "[\"a.drw\",\"converted\"]",
    "{\"schema\":\"dfconvert-report/1\",\"path\":\"a.drw\",\"status\":\"conv",
    "not json",
    "{\"path\":\"a.drw\",\"status\":null}",
    "\"converted\"",
};

// The report line dfconvert writes for a drawing (convert/archive.cpp).
std::string report_line(const std::string& name, int status, const std::string& message) {
    json j;
    j["schema"] = "dfconvert-report/1";
    j["path"] = name;
    if (as_reported(name) != name) j["path_bytes"] = "AAAA";
    j["status"] = kStatuses[status];
    j["message"] = message.empty() ? json() : json(message);
    j["segments"] = 3;
    j["records_read"] = 120;
    j["records_written"] = status == 0 ? 118 : 0;
    j["dropped"] = {{"outside_area", 2}, {"no_converter", 0}, {"symbol_missing", 0},
                    {"symbol_later", 0}, {"unreadable", 0},   {"not_written", 0},
                    {"properties", json::object()}};
    j["damage"] = 0;
    j["bytes_in"] = 4096;
    j["bytes_out"] = status == 3 ? json() : json(5000);
    j["ms"] = 4;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
    bool more() const { return at_ < end_; }
    unsigned next() { return at_ < end_ ? *at_++ : 0; }

  private:
    const uint8_t* at_;
    const uint8_t* end_;
};

void model(Bytes in, std::vector<Report>& files, dffuzz::MemFile& list_file) {
    const size_t count = 1 + in.next() % kMaxReports;
    std::vector<std::string> texts(count);
    struct Want {
        size_t lines = 0;
        int best = 99;
        std::string message; // of the first failed line as the reports are read
        std::pair<size_t, size_t> first_failed{SIZE_MAX, 0}; // (report, line)
    };
    std::array<Want, kNameCount> want{};
    std::vector<std::pair<size_t, size_t>> junk; // (report, line)
    std::vector<size_t> line_numbers(count, 0);
    for (size_t lines = 0; in.more() && lines < 48; ++lines) {
        const unsigned op = in.next(), arg = in.next();
        const size_t r = (arg >> 4) % count;
        std::string& text = texts[r];
        ++line_numbers[r];
        if (op % 16 == 15) { // a line the reader refuses
            text += kJunk[arg % (sizeof kJunk / sizeof kJunk[0])];
            text += "\n";
            junk.push_back({r, line_numbers[r]});
            continue;
        }
        if (op % 16 == 14) { // an empty line: nothing
            text += "\n";
            continue;
        }
        const size_t n = (op >> 4) % kNameCount;
        const int status = static_cast<int>(op % 16) % 5;
        const std::string message =
            status == kFailed && arg % 3 != 0
                ? "DF Convert Error: damaged " + std::to_string(arg % 3) + " \xff"
                : "";
        text += report_line(spelled(kNames[n], arg), status, message);
        text += arg & 8 ? "\r\n" : "\n"; // a report copied through Windows reads the same
        Want& w = want[n];
        ++w.lines;
        w.best = std::min(w.best, status);
        const std::pair<size_t, size_t> here{r, line_numbers[r]};
        if (status == kFailed && here < w.first_failed) {
            w.first_failed = here;
            w.message = as_reported(message);
        }
    }
    // The list: the drawings of the mask, and a few no report names.
    const unsigned mask = in.next(), extra = in.next(), form = in.next();
    const bool nul = form & 1;
    std::string list;
    std::vector<std::string> expected;
    for (size_t n = 0; n < kNameCount; ++n) {
        if (!(mask >> n & 1)) continue;
        const std::string end = nul ? std::string(1, '\0') : form & 2 ? "\r\n" : "\n";
        list += spelled(kNames[n], form >> 1) + end;
        expected.push_back(normal(as_reported(kNames[n])));
    }
    for (unsigned k = 0; k < extra % 4; ++k) {
        std::string name = "never/" + std::to_string(k) + ".drw";
        list += name + (nul ? '\0' : '\n');
        expected.push_back(name);
    }
    for (size_t r = 0; r < count; ++r) {
        files[r].bytes = texts[r];
        files[r].file.set(reinterpret_cast<const uint8_t*>(texts[r].data()), texts[r].size());
    }
    list_file.set(reinterpret_cast<const uint8_t*>(list.data()), list.size());

    std::vector<Report*> order;
    for (size_t r = 0; r < count; ++r) order.push_back(&files[r]);
    const bool with_list = form & 4;
    const DF_ReportSummary s = check(order, with_list ? &list_file : nullptr, &list, nul);

    // The model's own summary.
    DF_ReportSummary m;
    m.reports = count;
    size_t* counts[] = {&m.converted, &m.would_convert, &m.already_converted, &m.skipped_links,
                        &m.failed};
    std::map<std::string, const Want*> by_path;
    for (size_t n = 0; n < kNameCount; ++n)
        if (want[n].lines > 0) by_path[normal(as_reported(kNames[n]))] = &want[n];
    for (const auto& [path, w] : by_path) {
        m.lines += w->lines;
        ++*counts[w->best];
        if (w->best == kFailed) m.failures.push_back({path, w->message});
        if (w->lines > 1) m.duplicates.push_back({path, w->lines});
    }
    m.drawings = by_path.size();
    // Problems come report by report, each in line order.
    std::vector<std::string> ordered;
    for (size_t r = 0; r < count; ++r)
        for (const auto& [jr, line] : junk)
            if (jr == r)
                ordered.push_back(files[r].file.path() + ":" + std::to_string(line) +
                                  ": not a report line");
    m.problems = std::move(ordered);
    if (with_list) {
        m.expected = true;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        m.expected_drawings = expected.size();
        for (const std::string& e : expected)
            if (!by_path.count(e)) m.missing.push_back(e);
    }
    m.exit_status = m.failed > 0 || !m.missing.empty() || !m.problems.empty() ? 1 : 0;
    same(s, m, "the model");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > dffuzz::kMaxInput) return -1;
    static bool once = (dffuzz::quiet(), true);
    (void)once;
    static std::vector<Report> files(kMaxReports);
    static dffuzz::MemFile list_file;
    const unsigned flags = data[0];
    if (flags & 1) {
        model(Bytes(data + 1, size - 1), files, list_file);
        return 0;
    }
    std::vector<std::string> parts =
        split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\x1e');
    if (parts.empty()) parts.emplace_back();
    const bool with_list = flags & 2, nul = flags & 4;
    std::string list;
    if (with_list && parts.size() > 1) {
        list = parts.back();
        parts.pop_back();
    }
    if (parts.size() > kMaxReports) return -1;
    std::vector<Report*> order;
    for (size_t r = 0; r < parts.size(); ++r) {
        files[r].bytes = parts[r];
        files[r].file.set(reinterpret_cast<const uint8_t*>(parts[r].data()), parts[r].size());
        order.push_back(&files[r]);
    }
    list_file.set(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    check(order, with_list ? &list_file : nullptr, &list, nul);
    return 0;
}
