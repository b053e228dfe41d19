// tools/dfconvert_cli.cpp -- the dfconvert program: the command line, read with CLI11; and
// what the program shows of the archive run (dfdraw/archive.h): the lines about each drawing,
// the progress line and the summary.
#include "tools/dfconvert_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <streambuf>

#include <CLI/CLI.hpp>

#include "dfdraw/archive.h"
#include "dfdraw/report_summary.h"

namespace {

constexpr char PROGRAM[] = "dfconvert";

constexpr char DESCRIPTION[] =
    "Convert legacy 2-D drawings (\"DF V0.3\" or \"DF V1.0\") in place into \"DF V2.0 3-D "
    "Drawing File\" drawings; the legacy file stays beside each as .dro.\n\n"
    "A PATH that is a file is one drawing (\".drw\" is added to a name without extension); a "
    "PATH that is a folder stands for the *.drw drawings in it (any case of the extension).";

constexpr char FOOTER[] =
    "Drawings found in folders or read from a list that are in the current format\n"
    "already are counted as already converted, not as failures, so the same command\n"
    "run again after an interruption finishes the job. A symbolic link found in a\n"
    "folder or a list that points to a drawing outside the folders walked is skipped\n"
    "(and counted), unless --follow-links. The default number of jobs is the number\n"
    "of processors this process may run on (its CPU affinity, as taskset or a batch\n"
    "scheduler sets it). An interrupt (SIGINT, SIGTERM) starts no further drawing,\n"
    "lets those running finish and prints the summary.\n"
    "\n"
    "Exit status:\n"
    "  0    every drawing was converted, was converted already or was a skipped link\n"
    "  1    at least one drawing failed (each failure is one line naming it), or a\n"
    "       list, the report or standard output could not be used\n"
    "  2    memory ran out during a conversion\n"
    "  64   the command line was wrong\n"
    "  130  interrupted by SIGINT (143: by SIGTERM)";

// A number of jobs, 1 to 4096.
std::string check_jobs(const std::string& value) {
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-' || n < 1 || n > 4096)
        return "invalid number of jobs: " + face::quote(value) + " (1 to 4096)";
    return "";
}

void build(CLI::App& app, DfconvertSettings& s) {
    app.set_help_flag("-h,--help", "display this help and exit");
    app.set_version_flag("-V,--version", std::string("dfconvert ") + DF_VERSION_TEXT,
                         "output version information and exit");
    app.add_option("PATH", s.paths, "Drawings and folders to convert")->type_name("");
    app.add_flag("-r,--recursive", s.recursive,
                 "walk folders into their subfolders (symbolic links to folders are not "
                 "followed)");
    app.add_option("--files-from", s.list,
                   "convert the drawings (or folders) named in FILE, one path a line; - reads "
                   "standard input")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-0,--null", s.null_separated,
                 "the --files-from (or --expect-from) list is separated by NUL bytes (find "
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
           "convert only shard K of N (0 <= K < N), by a hash of each drawing's path")
        ->type_name("K/N");
    CLI::Option* summarize = app.add_flag(
        "--summarize", s.summarize,
        "check the reports (PATHs) of runs together; 1 if a drawing failed or is missing");
    app.add_option("--expect-from", s.expect,
                   "with --summarize: the drawings expected, a list or a folder")
        ->type_name("LIST")
        ->needs(summarize);
    app.add_flag("--json", s.json, "with --summarize: print JSON")->needs(summarize);
    app.add_option("-j,--jobs", s.jobs,
                   "run N conversions at once (default: one per processor this process may run "
                   "on; 1 converts one after the other, in order)")
        ->type_name("N")
        ->check(CLI::Validator(check_jobs, "", ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-n,--dry-run", s.dry_run,
                 "read and convert each drawing in memory and report what would happen; no "
                 "file is made, renamed or removed");
    app.add_option("--report", s.report,
                   "write one JSON object per drawing to FILE (JSON Lines) as each ends")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--salvage", s.salvage,
                 "convert a damaged drawing anyway, keeping what can be read");
    app.add_flag("--follow-links", s.follow_links,
                 "convert the drawings that symbolic links in folders and lists point to even "
                 "outside the folders walked (skipped otherwise)");
    app.add_flag("--no-wait", s.no_wait,
                 "fail at once when another run is converting the same drawing, instead of "
                 "waiting for it");
    app.add_flag("--verify", s.verify,
                 "before a conversion takes the drawing's place, read it back and compare it "
                 "record by record with the legacy drawing; a difference fails the drawing, "
                 "which stays as it was");
    // Which of the two was given last is read from the arguments themselves.
    app.add_flag_callback("--progress", [] {}, "show the progress line on standard error even when it is not "
                               "a terminal");
    app.add_flag_callback("--no-progress", [] {}, "show no progress line, even on a terminal");
    app.add_flag("-q,--quiet", s.quiet, "no progress line and no summary; failures only");
    app.add_flag("-v,--verbose", s.verbose,
                 "tell what each drawing read, converted and left out");
}

} // namespace

