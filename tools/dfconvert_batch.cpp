// tools/dfconvert_batch.cpp -- dfconvert over a whole archive.
//
// Sections: gathering drawings (paths, folder walks, lists, links out of the walked folders);
// one drawing's run and its report line; the run (job pool, ordered output, progress line,
// summary).
//
// Drawings are converted by worker threads of this process, each run on one thread from start
// to end: the library keeps its last error code, the legacy reader's valid area and the message
// sink per thread, so runs go side by side. Two names of one file (a link beside its target, a
// folder given twice) are never converted at the same time: the later waits for the earlier,
// and then finds the drawing converted. The lines about each drawing come out in the order of
// the drawings, whatever the number of jobs; the report gets each drawing's line as it ends.
//
// The run never ends the process on its own account. When standard output fails (its reader has
// gone) or something unforeseen is thrown, the run stops starting drawings, lets those that are
// running finish whole, and ends with one message; a drawing is never left half converted.
#include "tools/dfconvert_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <istream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/system_info.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Gathering drawings

// The drawing an argument names: ".drw" is added when it has no extension, as the run does.
std::string drawing_path(const std::string& argument) {
    if (!pf_split_path(argument).ext.empty()) return argument;
    return argument + ".drw";
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// What gathering collects besides the drawings: the folders walked, by their real paths, and
// the drawings that are symbolic links found in a folder or a list, to be checked against those
// folders once all are known.
struct Gathering {
    std::vector<DfDrawing>& out;
    bool recursive;
    std::vector<std::string> roots;
    std::vector<size_t> links;
};

void add_drawing(Gathering& g, const std::string& path, bool named, bool link) {
    DfDrawing d;
    d.path = path;
    d.named = named;
    pf_file_info info = pf_stat(path); // through a link: the file that is converted
    if (info.exists) {
        d.key = std::to_string(info.device) + ":" + std::to_string(info.inode);
        d.size = info.regular ? info.size : 0;
    } else {
        d.key = "path:" + path;
    }
    if (link) g.links.push_back(g.out.size());
    g.out.push_back(std::move(d));
}

// The drawings of the folder `dir` in name order; symbolic links to folders are not followed.
void walk(Gathering& g, const std::string& dir) {
    std::vector<pf_dir_entry> entries;
    int err = 0;
    if (!pf_read_dir(dir, entries, err)) {
        DfDrawing d;
        d.path = dir;
        d.key = "path:" + dir;
        d.error = "Cannot read folder (" + pf_error_text(err) + ")";
        g.out.push_back(std::move(d));
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const pf_dir_entry& a, const pf_dir_entry& b) { return a.name < b.name; });
    for (const pf_dir_entry& e : entries) {
        std::string path = join(dir, e.name);
        if (e.directory) {
            if (g.recursive) walk(g, path);
            continue;
        }
        if (!dfconvert_is_drawing_name(e.name)) continue;
        if (e.symlink && pf_stat(path).directory) continue; // a link to a folder named *.drw
        add_drawing(g, path, false, e.symlink);
    }
}

// A path of the command line or of a list: a folder stands for its drawings.
void add_path(Gathering& g, const std::string& path, bool named) {
    if (!path.empty() && pf_stat(path).directory) {
        std::string real = pf_real_path(path);
        if (!real.empty()) g.roots.push_back(real);
        walk(g, path);
        return;
    }
    std::string drawing = drawing_path(path);
    add_drawing(g, drawing, named, !named && pf_lstat(drawing).symlink);
}

// True when the real path `real` lies in the folder `root` (a real path too) or below it.
bool lies_in(const std::string& real, const std::string& root) {
    if (real.compare(0, root.size(), root) != 0) return false;
    return root.back() == '/' || (real.size() > root.size() && real[root.size()] == '/');
}

// Marks the links gathered whose targets lie outside every folder walked. A link that cannot be
// resolved (its target missing) is left to the run, which fails it as it fails a missing file.
void mark_links_outside(Gathering& g) {
    for (size_t i : g.links) {
        DfDrawing& d = g.out[i];
        std::string real = pf_real_path(d.path);
        if (real.empty()) continue;
        bool inside = std::any_of(g.roots.begin(), g.roots.end(),
                                  [&real](const std::string& root) { return lies_in(real, root); });
        if (inside) continue;
        d.skipped_link = true;
        d.key = "link:" + d.path; // nothing runs, so it waits for no one
        d.size = 0;
    }
}

