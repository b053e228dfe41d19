// inspect/drawing.cpp -- the read-only view of a drawing of either format: opening, segments,
// the record walks and steps of each format, extents and properties.
//
// Sections: report sink; opening; walks; steps; extents and properties.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

#include "df/df_internal.h"
#include "dfdraw/df.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "inspect/inspect.h"
#include "inspect/inspect_internal.h"
#include "legacy/legacy_extents.h"
#include "legacy/legacy_layout.h"
#include "platform/platform.h"

namespace dfr {

namespace {

// ": " and the first report met, or nothing.
std::string first_report(const std::vector<Problem>& reports) {
    return reports.empty() ? std::string() : ": " + reports.front().text;
}

// The name of a current-format segment. A name read from a file lies inside its entry's block;
// one given to the store since may be longer.
std::string segment_name(DF_Segment* seg) {
    std::vector<char> name(DF_BLOCK_BYTES);
    for (;;) {
        DF_GetSegmentName(seg, name.data(), name.size());
        size_t n = std::strlen(name.data());
        if (n + 1 < name.size()) return std::string(name.data(), n);
        name.resize(2 * name.size());
    }
}

} // namespace

void set_report_sink(pf_message_sink sink) {
    Capture::base_sink() = sink;
    pf_set_message_sink(std::move(sink));
}

// ---------------------------------------------------------------------------------------------
// Opening

std::unique_ptr<Drawing> Drawing::open(const std::string& path, std::string& error) {
    return open_as(path, error, false);
}

std::unique_ptr<Drawing> Drawing::open_writable(const std::string& path, std::string& error) {
    return open_as(path, error, true);
}

std::unique_ptr<Drawing> Drawing::open_as(const std::string& path, std::string& error,
                                          bool writable) {
    std::unique_ptr<Drawing> d(new Drawing());
    d->path_ = path;
    uint8_t head[LEGACY_HEADER_SIZE] = {};
    int fd = pf_open(path, PF_O_READ);
    if (fd < 0) {
        error = "cannot open the file";
        return nullptr;
    }
    int64_t got = pf_read(fd, head, sizeof head);
    int64_t mtime = 0;
    pf_fstat(fd, d->file_size_, mtime);
    pf_close(fd);
    auto starts = [&](const char* id) {
        return got >= LEGACY_ID_LENGTH && std::memcmp(head, id, LEGACY_ID_LENGTH) == 0;
    };

    Capture capture(&d->load_problems_);
    if (starts(DF_SIGNATURE)) {
        d->format_ = Format::Current;
        d->current_ = writable ? DF_Open(path.c_str(), "rw") : DF_OpenReadOnly(path.c_str());
        if (d->current_ == nullptr) {
            error = "cannot be read as a current-format drawing" + first_report(d->load_problems_);
            return nullptr;
        }
        d->version_ = DF_GetVersion(d->current_);
        char tag[16];
        d->tag_ = DF_GetTag(d->current_, tag);
        d->refresh();
        return d;
    } else if (writable && (starts(LEGACY_ID_V03) || starts(LEGACY_ID_V10))) {
        error = "a legacy drawing is converted before it is changed";
        return nullptr;
    } else if (starts(LEGACY_ID_V03) || starts(LEGACY_ID_V10)) {
        d->format_ = Format::Legacy;
        d->version_ = starts(LEGACY_ID_V03) ? "V0.3" : "V1.0";
        d->legacy_ = LegacyLoad(path.c_str());
        if (d->legacy_ == nullptr) {
            error = "cannot be read as a legacy drawing" + first_report(d->load_problems_);
            return nullptr;
        }
        // The header tag runs from byte 32 to its CR (or the header's end); the load has read
        // the same header whole.
        const uint8_t* t = head + 32;
        size_t n = 0;
        while (32 + n < LEGACY_HEADER_SIZE && t[n] != '\r' && t[n] != 0) ++n;
        d->tag_.assign(reinterpret_cast<const char*>(t), n);
        for (LegacySegment* s = LegacyNextSegment(d->legacy_, nullptr, LEGACY_KIND_ANY); s;
             s = LegacyNextSegment(d->legacy_, s, LEGACY_KIND_ANY)) {
            // A name lies whole inside its directory entry, and the entry inside its block.
            char name[LEGACY_BLOCK_SIZE];
            LegacySegmentName(s, name, sizeof name);
            d->segments_.push_back({name, LegacySegmentKind(s), LegacySegmentValue(s)});
            d->handles_.push_back(s);
        }
    } else {
        error = got <= 0 ? "empty file, not a drawing" : "not a drawing file";
        return nullptr;
    }
    d->step_index_.assign(d->segments_.size(), 0);
    // Lookups by name find the first symbol segment of that name, as both readers do.
    for (size_t i = 0; i < d->segments_.size(); ++i)
        if (d->segments_[i].kind == KIND_SYMBOL) d->symbols_.emplace(d->segments_[i].name, i);
    return d;
}

Drawing::~Drawing() {
    if (legacy_) LegacyClose(legacy_);
    if (current_) DF_Close(current_);
}

const std::vector<Problem>& Drawing::load_problems() const { return load_problems_; }

std::optional<size_t> Drawing::find_symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Walks

void Drawing::walk(size_t i, const std::function<void(const Record&)>& fn,
                   std::vector<Problem>* problems) {
    if (i >= segments_.size()) return;
    Capture capture(problems);
    Record r;
    rewind(i);
    for (;;) {
        // Only a collecting walk shows where its reports were met.
        if (problems != nullptr) capture.where = where_of(segments_, i, step_index_[i]);
        if (!step(i, r)) break;
        fn(r);
    }
    if (problems == nullptr) return;
    std::string why = stop_reason(i);
    if (!why.empty()) problems->push_back({where_of(segments_, i, step_index_[i]), why});
}

// The walk ended: on the stream's end record, or where the stream could not go on. Neither
// reader says why a walk of its own ended; the reasons are read from the walk's bookkeeping
// (the stream's start, the cursor, the moves made) and the loaded bytes at the cursor.
std::string Drawing::stop_reason_legacy(size_t i) const {
    auto* seg = static_cast<LegacySegment*>(handles_[i]);
    std::span<const uint8_t> last = LegacyCurrentRecord(seg);
    if (seg->first == 0 || (!last.empty() && iLegacyKindOf(last.data()) == LEGACY_REC_END))
        return {};
    const LegacyFile* file = legacy_;
    std::string why;
    // The reader stops a walk at the link that would lead it back into what it has read.
    bool on_link = seg->cursor != 0 && seg->cursor < file->bytes.size() &&
                   iLegacyKindOf(&file->bytes[seg->cursor]) == LEGACY_REC_LINK;
    if (on_link || seg->moves > file->bytes.size() / 2 + 1)
        why = "the links of the stream run in a circle";
    else if (seg->cursor == 0) why = "a link leads nowhere: the stream ends without its end record";
    else if (seg->cursor >= file->bytes.size())
        why = "a position outside the file (offset " + std::to_string(seg->cursor) + ")";
    else
        why = "record of kind " + std::to_string(iLegacyKindOf(&file->bytes[seg->cursor])) +
              " at offset " + std::to_string(seg->cursor) +
              " has no size or crosses its block";
    return std::string(WALK_STOPPED) + why;
}

std::string Drawing::stop_reason_current(size_t i) const {
    auto* seg = static_cast<DF_Segment*>(handles_[i]);
    std::span<uint8_t> last = iDF_CursorRecord(seg);
    if (seg->first == 0 || (!last.empty() && iDF_RecordKind(last.data()) == DF_REC_END)) return {};
    const DF_File* file = current_;
    std::string why;
    if (seg->moves > int64_t{file->size_words}) why = "the links of the stream run in a circle";
    else if (seg->cursor == 0) why = "a link leads nowhere: the stream ends without its end record";
    else if (seg->cursor < 0 || seg->cursor >= file->size_words)
        why = "a position outside the file (word " + std::to_string(seg->cursor) + ")";
    else
        why = "the record at word " + std::to_string(seg->cursor) +
              " has no size or crosses its block";
    return std::string(WALK_STOPPED) + why;
}

// ---------------------------------------------------------------------------------------------
// Steps

void Drawing::refresh() {
    if (current_ == nullptr) return;
    segments_.clear();
    handles_.clear();
    symbols_.clear();
    for (DF_Segment* s = DF_NextSegment(current_, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(current_, s, DF_KIND_ANY)) {
        segments_.push_back({segment_name(s), DF_GetSegmentKind(s), DF_GetSegmentWord6(s)});
        handles_.push_back(s);
    }
    step_index_.assign(segments_.size(), 0);
    for (size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i].kind == KIND_SYMBOL) symbols_.emplace(segments_[i].name, i);
}

void Drawing::rewind(size_t i) {
    if (i >= segments_.size()) return;
    step_index_[i] = 0;
    if (format_ == Format::Legacy) LegacyRewind(static_cast<LegacySegment*>(handles_[i]));
    else DF_Rewind(static_cast<DF_Segment*>(handles_[i]));
}

bool Drawing::step(size_t i, Record& r) {
    if (i >= segments_.size()) return false;
    if (format_ == Format::Legacy) {
        auto* seg = static_cast<LegacySegment*>(handles_[i]);
        if (LegacyStep(seg) == LEGACY_REC_END) return false;
        std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
        if (rec.empty()) return false;
        clear(r, step_index_[i]++);
        r.segment = i;
        r.state = legacy_state(seg);
        decode_legacy(rec, r);
        return true;
    }
    auto* seg = static_cast<DF_Segment*>(handles_[i]);
    if (DF_Step(seg) == DF_REC_END) return false;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return false;
    clear(r, step_index_[i]++);
    r.segment = i;
    r.state = current_state(seg);
    decode_current(rec, r);
    return true;
}

std::string Drawing::stop_reason(size_t i) const {
    if (i >= segments_.size()) return {};
    return format_ == Format::Legacy ? stop_reason_legacy(i) : stop_reason_current(i);
}

// ---------------------------------------------------------------------------------------------
// Extents and properties

Box Drawing::segment_extents(size_t i) {
    Box b;
    if (i >= segments_.size()) return b;
    if (format_ == Format::Legacy) {
        auto* seg = static_cast<LegacySegment*>(handles_[i]);
        // The reader measures a segment into the segment itself; it has no getter of its own.
        LegacySegmentExtents(seg);
        if (seg->extents[0] <= seg->extents[2] && seg->extents[1] <= seg->extents[3]) {
            b.add(seg->extents[0], seg->extents[1]);
            b.add(seg->extents[2], seg->extents[3]);
        }
        return b;
    }
    DF_Rect r;
    DF_GetSegmentExtents(static_cast<DF_Segment*>(handles_[i]), &r);
    if (r.left <= r.right && r.top <= r.bottom) {
        b.add(r.left, r.top);
        b.add(r.right, r.bottom);
    }
    return b;
}

Box Drawing::extents() {
    Box b;
    for (size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i].kind == KIND_LAYER) b.add(segment_extents(i));
    return b;
}

