// tools/dfconvert_cli.cpp -- the dfconvert program: the command line, read with CLI11; and
// what the program shows of the archive run (dfdraw/archive.h): the lines about each drawing,
// the progress line and the summary.
#include "tools/dfconvert_cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <istream>
#include <ostream>
#include <streambuf>

#include <CLI/CLI.hpp>

#include "dfdraw/archive.h"
#include "dfdraw/report_summary.h"
#include "platform/platform.h"

namespace {

constexpr char DESCRIPTION[] =
    "Converts legacy 2-D drawings (\"DF V0.3\" or \"DF V1.0\") in place into \"DF V2.0 3-D "
    "Drawing File\" drawings; the legacy file stays beside each as .dro.\n"
    "A PATH that is a file is one drawing (\".drw\" is added to a name without extension); a "
    "PATH that is a folder stands for the *.drw drawings in it (any case of the extension).";

constexpr char FOOTER[] =
    "Drawings found in folders or read from a list that are in the current format already are\n"
    "counted as already converted, not as failures, so the same command run again after an\n"
    "interruption finishes the job. A symbolic link found in a folder or a list that points to\n"
    "a drawing outside the folders walked is skipped (and counted), unless --follow-links.\n"
    "The default number of jobs is the number of processors this process may run on (its\n"
    "CPU affinity, as taskset or a batch scheduler sets it).\n"
    "\n"
    "Exit status:\n"
    "  0   every drawing was converted, was converted already or was a skipped link\n"
    "  1   at least one drawing failed (each failure is one line naming it), or a list,\n"
    "      the report or standard output could not be used\n"
    "  2   memory ran out during a conversion\n"
    "  64  the command line was wrong";

void build(CLI::App& app, DfconvertSettings& s) {
    app.set_help_flag("-h,--help", "Show this text and exit");
    app.set_version_flag("-V,--version", std::string("dfconvert ") + DF_VERSION_TEXT,
                         "Show the version and exit");
    app.add_option("PATH", s.paths, "Drawings and folders to convert")->type_name("");
    app.add_flag("-r,--recursive", s.recursive,
                 "Walk folders into their subfolders (symbolic links to folders are not "
                 "followed)");
    app.add_option("--files-from", s.list,
                   "Convert the drawings (or folders) named in FILE, one path a line; - reads "
                   "standard input")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-0,--null", s.null_separated,
                 "The --files-from (or --expect-from) list is separated by NUL bytes (find "
                 "-print0)");
    app.add_option_function<std::string>(
           "--shard",
           [&s](const std::string& v) {
               unsigned k = 0, n = 0;
               char end = 0;
               if (v.find_first_not_of("0123456789/") != std::string::npos ||
                   std::sscanf(v.c_str(), "%u/%u%c", &k, &n, &end) != 2 || n == 0 || k >= n)
                   throw CLI::ValidationError("--shard",
                                              "K/N with 0 <= K < N expected, not '" + v + "'");
               s.shard_index = k;
               s.shard_count = n;
           },
           "Convert only shard K of N (0 <= K < N), by a hash of each drawing's path")
        ->type_name("K/N");
    CLI::Option* summarize = app.add_flag(
        "--summarize", s.summarize,
        "Check the reports (PATHs) of runs together; 1 if a drawing failed or is missing");
    app.add_option("--expect-from", s.expect,
                   "With --summarize: the drawings expected, a list or a folder")
        ->type_name("LIST")
        ->needs(summarize);
    app.add_flag("--json", s.json, "With --summarize: print JSON")->needs(summarize);
    app.add_option("-j,--jobs", s.jobs,
                   "Run N conversions at once (default: one per processor this process may run "
                   "on; 1 converts one after the other, in order)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-n,--dry-run", s.dry_run,
                 "Read and convert each drawing in memory and report what would happen; no "
                 "file is made, renamed or removed");
    app.add_option("--report", s.report,
                   "Write one JSON object per drawing to FILE (JSON Lines) as each ends")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--salvage", s.salvage,
                 "Convert a damaged drawing anyway, keeping what can be read");
    app.add_flag("--follow-links", s.follow_links,
                 "Convert the drawings that symbolic links in folders and lists point to even "
                 "outside the folders walked (skipped otherwise)");
    app.add_flag("--no-wait", s.no_wait,
                 "Fail at once when another run is converting the same drawing, instead of "
                 "waiting for it");
    app.add_flag("--verify", s.verify,
                 "Before a conversion takes the drawing's place, read it back and compare it "
                 "record by record with the legacy drawing; a difference fails the drawing, "
                 "which stays as it was");
    CLI::Option* quiet =
        app.add_flag("-q,--quiet", s.quiet, "No progress line and no summary; failures only");
    app.add_flag("-v,--verbose", s.verbose,
                 "Tell what each drawing read, converted and left out")
        ->excludes(quiet);
    app.footer(FOOTER);
}

} // namespace