// The entries of a list: one a line, or separated by NUL bytes; empty entries are skipped. A
// line may end in CR LF (a list written on Windows): no name in such a list ends in CR, so the
// CR goes. A NUL-separated list is taken byte for byte.
std::vector<std::string> split_list(const std::string& text, char separator) {
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (separator == '\n' && stop > at && text[stop - 1] == '\r') --stop;
        if (stop > at) entries.push_back(text.substr(at, stop - at));
        at = end + 1;
    }
    return entries;
}

// Reads the descriptor `fd` to its end into `text`; false with `err` set when a read fails.
bool read_all(int fd, std::string& text, int& err) {
    char buf[65536];
    for (;;) {
        int64_t n = pf_read(fd, buf, sizeof buf);
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) return true; // a short read is not the end: a pipe gives what it has
        text.append(buf, static_cast<size_t>(n));
    }
}

// The text of the list the settings name; false with `problem` set when it cannot be read.
bool read_list(const DfconvertSettings& s, DfconvertIo& io, std::string& text,
               std::string& problem) {
    int err = 0;
    if (s.list == "-" && io.in_fd < 0) {
        // A stream of the caller's: its buffer may throw where it cannot read.
        try {
            text.assign(std::istreambuf_iterator<char>(io.in), {});
            if (!io.in.bad()) return true;
        } catch (const std::exception& e) {
            problem = std::string("cannot read the list from standard input (") + e.what() + ")";
            return false;
        }
        problem = "cannot read the list from standard input";
        return false;
    }
    if (s.list == "-") {
        if (read_all(io.in_fd, text, err)) return true;
        problem = "cannot read the list from standard input (" + pf_error_text(err) + ")";
        return false;
    }
    int fd = pf_open(s.list, PF_O_READ);
    if (fd < 0) {
        err = errno;
    } else {
        // A folder opens, and its first read says what it is (EISDIR).
        bool ok = read_all(fd, text, err);
        pf_close(fd);
        if (ok) return true;
    }
    problem = "cannot read the list " + s.list + " (" + pf_error_text(err) + ")";
    return false;
}

// ---------------------------------------------------------------------------------------------
// One drawing's run

DfOutcome convert_one(const DfDrawing& d, const DF_ConvertOptions& options) {
    DfOutcome o;
    Clock::time_point start = Clock::now();
    if (!d.error.empty()) {
        o.message = std::string(DF_CONVERT_TITLE) + ": " + d.error;
        o.lines.push_back(d.path + ": " + o.message);
        return o;
    }
    if (d.skipped_link) {
        o.status = DfStatus::SkippedLink;
        return o;
    }
    // Every report of the run names its drawing. The sink never throws (the run shows its
    // gathered reports where it cannot fail): short of memory, a report goes out at once.
    struct SinkGuard {
        ~SinkGuard() { pf_set_message_sink({}); }
    } guard;
    pf_set_message_sink([&o, &d](const char* title, const char* text) {
        try {
            o.message = std::string(title) + ": " + text;
            o.lines.push_back(d.path + ": " + o.message);
        } catch (const std::bad_alloc&) {
            o.report.out_of_memory = true;
            std::fprintf(stderr, "%s: %s: %s\n", d.path.c_str(), title, text);
        }
    });
    int rc = DF_ConvertRun(d.path.c_str(), &o.report, &options);
    if (rc) {
        o.status = options.dry_run ? DfStatus::WouldConvert : DfStatus::Converted;
    } else if (o.report.already_converted && !d.named) {
        // Found in a folder or a list: done by an earlier run, which is what a re-run expects.
        o.status = DfStatus::AlreadyConverted;
        o.lines.clear();
    }
    o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return o;
}

// What the run left out, by cause, as one line ("" when nothing).
std::string left_out(const DF_DroppedRecords& d) {
    std::string out;
    auto add = [&out](int64_t n, const std::string& what) {
        if (n == 0) return;
        out += out.empty() ? "" : ", ";
        out += std::to_string(n) + " " + what;
    };
    add(d.outside_area, "outside the valid area");
    add(d.no_converter, "of kinds without a converter");
    add(d.symbol_missing, "instances of missing symbols");
    add(d.symbol_later, "instances of symbols that come later");
    add(d.unreadable, "unreadable");
    add(d.not_written, "that could not be written");
    for (const auto& [name, n] : d.properties) add(n, "property " + name);
    return out;
}

