// legacy/legacy_file.cpp -- loading a legacy drawing whole, its segment directory, and the
// cursor over each segment's records with the attribute state it builds.
//
// Sections: reports and checks; record sizes and positions; attribute records; load;
// segment list; cursor; close.
//
// Every position read from the file is checked against the loaded bytes before use, and every
// walk is bounded, so that a damaged or hostile file ends a walk instead of misbehaving.
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_layout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/endian.h"
#include "dfdraw/df.h"
#include "platform/platform.h"

// Load failures:
//   null path                    "Path to file is null."                   DF_Error 1
//   file cannot be opened        "File access error"                       DF_Error 5
//   not a regular file           "Not a regular file"                      DF_Error 5
//   header cannot be allocated   "calloc failed"                           DF_Error 4
//   fewer than 256 bytes         "Cannot read block"                       DF_Error 6
//   file already converted       "File has been converted to 2.0 format"   unchanged
//   neither identification text  "Invalid Drawing File"                    DF_Error 8
//   blocks cannot be allocated   "Out of Memory!" (DF Error)               DF_Error 4
//   a read error or a short read "Cannot read block"                       DF_Error 6
// All carry the title "DF Convert Error" unless noted.
//
// Damage met while the file is read (records crossing their block, kinds without a size, texts
// without their end, positions outside the file, link cycles, records that run past the end of
// a file cut short) is reported with "Internal Error!" (DF Error) as it is met, and noted in the
// file's damage record. Symbols that place themselves are found once the load has read every
// stream, and only noted: every record of theirs reads, and the run's own message names them.

namespace {

// ---------------------------------------------------------------------------------------------
// Reports and checks

void convert_error(const char* text) { pf_message_box(LEGACY_TITLE, text); }
void out_of_memory() { pf_message_box(DF_ERROR_TITLE, "Out of Memory!"); }
void internal_error() { pf_message_box(DF_ERROR_TITLE, "Internal Error!"); }

const char* const PROBLEM_TEXTS[] = {
    "record crossing its block", "record without a size", "text without its end",
    "position outside the file", "link cycle", "file cut short", "symbol placing itself",
};

bool is_directory(const LegacySegment* seg) {
    return seg != nullptr && seg->first == LEGACY_DIRECTORY_OFFSET && seg->kind == LEGACY_KIND_SYSTEM &&
           seg->name == "segments";
}

// Notes a problem at `offset` of `seg` (null: outside any segment) in the damage record.
[[gnu::noinline, gnu::cold]] void note_damage(const LegacyFile* file, const LegacySegment* seg,
                                              uint32_t offset, LegacyProblem problem) {
    if (file == nullptr) return;
    LegacyDamage& d = file->damage;
    try {
        if (!d.seen.emplace(offset, static_cast<int>(problem)).second) return;
        if (d.problems++ == 0) {
            if (problem == LEGACY_PROBLEM_LINK_CYCLE && is_directory(seg)) {
                d.first = "segment-directory cycle";
            } else {
                d.first = LegacyProblemText(problem);
                if (is_directory(seg)) d.first += " in the segment directory";
                else if (seg != nullptr) d.first += " in segment " + seg->name;
            }
        }
    } catch (const std::bad_alloc&) {
        ++d.problems; // counted all the same; only its description is lost
    }
}

// Notes a problem at `offset` met by a walk of `seg` (null: outside any walk) and reports it.
[[gnu::noinline, gnu::cold]] void damage(const LegacyFile* file, const LegacySegment* seg,
                                         uint32_t offset, LegacyProblem problem) {
    internal_error();
    note_damage(file, seg, offset, problem);
}

// Notes what is wrong with a position that is not 0 and not usable: it lies outside the file,
// or so near the end of its block that no record fits there.
void unusable_position(const LegacyFile* file, const LegacySegment* seg, uint32_t offset) {
    damage(file, seg, offset,
           offset >= file->bytes.size() ? LEGACY_PROBLEM_OUTSIDE_FILE : LEGACY_PROBLEM_CROSSES_BLOCK);
}

bool segment_valid(const LegacySegment* seg) {
    return iLegacySegmentLive(seg);
}

// The owner of a segment, when both are intact.
const LegacyFile* owner_of(const LegacySegment* seg) {
    if (!segment_valid(seg) || seg->owner == nullptr) return nullptr;
    return seg->owner;
}

// ---------------------------------------------------------------------------------------------
// Record sizes and positions

// Record sizes by kind, as the layouts give them, packed for the walk: the fixed size, or for
// kinds that end with a text, the offset of the text plus TEXT_SIZE (the text and its NUL
// follow). 0: the kind has no size.
constexpr uint16_t TEXT_SIZE = 0x8000;
constexpr std::array<uint16_t, LEGACY_KIND_COUNT> SIZE_TABLE = [] {
    std::array<uint16_t, LEGACY_KIND_COUNT> t{};
    for (size_t k = 0; k < LEGACY_KIND_COUNT; ++k) {
        const LegacyKindLayout& l = LEGACY_LAYOUT[k];
        if (l.sizing == LegacySizing::Fixed) t[k] = l.size;
        if (l.sizing == LegacySizing::Text) t[k] = l.size | TEXT_SIZE;
    }
    return t;
}();

// Bytes from `offset` to the end of its 4096-byte block, within the loaded bytes.
size_t room_at(const LegacyFile* file, uint32_t offset) {
    if (offset >= file->bytes.size()) return 0;
    return LEGACY_BLOCK_SIZE - offset % LEGACY_BLOCK_SIZE;
}

// Whether `size` bytes from `offset` lie within the bytes the file supplied: its last block is
// filled up with zeros, which can complete a record (above all the end record) that the file
// holds only the start of. A length held at UINT32_MAX stands for a file that reaches every
// offset.
bool within_file(const LegacyFile* file, uint32_t offset, uint32_t size) {
    return uint64_t{offset} + size <= file->file_length || file->file_length == UINT32_MAX;
}

// A position is usable when it lies inside the loaded blocks with room for a header word.
bool position_valid(const LegacyFile* file, uint32_t offset) {
    return offset != 0 && room_at(file, offset) >= 2;
}

// Size of the record at `record` whose block continues for `room` bytes; 0 (and what is wrong in
// `why`) when it cannot be stepped over: unknown kind, a text without its NUL, or a record that
// would run past its block.
uint32_t record_size(const uint8_t* record, size_t room, LegacyProblem& why) {
    uint32_t entry = SIZE_TABLE[static_cast<size_t>(iLegacyKindOf(record))];
    uint32_t size = entry & ~static_cast<uint32_t>(TEXT_SIZE);
    if (size == 0) {
        why = LEGACY_PROBLEM_NO_SIZE;
        return 0;
    }
    if (entry & TEXT_SIZE) {
        const void* nul = size < room ? std::memchr(record + size, 0, room - size) : nullptr;
        if (nul == nullptr) {
            why = size < room ? LEGACY_PROBLEM_TEXT_WITHOUT_END : LEGACY_PROBLEM_CROSSES_BLOCK;
            return 0;
        }
        size = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - record) + 1;
    }
    if (size > room) {
        why = LEGACY_PROBLEM_CROSSES_BLOCK;
        return 0;
    }
    return size;
}

