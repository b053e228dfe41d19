// df/saving.cpp -- saving a drawing: its segments are copied record by record into a fresh
// temporary drawing, which is flushed and then copied to the name asked for or moved into the
// place of the opened file (kept as ".BAK"); the reduced ".MMM" copy of a ".mdr" save.
//
// Sections: temporary drawings; moving files; copying segments; writing a copy; putting a copy
// in place; the saves.
//
// A save never writes the opened file and never reports a failure as success. Nor does it write
// into the drawing it saves: the copy makes its own segment list and block segments from the
// segments and block lists, and records written into the drawing first (its block segments and
// entries brought up to date, say) could land under another segment's records in a damaged
// drawing, whose streams may share blocks, and change what that segment holds before it is
// copied. The order of a
// rewrite is: the whole copy is written and flushed first; only then are files moved, and any
// failure before that point leaves every file as it was. A save that returns 0 leaves the
// drawing open and, unless said otherwise below, no temporary file behind.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "platform/platform.h"

namespace {

constexpr char TEMP_PREFIX[] = "UNT";
constexpr char BACKUP_EXTENSION[] = ".BAK";
constexpr char REDUCED_EXTENSION[] = ".MMM";
// Segment names are copied through a buffer of this size: longer names keep 79 characters.
constexpr size_t SEGMENT_NAME_BUFFER = 80;
// The symbol segments of this category (names beginning with "GRP") are copied after the
// other segments, since they place the others.
constexpr int32_t GROUP_CATEGORY = 4;
// Instance names are read through a buffer of this size, as the instance copy reads them.
constexpr size_t INSTANCE_NAME_BUFFER = 132;
// Bytes of a wall record that hold property-block keys: attached, first and second data.
constexpr size_t WALL_PROPERTY_KEYS[] = {DF_WALL_ATTACHED, DF_WALL_DATA_1, DF_WALL_DATA_2};
// The only property records a reduced copy keeps.
constexpr const char* REDUCED_PROPERTIES[] = {"MIN2MAJ", "UNITS2MIN"};

// ---------------------------------------------------------------------------------------------
// Temporary drawings

// Owns a temporary drawing and its file: both go when the owner does, unless the file was moved
// away (keep_file) or the handle handed out (release). A drawing made on a caller's descriptor
// (borrowed) leaves that descriptor open and its file where it is.
class TempDrawing {
  public:
    explicit TempDrawing(DF_File* file = nullptr, bool borrowed = false)
        : file_(file), remove_(!borrowed), borrowed_(borrowed) {}
    TempDrawing(TempDrawing&& other) noexcept
        : file_(other.file_), remove_(other.remove_), borrowed_(other.borrowed_) {
        other.file_ = nullptr;
    }
    TempDrawing& operator=(TempDrawing&&) = delete;
    TempDrawing(const TempDrawing&) = delete;
    ~TempDrawing() { discard(); }

    DF_File* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // The file is no longer at the temporary name (moved), or must stay there.
    void keep_file() { remove_ = false; }
    // Hands the handle out, without a descriptor; its file goes unless kept.
    DF_File* release() {
        DF_File* f = file_;
        file_ = nullptr;
        if (f == nullptr) return f;
        if (!borrowed_) pf_close(f->fd);
        f->fd = -1;
        if (remove_) pf_remove(f->name);
        return f;
    }
    // Releases the handle and removes its file (unless kept).
    void discard() {
        if (file_ == nullptr) return;
        std::string path;
        path.swap(file_->name);
        if (!borrowed_) pf_close(file_->fd);
        file_->fd = -1;
        iDF_Free(file_);
        file_ = nullptr;
        if (remove_) pf_remove(path);
    }

  private:
    DF_File* file_;
    bool remove_ = true;
    bool borrowed_ = false;
};

} // namespace

DF_File* iDF_CreateDrawingOn(int fd, const std::string& name) {
    // Whatever the file held before goes: a tail left behind the drawing would be read back as
    // part of it.
    if (fd < 0 || !pf_truncate(fd, 0)) {
        DF_Error = DF_ERR_FILE_ACCESS;
        iDF_IOError();
        return nullptr;
    }
    DF_File* file = iDF_OpenSkeleton(name);
    if (file != nullptr) file->fd = fd;
    return file;
}

