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

TEST_F(Run, SampleRunCompletesAndLeavesTheNewDrawingInTheTemporaryDirectory) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("plan.drw"), plan);
    ProgramResult r = dfconvert({"--verbose", "plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> made = entries(temp());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].substr(0, 3), "UNT");
    EXPECT_EQ(read_bytes(temp() + "/" + made[0]), df_skeleton());
    EXPECT_NE(r.out.find("plan.drw: 4 segments, 374 primitive records read, 373 records converted"),
              std::string::npos)
        << r.out; // "$wallwidth" has no counterpart
    EXPECT_EQ(read_bytes(in_work("plan.drw")), plan);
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
    ProgramResult r = dfconvert({"a", "missing", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DF Convert Error: File access error\n");
    EXPECT_EQ(entries(temp()).size(), 2u); // both runs of "a" built a drawing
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

TEST_F(Run, FaultsAfterTheLoadEndTheRunWithTheInputUntouched) {
    std::vector<uint8_t> plan = build_sample_plan();
    write_bytes(in_work("p.drw"), plan);
    MessageLog log;
    // Count the faultable calls of the load alone: a fault among them may end the process.
    pf_fault_arm(0);
    LegacyClose(LegacyLoad(in_work("p.drw").c_str()));
    long load_calls = pf_fault_calls();
    bool saw_create_failure = false;
    for (long n = load_calls + 1;; ++n) {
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
            ASSERT_FALSE(log.lines().empty()) << "fault " << n;
            EXPECT_EQ(log.lines().back(), "DF Convert Error: Cannot create new file") << n;
            saw_create_failure = true;
        }
        EXPECT_EQ(read_bytes(in_work("p.drw")), plan) << "fault " << n;
        EXPECT_EQ(entries(work()), std::vector<std::string>{"p.drw"}) << "fault " << n;
    }
    EXPECT_TRUE(saw_create_failure);
}

} // namespace
