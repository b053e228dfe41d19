// convert/report_summary.cpp -- the final check of an archive converted in shards
// (dfdraw/report_summary.h): the shards' JSON Lines reports read together, each drawing's best
// status, duplicates, and the drawings a list or a walk expects that no report names.
//
// Sections: reading (descriptors, lines, the walk); the summary; the texts.
#include "dfdraw/report_summary.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include <nlohmann/json.hpp>

#include "dfdraw/archive.h"
#include "platform/platform.h"

namespace {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Reading

// Hands each entry of the descriptor `fd`, up to each `separator` (without it), to `take`,
// reading a block at a time so that a file of any size needs memory for its longest entry only;
// false with the reason in `why` when a read fails.
template <typename Take>
bool for_each_entry(int fd, char separator, std::string& why, Take&& take) {
    char buf[65536];
    std::string pending;
    for (;;) {
        int64_t n = pf_read(fd, buf, sizeof buf);
        if (n < 0) {
            why = pf_error_text(errno);
            return false;
        }
        if (n == 0) break;
        std::string_view block(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = block.find(separator)) != std::string_view::npos;) {
            pending.append(block.substr(0, nl));
            take(std::string_view(pending));
            pending.clear();
            block.remove_prefix(nl + 1);
        }
        pending.append(block);
    }
    if (!pending.empty()) take(std::string_view(pending));
    return true;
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
    int fd = o.expect_from == "-" ? o.input_fd : pf_open(o.expect_from, PF_O_READ);
    std::string why;
    if (fd < 0) why = pf_error_text(errno);
    const bool lines = !o.null_separated;
    bool ok = fd >= 0 && for_each_entry(fd, lines ? '\n' : '\0', why, [&](std::string_view e) {
                  if (lines && !e.empty() && e.back() == '\r')
                      e.remove_suffix(1); // a list written on Windows
                  if (!e.empty()) out.emplace_back(e);
              });
    if (fd >= 0 && o.expect_from != "-") pf_close(fd);
    if (!ok) problem = "cannot read the list " + o.expect_from + " (" + why + ")";
    return ok;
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

// One report line as the summary keeps it.
struct Line {
    std::string path; // normal_path of its "path"
    int rank = 0;
    std::string message; // of a failed line
};

// One report's lines into `lines`; what cannot be read goes into the summary's problems.
void read_report(const std::string& name, int input_fd, std::vector<Line>& lines,
                 DF_ReportSummary& s) {
    int fd = name == "-" ? input_fd : pf_open(name, PF_O_READ);
    std::string why;
    if (fd < 0) why = pf_error_text(errno);
    size_t number = 0;
    bool ok =
        fd >= 0 && for_each_entry(fd, '\n', why, [&](std::string_view body) {
            ++number;
            if (body.empty()) return;
            json j = json::parse(body, nullptr, false);
            int rank = -1;
            if (j.is_object() && j.contains("path") && j["path"].is_string() &&
                j.contains("status") && j["status"].is_string())
                rank = rank_of(j["status"].get<std::string>());
            if (rank < 0) {
                s.problems.push_back(name + ":" + std::to_string(number) + ": not a report line");
                return;
            }
            Line l;
            l.path = normal_path(j["path"].get<std::string>());
            l.rank = rank;
            if (rank == RANKS - 1 && j.contains("message") && j["message"].is_string())
                l.message = j["message"].get<std::string>();
            lines.push_back(std::move(l));
        });
    if (fd >= 0 && name != "-") pf_close(fd); // a folder opens; its first read says EISDIR
    if (!ok) {
        s.problems.push_back("cannot read the report " + name + " (" + why + ")");
        return;
    }
    ++s.reports;
}

void summarize(const DF_SummaryOptions& o, DF_ReportSummary& s) {
    std::vector<Line> lines;
    for (const std::string& report : o.reports)
        read_report(report, o.input_fd, lines, s);
    s.lines = lines.size();
    // Sorted by path, a drawing's lines stand together, best status first; a failed drawing's
    // message is that of its first failed line, in the order the reports were read.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.path != b.path ? a.path < b.path : a.rank < b.rank;
    });
    size_t* counts[RANKS] = {&s.converted, &s.would_convert, &s.already_converted, &s.skipped_links,
                             &s.failed};
    std::vector<std::string> named; // each drawing once, in order
    for (size_t i = 0; i < lines.size();) {
        size_t j = i + 1;
        while (j < lines.size() && lines[j].path == lines[i].path)
            ++j;
        ++*counts[lines[i].rank];
        if (lines[i].rank == RANKS - 1) s.failures.push_back({lines[i].path, lines[i].message});
        if (j - i > 1) s.duplicates.push_back({lines[i].path, j - i});
        named.push_back(std::move(lines[i].path));
        i = j;
    }
    std::vector<Line>().swap(lines);
    s.drawings = named.size();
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
        auto at = named.begin();
        for (const std::string& e : expected) {
            while (at != named.end() && *at < e)
                ++at;
            if (at == named.end() || *at != e) s.missing.push_back(e);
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
