// fuzz/drawing_fuzz.cpp -- libFuzzer target: a current-format drawing opened from memory,
// every segment walked and every record read, saved, and the saved drawing opened again.
//
// What must hold for every input that opens:
// - opened as a file it is the same drawing, with the same data blocks;
// - no walk meets a record twice (a stream that links back into itself ends, it does not go
//   round until a budget runs out), nor more records than the image can hold, and the segment
//   list holds no more segments than that;
// - the save succeeds, and the saved drawing opens and holds every segment (its name cut to 79
//   characters, word 6 of its entry kept for layers) with every item record the opened one
//   showed of the kinds the store writes (instances: of symbols the drawing has), each with its
//   flags, the graphic state in force for it and the bytes of its data blocks (the segments
//   "properties" and "walljoints" that hold the blocks are the save's own to make; segments
//   of one name and kind become one, holding the records of each in turn, its entry words
//   those of one of them).
// Then every reader of walk_drawing runs over it (measuring, hit tests, a move).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "df/df_internal.h"
#include "dfdraw/df.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/walk_all.h"

namespace {

struct Segment {
    std::string name;
    int kind = 0;
    int32_t word6 = 0;
    int32_t word7 = 0;
    std::vector<std::string> records;
    bool merged = false; // several segments of the name and kind: their entry words vary
    bool operator<(const Segment& o) const {
        return name != o.name ? name < o.name : kind < o.kind;
    }
};

// Whether `saved` is what a save makes of `opened`.
bool kept(const Segment& opened, const Segment& saved) {
    return opened.name == saved.name && opened.kind == saved.kind &&
           opened.records == saved.records &&
           (opened.merged || (opened.word6 == saved.word6 && opened.word7 == saved.word7));
}

bool kept(const std::vector<Segment>& opened, const std::vector<Segment>& saved) {
    return opened.size() == saved.size() &&
           std::equal(opened.begin(), opened.end(), saved.begin(),
                      [](const Segment& a, const Segment& b) { return kept(a, b); });
}

std::string words(const int32_t* w, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " " + std::to_string(w[i]);
    return s;
}

// The item record at the cursor, with its state, as text.
std::string describe(DF_Segment* seg, int kind) {
    int32_t w[11] = {};
    int32_t r = 0;
    DF_Rect box{};
    float sx = 0, sy = 0;
    // Texts, property names and values as long as the store writes them (a damaged record may
    // hold longer ones; a save keeps what fits).
    char text[232] = "", value[129] = "";
    int32_t fill_color = 0;
    std::string s = "kind " + std::to_string(kind) + " flags " +
                    std::to_string(DF_GetRecordFlags(seg)) + (DF_IsHidden(seg) ? " hidden" : "") +
                    " state" + words(std::vector<int32_t>{
                        DF_GetAttr20(seg), DF_GetAttr21(seg), DF_GetTextHeight(seg),
                        DF_GetTextWidth(seg), DF_GetColor(seg), DF_GetAttr43(seg),
                        DF_GetLineStyle(seg), DF_GetLineWeight(seg),
                        DF_GetFill(seg, &fill_color), fill_color, DF_GetAttr28(seg),
                        DF_GetAttr44(seg), DF_GetAttr30(seg)}.data(), 13);
    s += std::string(" attr29 ") + DF_GetAttr29(seg, text, sizeof text);
    s += std::string(" attr31 ") + DF_GetAttr31(seg, text, sizeof text);
    s += " :";
    switch (kind) {
    case DF_REC_POINT:
        if (DF_ReadPoint(seg, &w[0], &w[1])) s += words(w, 2);
        break;
    case DF_REC_LINE:
        if (DF_ReadLine(seg, &w[0], &w[1], &w[2], &w[3], &r)) s += words(w, 4);
        break;
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: {
        int ok = kind == DF_REC_BOX6   ? DF_ReadBox6(seg, &box, &r)
                 : kind == DF_REC_BOX7 ? DF_ReadBox7(seg, &box, &r)
                                       : DF_ReadBox9(seg, &box, &r);
        if (ok) s += words(std::vector<int32_t>{box.left, box.top, box.right, box.bottom}.data(), 4);
        break;
    }
    case DF_REC_CIRCLE:
        if (DF_ReadCircle(seg, &w[0], &w[1], &w[2])) s += words(w, 3);
        break;
    case DF_REC_ARC:
        if (DF_ReadArc(seg, &w[0], &w[1], &w[2], &w[3], &w[4], &r)) s += words(w, 5);
        break;
    case DF_REC_QUAD:
        if (DF_ReadQuad(seg, w, &r)) s += words(w, 9);
        break;
    case DF_REC_TEXT:
        if (DF_ReadText(seg, &w[0], &w[1], &r, text, sizeof text))
            s += words(w, 2) + " " + text;
        break;
    case DF_REC_INSTANCE:
        if (DF_ReadInstance(seg, &w[0], &w[1], &r, &sx, &sy, text, sizeof text))
            s += words(w, 2) + " " + std::to_string(sx) + " " + std::to_string(sy) + " " + text;
        break;
    case DF_REC_PROPERTY:
        if (DF_ReadProperty(seg, text, 81, value, sizeof value))
            s += std::string(" ") + text + "=" + value;
        break;
    case DF_REC_KIND36:
        if (DF_ReadKind36(seg, w, &r)) s += words(w, 8);
        break;
    case DF_REC_WALL:
        if (DF_ReadWall(seg, w, &r)) s += words(w, 11);
        break;
    default:
        break;
    }
    // The turn of a primitive (points and circles have none the store writes).
    if ((kind > DF_REC_POINT && kind <= DF_REC_INSTANCE && kind != DF_REC_CIRCLE) ||
        kind == DF_REC_KIND36 || kind == DF_REC_WALL)
        s += " turn " + std::to_string(DF_GetRecordRotation(seg));
    // The data blocks the record holds, by their bytes (their keys are the save's to give).
    auto block = [&s](const char* what, const void* data, uint32_t length, uint32_t tag) {
        if (data == nullptr) return;
        s += std::string(" ") + what + " " + std::to_string(tag) + ":";
        s.append(static_cast<const char*>(data), length);
    };
    uint32_t length = 0, tag = 0;
    const void* data = DF_GetAttachedData(seg, &length, &tag);
    block("attached", data, length, tag);
    if (kind == DF_REC_WALL) {
        for (int which : {1, 2}) {
            data = DF_GetWallData(seg, which, &length, &tag);
            block("wall data", data, length, tag);
        }
        for (int which : {0, 1})
            if (DF_GetWallJoint(seg, which) != nullptr) s += " joint " + std::to_string(which);
    }
    return s;
}

// Whether a save copies the item record at the cursor: the kinds the store writes, and an
// instance of a symbol the drawing has (a save places symbols it has made).
bool kept_by_save(DF_File* file, DF_Segment* seg, int kind) {
    switch (kind) {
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
        char name[132] = "";
        return DF_ReadInstance(seg, nullptr, nullptr, nullptr, nullptr, nullptr, name,
                               sizeof name) &&
               DF_FindSegment(file, name, DF_KIND_SYMBOL) != nullptr;
    }
    default: return false;
    }
}

