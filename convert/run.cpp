// convert/run.cpp -- the conversion run: the argument, the legacy load, the working drawing,
// the symbol origins and the valid area, the conversion passes over the legacy segments,
// recentring, and putting the new drawing in the legacy file's place.
//
// The input's name is never empty and never holds a partial drawing. The converted drawing is
// written, synced and given the input's mode and owner in a temporary file beside the input
// (".NAME.dfconvert-XXXXXX", locked while the run holds it); then the input gets its ".dro"
// name as a second hard link, and the temporary file is renamed over the input. A run killed at
// any moment leaves the untouched input, the finished conversion with its ".dro", or the input
// with a ".dro" that is the same file, which the next run finishes. The next run of the same
// drawing also removes the temporary files that killed runs left (those nobody holds locked).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "df/df_internal.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_extents.h"
#include "platform/platform.h"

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

// A temporary file beside the target, locked while the run holds it and removed unless it
// was moved into place.
class BesideFile {
  public:
    BesideFile() = default;
    ~BesideFile() { discard(); }
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    bool create(const std::string& dir, const std::string& name) {
        fd_ = pf_create_locked(dir, name, path_);
        return fd_ >= 0;
    }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // It has been renamed into place: nothing to remove.
    void placed() { placed_ = true; }
    void discard() {
        if (fd_ < 0) return;
        if (!placed_) pf_remove(path_);
        pf_close(fd_); // the lock goes with the descriptor
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    std::string path_;
    bool placed_ = false;
};

// Gives the synced file `f` the mode and owner of the input (`input`). The owner only where the
// process may give it; a file whose owner cannot be kept is still the user's own.
bool finish_file(const BesideFile& f, const pf_file_info& input) {
    if (!pf_fsync(f.fd())) return false;
    if (!pf_fchmod(f.fd(), input.mode)) return false;
    pf_file_info now = pf_fstat_info(f.fd());
    if (now.uid != input.uid || now.gid != input.gid) {
        if (pf_fchown(f.fd(), input.uid, input.gid) == PF_OWNER_FAILED) return false;
        // A change of owner may clear the set-id bits; the mode goes on again.
        if (!pf_fchmod(f.fd(), input.mode)) return false;
    }
    return true;
}

class Run {
  public:
    Run(DF_ConvertReport& r, const DF_ConvertOptions& opt, ReportGate& gate)
        : r_(r), opt_(opt), gate_(gate) {}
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
    bool load();
    static int fill_layer(DF_Segment* source, DF_Segment* target, void* context);
    bool create_working_drawing();
    bool check_place();
    bool convert_segments();
    bool convert_records(LegacySegment* from, DF_Segment* to, int symbol);
    void count(DF_RecordFate fate, const std::string& property, const LegacySegment* from);
    void recentre();
    bool check_accounting();
    bool put_in_place();

