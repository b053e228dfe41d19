// tests/export/dxf_test.cpp -- the DXF writer's own rules: colours, line weights, texts and
// versions, and what exports of known drawings hold and report (names made legal, the
// recentring undone, hidden records, fills, R12, a file that cannot be written). That CAD
// software reads the files is proved by dxf_check.py with ezdxf and LibreCAD.
#include "export/dxf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dfdraw/df.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"

namespace {

struct QuietReports {
    QuietReports() { dfr::set_report_sink([](const char*, const char*) {}); }
    ~QuietReports() { dfr::set_report_sink({}); }
};

// The (code, value) pairs of a DXF text; fails the test when the lines do not pair up.
std::vector<std::pair<int, std::string>> groups_of(const std::string& text) {
    std::vector<std::pair<int, std::string>> out;
    std::istringstream in(text);
    std::string code, value;
    while (std::getline(in, code)) {
        EXPECT_TRUE(static_cast<bool>(std::getline(in, value))) << "a code without a value";
        out.push_back({std::stoi(code), value});
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The entities of the ENTITIES section: each one's type and its groups.
struct Entity {
    std::string type;
    std::vector<std::pair<int, std::string>> groups;
    std::string get(int code) const {
        for (const auto& [c, v] : groups)
            if (c == code) return v;
        return {};
    }
};
std::vector<Entity> entities_of(const std::vector<std::pair<int, std::string>>& g) {
    std::vector<Entity> out;
    bool in = false;
    for (size_t i = 0; i + 1 < g.size(); ++i) {
        if (g[i].first == 0 && g[i].second == "SECTION" && g[i + 1].second == "ENTITIES") in = true;
        else if (in && g[i].first == 0 && g[i].second == "ENDSEC") break;
        else if (in && g[i].first == 0) out.push_back({g[i].second, {}});
        else if (in && !out.empty()) out.back().groups.push_back(g[i]);
    }
    return out;
}

struct Export {
    std::string text;
    dfr::DxfReport report;
};

Export export_of(const std::string& path, const dfr::DxfOptions& o = {}) {
    QuietReports quiet;
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(path, error);
    EXPECT_TRUE(d) << error;
    Export e;
    if (!d) return e;
    const std::string out = path + ".dxf";
    EXPECT_TRUE(dfr::export_dxf(*d, o, out, e.report, error)) << error;
    e.text = read_file(out);
    return e;
}

} // namespace

TEST(DxfValues, NearestColours) {
    struct Case {
        int32_t bgr;
        int aci;
    } cases[] = {
        {0x000000FF, 1}, {0x0000FFFF, 2}, {0x0000FF00, 3}, {0x00FFFF00, 4}, {0x00FF0000, 5},
        {0x00FF00FF, 6}, {0x00000000, 7}, {0x00FFFFFF, 7}, {0x00808080, 8}, {0x00C0C0C0, 9},
        {0x000000A5, 12}, {0x007F7FFF, 11}, {0x00003FFF, 20},
    };
    for (const Case& c : cases) EXPECT_EQ(dfr::aci_of(c.bgr), c.aci) << std::hex << c.bgr;
}

TEST(DxfValues, LineWeightsInHundredthsOfAMillimetre) {
    struct Case {
        int32_t weight;
        int insunits;
        int want;
    } cases[] = {
        {0, 4, 0},   {-3, 4, 0},  {1, 4, 100}, {2, 4, 200}, {3, 4, 211},
        {1, 0, 100}, {1, 1, 211}, {1, 2, 211},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dfr::lineweight_of(c.weight, c.insunits), c.want) << c.weight << " " << c.insunits;
}

TEST(DxfValues, TextsAsDxfWritesThem) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"K\xc3\xbc" "che", "K\\U+00FCche"},       // UTF-8
        {"\xe9t\xe9", "\\U+00E9t\\U+00E9"},          // not UTF-8: Latin-1
        {"\xc0\xaf", "\\U+00C0\\U+00AF"},            // an overlong sequence is no UTF-8
        {"a\\U+0041", "a\\U+005CU+0041"},            // a backslash never starts an escape
        {"2^3", "2^ 3"},
        {"50%% off", "50%% off"},                    // no control code follows
        {"%%c 10", "%%%%c 10"},                      // it would be a diameter sign
        {"tab\there\x7f", "tab?here?"},
        {"\xf0\x9f\x98\x80!", "?!"},                 // beyond U+FFFF
        {"\xe2\x82\xac", "\\U+20AC"},
    };
    for (const Case& c : cases) EXPECT_EQ(dfr::dxf_text(c.in), c.out) << c.in;
    // Another code page for bytes that are not UTF-8; UTF-8 stays UTF-8.
    dfr::TextEncoding cp850;
    std::string why;
    ASSERT_TRUE(dfr::TextEncoding::named("CP850", cp850, why)) << why;
    EXPECT_EQ(dfr::dxf_text("\x8e", cp850), "\\U+00C4");
    EXPECT_EQ(dfr::dxf_text("\x8e"), "\\U+017D");
    EXPECT_EQ(dfr::dxf_text("K\xc3\xbc", cp850), "K\\U+00FC");
}

