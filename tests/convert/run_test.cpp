// Tests of the conversion run, through the API and end to end through the dfconvert program:
// arguments, the reports and exit status of each failure, and the files a run leaves.
#include "convert/convert.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>

#include "df/df_internal.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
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
    std::string work() const { return tmp.work(); }
    std::string temp() const { return tmp.temp(); }
    std::string in_work(const std::string& name) const { return tmp.in_work(name); }
    std::vector<std::string> entries(const std::string& dir) const {
        return RunFolders::entries_of(dir);
    }

    ProgramResult dfconvert(const std::vector<std::string>& args) {
        return run_program(DF_CONVERT_PROGRAM, args, work());
    }

    RunFolders tmp;
};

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
    // The library's text as it is, after the program's name; the program may add its cause.
    EXPECT_EQ(r.err.rfind(std::string("dfconvert: plan.drw: ") + c.report, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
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
                "File has been converted to 2.0 format (already in the current format; left as "
                "it is)"},
        Refusal{"another header", sized("DF V3.0 3-D Drawing File\r\n", 4096),
                "DF Convert Error: Invalid Drawing File"}));

TEST_F(Run, NoArgumentIsReported) {
    ProgramResult r = dfconvert({});
    EXPECT_EQ(r.status, 64); // a usage error
    EXPECT_EQ(r.err, "dfconvert: missing PATH: name drawings or folders, or give "
                     "--files-from=FILE\nTry 'dfconvert --help' for more information.\n");
}

TEST_F(Run, EmptyArgumentBecomesDotDrw) {
    ProgramResult r = dfconvert({""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dfconvert: .drw: DF Convert Error: File access error (No such file or "
                     "directory)\n");
    write_bytes(in_work(".drw"), build_sample_plan());
    EXPECT_EQ(dfconvert({""}).status, 0);
}

TEST_F(Run, HelpAndVersion) {
    ProgramResult help = dfconvert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: dfconvert [OPTION]... PATH...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  64   the command line was wrong"), std::string::npos);
    ProgramResult version = dfconvert({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("dfconvert ") + DF_VERSION_TEXT + "\n");
    // A usage error has its own status, 64, so that it is not taken for a failed drawing.
    ProgramResult bogus = dfconvert({"--bogus"});
    EXPECT_EQ(bogus.status, 64);
    EXPECT_EQ(bogus.err, "dfconvert: unrecognized option '--bogus'\n"
                         "Try 'dfconvert --help' for more information.\n");
    // After "--" every argument is a drawing, even one that looks like an option.
    ProgramResult r = dfconvert({"--", "--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dfconvert: --help.drw: DF Convert Error: File access error (No such file "
                     "or directory)\n");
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
    // The run's own working drawing is gone from the temporary directory.
    EXPECT_TRUE(entries(temp()).empty());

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
    EXPECT_EQ(r.err, "dfconvert: plan.drw: DF Convert Error: File access error (No such file or "
                     "directory)\n");
    // A quoted argument keeps its quotes as part of the path.
    r = dfconvert({"\"plan.old\""});
    // A name with quotes in it is quoted, as the shell would take it.
    EXPECT_EQ(r.err, "dfconvert: '\"plan.old\"': DF Convert Error: File access error (No such "
                     "file or directory)\n");
}

TEST_F(Run, EveryArgumentIsOneRunAndOneFailureMakesTheStatusOne) {
    write_bytes(in_work("a.drw"), build_sample_plan());
    write_bytes(in_work("c.drw"), build_sample_plan());
    ProgramResult r = dfconvert({"a", "missing", "c", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dfconvert: missing.drw: DF Convert Error: File access error (No such file "
                     "or directory)\n"
                     "dfconvert: "
                     "a.drw: File has been converted to 2.0 format (already in the current format; left "
                     "as it is)\n");
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"a.dro", "a.drw", "c.dro", "c.drw"}));
}

TEST_F(Run, ExistingDroStopsTheRunAndKeepsEverything) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("plan.drw"), plan);
    write_bytes(in_work("plan.dro"), {1, 2, 3});
    ProgramResult r = dfconvert({"plan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dfconvert: plan.drw: DF Convert Error: Cannot rename original file (plan.dro "
                     "exists)\n");
    EXPECT_EQ(read_bytes(in_work("plan.drw")), plan);
    EXPECT_EQ(read_bytes(in_work("plan.dro")), (std::vector<uint8_t>{1, 2, 3}));
    // Nothing is left behind: no working drawing, no temporary file beside the drawing.
    EXPECT_TRUE(entries(temp()).empty());
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"plan.dro", "plan.drw"}));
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
    EXPECT_EQ(report.new_path, ""); // the working drawing is made in memory
}