DfconvertCommand dfconvert_parse(int argc, const char* const* argv) {
    DfconvertCommand cmd;
    CLI::App app{DESCRIPTION, "dfconvert"};
    build(app, cmd.settings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        cmd.out = app.help();
        return cmd;
    } catch (const CLI::CallForVersion& e) {
        cmd.out = std::string(e.what()) + "\n";
        return cmd;
    } catch (const CLI::ParseError& e) {
        cmd.status = DFCONVERT_EXIT_USAGE;
        cmd.err = std::string("dfconvert: ") + e.what() +
                  "\nTry 'dfconvert --help' for more information.\n";
        return cmd;
    }
    cmd.settings.have_list = app.count("--files-from") > 0;
    cmd.settings.have_expect = app.count("--expect-from") > 0;
    cmd.run = true;
    return cmd;
}

// ---------------------------------------------------------------------------------------------
// What the program shows of a run

namespace {

using Clock = std::chrono::steady_clock;

// What the run left out, by cause, as one line ("" when nothing).
std::string left_out(const DF_ArchiveOutcome* o) {
    const DF_ArchiveCounts& c = *DF_ArchiveOutcomeCounts(o);
    std::string out;
    auto add = [&out](int64_t n, const std::string& what) {
        if (n == 0) return;
        out += out.empty() ? "" : ", ";
        out += std::to_string(n) + " " + what;
    };
    add(c.outside_area, "outside the valid area");
    add(c.no_converter, "of kinds without a converter");
    add(c.symbol_missing, "instances of missing symbols");
    add(c.symbol_later, "instances of symbols that come later");
    add(c.unreadable, "unreadable");
    add(c.not_written, "that could not be written");
    for (size_t i = 0; i < DF_ArchiveOutcomeDroppedPropertyCount(o); ++i) {
        int64_t n = 0;
        const char* name = DF_ArchiveOutcomeDroppedProperty(o, i, &n);
        add(n, std::string("property ") + name);
    }
    return out;
}

std::string megabytes(int64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e6);
    return buf;
}