std::vector<std::pair<std::string, std::string>> Drawing::properties() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i].kind != KIND_SYSTEM || segments_[i].name != LEGACY_ATTRIBUTES_SEGMENT)
            continue;
        walk(i, [&](const Record& r) {
            if (r.shape == Shape::Property) out.emplace_back(r.text, r.value);
        });
        break;
    }
    return out;
}

std::string Drawing::title() {
    for (auto& [name, value] : properties())
        if (name == "$name") return value;
    return {};
}

Box Drawing::limits() {
    // The four values as stored, read as the readers read integer properties (leading blanks,
    // a sign, digits); the box is not put in order, since a conversion may store left above
    // right, and its recentring moved everything by the stored left and top.
    Box b;
    int32_t v[4] = {0, 0, 0, 0};
    const char* names[4] = {"$limits.left", "$limits.top", "$limits.right", "$limits.bottom"};
    for (auto& [name, value] : properties())
        for (int k = 0; k < 4; ++k)
            if (name == names[k]) {
                v[k] = static_cast<int32_t>(std::clamp<long long>(std::atoll(value.c_str()),
                                                                   INT32_MIN, INT32_MAX));
                b.empty = false;
            }
    if (b.empty) return b;
    b.left = v[0];
    b.top = v[1];
    b.right = v[2];
    b.bottom = v[3];
    return b;
}

