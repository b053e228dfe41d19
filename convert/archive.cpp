// convert/archive.cpp -- converting a whole archive (dfdraw/archive.h).
//
// Sections: gathering drawings (paths, folder walks, lists, links out of the walked folders);
// one drawing's run and its report line; the run (job pool, outcomes in order, progress); the
// public functions.
//
// Drawings are converted by worker threads of this process, each run on one thread from start
// to end: the library keeps its last error code, the legacy reader's valid area and the message
// sink per thread, so runs go side by side. Two names of one file (a link beside its target, a
// folder given twice) are never converted at the same time: the later waits for the earlier,
// and then finds the drawing converted. The outcomes are handed over in the order of the
// drawings, whatever the number of jobs; the report gets each drawing's line as it ends.
//
// The run never ends the process and prints nothing. When a callback asks it to stop or
// something unforeseen is thrown, it stops starting drawings, lets those that are running
// finish whole, and ends saying why; a drawing is never left half converted.
#include "dfdraw/archive.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/convert.h"
#include "convert/page_helper.h"
#include "dfdraw/convert.h"
#include "platform/platform.h"
#include "platform/system_info.h"

// One drawing's outcome, as the callbacks are handed it.
struct DF_ArchiveOutcome {
    size_t index = 0;
    std::string path;
    DF_ArchiveStatus status = DF_ARCHIVE_FAILED;
    DF_ConvertReport report;
    std::vector<std::string> lines; // the reports shown for it, "PATH: TITLE: TEXT"
    std::string message;            // the last report's "TITLE: TEXT", if any
    DF_ArchiveCounts counts{};
    std::vector<std::pair<std::string, int64_t>> properties; // report.dropped.properties
    std::string report_line;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr char OUT_OF_MEMORY[] = "DF Error: Out of Memory!";
constexpr char UNKNOWN_FAILURE[] = "the run stopped on an unknown failure";

// ---------------------------------------------------------------------------------------------
// Gathering drawings

// One drawing to convert.
struct Drawing {
    std::string path;   // as converted and shown: ".drw" added to a name without extension
    bool named = false; // named as a file among the paths (not found in a folder or a list)
    std::string key;    // the file it is (device and inode), else its path: runs of one file
                        // never go side by side
    int64_t size = 0;   // bytes, for the progress
    std::string error;  // set for a folder that could not be read: a failure without a run
    bool skipped_link = false; // a symbolic link found in a folder or a list to a drawing
                               // outside the folders walked: counted, not converted
    bool no_leftovers_listed = false; // found by a walk of a folder in which no name was one
                                      // that a run's leftovers have (DF_RunHints)
};

bool is_drawing_name(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".drw";
}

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
    std::vector<Drawing>& out;
    bool recursive;
    unsigned shard_index; // the run takes the drawings of this shard of shard_count (0: all)
    unsigned shard_count;
    std::vector<std::string> roots;
    std::vector<size_t> links;
};

// True when the drawing at `relative` (below the path it was found under) is the run's to take.
bool in_shard(const Gathering& g, const std::string& relative) {
    return g.shard_count == 0 ||
           DF_ArchiveShardOf(relative.c_str(), g.shard_count) == g.shard_index;
}