std::string duration(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// The list "-" from a stream of the caller's. Its buffer may throw where it cannot read; the
// run says why.
ptrdiff_t read_stream(void* context, char* buffer, size_t size) {
    std::istream& in = *static_cast<std::istream*>(context);
    errno = 0;
    if (in.bad() || in.rdbuf() == nullptr) return -1;
    return static_cast<ptrdiff_t>(in.rdbuf()->sgetn(buffer, static_cast<std::streamsize>(size)));
}

// The run's callbacks: they are called one at a time, so the display needs no lock of its own.
class Display {
  public:
    Display(const DfconvertSettings& s, DfconvertIo& io) : s_(s), io_(io) {}

    DF_ArchiveCallbacks callbacks() {
        DF_ArchiveCallbacks c{};
        c.context = this;
        c.start = [](void* d, const DF_ArchiveProgress* p) {
            return static_cast<Display*>(d)->start(*p);
        };
        c.outcome = [](void* d, const DF_ArchiveOutcome* o) {
            return static_cast<Display*>(d)->show(o);
        };
        c.progress = [](void* d, const DF_ArchiveProgress* p, const DF_ArchiveOutcome*) {
            static_cast<Display*>(d)->progress(*p);
            return 0;
        };
        c.message = [](void*, const char* path, const char* title, const char* text) {
            // Short of memory, a report goes out at once.
            std::fprintf(stderr, "%s: %s: %s\n", path, title, text);
        };
        return c;
    }

    // The end of the run: the summary and what ended it. Returns the exit status.
    int finish(const DF_ArchiveResult& r);

  private:
    int start(const DF_ArchiveProgress& p);
    int show(const DF_ArchiveOutcome* o);
    void show_out(const DF_ArchiveOutcome* o);
    void print_accounting(const DF_ArchiveOutcome* o, bool detail);
    void progress(const DF_ArchiveProgress& p);
    void draw_progress(const DF_ArchiveProgress& p, bool force);
    void clear_progress();

    const DfconvertSettings& s_;
    DfconvertIo& io_;
    bool progress_ = false;       // the live line is drawn: an archive, on a terminal, not quiet
    bool progress_shown_ = false; // it stands on the terminal now
    bool shown_ = false;          // lines were shown since it was last drawn
    Clock::time_point last_drawn_{};
    bool out_failed_ = false;
    std::string out_error_; // the system's text for the failed write to standard output
};

int Display::start(const DF_ArchiveProgress& p) {
    progress_ = p.archive && io_.err_is_terminal && !s_.quiet;
    if (p.note != nullptr) {
        io_.err << "dfconvert: note: " << p.note << "\n";
        io_.err.flush();
    }
    draw_progress(p, true);
    return 0;
}

// The lines about one drawing; 1 (stop) when standard output has just failed.
int Display::show(const DF_ArchiveOutcome* o) {
    clear_progress();
    shown_ = true;
    for (size_t i = 0; i < DF_ArchiveOutcomeLineCount(o); ++i)
        io_.err << DF_ArchiveOutcomeLine(o, i) << "\n";
    io_.err.flush();
    if (out_failed_) return 0; // nothing more goes to standard output
    // A write that fails leaves its error number behind; a stream that throws for it counts
    // as failed too.
    errno = 0;
    bool failed = false;
    try {
        show_out(o);
        io_.out.flush();
        failed = !io_.out;
    } catch (const std::ios_base::failure&) {
        failed = true;
    }
    if (!failed) return 0;
    int err = errno;
    out_failed_ = true;
    out_error_ = err != 0 ? pf_error_text(err) : "write error";
    return 1; // the drawings running finish; no new one starts
}

// The lines for standard output about one drawing, if any.
void Display::show_out(const DF_ArchiveOutcome* o) {
    switch (DF_ArchiveOutcomeStatus(o)) {
    case DF_ARCHIVE_CONVERTED:
        if (s_.verbose) print_accounting(o, true);
        break;
    case DF_ARCHIVE_WOULD_CONVERT:
        if (!s_.quiet) print_accounting(o, s_.verbose);
        break;
    case DF_ARCHIVE_ALREADY_CONVERTED:
        if (s_.verbose) io_.out << DF_ArchiveOutcomePath(o) << ": already converted\n";
        break;
    case DF_ARCHIVE_SKIPPED_LINK:
        if (s_.verbose)
            io_.out << DF_ArchiveOutcomePath(o)
                    << ": skipped: symbolic link to a drawing outside the folders walked\n";
        break;
    case DF_ARCHIVE_FAILED: break;
    }
}

// The lines --verbose (or a dry run) shows on standard output for a drawing that converted.
void Display::print_accounting(const DF_ArchiveOutcome* o, bool detail) {
    const DF_ArchiveCounts& c = *DF_ArchiveOutcomeCounts(o);
    const char* path = DF_ArchiveOutcomePath(o);
    std::string counts = std::to_string(c.segments) + " segments, " +
                         std::to_string(c.records_read) + " primitive records read, " +
                         std::to_string(c.records_written) + " records converted";
    if (DF_ArchiveOutcomeStatus(o) == DF_ARCHIVE_WOULD_CONVERT)
        io_.out << path << ": would convert: " << counts << "\n";
    else
        io_.out << DF_ArchiveOutcomeLegacyPath(o) << ": " << counts << "; legacy file kept as "
                << DF_ArchiveOutcomeBackupPath(o) << "\n";
    if (!detail) return;
    std::string lost = left_out(o);
    if (!lost.empty()) io_.out << path << ": left out: " << lost << "\n";
    if (c.damage > 0)
        io_.out << path << ": damage: " << c.damage
                << " problems, first: " << DF_ArchiveOutcomeFirstDamage(o) << "\n";
    if (c.verified)
        io_.out << path << ": verified: " << c.records_compared
                << " records compared with the legacy drawing\n";
}

// After each drawing that ends: redrawn at once when lines were shown above it.
void Display::progress(const DF_ArchiveProgress& p) {
    draw_progress(p, shown_);
    shown_ = false;
}

void Display::clear_progress() {
    if (!progress_shown_) return;
    io_.err << "\r\033[K";
    progress_shown_ = false;
}

// The live line: drawings done of all, megabytes, rate and time left; redrawn at most ten
// times a second.
void Display::draw_progress(const DF_ArchiveProgress& p, bool force) {
    if (!progress_) return;
    Clock::time_point now = Clock::now();
    if (!force && p.done < p.drawings && now - last_drawn_ < std::chrono::milliseconds(100))
        return;
    last_drawn_ = now;
    double seconds = p.seconds;
    double rate = seconds > 0 ? static_cast<double>(p.done) / seconds : 0;
    std::string line = "dfconvert: " + std::to_string(p.done) + "/" +
                       std::to_string(p.drawings) + " drawings, " + megabytes(p.bytes_done) +
                       "/" + megabytes(p.bytes) + " MB";
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %.1f drawings/s", rate);
    line += buf;
    // Time left from the bytes still to read, at the rate bytes went so far.
    if (p.done > 0 && p.done < p.drawings && seconds > 0) {
        double left = p.bytes_done > 0
                          ? static_cast<double>(p.bytes - p.bytes_done) * seconds /
                                static_cast<double>(p.bytes_done)
                          : static_cast<double>(p.drawings - p.done) / rate;
        line += ", ETA " + duration(left);
    }
    io_.err << "\r" << line << "\033[K";
    io_.err.flush();
    progress_shown_ = true;
}

int Display::finish(const DF_ArchiveResult& r) {
    clear_progress();
    int status = r.exit_status;
    if (r.end == DF_ARCHIVE_END_NOTHING_NAMED) {
        // The conversion's own report, as a run without a drawing always gave it.
        io_.err << (r.message != nullptr ? r.message : "") << "\n";
        io_.err.flush();
        return status;
    }
    if (r.archive && !s_.quiet) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", r.seconds);
        size_t converted = s_.dry_run ? r.would_convert : r.converted;
        io_.err << "dfconvert: " << converted << (s_.dry_run ? " would convert, " : " converted, ")
                << r.already_converted << " already converted, " << r.failed << " failed";
        if (r.skipped_links > 0) io_.err << ", " << r.skipped_links << " skipped links";
        io_.err << " in " << time << (s_.dry_run ? " (dry run)" : "") << "\n";
    }
    if (out_failed_) {
        io_.err << "dfconvert: standard output: " << out_error_ << "\n";
        status = std::max(status, 1);
    }
    if (r.end != DF_ARCHIVE_END_FINISHED && r.end != DF_ARCHIVE_END_STOPPED &&
        r.message != nullptr)
        io_.err << "dfconvert: " << r.message << "\n";
    if (r.report_problem != nullptr) io_.err << "dfconvert: " << r.report_problem << "\n";
    io_.err.flush();
    return status;
}

} // namespace

