// dfdraw/report_summary.h -- the final check of an archive converted in shards: the JSON Lines
// reports of the runs (dfdraw/archive.h, `report`) read together, and the drawings they name
// compared with those the archive holds.
//
// A drawing is a report line's "path", compared after removing repeated and trailing "/" and
// "." components, so "/srv/archive//1998/./plan.drw" is "/srv/archive/1998/plan.drw". Listed
// in more than one line (two shards that overlapped, two reports of one run), it counts once,
// with the best of its statuses in the order converted, would-convert, already-converted,
// skipped-link, failed; it is then also listed as a duplicate. The expected drawings come from
// a list (one path a line, or NUL-separated; "-" is standard input) or from a walk of a
// folder, every *.drw below it in any case (symbolic links to folders not followed), as a
// folder run with -r finds them; those that no report names are missing.
//
// C++17. DF_SummarizeReports throws nothing (memory running out gives exit status 2); the
// texts may throw std::bad_alloc.
#ifndef DFDRAW_REPORT_SUMMARY_H
#define DFDRAW_REPORT_SUMMARY_H

#include <cstddef>
#include <string>
#include <vector>

#include "dfdraw/export.h"

DF_API_BEGIN

struct DF_SummaryOptions {
    std::vector<std::string> reports; // JSON Lines reports; "-" reads `input_fd`
    bool expect = false;              // compare with `expect_from`
    std::string expect_from;          // a list of drawings, a folder, or "-" (`input_fd`)
    bool null_separated = false;      // the list's entries are separated by NUL bytes
    int input_fd = 0;                 // what "-" reads
};

struct DF_SummaryFailure {
    std::string path;
    std::string message; // the report's message, "" when it had none
};

struct DF_SummaryDuplicate {
    std::string path;
    size_t times = 0; // lines naming it
};

struct DF_ReportSummary {
    size_t reports = 0;  // reports read
    size_t lines = 0;    // report lines read
    size_t drawings = 0; // distinct drawings named
    size_t converted = 0;
    size_t would_convert = 0;
    size_t already_converted = 0;
    size_t skipped_links = 0;
    size_t failed = 0;
    bool expected = false; // an expectation was given
    size_t expected_drawings = 0;
    std::vector<DF_SummaryFailure> failures;     // by path
    std::vector<std::string> missing;            // expected, named by no report; by path
    std::vector<DF_SummaryDuplicate> duplicates; // by path
    // What could not be read, each a sentence: "cannot read the report FILE (REASON)",
    // "FILE:LINE: not a report line". Any of them makes the check fail.
    std::vector<std::string> problems;
    // 0 when every drawing is done (converted, converted already, would convert or a skipped
    // link), none is missing and everything could be read; 1 otherwise; 2 when memory ran out.
    // Duplicates alone do not fail the check.
    int exit_status = 0;
};

// Reads the reports (and the expectation) of `options`.
DF_ReportSummary DF_SummarizeReports(const DF_SummaryOptions& options);

// The summary as text, for a reader: one line for each failure ("PATH: MESSAGE"), missing
// drawing ("PATH: missing") and duplicate ("PATH: listed N times"), then the totals,
// "300 drawings in 6 reports: 298 converted, 0 already converted, 2 failed, 1 missing, 0 listed
// twice" (would-convert and skipped links are named when there are any; "missing" only with an
// expectation). The problems are not in it.
std::string DF_ReportSummaryText(const DF_ReportSummary& summary);
// The summary as one JSON document on one line (schema "dfconvert-summary", version 1,
// convert/report_summary.schema.json), problems included.
std::string DF_ReportSummaryJson(const DF_ReportSummary& summary);

DF_API_END

#endif
