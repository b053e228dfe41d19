// tests/export/make_dxf_drawings.cpp -- the drawings the DXF checks read: make_dxf_drawings DIR
// COUNT writes DIR/legacy/ (the sample plan, the shapes drawing and COUNT cases of the golden
// corpus, spread over it) and DIR/current/ (each of those converted, and "native.drw", made
// through the store with what only the current format holds: walls, scaled instances, texts
// turned by their own rotation, names DXF does not allow, runs of lines marked as polylines and
// polygons). make_dxf_drawings --large FILE N
// writes one legacy drawing of N records for the benchmark.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "dfdraw/convert.h"
#include "dfdraw/df.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/sample_plan.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"

namespace {

constexpr int32_t M = 8388607; // the middle of the coordinate range

DF_Segment* segment(DF_File* f, const char* name, int kind) {
    DF_CreateSegment(f, name, kind);
    return DF_FindSegment(f, name, kind);
}

DF_Rect rect(int32_t l, int32_t t, int32_t r, int32_t b) { return DF_Rect{l, t, r, b}; }

bool write_native(const std::string& path) {
    if (!DF_Create(path.c_str(), "Native")) return false;
    DF_File* f = DF_Open(path.c_str(), "rw");
    if (f == nullptr) return false;
    DF_SetUnits(f, 2); // metric

    DF_Segment* leaf = segment(f, "LEAF", 4);
    DF_SetColor(leaf, 0x00FF0000); // blue
    DF_WriteLine(leaf, 0, 0, 30, 0, 0);
    DF_WriteArc(leaf, 0, 0, 30, 0, 90, 0);
    DF_WritePoint(leaf, 5, -5);
    DF_SetAppendedFlags(leaf, 0, 1); // hidden inside a symbol

    DF_Segment* set = segment(f, "DOOR SET/2", 4);
    DF_WriteInstance(set, 0, 0, 0, 1.0f, 1.0f, "LEAF");
    DF_WriteInstance(set, 60, 0, 180, 1.0f, 1.0f, "LEAF");
    DF_Rect frame = rect(-5, -5, 65, 5);
    DF_WriteBox6(set, &frame, 0);

    DF_Segment* loop = segment(f, "Loop", 4);
    DF_WriteLine(loop, 0, 0, 10, 10, 0);
    DF_WriteInstance(loop, 5, 5, 0, 1.0f, 1.0f, "Loop"); // places itself

    DF_Segment* walls = segment(f, "Walls", 3);
    DF_SetColor(walls, 0x000000FF); // red
    DF_SetLineWeight(walls, 2);
    const int32_t wall1[11] = {M - 80, M - 60, M + 80, M - 60, 8, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(walls, wall1, 0);
    const int32_t wall2[11] = {M - 80, M + 60, M + 20, M + 60, 6, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(walls, wall2, 30);
    const int32_t wall3[11] = {M + 90, M - 70, M + 90, M + 70, 0, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(walls, wall3, 0);
    DF_SetLineStyle(walls, 1);
    DF_WriteLine(walls, M - 90, M - 90, M - 40, M - 90, 45);
    DF_SetLineStyle(walls, 3);
    DF_SetColor(walls, 0x0000A5FF); // orange
    DF_Rect b1 = rect(M - 60, M - 40, M - 20, M - 10);
    DF_WriteBox6(walls, &b1, 30);
    DF_SetLineStyle(walls, 0);
    DF_Rect b2 = rect(M - 10, M - 40, M + 40, M - 10);
    DF_WriteBox7(walls, &b2, 0);
    DF_Rect b3 = rect(M + 45, M - 40, M + 75, M);
    DF_WriteBox7(walls, &b3, 90);
    DF_Rect b4 = rect(M - 60, M, M - 30, M + 20);
    DF_WriteBox9(walls, &b4, 0);
    const int32_t quad[9] = {M - 20, M, M + 10, M, M + 15, M + 25, M - 25, M + 20, 0};
    DF_WriteQuad(walls, quad, 15);
    DF_SetFill(walls, 1, 0x00CCCCCC);
    DF_WriteCircle(walls, M + 30, M + 30, 15);
    DF_SetFill(walls, 0, 0x00FFFFFF);
    DF_WriteCircle(walls, M + 30, M + 30, 0);                 // no radius: left out
    DF_WriteArc(walls, M + 60, M + 30, 12, 10, 410, 0);       // more than a turn: a circle
    DF_WriteArc(walls, M + 60, M + 30, 8, 45, 45, 0);         // no span: left out
    DF_WriteArc(walls, M + 60, M + 30, 16, 300, 60, 20);      // across 0, turned
    const int32_t k36[8] = {0, M - 90, M + 80, M - 40, M + 85, 0, 0, 0}; // mode, points, spread, parameter
    DF_WriteKind36(walls, k36, 10);
    DF_WritePoint(walls, M, M);
    DF_WriteLine(walls, M - 90, M + 90, M + 90, M + 90, 0);
    DF_SetAppendedFlags(walls, 0, 1); // hidden
    DF_WriteInstance(walls, M - 70, M + 30, 90, 0.5f, 0.75f, "DOOR SET/2");
    DF_WriteInstance(walls, M + 10, M + 40, 0, -1.0f, 1.0f, "LEAF");
    DF_WriteInstance(walls, M + 10, M + 40, 0, 1.0f, 1.0f, "Loop"); // left out

    DF_Segment* text = segment(f, "walls", 3); // the same name but for case
    DF_SetTextHeight(text, 10);
    DF_SetTextWidth(text, 12);
    DF_SetColor(text, 0x00008000); // green
    DF_WriteText(text, M - 80, M - 80, 30, "K\xc3\xbc" "che ^ 50%% a\\U+0041 x");
    DF_WriteText(text, M - 80, M + 50, 0, "\xe9t\xe9 (Latin-1)");
    DF_WriteText(text, M - 80, M + 55, 0, "");                   // empty: left out
    DF_SetTextHeight(text, 0);
    DF_WriteText(text, M - 80, M + 60, 0, "no height");          // left out

    // Polylines and polygons as the conversion marks their lines (every line 0x10, the first
    // also 0x02 open or 0x01 closed, the last also 0x08): an open run, a closed one, a run a gap
    // breaks, one a colour change breaks, one with a point inside and a hidden one.
    DF_Segment* runs = segment(f, "Runs", 3);
    DF_SetColor(runs, 0x00800080); // purple
    auto line = [runs](int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t flags, int hidden = 0) {
        DF_WriteLineFlags(runs, M + x1, M + y1, M + x2, M + y2, 0, flags);
        if (hidden) DF_SetAppendedFlags(runs, flags, 1);
    };
    line(-90, -20, -70, -30, 0x12);
    line(-70, -30, -50, -20, 0x10);
    line(-50, -20, -30, -30, 0x18);
    line(-20, -30, 10, -30, 0x11);
    line(10, -30, 10, -5, 0x10);
    line(10, -5, -20, -5, 0x10);
    line(-20, -5, -20, -30, 0x18);
    line(20, -30, 40, -30, 0x12);
    line(45, -30, 60, -20, 0x10); // a gap
    line(60, -20, 80, -30, 0x18);
    line(-90, 10, -60, 10, 0x12);
    DF_SetColor(runs, 0x00008080); // olive: the run breaks
    line(-60, 10, -30, 20, 0x10);
    line(-30, 20, 0, 10, 0x18);
    line(10, 10, 30, 20, 0x12);
    DF_WritePoint(runs, M + 40, M + 40);
    line(30, 20, 50, 10, 0x18);
    line(-80, 50, -40, 60, 0x12, 1);
    line(-40, 60, 0, 50, 0x18, 1);
    DF_SetColor(runs, 0x00000000);
    line(20, 50, 60, 50, 0x11);
    line(60, 50, 40, 80, 0x10);
    line(40, 80, 20, 50, 0x18);

    DF_Segment* odd = segment(f, "a:b", 3);
    DF_SetLineStyle(odd, 2);
    DF_WriteLine(odd, M - 95, M - 95, M + 95, M - 95, 0);
    DF_SetLineStyle(odd, 4);
    DF_WriteLine(odd, M - 95, M + 95, M + 95, M + 95, 0);
    DF_SetLineStyle(odd, 5);
    DF_WriteLine(odd, M - 95, M - 95, M - 95, M + 95, 0);
    return DF_Save(f, "") == 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--large") {
        // make_dxf_drawings --large FILE RECORDS: one large legacy drawing (bench/dxf_bench.sh).
        try {
            dft::write_bytes(argv[2], dft::golden_large_drawing(std::strtoull(argv[3], nullptr, 10), 1));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_dxf_drawings: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_dxf_drawings DIR COUNT | --large FILE RECORDS\n");
        return 2;
    }
    try {
        namespace fs = std::filesystem;
        const fs::path root = argv[1];
        const int count = std::atoi(argv[2]);
        fs::create_directories(root / "legacy");
        fs::create_directories(root / "current");
        std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
            {"plan", dft::build_sample_plan()}, {"shapes", dft::build_shapes_drawing()}};
        for (int i = 0; i < count; ++i) {
            int n = (i * 7) % dft::kGoldenCaseCount;
            char name[16];
            std::snprintf(name, sizeof name, "g%03d", n);
            cases.push_back({name, dft::golden_case(n)});
        }
        for (const auto& [name, bytes] : cases) {
            dft::write_bytes((root / "legacy" / (name + ".drw")).string(), bytes);
            const std::string converted = (root / "current" / (name + ".drw")).string();
            dft::write_bytes(converted, bytes);
            if (DF_ConvertRun(converted.c_str()) != 1) {
                std::fprintf(stderr, "make_dxf_drawings: %s: the conversion failed\n", name.c_str());
                return 1;
            }
            fs::remove(root / "current" / (name + ".dro"));
        }
        const std::string native = (root / "current" / "native.drw").string();
        if (!write_native(native)) {
            std::fprintf(stderr, "make_dxf_drawings: %s: cannot be made\n", native.c_str());
            return 1;
        }
        fs::remove(root / "current" / "native.BAK");
        fs::remove(root / "current" / "native.bak");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_dxf_drawings: %s\n", e.what());
        return 1;
    }
    return 0;
}