TEST(DxfValues, VersionNames) {
    dfr::DxfVersion v = dfr::DxfVersion::R2000;
    EXPECT_TRUE(dfr::dxf_version_of("r12", v));
    EXPECT_EQ(v, dfr::DxfVersion::R12);
    EXPECT_TRUE(dfr::dxf_version_of("R2000", v));
    EXPECT_EQ(v, dfr::DxfVersion::R2000);
    EXPECT_FALSE(dfr::dxf_version_of("R14", v));
    EXPECT_FALSE(dfr::dxf_version_of("", v));
}

class DxfExport : public ::testing::Test {
  protected:
    void SetUp() override {
        shapes_ = dir_.file("shapes.drw");
        dft::write_bytes(shapes_, dft::build_shapes_drawing());
    }
    dft::TempDir dir_;
    std::string shapes_;
};

TEST_F(DxfExport, EveryRecordOfTheShapesDrawingBecomesItsEntity) {
    Export e = export_of(shapes_);
    auto g = groups_of(e.text);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.front().first, 999);
    EXPECT_EQ(g.back(), (std::pair<int, std::string>{0, "EOF"}));
    const std::map<std::string, int64_t> written = {
        {"arc", 1},  {"box", 1},        {"box-9", 1},       {"circle", 1}, {"instance", 2},
        {"kind-36", 1}, {"line", 4},    {"point", 1},       {"quad", 1},   {"rounded-box", 1},
        {"text", 1}};
    EXPECT_EQ(e.report.written, written);
    EXPECT_EQ(e.report.total_left_out(), 0);
    EXPECT_EQ(e.report.fills, 1);
    EXPECT_EQ(e.report.layers, 2);
    EXPECT_EQ(e.report.blocks, 1);

    // The model space in record order: SHAPES, then EXTRA; the filled box's hatch first.
    std::vector<std::string> types;
    for (const Entity& x : entities_of(g)) types.push_back(x.type);
    EXPECT_EQ(types, (std::vector<std::string>{"LINE", "CIRCLE", "HATCH", "LWPOLYLINE", "TEXT",
                                               "INSERT", "LINE", "POINT", "ARC", "LWPOLYLINE",
                                               "LINE", "LWPOLYLINE", "LWPOLYLINE", "INSERT"}));
    std::vector<Entity> ents = entities_of(g);
    // y points up: the line (20, 30)-(180, 30) lies at y = -30; its colour 4 (#C00000) is
    // nearest to DXF colour 12 (#A50000).
    EXPECT_EQ(ents[0].get(10), "20");
    EXPECT_EQ(ents[0].get(20), "-30");
    EXPECT_EQ(ents[0].get(62), "12");
    EXPECT_EQ(ents[0].get(420), std::to_string(0xC00000));
    EXPECT_EQ(ents[0].get(8), "SHAPES");
    // The hidden line on a frozen layer of its own.
    EXPECT_EQ(ents[6].get(8), "SHAPES-hidden");
    EXPECT_NE(e.text.find("  2\nSHAPES-hidden\n 70\n1\n"), std::string::npos);
    // The turned instance of MARK.
    EXPECT_EQ(ents[13].get(2), "MARK");
    EXPECT_EQ(ents[13].get(50), "90");
    // The arc from 0 to 90, and the rounded box with four quarter-circle bulges.
    EXPECT_EQ(ents[8].get(50), "0");
    EXPECT_EQ(ents[8].get(51), "90");
    int bulges = 0;
    for (const auto& [c, v] : ents[11].groups) bulges += c == 42;
    EXPECT_EQ(bulges, 4);
    EXPECT_EQ(ents[11].get(70), "1");
}