void add_drawing(Gathering& g, const std::string& path, bool named, bool link) {
    Drawing d;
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

// Whether `name` is that of a run's private folder: ".NAME.dfconvert", or ".dfconvert-" and a
// digest for a name too long for that.
bool is_work_folder_name(const std::string& name) {
    const std::string mark = ".dfconvert";
    return name.rfind(mark + "-", 0) == 0 ||
           (name.size() > mark.size() + 1 && name[0] == '.' &&
            name.compare(name.size() - mark.size(), mark.size(), mark) == 0);
}

// The drawings of the folder `dir` in name order; symbolic links to folders are not followed.
// `below` is the folder's path below the one the walk began in, "" or ending in "/": a drawing's
// shard is decided by that relative path, before anything else is asked of its file.
void walk(Gathering& g, const std::string& dir, const std::string& below) {
    std::vector<pf_dir_entry> entries;
    int err = 0;
    if (!pf_read_dir(dir, entries, err)) {
        Drawing d;
        d.path = dir;
        d.key = "path:" + dir;
        d.error = "Cannot read folder (" + pf_error_text(err) + ")";
        g.out.push_back(std::move(d));
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const pf_dir_entry& a, const pf_dir_entry& b) { return a.name < b.name; });
    // Every name a run's leftovers have holds ".dfconvert" (a private folder, an older version's
    // temporary file); a folder without one gives its runs nothing to list for.
    const bool clean = std::none_of(entries.begin(), entries.end(), [](const pf_dir_entry& e) {
        return e.name.find(".dfconvert") != std::string::npos;
    });
    for (const pf_dir_entry& e : entries) {
        std::string path = join(dir, e.name);
        if (e.directory) {
            // A run's private folder is no part of the archive: it holds a working copy while
            // that run lasts, and another run (a shard of the same archive) may remove it while
            // this one walks.
            if (g.recursive && !is_work_folder_name(e.name)) walk(g, path, below + e.name + "/");
            continue;
        }
        if (!is_drawing_name(e.name)) continue;
        if (!in_shard(g, below + e.name)) continue;
        if (e.symlink && pf_stat(path).directory) continue; // a link to a folder named *.drw
        add_drawing(g, path, false, e.symlink);
        // A link's drawing is converted in its own folder, which this listing does not show.
        g.out.back().no_leftovers_listed = clean && !e.symlink;
    }
}

// A path of the options or of a list: a folder stands for its drawings.
void add_path(Gathering& g, const std::string& path, bool named) {
    if (!path.empty() && pf_stat(path).directory) {
        std::string real = pf_real_path(path);
        if (!real.empty()) g.roots.push_back(real);
        walk(g, path, "");
        return;
    }
    std::string drawing = drawing_path(path);
    // A path that names nothing fails in every shard: each was asked to convert it.
    if (!in_shard(g, drawing) && pf_lstat(drawing).exists) return;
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
        Drawing& d = g.out[i];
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

// The caller's stream of the list to its end; false with `why` set (empty when the stream gives
// no reason) when a read fails. A stream of a C++ caller may throw where it cannot read.
bool read_stream(const DF_ArchiveOptions& o, std::string& text, std::string& why) {
    char buf[65536];
    try {
        for (;;) {
            errno = 0;
            ptrdiff_t n = o.list_read(o.list_context, buf, sizeof buf);
            if (n == 0) return true;
            if (n < 0 || static_cast<size_t>(n) > sizeof buf) {
                if (errno != 0) why = pf_error_text(errno);
                return false;
            }
            text.append(buf, static_cast<size_t>(n));
        }
    } catch (const std::exception& e) {
        why = e.what();
    }
    return false;
}

// The text of the list the options name; false with `problem` set when it cannot be read.
bool read_list(const DF_ArchiveOptions& o, std::string& text, std::string& problem) {
    const std::string list = o.list;
    int err = 0;
    if (list == "-" && o.list_read != nullptr) {
        std::string why;
        if (read_stream(o, text, why)) return true;
        problem = "cannot read the list from standard input";
        if (!why.empty()) problem += " (" + why + ")";
        return false;
    }
    if (list == "-") {
        if (read_all(o.list_fd, text, err)) return true;
        problem = "cannot read the list from standard input (" + pf_error_text(err) + ")";
        return false;
    }
    int fd = pf_open(list, PF_O_READ);
    if (fd < 0) {
        err = errno;
    } else {
        // A folder opens, and its first read says what it is (EISDIR).
        bool ok = read_all(fd, text, err);
        pf_close(fd);
        if (ok) return true;
    }
    problem = "cannot read the list " + list + " (" + pf_error_text(err) + ")";
    return false;
}

const char* path_at(const DF_ArchiveOptions& o, size_t i) {
    return o.paths[i] != nullptr ? o.paths[i] : "";
}

// The drawings the options stand for, in order; false with `problem` set when the list cannot
// be read.
bool gather(const DF_ArchiveOptions& o, std::vector<Drawing>& drawings, std::string& problem) {
    Gathering g{drawings, o.recursive != 0, o.shard_index, o.shard_count, {}, {}};
    for (size_t i = 0; i < o.path_count; ++i) add_path(g, path_at(o, i), true);
    if (o.list != nullptr) {
        std::string text;
        if (!read_list(o, text, problem)) return false;
        for (const std::string& entry : split_list(text, o.null_separated ? '\0' : '\n')) {
            if (entry.find('\0') == std::string::npos) {
                add_path(g, entry, false);
                continue;
            }
            // No path holds a NUL byte: read as a name, the line would stand for the name
            // before its first NUL. It fails with the NULs shown as "\0".
            Drawing d;
            for (char c : entry) d.path += c == '\0' ? std::string("\\0") : std::string(1, c);
            d.key = "path:" + d.path;
            d.error = "Not a path: the list's line holds a NUL byte (is the list separated by "
                      "NUL bytes?)";
            drawings.push_back(std::move(d));
        }
    }
    if (!o.follow_links) mark_links_outside(g);
    return true;
}

// ---------------------------------------------------------------------------------------------
// One drawing's run

using Outcome = std::unique_ptr<DF_ArchiveOutcome>;

// The bytes of `data` in base64 (RFC 4648, with padding).
std::string base64(const std::string& data) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
        if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? digits[v & 63] : '=';
    }
    return out;
}

