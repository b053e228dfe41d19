// fuzz/make_seeds.cpp -- writes the seeds of the fuzz corpus from the test builders:
// make_seeds DIR writes DIR/legacy (legacy drawings of both versions: every record kind,
// symbols placed and nested, streams that run on through links, hidden and flagged records,
// tags, properties), DIR/current (those converted, and a drawing written through the store with
// walls, joints and data blocks), DIR/lists (lists of drawings and folders as dfconvert
// --files-from reads them) and DIR/catalog (drawings of both kinds, some with markup in their
// titles, names and texts, framed with a file name and a report line as catalog_fuzz reads
// them). fuzz/README.md says how the kept corpus is made from them.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "dfdraw/df.h"
#include "tests/support/damaged_drawings.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A V0.3 drawing with a tag, a stream across three blocks, hidden and flagged records, every
// attribute kind and an instance of a symbol that places another.
Bytes every_kind_v03() {
    using namespace dft;
    LegacyBuilder b(LegacyVersion::V03);
    b.header_tag("FUZZ");
    b.property("$name", "Every kind").property("$units", "1");
    size_t inner = b.segment("INNER", 4);
    b.add(inner, {lline(-5, 0, 5, 0), lcircle(0, 0, 3)});
    size_t outer = b.segment("OUTER", 4);
    b.add(outer, {linstance(0, 0, 90, "INNER"), lbox(6, -8, -8, 8, 8)});
    size_t layer = b.segment("LAYER", 3, 2);
    b.add(layer, {lattr16(20, 1), lattr16(21, 2), lattr16(22, 20), lattr16(23, 10),
                  lattr16(24, 4), lattr16(25, 1), lattr16(26, 2), lfill(1, 3), lattr32(28, 7),
                  lattr_text(29, "pen"), lattr32(30, 9), lattr_text(31, "hatch"),
                  lattr_text(33, "font"), lattr16(35, 45), lattr16(43, 1), lattr32(44, 5)});
    b.add(layer, {lpoint(10, 10), lline(10, 20, 200, 20).flags(3), lbox(6, 30, 30, 60, 60),
                  lbox(7, 70, 30, 100, 60).hidden(), lbox(9, 110, 30, 140, 60),
                  lcircle(200, 200, 40), larc(300, 200, 30, 0, 270),
                  lquad({10, 300, 50, 300, 50, 340, 10, 340}, 2), ltext(20, 400, "TEXT"),
                  linstance(400, 400, 0, "OUTER"), linstance(500, 400, 180, "NONE"),
                  lkind36(1, 10, 500, 100, 500, 0, 10, 0, 4, 0), lproperty("room", "hall"),
                  lraw(11, {1, 0, 2, 0}), lraw(34, {5, 0}), lraw(41, {1, 0, 2, 0})});
    b.break_block(layer);
    for (int i = 0; i < 300; ++i)
        b.add(layer, lline(static_cast<int16_t>(i), 600, static_cast<int16_t>(i + 10), 610));
    b.break_block(layer).break_block(layer);
    b.add(layer, ltext(0, 700, "after the links"));
    size_t empty = b.segment("EMPTY", 3);
    b.with_stream(empty);
    b.segment("NOSTREAM", 3);
    return b.build();
}