TEST_F(DxfExport, HiddenRecordsLeftOutAreCounted) {
    dfr::DxfOptions o;
    o.hidden = false;
    Export e = export_of(shapes_, o);
    EXPECT_EQ(e.report.written.at("line"), 3);
    EXPECT_EQ(e.report.left_out.at("line").at("hidden"), 1);
    EXPECT_EQ(e.text.find("-hidden"), std::string::npos);
}

TEST_F(DxfExport, R12HasPolylinesAndNoHatches) {
    dfr::DxfOptions o;
    o.version = dfr::DxfVersion::R12;
    Export e = export_of(shapes_, o);
    EXPECT_NE(e.text.find("AC1009"), std::string::npos);
    EXPECT_EQ(e.text.find("LWPOLYLINE"), std::string::npos);
    EXPECT_EQ(e.text.find("HATCH"), std::string::npos);
    EXPECT_EQ(e.text.find("AcDb"), std::string::npos);
    EXPECT_EQ(e.report.fills_left_out, 1);
    int polylines = 0, seqends = 0;
    for (const Entity& x : entities_of(groups_of(e.text))) {
        polylines += x.type == "POLYLINE";
        seqends += x.type == "SEQEND";
    }
    EXPECT_EQ(polylines, 4);
    EXPECT_EQ(seqends, 4);
    // Capitals only in R12 names.
    EXPECT_NE(e.text.find("SHAPES-HIDDEN"), std::string::npos);
}

TEST_F(DxfExport, ACurrentDrawingIsMovedBackAndItsNamesMadeLegal) {
    QuietReports quiet;
    const std::string path = dir_.file("names.drw");
    ASSERT_EQ(DF_Create(path.c_str(), "names"), 1);
    DF_File* f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    DF_Rect lim{8388000, 8388100, 8389000, 8389100};
    DF_SetLimits(f, &lim);
    for (const char* name : {"a:b", "Walls", "WALLS", "0"}) {
        DF_CreateSegment(f, name, 3);
        DF_WritePoint(DF_FindSegment(f, name, 3), 8388010, 8388150);
    }
    ASSERT_EQ(DF_Save(f, ""), 1);

    Export e = export_of(path);
    EXPECT_EQ(e.report.offset.x, 8388000);
    EXPECT_EQ(e.report.offset.y, 8388100);
    std::vector<std::pair<std::string, std::string>> renamed = {
        {"a:b", "a_b"}, {"WALLS", "WALLS~2"}, {"0", "0~2"}};
    EXPECT_EQ(e.report.renamed, renamed);
    EXPECT_NE(e.text.find("999\nsegment \"a:b\" is named \"a_b\"\n"), std::string::npos);
    std::vector<Entity> ents = entities_of(groups_of(e.text));
    ASSERT_EQ(ents.size(), 4u);
    for (const Entity& x : ents) {
        EXPECT_EQ(x.get(10), "10");
        EXPECT_EQ(x.get(20), "-50");
    }
    EXPECT_EQ(ents[2].get(8), "WALLS~2");
}

