// Fault and crash sweeps over whole conversions: for N = 1, 2, ... the N-th allocation, open,
// read, write, sync or file-system change of a run fails (or ends the process there, as a kill
// would), until a run meets no fault. After each, the disk must hold one of the allowed states:
// the untouched input, or the finished conversion (byte for byte the fault-free output) with
// the legacy file as ".dro", or, after a kill only, the input with a ".dro" that is the same
// file (or, where no hard link can be made, a complete copy of it), which the next run
// finishes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "platform/platform.h"
#include "tests/support/alloc_faults.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Symbols placed by layers and by another symbol, turned instances, layers running over
// several blocks through links, and an empty block between two of them.
std::vector<uint8_t> symbols_and_blocks() {
    LegacyBuilder lb;
    lb.property("$limits.right", "720");
    lb.property("$limits.bottom", "540");
    size_t door = lb.segment("DOOR", LEGACY_KIND_SYMBOL);
    lb.add(door, {lline(0, 0, 30, 0), larc(0, 0, 30, 0, 90), lattr16(24, 4)});
    size_t pair = lb.segment("PAIR", LEGACY_KIND_SYMBOL);
    lb.add(pair, {linstance(0, 0, 0, "DOOR"), linstance(60, 0, 90, "DOOR"), lline(0, 0, 60, 0)});
    size_t walls = lb.segment("WALLS", LEGACY_KIND_LAYER, 1);
    for (int i = 0; i < 900; ++i) lb.add(walls, lline(i % 700, 10, i % 700, 500));
    lb.break_block(walls).break_block(walls);
    lb.add(walls, {linstance(100, 100, 0, "DOOR"), linstance(200, 100, 180, "PAIR")});
    size_t rooms = lb.segment("ROOMS", LEGACY_KIND_LAYER);
    for (int i = 0; i < 50; ++i)
        lb.add(rooms, {ltext(static_cast<int16_t>(10 + i), 20, "Room " + std::to_string(i)),
                       lbox(6, 10, 10, 90, 90), lcircle(300, 300, static_cast<int16_t>(i))});
    return lb.build();
}

struct Sweep {
    const char* drawing;
    std::vector<uint8_t> (*make)();
    unsigned cls;
    const char* cls_name;
    int link_errno = 0; // hard links are refused with this error number (0: they are made)
    bool verify = false; // every run proves its conversion before it moves anything
};

std::string sweep_name(const ::testing::TestParamInfo<Sweep>& info) {
    return std::string(info.param.drawing) + "_" + info.param.cls_name;
}

class Conversion {
  public:
    explicit Conversion(std::vector<uint8_t> legacy) : legacy_(std::move(legacy)) {
        // The fault-free conversion, for comparison.
        reset();
        MessageLog quiet;
        EXPECT_EQ(DF_ConvertRun(input().c_str()), 1);
        expected_ = read_bytes(input());
        reset();
    }
    std::string work() const { return tmp_.work(); }
    std::string temp() const { return tmp_.temp(); }
    std::string input() const { return work() + "/plan.drw"; }
    std::string old() const { return work() + "/plan.dro"; }
    const std::vector<uint8_t>& legacy() const { return legacy_; }
    const std::vector<uint8_t>& expected() const { return expected_; }

    // A fresh work folder holding only the legacy drawing; an empty temporary folder.
    void reset() {
        for (const std::string& dir : {work(), temp()})
            for (const auto& e : std::filesystem::directory_iterator(dir))
                std::filesystem::remove_all(e.path());
        write_bytes(input(), legacy_);
    }
    std::vector<std::string> entries(const std::string& dir) const {
        return RunFolders::entries_of(dir);
    }
    bool finished() const {
        return file_exists(old()) && read_bytes(old()) == legacy_ && read_bytes(input()) == expected_;
    }
    bool untouched() const { return !file_exists(old()) && read_bytes(input()) == legacy_; }

  private:
    RunFolders tmp_;
    std::vector<uint8_t> legacy_;
    std::vector<uint8_t> expected_;
};

class FaultSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(FaultSweep, EveryFaultFailsCleanlyOrChangesNothing) {
    const Sweep& c = GetParam();
    Conversion conv(c.make());
    MessageLog log;
    int failures = 0;
    long n = 1;
    const std::string input = conv.input();
    DF_ConvertOptions options;
    options.verify = c.verify;
    for (;; ++n) {
        conv.reset();
        log.clear();
        int rc;
        bool fired;
        {
            AllocFaults on;
            pf_fault_arm(static_cast<int>(n), c.cls);
            rc = DF_ConvertRun(input.c_str(), nullptr, &options);
            fired = pf_fault_fired();
            pf_fault_disarm();
        }
        std::string at = std::string(c.cls_name) + " fault " + std::to_string(n);
        if (!fired) {
            EXPECT_EQ(rc, 1) << at;
            EXPECT_TRUE(conv.finished()) << at;
            break;
        }
        if (rc == 1) {
            EXPECT_TRUE(conv.finished()) << at;
            EXPECT_EQ(conv.entries(conv.work()), (std::vector<std::string>{"plan.dro", "plan.drw"}))
                << at;
        } else {
            ++failures;
            EXPECT_FALSE(log.lines().empty()) << at;
            EXPECT_TRUE(conv.untouched()) << at;
            EXPECT_EQ(conv.entries(conv.work()), std::vector<std::string>{"plan.drw"}) << at;
        }
        EXPECT_TRUE(conv.entries(conv.temp()).empty()) << at;
        // Memory running out is said once, however many allocations fail after it.
        EXPECT_LE(std::count(log.lines().begin(), log.lines().end(), "DF Error: Out of Memory!"), 1)
            << at;
        if (::testing::Test::HasFailure()) break; // one broken state tells enough
    }
    EXPECT_GT(failures, 0);
    RecordProperty("faults", static_cast<int>(n - 1));
}