std::string dfconvert_help() {
    DfconvertSettings s;
    CLI::App app{DESCRIPTION, PROGRAM};
    build(app, s);
    return face::gnu_help(app,
                          {"dfconvert [OPTION]... PATH...",
                           "dfconvert [OPTION]... --files-from=FILE [PATH]..."},
                          DESCRIPTION, FOOTER);
}

DfconvertCommand dfconvert_parse(int argc, const char* const* argv) {
    DfconvertCommand cmd;
    CLI::App app{DESCRIPTION, PROGRAM};
    build(app, cmd.settings);
    auto usage = [&cmd](const std::string& text) {
        cmd.status = DFCONVERT_EXIT_USAGE;
        cmd.err = face::usage_error(PROGRAM, text);
        return cmd;
    };
    std::vector<std::string> args;
    std::string error;
    if (!face::normalize_arguments(app, argc, argv, args, error)) return usage(error);
    // The last of --progress and --no-progress counts.
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--progress") cmd.settings.progress = 1;
        if (a == "--no-progress") cmd.settings.progress = 0;
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        cmd.out = dfconvert_help();
        return cmd;
    } catch (const CLI::CallForVersion& e) {
        cmd.out = std::string(e.what()) + "\n";
        return cmd;
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    if (cmd.settings.quiet && cmd.settings.verbose)
        return usage("--quiet and --verbose cannot be given together");
    cmd.settings.have_list = app.count("--files-from") > 0;
    cmd.settings.have_expect = app.count("--expect-from") > 0;
    if (cmd.settings.paths.empty() && !cmd.settings.have_list)
        return usage("missing PATH: name drawings or folders, or give --files-from=FILE");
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

// Reads the list "-" for the run, from the caller's stream or a descriptor, and notes the first
// line that ends in CR LF (the run takes the CR off; the program says so once).
struct ListReader {
    std::istream* in = nullptr;
    int fd = -1;
    char last = '\n';
    long long line = 1;
    long long crlf_line = 0; // the first line that ends in CR LF; 0 for none

    void scan(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                if (last == '\r' && crlf_line == 0) crlf_line = line;
                ++line;
            }
            last = data[i];
        }
    }
};

// The list "-" from a stream of the caller's (its buffer may throw where it cannot read; the
// run says why) or from a descriptor.
ptrdiff_t read_list(void* context, char* buffer, size_t size) {
    ListReader& r = *static_cast<ListReader*>(context);
    errno = 0;
    ptrdiff_t n;
    if (r.in == nullptr) {
        do {
            n = ::read(r.fd, buffer, size);
        } while (n < 0 && errno == EINTR);
    } else {
        if (r.in->bad() || r.in->rdbuf() == nullptr) return -1;
        n = static_cast<ptrdiff_t>(r.in->rdbuf()->sgetn(buffer, static_cast<std::streamsize>(size)));
    }
    if (n > 0) r.scan(buffer, static_cast<size_t>(n));
    return n;
}