TEST_F(DxfExport, AFileThatCannotBeWrittenFails) {
    QuietReports quiet;
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(shapes_, error);
    ASSERT_TRUE(d);
    dfr::DxfReport report;
    EXPECT_FALSE(dfr::export_dxf(*d, {}, dir_.file("no/such/folder/x.dxf"), report, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full != nullptr) {
        EXPECT_FALSE(dfr::export_dxf(*d, {}, "/dev/full", report, error));
        std::fclose(full);
    }
}

TEST_F(DxfExport, TheReportAsJson) {
    Export e = export_of(shapes_);
    std::string j = dfr::report_json(e.report, "shapes.drw", "shapes.dxf");
    EXPECT_NE(j.find("\"schema\":\"dfdraw-dxf-report\""), std::string::npos);
    EXPECT_NE(j.find("\"line\":4"), std::string::npos);
    EXPECT_NE(j.find("\"fills\":1"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// dfrender's DXF output (tools/dfrender_dxf.cpp): where the file goes, the report, the errors.

class DfrenderDxf : public DxfExport {
  protected:
    dft::ProgramResult run(const std::vector<std::string>& args) {
        return dft::run_program(DF_RENDER_PROGRAM, args, dir_.path());
    }
    static bool is_dxf(const std::string& text) {
        return text.rfind("999\n", 0) == 0 && text.find("AC1015") != std::string::npos &&
               text.size() > 5 && text.compare(text.size() - 5, 5, "\nEOF\n") == 0;
    }
};

TEST_F(DfrenderDxf, TheFileGoesBesideIntoAFolderOrWhereNamed) {
    dft::ProgramResult r = run({"-f", "dxf", shapes_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_dxf(read_file(dir_.file("shapes.dxf"))));

    ASSERT_EQ(std::system(("mkdir " + dir_.file("cad")).c_str()), 0);
    r = run({"-f", "dxf", shapes_, "-o", dir_.file("cad")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_dxf(read_file(dir_.file("cad/shapes.dxf"))));

    r = run({shapes_, "-o", dir_.file("named.DXF")}); // the extension alone chooses DXF
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_dxf(read_file(dir_.file("named.DXF"))));
    EXPECT_TRUE(r.out.empty());
}

TEST_F(DfrenderDxf, StandardOutputAndTheReports) {
    dft::ProgramResult r = run({"-f", "dxf", shapes_, "-o", "-", "--json", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_dxf(r.out));
    // With the DXF on standard output, both reports go to standard error.
    EXPECT_NE(r.err.find("written: 15 entities"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"schema\":\"dfdraw-dxf-report\""), std::string::npos) << r.err;

    r = run({"-f", "dxf", shapes_, "-o", dir_.file("s.dxf"), "--json", "--no-hidden"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"left_out\":{\"line\":{\"hidden\":1}}"), std::string::npos) << r.out;
}

// --encoding reads the texts that are not UTF-8, as it does for pictures.
TEST_F(DfrenderDxf, TextsFollowTheCodePageGiven) {
    QuietReports quiet;
    const std::string path = dir_.file("texts.drw");
    ASSERT_EQ(DF_Create(path.c_str(), "texts"), 1);
    DF_File* f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_CreateSegment(f, "T", 3), 1);
    DF_Segment* seg = DF_FindSegment(f, "T", 3);
    ASSERT_EQ(DF_WriteText(seg, 8388010, 8388150, 0, "\x8e" "rger"), 1);
    ASSERT_EQ(DF_Save(f, ""), 1);
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{}, "\\U+017Drger"},
        {{"--encoding", "CP850"}, "\\U+00C4rger"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "dxf", path, "-o", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        dft::ProgramResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\n  1\n" + std::string(c.text) + "\n"), std::string::npos) << c.text;
    }
}

TEST_F(DfrenderDxf, WrongArgumentsAndMissingDrawingsFail) {
    // Usage errors exit 64, a drawing or file that fails 1.
    struct Case {
        std::vector<std::string> args;
        const char* message;
        int status;
    } cases[] = {
        {{"-f", "dxf", "SHAPES", "--dxf-version", "R14"}, "--dxf-version must be R2000 or R12", 64},
        {{"-f", "dxf", "SHAPES", "--compare", "SHAPES"}, "DXF output takes no --compare", 64},
        {{"-f", "dxf", "SHAPES", "--encoding", "NO-SUCH-PAGE"}, "--encoding: ", 64},
        {{"-f", "dxf", "missing.drw"}, "dfrender: missing.drw: ", 1},
        {{"-f", "dxf", "SHAPES", "-o", "no/such/folder/x.dxf"}, "cannot write", 1},
        {{"SHAPES"}, "--output", 64},
    };
    for (Case& c : cases) {
        for (std::string& a : c.args)
            if (a == "SHAPES") a = shapes_;
        dft::ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(dft::file_exists(dir_.file("missing.dxf")));
}

TEST_F(DfrenderDxf, AFolderOfDrawingsSharedOutToJobs) {
    const std::vector<uint8_t> shapes = dft::build_shapes_drawing();
    ASSERT_EQ(std::system(("mkdir -p " + dir_.file("plans/sub/deeper")).c_str()), 0);
    dft::write_bytes(dir_.file("plans/a.drw"), shapes);
    dft::write_bytes(dir_.file("plans/B.DRW"), shapes);
    dft::write_bytes(dir_.file("plans/notes.txt"), {'h', 'i'});
    dft::write_bytes(dir_.file("plans/sub/c.drw"), shapes);
    dft::write_bytes(dir_.file("plans/sub/deeper/d.drw"), shapes);
    dft::write_bytes(dir_.file("plans/sub/broken.drw"), {'n', 'o'});

    // The folder alone: its own drawings, beside them.
    dft::ProgramResult r = run({"-f", "dxf", dir_.file("plans")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_dxf(read_file(dir_.file("plans/a.dxf"))));
    EXPECT_TRUE(is_dxf(read_file(dir_.file("plans/B.dxf"))));
    EXPECT_FALSE(dft::file_exists(dir_.file("plans/sub/c.dxf")));
    EXPECT_FALSE(dft::file_exists(dir_.file("plans/notes.dxf")));

    // With its subfolders, into a folder of their own, four at a time: one JSON line a drawing
    // in name order; the broken drawing fails the run and is named, the others are written.
    r = run({"-f", "dxf", dir_.file("plans"), "-r", "-j", "4", "-o", dir_.file("cad"), "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dfrender: " + dir_.file("plans/sub/broken.drw") + ": "), std::string::npos)
        << r.err;
    for (const char* f : {"cad/a.dxf", "cad/B.dxf", "cad/sub/c.dxf", "cad/sub/deeper/d.dxf"})
        EXPECT_TRUE(is_dxf(read_file(dir_.file(f)))) << f;
    EXPECT_FALSE(dft::file_exists(dir_.file("cad/sub/broken.dxf")));
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const char* order[] = {"plans/B.DRW", "plans/a.drw", "plans/sub/c.drw", "plans/sub/deeper/d.drw"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(lines[i].find("\"drawing\":\"" + dir_.file(order[i]) + "\""), std::string::npos)
            << lines[i];

    // A folder's drawings cannot all go into one file.
    r = run({"-f", "dxf", dir_.file("plans"), "-o", dir_.file("plans/a.dxf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("into a folder"), std::string::npos) << r.err;
}

TEST_F(DfrenderDxf, TheDrawingsOfAList) {
    const std::vector<uint8_t> shapes = dft::build_shapes_drawing();
    ASSERT_EQ(std::system(("mkdir -p " + dir_.file("a") + " " + dir_.file("b") + " " +
                           dir_.file("folder/sub")).c_str()),
              0);
    dft::write_bytes(dir_.file("a/plan.drw"), shapes);
    dft::write_bytes(dir_.file("b/plan.drw"), shapes);
    dft::write_bytes(dir_.file("b/other.drw"), shapes);
    dft::write_bytes(dir_.file("folder/f.drw"), shapes);
    dft::write_bytes(dir_.file("folder/sub/g.drw"), shapes);

    // Lines (relative to the working folder), a CR LF line, an empty line, a folder; beside
    // the drawings.
    dft::write_bytes(dir_.file("list.txt"), {});
    {
        std::FILE* f = std::fopen(dir_.file("list.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("a/plan.drw\r\n\nb/other.drw\nfolder\n", f);
        std::fclose(f);
    }
    dft::ProgramResult r = run({"-f", "dxf", "--files-from", "list.txt", "-j", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"a/plan.dxf", "b/other.dxf", "folder/f.dxf"})
        EXPECT_TRUE(is_dxf(read_file(dir_.file(f)))) << f;
    EXPECT_FALSE(dft::file_exists(dir_.file("b/plan.dxf")));
    EXPECT_FALSE(dft::file_exists(dir_.file("folder/sub/g.dxf"))); // no -r
    EXPECT_NE(r.err.find("line 1 ends in CR LF"), std::string::npos) << r.err;
    // One report a drawing, in the list's order.
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find("\"drawing\":\"a/plan.drw\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"drawing\":\"b/other.drw\""), std::string::npos) << lines[1];

    // NUL-separated from standard input, with the DRAWING argument too, into a folder made for
    // them: two drawings named plan.drw would write one file; the first keeps it, the second
    // fails the run and is named, the others are written.
    const std::string list = std::string("a/plan.drw\0b/plan.drw\0", 22) + "folder";
    r = dft::run_program(DF_RENDER_PROGRAM,
                         {"-f", "dxf", "b/other.drw", "-0", "--files-from", "-", "-r", "-o", "cad"},
                         dir_.path(), &list);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* f : {"cad/other.dxf", "cad/plan.dxf", "cad/f.dxf", "cad/sub/g.dxf"})
        EXPECT_TRUE(is_dxf(read_file(dir_.file(f)))) << f;
    EXPECT_NE(r.err.find("dfrender: b/plan.drw: its DXF file cad/plan.dxf is a/plan.drw's already"),
              std::string::npos)
        << r.err;

    struct Case {
        std::vector<std::string> args;
        const char* message;
        int status;
    } cases[] = {
        {{"--files-from", "list.txt"}, "--files-from needs -f dxf", 64},
        {{"-f", "dxf", "-0", "SHAPES"}, "--null needs --files-from", 64},
        {{"-f", "dxf", "--files-from", "missing.txt"}, "cannot read the list missing.txt", 1},
        {{"-f", "dxf", "--files-from", "list.txt", "-o", "-"}, "into a folder (-o DIR)", 1},
        {{"-f", "dxf", "-0", "--files-from", "list.txt"}, "", 1}, // one line, no such drawing
    };
    for (Case& c : cases) {
        for (std::string& a : c.args)
            if (a == "SHAPES") a = shapes_;
        r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A line holding a NUL byte names no drawing.
    const std::string nul = std::string("a/plan.drw\0x\n", 13);
    r = dft::run_program(DF_RENDER_PROGRAM, {"-f", "dxf", "--files-from", "-", "-o", "nul"}, dir_.path(), &nul);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a/plan.drw\\0x: not a path"), std::string::npos) << r.err;
    EXPECT_FALSE(dft::file_exists(dir_.file("nul/plan.dxf")));
}

// ---------------------------------------------------------------------------------------------
// Runs of lines: the lines of a polyline or polygon, marked in their flags as the conversion
// marks them (every line 0x10, the first also 0x02 open or 0x01 closed, the last also 0x08),
// are one LWPOLYLINE (R12: POLYLINE) while they follow one another.

namespace {

constexpr int32_t C = 8388607; // the middle of the coordinate range
constexpr int OPEN = 0x12, CLOSED = 0x11, MEMBER = 0x10, LAST = 0x18;

// One step of a layer: a line (x1, y1)-(x2, y2) with its flags byte and hidden bit, a point
// (flags -1), or a colour set (flags -2, the colour in x1).
struct Step {
    int32_t x1, y1, x2, y2;
    int flags;
    int hidden = 0;
    int32_t rotation = 0;
};
Step colour(int32_t c) { return {c, 0, 0, 0, -2}; }
Step point(int32_t x, int32_t y) { return {x, y, 0, 0, -1}; }

// A current-format drawing of one layer "RUNS" made of `steps` (offsets from C), and a symbol
// "TRI" whose lines are a closed run, placed once when `symbol` is set.
std::string runs_drawing(const dft::TempDir& dir, const std::string& name, const std::vector<Step>& steps,
                         bool symbol = false) {
    const std::string path = dir.file(name);
    EXPECT_EQ(DF_Create(path.c_str(), "runs"), 1);
    DF_File* f = DF_Open(path.c_str(), "rw");
    EXPECT_NE(f, nullptr);
    if (symbol) {
        DF_CreateSegment(f, "TRI", 4);
        DF_Segment* tri = DF_FindSegment(f, "TRI", 4);
        DF_WriteLineFlags(tri, 0, 0, 10, 0, 0, CLOSED);
        DF_WriteLineFlags(tri, 10, 0, 0, 10, 0, MEMBER);
        DF_WriteLineFlags(tri, 0, 10, 0, 0, 0, LAST);
    }
    DF_CreateSegment(f, "RUNS", 3);
    DF_Segment* seg = DF_FindSegment(f, "RUNS", 3);
    for (const Step& s : steps) {
        if (s.flags == -2) {
            DF_SetColor(seg, s.x1);
        } else if (s.flags == -1) {
            DF_WritePoint(seg, C + s.x1, C + s.y1);
        } else {
            DF_WriteLine(seg, C + s.x1, C + s.y1, C + s.x2, C + s.y2, s.rotation);
            DF_SetAppendedFlags(seg, s.flags, s.hidden);
        }
    }
    if (symbol) DF_WriteInstance(seg, C, C, 0, 1.0f, 1.0f, "TRI");
    EXPECT_EQ(DF_Save(f, ""), 1);
    return path;
}

// The entities of a section as "TYPE" or "TYPE N open|closed" for polylines (N vertices);
// `section` "ENTITIES" or "BLOCKS" (the blocks' own entities, BLOCK and ENDBLK apart).
std::vector<std::string> shapes_of(const std::string& text, const std::string& section = "ENTITIES") {
    std::vector<std::string> out;
    auto g = groups_of(text);
    bool in = false;
    int vertices = 0;
    for (size_t i = 0; i + 1 < g.size(); ++i) {
        const auto& [code, value] = g[i];
        if (code == 0 && value == "SECTION" && g[i + 1].second == section) {
            in = true;
            ++i; // the section's name
            continue;
        }
        if (!in) continue;
        if (code == 0 && (value == "VERTEX" || value == "SEQEND")) {
            vertices += value == "VERTEX";
            continue;
        }
        if (code == 0) {
            if (!out.empty() && out.back().rfind("POLYLINE", 0) == 0 && vertices > 0)
                out.back() += " " + std::to_string(vertices);
            vertices = 0;
            if (value == "ENDSEC") break;
            if (value != "BLOCK" && value != "ENDBLK") out.push_back(value);
            continue;
        }
        if (out.empty()) continue;
        std::string& last = out.back();
        if (last == "LWPOLYLINE" && code == 90) last += " " + value;
        if ((last.rfind("LWPOLYLINE ", 0) == 0 || last == "POLYLINE") && code == 70) {
            if (last == "POLYLINE") last += value == "1" ? "|closed" : "|open";
            else last += value == "1" ? " closed" : " open";
        }
    }
    // R12: "POLYLINE|closed N" as "POLYLINE N closed".
    for (std::string& s : out) {
        if (s.rfind("POLYLINE|", 0) != 0) continue;
        size_t space = s.find(' ');
        std::string how = s.substr(9, space - 9), n = space == std::string::npos ? "0" : s.substr(space + 1);
        s = "POLYLINE " + n + " " + how;
    }
    return out;
}

} // namespace

TEST_F(DxfExport, RunsOfMarkedLinesArePolylines) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> want;
        int64_t polylines;
    } cases[] = {
        {"open run", {{0, 0, 10, 0, OPEN}, {10, 0, 10, 10, MEMBER}, {10, 10, 0, 10, LAST}},
         {"LWPOLYLINE 4 open"}, 1},
        {"closed run back to its start",
         {{0, 0, 10, 0, CLOSED}, {10, 0, 10, 10, MEMBER}, {10, 10, 0, 10, MEMBER}, {0, 10, 0, 0, LAST}},
         {"LWPOLYLINE 4 closed"}, 1},
        {"marked closed but not coming back", {{0, 0, 10, 0, CLOSED}, {10, 0, 10, 10, LAST}},
         {"LWPOLYLINE 3 open"}, 1},
        {"unmarked lines stay lines", {{0, 0, 10, 0, 0}, {10, 0, 10, 10, 0}}, {"LINE", "LINE"}, 0},
        {"a run of one line", {{0, 0, 10, 0, OPEN | LAST}}, {"LINE"}, 0},
        {"a gap breaks the run",
         {{0, 0, 10, 0, OPEN}, {10, 0, 20, 0, MEMBER}, {30, 0, 40, 0, MEMBER}, {40, 0, 40, 10, LAST}},
         {"LWPOLYLINE 3 open", "LWPOLYLINE 3 open"}, 2},
        {"a colour set inside the run breaks it",
         {{0, 0, 10, 0, OPEN}, {10, 0, 20, 0, MEMBER}, colour(0x000000FF), {20, 0, 30, 0, MEMBER},
          {30, 0, 40, 0, LAST}},
         {"LWPOLYLINE 3 open", "LWPOLYLINE 3 open"}, 2},
        {"a colour set to the colour in force does not",
         {{0, 0, 10, 0, OPEN}, colour(0), {10, 0, 20, 0, LAST}}, {"LWPOLYLINE 3 open"}, 1},
        {"another record between the lines",
         {{0, 0, 10, 0, OPEN}, point(50, 50), {10, 0, 20, 0, LAST}}, {"LINE", "POINT", "LINE"}, 0},
        {"a hidden line inside the run",
         {{0, 0, 10, 0, OPEN}, {10, 0, 20, 0, MEMBER, 1}, {20, 0, 30, 0, MEMBER, 1}, {30, 0, 40, 0, LAST}},
         {"LINE", "LWPOLYLINE 3 open", "LINE"}, 1},
        {"a new start ends the run before it",
         {{0, 0, 10, 0, OPEN}, {10, 0, 20, 0, MEMBER}, {20, 0, 30, 0, CLOSED}, {30, 0, 20, 0, LAST}},
         {"LWPOLYLINE 3 open", "LWPOLYLINE 2 closed"}, 2},
        {"the end mark ends it though the next line follows on",
         {{0, 0, 10, 0, OPEN}, {10, 0, 20, 0, LAST}, {20, 0, 30, 0, MEMBER}, {30, 0, 40, 0, LAST}},
         {"LWPOLYLINE 3 open", "LWPOLYLINE 3 open"}, 2},
        {"no end mark: the segment's end ends it", {{0, 0, 10, 0, OPEN}, {10, 0, 20, 0, MEMBER}},
         {"LWPOLYLINE 3 open"}, 1},
        {"a turned line continues from its turned end",
         {{0, 0, 10, 0, OPEN, 0, 90}, {0, -10, 10, -10, LAST}}, {"LWPOLYLINE 3 open"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = runs_drawing(dir_, "runs" + std::to_string(n++) + ".drw", c.steps);
        Export e = export_of(path);
        EXPECT_EQ(shapes_of(e.text), c.want) << c.name;
        EXPECT_EQ(e.report.polylines, c.polylines) << c.name;
        // Every line is counted as written, whether alone or in a polyline.
        int64_t lines = 0;
        for (const Step& s : c.steps) lines += s.flags >= 0;
        EXPECT_EQ(e.report.written["line"], lines) << c.name;
        EXPECT_EQ(e.report.entities(), static_cast<int64_t>(c.want.size())) << c.name;

        dfr::DxfOptions r12;
        r12.version = dfr::DxfVersion::R12;
        std::vector<std::string> want12 = c.want;
        for (std::string& s : want12)
            if (s.rfind("LWPOLYLINE", 0) == 0) s = s.substr(2);
        EXPECT_EQ(shapes_of(export_of(path, r12).text), want12) << c.name << " (R12)";
    }
}

TEST_F(DxfExport, ARunsVerticesAndItsPlaces) {
    // The closed square: four vertices in order, y up, the repeated first point not written
    // twice; the hidden run on the frozen layer; with hidden records left out, the run of the
    // lines that remain; a closed run in a symbol is closed in its block.
    const std::string path = runs_drawing(
        dir_, "square.drw",
        {{0, 0, 10, 0, CLOSED}, {10, 0, 10, 10, MEMBER}, {10, 10, 0, 10, MEMBER}, {0, 10, 0, 0, LAST},
         {0, 20, 10, 20, OPEN, 1}, {10, 20, 20, 20, LAST, 1}},
        true);
    Export e = export_of(path);
    std::vector<Entity> ents = entities_of(groups_of(e.text));
    ASSERT_EQ(ents.size(), 3u);
    std::vector<std::pair<std::string, std::string>> vertices;
    for (const auto& [code, value] : ents[0].groups)
        if (code == 10) vertices.push_back({value, {}});
        else if (code == 20) vertices.back().second = value;
    // Moved back by the recentring the drawing's limits record.
    const int64_t x = C - int64_t{e.report.offset.x}, y = int64_t{e.report.offset.y} - C;
    const std::vector<std::pair<std::string, std::string>> square = {
        {std::to_string(x), std::to_string(y)},
        {std::to_string(x + 10), std::to_string(y)},
        {std::to_string(x + 10), std::to_string(y - 10)},
        {std::to_string(x), std::to_string(y - 10)}};
    EXPECT_EQ(vertices, square);
    EXPECT_EQ(ents[0].get(8), "RUNS");
    EXPECT_EQ(ents[1].type, "LWPOLYLINE");
    EXPECT_EQ(ents[1].get(8), "RUNS-hidden");
    EXPECT_EQ(shapes_of(e.text, "BLOCKS"), (std::vector<std::string>{"LWPOLYLINE 3 closed"}));
    EXPECT_EQ(e.report.polylines, 3);
    EXPECT_EQ(e.report.polyline_lines, 9);
    EXPECT_NE(dfr::report_text(e.report).find("polylines: 3 (joined from 9 lines)"), std::string::npos)
        << dfr::report_text(e.report);
    const std::string j = dfr::report_json(e.report, "square.drw", "square.dxf");
    EXPECT_NE(j.find("\"polylines\":3"), std::string::npos) << j;
    EXPECT_NE(j.find("\"entities\":4"), std::string::npos) << j; // 2 polylines, 1 insert, 1 in the block

    dfr::DxfOptions no_hidden;
    no_hidden.hidden = false;
    Export shown = export_of(path, no_hidden);
    EXPECT_EQ(shapes_of(shown.text), (std::vector<std::string>{"LWPOLYLINE 4 closed", "INSERT"}));
    EXPECT_EQ(shown.report.left_out.at("line").at("hidden"), 2);
}