// Every segment with the item records a save keeps, in name order. Stops the run when a walk meets more than
// `limit` records or segments.
std::vector<Segment> snapshot(DF_File* file, size_t limit) {
    std::vector<Segment> out;
    char name[256];
    for (DF_Segment* seg = DF_NextSegment(file, nullptr, DF_KIND_ANY); seg;
         seg = DF_NextSegment(file, seg, DF_KIND_ANY)) {
        dffuzz::require(out.size() < limit, "more segments than the image can hold");
        Segment s;
        DF_GetSegmentName(seg, name, sizeof name);
        // The segments of the data blocks are the save's own, made from the blocks in use; so is
        // the segment list, which a damaged list may name again among its own entries.
        if (std::strcmp(name, "properties") == 0 || std::strcmp(name, "walljoints") == 0) continue;
        if (std::strcmp(name, "segments") == 0 && DF_GetSegmentKind(seg) == DF_KIND_SYSTEM) continue;
        // A save keeps 79 characters of a name, and word 6 of a layer's entry only.
        s.name = std::string(DF_GetSegmentName(seg, name, sizeof name)).substr(0, 79);
        s.kind = DF_GetSegmentKind(seg);
        s.word6 = s.kind == DF_KIND_LAYER ? DF_GetSegmentWord6(seg) : 0;
        s.word7 = DF_GetSegmentWord7(seg);
        DF_Rewind(seg);
        std::unordered_set<const uint8_t*> met;
        for (int kind; (kind = DF_NextPrimitive(seg)) != DF_WALK_END;) {
            dffuzz::require(met.size() < limit, "a walk met more records than the image can hold");
            dffuzz::require(met.insert(iDF_CursorRecord(seg).data()).second,
                            "a walk met a record twice");
            if (kept_by_save(file, seg, kind)) s.records.push_back(describe(seg, kind));
        }
        out.push_back(std::move(s));
    }
    // Segments of one name and kind become one in a save: the records of each follow those of
    // the one before (the entry words are the last one's).
    std::vector<Segment> merged;
    for (Segment& s : out) {
        auto same = std::find_if(merged.begin(), merged.end(), [&s](const Segment& m) {
            return m.name == s.name && m.kind == s.kind;
        });
        if (same == merged.end()) {
            merged.push_back(std::move(s));
            continue;
        }
        same->merged = true;
        same->records.insert(same->records.end(), s.records.begin(), s.records.end());
    }
    std::stable_sort(merged.begin(), merged.end());
    return merged;
}