    DF_ConvertReport& r_;
    const DF_ConvertOptions& opt_;
    ReportGate& gate_;
    LegacyFile* legacy_ = nullptr;
    DF_File* drawing_ = nullptr;
    int16_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
    int32_t dx_ = 0, dy_ = 0; // the move of every layer record
    // The legacy layer whose records each layer of the working drawing gets: the last of those
    // with its name, as converting them in turn would leave it.
    std::unordered_map<DF_Segment*, LegacySegment*> layers_;
    DF_LayerWriting writing_; // what the writing of the layers keeps from record to record
};

bool Run::load() {
    r_.legacy_path = legacy_path_for(r_.legacy_path);
    // A drawing named through a symbolic link is converted where it lives, so that the link
    // keeps pointing at it.
    r_.target_path = r_.legacy_path;
    if (pf_lstat(r_.legacy_path).symlink) {
        std::string real = pf_real_path(r_.legacy_path);
        if (!real.empty()) r_.target_path = real;
    }
    pf_file_info input = pf_stat(r_.target_path);
    if (input.regular) r_.bytes_in = input.size;
    legacy_ = LegacyLoad(r_.target_path.c_str());
    if (legacy_ == nullptr) {
        if (DF_Error == DF_ERR_NO_MEMORY) r_.out_of_memory = true;
        // Every refusal of the loader sets an error code but that of a drawing in the current
        // format, and the run starts without one.
        if (DF_Error == DF_ERR_NONE) r_.already_converted = true;
        return false; // the loader reported why
    }
    return true;
}

// The working drawing: made in the temporary directory and opened, then its file is removed at
// once. The drawing lives in memory from here on and is written beside the target at the end,
// so a run leaves nothing in the temporary directory, whether it ends or is killed.
//
// A dry run makes the same drawing in memory and no file at all.
bool Run::create_working_drawing() {
    if (opt_.dry_run) {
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
    std::string temp_dir;
    if (!pf_temp_dir(temp_dir)) return fail(DF_ConvertTempDirProblem());
    if (!pf_temp_file(temp_dir, "UNT", r_.new_path))
        return fail("Cannot create new file in the temporary directory " + temp_dir + " (" +
                    pf_error_text(errno) + ")");
    // The file goes however this step ends, an exception included.
    struct Remove {
        const std::string& path;
        ~Remove() {
            if (!path.empty()) pf_remove(path);
        }
    } remove{r_.new_path};
    if (!DF_Create(r_.new_path.c_str(), "CNVRTED")) {
        if (out_of_memory()) return false;
        return fail("Cannot create new file");
    }
    drawing_ = DF_Open(r_.new_path.c_str(), "rw");
    // Going on without the new drawing would rename the input and save nothing.
    if (drawing_ == nullptr) return fail("Cannot create new file");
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
    // Every symbol segment is measured; its origin (the centre of its extents) becomes the zero
    // point of its converted records.
    for (LegacySegment* seg = LegacyNextSegment(legacy_, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy_, seg, LEGACY_KIND_ANY)) {
        if (LegacySegmentKind(seg) == LEGACY_KIND_SYMBOL) LegacySegmentExtents(seg);
    }
    if (out_of_memory()) return false;

    // The valid area reaches 120 units beyond the legacy limits.
    LegacyGetLimits(legacy_, &x0_, &y0_, &x1_, &y1_);
    LegacyRect area{0, 0, x1_ + 120, y1_ + 120};
    LegacySetValidArea(&area);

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
    // legacy drawing shrinks while the new one grows.
    LegacyReleaseSegment(from);
    return 1;
}

void Run::recentre() {
    // The drawing's extents, from the legacy limits widened by every layer.
    LegacyDrawingExtents(legacy_, &y0_, &x0_, &x1_, &y1_);

    // The centre. The left (top) edge counts twice, as the format's converter has always
    // placed drawings; for drawings whose limits start at 0 it is the midpoint.
    int32_t cx = (x1_ + x0_ + 1) / 2 + x0_;
    int32_t cy = (y1_ + y0_ + 1) / 2 + y0_;

    // New limits around the middle of the current coordinate range.
    DF_Rect limits{std::max(MIDDLE - cx, 0), std::max(MIDDLE - cy, 0),
                   std::min(cx + MIDDLE, TOP), std::min(cy + MIDDLE, TOP)};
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
    if (r_.damage > 0 && !opt_.salvage)
        return fail("damaged drawing: " + std::to_string(r_.damage) +
                    (r_.damage == 1 ? " problem" : " problems") + ", first: " + r_.first_damage);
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

// What a dry run checks in place of putting the drawing there: the input is still a regular
// file and no other ".dro" stands in the way.
bool Run::check_place() {
    const std::string& target = r_.target_path;
    r_.old_path = with_extension(target, OLD_EXTENSION);
    pf_file_info input = pf_stat(target);
    if (!input.regular) return fail("Cannot save converted file");
    pf_file_info old = pf_lstat(r_.old_path);
    if (old.exists && !pf_same_file(input, old)) return fail(dro_exists(r_.old_path));
    return true;
}

bool Run::put_in_place() {
    const std::string& target = r_.target_path;
    pf_path_parts parts = pf_split_path(target);
    const std::string& dir = parts.dir;
    std::string name = parts.base + parts.ext;
    bool reduced = parts.ext == ".mdr" || parts.ext == ".MDR";
    std::string reduced_target = with_extension(target, REDUCED_EXTENSION);
    r_.old_path = with_extension(target, OLD_EXTENSION);

    pf_file_info input = pf_stat(target);
    if (!input.regular) return fail("Cannot save converted file");

    // What killed runs of this drawing left is removed; a file some run still holds stays.
    std::string prefix = "." + name + TEMP_MARK;
    std::string reduced_prefix = "." + parts.base + REDUCED_EXTENSION + TEMP_MARK;
    pf_remove_stale(dir, prefix);
    if (reduced) pf_remove_stale(dir, reduced_prefix);

    BesideFile main_file, reduced_file;
    if (!main_file.create(dir, prefix)) return fail("Cannot create new file");
    if (reduced && !reduced_file.create(dir, reduced_prefix)) return fail("Cannot create new file");
    bool saved = DF_SaveToFilling(drawing_, main_file.path().c_str(),
                                  reduced ? reduced_file.path().c_str() : nullptr, fill_layer,
                                  this) != 0;
    if (out_of_memory()) return false;
    // Every record has been read and written by now: what the run met decides before anything
    // is moved.
    if (!check_accounting()) return false;
    if (!saved) return fail("Cannot save converted file");
    if (!finish_file(main_file, input) || (reduced && !finish_file(reduced_file, input)))
        return fail("Cannot save converted file");
    r_.bytes_out = pf_fstat_info(main_file.fd()).size;

    // The legacy file gets its second name. A ".dro" that is already this very file was made
    // by a run that was stopped before it could finish; any other ".dro" is never replaced.
    bool linked = false;    // this run made the ".dro" link
    bool by_rename = false; // no hard links here: the input is renamed to ".dro" instead
    switch (pf_link(target, r_.old_path)) {
    case PF_LINK_OK: linked = true; break;
    case PF_LINK_EXISTS:
        if (!pf_same_file(pf_stat(target), pf_lstat(r_.old_path)))
            return fail(dro_exists(r_.old_path));
        break;
    case PF_LINK_UNSUPPORTED: by_rename = true; break;
    case PF_LINK_FAILED:
        return fail("Cannot rename original file (" + pf_error_text(errno) + ")");
    }
    auto undo_link = [&] {
        if (linked) pf_remove(r_.old_path);
    };
    if (reduced) {
        if (!pf_rename_over(reduced_file.path(), reduced_target)) {
            undo_link();
            return fail("Cannot save converted file");
        }
        reduced_file.placed();
    }
    if (by_rename) {
        // The name is empty only between these two renames.
        if (!pf_rename(target, r_.old_path)) return fail("Cannot rename original file");
        if (!pf_rename_over(main_file.path(), target)) {
            pf_rename_over(r_.old_path, target);
            return fail("Cannot save converted file");
        }
    } else if (!pf_rename_over(main_file.path(), target)) {
        undo_link();
        return fail("Cannot save converted file");
    }
    main_file.placed();
    if (!pf_fsync_dir(dir)) {
        // The new names may not survive a crash: the legacy drawing takes its name back, so
        // that what the disk holds is what the run reports.
        if (pf_rename_over(r_.old_path, target)) return fail("Cannot save converted file");
    }
    return true;
}

bool Run::go(const char* argument) {
    r_.legacy_path = argument;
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

int convert_run(const char* command_line, DF_ConvertReport& r, const DF_ConvertOptions& opt) {
    if (command_line == nullptr) {
        r.message = "Must specify drawing file name";
        pf_message_box(DF_CONVERT_TITLE, r.message.c_str());
        return 0;
    }
    bool ok = false;
    {
        ReportGate gate;
        try {
            Run run(r, opt, gate);
            ok = run.go(command_line);
            r.message = run.failure.text;
        } catch (const std::bad_alloc&) {
            r.out_of_memory = true;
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
    DF_ConvertReport local;
    DF_ConvertReport& r = report ? *report : local;
    const DF_ConvertOptions defaults;
    const DF_ConvertOptions& opt = options ? *options : defaults;
    DF_Error = DF_ERR_NONE;
    int rc = 0;
    try {
        r = DF_ConvertReport{};
        rc = convert_run(command_line, r, opt);
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the run proper (its reports): the run has failed all the same.
        r.out_of_memory = true;
        pf_message_box(DF_ERROR_TITLE, OUT_OF_MEMORY);
        rc = 0;
    }
    if (r.out_of_memory && DF_Error == DF_ERR_NONE) DF_Error = DF_ERR_NO_MEMORY;
    return rc;
}