// The lines --verbose (or a dry run) shows on standard output for a drawing that converted.
void print_accounting(std::ostream& out, const DfDrawing& d, const DfOutcome& o, bool detail) {
    const DF_ConvertReport& r = o.report;
    std::string counts = std::to_string(r.segments) + " segments, " +
                         std::to_string(r.primitives) + " primitive records read, " +
                         std::to_string(r.written) + " records converted";
    if (o.status == DfStatus::WouldConvert)
        out << d.path << ": would convert: " << counts << "\n";
    else
        out << r.legacy_path << ": " << counts << "; legacy file kept as " << r.old_path << "\n";
    if (!detail) return;
    std::string lost = left_out(r.dropped);
    if (!lost.empty()) out << d.path << ": left out: " << lost << "\n";
    if (r.damage > 0)
        out << d.path << ": damage: " << r.damage << " problems, first: " << r.first_damage
            << "\n";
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

// ---------------------------------------------------------------------------------------------
// The run

class Batch {
  public:
    Batch(const DfconvertSettings& s, DfconvertIo& io, std::vector<DfDrawing> drawings,
          std::ostream* report, bool archive)
        : s_(s), io_(io), drawings_(std::move(drawings)), report_(report), archive_(archive),
          pending_(drawings_.size()), started_(drawings_.size(), false),
          progress_(archive && io.err_is_terminal && !s.quiet) {
        options_.salvage = s.salvage;
        options_.dry_run = s.dry_run;
        options_.no_wait = s.no_wait;
        for (const DfDrawing& d : drawings_) total_bytes_ += d.size;
    }

    int run();

  private:
    void work();
    DfOutcome run_one(size_t i);
    void give_up(std::exception_ptr what) noexcept;
    void stop_and_join(std::vector<std::thread>& threads) noexcept;
    std::optional<size_t> take(std::unique_lock<std::mutex>& lock);
    void finish(size_t i, DfOutcome o);
    void show(size_t i, const DfOutcome& o);
    void show_out(const DfDrawing& d, const DfOutcome& o);
    void draw_progress(bool force);
    void clear_progress();

    const DfconvertSettings& s_;
    DfconvertIo& io_;
    std::vector<DfDrawing> drawings_;
    std::ostream* report_;
    bool archive_;
    DF_ConvertOptions options_;

    std::mutex mutex_;
    std::condition_variable key_freed_;
    std::vector<std::optional<DfOutcome>> pending_; // ended, not shown yet
    std::vector<bool> started_;
    size_t first_unstarted_ = 0;
    std::set<std::string> busy_keys_;
    size_t next_shown_ = 0;

    // Set when no further drawing may start: standard output failed, or something unforeseen
    // was thrown (`gave_up_`, the first such).
    std::atomic<bool> stopping_{false};
    std::exception_ptr gave_up_;
    bool out_failed_ = false;
    std::string out_error_; // the system's text for the failed write to standard output

    size_t done_ = 0, converted_ = 0, already_ = 0, failed_ = 0, skipped_links_ = 0;
    bool out_of_memory_ = false;
    int64_t total_bytes_ = 0, done_bytes_ = 0;
    Clock::time_point start_ = Clock::now();
    bool progress_;
    bool progress_shown_ = false;
    Clock::time_point last_drawn_{};
};

// The next drawing whose file no other run is converting, in order; none when every one has
// started or the run is stopping. Waits while all that are left are busy.
std::optional<size_t> Batch::take(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (stopping_) return std::nullopt;
        while (first_unstarted_ < drawings_.size() && started_[first_unstarted_])
            ++first_unstarted_;
        if (first_unstarted_ == drawings_.size()) return std::nullopt;
        for (size_t i = first_unstarted_; i < drawings_.size(); ++i) {
            if (started_[i] || busy_keys_.count(drawings_[i].key)) continue;
            started_[i] = true;
            busy_keys_.insert(drawings_[i].key);
            return i;
        }
        key_freed_.wait(lock);
    }
}

