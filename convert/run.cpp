// convert/run.cpp -- the conversion run: the argument, the legacy load, the working drawing,
// the symbol origins and the valid area, the conversion passes over the legacy segments,
// recentring, and putting the new drawing in the legacy file's place.
//
// The input's name is never empty and never holds a partial drawing. The run opens the
// drawing's folder once and works relative to it: the folder may be shared, and anyone who can
// write it may swap any name in it for a symbolic link at any moment. So no name is ever opened
// twice, no link is followed at the last step, and files are written only through the
// descriptors that created them.
//
// The run holds the legacy file locked (an exclusive lock on its inode, checked again once it
// is granted) from before it reads it until the new drawing has its name: a second run of the
// same drawing waits and then finds it converted. The new drawing is written, synced and given
// the input's mode and owner in a private folder beside the input (".NAME.dfconvert",
// mode 0700, which no one else can change), locked while the run holds it; then the input gets
// its ".dro" name as a second hard link (or, where no link can be made, a synced copy), and the
// new file is renamed from the private folder over the input. Before and after each step the
// run checks that the names hold its own files. A run killed at any moment leaves the untouched
// input, the finished conversion with its ".dro", or the input with a ".dro" that is the same
// file or a copy of it, which the next run finishes; the next run also removes what killed runs
// left (what nobody holds locked).
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/page_helper.h"
#include "convert/verify.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_extents.h"
#include "dfdraw/df.h"
#include "platform/platform.h"

#include <unistd.h>

namespace {

constexpr size_t SEGMENT_NAME_SIZE = 80; // names are cut to 79 characters
constexpr int32_t MIDDLE = 0x7fffff;      // the middle of the current coordinate range
constexpr int32_t TOP = 0xffffff;         // its top
constexpr char OLD_EXTENSION[] = ".dro";
constexpr char REDUCED_EXTENSION[] = ".MMM";
constexpr char TEMP_MARK[] = ".dfconvert-";
constexpr char UNKNOWN_PRIMITIVE[] = "DF_ConvertPrimitive: Unknown primitive";
constexpr char OUT_OF_MEMORY[] = "Out of Memory!";

// The legacy path for the argument: ".drw" is added when it has no extension.
std::string legacy_path_for(const std::string& argument) {
    pf_path_parts p = pf_split_path(argument);
    if (p.ext.empty()) p.ext = ".drw";
    return pf_make_path(p.drive, p.dir, p.base, p.ext);
}

std::string with_extension(const std::string& path, const char* ext) {
    pf_path_parts p = pf_split_path(path);
    return pf_make_path(p.drive, p.dir, p.base, ext);
}

// The library's reports while a run goes on. A damaged drawing can make a reader report the
// same problem thousands of times, and a run short of memory would report every allocation
// that fails; so reports are gathered and shown once each, with a count when repeated, when the
// run ends (before its own message). "Unknown primitive" reports name one record each and are
// shown as they come.
class ReportGate {
  public:
    ReportGate() {
        previous_ = pf_swap_message_sink(
            [this](const char* title, const char* text) { take(title, text); });
    }
    ~ReportGate() { release(); }
    ReportGate(const ReportGate&) = delete;
    ReportGate& operator=(const ReportGate&) = delete;

    bool out_of_memory() const { return out_of_memory_; }

    // Puts the previous sink back and shows what was gathered.
    void release() noexcept {
        if (released_) return;
        released_ = true;
        pf_swap_message_sink(std::move(previous_));
        for (const Gathered& g : gathered_) {
            bool plain = g.count == 1 || g.text == OUT_OF_MEMORY;
            if (!plain) {
                try {
                    std::string text = g.text + " (" + std::to_string(g.count) + " times)";
                    pf_message_box(g.title.c_str(), text.c_str());
                    continue;
                } catch (const std::bad_alloc&) {
                    // shown without its count
                }
            }
            pf_message_box(g.title.c_str(), g.text.c_str());
        }
        gathered_.clear();
    }

  private:
    struct Gathered {
        std::string title;
        std::string text;
        uint64_t count;
    };

    void take(const char* title, const char* text) {
        if (std::strcmp(text, OUT_OF_MEMORY) == 0) out_of_memory_ = true;
        if (std::strncmp(text, UNKNOWN_PRIMITIVE, sizeof UNKNOWN_PRIMITIVE - 1) == 0) {
            pf_message_to(previous_, title, text);
            return;
        }
        for (Gathered& g : gathered_)
            if (g.title == title && g.text == text) {
                ++g.count;
                return;
            }
        try {
            gathered_.push_back({title, text, 1});
        } catch (const std::bad_alloc&) {
            pf_message_to(previous_, title, text); // shown at once rather than lost
        }
    }

