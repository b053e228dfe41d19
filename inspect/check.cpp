// inspect/check.cpp -- the --check walk: every problem of a drawing of either format with its
// place, from what the readers report while they load and walk it, from the directory, and from
// what the records say of each other (missing symbols, symbols that place themselves).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "df/df_internal.h"
#include "dfdraw/df.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "inspect/inspect.h"
#include "inspect/inspect_internal.h"
#include "legacy/legacy_decode.h"

namespace dfr {

// The directory: every entry must name a segment that lookups reach. Entries are read from the
// legacy directory stream or the store's "segments" segment.
void Drawing::check_directory(std::vector<Problem>& out) {
    std::set<std::pair<std::string, int>> listed, seen;
    for (const SegmentInfo& s : segments_) listed.insert({s.name, s.kind});
    auto entry = [&](int64_t index, const std::string& name, int kind) {
        std::string where = "directory entry " + std::to_string(index);
        if (!listed.count({name, kind}))
            out.push_back({where, "entry of segment \"" + name + "\" (" + segment_kind_name(kind) +
                                      ") has no segment"});
        else if (!seen.insert({name, kind}).second)
            out.push_back({where, "second entry of segment \"" + name + "\" (" +
                                      segment_kind_name(kind) + "): lookups never reach it"});
    };
    Capture capture(&out);
    capture.where = "directory";
    int64_t index = 0;
    if (format_ == Format::Legacy) {
        // The directory's own entry is the first segment of the list, which LegacyNextSegment
        // passes over: it is taken from the list itself.
        LegacySegment* dir = legacy_->first_segment;
        if (dir == nullptr) return;
        LegacyRewind(dir);
        for (int kind = LegacyStep(dir); kind != LEGACY_REC_END; kind = LegacyStep(dir)) {
            std::span<const uint8_t> rec = LegacyCurrentRecord(dir);
            if (rec.empty()) break;
            LegacyRecordFields f;
            if (kind == LEGACY_REC_ENTRY && index > 0 && LegacyDecodeRecord(rec, &f))
                entry(index, std::string(f.text), f.v[LEGACY_ENTRY_KIND]);
            ++index;
        }
        return;
    }
    DF_Segment* dir = DF_FindSegment(current_, DF_SEGMENTS_NAME, DF_KIND_SYSTEM);
    if (dir == nullptr) return;
    DF_Rewind(dir);
    for (int kind = DF_Step(dir); kind != DF_REC_END; kind = DF_Step(dir)) {
        std::span<uint8_t> rec = iDF_CursorRecord(dir);
        if (rec.empty()) break;
        DF_RecordFields f;
        if (kind == DF_REC_SEGENTRY && iDF_DecodeRecord(rec, f) && f.text != DF_SEGMENTS_NAME)
            entry(index, std::string(f.text), iDF_FieldAt(f, DF_ENTRY_KIND));
        ++index;
    }
}

std::vector<Problem> Drawing::check() {
    std::vector<Problem> out = load_problems_;
    check_directory(out);
    // Lines below that name damage a reader counts: a walk that stops, a symbol that places
    // itself.
    uint64_t named = 0;
    // Symbols each instance places, for the search for symbols that place themselves.
    std::map<size_t, std::vector<std::pair<size_t, int64_t>>> places;
    for (size_t i = 0; i < segments_.size(); ++i) {
        size_t before = out.size();
        walk(i, [&](const Record& r) {
            if (r.shape == Shape::Instance) {
                std::optional<size_t> sym = find_symbol(r.text);
                if (!sym)
                    out.push_back({where_of(segments_, i, r.index),
                                   "instance of the missing symbol \"" + r.text + "\""});
                else if (segments_[i].kind == KIND_SYMBOL)
                    places[i].push_back({*sym, r.index});
            } else if (r.kind == LEGACY_REC_ENTRY) {
                out.push_back({where_of(segments_, i, r.index),
                               "directory entry inside the records of a segment"});
            }
        }, &out);
        // A walk that stops early says why in the last line it adds.
        if (out.size() > before && out.back().text.starts_with(WALK_STOPPED)) ++named;
    }
    // Depth-first search over the symbols; an instance that leads back to a symbol still on
    // the path closes a circle.
    std::vector<int> state(segments_.size(), 0); // 0 unseen, 1 on the path, 2 done
    for (auto& [start, unused] : places) {
        (void)unused;
        if (state[start] != 0) continue;
        std::vector<std::pair<size_t, size_t>> path{{start, 0}}; // symbol, next instance
        state[start] = 1;
        while (!path.empty()) {
            auto& [s, next] = path.back();
            const auto& list = places[s];
            if (next == list.size()) {
                state[s] = 2;
                path.pop_back();
                continue;
            }
            auto [to, index] = list[next++];
            if (state[to] == 1) {
                out.push_back({where_of(segments_, s, index),
                               "symbol \"" + segments_[s].name + "\" places \"" +
                                   segments_[to].name + "\", which places it again"});
                ++named;
            } else if (state[to] == 0) {
                state[to] = 1;
                path.push_back({to, 0});
            }
        }
    }
    if (format_ == Format::Legacy) {
        // The legacy reader counts each problem it meets once, wherever it is met. A record
        // that runs past the end of the file is read as the zeros complete it, so no walk stops
        // there, and damage in the directory stops no segment's walk: when the reader counts
        // more problems than the lines above name, a line among the loader's own says what it
        // met first and how many it met in all.
        uint64_t damage = LegacyDamageCount(legacy_);
        if (damage > named) {
            std::string text = damage == 1 ? "the reader found damage: "
                                           : "the reader found " + std::to_string(damage) +
                                                 " problems, the first: ";
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(load_problems_.size()),
                       {"file", text + LegacyFirstDamage(legacy_)});
        }
    }
    // A reader that reports the same thing twice at one place met one problem.
    std::vector<Problem> unique;
    std::set<std::pair<std::string, std::string>> seen;
    for (Problem& p : out)
        if (seen.insert({p.where, p.text}).second) unique.push_back(std::move(p));
    return unique;
}

} // namespace dfr