// One drawing's run; whatever it throws becomes the drawing's failure.
DfOutcome Batch::run_one(size_t i) {
    const DfDrawing& d = drawings_[i];
    try {
        return convert_one(d, options_);
    } catch (const std::bad_alloc&) {
        DfOutcome o;
        o.report.out_of_memory = true;
        o.message = "DF Error: Out of Memory!";
        o.lines.push_back(d.path + ": " + o.message);
        return o;
    } catch (const std::exception& e) {
        DfOutcome o;
        o.message = std::string(DF_CONVERT_TITLE) + ": " + e.what();
        o.lines.push_back(d.path + ": " + o.message);
        return o;
    }
}

// Each worker, the calling thread among them. Nothing leaves it: what it cannot handle stops
// the run (give_up), so that a thread never ends the process.
void Batch::work() {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        while (std::optional<size_t> i = take(lock)) {
            lock.unlock();
            DfOutcome o = run_one(*i);
            lock.lock();
            busy_keys_.erase(drawings_[*i].key);
            key_freed_.notify_all();
            try {
                finish(*i, std::move(o));
            } catch (const std::bad_alloc&) {
                out_of_memory_ = true; // its lines and report line are lost; the status says so
            }
        }
    } catch (...) {
        give_up(std::current_exception());
    }
}

// No drawing starts from now on; the first cause is kept for the run's last message.
void Batch::give_up(std::exception_ptr what) noexcept {
    stopping_ = true;
    try {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!gave_up_) gave_up_ = what;
        }
        key_freed_.notify_all();
    } catch (...) {
        // The mutex refused: the run stops all the same, without the cause.
    }
}

// Called with the lock held.
void Batch::finish(size_t i, DfOutcome o) {
    const DfDrawing& d = drawings_[i];
    if (report_ != nullptr) {
        *report_ << dfconvert_report_line(d, o, s_.dry_run) << "\n";
        report_->flush(); // what a killed run finished stays in the report
    }
    ++done_;
    done_bytes_ += d.size;
    if (o.report.out_of_memory) out_of_memory_ = true;
    switch (o.status) {
    case DfStatus::Converted:
    case DfStatus::WouldConvert: ++converted_; break;
    case DfStatus::AlreadyConverted: ++already_; break;
    case DfStatus::Failed: ++failed_; break;
    case DfStatus::SkippedLink: ++skipped_links_; break;
    }
    pending_[i] = std::move(o);
    bool shown = false;
    while (next_shown_ < drawings_.size() && pending_[next_shown_]) {
        if (!shown) clear_progress();
        shown = true;
        show(next_shown_, *pending_[next_shown_]);
        pending_[next_shown_].reset();
        ++next_shown_;
    }
    draw_progress(shown);
}

void Batch::show(size_t i, const DfOutcome& o) {
    const DfDrawing& d = drawings_[i];
    for (const std::string& line : o.lines) io_.err << line << "\n";
    io_.err.flush();
    if (out_failed_) return; // nothing more goes to standard output
    // A write that fails leaves its error number behind; a stream that throws for it counts
    // as failed too.
    errno = 0;
    bool failed = false;
    try {
        show_out(d, o);
        io_.out.flush();
        failed = !io_.out;
    } catch (const std::ios_base::failure&) {
        failed = true;
    }
    if (!failed) return;
    int err = errno;
    out_failed_ = true;
    out_error_ = err != 0 ? pf_error_text(err) : "write error";
    stopping_ = true; // the drawings running finish; no new one starts
}

// The lines for standard output about one drawing, if any.
void Batch::show_out(const DfDrawing& d, const DfOutcome& o) {
    switch (o.status) {
    case DfStatus::Converted:
        if (s_.verbose) print_accounting(io_.out, d, o, true);
        break;
    case DfStatus::WouldConvert:
        if (!s_.quiet) print_accounting(io_.out, d, o, s_.verbose);
        break;
    case DfStatus::AlreadyConverted:
        if (s_.verbose) io_.out << d.path << ": already converted\n";
        break;
    case DfStatus::SkippedLink:
        if (s_.verbose)
            io_.out << d.path << ": skipped: symbolic link to a drawing outside the folders "
                                 "walked\n";
        break;
    case DfStatus::Failed: break;
    }
}

void Batch::clear_progress() {
    if (!progress_shown_) return;
    io_.err << "\r\033[K";
    progress_shown_ = false;
}