// True when `text` is well-formed UTF-8: the JSON writer refuses it otherwise.
bool is_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string report_line(const DF_ArchiveOutcome& o, bool dry_run, bool verify) {
    const DF_ConvertReport& r = o.report;
    nlohmann::ordered_json j;
    // Each line names its schema (schemas/dfconvert-report.schema.json).
    j["schema"] = "dfconvert-report/1";
    j["path"] = o.path;
    // A path that is not UTF-8 has its stray bytes replaced in "path" (below); its own bytes
    // lead back to the file.
    if (!is_utf8(o.path)) j["path_bytes"] = base64(o.path);
    j["status"] = DF_ArchiveStatusName(o.status);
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
    j["ms"] = o.counts.ms;
    // Asked to verify, whether the conversion was proved and how many records the proof compared.
    if (verify) {
        j["verified"] = r.verified;
        j["records_compared"] = r.records_compared;
    }
    // A file name need not be UTF-8; its bytes that are not become U+FFFD rather than fail.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What the callbacks read of an outcome, taken from its run's report.
void complete(DF_ArchiveOutcome& o, bool dry_run, bool verify) {
    const DF_ConvertReport& r = o.report;
    DF_ArchiveCounts& c = o.counts;
    c.segments = r.segments;
    c.records_read = r.primitives;
    c.records_written = r.written;
    c.outside_area = r.dropped.outside_area;
    c.no_converter = r.dropped.no_converter;
    c.symbol_missing = r.dropped.symbol_missing;
    c.symbol_later = r.dropped.symbol_later;
    c.unreadable = r.dropped.unreadable;
    c.not_written = r.dropped.not_written;
    c.damage = r.damage;
    c.bytes_in = r.bytes_in;
    c.bytes_out = r.bytes_out;
    c.out_of_memory = r.out_of_memory ? 1 : 0;
    c.verified = r.verified ? 1 : 0;
    c.records_compared = r.records_compared;
    o.properties.assign(r.dropped.properties.begin(), r.dropped.properties.end());
    o.report_line = report_line(o, dry_run, verify);
}

Outcome new_outcome(size_t index, const Drawing& d) {
    Outcome o = std::make_unique<DF_ArchiveOutcome>();
    o->index = index;
    o->path = d.path;
    return o;
}

// The outcome of a drawing that failed with `message` ("TITLE: TEXT") before or outside its run.
Outcome failed(size_t index, const Drawing& d, std::string message) {
    Outcome o = new_outcome(index, d);
    o->message = std::move(message);
    o->lines.push_back(d.path + ": " + o->message);
    return o;
}

Outcome convert_one(size_t index, const Drawing& d, const DF_ConvertOptions& options,
                    const DF_ArchiveCallbacks& callbacks) {
    if (!d.error.empty()) return failed(index, d, std::string(DF_CONVERT_TITLE) + ": " + d.error);
    Outcome out = new_outcome(index, d);
    DF_ArchiveOutcome& o = *out;
    if (d.skipped_link) {
        o.status = DF_ARCHIVE_SKIPPED_LINK;
        return out;
    }
    Clock::time_point start = Clock::now();
    // Every report of the run names its drawing. The sink never throws (the run hands over its
    // gathered reports where it cannot fail): short of memory, a report goes out at once.
    struct SinkGuard {
        ~SinkGuard() { pf_set_message_sink({}); }
    } guard;
    pf_set_message_sink([&o, &d, &callbacks](const char* title, const char* text) {
        try {
            o.message = std::string(title) + ": " + text;
            o.lines.push_back(d.path + ": " + o.message);
        } catch (const std::bad_alloc&) {
            o.report.out_of_memory = true;
            if (callbacks.message != nullptr)
                callbacks.message(callbacks.context, d.path.c_str(), title, text);
        }
    });
    DF_RunHints hints;
    hints.no_leftovers_listed = d.no_leftovers_listed;
    int rc = DF_ConvertRunHinted(d.path.c_str(), &o.report, &options, hints);
    if (rc) {
        o.status = options.dry_run ? DF_ARCHIVE_WOULD_CONVERT : DF_ARCHIVE_CONVERTED;
    } else if (o.report.already_converted && !d.named) {
        // Found in a folder or a list: done by an earlier run, which is what a re-run expects.
        o.status = DF_ARCHIVE_ALREADY_CONVERTED;
        o.lines.clear();
    }
    o.counts.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return out;
}

// ---------------------------------------------------------------------------------------------
// The run

class Run {
  public:
    Run(const DF_ArchiveOptions& o, const DF_ArchiveCallbacks& callbacks,
        std::vector<Drawing> drawings, std::ostream* report, bool archive)
        : callbacks_(callbacks), drawings_(std::move(drawings)), report_(report),
          dry_run_(o.dry_run != 0), jobs_(DF_ArchiveJobs(o.jobs)),
          pending_(drawings_.size()), started_(drawings_.size(), false),
          ended_(drawings_.size(), false) {
        plan_places();
        options_.salvage = o.salvage != 0;
        options_.dry_run = dry_run_;
        options_.no_wait = o.no_wait != 0;
        options_.verify = o.verify != 0;
        progress_.drawings = drawings_.size();
        progress_.archive = archive ? 1 : 0;
        for (const Drawing& d : drawings_) progress_.bytes += d.size;
    }

    // Converts every drawing, then fills `result` (its counts, how the run ended, and for a
    // failure its text in `failure`).
    void run(DF_ArchiveResult& result, std::string& failure);

  private:
    void work();
    Outcome run_one(size_t i);
    void give_up(std::exception_ptr what) noexcept;
    void stop_and_join(std::vector<std::thread>& threads) noexcept;
    std::optional<size_t> take(std::unique_lock<std::mutex>& lock);
    void plan_places();
    bool may_start(size_t i) const;
    void start(size_t i);
    void ended(size_t i);
    void finish(size_t i, Outcome o);
    template <typename Call> void call(Call&& call);
    void hand_over(size_t i, std::vector<Outcome>& handed);
    const DF_ArchiveProgress& progress_now();

    const DF_ArchiveCallbacks& callbacks_;
    std::vector<Drawing> drawings_;
    std::ostream* report_;
    bool dry_run_;
    unsigned jobs_;
    DF_ConvertOptions options_;

    std::mutex mutex_;
    std::condition_variable key_freed_;
    std::vector<Outcome> pending_; // ended, not handed over yet
    std::vector<bool> started_;
    size_t first_unstarted_ = 0;
    std::set<std::string> busy_keys_;
    size_t next_handed_ = 0;
    // Runs in one folder wait for each other there (its lock is taken by every name made,
    // linked, renamed or looked up in it): a free worker takes the next drawing of a folder no
    // run is working in when there is one not far ahead, else the next drawing as it comes.
    // Drawings of the same file still start one after the other in their order.
    std::vector<size_t> folder_of_;      // each drawing's folder, numbered
    std::vector<unsigned> running_in_;   // runs going on in each folder
    std::vector<size_t> same_file_before_; // the drawing of the same file before it, or none
    std::vector<bool> ended_;

    // Set when no further drawing may start: a callback asked (`stopped_`), or something
    // unforeseen was thrown (`gave_up_`, the first such).
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;
    std::exception_ptr gave_up_;

    DF_ArchiveProgress progress_{};
    std::string note_;
    bool out_of_memory_ = false;
    Clock::time_point start_ = Clock::now();
};

constexpr size_t NO_DRAWING = SIZE_MAX;

void Run::plan_places() {
    std::map<std::string, size_t> folders;
    std::map<std::string, size_t> last_of_file;
    folder_of_.reserve(drawings_.size());
    same_file_before_.reserve(drawings_.size());
    for (size_t i = 0; i < drawings_.size(); ++i) {
        const Drawing& d = drawings_[i];
        folder_of_.push_back(
            folders.emplace(pf_split_path(d.path).dir, folders.size()).first->second);
        auto [at, fresh] = last_of_file.emplace(d.key, i);
        same_file_before_.push_back(fresh ? NO_DRAWING : at->second);
        at->second = i;
    }
    running_in_.assign(folders.size(), 0);
}

// Whether drawing `i` may start now: no run converts its file, and every earlier drawing of the
// same file has ended (the later finds it converted, as in order).
bool Run::may_start(size_t i) const {
    if (started_[i] || busy_keys_.count(drawings_[i].key)) return false;
    size_t before = same_file_before_[i];
    return before == NO_DRAWING || ended_[before];
}

void Run::start(size_t i) {
    started_[i] = true;
    busy_keys_.insert(drawings_[i].key);
    ++running_in_[folder_of_[i]];
}

// Called with the lock held.
void Run::ended(size_t i) {
    ended_[i] = true;
    busy_keys_.erase(drawings_[i].key);
    --running_in_[folder_of_[i]];
    key_freed_.notify_all();
}

// The next drawing to convert (see folder_of_); none when every one has started or the run is
// stopping. Waits while all that are left must wait for others.
std::optional<size_t> Run::take(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (stopping_) return std::nullopt;
        while (first_unstarted_ < drawings_.size() && started_[first_unstarted_])
            ++first_unstarted_;
        if (first_unstarted_ == drawings_.size()) return std::nullopt;
        // How far ahead a drawing of another folder is taken: its outcome waits until those
        // before it are handed over.
        const size_t ahead = first_unstarted_ + std::max<size_t>(256, size_t{32} * jobs_);
        size_t next = NO_DRAWING;
        for (size_t i = first_unstarted_; i < drawings_.size(); ++i) {
            if (!may_start(i)) continue;
            if (next == NO_DRAWING) next = i;
            if (running_in_[folder_of_[i]] == 0) {
                next = i;
                break;
            }
            if (i >= ahead) break;
        }
        if (next != NO_DRAWING) {
            start(next);
            return next;
        }
        key_freed_.wait(lock);
    }
}