// Size of the record at `offset` measured for the first time by a walk of `seg`; see
// record_size_at.
[[gnu::noinline]] uint32_t measure_record(const LegacyFile* file, const LegacySegment* seg,
                                          uint32_t offset) {
    size_t room = room_at(file, offset);
    if (room < 2) return 0;
    LegacyProblem why{};
    uint32_t size = record_size(file->bytes.data() + offset, room, why);
    if (size == 0) {
        damage(file, seg, offset, why);
        return 0;
    }
    // The record is read as the zeros complete it, so that a salvage keeps what it can; that
    // the file ends inside it is damage all the same.
    if (!within_file(file, offset, size)) damage(file, seg, offset, LEGACY_PROBLEM_TRUNCATED);
    if (seg != nullptr) {
        seg->sized_at = offset;
        seg->sized = size;
    }
    return size;
}

// Size of the record at `offset` met by a walk of `seg`, 0 after noting the damage when it
// cannot be stepped over. The walk and the decoders ask for the record at the cursor many
// times; it is measured once.
inline uint32_t record_size_at(const LegacyFile* file, const LegacySegment* seg, uint32_t offset) {
    if (seg != nullptr && offset != 0) {
        if (seg->sized_at == offset) return seg->sized;
        // Most records have a fixed size that fits their block and the file.
        if (offset < file->bytes.size()) {
            const uint8_t* rec = &file->bytes[offset];
            uint32_t entry = SIZE_TABLE[static_cast<size_t>(iLegacyKindOf(rec))];
            if (entry != 0 && (entry & TEXT_SIZE) == 0 &&
                entry <= LEGACY_BLOCK_SIZE - offset % LEGACY_BLOCK_SIZE &&
                within_file(file, offset, entry)) {
                seg->sized_at = offset;
                seg->sized = entry;
                return entry;
            }
        }
    }
    return measure_record(file, seg, offset);
}