// The live line: drawings done of all, megabytes, rate and time left; redrawn at most ten
// times a second.
void Batch::draw_progress(bool force) {
    if (!progress_) return;
    Clock::time_point now = Clock::now();
    if (!force && done_ < drawings_.size() && now - last_drawn_ < std::chrono::milliseconds(100))
        return;
    last_drawn_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    std::string line = "dfconvert: " + std::to_string(done_) + "/" +
                       std::to_string(drawings_.size()) + " drawings, " +
                       megabytes(done_bytes_) + "/" + megabytes(total_bytes_) + " MB";
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %.1f drawings/s", rate);
    line += buf;
    // Time left from the bytes still to read, at the rate bytes went so far.
    if (done_ > 0 && done_ < drawings_.size() && seconds > 0) {
        double left = done_bytes_ > 0
                          ? static_cast<double>(total_bytes_ - done_bytes_) * seconds /
                                static_cast<double>(done_bytes_)
                          : static_cast<double>(drawings_.size() - done_) / rate;
        line += ", ETA " + duration(left);
    }
    io_.err << "\r" << line << "\033[K";
    io_.err.flush();
    progress_shown_ = true;
}

// Stops the run and waits for every worker thread: on the way out of run() by an exception,
// so that no thread outlives the batch.
void Batch::stop_and_join(std::vector<std::thread>& threads) noexcept {
    stopping_ = true;
    try {
        // A worker between its look at stopping_ and its wait is waiting once this is granted.
        std::lock_guard<std::mutex> lock(mutex_);
    } catch (...) {
        // The mutex refused: the workers see the stop when the next drawing ends.
    }
    key_freed_.notify_all();
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

int Batch::run() {
    size_t workers = std::min<size_t>(dfconvert_jobs(s_), drawings_.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    struct Joiner {
        Batch& batch;
        std::vector<std::thread>& threads;
        ~Joiner() { batch.stop_and_join(threads); }
    } joiner{*this, threads};
    {
        // The workers wait for this lock, so the note comes before any drawing's lines.
        std::lock_guard<std::mutex> lock(mutex_);
        // The calling thread is one of the workers. A thread the system refuses (no room for
        // its stack, too many threads) leaves the run to those that started.
        bool refused = false;
        std::string why;
        for (size_t n = 1; n < workers && !refused; ++n) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                refused = true;
                why = e.code().message();
            } catch (const std::bad_alloc&) {
                refused = true;
                why = pf_error_text(ENOMEM);
            }
        }
        if (refused) {
            io_.err << "dfconvert: note: running " << threads.size() + 1 << " of " << workers
                    << " jobs (cannot start a thread: " << why << ")\n";
            io_.err.flush();
        }
        draw_progress(true);
    }
    work();
    for (std::thread& t : threads) t.join();

    clear_progress();
    // After a stop, drawings that ended behind one that never started are still shown.
    while (next_shown_ < drawings_.size()) {
        if (pending_[next_shown_]) show(next_shown_, *pending_[next_shown_]);
        ++next_shown_;
    }
    if (archive_ && !s_.quiet) {
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", seconds);
        io_.err << "dfconvert: " << converted_ << (s_.dry_run ? " would convert, " : " converted, ")
                << already_ << " already converted, " << failed_ << " failed";
        if (skipped_links_ > 0) io_.err << ", " << skipped_links_ << " skipped links";
        io_.err << " in " << time << (s_.dry_run ? " (dry run)" : "") << "\n";
    }
    int status = out_of_memory_ ? 2 : failed_ > 0 ? 1 : 0;
    if (out_failed_) {
        io_.err << "dfconvert: standard output: " << out_error_ << "\n";
        status = std::max(status, 1);
    }
    if (gave_up_) {
        try {
            std::rethrow_exception(gave_up_);
        } catch (const std::bad_alloc&) {
            io_.err << "dfconvert: DF Error: Out of Memory!\n";
            status = 2;
        } catch (const std::exception& e) {
            io_.err << "dfconvert: " << e.what() << "\n";
            status = std::max(status, 1);
        } catch (...) {
            io_.err << "dfconvert: the run stopped on an unknown failure\n";
            status = std::max(status, 1);
        }
    } else if (stopping_ && !out_failed_) {
        // Stopped by a failure whose cause could not be kept (give_up).
        io_.err << "dfconvert: the run stopped on an unknown failure\n";
        status = std::max(status, 1);
    }
    io_.err.flush();
    return status;
}

} // namespace

bool dfconvert_is_drawing_name(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".drw";
}