// A drawing written through the store: every item kind, walls with joints and data blocks,
// instances with attached blocks, symbols nested and of the group family.
Bytes store_drawing(const std::string& path) {
    DF_File* f = DF_CreateInMemory(path.c_str(), "Store drawing");
    if (f == nullptr) throw std::runtime_error("cannot make a drawing in memory");
    DF_CreateSegment(f, "DOOR", DF_KIND_SYMBOL);
    DF_Segment* door = DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL);
    DF_WriteLine(door, 0, 0, 90, 0, 0);
    DF_WriteArc(door, 0, 0, 90, 0, 90, 0);
    DF_CreateSegment(f, "GRPDOORS", DF_KIND_SYMBOL);
    DF_Segment* group = DF_FindSegment(f, "GRPDOORS", DF_KIND_SYMBOL);
    DF_WriteInstance(group, 0, 0, 0, 1, 1, "DOOR");
    DF_WriteInstance(group, 200, 0, 90, 1, -1, "DOOR");
    DF_CreateSegment(f, "PLAN", DF_KIND_LAYER);
    DF_Segment* plan = DF_FindSegment(f, "PLAN", DF_KIND_LAYER);
    DF_SetColor(plan, 0x0000FF);
    DF_SetLineWeight(plan, 3);
    DF_SetLineStyle(plan, 2);
    DF_SetFill(plan, 1, 0x00FF00);
    DF_SetTextHeight(plan, 40);
    DF_SetAttr29(plan, "pen");
    DF_WritePoint(plan, 5, 5);
    DF_WriteLineFlags(plan, 0, 0, 1000, 0, 15, 2);
    DF_Rect r{100, 100, 300, 200};
    DF_WriteBox6(plan, &r, 0);
    DF_WriteBox7(plan, &r, 30);
    DF_WriteBox9(plan, &r, 0);
    DF_WriteCircle(plan, 500, 500, 50);
    int32_t quad[9] = {0, 0, 10, 0, 10, 10, 0, 10, 1};
    DF_WriteQuad(plan, quad, 0);
    DF_WriteText(plan, 50, 900, 0, "room");
    int32_t k36[8] = {1, 0, 0, 100, 0, 0, 10, 0};
    DF_WriteKind36(plan, k36, 0);
    DF_WriteInstance(plan, 400, 400, 45, 2, 2, "GRPDOORS");
    DF_WriteInstance(plan, 700, 400, 0, 1, 1, "DOOR");
    int32_t wall[11] = {0, 0, 1000, 0, 20, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(plan, wall, 0);
    int32_t wall2[11] = {1000, 0, 1000, 800, 20, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(plan, wall2, 0);
    DF_SetHidden(plan, 1);
    DF_WriteProperty(plan, "room", "kitchen");
    DF_Rewind(plan);
    for (int kind; (kind = DF_NextPrimitive(plan)) != DF_WALK_END;) {
        if (kind == DF_REC_INSTANCE) std::memcpy(DF_AttachData(plan, 5, 42, 1), "hello", 5);
        if (kind == DF_REC_WALL) {
            std::memcpy(DF_AttachData(plan, 4, 8, 1), "wxyz", 4);
            void* d1 = DF_AttachData(plan, 2, 9, 0);
            std::memcpy(d1, "d1", 2);
            DF_SetWallData(plan, d1, 1);
            void* j = DF_NewJointData(plan, 6);
            std::memcpy(j, "joint!", 6);
            DF_SetWallJoint(plan, j, 1);
        }
    }
    DF_SetUnits(f, 2);
    DF_SetGrid(f, 1, std::vector<int32_t>{10, 10}.data(), 4);
    DF_Rect limits{0, 0, 2000, 1500};
    DF_SetLimits(f, &limits);
    DF_SetTag(f, "STORE");
    DF_UpdateInstanceBoxes(f);
    if (DF_SaveTo(f, path.c_str(), nullptr) != 1) throw std::runtime_error("cannot save " + path);
    DF_Close(f);
    return dft::read_bytes(path);
}

// A legacy drawing whose title, layer and symbol names, texts and properties carry markup, text
// that would end a script, and bytes that are no UTF-8.
Bytes hostile_legacy() {
    using namespace dft;
    LegacyBuilder b(LegacyVersion::V10);
    b.property("$name", "</script><script>alert(1)</script>").property("x<y", "\"&'");
    size_t sym = b.segment("<B>", 4);
    b.add(sym, {lline(0, 0, 10, 0), ltext(0, 0, "<!-- sym -->")});
    size_t layer = b.segment("</SCRIPT", 3);
    b.add(layer, {lattr16(23, 10), ltext(10, 10, "</ScRiPt ><img src=x onerror=alert(1)>"),
                  ltext(10, 40, "caf\xE9 & \xFF\xFE"), linstance(50, 50, 0, "<B>"),
                  lproperty("<i>", "</i>")});
    return b.build();
}

// A file name, a report line and a drawing, as catalog_fuzz reads its input.
Bytes framed(const std::string& name, const std::string& report, const Bytes& drawing) {
    Bytes out(name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), report.begin(), report.end());
    out.push_back(0);
    out.insert(out.end(), drawing.begin(), drawing.end());
    return out;
}

