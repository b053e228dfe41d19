// python/tests/make_same_drawing.cpp -- makes, through the store's public operations alone,
// the drawings that the Python tests make through dfdraw, call for call, so that the tests can
// compare the files byte for byte:
//
//   make_same_drawing writers OUT   a new drawing with one record of every writer
//   make_same_drawing edits FILE    the edits of test_making.py applied to FILE, saved in place
//
// A new drawing is made as dfdraw.new makes it (DF_Create in a scratch file, opened "rw") and
// written with DF_SaveKeepOpen; every save first brings the instance boxes up to date, as the
// module's saves do.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "dfdraw/df.h"

namespace {

int failures = 0;

void need(int rc, const char* what) {
    if (rc) return;
    std::fprintf(stderr, "make_same_drawing: %s failed (DF_Error %d)\n", what, DF_Error);
    ++failures;
}

// The full graphic state of a written record: the given values, the defaults elsewhere.
void state(DF_Segment* s, int32_t color = 0, int32_t line_style = 0, int32_t line_weight = 0,
           int32_t fill_style = 0, int32_t fill_color = DF_DEFAULT_FILL_COLOR,
           int32_t text_height = DF_DEFAULT_TEXT_HEIGHT,
           int32_t text_width = DF_DEFAULT_TEXT_WIDTH) {
    DF_Attributes a;
    a.color = color;
    a.line_style = line_style;
    a.line_weight = line_weight;
    a.fill_style = fill_style;
    a.fill_color = fill_color;
    a.text_height = text_height;
    a.text_width = text_width;
    need(DF_SetAttributes(s, &a), "DF_SetAttributes");
}

DF_Segment* segment(DF_File* f, const char* name, int kind) {
    need(DF_CreateSegment(f, name, kind), "DF_CreateSegment");
    return DF_FindSegment(f, name, kind);
}

// The cursor on item record n of the segment.
DF_Segment* at(DF_Segment* s, int n) {
    DF_Rewind(s);
    for (int i = 0; i <= n; ++i) need(DF_NextPrimitive(s) != DF_WALK_END, "DF_NextPrimitive");
    return s;
}

void save(DF_File* f, const char* name) {
    need(DF_UpdateInstanceBoxes(f), "DF_UpdateInstanceBoxes");
    need(DF_SaveKeepOpen(f, name), "DF_SaveKeepOpen");
    DF_Close(f);
}

int writers(const char* out) {
    const char* dir = std::getenv("TMPDIR");
    std::string scratch = std::string(dir && *dir ? dir : "/tmp") + "/same-XXXXXX";
    int fd = mkstemp(scratch.data());
    if (fd < 0) return 1;
    close(fd);
    need(DF_Create(scratch.c_str(), "Writers"), "DF_Create");
    DF_File* f = DF_Open(scratch.c_str(), "rw");
    if (f == nullptr) return 1;

    DF_Segment* door = segment(f, "DOOR", DF_KIND_SYMBOL);
    state(door, 0, 0, 2);
    need(DF_WriteLine(door, -45, 0, 45, 0, 0), "line");
    state(door, 0x808080);
    need(DF_WriteArc(door, -45, 0, 90, 0, 90, 0), "arc");

    DF_Segment* p = segment(f, "PLAN", DF_KIND_LAYER);
    state(p);
    need(DF_WritePoint(p, 1000, 1000), "point");
    state(p, 0x0000FF, 2, 3);
    need(DF_WriteLineFlags(p, 1000, 1000, 2000, 1000, 15, 0), "line");
    state(p, 0xFF0000); // palette colour 9
    need(DF_WriteLineFlags(p, 100, 100, 300, 100, 0, 0x11), "polyline");
    state(p, 0xFF0000);
    need(DF_WriteLineFlags(p, 300, 100, 300, 300, 0, 0x10), "polyline");
    state(p, 0xFF0000);
    need(DF_WriteLineFlags(p, 300, 300, 100, 100, 0, 0x18), "polyline");
    DF_Rect box6{500, 500, 700, 650}, box7{800, 500, 900, 650}, box9{1000, 500, 1100, 650};
    state(p, 0, 0, 0, 1, 0x00FF00);
    need(DF_WriteBox6(p, &box6, 30), "box");
    state(p);
    need(DF_WriteBox7(p, &box7, 0), "rounded box");
    state(p);
    need(DF_WriteBox9(p, &box9, 0), "box 9");
    state(p, 0, 0, 5);
    need(DF_WriteCircle(p, 1500, 1500, 250), "circle");
    state(p);
    need(DF_WriteArc(p, 1500, 1500, 300, 45, 270, 10), "arc");
    int32_t quad[9] = {0, 0, 100, 0, 120, 80, 10, 90, 7};
    state(p);
    need(DF_WriteQuad(p, quad, 5), "quad");
    state(p, 0, 0, 0, 0, DF_DEFAULT_FILL_COLOR, 30, 12);
    need(DF_WriteText(p, 2000, 2000, 90, "Kitchen"), "text");
    state(p);
    need(DF_WriteInstance(p, 2500, 1000, 370, 1.5f, 2.0f, "DOOR"), "instance");
    int32_t k36[8] = {2, 3000, 3000, 3100, 3100, 5, 6, 9};
    state(p);
    need(DF_WriteKind36(p, k36, 0), "kind 36");
    int32_t wall[11] = {4000, 4000, 5000, 4000, 20, 3, 0, 0, 0, 0, 0};
    state(p);
    need(DF_WriteWall(p, wall, 0), "wall");
    need(DF_WriteProperty(p, "ROOM", "12"), "property");
    state(p, 0xFF0000);
    need(DF_WriteLine(p, 10, 10, 20, 20, 0), "lines");
    need(DF_WriteLine(p, 30, 30, 40, 40, 0), "lines");
    need(DF_SetProperty(f, "$wallwidth", "25"), "property");
    save(f, out);
    unlink(scratch.c_str());
    return failures ? 1 : 0;
}

// The text of the cursor text record replaced as the module replaces it.
void replace_text(DF_Segment* s, const char* text) {
    int32_t x, y, rot;
    char old[256];
    need(DF_ReadText(s, &x, &y, &rot, old, sizeof old), "DF_ReadText");
    int flags = DF_GetRecordFlags(s);
    int hidden = DF_IsHidden(s);
    int selected = DF_IsSelected(s);
    int32_t user = DF_GetUserWord(s);
    DF_SetInsertMode(s, 1);
    need(DF_WriteText(s, x, y, rot, text), "DF_WriteText");
    DF_SetInsertMode(s, 0);
    DF_SetRecordFlags(s, flags);
    DF_SetHidden(s, hidden);
    DF_SetSelected(s, selected);
    DF_SetUserWord(s, user);
    DF_Step(s);
    need(DF_DeleteRecord(s), "DF_DeleteRecord");
}

int edits(const char* path) {
    DF_File* f = DF_Open(path, "rw");
    if (f == nullptr) return 1;
    DF_Segment* p = DF_FindSegment(f, "PLAN", DF_KIND_LAYER);
    DF_Segment* door = DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL);
    need(DF_SetRecordColor(at(p, 1), 0x00FF00), "colour");
    int32_t x1, y1, x2, y2, rot;
    need(DF_ReadLine(at(p, 1), &x1, &y1, &x2, &y2, &rot), "DF_ReadLine");
    need(DF_ModifyLine(p, 1100, 1000, 2100, 1100, rot, DF_GetRecordFlags(p)), "DF_ModifyLine");
    replace_text(at(p, 11), "Big kitchen");
    need(DF_SetHidden(at(p, 8), 1), "DF_SetHidden");
    DF_MoveRecord(p, 0, 0);
    int32_t x, y, r, a0, a1;
    need(DF_ReadArc(at(p, 9), &x, &y, &r, &a0, &a1, &rot), "DF_ReadArc");
    need(DF_ModifyArc(p, x, y, 350, a0, a1, rot), "DF_ModifyArc");
    DF_MoveRecord(at(p, 12), 100, 50);
    need(DF_DeleteRecord(at(p, 0)), "DF_DeleteRecord");
    need(DF_CopyRecord(at(p, 9), door), "DF_CopyRecord");
    DF_Segment* extra = segment(f, "EXTRA", DF_KIND_LAYER);
    need(DF_CopyRecord(at(p, 4), extra), "DF_CopyRecord");
    need(DF_MoveSegmentFirst(extra), "DF_MoveSegmentFirst");
    need(DF_DeleteProperty(f, "$grid"), "DF_DeleteProperty");
    need(DF_SetProperty(f, "$project", "North"), "DF_SetProperty");
    save(f, "");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_same_drawing writers|edits FILE\n");
        return 2;
    }
    std::string what = argv[1];
    if (what == "writers") return writers(argv[2]);
    if (what == "edits") return edits(argv[2]);
    std::fprintf(stderr, "make_same_drawing: no such drawing \"%s\"\n", argv[1]);
    return 2;
}