bool dfconvert_gather(const DfconvertSettings& s, DfconvertIo& io,
                      std::vector<DfDrawing>& drawings, std::string& problem) {
    Gathering g{drawings, s.recursive, {}, {}};
    for (const std::string& p : s.paths) add_path(g, p, true);
    if (s.have_list) {
        std::string text;
        if (!read_list(s, io, text, problem)) return false;
        for (const std::string& entry : split_list(text, s.null_separated ? '\0' : '\n'))
            add_path(g, entry, false);
    }
    if (!s.follow_links) mark_links_outside(g);
    return true;
}

const char* dfconvert_status_name(DfStatus status) {
    switch (status) {
    case DfStatus::Converted: return "converted";
    case DfStatus::AlreadyConverted: return "already-converted";
    case DfStatus::Failed: return "failed";
    case DfStatus::WouldConvert: return "would-convert";
    case DfStatus::SkippedLink: return "skipped-link";
    }
    return "failed";
}

std::string dfconvert_report_line(const DfDrawing& d, const DfOutcome& o, bool dry_run) {
    const DF_ConvertReport& r = o.report;
    nlohmann::ordered_json j;
    j["path"] = d.path;
    j["status"] = dfconvert_status_name(o.status);
    j["message"] = o.message.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(o.message);
    j["segments"] = r.segments;
    j["records_read"] = r.primitives;
    j["records_written"] = r.written;
    nlohmann::ordered_json dropped;
    dropped["outside_area"] = r.dropped.outside_area;
    dropped["no_converter"] = r.dropped.no_converter;
    dropped["symbol_missing"] = r.dropped.symbol_missing;
    dropped["symbol_later"] = r.dropped.symbol_later;
    dropped["unreadable"] = r.dropped.unreadable;
    dropped["not_written"] = r.dropped.not_written;
    dropped["properties"] = nlohmann::ordered_json::object();
    for (const auto& [name, n] : r.dropped.properties) dropped["properties"][name] = n;
    j["dropped"] = std::move(dropped);
    j["damage"] = r.damage;
    j["bytes_in"] = r.bytes_in;
    j["bytes_out"] = dry_run ? nlohmann::ordered_json() : nlohmann::ordered_json(r.bytes_out);
    j["ms"] = o.ms;
    // A file name need not be UTF-8; its bytes that are not become U+FFFD rather than fail.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

unsigned dfconvert_jobs(const DfconvertSettings& s) {
    return s.jobs != 0 ? s.jobs : pf_cpu_count();
}

namespace {

int run_command(const DfconvertSettings& s, DfconvertIo& io) {
    if (s.paths.empty() && !s.have_list) {
        // No drawing named at all: the run says so, as it always has.
        pf_set_message_sink([&io](const char* title, const char* text) {
            io.err << title << ": " << text << "\n";
        });
        DF_ConvertRun(nullptr);
        pf_set_message_sink({});
        io.err.flush();
        return 1;
    }
    bool archive = s.have_list;
    for (const std::string& p : s.paths)
        if (!p.empty() && pf_stat(p).directory) archive = true;

    std::vector<DfDrawing> drawings;
    std::string problem;
    if (!dfconvert_gather(s, io, drawings, problem)) {
        io.err << "dfconvert: " << problem << "\n";
        return 1;
    }
    std::ofstream report;
    if (!s.report.empty()) {
        report.open(s.report, std::ios::binary | std::ios::trunc);
        if (!report) {
            io.err << "dfconvert: cannot write the report " << s.report << " ("
                   << pf_error_text(errno) << ")\n";
            return 1;
        }
    }
    Batch batch(s, io, std::move(drawings), s.report.empty() ? nullptr : &report, archive);
    int status = batch.run();
    if (report.is_open()) {
        report.close();
        if (!report) {
            io.err << "dfconvert: cannot write the report " << s.report << "\n";
            if (status == 0) status = 1;
        }
    }
    return status;
}

} // namespace

int dfconvert_run(const DfconvertSettings& s, DfconvertIo& io) {
    // What the run did not foresee ends it with the exit status, not an abort.
    try {
        return run_command(s, io);
    } catch (const std::bad_alloc&) {
        io.err << "dfconvert: DF Error: Out of Memory!\n";
        return 2;
    } catch (const std::exception& e) {
        io.err << "dfconvert: " << e.what() << "\n";
        return 1;
    } catch (...) {
        io.err << "dfconvert: the run stopped on an unknown failure\n";
    }
    return 1;
}