    pf_message_sink previous_;
    std::vector<Gathered> gathered_;
    bool out_of_memory_ = false;
    bool released_ = false;
};

// The run's failure: what to report.
struct Failure {
    std::string text;
};

// A descriptor, closed when its owner goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) pf_close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// The names of the private folder of a run: ".NAME.dfconvert-" and six characters, or, for a
// name too long for that, ".dfconvert-" with a digest of the name. Both are looked for when
// leftovers are removed.
std::string work_prefix(const std::string& name) { return "." + name + TEMP_MARK; }

std::string short_work_prefix(const std::string& name) {
    uint64_t h = 14695981039346656037ull; // FNV-1a: the same name gives the same digest
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(TEMP_MARK) + hex + "-";
}

constexpr size_t WORK_SUFFIX = 6;

// The usual name of the private folder of a run of `name`: ".NAME.dfconvert", or for a name too
// long for that, ".dfconvert-" with the digest. One name per drawing, so that a run (which holds
// the drawing's lock) finds what a killed run left with one look, without listing the folder.
std::string usual_work_name(int dirfd, const std::string& name) {
    std::string usual = "." + name + ".dfconvert";
    if (usual.size() <= pf_name_max(dirfd)) return usual;
    std::string shorter = short_work_prefix(name);
    shorter.pop_back(); // the dash
    return shorter;
}

// A folder of the run's own beside the target, reachable by no one else, that holds the files
// the run writes until they take their names. Everything in it that was not moved out goes when
// the run ends, and the folder with it.
class WorkFolder {
  public:
    WorkFolder() = default;
    ~WorkFolder() { discard(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Makes the folder in `dirfd` for the target `name`: under the drawing's usual name for it
    // (`usual`, from usual_work_name),
    // else (that name is taken by something that is not a leftover of this drawing's runs)
    // under a name with six random characters. False (errno set) when none can be made.
    bool create(int dirfd, const std::string& name, std::string usual) {
        if (adopt(dirfd, usual, pf_make_private_folder(dirfd, usual))) return true;
        if (errno != EEXIST) return false;
        std::string prefix = work_prefix(name);
        if (prefix.size() + WORK_SUFFIX > pf_name_max(dirfd)) prefix = short_work_prefix(name);
        static const char LETTERS[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = prefix;
            uint64_t r = random_bits();
            for (size_t i = 0; i < WORK_SUFFIX; ++i, r /= 62) candidate += LETTERS[r % 62];
            if (adopt(dirfd, candidate, pf_make_private_folder(dirfd, candidate))) return true;
            if (errno != EEXIST) return false;
        }
        return false;
    }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // A new file `entry` in the folder, open and locked; -1 when it cannot be made.
    int add(const std::string& entry) {
        // Room and name first: nothing may fail between making the file and noting it.
        files_.reserve(files_.size() + 1);
        std::string name = entry;
        int fd = pf_create_entry(fd_, name);
        if (fd < 0) return -1;
        if (pf_lock(fd, false) != PF_LOCK_OK) {
            pf_close(fd);
            pf_remove_entry(fd_, entry);
            return -1;
        }
        files_.push_back({std::move(name), fd, false});
        return fd;
    }
    // The file `entry` has been moved out of the folder: nothing to remove.
    void placed(const std::string& entry) {
        for (File& f : files_)
            if (f.entry == entry) f.placed = true;
    }
    void discard() {
        if (fd_ < 0) return;
        for (File& f : files_) {
            if (!f.placed) pf_remove_entry(fd_, f.entry);
            pf_close(f.fd); // the lock goes with the descriptor
        }
        files_.clear();
        pf_close(fd_);
        fd_ = -1;
        pf_remove_folder_entry(dirfd_, name_);
    }

  private:
    bool adopt(int dirfd, std::string& name, int fd) {
        if (fd < 0) return false;
        dirfd_ = dirfd;
        name_ = std::move(name); // no allocation once the folder exists
        fd_ = fd;
        return true;
    }
    static uint64_t random_bits() {
        static thread_local uint64_t state = 0;
        if (state == 0) {
            state = reinterpret_cast<uintptr_t>(&state) ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 32);
        }
        state ^= state << 13; // xorshift: distinct names, not secrets (O_EXCL guards the rest)
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    struct File {
        std::string entry;
        int fd;
        bool placed;
    };
    int dirfd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::vector<File> files_;
};

// Removes the private folder `entry` of `dirfd` that a killed run left, with the files in it,
// unless a live run holds one of them locked. Only a private folder of this process's user:
// another user's folder of that name is not looked into.
void remove_private_folder(int dirfd, const std::string& entry) {
    Descriptor sub(pf_open_subfolder(dirfd, entry));
    if (!sub) return;
    pf_file_info info = pf_fstat_info(sub.get());
    if (info.uid != static_cast<uint32_t>(::geteuid()) || (info.mode & 077) != 0) return;
    std::vector<pf_dir_entry> inside;
    int err = 0;
    pf_read_folder(sub.get(), inside, err);
    std::vector<std::unique_ptr<Descriptor>> held; // locks kept until the files are gone
    for (const pf_dir_entry& f : inside) {
        auto d = std::make_unique<Descriptor>(pf_open_entry(sub.get(), f.name));
        // A file whose lock cannot be taken (held, or no locks here) may be a live run's.
        if (*d && pf_lock(d->get(), false) != PF_LOCK_OK) return;
        held.push_back(std::move(d));
    }
    for (const pf_dir_entry& f : inside) pf_remove_entry(sub.get(), f.name);
    pf_remove_folder_entry(dirfd, entry);
}

// Removes what killed runs of the target `name` left in `dirfd`: private folders and, from
// older versions, single temporary files, each only when nobody holds its files locked. The
// caller holds the drawing's lock, so no live run of this drawing is among them.
void remove_leftovers(int dirfd, const std::string& name, const std::string& usual) {
    const std::string prefixes[] = {work_prefix(name), short_work_prefix(name)};
    std::vector<pf_dir_entry> entries;
    int err = 0;
    if (!pf_read_folder(dirfd, entries, err) && entries.empty()) return;
    for (const pf_dir_entry& e : entries) {
        bool ours = e.name == usual;
        for (const std::string& p : prefixes)
            if (e.name.size() == p.size() + WORK_SUFFIX && e.name.compare(0, p.size(), p) == 0)
                ours = true;
        if (!ours || e.symlink) continue;
        if (!e.directory) {
            Descriptor f(pf_open_entry(dirfd, e.name));
            if (f && pf_fstat_info(f.get()).regular && pf_lock(f.get(), false) == PF_LOCK_OK)
                pf_remove_entry(dirfd, e.name);
            continue;
        }
        remove_private_folder(dirfd, e.name);
    }
}

// Gives the synced file `fd` the mode and owner of the input (`input`). The owner only where the
// process may give it; a file whose owner cannot be kept is still the user's own.
bool finish_file(int fd, const pf_file_info& input) {
    if (!pf_fsync(fd)) return false;
    if (!pf_fchmod(fd, input.mode)) return false;
    pf_file_info now = pf_fstat_info(fd);
    if (now.uid != input.uid || now.gid != input.gid) {
        if (pf_fchown(fd, input.uid, input.gid) == PF_OWNER_FAILED) return false;
        // A change of owner may clear the set-id bits; the mode goes on again.
        if (!pf_fchmod(fd, input.mode)) return false;
    }
    return true;
}

// True when the open files `a` and `b` hold the same bytes.
bool same_content(int a, int b) {
    pf_file_info ia = pf_fstat_info(a), ib = pf_fstat_info(b);
    if (!ia.exists || !ib.exists || ia.size != ib.size) return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (int64_t at = 0; at < ia.size;) {
        int64_t n = pf_read_at(a, x.data(), x.size(), at);
        if (n <= 0 || pf_read_at(b, y.data(), static_cast<size_t>(n), at) != n) return false;
        if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
        at += n;
    }
    return true;
}

// Measures every symbol segment of `legacy` (its origin, the centre of its extents, becomes the
// zero point of its converted records) and sets the valid area of this thread's legacy reads:
// 120 units beyond the legacy limits.
void measure_symbols_and_set_area(LegacyFile* legacy) {
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_ANY)) {
        if (LegacySegmentKind(seg) == LEGACY_KIND_SYMBOL) LegacySegmentExtents(seg);
    }
    int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    LegacyGetLimits(legacy, &x0, &y0, &x1, &y1);
    LegacyRect area{0, 0, x1 + 120, y1 + 120};
    LegacySetValidArea(&area);
}

// The centre the conversion moves to the middle of the current range: from the drawing's
// extents (the legacy limits widened by every layer), the left (top) edge counting twice, as
// the format's converter has always placed drawings; for drawings whose limits start at 0 it is
// the midpoint.
void drawing_centre(LegacyFile* legacy, int32_t& cx, int32_t& cy) {
    int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    LegacyGetLimits(legacy, &x0, &y0, &x1, &y1); // widened below by every layer's extents
    LegacyDrawingExtents(legacy, &y0, &x0, &x1, &y1);
    cx = (x1 + x0 + 1) / 2 + x0;
    cy = (y1 + y0 + 1) / 2 + y0;
}

class Run {
  public:
    Run(DF_ConvertReport& r, const DF_ConvertOptions& opt, const DF_RunHints& hints,
        ReportGate& gate)
        : r_(r), opt_(opt), hints_(hints), gate_(gate) {}
    ~Run() {
        if (drawing_) DF_Close(drawing_);
        if (legacy_) LegacyClose(legacy_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The whole run; false after a failure whose text is in `failure` (empty: the library
    // reported it already).
    bool go(const char* argument);
    Failure failure;

  private:
    bool fail(std::string text) {
        failure.text = std::move(text);
        return false;
    }
    bool out_of_memory() {
        if (!gate_.out_of_memory()) return false;
        r_.out_of_memory = true;
        return true;
    }
    bool open_place();
    bool hold_drawing();
    bool hold_for_recovery();
    bool load();
    bool place_old_file(bool& made);
    bool copy_old_file(WorkFolder& work, bool& made);
    bool accept_existing_old();
    void undo_old_file(bool made);
    static int fill_layer(DF_Segment* source, DF_Segment* target, void* context);
    bool create_working_drawing();
    bool check_place();
    bool convert_segments();
    bool convert_records(LegacySegment* from, DF_Segment* to, int symbol);
    void count(DF_RecordFate fate, const std::string& property, const LegacySegment* from);
    void recentre();
    bool check_accounting();
    bool prove(int fd);
    bool put_in_place();

    DF_ConvertReport& r_;
    const DF_ConvertOptions& opt_;
    const DF_RunHints& hints_;
    ReportGate& gate_;
    LegacyFile* legacy_ = nullptr;
    DF_File* drawing_ = nullptr;
    int32_t dx_ = 0, dy_ = 0; // the move of every layer record
    // The legacy layer whose records each layer of the working drawing gets: the last of those
    // with its name, as converting them in turn would leave it.
    std::unordered_map<DF_Segment*, LegacySegment*> layers_;
    DF_LayerWriting writing_; // what the writing of the layers keeps from record to record

    Descriptor folder_;     // the target's folder, which every step works in
    std::string name_;      // the target's name in it
    std::string old_name_;  // "plan.dro"
    Descriptor held_;       // the legacy file, locked from before it is read until the end
    pf_file_info input_;    // what it was when it was locked
    bool recovering_ = false; // the target's name is empty: an older version's run is finished
    pf_file_info old_made_;   // the ".dro" this run made: the link or the copy
    bool locked_ = true;      // the lock was granted (not a file system without locks)
    std::string usual_work_;  // the usual name of this drawing's private folder
    // Maps the run's fresh memory in on a processor of its own, for a large drawing where one
    // is free; stopped before the run's drawings go (it is the last member).
    std::unique_ptr<DF_PageHelper> helper_;
};


// The target's folder, opened once: every later step works relative to it.
bool Run::open_place() {
    r_.legacy_path = legacy_path_for(r_.legacy_path);
    // A drawing named through a symbolic link is converted where it lives, so that the link
    // keeps pointing at it.
    r_.target_path = r_.legacy_path;
    if (pf_lstat(r_.legacy_path).symlink) {
        std::string real = pf_real_path(r_.legacy_path);
        if (real.empty()) {
            // A link to nothing: the drawing is missing, as it is for a missing name.
            DF_Error = DF_ERR_FILE_ACCESS;
            return fail("File access error");
        }
        r_.target_path = real;
    }
    pf_path_parts parts = pf_split_path(r_.target_path);
    name_ = parts.base + parts.ext;
    old_name_ = parts.base + OLD_EXTENSION;
    r_.old_path = with_extension(r_.target_path, OLD_EXTENSION);
    // The folder as it really is, so that a link to it that the user named is followed, and no
    // link swapped in afterwards is.
    std::string dir = parts.dir.empty() ? std::string(".") : parts.dir;
    std::string real_dir = pf_real_path(dir);
    folder_.reset(pf_open_folder(real_dir.empty() ? dir : real_dir));
    if (!folder_) {
        DF_Error = DF_ERR_FILE_ACCESS;
        return fail("File access error (" + pf_error_text(errno) + ")");
    }
    return true;
}

// Opens the legacy file and takes its lock; once granted, the name must still hold the file
// that was locked (another run may have put its conversion there meanwhile), else the name is
// opened again.
bool Run::hold_drawing() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        held_.reset(pf_open_entry(folder_.get(), name_));
        if (!held_) {
            int err = errno;
            DF_Error = DF_ERR_FILE_ACCESS;
            if (err == ENOENT && hold_for_recovery()) return true;
            if (!failure.text.empty()) return false;
            if (err == ENOENT) return fail("File access error");
            if (err == ELOOP) return fail("File access error (the name is a symbolic link)");
            return fail("File access error (" + pf_error_text(err) + ")");
        }
        input_ = pf_fstat_info(held_.get());
        if (!input_.exists) {
            DF_Error = DF_ERR_READ;
            return fail("Cannot read file (" + pf_error_text(errno) + ")");
        }
        if (!input_.regular) {
            DF_Error = DF_ERR_FILE_ACCESS;
            return fail("Not a regular file");
        }
        switch (pf_lock(held_.get(), !opt_.no_wait)) {
        case PF_LOCK_OK: break;
        case PF_LOCK_BUSY:
            r_.busy = true;
            return fail("busy: another run is converting this drawing");
        case PF_LOCK_FAILED:
            // A file system without locks: the run goes on as runs always did there.
            locked_ = false;
            break;
        }
        if (pf_same_file(pf_entry_info(folder_.get(), name_), input_)) return true;
    }
    return fail("File access error (the drawing keeps being replaced)");
}

// The state an older version could leave when killed between its two renames: no drawing under
// the name, the legacy file as ".dro", and the finished temporary file beside them. The run then
// converts the ".dro" into the empty name. False (nothing held) when that is not the state.
bool Run::hold_for_recovery() {
    bool leftover = false;
    std::vector<pf_dir_entry> entries;
    int err = 0;
    pf_read_folder(folder_.get(), entries, err);
    const std::string prefix = work_prefix(name_);
    for (const pf_dir_entry& e : entries)
        if (!e.directory && !e.symlink && e.name.size() == prefix.size() + WORK_SUFFIX &&
            e.name.compare(0, prefix.size(), prefix) == 0)
            leftover = true;
    if (!leftover) return false;
    held_.reset(pf_open_entry(folder_.get(), old_name_));
    if (!held_) return false;
    input_ = pf_fstat_info(held_.get());
    if (!input_.regular) return false;
    if (pf_lock(held_.get(), !opt_.no_wait) == PF_LOCK_BUSY) {
        r_.busy = true;
        return fail("busy: another run is converting this drawing");
    }
    if (!pf_same_file(pf_entry_info(folder_.get(), old_name_), input_) ||
        pf_entry_info(folder_.get(), name_).exists)
        return fail("File access error (the drawing keeps being replaced)");
    recovering_ = true;
    return true;
}

bool Run::load() {
    if (!open_place() || !hold_drawing()) return false;
    usual_work_ = usual_work_name(folder_.get(), name_); // asked of the file system once a run
    // A run killed just after its drawing took its name leaves its private folder, empty; the
    // next run of the drawing, whatever it finds, removes it (one look: the folder's usual name).
    // Only under the drawing's lock, so that it is no live run's.
    if (locked_ && !opt_.dry_run) {
        if (pf_entry_info(folder_.get(), usual_work_).directory)
            remove_private_folder(folder_.get(), usual_work_);
    }
    r_.bytes_in = input_.size;
    helper_ = DF_PageHelper::start(static_cast<uint64_t>(std::max<int64_t>(input_.size, 0)));
    legacy_ = LegacyLoadFd(held_.get(), r_.target_path.c_str());
    if (legacy_ == nullptr) {
        if (DF_Error == DF_ERR_NO_MEMORY) r_.out_of_memory = true;
        // Every refusal of the loader sets an error code but that of a drawing in the current
        // format, and the run starts without one.
        if (DF_Error == DF_ERR_NONE) r_.already_converted = true;
        return false; // the loader reported why
    }
    return true;
}

// The working drawing, in memory alone: nothing is made in the temporary directory. Its
// layers are converted straight into the saved drawing at the end (fill_layer).
bool Run::create_working_drawing() {
    drawing_ = DF_CreateInMemory("UNT", "CNVRTED");
    if (drawing_ == nullptr) {
        if (out_of_memory() || DF_Error == DF_ERR_NO_MEMORY) {
            r_.out_of_memory = true;
            return false;
        }
        return fail("Cannot create new file");
    }
    return true;
}

void Run::count(DF_RecordFate fate, const std::string& property, const LegacySegment* from) {
    DF_DroppedRecords& d = r_.dropped;
    switch (fate) {
    case DF_RecordFate::Written: ++r_.written; break;
    case DF_RecordFate::OutsideArea: ++d.outside_area; break;
    case DF_RecordFate::NoConverter: ++d.no_converter; break;
    case DF_RecordFate::SymbolMissing: ++d.symbol_missing; break;
    case DF_RecordFate::SymbolLater: ++d.symbol_later; break;
    case DF_RecordFate::DroppedProperty: ++d.properties[property]; break;
    case DF_RecordFate::Unreadable: ++d.unreadable; break;
    case DF_RecordFate::NotWritten:
        if (d.not_written++ == 0) {
            char name[SEGMENT_NAME_SIZE];
            LegacySegmentName(from, name, sizeof name);
            r_.first_lost_segment = name;
        }
        break;
    }
}

// Converts every primitive record of `from` into `to`. False when memory ran out.
bool Run::convert_records(LegacySegment* from, DF_Segment* to, int symbol) {
    LegacyRewind(from);
    std::string property;
    while (LegacyNextRecord(from) != LEGACY_REC_END) {
        ++r_.primitives;
        DF_RecordFate fate = DF_RecordFate::NotWritten;
        if (to) DF_ConvertPrimitive(legacy_, from, to, symbol, &fate, &property);
        count(fate, property, from);
        if (out_of_memory()) return false;
    }
    return !out_of_memory();
}

bool Run::convert_segments() {
    measure_symbols_and_set_area(legacy_);
    if (out_of_memory()) return false;

    // Every segment exists before any record is converted, made in the order of the passes
    // below, so that an instance finds the symbol it places wherever that stands in the
    // directory.
    char name[SEGMENT_NAME_SIZE];
    for (int layers = 0; layers < 2; ++layers) {
        for (LegacySegment* seg = LegacyNextSegment(legacy_, nullptr, LEGACY_KIND_ANY); seg;
             seg = LegacyNextSegment(legacy_, seg, LEGACY_KIND_ANY)) {
            int kind = LegacySegmentKind(seg);
            if ((kind == LEGACY_KIND_LAYER) != (layers == 1)) continue;
            LegacySegmentName(seg, name, sizeof name);
            // A segment made later would stand elsewhere in the list.
            if (!DF_CreateSegment(drawing_, name, kind))
                return fail(std::string("Cannot create segment ") + name);
        }
    }

    // Every segment that is not a layer, in directory order.
    for (LegacySegment* seg = LegacyNextSegment(legacy_, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy_, seg, LEGACY_KIND_ANY)) {
        int kind = LegacySegmentKind(seg);
        if (kind == LEGACY_KIND_LAYER) continue;
        LegacySegmentName(seg, name, sizeof name);
        int symbol = kind == LEGACY_KIND_SYMBOL ? 1 : 0;
        DF_CreateSegment(drawing_, name, kind);
        DF_Segment* target = DF_FindSegment(drawing_, name, kind);
        r_.segments++;
        if (!convert_records(seg, target, symbol)) return false;
        if (kind == LEGACY_KIND_SYMBOL) DF_ClosePolylineRuns(target);
        if (std::strncmp(name, "POLY", 4) == 0) DF_MarkPolyline(target, 0);
        else if (DF_IsPolygonName(name)) DF_MarkPolyline(target, 1);
    }
    // Every layer segment, which keeps its directory value. Its records go straight into the
    // saved drawing, in their final place (fill_layer); the working drawing holds the layer
    // itself, so that the save makes it in its turn.
    for (LegacySegment* seg = LegacyNextSegment(legacy_, nullptr, LEGACY_KIND_LAYER); seg;
         seg = LegacyNextSegment(legacy_, seg, LEGACY_KIND_LAYER)) {
        LegacySegmentName(seg, name, sizeof name);
        DF_CreateSegment(drawing_, name, LEGACY_KIND_LAYER);
        DF_Segment* target = DF_FindSegment(drawing_, name, LEGACY_KIND_LAYER);
        DF_SetSegmentWord6(target, LegacySegmentValue(seg));
        r_.segments++;
        // A layer that could not be made loses its records, which fails the run.
        if (target == nullptr && !convert_records(seg, nullptr, 0)) return false;
        if (target != nullptr) layers_[target] = seg;
    }
    return !out_of_memory();
}

// Converts the records of the legacy layer that `source` (a layer of the working drawing)
// stands for into `target`, the saved drawing's segment for it: moved to the new centre, with
// state records only for the records written.
int Run::fill_layer(DF_Segment* source, DF_Segment* target, void* context) {
    Run& run = *static_cast<Run*>(context);
    auto found = run.layers_.find(source);
    if (found == run.layers_.end()) return 1;
    LegacySegment* from = found->second;
    LegacyRewind(from);
    std::string property;
    while (LegacyNextRecord(from) != LEGACY_REC_END) {
        ++run.r_.primitives;
        DF_RecordFate fate =
            DF_ConvertPlaced(run.legacy_, from, target, run.dx_, run.dy_, &property, &run.writing_);
        run.count(fate, property, from);
        if (run.out_of_memory()) return 0;
    }
    // Its records are in the new drawing now: the memory that held them goes back, so that the
    // legacy drawing shrinks while the new one grows; unless the run proves the conversion,
    // which walks the legacy drawing as it was loaded (rather than loading it again).
    if (!run.opt_.verify) LegacyReleaseSegment(from);
    return 1;
}

void Run::recentre() {
    int32_t cx = 0, cy = 0;
    drawing_centre(legacy_, cx, cy);

    // New limits around the middle of the current coordinate range.
    DF_Rect limits{std::max(MIDDLE - cx, 0), std::max(MIDDLE - cy, 0),
                   std::min(cx + MIDDLE, TOP), std::min(cy + MIDDLE, TOP)};
    // Geometry left of or above 0 can put the centre below 0, which would store an axis
    // inverted (left past right): it is stored in order, the same span about the middle.
    if (limits.left > limits.right) std::swap(limits.left, limits.right);
    if (limits.top > limits.bottom) std::swap(limits.top, limits.bottom);
    DF_SetLimits(drawing_, &limits);

    // Every layer moves there (as its records are written, fill_layer); symbols stay relative
    // to their origins.
    dx_ = MIDDLE - cx;
    dy_ = MIDDLE - cy;
}

// A run that met damage, or lost a record for a reason the conversion does not intend, does
// not replace the input: it never reports success for less than the whole drawing.
bool Run::check_accounting() {
    r_.damage = LegacyDamageCount(legacy_);
    r_.first_damage = LegacyFirstDamage(legacy_);
    if (r_.dropped.not_written > 0) {
        std::string text = "records lost: " + std::to_string(r_.dropped.not_written) +
                           " could not be written";
        if (!r_.first_lost_segment.empty()) text += ", first in segment " + r_.first_lost_segment;
        return fail(text);
    }
    if (r_.damage == 0) return true;
    std::string damaged = "damaged drawing: " + std::to_string(r_.damage) +
                          (r_.damage == 1 ? " problem" : " problems") + ", first: " +
                          r_.first_damage;
    if (!opt_.salvage) return fail(damaged);
    // A salvage keeps what can be read; a drawing of which not one record could be read has
    // nothing to keep, and an empty drawing under the input's name would pass for a conversion.
    if (r_.primitives == 0) return fail(damaged + "; nothing to salvage: no record could be read");
    return true;
}

// The name the legacy file gets, for reports: "plan.dro".
std::string name_of(const std::string& path) {
    pf_path_parts p = pf_split_path(path);
    return p.base + p.ext;
}

std::string dro_exists(const std::string& old_path) {
    return "Cannot rename original file (" + name_of(old_path) + " exists)";
}

// What a dry run checks in place of putting the drawing there: the input is still the file it
// read, and no other ".dro" stands in the way.
bool Run::check_place() {
    if (recovering_) return true;
    if (!pf_same_file(pf_entry_info(folder_.get(), name_), input_))
        return fail("Cannot save converted file (the drawing was replaced during the run)");
    pf_file_info old = pf_entry_info(folder_.get(), old_name_);
    if (old.exists && !pf_same_file(input_, old)) {
        Descriptor other(pf_open_entry(folder_.get(), old_name_));
        if (!other || !same_content(held_.get(), other.get())) return fail(dro_exists(r_.old_path));
    }
    return true;
}

// A ".dro" that is there already is accepted when it is the legacy file itself (a run was
// stopped after linking it) or a copy of it byte for byte (one was stopped after copying it);
// any other is never replaced.
bool Run::accept_existing_old() {
    pf_file_info old = pf_entry_info(folder_.get(), old_name_);
    if (pf_same_file(old, input_)) return true;
    if (!old.regular) return fail(dro_exists(r_.old_path));
    Descriptor other(pf_open_entry(folder_.get(), old_name_));
    if (!other || !pf_same_file(pf_fstat_info(other.get()), old) ||
        !same_content(held_.get(), other.get()))
        return fail(dro_exists(r_.old_path));
    return true;
}

// Where no hard link can be made, the ".dro" is a copy of the legacy file, complete and synced,
// with its mode, owner and times, that takes its name only when no other file has it.
bool Run::copy_old_file(WorkFolder& work, bool& made) {
    const std::string entry = "legacy";
    int fd = work.add(entry);
    if (fd < 0) return fail("Cannot rename original file (" + pf_error_text(errno) + ")");
    std::vector<char> buf(1 << 20);
    for (int64_t at = 0;;) {
        int64_t n = pf_read_at(held_.get(), buf.data(), buf.size(), at);
        if (n < 0) return fail("Cannot read file (" + pf_error_text(errno) + ")");
        if (n == 0) break;
        if (pf_write(fd, buf.data(), static_cast<size_t>(n)) != n)
            return fail("Cannot rename original file (" + pf_error_text(errno) + ")");
        at += n;
    }
    if (!finish_file(fd, input_) || !pf_copy_times(fd, input_) || !pf_fsync(fd))
        return fail("Cannot rename original file (" + pf_error_text(errno) + ")");
    if (!pf_rename_entry_new(work.fd(), entry, folder_.get(), old_name_)) {
        if (errno == EEXIST) return accept_existing_old();
        return fail("Cannot rename original file (" + pf_error_text(errno) + ")");
    }
    work.placed(entry);
    made = true;
    old_made_ = pf_fstat_info(fd);
    // The name must hold the copy the run made.
    if (!pf_same_file(pf_entry_info(folder_.get(), old_name_), old_made_))
        return fail("Cannot rename original file (" + name_of(r_.old_path) +
                    " was replaced during the run)");
    return true;
}

// The legacy file gets its second name. `made`: this run made it (and takes it back should a
// later step fail).
bool Run::place_old_file(bool& made) {
    made = false;
    if (recovering_) return true; // the legacy file is the ".dro" already
    switch (pf_link_entry(held_.get(), folder_.get(), name_, folder_.get(), old_name_)) {
    case PF_LINK_OK:
        made = true;
        old_made_ = input_;
        if (!pf_same_file(pf_entry_info(folder_.get(), old_name_), input_))
            return fail("Cannot rename original file (" + name_of(r_.old_path) +
                        " is not the drawing: the folder changed during the run)");
        return true;
    case PF_LINK_EXISTS: return accept_existing_old();
    case PF_LINK_UNSUPPORTED: return false; // the caller copies it
    case PF_LINK_FAILED: break;
    }
    return fail("Cannot rename original file (" + pf_error_text(errno) + ")");
}

void Run::undo_old_file(bool made) {
    // Only the name the run made, and only while it still holds the run's file.
    if (!made) return;
    if (pf_same_file(pf_entry_info(folder_.get(), old_name_), old_made_))
        pf_remove_entry(folder_.get(), old_name_);
}

// Reads the written drawing back and compares it with the legacy drawing as it was loaded.
bool Run::prove(int fd) {
    if (DF_VerifyHook != nullptr) DF_VerifyHook(fd);
    DF_Verification v =
        DF_VerifyConversion(fd, r_.bytes_out, held_.get(), r_.target_path.c_str(), &r_, legacy_);
    r_.records_compared = v.records_compared;
    if (v.out_of_memory) {
        r_.out_of_memory = true;
        return false;
    }
    if (!v.passed) return fail("verification failed: " + v.difference);
    r_.verified = true;
    return true;
}

bool Run::put_in_place() {
    const std::string& target = r_.target_path;
    pf_path_parts parts = pf_split_path(target);
    bool reduced = parts.ext == ".mdr" || parts.ext == ".MDR";
    const std::string reduced_name = parts.base + REDUCED_EXTENSION;
    const int dir = folder_.get();

    // What killed runs of this drawing left is removed, only under the drawing's lock (where
    // the file system has locks), so that nothing of a live run is among it. A folder the
    // caller listed without finding any is not listed again (its usual private folder, the one
    // name a killed run of this version leaves, was looked for at the load).
    if (locked_ && !hints_.no_leftovers_listed) {
        remove_leftovers(dir, name_, usual_work_);
        if (reduced) remove_leftovers(dir, reduced_name, usual_work_name(dir, reduced_name));
    }

    WorkFolder work;
    if (!work.create(dir, name_, usual_work_))
        return fail("Cannot create new file (" + pf_error_text(errno) + ")");
    const std::string main_entry = "drawing", reduced_entry = "reduced";
    int main_fd = work.add(main_entry);
    int reduced_fd = reduced ? work.add(reduced_entry) : -1;
    if (main_fd < 0 || (reduced && reduced_fd < 0))
        return fail("Cannot create new file (" + pf_error_text(errno) + ")");
    // A write that fails reports its reason itself ("iDF_Flush: ... (No space left on device)").
    bool saved = DF_SaveToDescriptors(drawing_, main_fd, reduced_fd, fill_layer, this) != 0;
    if (out_of_memory()) return false;
    // Every record has been read and written by now: what the run met decides before anything
    // is moved.
    if (!check_accounting()) return false;
    auto cannot_save = [this](int err) {
        return fail(err != 0 ? "Cannot save converted file (" + pf_error_text(err) + ")"
                             : std::string("Cannot save converted file"));
    };
    if (!saved) return cannot_save(0);
    if (!finish_file(main_fd, input_) || (reduced && !finish_file(reduced_fd, input_)))
        return cannot_save(errno);
    const pf_file_info made_info = pf_fstat_info(main_fd);
    r_.bytes_out = made_info.size;
    // Proved from what the disk gives back, before anything is moved.
    if (opt_.verify && !prove(main_fd)) return false;

    bool made_old = false;
    if (!place_old_file(made_old)) {
        if (!failure.text.empty()) return false;
        if (!copy_old_file(work, made_old)) {
            undo_old_file(made_old);
            return false;
        }
    }
    // The name must still hold the legacy file the run read (or, finishing an older run, be
    // empty): anything else there was put by someone else, and stays.
    pf_file_info now = pf_entry_info(dir, name_);
    if (recovering_ ? now.exists : !pf_same_file(now, input_)) {
        undo_old_file(made_old);
        return fail("Cannot save converted file (the drawing was replaced during the run)");
    }
    if (reduced) {
        if (!pf_rename_entry(work.fd(), reduced_entry, dir, reduced_name)) {
            int err = errno;
            undo_old_file(made_old);
            return cannot_save(err);
        }
        work.placed(reduced_entry);
    }
    bool moved = recovering_ ? pf_rename_entry_new(work.fd(), main_entry, dir, name_)
                             : pf_rename_entry(work.fd(), main_entry, dir, name_);
    if (!moved) {
        int err = errno;
        undo_old_file(made_old);
        return cannot_save(err);
    }
    work.placed(main_entry);
    work.discard(); // the private folder goes at once, empty
    if (!pf_same_file(pf_entry_info(dir, name_), made_info))
        return fail("Cannot save converted file (" + name_ +
                    " was replaced by another file just after the run put the drawing there)");
    if (!pf_fsync_folder(dir)) {
        // The new names may not survive a crash: the legacy drawing takes its name back, so
        // that what the disk holds is what the run reports.
        int err = errno;
        if (pf_same_file(pf_entry_info(dir, old_name_), input_) &&
            pf_rename_entry(dir, old_name_, dir, name_))
            return cannot_save(err);
    }
    return true;
}

bool Run::go(const char* argument) {
    r_.legacy_path = argument;
    // Counted while it goes, so that runs side by side leave no processor to a helper.
    struct Active {
        Active() { DF_NoteRunActive(1); }
        ~Active() { DF_NoteRunActive(-1); }
    } active;
    if (!load()) return false;
    if (!create_working_drawing()) return false;
    if (!convert_segments()) return false;
    recentre();
    if (out_of_memory()) return false;
    if (opt_.dry_run) {
        // Nothing is written: the layers are converted into the working drawing itself, which
        // gives the same accounting as the real run.
        for (DF_Segment* seg = DF_NextSegment(drawing_, nullptr, DF_KIND_LAYER); seg;
             seg = DF_NextSegment(drawing_, seg, DF_KIND_LAYER))
            if (!fill_layer(seg, seg, this)) return false;
        if (!check_accounting()) return false;
        if (!check_place()) return false;
    } else if (!put_in_place()) {
        return false;
    }
    return !out_of_memory();
}

} // namespace

int DF_ConvertOffset(const char* legacy_path, int32_t* dx, int32_t* dy) {
    if (legacy_path == nullptr || dx == nullptr || dy == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    try {
        // The load's reports are not shown: DF_Error says what went wrong.
        struct Quiet {
            pf_message_sink previous = pf_swap_message_sink([](const char*, const char*) {});
            ~Quiet() { pf_swap_message_sink(std::move(previous)); }
        } quiet;
        LegacyFile* legacy = LegacyLoad(legacy_path);
        if (legacy == nullptr) return 0;
        LegacyRect kept;
        LegacyGetValidArea(&kept);
        measure_symbols_and_set_area(legacy);
        int32_t cx = 0, cy = 0;
        drawing_centre(legacy, cx, cy);
        LegacySetValidArea(&kept);
        LegacyClose(legacy);
        *dx = MIDDLE - cx;
        *dy = MIDDLE - cy;
        return 1;
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        return 0;
    }
}

std::string DF_ConvertTempDirProblem() {
    std::string named = pf_temp_dir_name();
    std::string dir;
    if (!pf_temp_dir(dir)) {
        pf_file_info info = pf_stat(named);
        return "Temporary directory " + named +
               (info.exists ? " is not a directory" : " does not exist") + " (TMPDIR)";
    }
    std::string probe;
    if (!pf_temp_file(dir, "UNT", probe))
        return "Cannot create new file in the temporary directory " + dir + " (" +
               pf_error_text(errno) + ")";
    pf_remove(probe);
    return "";
}

int64_t DF_DroppedRecords::total() const {
    int64_t n = outside_area + no_converter + symbol_missing + symbol_later + unreadable +
                not_written;
    for (const auto& p : properties) n += p.second;
    return n;
}

namespace {

int convert_run(const char* command_line, DF_ConvertReport& r, const DF_ConvertOptions& opt,
                const DF_RunHints& hints) {
    if (command_line == nullptr) {
        r.message = "Must specify drawing file name";
        pf_message_box(DF_CONVERT_TITLE, r.message.c_str());
        return 0;
    }
    bool ok = false;
    {
        ReportGate gate;
        try {
            Run run(r, opt, hints, gate);
            ok = run.go(command_line);
            r.message = run.failure.text;
        } catch (const std::bad_alloc&) {
            r.out_of_memory = true;
        } catch (const std::length_error&) {
            r.out_of_memory = true; // a size beyond what memory can hold
        } catch (const std::exception& e) {
            // Nothing the run does is expected to throw anything else; should it, the run has
            // failed (its files went with it) and says what was thrown.
            ok = false;
            r.message = std::string("Internal Error! (") + e.what() + ")";
        }
        if (r.out_of_memory) {
            ok = false;
            r.message.clear();
            if (!gate.out_of_memory()) pf_message_box(DF_ERROR_TITLE, OUT_OF_MEMORY);
        }
        gate.release();
    }
    if (!ok && !r.message.empty()) pf_message_box(DF_CONVERT_TITLE, r.message.c_str());
    if (ok && r.damage > 0) {
        // A salvaged drawing: converted, and what was lost is said.
        r.message = "damaged drawing salvaged: " + std::to_string(r.damage) +
                    (r.damage == 1 ? " problem" : " problems") + ", first: " + r.first_damage;
        pf_message_box("DF Convert Warning", r.message.c_str());
    }
    return ok ? 1 : 0;
}

} // namespace

int DF_ConvertRun(const char* command_line, DF_ConvertReport* report,
                  const DF_ConvertOptions* options) {
    return DF_ConvertRunHinted(command_line, report, options, DF_RunHints{});
}

int DF_ConvertRunHinted(const char* command_line, DF_ConvertReport* report,
                        const DF_ConvertOptions* options, const DF_RunHints& hints) {
    DF_ConvertReport local;
    DF_ConvertReport& r = report ? *report : local;
    const DF_ConvertOptions defaults;
    const DF_ConvertOptions& opt = options ? *options : defaults;
    DF_Error = DF_ERR_NONE;
    int rc = 0;
    const DF_ConversionRunning running;
    try {
        r = DF_ConvertReport{};
        rc = convert_run(command_line, r, opt, hints);
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the run proper (its reports): the run has failed all the same.
        r.out_of_memory = true;
        pf_message_box(DF_ERROR_TITLE, OUT_OF_MEMORY);
        rc = 0;
    }
    if (r.out_of_memory && DF_Error == DF_ERR_NONE) DF_Error = DF_ERR_NO_MEMORY;
    return rc;
}