// One drawing's run; whatever it throws becomes the drawing's failure.
Outcome Run::run_one(size_t i) {
    const Drawing& d = drawings_[i];
    try {
        return convert_one(i, d, options_, callbacks_);
    } catch (const std::bad_alloc&) {
        Outcome o = failed(i, d, OUT_OF_MEMORY);
        o->report.out_of_memory = true;
        return o;
    } catch (const std::exception& e) {
        return failed(i, d, std::string(DF_CONVERT_TITLE) + ": " + e.what());
    }
}

// Each worker, the calling thread among them. Nothing leaves it: what it cannot handle stops
// the run (give_up), so that a thread never ends the process.
void Run::work() {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        while (std::optional<size_t> i = take(lock)) {
            lock.unlock();
            Outcome o = run_one(*i);
            bool completed = true;
            try {
                complete(*o, dry_run_, options_.verify);
            } catch (const std::bad_alloc&) {
                completed = false;
            }
            lock.lock();
            ended(*i);
            try {
                if (completed) finish(*i, std::move(o));
            } catch (const std::bad_alloc&) {
                completed = false;
            }
            if (!completed) out_of_memory_ = true; // its outcome is lost; the status says so
        }
    } catch (...) {
        give_up(std::current_exception());
    }
}

// No drawing starts from now on; the first cause is kept for the run's last message.
void Run::give_up(std::exception_ptr what) noexcept {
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

// Calls a callback (with the lock held). A nonzero return stops the run; what a C++ callback
// throws is memory running out (the run goes on) or a failure that stops it.
template <typename Call> void Run::call(Call&& call) {
    try {
        if (call() != 0) {
            stopped_ = true;
            stopping_ = true;
            key_freed_.notify_all();
        }
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    } catch (...) {
        stopping_ = true;
        if (!gave_up_) gave_up_ = std::current_exception();
        key_freed_.notify_all();
    }
}

const DF_ArchiveProgress& Run::progress_now() {
    progress_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return progress_;
}

// Hands the outcome of drawing `i` over, and keeps it in `handed` until the progress is told.
void Run::hand_over(size_t i, std::vector<Outcome>& handed) {
    Outcome o = std::move(pending_[i]);
    if (callbacks_.outcome != nullptr)
        call([&] { return callbacks_.outcome(callbacks_.context, o.get()); });
    handed.push_back(std::move(o));
}

// Called with the lock held.
void Run::finish(size_t i, Outcome o) {
    const Drawing& d = drawings_[i];
    if (report_ != nullptr) {
        *report_ << o->report_line << "\n";
        report_->flush(); // what a killed run finished stays in the report
    }
    ++progress_.done;
    progress_.bytes_done += d.size;
    if (o->report.out_of_memory) out_of_memory_ = true;
    switch (o->status) {
    case DF_ARCHIVE_CONVERTED: ++progress_.converted; break;
    case DF_ARCHIVE_WOULD_CONVERT: ++progress_.would_convert; break;
    case DF_ARCHIVE_ALREADY_CONVERTED: ++progress_.already_converted; break;
    case DF_ARCHIVE_FAILED: ++progress_.failed; break;
    case DF_ARCHIVE_SKIPPED_LINK: ++progress_.skipped_links; break;
    }
    const DF_ArchiveOutcome* ended = o.get();
    pending_[i] = std::move(o);
    std::vector<Outcome> handed;
    while (next_handed_ < drawings_.size() && pending_[next_handed_])
        hand_over(next_handed_++, handed);
    if (callbacks_.progress != nullptr)
        call([&] { return callbacks_.progress(callbacks_.context, &progress_now(), ended); });
}

// Stops the run and waits for every worker thread: on the way out of run() by an exception,
// so that no thread outlives the run.
void Run::stop_and_join(std::vector<std::thread>& threads) noexcept {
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

void Run::run(DF_ArchiveResult& result, std::string& failure) {
    size_t workers = std::min<size_t>(jobs_, drawings_.size());
    // The workers hold their processors from start to end, between drawings too: a drawing
    // starts a page helper only where they leave one free.
    struct Declared {
        int n;
        explicit Declared(size_t workers) : n(static_cast<int>(workers)) { DF_DeclareRunWorkers(n); }
        ~Declared() { DF_DeclareRunWorkers(-n); }
    } declared(workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    struct Joiner {
        Run& run;
        std::vector<std::thread>& threads;
        ~Joiner() { run.stop_and_join(threads); }
    } joiner{*this, threads};
    {
        // The workers wait for this lock, so the start is told before any drawing ends.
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
        progress_.jobs = static_cast<unsigned>(workers);
        progress_.jobs_running = static_cast<unsigned>(workers == 0 ? 0 : threads.size() + 1);
        if (refused) {
            note_ = "running " + std::to_string(threads.size() + 1) + " of " +
                    std::to_string(workers) + " jobs (cannot start a thread: " + why + ")";
            progress_.note = note_.c_str();
        }
        if (callbacks_.start != nullptr)
            call([&] { return callbacks_.start(callbacks_.context, &progress_now()); });
    }
    work();
    for (std::thread& t : threads) t.join();

    {
        // After a stop, drawings that ended behind one that never started are handed over.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Outcome> handed;
        for (; next_handed_ < drawings_.size(); ++next_handed_)
            if (pending_[next_handed_]) hand_over(next_handed_, handed);
    }

    result.drawings = progress_.drawings;
    result.converted = progress_.converted;
    result.would_convert = progress_.would_convert;
    result.already_converted = progress_.already_converted;
    result.failed = progress_.failed;
    result.skipped_links = progress_.skipped_links;
    result.seconds = progress_now().seconds;
    int status = out_of_memory_ ? 2 : progress_.failed > 0 ? 1 : 0;
    result.end = DF_ARCHIVE_END_FINISHED;
    if (stopped_) {
        result.end = DF_ARCHIVE_END_STOPPED;
        status = std::max(status, 1);
    }
    if (gave_up_) {
        result.end = DF_ARCHIVE_END_FAILED;
        try {
            std::rethrow_exception(gave_up_);
        } catch (const std::bad_alloc&) {
            failure = OUT_OF_MEMORY;
            out_of_memory_ = true;
            status = 2;
        } catch (const std::exception& e) {
            failure = e.what();
            status = std::max(status, 1);
        } catch (...) {
            failure = UNKNOWN_FAILURE;
            status = std::max(status, 1);
        }
    } else if (stopping_ && !stopped_) {
        // Stopped by a failure whose cause could not be kept (give_up).
        result.end = DF_ARCHIVE_END_FAILED;
        failure = UNKNOWN_FAILURE;
        status = std::max(status, 1);
    }
    result.out_of_memory = out_of_memory_ ? 1 : 0;
    result.exit_status = status;
}

// ---------------------------------------------------------------------------------------------
// The public functions

// The texts a result points to.
struct Texts {
    std::string message;
    std::string report_problem;
};

void convert_archive(const DF_ArchiveOptions& o, const DF_ArchiveCallbacks& callbacks,
                     DF_ArchiveResult& result, Texts& texts) {
    if (o.path_count == 0 && o.list == nullptr) {
        // No drawing named at all: the conversion says so, as it always has.
        pf_message_sink previous = pf_swap_message_sink(
            [&texts](const char* title, const char* text) {
                texts.message = std::string(title) + ": " + text;
            });
        DF_ConvertRun(nullptr);
        pf_set_message_sink(std::move(previous));
        result.end = DF_ARCHIVE_END_NOTHING_NAMED;
        result.exit_status = 1;
        return;
    }
    if (o.shard_count > 0 && o.shard_index >= o.shard_count) {
        texts.message = "no shard " + std::to_string(o.shard_index) + " of " +
                        std::to_string(o.shard_count) + " (shards count from 0)";
        result.end = DF_ARCHIVE_END_FAILED;
        result.exit_status = 1;
        return;
    }
    bool archive = o.list != nullptr;
    for (size_t i = 0; i < o.path_count; ++i)
        if (path_at(o, i)[0] != '\0' && pf_stat(path_at(o, i)).directory) archive = true;

    std::vector<Drawing> drawings;
    if (!gather(o, drawings, texts.message)) {
        result.end = DF_ARCHIVE_END_LIST_UNREADABLE;
        result.exit_status = 1;
        return;
    }
    const bool reporting = o.report != nullptr && o.report[0] != '\0';
    std::ofstream report;
    if (reporting) {
        report.open(o.report, std::ios::binary | std::ios::trunc);
        if (!report) {
            texts.message = std::string("cannot write the report ") + o.report + " (" +
                            pf_error_text(errno) + ")";
            result.end = DF_ARCHIVE_END_REPORT_UNWRITABLE;
            result.exit_status = 1;
            return;
        }
    }
    Run run(o, callbacks, std::move(drawings), reporting ? &report : nullptr, archive);
    result.archive = archive ? 1 : 0;
    run.run(result, texts.message);
    if (report.is_open()) {
        report.close();
        if (!report) {
            texts.report_problem = std::string("cannot write the report ") + o.report;
            if (result.exit_status == 0) result.exit_status = 1;
        }
    }
}

const char* text_or_null(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

const char* DF_ArchiveStatusName(DF_ArchiveStatus status) {
    switch (status) {
    case DF_ARCHIVE_CONVERTED: return "converted";
    case DF_ARCHIVE_ALREADY_CONVERTED: return "already-converted";
    case DF_ARCHIVE_FAILED: return "failed";
    case DF_ARCHIVE_WOULD_CONVERT: return "would-convert";
    case DF_ARCHIVE_SKIPPED_LINK: return "skipped-link";
    }
    return "failed";
}

DF_ArchiveStatus DF_ArchiveOutcomeStatus(const DF_ArchiveOutcome* o) { return o->status; }
const char* DF_ArchiveOutcomePath(const DF_ArchiveOutcome* o) { return o->path.c_str(); }
size_t DF_ArchiveOutcomeIndex(const DF_ArchiveOutcome* o) { return o->index; }
size_t DF_ArchiveOutcomeLineCount(const DF_ArchiveOutcome* o) { return o->lines.size(); }

const char* DF_ArchiveOutcomeLine(const DF_ArchiveOutcome* o, size_t i) {
    return i < o->lines.size() ? o->lines[i].c_str() : nullptr;
}

const char* DF_ArchiveOutcomeMessage(const DF_ArchiveOutcome* o) {
    return text_or_null(o->message);
}

const DF_ArchiveCounts* DF_ArchiveOutcomeCounts(const DF_ArchiveOutcome* o) { return &o->counts; }

const char* DF_ArchiveOutcomeLegacyPath(const DF_ArchiveOutcome* o) {
    return o->report.legacy_path.c_str();
}

const char* DF_ArchiveOutcomeBackupPath(const DF_ArchiveOutcome* o) {
    return o->report.old_path.c_str();
}

const char* DF_ArchiveOutcomeFirstDamage(const DF_ArchiveOutcome* o) {
    return o->report.first_damage.c_str();
}

size_t DF_ArchiveOutcomeDroppedPropertyCount(const DF_ArchiveOutcome* o) {
    return o->properties.size();
}

const char* DF_ArchiveOutcomeDroppedProperty(const DF_ArchiveOutcome* o, size_t i,
                                             int64_t* count) {
    if (i >= o->properties.size()) return nullptr;
    if (count != nullptr) *count = o->properties[i].second;
    return o->properties[i].first.c_str();
}

const char* DF_ArchiveOutcomeReportLine(const DF_ArchiveOutcome* o) {
    return o->report_line.c_str();
}

int DF_ArchiveConvert(const DF_ArchiveOptions* options, const DF_ArchiveCallbacks* callbacks,
                      DF_ArchiveResult* result) {
    DF_ArchiveResult local{};
    DF_ArchiveResult& r = result != nullptr ? *result : local;
    r = DF_ArchiveResult{};
    static const DF_ArchiveOptions no_options{};
    static const DF_ArchiveCallbacks no_callbacks{};
    const DF_ArchiveOptions& o = options != nullptr ? *options : no_options;
    const DF_ArchiveCallbacks& c = callbacks != nullptr ? *callbacks : no_callbacks;
    // What the run did not foresee ends it with the exit status, not an abort. Short of
    // memory, the texts are static ones.
    Texts* texts = nullptr;
    const char* fixed = nullptr;
    try {
        std::unique_ptr<Texts> owned = std::make_unique<Texts>();
        texts = owned.get();
        r.texts = owned.release();
        convert_archive(o, c, r, *texts);
    } catch (const std::bad_alloc&) {
        r.end = DF_ARCHIVE_END_FAILED;
        r.out_of_memory = 1;
        r.exit_status = 2;
        fixed = OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        r.end = DF_ARCHIVE_END_FAILED;
        r.exit_status = 1;
        try {
            if (texts != nullptr) texts->message = e.what();
        } catch (...) {
            fixed = UNKNOWN_FAILURE;
        }
    } catch (...) {
        r.end = DF_ARCHIVE_END_FAILED;
        r.exit_status = 1;
        fixed = UNKNOWN_FAILURE;
    }
    if (texts != nullptr) {
        r.message = text_or_null(texts->message);
        r.report_problem = text_or_null(texts->report_problem);
    }
    if (fixed != nullptr) r.message = fixed;
    int status = r.exit_status;
    if (result == nullptr) DF_ArchiveResultFree(&local);
    return status;
}

void DF_ArchiveResultFree(DF_ArchiveResult* result) {
    if (result == nullptr) return;
    delete static_cast<Texts*>(result->texts);
    result->texts = nullptr;
    result->message = nullptr;
    result->report_problem = nullptr;
}

unsigned DF_ArchiveJobs(unsigned jobs) { return jobs != 0 ? jobs : pf_cpu_count(); }

unsigned DF_ArchiveShardOf(const char* relative_path, unsigned shard_count) {
    if (shard_count == 0) return 0;
    uint64_t hash = 14695981039346656037ull; // FNV-1a, 64 bits
    for (const char* p = relative_path != nullptr ? relative_path : ""; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    return static_cast<unsigned>(hash % shard_count);
}

int DF_ArchiveIsDrawingName(const char* name) {
    return name != nullptr && is_drawing_name(name) ? 1 : 0;
}
