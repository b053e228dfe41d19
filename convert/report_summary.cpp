// convert/report_summary.cpp -- the final check of an archive converted in shards
// (dfdraw/report_summary.h): the shards' JSON Lines reports read together, each drawing's best
// status, duplicates, and the drawings a list or a walk expects that no report names.
//
// Sections: reading (descriptors, lines, the walk); the summary; the texts.
#include "dfdraw/report_summary.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "dfdraw/archive.h"
#include "platform/platform.h"

namespace {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Reading

// The whole of what `fd` gives; false with errno's text in `why` when a read fails.
bool read_fd(int fd, std::string& text, std::string& why) {
    char buf[65536];
    for (;;) {
        int64_t n = pf_read(fd, buf, sizeof buf);
        if (n < 0) {
            why = pf_error_text(errno);
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

// The file `path` ("-": `input_fd`) whole; false with the reason in `why`.
bool read_file(const std::string& path, int input_fd, std::string& text, std::string& why) {
    if (path == "-") return read_fd(input_fd, text, why);
    int fd = pf_open(path, PF_O_READ);
    if (fd < 0) {
        why = pf_error_text(errno);
        return false;
    }
    bool ok = read_fd(fd, text, why); // a folder opens; its first read fails with EISDIR
    pf_close(fd);
    return ok;
}

// The path with repeated "/" and "." components gone (and a trailing "/"), so that the names a
// walk of "dir/" and of "dir" and a `find ./dir` give compare equal.
std::string normal_path(const std::string& path) {
    std::string out;
    if (!path.empty() && path[0] == '/') out = "/";
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + at, end - at);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out.append(part);
        }
        at = end + 1;
    }
    return out.empty() ? path : out;
}

// A path as a report names it: the report gives names that are not UTF-8 with U+FFFD for the
// stray bytes, so an expected name goes the same way before the two are compared.
std::string as_reported(const std::string& path) {
    std::string dumped = json(path).dump(-1, ' ', false, json::error_handler_t::replace);
    return json::parse(dumped).get<std::string>();
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Every drawing below `dir`, as a recursive folder run finds them; false with the reason in
// `problem` when a folder cannot be read.
bool walk(const std::string& dir, std::vector<std::string>& out, std::string& problem) {
    std::vector<pf_dir_entry> entries;
    int err = 0;
    if (!pf_read_dir(dir, entries, err)) {
        problem = "cannot read the folder " + dir + " (" + pf_error_text(err) + ")";
        return false;
    }
    bool ok = true;
    for (const pf_dir_entry& e : entries) {
        std::string path = join(dir, e.name);
        if (e.directory) {
            ok = walk(path, out, problem) && ok;
            continue;
        }
        if (!DF_ArchiveIsDrawingName(e.name.c_str())) continue;
        if (e.symlink && pf_stat(path).directory) continue;
        out.push_back(path);
    }
    return ok;
}

// The drawings the options expect; false with `problem` set when they cannot all be known.
bool expected_drawings(const DF_SummaryOptions& o, std::vector<std::string>& out,
                       std::string& problem) {
    if (o.expect_from != "-" && pf_stat(o.expect_from).directory)
        return walk(o.expect_from, out, problem);
    std::string text, why;
    if (!read_file(o.expect_from, o.input_fd, text, why)) {
        problem = "cannot read the list " + o.expect_from + " (" + why + ")";
        return false;
    }
    char separator = o.null_separated ? '\0' : '\n';
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (separator == '\n' && stop > at && text[stop - 1] == '\r') --stop;
        if (stop > at) out.push_back(text.substr(at, stop - at));
        at = end + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The summary

// Statuses from best to worst: a drawing listed more than once has the best of its lines.
constexpr const char* RANKED[] = {"converted", "would-convert", "already-converted", "skipped-link",
                                  "failed"};
constexpr int RANKS = sizeof RANKED / sizeof RANKED[0];

int rank_of(const std::string& status) {
    for (int i = 0; i < RANKS; ++i)
        if (status == RANKED[i]) return i;
    return -1;
}

struct Named {
    int rank = RANKS;
    size_t times = 0;
    std::string message; // of a failed line
};

// One report's lines into `drawings`; what cannot be read goes into `problems`.
void read_report(const std::string& name, int input_fd,
                 std::unordered_map<std::string, Named>& drawings, DF_ReportSummary& s) {
    std::string text, why;
    if (!read_file(name, input_fd, text, why)) {
        s.problems.push_back("cannot read the report " + name + " (" + why + ")");
        return;
    }
    ++s.reports;
    size_t at = 0;
    for (size_t line = 1; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view body(text.data() + at, end - at);
        at = end + 1;
        if (body.empty()) continue;
        json j = json::parse(body, nullptr, false);
        int rank = -1;
        if (j.is_object() && j.contains("path") && j["path"].is_string() && j.contains("status") &&
            j["status"].is_string())
            rank = rank_of(j["status"].get<std::string>());
        if (rank < 0) {
            s.problems.push_back(name + ":" + std::to_string(line) + ": not a report line");
            continue;
        }
        ++s.lines;
        Named& n = drawings[normal_path(j["path"].get<std::string>())];
        ++n.times;
        if (rank == RANKS - 1 && n.message.empty() && j.contains("message") &&
            j["message"].is_string())
            n.message = j["message"].get<std::string>();
        n.rank = std::min(n.rank, rank);
    }
}

void summarize(const DF_SummaryOptions& o, DF_ReportSummary& s) {
    std::unordered_map<std::string, Named> drawings;
    for (const std::string& report : o.reports)
        read_report(report, o.input_fd, drawings, s);
    std::vector<std::pair<std::string, Named>> sorted(drawings.begin(), drawings.end());
    std::unordered_map<std::string, Named>().swap(drawings);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    s.drawings = sorted.size();
    size_t* counts[RANKS] = {&s.converted, &s.would_convert, &s.already_converted, &s.skipped_links,
                             &s.failed};
    for (const auto& [path, n] : sorted) {
        ++*counts[n.rank];
        if (n.rank == RANKS - 1) s.failures.push_back({path, n.message});
        if (n.times > 1) s.duplicates.push_back({path, n.times});
    }
    if (o.expect) {
        s.expected = true;
        std::vector<std::string> expected;
        std::string problem;
        if (!expected_drawings(o, expected, problem)) s.problems.push_back(problem);
        for (std::string& e : expected)
            e = normal_path(as_reported(e));
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        s.expected_drawings = expected.size();
        auto named = sorted.begin();
        for (const std::string& e : expected) {
            while (named != sorted.end() && named->first < e)
                ++named;
            if (named == sorted.end() || named->first != e) s.missing.push_back(e);
        }
    }
    bool bad = s.failed > 0 || !s.missing.empty() || !s.problems.empty();
    s.exit_status = bad ? 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The public functions

DF_ReportSummary DF_SummarizeReports(const DF_SummaryOptions& options) {
    DF_ReportSummary s;
    try {
        summarize(options, s);
    } catch (const std::bad_alloc&) {
        s = DF_ReportSummary{};
        s.exit_status = 2;
    } catch (const std::exception&) {
        s = DF_ReportSummary{};
        s.exit_status = 1;
    }
    return s;
}

std::string DF_ReportSummaryText(const DF_ReportSummary& s) {
    std::string out;
    for (const DF_SummaryFailure& f : s.failures)
        out += f.path + ": " + (f.message.empty() ? "failed" : f.message) + "\n";
    for (const std::string& m : s.missing)
        out += m + ": missing\n";
    for (const DF_SummaryDuplicate& d : s.duplicates)
        out += d.path + ": listed " + std::to_string(d.times) + " times\n";
    out += std::to_string(s.drawings) + " drawings in " + std::to_string(s.reports) +
           " reports: " + std::to_string(s.converted) + " converted, ";
    if (s.would_convert > 0) out += std::to_string(s.would_convert) + " would convert, ";
    out += std::to_string(s.already_converted) + " already converted, ";
    if (s.skipped_links > 0) out += std::to_string(s.skipped_links) + " skipped links, ";
    out += std::to_string(s.failed) + " failed, ";
    if (s.expected) out += std::to_string(s.missing.size()) + " missing, ";
    out += std::to_string(s.duplicates.size()) + " listed twice\n";
    return out;
}

std::string DF_ReportSummaryJson(const DF_ReportSummary& s) {
    json j;
    j["schema"] = "dfconvert-summary";
    j["version"] = 1;
    j["reports"] = s.reports;
    j["lines"] = s.lines;
    j["drawings"] = s.drawings;
    j["converted"] = s.converted;
    j["would_convert"] = s.would_convert;
    j["already_converted"] = s.already_converted;
    j["skipped_links"] = s.skipped_links;
    j["failed"] = s.failed;
    j["expected"] = s.expected ? json(s.expected_drawings) : json();
    j["missing"] = s.missing;
    j["failures"] = json::array();
    for (const DF_SummaryFailure& f : s.failures)
        j["failures"].push_back(
            {{"path", f.path}, {"message", f.message.empty() ? json() : json(f.message)}});
    j["duplicates"] = json::array();
    for (const DF_SummaryDuplicate& d : s.duplicates)
        j["duplicates"].push_back({{"path", d.path}, {"times", d.times}});
    j["problems"] = s.problems;
    j["exit_status"] = s.exit_status;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