// Geometry left of 0 can put the centre below 0: the limits are then stored in order, the same
// span about the middle, while the centre and every record's place stay as they always were.
TEST_F(Run, LimitsOfGeometryLeftOfZeroAreStoredInOrder) {
    LegacyBuilder lb;
    lb.property("$limits.right", "720");
    lb.property("$limits.bottom", "540");
    size_t layer = lb.segment("L", LEGACY_KIND_LAYER);
    // The line reaches left of the valid area (which starts at 0) and is left out, but it
    // widens the extents the centre comes from; the point is kept.
    lb.add(layer, {lline(-300, 100, 100, 100), lpoint(200, 100)});
    write_bytes(in_work("w.drw"), lb.build());
    ASSERT_EQ(DF_ConvertRun(in_work("w").c_str()), 1);
    DF_File* f = DF_Open(in_work("w.drw").c_str(), "r");
    ASSERT_NE(f, nullptr);
    DF_Rect limits;
    DF_GetLimits(f, &limits);
    // The centre is -90 across (the left edge counts twice): once stored as 8388697..8388517.
    EXPECT_EQ(limits.left, 0x7fffff - 90);
    EXPECT_EQ(limits.right, 0x7fffff + 90);
    EXPECT_LE(limits.top, limits.bottom);
    DF_Segment* seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
    DF_Rewind(seg);
    ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT);
    int32_t x = 0, y = 0;
    DF_ReadPoint(seg, &x, &y);
    EXPECT_EQ(x, 200 + 0x7fffff + 90);
    DF_Close(f);
    // The move is no longer the limits' left edge; the conversion says what it was.
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(DF_ConvertOffset(in_work("w.dro").c_str(), &dx, &dy), 1);
    EXPECT_EQ(dx, 0x7fffff + 90);
    EXPECT_EQ(y, 100 + dy);
    EXPECT_EQ(DF_ConvertOffset(in_work("absent.drw").c_str(), &dx, &dy), 0);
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
    // OUTER places INNER, which comes after it; SELF places itself (damage, so the drawing is
    // salvaged); the layer places OUTER.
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
    DF_ConvertOptions salvage;
    salvage.salvage = true;
    ASSERT_EQ(DF_ConvertRun(in_work("n").c_str(), nullptr, &salvage), 1);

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

// A temporary directory that is missing, not a directory or not writable stops the program
// before any drawing is touched, with one message that names it.
// The working drawing lives in memory: the temporary directory is never used, so a run converts
// whatever TMPDIR names, and leaves nothing there.
TEST_F(Run, TheTemporaryDirectoryIsNeverUsed) {
    write_bytes(in_work("file"), {1});
    std::vector<uint8_t> plan = build_sample_plan();
    for (const std::string& tmpdir : {tmp.file("absent"), in_work("file"), temp()}) {
        SCOPED_TRACE(tmpdir);
        for (const std::string& e : entries(work())) std::filesystem::remove(in_work(e));
        write_bytes(in_work("p.drw"), plan);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::chmod(temp().c_str(), 0500);
        DF_ConvertReport report;
        EXPECT_EQ(DF_ConvertRun(in_work("p").c_str(), &report), 1);
        ::chmod(temp().c_str(), 0700);
        EXPECT_EQ(report.new_path, "");
        EXPECT_EQ(read_bytes(in_work("p.dro")), plan);
        EXPECT_EQ(entries(work()), (std::vector<std::string>{"p.dro", "p.drw"}));
        EXPECT_TRUE(entries(temp()).empty());
    }
}