void put(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    dft::write_bytes(dir + "/" + name, bytes);
}

void put_text(const std::string& dir, const std::string& name, const std::string& text) {
    put(dir, name, Bytes(text.begin(), text.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    try {
        DF_SetMessageHandler([](const char*, const char*, void*) {}, nullptr);
        const std::string root = argv[1];
        const std::string legacy = root + "/legacy", current = root + "/current";
        std::vector<std::pair<std::string, Bytes>> drawings = {
            {"plan", dft::build_sample_plan()},
            {"shapes", dft::build_shapes_drawing()},
            {"every_kind_v03", every_kind_v03()},
            {"small_layer", dft::small_layer_drawing().build()},
            {"link_to_self", dft::link_from_middle([](uint32_t at) { return at; })},
        };
        for (int i = 0; i < 24; ++i)
            drawings.emplace_back("golden" + std::to_string(i), dft::golden_case(i * 12));
        for (const auto& [name, bytes] : drawings) {
            put(legacy, name, bytes);
            dft::GoldenConversion c = dft::golden_convert(bytes, name);
            if (c.completed) put(current, name, c.converted);
        }
        dft::TempDir tmp;
        put(current, "store", store_drawing(tmp.file("store.drw")));
        // A layer whose stream links back to its start, and a segment list that does.
        put(current, "layer_cycle", dft::current_layer([](dft::DfImage& im, int32_t after) {
                im.put_link(after, 512);
            }));
        {
            dft::DfImage im;
            int32_t w = im.add_block();
            w = im.put_entry(w, "segments", 256, 0, 0, 0, 2);
            w = im.put_entry(w, "L", 512, 0, 1, -1, 3);
            im.put_link(w, 256);
            im.add_block();
            im.put_end(im.put_record(512, 5, 28));
            put(current, "list_cycle", im.bytes());
        }
        const std::string catalog = root + "/catalog";
        const std::vector<std::pair<std::string, std::string>> frames = {
            {"plan.drw", ""},
            {"old/</script><script>x.drw",
             R"({"path":"x.drw","status":"converted","message":"</script><b>done</b>"})"},
            {"a&b/\xFF\xFE'\".DRW",
             R"({"path":"p","status":"failed","damage":2,"segments":["<script>"],)"
             R"("dropped":{"<i>":3,"property":{"</script>":1}}})"},
            {"dir/plan.drw", R"({"path":"plan.drw","status":"skipped-link","message":1})"},
        };
        std::vector<std::pair<std::string, Bytes>> shown = {
            {"hostile_legacy", hostile_legacy()},
            {"plan", drawings[0].second},
            {"shapes", drawings[1].second},
            {"every_kind_v03", drawings[2].second},
        };
        for (size_t i = 0, n = shown.size(); i < n; ++i) {
            dft::GoldenConversion c = dft::golden_convert(shown[i].second, shown[i].first);
            if (c.completed) shown.emplace_back(shown[i].first + "_converted", c.converted);
        }
        shown.emplace_back("damaged", Bytes{'D', 'F', ' ', 'V', '1'});
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto& [name, report] = frames[i % frames.size()];
            put(catalog, shown[i].first, framed(name, report, shown[i].second));
        }
        const std::string lists = root + "/lists";
        put_text(lists, "lines", "a.drw\nb\n\nsub\r\nc.DRW\nmissing\nlink.drw\n");
        put_text(lists, "folders", ".\nsub/\nempty\n./sub//\n");
        put(lists, "nul", Bytes{'a', '.', 'd', 'r', 'w', 0, 'b', 0, 0, 's', 'u', 'b', 0,
                                'x', '\r', '\n', 0});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