// The first line of the list file `path` that ends in CR LF (0 for none or when it cannot be
// read: the run says why it cannot).
long long crlf_line_of(const std::string& path) {
    ListReader r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[65536];
        ssize_t n;
        while (r.crlf_line == 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
            r.scan(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return r.crlf_line;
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
        c.progress = [](void* d, const DF_ArchiveProgress* p, const DF_ArchiveOutcome* ended) {
            return static_cast<Display*>(d)->progress(*p, ended);
        };
        c.message = [](void*, const char* path, const char* title, const char* text) {
            // Short of memory, a report goes out at once.
            std::fprintf(stderr, "dfconvert: %s: %s: %s\n", face::quote(path).c_str(), title,
                         text);
        };
        return c;
    }

    ListReader list;                // the list "-" as the run reads it
    long long list_crlf_line = 0;   // a list file's first CR LF line

    // The end of the run: the summary and what ended it. Returns the exit status.
    int finish(const DF_ArchiveResult& r);

  private:
    int start(const DF_ArchiveProgress& p);
    int show(const DF_ArchiveOutcome* o);
    int progress(const DF_ArchiveProgress& p, const DF_ArchiveOutcome* ended);
    void show_out(const DF_ArchiveOutcome* o);
    void print_accounting(const DF_ArchiveOutcome* o, bool detail);
    void draw_progress(const DF_ArchiveProgress& p, bool force);
    void clear_progress();
    bool interrupted() const { return io_.interrupted != nullptr && *io_.interrupted != 0; }

    const DfconvertSettings& s_;
    DfconvertIo& io_;
    bool progress_ = false;       // the live line is drawn
    bool progress_shown_ = false; // it stands on the terminal now
    Clock::time_point last_drawn_{};
    DF_ArchiveProgress last_{};   // the counts it showed last
    bool started_ = false;
    std::string start_line_; // --verbose: the drawings and the jobs, before the first outcome
    bool out_failed_ = false;
    std::string out_error_; // the system's text for the failed write to standard output
};

int Display::start(const DF_ArchiveProgress& p) {
    started_ = true;
    progress_ = p.archive && !s_.quiet &&
                (s_.progress == 1 || (s_.progress == -1 && io_.err_is_terminal));
    long long crlf = list_crlf_line != 0 ? list_crlf_line : list.crlf_line;
    if (crlf != 0 && !s_.null_separated) {
        std::string name = s_.list == "-" ? "standard input" : face::quote(s_.list);
        io_.err << "dfconvert: warning: " << name << ": line " << crlf
                << " ends in CR LF (a Windows text file); the CR is taken off every line\n";
    }
    if (p.note != nullptr) io_.err << "dfconvert: note: " << p.note << "\n";
    io_.err.flush();
    // --verbose tells the drawings and the jobs running, with the first lines about a drawing
    // (where a standard output that fails stops the run as it does there).
    if (s_.verbose)
        start_line_ = "dfconvert: " + face::count_of(static_cast<long long>(p.drawings), "drawing") +
                      " (" + megabytes(p.bytes) + " MB), " + face::count_of(p.jobs_running, "job");
    if (interrupted()) return 1;
    draw_progress(p, true);
    return 0;
}

// The lines about one drawing; 1 (stop) when standard output has just failed or the run was
// interrupted.
int Display::show(const DF_ArchiveOutcome* o) {
    size_t lines = DF_ArchiveOutcomeLineCount(o);
    if (lines > 0) {
        clear_progress();
        const std::string path = DF_ArchiveOutcomePath(o);
        const std::string prefix = path + ": ";
        for (size_t i = 0; i < lines; ++i) {
            std::string line = DF_ArchiveOutcomeLine(o, i);
            std::string report = line.compare(0, prefix.size(), prefix) == 0
                                     ? line.substr(prefix.size())
                                     : line;
            io_.err << "dfconvert: " << face::quote(path) << ": "
                    << face::plain_report(report, path) << "\n";
        }
        io_.err.flush();
    }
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
    if (!failed) return interrupted() ? 1 : 0;
    int err = errno;
    out_failed_ = true;
    out_error_ = err != 0 ? face::reason(err) : "write error";
    return 1; // the drawings running finish; no new one starts
}

// The lines for standard output about one drawing, if any.
void Display::show_out(const DF_ArchiveOutcome* o) {
    if (!start_line_.empty()) {
        io_.out << start_line_ << "\n";
        start_line_.clear();
    }
    const std::string path = face::quote(DF_ArchiveOutcomePath(o));
    switch (DF_ArchiveOutcomeStatus(o)) {
    case DF_ARCHIVE_CONVERTED:
        if (s_.verbose) print_accounting(o, true);
        break;
    case DF_ARCHIVE_WOULD_CONVERT:
        if (!s_.quiet) print_accounting(o, s_.verbose);
        break;
    case DF_ARCHIVE_ALREADY_CONVERTED:
        if (s_.verbose) io_.out << path << ": already converted\n";
        break;
    case DF_ARCHIVE_SKIPPED_LINK:
        if (s_.verbose)
            io_.out << path << ": skipped: symbolic link to a drawing outside the folders walked\n";
        break;
    case DF_ARCHIVE_FAILED: break;
    }
}

// The lines --verbose (or a dry run) shows on standard output for a drawing that converted.
void Display::print_accounting(const DF_ArchiveOutcome* o, bool detail) {
    const DF_ArchiveCounts& c = *DF_ArchiveOutcomeCounts(o);
    const std::string path = face::quote(DF_ArchiveOutcomePath(o));
    std::string counts = face::count_of(c.segments, "segment") + ", " +
                         face::count_of(c.records_read, "primitive record") + " read, " +
                         face::count_of(c.records_written, "record") + " converted";
    if (DF_ArchiveOutcomeStatus(o) == DF_ARCHIVE_WOULD_CONVERT)
        io_.out << path << ": would convert: " << counts << "\n";
    else
        io_.out << face::quote(DF_ArchiveOutcomeLegacyPath(o)) << ": " << counts
                << "; legacy file kept as " << face::quote(DF_ArchiveOutcomeBackupPath(o))
                << "\n";
    if (!detail) return;
    std::string lost = left_out(o);
    if (!lost.empty()) io_.out << path << ": left out: " << lost << "\n";
    if (c.damage > 0)
        io_.out << path << ": damage: " << face::count_of(static_cast<long long>(c.damage), "problem")
                << ", first: " << DF_ArchiveOutcomeFirstDamage(o) << "\n";
    if (c.verified)
        io_.out << path << ": verified: " << face::count_of(c.records_compared, "record")
                << " compared with the legacy drawing\n";
}

// After each drawing that ends: the live line when its time has come.
int Display::progress(const DF_ArchiveProgress& p, const DF_ArchiveOutcome*) {
    last_ = p;
    draw_progress(p, false);
    return interrupted() ? 1 : 0;
}

void Display::clear_progress() {
    if (!progress_shown_) return;
    io_.err << "\r\033[K";
    progress_shown_ = false;
}

// The live line: drawings done of all, megabytes, rate and time left. It is drawn at most ten
// times a second: a line cleared for a failure shown above it waits for its time like any
// other.
void Display::draw_progress(const DF_ArchiveProgress& p, bool force) {
    if (!progress_) return;
    Clock::time_point now = Clock::now();
    if (!force && now - last_drawn_ < std::chrono::milliseconds(100)) return;
    last_drawn_ = now;
    last_ = p;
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
    // The live line ends as it stands last, on a line of its own.
    if (progress_) {
        last_.done = r.converted + r.would_convert + r.already_converted + r.failed +
                     r.skipped_links;
        last_.seconds = r.seconds;
        draw_progress(last_, true);
        io_.err << "\n";
        progress_shown_ = false;
    }
    int status = r.exit_status;
    int signal = io_.interrupted != nullptr ? static_cast<int>(*io_.interrupted) : 0;
    if (r.end == DF_ARCHIVE_END_NOTHING_NAMED) {
        io_.err << "dfconvert: " << (r.message != nullptr ? r.message : "") << "\n";
        io_.err.flush();
        return DFCONVERT_EXIT_USAGE;
    }
    if (r.archive && !s_.quiet) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", r.seconds);
        size_t converted = s_.dry_run ? r.would_convert : r.converted;
        io_.err << "dfconvert: " << converted << (s_.dry_run ? " would convert, " : " converted, ")
                << r.already_converted << " already converted, " << r.failed << " failed";
        if (r.skipped_links > 0)
            io_.err << ", " << face::count_of(static_cast<long long>(r.skipped_links), "skipped link");
        if (signal != 0 && started_) {
            size_t ended = r.converted + r.would_convert + r.already_converted + r.failed +
                           r.skipped_links;
            io_.err << ", " << (r.drawings - std::min(ended, r.drawings)) << " not started";
        }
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
    if (signal != 0) {
        io_.err << "dfconvert: interrupted by " << (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal")
                << ": no drawing was left half converted; the same command finishes the job\n";
        status = 128 + signal;
    }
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
    Display display(s, io);
    DF_ArchiveOptions o{};
    o.paths = paths.data();
    o.path_count = paths.size();
    if (s.have_list) {
        o.list = s.list.c_str();
        if (s.list == "-") {
            o.list_read = read_list;
            o.list_context = &display.list;
            display.list.fd = io.in_fd;
            if (io.in_fd < 0) display.list.in = &io.in;
        } else if (!s.null_separated) {
            display.list_crlf_line = crlf_line_of(s.list);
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

    DF_ArchiveCallbacks callbacks = display.callbacks();
    struct Result : DF_ArchiveResult {
        ~Result() { DF_ArchiveResultFree(this); }
    } result;
    DF_ArchiveConvert(&o, &callbacks, &result);
    return display.finish(result);
}
