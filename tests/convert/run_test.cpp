// Tests of the conversion run, through the API and end to end through the dfconvert program:
// arguments, the reports and exit status of each failure, and the files a run leaves.
#include "convert/convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>

#include "df/df_internal.h"
#include "legacy/legacy.h"
#include "legacy/legacy_decode.h"
#include "platform/platform.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// A run's surroundings: drawings in work/, TMPDIR pointing at temp/.
class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(work().c_str(), 0700);
        ::mkdir(temp().c_str(), 0700);
        ::setenv("TMPDIR", temp().c_str(), 1);
    }
    std::string work() const { return tmp.file("work"); }
    std::string temp() const { return tmp.file("temp"); }
    std::string in_work(const std::string& name) const { return work() + "/" + name; }
    std::vector<std::string> entries(const std::string& dir) const {
        std::vector<std::string> names;
        TempDirEntries(dir, names);
        return names;
    }
    static void TempDirEntries(const std::string& dir, std::vector<std::string>& names);

    ProgramResult dfconvert(const std::vector<std::string>& args) {
        return run_program(DF_CONVERT_PROGRAM, args, work());
    }

    TempDir tmp;
};

void Run::TempDirEntries(const std::string& dir, std::vector<std::string>& names) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
}

std::vector<uint8_t> sized(const std::string& start, size_t size) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), start.data(), std::min(start.size(), size));
    return b;
}

struct Refusal {
    const char* what;
    std::vector<uint8_t> bytes; // written as plan.drw unless empty
    const char* report;
};

class Refusals : public Run, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ReportExitOneAndLeaveEverythingAsItWas) {
    const Refusal& c = GetParam();
    if (!c.bytes.empty()) write_bytes(in_work("plan.drw"), c.bytes);
    ProgramResult r = dfconvert({"plan"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, std::string(c.report) + "\n") << c.what;
    EXPECT_EQ(r.out, "");
    if (!c.bytes.empty()) {
        EXPECT_EQ(read_bytes(in_work("plan.drw")), c.bytes) << c.what;
        EXPECT_EQ(entries(work()), std::vector<std::string>{"plan.drw"}) << c.what;
    } else {
        EXPECT_TRUE(entries(work()).empty());
    }
    EXPECT_TRUE(entries(temp()).empty()) << c.what; // refused before any temporary file
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"missing file", {}, "DF Convert Error: File access error"},
        Refusal{"255 bytes", sized(LEGACY_ID_V10, 255), "DF Convert Error: Cannot read block"},
        Refusal{"current format", df_skeleton(),
                "DF Convert Error: File has been converted to 2.0 format"},
        Refusal{"another header", sized("DF V3.0 3-D Drawing File\r\n", 4096),
                "DF Convert Error: Invalid Drawing File"}));