DF_File* iDF_CreateTempFile() {
    std::string path;
    int fd = -1;
    try {
        std::string dir;
        if (!pf_temp_dir(dir)) return nullptr;
        // Made anew (never an existing name or link) and written only through this descriptor.
        fd = pf_temp_file_fd(dir, TEMP_PREFIX, path);
        if (fd < 0) return nullptr;
        DF_File* tmp = iDF_CreateDrawingOn(fd, path);
        if (tmp != nullptr) return tmp;
    } catch (const std::bad_alloc&) {
    }
    if (fd >= 0) {
        pf_close(fd);
        pf_remove(path);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Moving files

// Paths on different drives cannot be renamed into each other, so the file is copied and the
// original removed. Drives are always empty on this platform, but a rename between two file
// systems fails in the same way (the temporary directory often lies on another one), so a failed
// rename is answered by the copy too. The caller clears `to` first: the rename never replaces a
// file, the copy would.
bool iDF_MoveFile(const std::string& from, const std::string& to) {
    bool same_drive = pf_split_path(from).drive == pf_split_path(to).drive;
    if (same_drive && pf_rename(from, to)) return true;
    if (!pf_copy_file(from, to)) return false;
    pf_remove(from);
    return true;
}

namespace {

// Moves the temporary copy open as `fd` (named `from`) to `to`. Its bytes are read through the
// descriptor, never through the name, which another user of a shared temporary directory could
// have swapped; a rename that brought another file to `to` is not taken for the copy.
bool move_copy(int fd, const std::string& from, const std::string& to) {
    if (pf_rename(from, to)) {
        if (pf_same_file(pf_lstat(to), pf_fstat_info(fd))) return true;
        iDF_ErrorBox("The temporary copy was replaced by another file");
        return false;
    }
    if (!pf_copy_fd(fd, to)) return false;
    pf_remove(from);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Copying segments

namespace {

enum class EntryWords { None, Word7, Word6And7 };

// A segment of the source and how the copy makes it in the target: under its name cut to 79
// characters, with the entry words it takes along.
struct PlannedSegment {
    DF_Segment* source;
    std::string name;
    EntryWords words;
};
using CopyPlan = std::vector<PlannedSegment>;

// The entries of a plan that copy into the target's symbol segment of one name: the first and
// the last.
struct PlannedSymbol {
    size_t first;
    size_t last;
};

// One copy between two drawings, and whether everything that should arrive did.
// Who fills the layer segments of a copy instead of their records in the source.
struct LayerFill {
    DF_LayerFill fill = nullptr;
    void* context = nullptr;
};

struct CopyRun {
    CopyRun(DF_File* to, DF_File* from, bool reduced_copy)
        : target(to), source(from), reduced(reduced_copy) {}
    DF_File* target;
    DF_File* source;
    bool reduced;
    LayerFill layers;
    bool complete = true;
    // Property blocks that go along under their own keys: those the copied wall records refer
    // to, and the one "$houseproperty" names.
    std::vector<uint32_t> kept_keys;
    const CopyPlan* plan = nullptr;
    std::unordered_map<std::string_view, PlannedSymbol> symbols; // by name, into `plan`
    bool made_all = false;    // every segment of the plan is made
    bool boxes_stale = false; // an instance was copied before its symbol was complete
};

void plan_segment(CopyPlan& plan, DF_Segment* s, const char* name, EntryWords words) {
    plan.push_back(PlannedSegment{s, name, words});
}

// The target's segment for `p`, made when the target has none yet (with the entry words `p`
// takes along); null when it cannot be made. `made` tells whether it was made now: an existing
// one was made ahead for an instance (make_all), or for an earlier segment whose long name
// agrees in its first 79 characters.
DF_Segment* target_segment(CopyRun& run, const PlannedSegment& p, bool& made) {
    const char* name = p.name.c_str();
    int kind = p.source->kind;
    made = false;
    // Of the source's own kind: a damaged entry may store kind 1, which DF_FindSegment and
    // DF_CreateSegment take for any kind (the records would go into another segment of the name).
    if (DF_Segment* dst = iDF_FindSegmentOfKind(run.target, name, kind)) return dst;
    DF_Segment* dst = iDF_MakeSegment(run.target, name, kind);
    if (dst == nullptr) {
        run.complete = false;
        return nullptr;
    }
    if (p.words != EntryWords::None) DF_SetSegmentWord7(dst, DF_GetSegmentWord7(p.source));
    if (p.words == EntryWords::Word6And7) DF_SetSegmentWord6(dst, DF_GetSegmentWord6(p.source));
    made = true;
    return dst;
}

// Makes every segment of the plan that the target does not have yet, in the plan's order: the
// segment list and its entries come out as if each were made as its turn comes.
void make_all(CopyRun& run) {
    bool made = false;
    for (const PlannedSegment& p : *run.plan) target_segment(run, p, made);
    run.made_all = true;
}

// Readies the target for an instance of the symbol `name`, copied for the plan's entry `i`. The
// symbol may not be complete yet: a segment placing itself, or one the plan copies later (a
// group symbol placed by another symbol, say). Then every segment is made now, so that the
// instance finds its symbol, and its box is measured once all records are in place.
void ready_for_instance(CopyRun& run, size_t i, const char* name) {
    auto symbol = run.symbols.find(name);
    if (symbol == run.symbols.end() || symbol->second.last < i) return;
    run.boxes_stale = true;
    if (symbol->second.first > i && !run.made_all) make_all(run);
}

// Whether DF_CopyRecord writes an item record for the cursor record of `src`, copied for the
// plan's entry `i`, into the target: the kinds it has a writer for, and an instance only when
// the target has the symbol it places (readied for it first). A copy that should have written
// a record and did not ran out of room.
bool copy_writes_record(CopyRun& run, size_t i, DF_Segment* src) {
    switch (DF_GetRecordKind(src)) {
    case DF_REC_POINT:
    case DF_REC_LINE:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_CIRCLE:
    case DF_REC_BOX9:
    case DF_REC_ARC:
    case DF_REC_QUAD:
    case DF_REC_TEXT:
    case DF_REC_KIND36:
    case DF_REC_WALL:
    case DF_REC_PROPERTY: return true;
    case DF_REC_INSTANCE: {
        char name[INSTANCE_NAME_BUFFER];
        if (!DF_ReadInstance(src, nullptr, nullptr, nullptr, nullptr, nullptr, name, sizeof name))
            return false;
        ready_for_instance(run, i, name);
        return DF_FindSegment(run.target, name, DF_KIND_SYMBOL) != nullptr;
    }
    default: return false;
    }
}

// Wall records are copied word for word, so they keep the keys of the source's property
// blocks; the blocks themselves go along under those keys once every segment is copied.
void note_wall_keys(CopyRun& run, DF_Segment* src) {
    std::span<uint8_t> rec = iDF_CursorRecord(src);
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_WALL) return;
    try {
        for (size_t at : WALL_PROPERTY_KEYS)
            if (uint32_t key = load_u32(rec.data() + at); key != 0) run.kept_keys.push_back(key);
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        run.complete = false;
    }
}

// Copies the item records of the plan's entry `i` into the target's segment. When that one has
// records already, the copied ones follow them: making it anew would empty it and lose them.
void copy_segment(CopyRun& run, size_t i) {
    const PlannedSegment& p = (*run.plan)[i];
    bool made = false;
    DF_Segment* dst = target_segment(run, p, made);
    if (dst == nullptr) return;
    int32_t expected = made ? 0 : DF_CountPrimitives(dst);
    DF_SetInsertMode(dst, 0);
    DF_Segment* src = p.source;
    if (run.layers.fill != nullptr && src->kind == DF_KIND_LAYER) {
        if (!run.layers.fill(src, dst, run.layers.context)) run.complete = false;
        return;
    }
    // The source's cursor comes back where it was: a drawing that stays open after its save
    // is not moved about by it.
    DF_CursorKeeper keep(src);
    DF_Rewind(src);
    while (DF_NextPrimitive(src) != DF_REC_END) {
        if (run.reduced && !iDF_KeepInReduced(src)) continue;
        if (copy_writes_record(run, i, src)) ++expected;
        if (!run.reduced) note_wall_keys(run, src);
        DF_CopyRecord(src, dst);
        // With the cursor on the last record, the next copy finds the end of the stream at
        // once instead of walking the whole segment.
        DF_SeekLast(dst);
    }
    if (DF_CountPrimitives(dst) != expected) run.complete = false;
}

// Copies the planned segments in order, each made as its turn comes (unless an instance made
// them all earlier); then, when some instance was copied before its symbol was complete, every
// instance gets the box of its complete symbol. Otherwise every box is right already, and the
// copy is laid out as copies have always been.
void copy_plan(CopyRun& run, const CopyPlan& plan) {
    run.plan = &plan;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].source->kind != DF_KIND_SYMBOL) continue;
        auto [at, fresh] = run.symbols.try_emplace(plan[i].name, PlannedSymbol{i, i});
        if (!fresh) at->second.last = i;
    }
    for (size_t i = 0; i < plan.size(); ++i) copy_segment(run, i);
    if (run.boxes_stale && !DF_UpdateInstanceBoxes(run.target)) run.complete = false;
}

// Gives the target a copy of every live property block of the source that keeps its key,
// under that key.
void copy_kept_blocks(CopyRun& run) {
    std::sort(run.kept_keys.begin(), run.kept_keys.end());
    run.kept_keys.erase(std::unique(run.kept_keys.begin(), run.kept_keys.end()),
                        run.kept_keys.end());
    for (uint32_t key : run.kept_keys) {
        const DF_PropertyBlock* b = iDF_FindPropertyBlock(run.source, key);
        if (b == nullptr || b->data == nullptr || iDF_FindPropertyBlock(run.target, key)) continue;
        try {
            if (pf_fault_alloc()) throw std::bad_alloc();
            DF_PropertyBlock copy;
            copy.storage.assign(b->data, b->data + b->length);
            if (copy.storage.empty()) copy.storage.resize(1); // data must not be null
            copy.length = b->length;
            copy.tag = b->tag;
            copy.key = key;
            copy.owned = true;
            run.target->property_blocks.push_front(std::move(copy));
        } catch (const std::bad_alloc&) {
            iDF_OutOfMemory();
            run.complete = false;
            return;
        }
        DF_PropertyBlock& front = run.target->property_blocks.front();
        front.data = front.storage.data();
    }
}

bool is_name(const char* name, const char* what) { return std::strcmp(name, what) == 0; }

// Segments that a copy never takes over: the target has its own "segments", and the two block
// segments are written from the block lists. All three are system segments: a symbol of one of
// their names is copied as any other.
bool is_own_system_segment(const DF_Segment* seg, const char* name) {
    if (seg->kind != DF_KIND_SYSTEM) return false;
    return is_name(name, DF_SEGMENTS_NAME) || is_name(name, DF_PROPERTIES_NAME) ||
           is_name(name, DF_WALLJOINTS_NAME);
}

// The three passes of iDF_CopySegments, as a plan. False when something that should have been
// copied was not (memory ran out on the way, after its report).
bool copy_segments(DF_File* target, DF_File* source, LayerFill layers = {}) {
    CopyRun run(target, source, false);
    run.layers = layers;
    // Blocks the copy makes get keys above every key of the source, which the kept blocks keep.
    target->last_block_key = std::max(target->last_block_key, source->last_block_key);
    CopyPlan plan;
    char name[SEGMENT_NAME_BUFFER];
    bool met_group = false;
    // Everything but layers and group symbols, in list order.
    for (DF_Segment* s = DF_NextSegment(source, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(source, s, DF_KIND_ANY)) {
        if (s->kind == DF_KIND_LAYER) continue;
        if (s->category == GROUP_CATEGORY) {
            met_group = true;
            continue;
        }
        DF_GetSegmentName(s, name, sizeof name);
        if (is_own_system_segment(s, name)) continue;
        plan_segment(plan, s, name, EntryWords::Word7);
    }
    // The group symbols, which place the symbols copied before them: every segment the first
    // pass set aside. (A group symbol whose kind was changed afterwards keeps its category; it
    // is copied here too rather than lost.)
    for (DF_Segment* s = met_group ? DF_NextSegment(source, nullptr, DF_KIND_ANY) : nullptr; s;
         s = DF_NextSegment(source, s, DF_KIND_ANY)) {
        if (s->kind == DF_KIND_LAYER || s->category != GROUP_CATEGORY) continue;
        DF_GetSegmentName(s, name, sizeof name);
        plan_segment(plan, s, name, EntryWords::Word7);
    }
    // The layers last: every symbol they place is there by now.
    for (DF_Segment* s = DF_NextSegment(source, nullptr, DF_KIND_LAYER); s;
         s = DF_NextSegment(source, s, DF_KIND_LAYER)) {
        DF_GetSegmentName(s, name, sizeof name);
        plan_segment(plan, s, name, EntryWords::Word6And7);
    }
    copy_plan(run, plan);
    // The house property names its block by key: that block goes along under it.
    if (uint32_t house = iDF_HousePropertyKey(source)) run.kept_keys.push_back(house);
    copy_kept_blocks(run);
    return run.complete;
}

// The reduced copy: every segment but the layers, without their entry words, and of the
// property records only those iDF_KeepInReduced keeps. The block segments are left out too:
// DF_CopyRecord has no writer for their records, and the reduced copy carries no blocks.
bool copy_reduced(DF_File* target, DF_File* source) {
    CopyRun run(target, source, true);
    CopyPlan plan;
    char name[SEGMENT_NAME_BUFFER];
    for (DF_Segment* s = DF_NextSegment(source, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(source, s, DF_KIND_ANY)) {
        if (s->kind == DF_KIND_LAYER) continue;
        DF_GetSegmentName(s, name, sizeof name);
        if (is_own_system_segment(s, name)) continue;
        plan_segment(plan, s, name, EntryWords::None);
    }
    copy_plan(run, plan);
    return run.complete;
}

} // namespace

void iDF_CopySegments(DF_File* target, DF_File* source) {
    if (!iDF_CheckFile(target) || !iDF_CheckFile(source)) return;
    copy_segments(target, source);
}

void iDF_CopyReduced(DF_File* target, DF_File* source) {
    if (!iDF_CheckFile(target) || !iDF_CheckFile(source)) return;
    copy_reduced(target, source);
}

bool iDF_KeepInReduced(DF_Segment* seg) {
    if (DF_GetRecordKind(seg) != DF_REC_PROPERTY) return true;
    char name[81];
    if (!DF_ReadProperty(seg, name, sizeof name, nullptr, 0)) return true;
    for (const char* kept : REDUCED_PROPERTIES)
        if (is_name(name, kept)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Writing a copy

namespace {

enum class CopyKind { Full, Reduced };

// Gives the copy the drawing's header block (its tag above all), in the image itself, so that
// it goes out with the one write whose failure the flush reports.
void copy_header(DF_File* tmp, const DF_File* file) {
    *tmp->header = *file->header;
    if (!tmp->image.empty()) // the skeleton's chunk
        std::memcpy(tmp->image[0]->data.data(), file->header->data(), DF_HEADER_BYTES);
    tmp->header_dirty = false;
}

// Writes `file` into a new temporary drawing and flushes it there: the drawing, its file
// complete and closed; empty (its file removed) when anything failed. A full copy carries the
// two block segments, built from the drawing's wall-joint blocks and from the copy's own
// property blocks (the instance copies made them, the wall records' blocks came along).
// With `at`, the copy is made in that file (which the caller made, and which stays when the
// copy fails) instead of a new one in the temporary directory.
TempDrawing write_copy(DF_File* file, CopyKind kind, int at_fd = -1, const std::string& at = {},
                       LayerFill layers = {}) {
    TempDrawing tmp(at_fd >= 0 ? iDF_CreateDrawingOn(at_fd, at) : iDF_CreateTempFile(),
                    at_fd >= 0);
    if (!tmp) return tmp;
    DF_File* t = tmp.get();
    bool copied = kind == CopyKind::Full ? copy_segments(t, file, layers) : copy_reduced(t, file);
    if (!copied) {
        DF_Error = DF_ERR_NO_MEMORY;
        tmp.discard();
        return tmp;
    }
    bool ok = kind == CopyKind::Reduced ||
              (iDF_CopyWallJoints(file, t) && iDF_SavePropertyBlocks(t));
    ok = ok && iDF_SaveSegmentList(t);
    if (!ok) DF_Error = DF_ERR_NO_MEMORY;
    copy_header(t, file);
    // The whole image goes out, whatever was touched: the file holds nothing so far.
    t->image_dirty = true;
    // A short write leaves an incomplete copy, which must not be put anywhere.
    ok = ok && iDF_Flush(t);
    if (!ok) tmp.discard();
    return tmp;
}

// Makes the flushed copy a drawing one can work on, as an open makes one: the block lists come
// from its own block segments (the lists the copy was built with go), and block references are
// checked against them. False when memory ran out.
bool reload_blocks(DF_File* tmp) {
    tmp->property_blocks.clear();
    tmp->wall_joint_blocks.clear();
    if (!iDF_LoadPropertyBlocks(tmp) || !iDF_LoadWallJoints(tmp)) return false;
    // The instance copies counted their symbols' references already; the references are
    // counted again from the records below, as an open counts them.
    for (DF_Segment* seg = tmp->first_segment; seg; seg = seg->next) seg->ref_count = 0;
    iDF_OffsetsToPtrs(tmp);
    tmp->image_dirty = false;
    tmp->header_dirty = false;
    tmp->modified = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Putting a copy in place

std::string with_extension(const std::string& path, const char* ext) {
    pf_path_parts p = pf_split_path(path);
    return pf_make_path(p.drive, p.dir, p.base, ext);
}

// Puts the flushed copy where the save asked. With `new_name` empty the copy takes the opened
// file's name and the previous file becomes its ".BAK"; otherwise the copy replaces `new_name`
// and the opened file is left alone. True when done. On false the opened file is under its name
// as it was (unless it could not be put back, see below), and the copy's file goes with `tmp`.
//
// In place, the older ".BAK" goes only now that the new drawing is complete on disk, and the
// previous file is set aside before the copy moves in, since a rename never replaces a file.
// When the copy cannot be moved in, the previous file goes back under its name and the new
// drawing stays under its temporary name (the one case in which a failed save leaves a
// temporary file).
bool place_copy(const DF_File* file, TempDrawing& tmp, const std::string& new_name) {
    const std::string& copy = tmp.get()->name;
    const int fd = tmp.get()->fd;
    // A file made under a new name gets the permissions any new file gets (the temporary copy
    // was made for its owner alone); one it replaces keeps its own.
    if (!new_name.empty()) return pf_copy_fd(fd, new_name, pf_new_file_mode());
    const std::string& opened = file->name;
    std::string backup = with_extension(opened, BACKUP_EXTENSION);
    // A drawing opened under its own backup name cannot keep the previous file beside it; the
    // copy replaces it whole (the copy never leaves the target half written).
    if (backup == opened) return pf_copy_fd(fd, opened);
    pf_remove(backup);
    if (!iDF_MoveFile(opened, backup)) return false;
    if (move_copy(fd, copy, opened)) {
        tmp.keep_file(); // it is the drawing now
        // The temporary file was made for its owner alone; the drawing keeps the permissions
        // it had.
        pf_copy_permissions(backup, opened);
        return true;
    }
    iDF_MoveFile(backup, opened);
    tmp.keep_file();
    return false;
}

// The whole rewrite of DF_Save and DF_SaveKeepOpen: write the copy, then put it in place.
bool rewrite(DF_File* file, const std::string& new_name) {
    TempDrawing tmp = write_copy(file, CopyKind::Full);
    return tmp && place_copy(file, tmp, new_name);
}

bool is_reduced_name(const char* name) {
    std::string ext = pf_split_path(name).ext;
    return ext == ".mdr" || ext == ".MDR";
}

// Writes the reduced copy of the saved drawing `saved` beside `name` as ".MMM".
bool write_reduced(DF_File* saved, const std::string& name) {
    TempDrawing tmp = write_copy(saved, CopyKind::Reduced);
    return tmp && pf_copy_fd(tmp.get()->fd, with_extension(name, REDUCED_EXTENSION),
                             pf_new_file_mode());
}

// The ".mdr" save. 1 when the drawing was saved under `name` and released: that holds even
// when the reduced copy then fails, which is reported ("I/O Error") since no result tells of
// it. 0 when the drawing could not be saved (it stays open).
int save_reduced(DF_File* file, const char* name) {
    DF_File* saved = nullptr;
    if (!DF_SaveAndReopen(file, name, &saved)) return 0;
    bool ok;
    try {
        ok = write_reduced(saved, name);
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        ok = false;
    }
    if (!ok) iDF_IOError();
    iDF_Free(saved);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The saves

int DF_Save(DF_File* file, const char* new_name) {
    if (!iDF_CheckFile(file)) return 0;
    if (new_name == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    try {
        if (is_reduced_name(new_name)) return save_reduced(file, new_name);
        // A header that was changed (its tag) is a change too: it would be lost otherwise.
        bool changed = file->modified || file->header_dirty;
        if (iDF_CanWrite(file) && changed) {
            if (!rewrite(file, new_name)) return 0;
        } else {
            pf_close(file->fd);
            file->fd = -1;
            if (*new_name != '\0' && !pf_copy_file(file->name, new_name)) return 0;
        }
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return 0;
    }
    iDF_Free(file);
    return 1;
}

int DF_SaveInPlace(DF_File* file) { return DF_Save(file, ""); }

int DF_SaveKeepOpen(DF_File* file, const char* new_name) {
    if (!iDF_CheckFile(file)) return 0;
    if (new_name == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    try {
        if (!rewrite(file, new_name)) return 0;
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return 0;
    }
    file->image_dirty = false;
    file->header_dirty = false; // the header went out with the copy
    file->modified = false;
    return 1;
}

// The copy carries the two block segments, as DF_Save's does: the handed-out drawing loads its
// block lists from them, and without them every block reference of the drawing would come back
// null. The handle is named after the file the drawing now lives in (the opened file's name, or
// `new_name`): its temporary file has been moved or removed, and a later save in place must
// replace the saved drawing, not make a file of that vanished name.
int DF_SaveAndReopen(DF_File* file, const char* new_name, DF_File** out) {
    if (!iDF_CheckFile(file)) return 0;
    if (new_name == nullptr || out == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    try {
        std::string saved_name = *new_name != '\0' ? std::string(new_name) : file->name;
        TempDrawing tmp = write_copy(file, CopyKind::Full);
        if (!tmp) return 0;
        // Made usable before anything is moved, so that a failure here still leaves every file
        // as it was.
        if (!reload_blocks(tmp.get())) return 0;
        if (!place_copy(file, tmp, new_name)) return 0;
        iDF_Free(file);
        DF_File* saved = tmp.release();
        saved->name.swap(saved_name);
        *out = saved;
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return 0;
    }
    return 1;
}

int DF_SaveTo(DF_File* file, const char* path, const char* reduced_path) {
    return DF_SaveToFilling(file, path, reduced_path, nullptr, nullptr);
}

int DF_SaveToFilling(DF_File* file, const char* path, const char* reduced_path, DF_LayerFill fill,
                     void* context) {
    if (!iDF_CheckFile(file)) return 0;
    if (path == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    // The files the caller named, made when absent (with the permissions any new file gets);
    // each is written through the descriptor opened here.
    const int open_flags = PF_O_RDWR | PF_O_CREATE | PF_O_USUAL_MODE;
    int fd = pf_open(path, open_flags);
    if (fd < 0) {
        DF_Error = DF_ERR_FILE_ACCESS;
        return 0;
    }
    int reduced_fd = -1;
    if (reduced_path != nullptr && (reduced_fd = pf_open(reduced_path, open_flags)) < 0) {
        pf_close(fd);
        DF_Error = DF_ERR_FILE_ACCESS;
        return 0;
    }
    int rc = DF_SaveToDescriptors(file, fd, reduced_fd, fill, context);
    if (pf_close(fd) != 0) rc = 0;
    if (reduced_fd >= 0 && pf_close(reduced_fd) != 0) rc = 0;
    return rc;
}

int DF_SaveToDescriptors(DF_File* file, int fd, int reduced_fd, DF_LayerFill fill,
                         void* context) {
    if (!iDF_CheckFile(file)) return 0;
    if (fd < 0) {
        DF_Error = DF_ERR_NULL_ARG;
        return 0;
    }
    try {
        TempDrawing tmp = write_copy(file, CopyKind::Full, fd, file->name, LayerFill{fill, context});
        if (!tmp) return 0;
        if (reduced_fd >= 0) {
            // The reduced copy is made from the drawing as it was written, as a ".mdr" save
            // makes it from the drawing it reopens.
            if (!reload_blocks(tmp.get())) return 0;
            if (!write_copy(tmp.get(), CopyKind::Reduced, reduced_fd, file->name)) return 0;
        }
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return 0;
    }
    return 1;
}

void DF_SaveReduced(DF_File* file, const char* name) {
    if (!iDF_CheckFile(file) || name == nullptr) return;
    try {
        save_reduced(file, name);
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
    }
}