namespace {

// --summarize: the check lives in the conversion library; this shows it.
int summarize(const DfconvertSettings& s, DfconvertIo& io) {
    DF_SummaryOptions o;
    o.reports = s.paths;
    o.expect = s.have_expect;
    o.expect_from = s.expect;
    o.null_separated = s.null_separated;
    o.input_fd = io.in_fd >= 0 ? io.in_fd : 0;
    DF_ReportSummary r = DF_SummarizeReports(o);
    if (r.exit_status == 2) {
        io.err << "dfconvert: DF Error: Out of Memory!\n";
        return 2;
    }
    for (const std::string& p : r.problems)
        io.err << "dfconvert: " << p << "\n";
    io.err.flush();
    io.out << (s.json ? DF_ReportSummaryJson(r) + "\n" : DF_ReportSummaryText(r));
    io.out.flush();
    return io.out ? r.exit_status : 1;
}

} // namespace

int dfconvert_run(const DfconvertSettings& s, DfconvertIo& io) {
    if (s.summarize) return summarize(s, io);
    std::vector<const char*> paths;
    for (const std::string& p : s.paths) paths.push_back(p.c_str());
    DF_ArchiveOptions o{};
    o.paths = paths.data();
    o.path_count = paths.size();
    if (s.have_list) {
        o.list = s.list.c_str();
        o.list_fd = io.in_fd;
        if (io.in_fd < 0) {
            o.list_read = read_stream;
            o.list_context = &io.in;
        }
    }
    o.null_separated = s.null_separated;
    o.recursive = s.recursive;
    o.jobs = s.jobs;
    o.dry_run = s.dry_run;
    o.salvage = s.salvage;
    o.no_wait = s.no_wait;
    o.verify = s.verify;
    o.follow_links = s.follow_links;
    o.report = s.report.c_str();
    o.shard_index = s.shard_index;
    o.shard_count = s.shard_count;

    Display display(s, io);
    DF_ArchiveCallbacks callbacks = display.callbacks();
    struct Result : DF_ArchiveResult {
        ~Result() { DF_ArchiveResultFree(this); }
    } result;
    DF_ArchiveConvert(&o, &callbacks, &result);
    return display.finish(result);
}