std::vector<Sweep> sweeps() {
    std::vector<Sweep> out;
    struct {
        const char* name;
        std::vector<uint8_t> (*make)();
    } drawings[] = {{"sample", build_sample_plan}, {"symbols", symbols_and_blocks}};
    struct {
        unsigned cls;
        const char* name;
    } classes[] = {{PF_FAULT_ALLOC, "alloc"}, {PF_FAULT_OPEN, "open"}, {PF_FAULT_READ, "read"},
                   {PF_FAULT_WRITE, "write"}, {PF_FAULT_SYNC, "sync"},  {PF_FAULT_META, "meta"}};
    for (auto& d : drawings)
        for (auto& k : classes) out.push_back({d.name, d.make, k.cls, k.name});
    // A proof reads the written drawing back and loads the legacy drawing again: memory and
    // reads failing there fail the run too.
    out.push_back({"sample", build_sample_plan, PF_FAULT_ALLOC, "alloc_verify", 0, true});
    out.push_back({"sample", build_sample_plan, PF_FAULT_READ, "read_verify", 0, true});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Classes, FaultSweep, ::testing::ValuesIn(sweeps()), sweep_name);

// The N-th faultable call ends the process at once (in a child), for every N.
class CrashSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(CrashSweep, EveryKillLeavesAnAllowedStateThatARerunFinishes) {
    const Sweep& c = GetParam();
    Conversion conv(c.make());
    MessageLog log;
    DF_ConvertOptions options;
    options.verify = c.verify;
    int crashes = 0;
    for (long n = 1;; ++n) {
        conv.reset();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            pf_fault_refuse_links(c.link_errno);
            pf_fault_arm(static_cast<int>(n), PF_FAULT_ALL & ~PF_FAULT_ALLOC, true);
            int rc = DF_ConvertRun(conv.input().c_str(), nullptr, &options);
            ::_exit(rc == 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        std::string at = "kill at call " + std::to_string(n);
        if (WEXITSTATUS(status) == 0) { // no call left to stop at: the run finished
            EXPECT_TRUE(conv.finished()) << at;
            break;
        }
        ASSERT_EQ(WEXITSTATUS(status), PF_CRASH_STATUS) << at << ": the run failed";
        ++crashes;
        struct stat in_st, old_st;
        bool same_file = ::stat(conv.input().c_str(), &in_st) == 0 &&
                         ::stat(conv.old().c_str(), &old_st) == 0 && in_st.st_ino == old_st.st_ino;
        bool copied = !same_file && file_exists(conv.old()) &&
                      read_bytes(conv.old()) == conv.legacy();
        bool allowed = conv.untouched() || conv.finished() ||
                       ((same_file || copied) && read_bytes(conv.input()) == conv.legacy());
        EXPECT_TRUE(allowed) << at;
        // Only the run's own temporary files may be left beside the drawing.
        for (const std::string& e : conv.entries(conv.work()))
            EXPECT_TRUE(e == "plan.drw" || e == "plan.dro" || e.rfind(".plan.drw.dfconvert", 0) == 0)
                << at << ": " << e;
        pf_fault_refuse_links(c.link_errno);
        EXPECT_EQ(DF_ConvertRun(conv.input().c_str(), nullptr, &options), conv.finished() ? 0 : 1)
            << at;
        pf_fault_refuse_links(0);
        EXPECT_TRUE(conv.finished()) << at;
        EXPECT_EQ(conv.entries(conv.work()), (std::vector<std::string>{"plan.dro", "plan.drw"}))
            << at;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(crashes, 5);
    RecordProperty("kills", crashes);
}

// Every drawing with hard links, the sample again with each refusal of a link that makes the
// run copy the legacy file instead, and both drawings with every run proving its conversion (a
// kill while the written drawing is read back, or the legacy drawing loaded again, leaves the
// input untouched).
INSTANTIATE_TEST_SUITE_P(
    Drawings, CrashSweep,
    ::testing::Values(Sweep{"sample", build_sample_plan, PF_FAULT_ALL, "all"},
                      Sweep{"symbols", symbols_and_blocks, PF_FAULT_ALL, "all"},
                      Sweep{"sample", build_sample_plan, PF_FAULT_ALL, "EPERM", EPERM},
                      Sweep{"sample", build_sample_plan, PF_FAULT_ALL, "EXDEV", EXDEV},
                      Sweep{"sample", build_sample_plan, PF_FAULT_ALL, "EMLINK", EMLINK},
                      Sweep{"sample", build_sample_plan, PF_FAULT_ALL, "EOPNOTSUPP", EOPNOTSUPP},
                      Sweep{"sample", build_sample_plan, PF_FAULT_ALL, "verify", 0, true},
                      Sweep{"symbols", symbols_and_blocks, PF_FAULT_ALL, "verify", 0, true}),
    sweep_name);

} // namespace