// Copies the NUL-terminated text at `text` (at most `avail` bytes readable) into `out` of
// `size` bytes, cut to size - 1 characters and terminated.
void copy_text(const uint8_t* text, size_t avail, char* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    while (n < avail && n + 1 < size && text[n] != 0) ++n;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Validates a stored file offset met in `seg`: 0 stays 0, an offset outside the blocks is
// reported and becomes 0, so the stream ends there.
uint32_t checked_offset(const LegacyFile* file, const LegacySegment* seg, uint32_t offset) {
    if (offset == 0) return 0;
    if (offset >= file->bytes.size()) {
        damage(file, seg, offset, LEGACY_PROBLEM_OUTSIDE_FILE);
        return 0;
    }
    return offset;
}

// ---------------------------------------------------------------------------------------------
// Attribute records

void reset_attributes(LegacyAttributes& a) { a = LegacyAttributes{}; }

// The value of the attribute record `rec` of kind `K`.
template <int K> auto value_of(const uint8_t* rec) { return iLegacyField<K, LEGACY_VALUE>(rec); }

// The text of the attribute record `rec` of kind `K` and `size` bytes, into `out`.
template <int K, size_t N>
void text_of(const uint8_t* rec, uint32_t size, std::array<char, N>& out) {
    copy_text(reinterpret_cast<const uint8_t*>(iLegacyTextOf<K>(rec)),
              size - LEGACY_LAYOUT[K].size, out.data(), out.size());
}

// Takes the attribute record `rec` (of `size` bytes) into the attribute state of `seg`.
[[gnu::noinline]] void apply_attribute_record(LegacySegment* seg, const uint8_t* rec,
                                              uint32_t size) {
    LegacyAttributes& a = seg->attrs;
    ++seg->attr_epoch;
    switch (iLegacyKindOf(rec)) {
    case LEGACY_REC_ATTR20: a.attr20 = value_of<LEGACY_REC_ATTR20>(rec); return;
    case LEGACY_REC_ATTR21: a.attr21 = value_of<LEGACY_REC_ATTR21>(rec); return;
    case LEGACY_REC_TEXT_HEIGHT: a.text_height = value_of<LEGACY_REC_TEXT_HEIGHT>(rec); return;
    case LEGACY_REC_TEXT_WIDTH: a.text_width = value_of<LEGACY_REC_TEXT_WIDTH>(rec); return;
    case LEGACY_REC_COLOR: a.color = value_of<LEGACY_REC_COLOR>(rec); return;
    case LEGACY_REC_LINE_STYLE: a.line_style = value_of<LEGACY_REC_LINE_STYLE>(rec); return;
    case LEGACY_REC_LINE_WEIGHT: a.line_weight = value_of<LEGACY_REC_LINE_WEIGHT>(rec); return;
    case LEGACY_REC_FILL:
        a.fill_style = iLegacyField<LEGACY_REC_FILL, LEGACY_FILL_STYLE>(rec);
        a.fill_color = iLegacyField<LEGACY_REC_FILL, LEGACY_FILL_COLOR>(rec);
        return;
    case LEGACY_REC_ATTR28: a.attr28 = value_of<LEGACY_REC_ATTR28>(rec); return;
    case LEGACY_REC_ATTR29: text_of<LEGACY_REC_ATTR29>(rec, size, a.attr29); return;
    case LEGACY_REC_ATTR30: a.attr30 = value_of<LEGACY_REC_ATTR30>(rec); return;
    case LEGACY_REC_ATTR31: text_of<LEGACY_REC_ATTR31>(rec, size, a.attr31); return;
    case LEGACY_REC_ATTR33: {
        const char* s = iLegacyTextOf<LEGACY_REC_ATTR33>(rec);
        a.attr33.assign(s, strnlen(s, size - LEGACY_LAYOUT[LEGACY_REC_ATTR33].size));
        a.has_attr33 = true;
        return;
    }
    case LEGACY_REC_TEXT_ANGLE: a.text_angle = value_of<LEGACY_REC_TEXT_ANGLE>(rec); return;
    case LEGACY_REC_ATTR43: a.attr43 = value_of<LEGACY_REC_ATTR43>(rec); return;
    case LEGACY_REC_ATTR44: a.attr44 = value_of<LEGACY_REC_ATTR44>(rec); return;
    default: return; // not an attribute kind: the caller asked the table first
    }
}

// Applies the record at `rec` (of `size` bytes) to the attribute state. True when the record
// was consumed (an attribute or link record), false for a primitive.
inline bool apply_attribute(LegacySegment* seg, const uint8_t* rec, uint32_t size) {
    int kind = iLegacyKindOf(rec);
    if (kind == LEGACY_REC_LINK) return true;
    if (!iLegacyIsAttribute(kind)) return false; // the primitives and the end record
    apply_attribute_record(seg, rec, size);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Cursor internals

// Ends the walk of `seg` for good (until the next rewind).
int end_walk(LegacySegment* seg) {
    seg->at_end = true;
    return LEGACY_REC_END;
}

// Counts one move of the walk; false when the walk has moved more often than the file has
// records, which only a link cycle can cause (a last resort: take_link finds cycles first).
[[gnu::always_inline]] inline bool count_move(LegacySegment* seg, const LegacyFile* file) {
    if (++seg->moves <= file->bytes.size() / 2 + 1) return true;
    damage(file, seg, seg->cursor, LEGACY_PROBLEM_LINK_CYCLE);
    return false;
}

// Notes that the walk of `seg` follows the link record at `offset` to `target`; false (after
// noting the damage) when the target lies in what the walk has read already: the stream runs
// in a circle from there. Each walk stays linear, whatever the links do.
[[gnu::noinline]] bool take_link(LegacySegment* seg, const LegacyFile* file, uint32_t offset,
                                 uint32_t target) {
    uint32_t start = seg->stretch_start != 0 ? seg->stretch_start : seg->first;
    auto read_before = [seg](uint32_t at) {
        auto next = seg->stretches.upper_bound(at);
        if (next == seg->stretches.begin()) return false;
        --next;
        return at <= next->second;
    };
    bool cycle = target != 0 && ((target >= start && target <= offset) || read_before(target));
    if (!cycle) {
        try {
            seg->stretches.emplace(start, offset);
        } catch (const std::bad_alloc&) {
            out_of_memory();
            return false;
        }
        seg->stretch_start = target;
        return true;
    }
    damage(file, seg, offset, LEGACY_PROBLEM_LINK_CYCLE);
    return false;
}

// Target of the link record at `offset`, or 0.
uint32_t link_target(const LegacyFile* file, uint32_t offset) {
    return iLegacyField<LEGACY_REC_LINK, LEGACY_LINK_TARGET>(file->bytes.data() + offset);
}

// The record at the cursor with its size, or false (walk ended) when the cursor stands on
// nothing readable.
[[gnu::always_inline]] inline bool cursor_record(LegacySegment* seg, const LegacyFile* file,
                                                 uint32_t& size) {
    // Measured already: the position was usable then.
    if (seg->cursor != 0 && seg->sized_at == seg->cursor) {
        size = seg->sized;
        return true;
    }
    if (!position_valid(file, seg->cursor)) {
        if (seg->cursor != 0) unusable_position(file, seg, seg->cursor);
        return false;
    }
    size = record_size_at(file, seg, seg->cursor);
    return size != 0;
}

// Moves the cursor past the record it stands on (a link: to its target). `resolve` checks link
// targets as they are met (the directory is walked before its offsets are fixed up).
// Follows the link record the cursor stands on to its target (`resolve` as for move_past);
// false when the walk ends there, the link closing a cycle.
[[gnu::always_inline]] inline bool follow_link(LegacySegment* seg, const LegacyFile* file,
                                               bool resolve) {
    uint32_t target = link_target(file, seg->cursor);
    if (!take_link(seg, file, seg->cursor, target)) return false;
    seg->cursor = resolve ? checked_offset(file, seg, target) : target;
    return true;
}

[[gnu::always_inline]] inline bool move_past(LegacySegment* seg, const LegacyFile* file,
                                             uint32_t size, bool resolve) {
    if (!count_move(seg, file)) return false;
    const uint8_t* rec = file->bytes.data() + seg->cursor;
    if (iLegacyKindOf(rec) == LEGACY_REC_LINK) {
        if (!follow_link(seg, file, resolve)) return false;
    } else {
        seg->cursor += size;
    }
    seg->record_number++;
    return true;
}

// How every step starts: the cursor goes to the first record, or past the record it stands on
// (applied first when it is an attribute record). True when the walk goes on from the record
// the cursor reached; otherwise `result` is what the step gives (the end, for good unless the
// cursor stood on the end record).
[[gnu::always_inline]] inline bool leave_record(LegacySegment* seg, const LegacyFile* file,
                                                bool resolve, int& result) {
    if (seg->cursor == 0) {
        seg->cursor = seg->first;
        seg->record_number = 0;
    } else {
        uint32_t size = 0;
        if (!cursor_record(seg, file, size)) {
            result = end_walk(seg);
            return false;
        }
        const uint8_t* rec = file->bytes.data() + seg->cursor;
        apply_attribute(seg, rec, size);
        if (iLegacyKindOf(rec) == LEGACY_REC_END) {
            result = LEGACY_REC_END;
            return false;
        }
        if (!move_past(seg, file, size, resolve)) {
            result = end_walk(seg);
            return false;
        }
    }
    if (seg->cursor != 0) return true;
    result = end_walk(seg);
    return false;
}

// One step of the cursor; see LegacyStep. `resolve` as for move_past.
int step(LegacySegment* seg, bool resolve) {
    const LegacyFile* file = owner_of(seg);
    if (file == nullptr || seg->at_end || seg->released) return LEGACY_REC_END;
    int result = LEGACY_REC_END;
    if (!leave_record(seg, file, resolve, result)) return result;
    for (;;) {
        uint32_t size = 0;
        if (!cursor_record(seg, file, size)) return end_walk(seg);
        int kind = iLegacyKindOf(file->bytes.data() + seg->cursor);
        if (kind != LEGACY_REC_LINK) return kind;
        if (!count_move(seg, file) || !follow_link(seg, file, resolve)) return end_walk(seg);
        if (seg->cursor == 0) return end_walk(seg);
    }
}

void rewind_segment(LegacySegment* seg) {
    seg->cursor = 0;
    seg->record_number = -1;
    seg->at_end = false;
    seg->moves = 0;
    seg->stretches.clear();
    seg->stretch_start = 0;
    ++seg->attr_epoch;
    reset_attributes(seg->attrs);
}

// ---------------------------------------------------------------------------------------------
// Load

enum class ReadResult { Done, NoMemory, Failed };

// Who maps in this thread's load buffers beside the loader (iLegacySetPopulate).
thread_local LegacyPopulate populate = nullptr;
thread_local LegacyPopulateEnd populate_end = nullptr;
thread_local void* populate_context = nullptr;

// Reads the whole file, `size` bytes as its status gave them, into `file->bytes`: whole 4096-byte
// blocks, zero beyond the file's bytes, and one empty block more when the size is a multiple of
// 4096. Anything but every byte is a failure: a read error or a file that ends early must not
// pass for a shorter drawing.
ReadResult read_blocks(LegacyFile* file, int64_t size) {
    uint64_t blocks = static_cast<uint64_t>(size) / LEGACY_BLOCK_SIZE + 1;
    try {
        if (pf_fault_alloc()) throw std::bad_alloc();
        // A large file fills large pages where the system has them: fewer page faults.
        file->bytes.reserve(blocks * LEGACY_BLOCK_SIZE);
        pf_advise_large_pages(file->bytes.data(), file->bytes.capacity());
        // With a helper, its pages are mapped in from the end while the clearing below goes
        // from the start; the helper has stopped before anything is read into them.
        struct Populate {
            explicit Populate(std::vector<uint8_t>& bytes) : on(populate != nullptr) {
                if (on) populate(populate_context, bytes.data(), bytes.capacity());
            }
            ~Populate() {
                if (on) populate_end(populate_context);
            }
            bool on;
        } populating(file->bytes);
        file->bytes.assign(blocks * LEGACY_BLOCK_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return ReadResult::NoMemory;
    } catch (const std::length_error&) {
        return ReadResult::NoMemory;
    }
    if (pf_seek(file->fd, 0) != 0) return ReadResult::Failed;
    int64_t n = pf_read(file->fd, file->bytes.data(), static_cast<size_t>(size));
    return n == size ? ReadResult::Done : ReadResult::Failed;
}

bool header_is(const uint8_t* header, const char* id) {
    return std::memcmp(header, id, LEGACY_ID_LENGTH) == 0;
}

// Builds the segment list from the directory stream at byte 256. False when memory ran out: a
// list with segments missing must not pass for the drawing.
bool build_segment_list(LegacyFile* file) {
    std::unique_ptr<LegacySegment> dir;
    try {
        dir = std::make_unique<LegacySegment>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    dir->owner = file;
    dir->name = "segments";
    dir->kind = LEGACY_KIND_SYSTEM;
    dir->first = LEGACY_DIRECTORY_OFFSET;
    rewind_segment(dir.get());
    for (int kind = step(dir.get(), true); kind != LEGACY_REC_END; kind = step(dir.get(), true)) {
        uint32_t b = dir->cursor / LEGACY_BLOCK_SIZE;
        try {
            if (file->directory_blocks.empty() || file->directory_blocks.back() != b)
                file->directory_blocks.push_back(b);
        } catch (const std::bad_alloc&) {
            return false;
        }
        LegacyRecordFields e;
        if (kind != LEGACY_REC_ENTRY ||
            !iLegacyDecodeAs<LEGACY_REC_ENTRY>(LegacyCurrentRecord(dir.get()), e))
            continue;
        try {
            auto seg = std::make_unique<LegacySegment>();
            seg->owner = file;
            seg->name.assign(e.text);
            seg->first =
                checked_offset(file, dir.get(), static_cast<uint32_t>(e.v[LEGACY_ENTRY_FIRST]));
            seg->value = e.v[LEGACY_ENTRY_VALUE];
            seg->kind = static_cast<int16_t>(e.v[LEGACY_ENTRY_KIND]);
            seg->extents_pending = seg->first != 0;
            LegacySegment* s = seg.get();
            file->segment_store.push_back(std::move(seg));
            s->prev = file->last_segment;
            if (file->last_segment) file->last_segment->next = s;
            else file->first_segment = s;
            file->last_segment = s;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The load's pass over the streams
//
// Once the segment list is built, the load reads every listed stream once, as a walk would, and
// does four jobs on each record, each in a piece of its own: it checks the file offsets the
// records hold (fix_up_offsets, follow_stored_link), notes which blocks each stream occupies
// (BlockUse), measures the records as the extents' walk would (StreamMeasure), and notes where
// symbols place symbols (SymbolPlacements). A drawing is read from memory once, however many
// jobs there are.

// An instance record the load read in the stream of a symbol: which symbol (its place among the
// symbols in directory order) and where the record is.
struct Placement {
    uint32_t by;
    uint32_t at;
};

// Notes the symbols that place themselves, directly or through others. The symbols and the
// instances in their streams make a graph; each strongly connected part of it that holds a cycle
// (two symbols or more, or one symbol placing itself) is one problem, however many instances
// close it, named after its first symbol in directory order. Read from what the load read, the
// count depends neither on the order in which symbols are measured later nor on how deep the
// measuring may go; a hidden instance places its symbol as any other does. `symbols` are the
// symbol segments in directory order, `placements` grouped by symbol in that order. False when
// memory ran out.
bool note_symbol_cycles(const LegacyFile* file, const std::vector<LegacySegment*>& symbols,
                        const std::vector<Placement>& placements) {
    if (placements.empty()) return true;
    const auto n = static_cast<uint32_t>(symbols.size());
    try {
        // A name stands for the first symbol that has it, as for LegacyFindSegment.
        std::unordered_map<std::string_view, uint32_t> by_name;
        for (uint32_t i = 0; i < n; ++i) by_name.emplace(symbols[i]->name, i);
        // Each symbol's edges: targets[edges[i]] up to targets[edges[i + 1]].
        std::vector<uint32_t> edges(size_t{n} + 1, 0), targets;
        targets.reserve(placements.size());
        for (const Placement& p : placements) {
            // The record's name ends inside it: its size was found at that NUL.
            const char* name = iLegacyTextOf<LEGACY_REC_INSTANCE>(file->bytes.data() + p.at);
            auto found = by_name.find(name);
            if (found == by_name.end()) continue;
            targets.push_back(found->second);
            ++edges[p.by + 1];
        }
        for (uint32_t i = 0; i < n; ++i) edges[i + 1] += edges[i];

        // Tarjan's search, with its own stack of the path instead of recursion.
        constexpr uint32_t UNSEEN = UINT32_MAX;
        std::vector<uint32_t> order(n, UNSEEN), low(n, 0), next(n, 0), path, open;
        std::vector<bool> is_open(n, false);
        std::vector<uint32_t> cycles; // the first symbol of each part that holds a cycle
        uint32_t counter = 0;
        auto enter = [&](uint32_t v) {
            order[v] = low[v] = counter++;
            next[v] = edges[v];
            path.push_back(v);
            open.push_back(v);
            is_open[v] = true;
        };
        for (uint32_t root = 0; root < n; ++root) {
            if (order[root] != UNSEEN) continue;
            enter(root);
            while (!path.empty()) {
                const uint32_t v = path.back();
                if (next[v] < edges[v + 1]) {
                    const uint32_t w = targets[next[v]++];
                    if (order[w] == UNSEEN) enter(w);
                    else if (is_open[w]) low[v] = std::min(low[v], order[w]);
                    continue;
                }
                path.pop_back();
                if (!path.empty()) low[path.back()] = std::min(low[path.back()], low[v]);
                if (low[v] != order[v]) continue;
                // `v` and the symbols opened after it make one part.
                uint32_t first = v, members = 0, w;
                do {
                    w = open.back();
                    open.pop_back();
                    is_open[w] = false;
                    first = std::min(first, w);
                    ++members;
                } while (w != v);
                const auto own = targets.begin() + edges[v];
                const auto own_end = targets.begin() + edges[v + 1];
                if (members > 1 || std::find(own, own_end, v) != own_end) cycles.push_back(first);
            }
        }
        // In directory order, so that the first one named is the first symbol listed. Distinct
        // parts have distinct streams: the first record's offset keys each once.
        std::sort(cycles.begin(), cycles.end());
        for (uint32_t i : cycles)
            note_damage(file, symbols[i], symbols[i]->first, LEGACY_PROBLEM_SYMBOL_CYCLE);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The instances the symbols' streams hold, gathered by the pass for note_symbol_cycles.
class SymbolPlacements {
  public:
    // The pass goes on with the stream of `seg`.
    void enter(LegacySegment* seg) {
        in_symbol_ = seg->kind == LEGACY_KIND_SYMBOL;
        if (!in_symbol_) return;
        try {
            symbols_.push_back(seg);
        } catch (const std::bad_alloc&) {
            known_ = false;
        }
    }
    // An instance record at `at` in the stream entered last.
    void note(uint32_t at) {
        if (!in_symbol_ || !known_) return;
        try {
            placements_.push_back({static_cast<uint32_t>(symbols_.size() - 1), at});
        } catch (const std::bad_alloc&) {
            known_ = false;
        }
    }
    // Once every stream is read: notes the symbols that place themselves. Every record reads as
    // the pass read it, so what it measured stands. Not knowing whether there are any would let
    // such a drawing pass for a sound one.
    void note_cycles(const LegacyFile* file) const {
        if (!known_ || !note_symbol_cycles(file, symbols_, placements_)) out_of_memory();
    }

  private:
    std::vector<LegacySegment*> symbols_; // in directory order
    std::vector<Placement> placements_;
    bool known_ = true; // false once memory ran out
    bool in_symbol_ = false;
};

// Which blocks the streams occupy, so that a caller done with a segment can give its memory
// back (LegacyReleaseSegment). The header's block is always in use, and so is every block the
// directory stream passed (pinned with a count no release brings to 0).
class BlockUse {
  public:
    explicit BlockUse(LegacyFile* file) : file_(file) {
        constexpr uint32_t PINNED = UINT32_MAX / 2;
        try {
            file->block_users.assign(file->bytes.size() / LEGACY_BLOCK_SIZE, 0);
            mark_.assign(file->block_users.size(), nullptr);
        } catch (const std::bad_alloc&) {
            file->block_users.clear();
        }
        if (!file->block_users.empty()) {
            file->block_users[0] = PINNED;
            for (uint32_t b : file->directory_blocks)
                if (b < file->block_users.size()) file->block_users[b] = PINNED;
        }
    }
    // The stream of `seg` occupies the block holding `offset`. Each segment counts once in each
    // block: `mark_` holds, for each block, the last segment noted there.
    void note(LegacySegment* seg, uint32_t offset) {
        if (file_->block_users.empty()) return;
        uint32_t b = offset / LEGACY_BLOCK_SIZE;
        if (b >= mark_.size() || mark_[b] == seg) return;
        try {
            seg->blocks.push_back(b);
        } catch (const std::bad_alloc&) {
            file_->block_users.clear(); // not known: nothing will be released
            return;
        }
        mark_[b] = seg;
        ++file_->block_users[b];
    }

  private:
    LegacyFile* file_;
    std::vector<const LegacySegment*> mark_;
};

// What the pass measures of one stream as it reads it, as the extents' walk would (see
// iLegacyPremeasure): each record with the attribute state the records before it built, and the
// state at the stream's end. A stream that cannot be measured so (memory ran out) is left to a
// measuring walk of its own.
class StreamMeasure {
  public:
    explicit StreamMeasure(LegacySegment* seg) : seg_(seg), measuring_(seg->first != 0) {}
    // The record `rec` of `size` bytes at `at`, neither a link nor the end record.
    void record(uint32_t at, const uint8_t* rec, uint32_t size) {
        if (!measuring_) return;
        try {
            if (!apply_attribute(seg_, rec, size) && !iLegacyHiddenBit(rec) &&
                !iLegacyPremeasure(seg_, at, {rec, size}))
                measuring_ = false;
        } catch (const std::bad_alloc&) {
            measuring_ = false; // an owned text without room: measured by a walk
        }
    }
    // The stream is read.
    void finish() {
        seg_->premeasured = measuring_;
        if (measuring_) seg_->end_attrs = std::move(seg_->attrs);
        else std::vector<uint32_t>().swap(seg_->instance_offsets);
    }

  private:
    LegacySegment* seg_;
    bool measuring_;
};

// Checks the file offset held in field `F` of the record `rec` of kind `K` met in the stream of
// `seg`, in place: one outside the file is reported and cleared (see checked_offset). The
// offset as it is kept.
template <int K, uint8_t F>
uint32_t check_stored_offset(const LegacyFile* file, const LegacySegment* seg, uint8_t* rec) {
    static_assert(LEGACY_LAYOUT[K].fields[F].type == LegacyFieldType::U32);
    const uint32_t offset = checked_offset(file, seg, iLegacyField<K, F>(rec));
    store_u32(rec + iLegacyFieldAt(K, F), offset);
    return offset;
}

// The file offsets the record `rec` of `kind` holds, checked in place: a directory entry's two
// and an instance's one. Positions are kept as file offsets, so a valid one needs no conversion.
void fix_up_offsets(const LegacyFile* file, const LegacySegment* seg, uint8_t* rec, int kind) {
    if (kind == LEGACY_REC_ENTRY) {
        check_stored_offset<LEGACY_REC_ENTRY, LEGACY_ENTRY_FIRST>(file, seg, rec);
        check_stored_offset<LEGACY_REC_ENTRY, LEGACY_ENTRY_SECOND>(file, seg, rec);
    } else if (kind == LEGACY_REC_INSTANCE) {
        check_stored_offset<LEGACY_REC_INSTANCE, LEGACY_INSTANCE_OFFSET>(file, seg, rec);
    }
}

// The link record `rec` at `at` in the stream of `seg`: its target is checked and kept in place
// (see fix_up_offsets), and `at` moves there. False when the link closes a cycle (see
// take_link): the stream ends at it.
bool follow_stored_link(const LegacyFile* file, LegacySegment* seg, uint8_t* rec, uint32_t& at) {
    const uint32_t target = iLegacyField<LEGACY_REC_LINK, LEGACY_LINK_TARGET>(rec);
    if (!take_link(seg, file, at, target)) return false;
    at = check_stored_offset<LEGACY_REC_LINK, LEGACY_LINK_TARGET>(file, seg, rec);
    return true;
}

// Reads the stream of `seg` once, as a walk would, doing every job on each record.
void read_stream(LegacyFile* file, LegacySegment* seg, BlockUse& blocks,
                 SymbolPlacements& placements) {
    placements.enter(seg);
    rewind_segment(seg);
    StreamMeasure measure(seg);
    uint32_t at = seg->first;
    while (position_valid(file, at) && count_move(seg, file)) {
        blocks.note(seg, at);
        uint8_t* rec = file->bytes.data() + at;
        uint32_t size = record_size_at(file, seg, at);
        if (size == 0) break;
        int kind = iLegacyKindOf(rec);
        if (kind == LEGACY_REC_END) break;
        if (kind == LEGACY_REC_LINK) {
            if (!follow_stored_link(file, seg, rec, at)) break;
            continue;
        }
        fix_up_offsets(file, seg, rec, kind);
        if (kind == LEGACY_REC_INSTANCE) placements.note(at);
        measure.record(at, rec, size);
        at += size;
    }
    if (at != 0 && !position_valid(file, at)) unusable_position(file, seg, at);
    measure.finish();
    rewind_segment(seg);
}

// Damage anywhere: later walks may read other records than the pass did (a stretch cut short,
// an offset cleared), so each segment is measured by a walk of its own.
void forget_premeasures(LegacyFile* file) {
    for (LegacySegment* seg = file->first_segment; seg; seg = seg->next) {
        seg->premeasured = false;
        std::vector<uint32_t>().swap(seg->instance_offsets);
    }
}

// The load's one pass over every listed stream, directory first.
void read_streams(LegacyFile* file) {
    BlockUse blocks(file);
    SymbolPlacements placements;
    for (LegacySegment* seg = file->first_segment; seg; seg = seg->next)
        read_stream(file, seg, blocks, placements);
    if (file->damage.problems != 0) forget_premeasures(file);
    placements.note_cycles(file);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Public operations

void iLegacySetPopulate(LegacyPopulate p, LegacyPopulateEnd end, void* context) {
    populate = p != nullptr && end != nullptr ? p : nullptr;
    populate_end = populate != nullptr ? end : nullptr;
    populate_context = populate != nullptr ? context : nullptr;
}

uint32_t LegacyRecordSize(const uint8_t* record, size_t room) {
    if (record == nullptr || room < 2) return 0;
    LegacyProblem why{};
    uint32_t size = record_size(record, room, why);
    if (size == 0) internal_error();
    return size;
}

void LegacyReleaseSegment(LegacySegment* seg) {
    if (!segment_valid(seg) || seg->owner == nullptr || seg->released) return;
    LegacyFile* file = seg->owner;
    seg->released = true;
    seg->first = 0;
    seg->cursor = 0;
    seg->at_end = true;
    std::vector<uint32_t>& users = file->block_users;
    if (users.empty()) return;
    // Freed blocks give their pages back, with those they share with a free neighbour (the
    // blocks are not aligned to pages, so a page may straddle two of them). A stream mostly runs
    // through consecutive blocks: each run of free blocks goes back in one call.
    uint32_t run_lo = 0, run_hi = 0; // the run being gathered, [run_lo, run_hi)
    auto release = [file](uint32_t lo, uint32_t hi) {
        if (hi > lo)
            pf_release_memory(file->bytes.data() + size_t{lo} * LEGACY_BLOCK_SIZE,
                              size_t{hi - lo} * LEGACY_BLOCK_SIZE);
    };
    for (uint32_t b : seg->blocks) {
        if (b >= users.size() || users[b] == 0 || --users[b] != 0) continue;
        uint32_t lo = b > 0 && users[b - 1] == 0 ? b - 1 : b;
        uint32_t hi = b + 1 < users.size() && users[b + 1] == 0 ? b + 2 : b + 1;
        if (run_hi > run_lo && lo <= run_hi && hi >= run_lo) {
            run_lo = std::min(run_lo, lo);
            run_hi = std::max(run_hi, hi);
            continue;
        }
        release(run_lo, run_hi);
        run_lo = lo;
        run_hi = hi;
    }
    release(run_lo, run_hi);
    std::vector<uint32_t>().swap(seg->blocks);
}

uint64_t LegacyDamageCount(const LegacyFile* file) {
    return file != nullptr ? file->damage.problems : 0;
}

const char* LegacyFirstDamage(const LegacyFile* file) {
    return file != nullptr ? file->damage.first.c_str() : "";
}

const char* LegacyProblemText(int problem) {
    if (problem < 0 || static_cast<size_t>(problem) >= std::size(PROBLEM_TEXTS))
        return "unknown problem";
    return PROBLEM_TEXTS[problem];
}

const uint8_t* LegacyOffsetToPointer(const LegacyFile* file, uint32_t offset) {
    if (file == nullptr || offset == 0) return nullptr;
    if (offset >= file->bytes.size()) {
        damage(file, nullptr, offset, LEGACY_PROBLEM_OUTSIDE_FILE);
        return nullptr;
    }
    return file->bytes.data() + offset;
}

int LegacyCheckFile(const LegacyFile* file) {
    if (file != nullptr && file->header &&
        (header_is(file->header->data(), LEGACY_ID_V03) ||
         header_is(file->header->data(), LEGACY_ID_V10)))
        return 1;
    DF_Error = DF_ERR_BAD_HANDLE;
    return 0;
}

namespace {

// The load from an open descriptor: every byte of the regular file it reads. `fd` stays the
// caller's; the loaded drawing keeps no descriptor.
LegacyFile* load_from(int fd, const char* name) {
    std::unique_ptr<LegacyFile> file;
    try {
        file = std::make_unique<LegacyFile>();
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        out_of_memory();
        return nullptr;
    }
    file->open_flags = PF_O_READ;
    file->fd = fd;
    // The descriptor is the caller's: the drawing gives it back however the load ends.
    struct Release {
        LegacyFile* f;
        ~Release() { f->fd = -1; }
    } release{file.get()};
    pf_file_info opened = pf_fstat_info(file->fd);
    if (!opened.exists) {
        // An error of the system (the descriptor cannot be examined) is never taken for a
        // small or damaged drawing.
        DF_Error = DF_ERR_READ;
        convert_error(("Cannot read file (" + pf_error_text(errno) + ")").c_str());
        return nullptr;
    }
    if (!opened.regular) {
        DF_Error = DF_ERR_FILE_ACCESS;
        convert_error("Not a regular file");
        return nullptr;
    }
    try {
        if (pf_fault_alloc()) throw std::bad_alloc();
        file->header = std::make_unique<std::array<uint8_t, LEGACY_HEADER_SIZE>>();
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        convert_error("calloc failed");
        return nullptr;
    }
    if (pf_seek(file->fd, 0) != 0 ||
        pf_read(file->fd, file->header->data(), LEGACY_HEADER_SIZE) < LEGACY_HEADER_SIZE) {
        DF_Error = DF_ERR_READ;
        convert_error("Cannot read block");
        return nullptr;
    }
    const uint8_t* h = file->header->data();
    if (header_is(h, DF_SIGNATURE)) {
        convert_error("File has been converted to 2.0 format");
        return nullptr;
    }
    if (!header_is(h, LEGACY_ID_V03) && !header_is(h, LEGACY_ID_V10)) {
        DF_Error = DF_ERR_NOT_DRAWING;
        convert_error("Invalid Drawing File");
        return nullptr;
    }
    try {
        file->name = name;
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        out_of_memory();
        return nullptr;
    }
    // The size the file has now (it was checked to be regular): every byte of it is read.
    pf_file_info now = pf_fstat_info(file->fd);
    if (!now.exists) {
        DF_Error = DF_ERR_READ;
        convert_error(("Cannot read file (" + pf_error_text(errno) + ")").c_str());
        return nullptr;
    }
    int64_t size = now.size;
    if (size < LEGACY_HEADER_SIZE) size = LEGACY_HEADER_SIZE;
    file->file_length = static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
    switch (read_blocks(file.get(), size)) {
    case ReadResult::Done: break;
    case ReadResult::NoMemory:
        DF_Error = DF_ERR_NO_MEMORY;
        out_of_memory();
        return nullptr;
    case ReadResult::Failed:
        DF_Error = DF_ERR_READ;
        convert_error("Cannot read block");
        return nullptr;
    }
    if (!build_segment_list(file.get())) {
        DF_Error = DF_ERR_NO_MEMORY;
        out_of_memory();
        return nullptr;
    }
    read_streams(file.get());
    return file.release(); // the release runs on the way out and leaves fd at -1
}

} // namespace

LegacyFile* LegacyLoad(const char* path) {
    if (path == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        convert_error("Path to file is null.");
        return nullptr;
    }
    // Only a regular file is a drawing: a FIFO would block the run or hand it a stream, a
    // device has no end. Checked before the open (which may have effects on a device) and
    // again on what was opened.
    pf_file_info before = pf_stat(path);
    if (before.exists && !before.regular) {
        DF_Error = DF_ERR_FILE_ACCESS;
        convert_error("Not a regular file");
        return nullptr;
    }
    int fd = pf_open_nonblocking(path);
    if (fd < 0) {
        DF_Error = DF_ERR_FILE_ACCESS;
        convert_error("File access error");
        return nullptr;
    }
    LegacyFile* file = load_from(fd, path);
    pf_close(fd);
    return file;
}

LegacyFile* LegacyLoadFd(int fd, const char* name) {
    if (name == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        convert_error("Path to file is null.");
        return nullptr;
    }
    return load_from(fd, name);
}

void LegacyClose(LegacyFile* file) {
    if (file == nullptr) return;
    std::unique_ptr<LegacyFile> owned(file);
    pf_close(owned->fd);
    owned->fd = -1;
    for (auto& seg : owned->segment_store) std::memset(seg->tag, 0, sizeof seg->tag);
}

LegacySegment* LegacyNextSegment(LegacyFile* file, LegacySegment* previous, int kind_key) {
    if (!LegacyCheckFile(file)) return nullptr;
    LegacySegment* seg;
    if (previous == nullptr) {
        seg = file->first_segment ? file->first_segment->next : nullptr;
    } else {
        if (!segment_valid(previous)) return nullptr;
        seg = previous->next;
    }
    for (; seg; seg = seg->next)
        if (kind_key == LEGACY_KIND_ANY || seg->kind == kind_key) return seg;
    return nullptr;
}

LegacySegment* LegacyFindSegment(LegacyFile* file, const char* name, int kind_key) {
    if (!LegacyCheckFile(file) || name == nullptr) return nullptr;
    const std::string_view wanted(name);
    for (LegacySegment* seg = file->first_segment; seg; seg = seg->next)
        if ((kind_key == LEGACY_KIND_ANY || seg->kind == kind_key) && seg->name == wanted)
            return seg;
    return nullptr;
}

void LegacySegmentName(const LegacySegment* seg, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    if (!segment_valid(seg)) return;
    copy_text(reinterpret_cast<const uint8_t*>(seg->name.c_str()), seg->name.size(), out, size);
}

int LegacySegmentKind(const LegacySegment* seg) { return segment_valid(seg) ? seg->kind : 0; }

int32_t LegacySegmentValue(const LegacySegment* seg) {
    return segment_valid(seg) ? seg->value : 0;
}

int LegacyRewind(LegacySegment* seg) {
    if (!segment_valid(seg)) return 0;
    rewind_segment(seg);
    return 1;
}

int LegacyStep(LegacySegment* seg) {
    if (!segment_valid(seg)) return LEGACY_REC_END;
    return step(seg, false);
}

int LegacyNextRecord(LegacySegment* seg) {
    // One pass over what LegacyStep does and the attribute records after it: each record is
    // measured once. Links met before the first record that is not one are followed as
    // LegacyStep follows them (not counted as records); those after an attribute record are
    // moved past as records.
    if (!segment_valid(seg)) return LEGACY_REC_END;
    const LegacyFile* file = seg->owner;
    if (file == nullptr || seg->at_end || seg->released) return LEGACY_REC_END;
    int result = LEGACY_REC_END;
    if (!leave_record(seg, file, false, result)) return result;
    const uint8_t* bytes = file->bytes.data();
    bool leading_links = true;
    for (;;) {
        uint32_t size = 0;
        if (!cursor_record(seg, file, size)) return end_walk(seg);
        const uint8_t* rec = bytes + seg->cursor;
        int kind = iLegacyKindOf(rec);
        if (kind == LEGACY_REC_LINK && leading_links) {
            if (!count_move(seg, file) || !follow_link(seg, file, false)) return end_walk(seg);
        } else {
            leading_links = false;
            if (!apply_attribute(seg, rec, size) || kind == LEGACY_REC_END) return kind;
            if (!move_past(seg, file, size, false)) return end_walk(seg);
        }
        if (seg->cursor == 0) return end_walk(seg);
    }
}

const uint8_t* LegacyCurrentRecord(const LegacySegment* seg, size_t* size) {
    std::span<const uint8_t> rec = iLegacyCurrentRecord(seg);
    if (size != nullptr) *size = rec.size();
    return rec.empty() ? nullptr : rec.data();
}

std::span<const uint8_t> iLegacyCurrentRecord(const LegacySegment* seg) {
    const LegacyFile* file = owner_of(seg);
    // A walk that ended on a record it could not read has reported it once; the cursor stands
    // on no record from then on.
    if (file == nullptr || seg->at_end) return {};
    // Measured already: the position was usable then, and the loaded bytes never change.
    if (seg->cursor != 0 && seg->sized_at == seg->cursor)
        return {file->bytes.data() + seg->cursor, seg->sized};
    if (!position_valid(file, seg->cursor)) return {};
    uint32_t size = record_size_at(file, seg, seg->cursor);
    if (size == 0) return {};
    return {file->bytes.data() + seg->cursor, size};
}