std::set<size_t> self_placing_symbols(
    const Drawing& d, const std::function<const std::vector<Record>&(size_t)>& records_of) {
    std::set<size_t> unsafe;
    const auto& segs = d.segments();
    std::vector<int> state(segs.size(), 0); // 0 unseen, 1 on the path, 2 done
    for (size_t start = 0; start < segs.size(); ++start) {
        if (segs[start].kind != KIND_SYMBOL || state[start] != 0) continue;
        std::vector<std::pair<size_t, size_t>> path{{start, 0}};
        state[start] = 1;
        while (!path.empty()) {
            size_t s = path.back().first;
            const std::vector<Record>& recs = records_of(s);
            size_t& next = path.back().second;
            while (next < recs.size() && recs[next].shape != Shape::Instance) ++next;
            if (next == recs.size()) {
                state[s] = 2;
                path.pop_back();
                if (!path.empty() && unsafe.count(s)) unsafe.insert(path.back().first);
                continue;
            }
            std::optional<size_t> to = d.find_symbol(recs[next++].text);
            if (!to) continue;
            if (state[*to] == 1) {
                for (auto it = path.rbegin(); it != path.rend(); ++it) {
                    unsafe.insert(it->first);
                    if (it->first == *to) break;
                }
            } else if (state[*to] == 2) {
                if (unsafe.count(*to)) unsafe.insert(s);
            } else {
                state[*to] = 1;
                path.push_back({*to, 0});
            }
        }
    }
    return unsafe;
}

} // namespace dfr