TEST_F(Run, NoArgumentIsReported) {
    ProgramResult r = dfconvert({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: Must specify drawing file name\n");
}

TEST_F(Run, EmptyArgumentBecomesDotDrw) {
    ProgramResult r = dfconvert({""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: File access error\n");
    write_bytes(in_work(".drw"), build_sample_plan());
    EXPECT_EQ(dfconvert({""}).status, 0);
}

TEST_F(Run, HelpAndVersion) {
    ProgramResult help = dfconvert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: dfconvert"), std::string::npos);
    ProgramResult version = dfconvert({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("dfconvert ") + DF_VERSION_TEXT + "\n");
    EXPECT_EQ(dfconvert({"--bogus"}).status, 1);
    // After "--" every argument is a drawing, even one that looks like an option.
    ProgramResult r = dfconvert({"--", "--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: File access error\n");
}

TEST_F(Run, SampleIsConvertedInPlaceAndTheLegacyFileKeptAsDro) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("plan.drw"), plan);
    ::chmod(in_work("plan.drw").c_str(), 0640);
    ProgramResult r = dfconvert({"--verbose", "plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("plan.drw: 4 segments, 374 primitive records read, 373 records converted"),
              std::string::npos)
        << r.out; // "$wallwidth" has no counterpart
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"plan.dro", "plan.drw"}));
    EXPECT_EQ(read_bytes(in_work("plan.dro")), plan);
    struct stat st;
    ASSERT_EQ(::stat(in_work("plan.drw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the converted drawing keeps the input's permissions
    // The run's own working drawing stays in the temporary directory, as DF_Create made it.
    std::vector<std::string> made = entries(temp());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].substr(0, 3), "UNT");
    EXPECT_EQ(read_bytes(temp() + "/" + made[0]).size(), 3072u);

    DF_File* f = DF_Open(in_work("plan.drw").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> names;
    for (DF_Segment* s = DF_NextSegment(f, nullptr, 1); s; s = DF_NextSegment(f, s, 1)) {
        char name[80];
        names.push_back(DF_GetSegmentName(s, name, sizeof name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"attributes", "DOOR", "WALLS", "ROOMS", "properties"}));
    DF_Segment* walls = DF_FindSegment(f, "WALLS", DF_KIND_LAYER);
    EXPECT_EQ(DF_GetSegmentWord6(walls), 1);
    EXPECT_EQ(DF_GetSegmentWord6(DF_FindSegment(f, "ROOMS", DF_KIND_LAYER)), 0);
    // Recentred: the drawing's extents lie around the middle of the coordinate range.
    DF_Rect extents;
    DF_GetDrawingExtents(f, &extents);
    EXPECT_GT(extents.left, 0x7fffff - 1000);
    EXPECT_LT(extents.right, 0x7fffff + 1000);
    DF_Close(f);
}

TEST_F(Run, ExtensionIsAddedOnlyWhenMissing) {
    write_bytes(in_work("plan.old"), build_sample_plan());
    EXPECT_EQ(dfconvert({"plan.old"}).status, 0);
    ProgramResult r = dfconvert({"plan"}); // plan.drw does not exist
    EXPECT_EQ(r.err, "DF Convert Error: File access error\n");
    // A quoted argument keeps its quotes as part of the path.
    r = dfconvert({"\"plan.old\""});
    EXPECT_EQ(r.err, "DF Convert Error: File access error\n");
}

TEST_F(Run, EveryArgumentIsOneRunAndOneFailureMakesTheStatusOne) {
    write_bytes(in_work("a.drw"), build_sample_plan());
    write_bytes(in_work("c.drw"), build_sample_plan());
    ProgramResult r = dfconvert({"a", "missing", "c", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: File access error\n"
                     "DF Convert Error: File has been converted to 2.0 format\n");
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"a.dro", "a.drw", "c.dro", "c.drw"}));
}

TEST_F(Run, ExistingDroStopsTheRunAndKeepsEverything) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("plan.drw"), plan);
    write_bytes(in_work("plan.dro"), {1, 2, 3});
    ProgramResult r = dfconvert({"plan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: Cannot rename original file\n");
    EXPECT_EQ(read_bytes(in_work("plan.drw")), plan);
    EXPECT_EQ(read_bytes(in_work("plan.dro")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(entries(temp()).size(), 1u); // the working drawing is left behind
}

TEST_F(Run, MdrNamesAreSavedWithAReducedCopy) {
    write_bytes(in_work("plan.mdr"), build_sample_plan());
    ProgramResult r = dfconvert({"plan.mdr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"plan.MMM", "plan.dro", "plan.mdr"}));
}

// With limits 0, 0, 720, 540 and everything inside them the centre is (360, 270); with a left
// edge of 100 it counts twice: (300 + 100 + 1) / 2 + 100 = 300.
TEST_F(Run, LayersAreCentredInTheCurrentRange) {
    struct {
        const char* left;
        int32_t cx, cy;
    } cases[] = {{"0", 360, 270}, {"100", 300, 270}};
    for (auto& c : cases) {
        LegacyBuilder lb;
        lb.property("$limits.left", c.left);
        lb.property("$limits.top", "0");
        lb.property("$limits.right", std::string(c.left) == "0" ? "720" : "300");
        lb.property("$limits.bottom", "540");
        size_t layer = lb.segment("L", LEGACY_KIND_LAYER);
        lb.add(layer, lpoint(200, 100));
        write_bytes(in_work("c.drw"), lb.build());
        ::unlink(in_work("c.dro").c_str());
        ASSERT_EQ(DF_ConvertRun(in_work("c").c_str()), 1);
        DF_File* f = DF_Open(in_work("c.drw").c_str(), "r");
        ASSERT_NE(f, nullptr);
        DF_Rect limits;
        DF_GetLimits(f, &limits);
        EXPECT_EQ(limits.left, 0x7fffff - c.cx) << c.left;
        EXPECT_EQ(limits.top, 0x7fffff - c.cy) << c.left;
        EXPECT_EQ(limits.right, 0x7fffff + c.cx) << c.left;
        EXPECT_EQ(limits.bottom, 0x7fffff + c.cy) << c.left;
        DF_Segment* seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
        DF_Rewind(seg);
        ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT);
        int32_t x, y;
        DF_ReadPoint(seg, &x, &y);
        EXPECT_EQ(x, 200 + 0x7fffff - c.cx) << c.left;
        EXPECT_EQ(y, 100 + 0x7fffff - c.cy) << c.left;
        DF_Close(f);
    }
}

TEST_F(Run, ReportCountsWhatTheRunRead) {
    LegacyBuilder lb;
    size_t sym = lb.segment("DOOR", LEGACY_KIND_SYMBOL);
    size_t layer = lb.segment("WALLS", LEGACY_KIND_LAYER, 1);
    lb.add(sym, {lline(0, 0, 10, 0), lattr16(24, 3), larc(0, 0, 10, 0, 90)});
    lb.add(layer, {lline(1, 1, 2, 2), linstance(5, 5, 0, "DOOR"), lattr16(26, 2)});
    lb.property("$limits.right", "720");
    write_bytes(in_work("d.drw"), lb.build());
    DF_ConvertReport report;
    DF_Error = 77;
    ASSERT_EQ(DF_ConvertRun(in_work("d").c_str(), &report), 1);
    EXPECT_EQ(DF_Error, 0); // every run starts afresh
    EXPECT_EQ(report.legacy_path, in_work("d.drw"));
    EXPECT_EQ(report.segments, 3);   // attributes, DOOR, WALLS
    EXPECT_EQ(report.primitives, 5); // 1 property, 2 in DOOR, 2 in WALLS
    EXPECT_EQ(report.written, 5);    // all inside the valid area of the limits
    EXPECT_EQ(pf_split_path(report.new_path).dir, temp() + "/");
}

// The box an instance at the cursor of `seg` should have: its symbol placed as the record says.
DF_Rect expected_box(DF_Segment* seg) {
    int32_t x = 0, y = 0, rotation = 0;
    float sx = 0, sy = 0;
    char name[132];
    DF_Rect box{};
    DF_ReadInstance(seg, &x, &y, &rotation, &sx, &sy, name, sizeof name);
    DF_Segment* symbol = DF_FindSegment(DF_GetSegmentFile(seg), name, DF_KIND_SYMBOL);
    iDF_PlacedSegmentExtents(symbol, name, rotation, sx, sy, x, y, &box);
    return box;
}

std::string str(const DF_Rect& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
           " " + std::to_string(r.bottom);
}

TEST_F(Run, InstancesOfSymbolsLaterInTheListAreConvertedWithTheirBoxes) {
    // OUTER places INNER, which comes after it; SELF places itself; the layer places OUTER.
    LegacyBuilder lb;
    lb.property("$limits.right", "720");
    lb.property("$limits.bottom", "540");
    size_t outer = lb.segment("OUTER", LEGACY_KIND_SYMBOL);
    size_t self = lb.segment("SELF", LEGACY_KIND_SYMBOL);
    size_t inner = lb.segment("INNER", LEGACY_KIND_SYMBOL);
    size_t layer = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(outer, {lline(0, 0, 10, 0), linstance(40, 20, 90, "INNER")});
    lb.add(self, {lpoint(5, 5), linstance(0, 0, 0, "SELF")});
    lb.add(inner, {lline(0, 0, 30, 10), lcircle(30, 10, 4)});
    lb.add(layer, {linstance(300, 200, 0, "OUTER")});
    write_bytes(in_work("n.drw"), lb.build());
    ASSERT_EQ(DF_ConvertRun(in_work("n").c_str()), 1);

    DF_File* f = DF_Open(in_work("n.drw").c_str(), "r");
    ASSERT_NE(f, nullptr);
    const struct {
        const char* segment;
        int kind;
        bool empty_box;
    } instances[] = {{"OUTER", DF_KIND_SYMBOL, false},
                     {"L", DF_KIND_LAYER, false},
                     // It closes a cycle: a box measured from a symbol half converted would be
                     // arbitrary.
                     {"SELF", DF_KIND_SYMBOL, true}};
    for (const auto& c : instances) {
        DF_Segment* seg = DF_FindSegment(f, c.segment, c.kind);
        ASSERT_NE(seg, nullptr) << c.segment;
        DF_Rewind(seg);
        int kind;
        while ((kind = DF_NextPrimitive(seg)) != DF_REC_END && kind != DF_REC_INSTANCE) {
        }
        ASSERT_EQ(kind, DF_REC_INSTANCE) << c.segment;
        DF_Rect box, empty;
        ASSERT_EQ(iDF_GetInstanceBox(seg, &box), 1);
        DF_RectSetEmpty(&empty);
        if (c.empty_box) {
            EXPECT_EQ(str(box), str(empty)) << c.segment;
        } else {
            EXPECT_NE(str(box), str(empty)) << c.segment;
            EXPECT_EQ(str(box), str(expected_box(seg))) << c.segment;
        }
    }
    DF_Close(f);
}

TEST_F(Run, MissingTemporaryDirectoryEndsTheRunSilently) {
    write_bytes(in_work("p.drw"), build_sample_plan());
    ::setenv("TMPDIR", tmp.file("absent").c_str(), 1);
    ProgramResult r = dfconvert({"p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

TEST_F(Run, UnwritableTemporaryDirectoryCannotCreateTheNewFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    write_bytes(in_work("p.drw"), build_sample_plan());
    ::chmod(temp().c_str(), 0500);
    ProgramResult r = dfconvert({"p"});
    ::chmod(temp().c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: Cannot create new file\n");
}

TEST_F(Run, FaultsAfterTheLoadNeverLoseTheLegacyDrawing) {
    std::vector<uint8_t> plan = build_sample_plan();
    MessageLog log;
    // Count the faultable calls of the load alone: a fault among them may end the process.
    write_bytes(in_work("p.drw"), plan);
    pf_fault_arm(0);
    LegacyClose(LegacyLoad(in_work("p.drw").c_str()));
    long load_calls = pf_fault_calls();
    int failures = 0;
    for (long n = load_calls + 1;; ++n) {
        write_bytes(in_work("p.drw"), plan);
        ::unlink(in_work("p.dro").c_str());
        log.clear();
        pf_fault_arm(static_cast<int>(n));
        int rc = DF_ConvertRun(in_work("p").c_str());
        bool fired = pf_fault_fired();
        pf_fault_disarm();
        if (!fired) {
            EXPECT_EQ(rc, 1);
            break;
        }
        if (rc == 0) {
            // A failed run reports why and leaves the legacy drawing under its own name.
            ++failures;
            EXPECT_FALSE(log.lines().empty()) << "fault " << n;
            EXPECT_EQ(read_bytes(in_work("p.drw")), plan) << "fault " << n;
            EXPECT_EQ(entries(work()), std::vector<std::string>{"p.drw"}) << "fault " << n;
        } else {
            // A completed run has the legacy drawing as ".dro" and a drawing in its place.
            EXPECT_EQ(read_bytes(in_work("p.dro")), plan) << "fault " << n;
            DF_File* f = DF_Open(in_work("p.drw").c_str(), "r");
            EXPECT_NE(f, nullptr) << "fault " << n;
            if (f) DF_Close(f);
        }
    }
    EXPECT_GT(failures, 0);
}

} // namespace