std::string first_difference(const std::vector<Segment>& a, const std::vector<Segment>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i].name != b[i].name || a[i].kind != b[i].kind)
            return "segment " + a[i].name + " (kind " + std::to_string(a[i].kind) + ") became " +
                   b[i].name + " (kind " + std::to_string(b[i].kind) + ")";
        if (!a[i].merged && (a[i].word6 != b[i].word6 || a[i].word7 != b[i].word7))
            return "segment " + a[i].name + ": entry words changed";
        for (size_t j = 0; j < std::min(a[i].records.size(), b[i].records.size()); ++j)
            if (a[i].records[j] != b[i].records[j])
                return "segment " + a[i].name + " record " + std::to_string(j) + ": " +
                       a[i].records[j] + " became " + b[i].records[j];
        if (a[i].records.size() != b[i].records.size())
            return "segment " + a[i].name + ": " + std::to_string(a[i].records.size()) +
                   " records became " + std::to_string(b[i].records.size());
    }
    return std::to_string(a.size()) + " segments became " + std::to_string(b.size());
}

std::vector<uint8_t> save(DF_File* file, const dffuzz::MemFile& into) {
    dffuzz::require(DF_SaveToDescriptors(file, into.fd(), -1, nullptr, nullptr) == 1,
                    "the save of an opened drawing failed");
    return into.bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), true);
    (void)once;
    DF_File* f = DF_OpenFromMemory("fuzz.drw", data, size);
    if (f == nullptr) return 0;
    // Every record takes two words at least, every segment an entry of as many.
    const size_t limit = size / 8 + 1;
    std::vector<Segment> before = snapshot(f, limit);

    // The same bytes opened as a file give the same drawing.
    static dffuzz::MemFile input, saved;
    input.set(data, size);
    if (DF_File* h = DF_OpenReadOnly(input.path().c_str())) {
        std::vector<Segment> opened = snapshot(h, limit);
        DF_Close(h);
        dffuzz::require(kept(opened, before) && kept(before, opened),
                        "an open from memory differs from an open of the file: " +
                            first_difference(opened, before));
    } else {
        dffuzz::require(false, "a drawing that opens from memory does not open as a file");
    }
    std::vector<uint8_t> bytes = save(f, saved);
    DF_File* g = DF_OpenFromMemory("saved.drw", bytes.data(), bytes.size());
    dffuzz::require(g != nullptr, "the saved drawing does not open");
    std::vector<Segment> after = snapshot(g, bytes.size() / 8 + 1);
    dffuzz::require(kept(before, after), "the save changed the drawing: " + first_difference(before, after));
    DF_Close(g);

    dft::walk_drawing(f);
    DF_Close(f);
    return 0;
}