TEST_F(Run, FaultsNeverLoseTheLegacyDrawing) {
    std::vector<uint8_t> plan = build_sample_plan();
    MessageLog log;
    int failures = 0;
    // Every faultable call of the run in turn, those of the legacy load included.
    for (long n = 1;; ++n) {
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

// ---------------------------------------------------------------------------------------------
// Damage, accounting, and the files around the input

// Lines of a program's standard error.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A legacy drawing whose segment directory spans several blocks and whose end record was turned
// into a link back to the directory's start: every walk of it would go round for ever.
std::vector<uint8_t> directory_cycle(size_t* segments) {
    LegacyBuilder lb;
    lb.property("$limits.right", "720");
    lb.property("$limits.bottom", "540");
    for (int i = 0; i < 400; ++i) {
        size_t seg = lb.segment("LAYER" + std::to_string(i), LEGACY_KIND_LAYER);
        for (int k = 0; k < 15; ++k) lb.add(seg, lline(k, k, 20, 20));
    }
    std::vector<uint8_t> b = lb.build();
    uint32_t end = lb.directory().end;
    b.at(end) = LEGACY_REC_LINK;
    b.at(end + 1) = 0;
    uint32_t start = LEGACY_DIRECTORY_OFFSET;
    for (int i = 0; i < 4; ++i) b.at(end + 2 + i) = static_cast<uint8_t>(start >> (8 * i));
    *segments = 401; // the layers and "attributes"
    return b;
}

struct Damaged {
    const char* what;
    std::vector<uint8_t> (*make)();
    const char* first; // the start of what the failure names first
};

class DamagedInputs : public Run, public ::testing::WithParamInterface<Damaged> {};

// A damaged drawing fails with one message naming the drawing and what was wrong (the reader's
// own reports shown once each before it), and the input stays as it was; --salvage converts
// what can be read and says what was lost.
TEST_P(DamagedInputs, FailUntouchedAndSalvageOnRequest) {
    const Damaged& c = GetParam();
    std::vector<uint8_t> bytes = c.make();
    write_bytes(in_work("plan.drw"), bytes);
    ProgramResult r = dfconvert({"plan"});
    EXPECT_EQ(r.status, 1) << c.what;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_TRUE(starts_with(lines.back(),
                            std::string("dfconvert: plan.drw: DF Convert Error: damaged drawing: ")))
        << lines.back();
    EXPECT_NE(lines.back().find(c.first), std::string::npos) << lines.back();
    std::vector<std::string> unique = lines;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << r.err; // no floods
    EXPECT_LE(lines.size(), 6u) << r.err;
    EXPECT_EQ(read_bytes(in_work("plan.drw")), bytes) << c.what;
    EXPECT_EQ(entries(work()), std::vector<std::string>{"plan.drw"}) << c.what;
    EXPECT_TRUE(entries(temp()).empty()) << c.what;

    r = dfconvert({"--salvage", "plan"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_NE(r.err.find("plan.drw: DF Convert Warning: damaged drawing salvaged: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_bytes(in_work("plan.dro")), bytes) << c.what;
    DF_File* f = DF_Open(in_work("plan.drw").c_str(), "r");
    EXPECT_NE(f, nullptr) << c.what;
    if (f) DF_Close(f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedInputs,
    ::testing::Values(
        Damaged{"cut to 2000 bytes",
                [] {
                    std::vector<uint8_t> b = build_sample_plan();
                    b.resize(2000);
                    return b;
                },
                "first: position outside the file"},
        Damaged{"100 bytes of 0xff in the middle",
                [] {
                    std::vector<uint8_t> b = build_sample_plan();
                    std::fill(b.begin() + 2000, b.begin() + 2100, 0xff);
                    return b;
                },
                "first: record"},
        Damaged{"segment directory linking back into itself",
                [] {
                    size_t n;
                    return directory_cycle(&n);
                },
                "first: segment-directory cycle"}));

// The directory cycle is met once: every segment is listed once, so the run stays linear.
TEST_F(Run, DirectoryCycleListsEverySegmentOnce) {
    size_t segments = 0;
    write_bytes(in_work("c.drw"), directory_cycle(&segments));
    DF_ConvertOptions salvage;
    salvage.salvage = true;
    DF_ConvertReport report;
    MessageLog log;
    ASSERT_EQ(DF_ConvertRun(in_work("c").c_str(), &report, &salvage), 1);
    EXPECT_EQ(report.segments, static_cast<int32_t>(segments));
    EXPECT_EQ(report.damage, 1u);
    EXPECT_EQ(report.first_damage, "segment-directory cycle");
    EXPECT_EQ(report.primitives, 400 * 15 + 2);
}

// Anything but a regular file is refused before it is opened for reading, and left alone: a
// FIFO without a writer must not block, a device (here through a link) has no end.
TEST_F(Run, OnlyRegularFilesAreConverted) {
    ASSERT_EQ(::mkfifo(in_work("pipe.drw").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", in_work("dev.drw").c_str()), 0);
    for (const char* name : {"pipe", "dev"}) {
        ProgramResult r = dfconvert({name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "dfconvert: " + std::string(name) +
                             ".drw: DF Convert Error: Not a regular file\n");
    }
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"dev.drw", "pipe.drw"}));
    struct stat st;
    ASSERT_EQ(::lstat(in_work("pipe.drw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Every record read is accounted for: written, or left out for one of the conversion's own
// causes, which --verbose names.
TEST_F(Run, EveryRecordIsAccountedFor) {
    LegacyBuilder lb;
    lb.property("$limits.right", "720");
    lb.property("$limits.bottom", "540");
    lb.property("$hidedoors", "1");
    lb.property("$wallwidth", "4");
    size_t sym = lb.segment("DOOR", LEGACY_KIND_SYMBOL);
    lb.add(sym, lline(0, 0, 10, 0));
    size_t layer = lb.segment("WALLS", LEGACY_KIND_LAYER, 1);
    lb.add(layer, {lline(1, 1, 2, 2), lline(1, 1, 900, 2), linstance(5, 5, 0, "DOOR"),
                   linstance(6, 6, 0, "WINDOW"), lraw(17, {0, 0, 0, 0}), lpoint(3, 3)});
    write_bytes(in_work("d.drw"), lb.build());
    DF_ConvertReport report;
    MessageLog log;
    ASSERT_EQ(DF_ConvertRun(in_work("d").c_str(), &report), 1);
    EXPECT_EQ(report.primitives, 11);
    EXPECT_EQ(report.written, 6); // the two limits, a line in DOOR, three records in WALLS
    EXPECT_EQ(report.dropped.outside_area, 1);
    EXPECT_EQ(report.dropped.symbol_missing, 1);
    EXPECT_EQ(report.dropped.no_converter, 1);
    EXPECT_EQ(report.dropped.properties,
              (std::map<std::string, int64_t>{{"$hidedoors", 1}, {"$wallwidth", 1}}));
    EXPECT_EQ(report.written + report.dropped.total(), report.primitives);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DF Error: DF_ConvertPrimitive: Unknown primitive 0x11"});

    ::unlink(in_work("d.drw").c_str());
    ::rename(in_work("d.dro").c_str(), in_work("d.drw").c_str());
    ProgramResult r = dfconvert({"--verbose", "d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("d.drw: left out: 1 outside the valid area, 1 of kinds without a "
                         "converter, 1 instances of missing symbols, 1 property $hidedoors, "
                         "1 property $wallwidth\n"),
              std::string::npos)
        << r.out;
}

// A drawing named through a symbolic link is converted where it lives; the link stays and
// points at the converted drawing.
TEST_F(Run, SymbolicLinksAreFollowed) {
    std::vector<uint8_t> plan = build_sample_plan();
    ::mkdir(in_work("real").c_str(), 0700);
    write_bytes(in_work("real/plan.drw"), plan);
    ASSERT_EQ(::symlink("real/plan.drw", in_work("plan.drw").c_str()), 0);
    ProgramResult r = dfconvert({"plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(in_work("real")), (std::vector<std::string>{"plan.dro", "plan.drw"}));
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"plan.drw", "real"}));
    EXPECT_EQ(read_bytes(in_work("real/plan.dro")), plan);
    char target[256] = {};
    ASSERT_GT(::readlink(in_work("plan.drw").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real/plan.drw");
    EXPECT_EQ(dfconvert({"plan"}).err,
              "dfconvert: plan.drw: File has been converted to 2.0 format (already in the "
              "current format; left as it is)\n");
}

// A run stopped after the legacy file got its ".dro" link but before the new drawing took its
// name leaves both names on one file; the next run finishes the job.
TEST_F(Run, AnInterruptedRunIsFinishedByTheNextOne) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("plan.drw"), plan);
    ASSERT_EQ(::link(in_work("plan.drw").c_str(), in_work("plan.dro").c_str()), 0);
    ProgramResult r = dfconvert({"plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(in_work("plan.dro")), plan);
    EXPECT_NE(read_bytes(in_work("plan.drw")), plan);
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"plan.dro", "plan.drw"}));
}

// Where no hard link can be made (a file system without them, a drawing of another owner under
// protected hard links, too many links), the ".dro" is a synced copy with the legacy file's
// mode and times, made before the input's name changes; an existing ".dro" is still never
// replaced, but one that holds the same bytes (a copy a stopped run made) is taken.
TEST_F(Run, WithoutHardLinksTheDroIsACopy) {
    std::vector<uint8_t> plan = build_sample_plan();
    MessageLog log;
    for (int err : {EPERM, EXDEV, EMLINK, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(err));
        for (const std::string& e : entries(work())) std::filesystem::remove(in_work(e));
        write_bytes(in_work("plan.drw"), plan);
        ::chmod(in_work("plan.drw").c_str(), 0640);
        struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, in_work("plan.drw").c_str(), times, 0), 0);
        write_bytes(in_work("copied.drw"), plan);
        write_bytes(in_work("copied.dro"), plan);
        write_bytes(in_work("other.drw"), plan);
        write_bytes(in_work("other.dro"), {1, 2, 3});
        pf_fault_refuse_links(err);
        int converted = DF_ConvertRun(in_work("plan").c_str());
        int copied = DF_ConvertRun(in_work("copied").c_str());
        int refused = DF_ConvertRun(in_work("other").c_str());
        pf_fault_refuse_links(0);
        EXPECT_EQ(converted, 1);
        EXPECT_EQ(read_bytes(in_work("plan.dro")), plan);
        struct stat st;
        ASSERT_EQ(::stat(in_work("plan.dro").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 7);
        EXPECT_EQ(st.st_nlink, 1u);
        DF_File* f = DF_Open(in_work("plan.drw").c_str(), "r");
        EXPECT_NE(f, nullptr);
        if (f) DF_Close(f);
        EXPECT_EQ(copied, 1);
        EXPECT_EQ(read_bytes(in_work("copied.dro")), plan);
        EXPECT_NE(read_bytes(in_work("copied.drw")), plan);
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(read_bytes(in_work("other.drw")), plan);
        EXPECT_EQ(read_bytes(in_work("other.dro")), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(entries(work()), (std::vector<std::string>{"copied.dro", "copied.drw",
                                                             "other.dro", "other.drw", "plan.dro",
                                                             "plan.drw"}));
    }
}

// Older versions renamed the input to ".dro" and then the new drawing into its place where no
// hard link could be made; killed between the two, they left only the ".dro" and a finished
// temporary file. The next run converts the ".dro" into the empty name. Without such a file, an
// empty name is just a missing drawing.
TEST_F(Run, AnOlderVersionsHalfFinishedRunIsFinished) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("ref.drw"), plan);
    ASSERT_EQ(DF_ConvertRun(in_work("ref").c_str()), 1);
    const std::vector<uint8_t> converted = read_bytes(in_work("ref.drw"));
    std::filesystem::remove(in_work("ref.drw"));
    std::filesystem::remove(in_work("ref.dro"));

    write_bytes(in_work("plan.dro"), plan);
    MessageLog log;
    EXPECT_EQ(DF_ConvertRun(in_work("plan").c_str()), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Convert Error: File access error"});
    EXPECT_EQ(entries(work()), std::vector<std::string>{"plan.dro"});

    write_bytes(in_work(".plan.drw.dfconvert-Ab12Cd"), converted);
    DF_ConvertReport report;
    EXPECT_EQ(DF_ConvertRun(in_work("plan").c_str(), &report), 1);
    EXPECT_EQ(read_bytes(in_work("plan.drw")), converted);
    EXPECT_EQ(read_bytes(in_work("plan.dro")), plan);
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"plan.dro", "plan.drw"}));
}

// What killed runs left beside the drawing goes with the next run of that drawing: older
// versions' temporary files and private folders with the files in them. One that a run still
// holds (locked) stays, and so do other drawings' leftovers.
TEST_F(Run, LeftoversOfKilledRunsAreRemoved) {
    write_bytes(in_work("plan.drw"), build_sample_plan());
    write_bytes(in_work(".plan.drw.dfconvert-abc123"), {1, 2, 3});
    write_bytes(in_work(".other.drw.dfconvert-abc123"), {1, 2, 3});
    ::mkdir(in_work(".plan.drw.dfconvert-old111").c_str(), 0700);
    write_bytes(in_work(".plan.drw.dfconvert-old111/drawing"), {1, 2, 3});
    ::mkdir(in_work(".plan.drw.dfconvert-live22").c_str(), 0700);
    write_bytes(in_work(".plan.drw.dfconvert-live22/drawing"), {1, 2, 3});
    int live = ::open(in_work(".plan.drw.dfconvert-live22/drawing").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    std::string held;
    int fd = pf_create_locked(work(), ".plan.drw.dfconvert-", held);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dfconvert({"plan"}).status, 0);
    std::vector<std::string> names = entries(work());
    std::vector<std::string> expected = {".other.drw.dfconvert-abc123",
                                         ".plan.drw.dfconvert-live22",
                                         pf_split_path(held).base + pf_split_path(held).ext,
                                         "plan.dro", "plan.drw"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(entries(in_work(".plan.drw.dfconvert-live22")), std::vector<std::string>{"drawing"});
    ::close(fd);
    ::close(live);

    // Killed just after the drawing took its name, a run leaves its private folder (under the
    // drawing's usual name for it), empty; the next run removes it, though it converts nothing.
    ::mkdir(in_work(".plan.drw.dfconvert").c_str(), 0700);
    ProgramResult again = dfconvert({"plan"});
    EXPECT_EQ(again.err,
              "dfconvert: plan.drw: File has been converted to 2.0 format (already in the "
              "current format; left as it is)\n");
    EXPECT_FALSE(file_exists(in_work(".plan.drw.dfconvert")));
}

// Surroundings a run must answer with its contract: the exit code and a message that says why,
// and nothing lost.
TEST_F(Run, HardCasesEndInTheContract) {
    const std::vector<uint8_t> plan = build_sample_plan();
    DF_ConvertOptions salvage;
    salvage.salvage = true;
    MessageLog log;
    auto has = [&log](const std::string& text) {
        for (const std::string& l : log.lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    };

    // A read error is never damage, whatever --salvage says.
    write_bytes(in_work("io.drw"), plan);
    pf_fault_arm(2, PF_FAULT_READ); // the header reads, the blocks do not
    EXPECT_EQ(DF_ConvertRun(in_work("io").c_str(), nullptr, &salvage), 0);
    pf_fault_disarm();
    EXPECT_TRUE(has("DF Convert Error: Cannot read block")) << log.lines().size();
    EXPECT_FALSE(has("salvaged"));
    EXPECT_EQ(read_bytes(in_work("io.drw")), plan);

    // A salvage that would keep no record at all fails.
    std::vector<uint8_t> stub(plan.begin(), plan.begin() + 300);
    write_bytes(in_work("stub.drw"), stub);
    DF_ConvertReport report;
    EXPECT_EQ(DF_ConvertRun(in_work("stub").c_str(), &report, &salvage), 0);
    EXPECT_NE(report.message.find("nothing to salvage: no record could be read"),
              std::string::npos)
        << report.message;
    EXPECT_EQ(read_bytes(in_work("stub.drw")), stub);

    // The longest name a folder takes, and a path near the longest the system takes.
    const std::string long_name = std::string(251, 'n') + ".drw";
    write_bytes(in_work(long_name), plan);
    EXPECT_EQ(DF_ConvertRun(in_work(long_name).c_str()), 1) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(read_bytes(in_work(std::string(251, 'n') + ".dro")), plan);
    std::string deep = work();
    const size_t folders = 4090 - 1 - 250; // the file's name is about 250 bytes
    while (folders - deep.size() > 1) {
        deep += "/" + std::string(std::min<size_t>(200, folders - deep.size() - 1), 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep.size();
    }
    const std::string deep_file = deep + "/" + std::string(4090 - deep.size() - 5, 'p') + ".drw";
    ASSERT_EQ(deep_file.size(), 4090u);
    write_bytes(deep_file, plan);
    EXPECT_EQ(DF_ConvertRun(deep_file.c_str()), 1) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(read_bytes(deep_file.substr(0, deep_file.size() - 4) + ".dro"), plan);
}

// A full disk fails the run with the system's reason, and the input stays as it was.
TEST_F(Run, AFullDiskIsSaidAndLosesNothing) {
    const std::string disk = in_work("disk");
    ::mkdir(disk.c_str(), 0700);
    if (::geteuid() != 0 || ::system(("mount -t tmpfs -o size=96k tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "a small file system of its own needs root and mount here";
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (::system(("umount '" + at + "'").c_str()) != 0) ADD_FAILURE() << "umount " << at;
        }
    } unmount{disk};
    const std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(disk + "/plan.drw", plan);
    // Room for the legacy file's second name, not for the new drawing.
    std::vector<uint8_t> filler(96 * 1024 - plan.size() - 12 * 1024, 0);
    while (filler.size() > 0) {
        std::FILE* f = std::fopen((disk + "/filler").c_str(), "wb");
        bool full = std::fwrite(filler.data(), 1, filler.size(), f) != filler.size();
        std::fclose(f);
        if (!full) break;
        filler.resize(filler.size() - 4096);
    }
    MessageLog log;
    DF_ConvertReport report;
    EXPECT_EQ(DF_ConvertRun((disk + "/plan.drw").c_str(), &report), 0);
    bool said = false;
    for (const std::string& l : log.lines())
        if (l.find("No space left on device") != std::string::npos) said = true;
    EXPECT_TRUE(said) << (log.lines().empty() ? "" : log.lines().front());
    EXPECT_EQ(read_bytes(disk + "/plan.drw"), plan);
    EXPECT_EQ(entries(disk), (std::vector<std::string>{"filler", "plan.drw"}));
}

// The converted drawing has the input's mode and, where the process may give it, its owner.
TEST_F(Run, ModeAndOwnerAreKept) {
    write_bytes(in_work("plan.drw"), build_sample_plan());
    ::chmod(in_work("plan.drw").c_str(), 0604);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(in_work("plan.drw").c_str(), 1234, 2345), 0);
    }
    ASSERT_EQ(dfconvert({"plan"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(in_work("plan.drw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (!root) GTEST_SKIP() << "keeping another user's ownership needs root";
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
}

// Faults of a load: 1 open, 2 header copy, 3 header read, 4 first block, 5 its read.
TEST_F(Run, OutOfMemoryWhileReadingTheLegacyDrawingIsAFailureWithItsCode) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("p.drw"), plan);
    MessageLog log;
    DF_ConvertReport report;
    pf_fault_arm(2, PF_FAULT_ALLOC); // the first is the header's, the second the blocks'
    EXPECT_EQ(DF_ConvertRun(in_work("p").c_str(), &report), 0);
    pf_fault_disarm();
    EXPECT_TRUE(report.out_of_memory);
    EXPECT_EQ(DF_Error, DF_ERR_NO_MEMORY);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Error: Out of Memory!"});
    EXPECT_EQ(entries(work()), std::vector<std::string>{"p.drw"});
    EXPECT_EQ(read_bytes(in_work("p.drw")), plan);
    EXPECT_TRUE(entries(temp()).empty());

    // A failure of another kind is not taken for one.
    pf_fault_arm(1);
    EXPECT_EQ(DF_ConvertRun(in_work("p").c_str(), &report), 0);
    pf_fault_disarm();
    EXPECT_FALSE(report.out_of_memory);
    EXPECT_EQ(DF_Error, DF_ERR_FILE_ACCESS);
}

TEST_F(Run, ProgramExitsWithStatusTwoWhenALegacyDrawingDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    // A legacy drawing of 192 MiB (a sparse file: a small drawing, then zeros) against an
    // address-space limit of 96 MiB. The drawing after it is converted all the same.
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("big.drw"), plan);
    ASSERT_EQ(::truncate(in_work("big.drw").c_str(), 192 << 20), 0);
    write_bytes(in_work("next.drw"), plan);
    ProgramResult r = run_program(
        "/bin/sh", {"-c", "ulimit -v 98304 && exec \"$0\" \"$@\"", DF_CONVERT_PROGRAM, "big", "next"},
        work());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "dfconvert: big.drw: DF Error: Out of Memory!\n");
    EXPECT_EQ(entries(work()), (std::vector<std::string>{"big.drw", "next.dro", "next.drw"}));
    EXPECT_EQ(read_bytes(in_work("next.dro")), plan);
#endif
}

// A file cut inside its last end record and symbols that place each other are damage: the run
// fails naming the problem and leaves the input alone. A salvage converts what the reader reads,
// the cut file as the whole one.
TEST_F(Run, CutEndRecordAndSymbolsPlacingEachOtherFailUnlessSalvaged) {
    auto walls = [](bool knot) {
        LegacyBuilder lb;
        lb.property("$limits.right", "720");
        lb.property("$limits.bottom", "540");
        size_t door = lb.segment("DOOR", LEGACY_KIND_SYMBOL);
        lb.add(door, lline(0, 0, 10, 0));
        if (knot) lb.add(door, linstance(5, 0, 0, "LEAF"));
        size_t layer = lb.segment("WALLS", LEGACY_KIND_LAYER);
        lb.add(layer, {lline(1, 1, 200, 2), linstance(50, 50, 0, "DOOR")});
        if (knot) lb.add(lb.segment("LEAF", LEGACY_KIND_SYMBOL), linstance(0, 0, 90, "DOOR"));
        return lb.build();
    };
    std::vector<uint8_t> whole = walls(false);
    write_bytes(in_work("whole.drw"), whole);
    ASSERT_EQ(DF_ConvertRun(in_work("whole").c_str()), 1);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* first;
        bool as_whole; // the salvage converts it as the whole drawing
    } cases[] = {
        {"cut 2 bytes into the end record", {whole.begin(), whole.end() - 2},
         "file cut short in segment WALLS", true},
        {"DOOR places LEAF, which places DOOR", walls(true),
         "symbol placing itself in segment DOOR", false},
    };
    DF_ConvertOptions salvage;
    salvage.salvage = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(in_work("d.drw"), c.bytes);
        DF_ConvertReport report;
        MessageLog log;
        EXPECT_EQ(DF_ConvertRun(in_work("d").c_str(), &report), 0);
        EXPECT_EQ(report.message, std::string("damaged drawing: 1 problem, first: ") + c.first);
        EXPECT_EQ(read_bytes(in_work("d.drw")), c.bytes);
        EXPECT_FALSE(file_exists(in_work("d.dro")));

        ASSERT_EQ(DF_ConvertRun(in_work("d").c_str(), &report, &salvage), 1);
        EXPECT_EQ(report.damage, 1u);
        EXPECT_EQ(report.first_damage, c.first);
        EXPECT_EQ(read_bytes(in_work("d.dro")), c.bytes);
        if (c.as_whole) {
            EXPECT_EQ(read_bytes(in_work("d.drw")), read_bytes(in_work("whole.drw")));
        }
        ::unlink(in_work("d.drw").c_str());
        ::unlink(in_work("d.dro").c_str());
    }
}

} // namespace
