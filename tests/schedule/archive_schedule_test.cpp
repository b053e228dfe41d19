// Tests of the archive run's order of work: drawings of several folders are taken a folder
// apart where they can be, their outcomes still come in the order of the drawings, two names of
// one file still convert in that order (the first converts, the later finds it converted), and
// a folder whose walk showed a leftover of a killed run gets it removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dfdraw/archive.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;
namespace fs = std::filesystem;

struct Ended {
    std::vector<std::string> paths;           // in the order the outcomes came
    std::map<std::string, DF_ArchiveStatus> status;
};

Ended convert_folder(const std::string& root, unsigned jobs) {
    const char* paths[] = {root.c_str()};
    DF_ArchiveOptions o{};
    o.paths = paths;
    o.path_count = 1;
    o.recursive = 1;
    o.jobs = jobs;
    Ended e;
    DF_ArchiveCallbacks c{};
    c.context = &e;
    c.outcome = [](void* self, const DF_ArchiveOutcome* outcome) {
        Ended& e = *static_cast<Ended*>(self);
        std::string path = DF_ArchiveOutcomePath(outcome);
        e.paths.push_back(path);
        e.status[path] = DF_ArchiveOutcomeStatus(outcome);
        return 0;
    };
    DF_ArchiveResult result{};
    MessageLog quiet;
    DF_ArchiveConvert(&o, &c, &result);
    DF_ArchiveResultFree(&result);
    return e;
}

// Folders a to d of `per_folder` drawings each, in `root`; the paths in walk order.
std::vector<std::string> make_archive(const std::string& root, int per_folder) {
    const std::vector<uint8_t> plan = build_sample_plan();
    std::vector<std::string> paths;
    for (const char* folder : {"a", "b", "c", "d"}) {
        fs::create_directories(root + "/" + folder);
        for (int i = 0; i < per_folder; ++i) {
            std::string path = root + "/" + folder + "/p" + std::to_string(10 + i) + ".drw";
            write_bytes(path, plan);
            paths.push_back(path);
        }
    }
    return paths;
}

// However many jobs, every drawing converts and the outcomes come in the walk's order.
TEST(ArchiveSchedule, OutcomesComeInOrderWhateverTheJobs) {
    for (unsigned jobs : {1u, 3u, 8u}) {
        TempDir dir;
        std::vector<std::string> paths = make_archive(dir.file("arch"), 6);
        Ended e = convert_folder(dir.file("arch"), jobs);
        EXPECT_EQ(e.paths, paths) << jobs << " jobs";
        for (const std::string& p : paths) {
            EXPECT_EQ(e.status[p], DF_ARCHIVE_CONVERTED) << p;
            EXPECT_TRUE(file_exists(p.substr(0, p.size() - 4) + ".dro")) << p;
        }
    }
}

// A link at the end of the first folder to the first drawing of the last: the link comes first
// in order and converts the drawing; the drawing's own name, though its folder is free from
// the start, waits for it and finds the drawing converted.
TEST(ArchiveSchedule, TwoNamesOfOneFileKeepTheirOrder) {
    for (int round = 0; round < 5; ++round) {
        TempDir dir;
        const std::string root = dir.file("arch");
        make_archive(root, 3);
        const std::string target = root + "/d/p10.drw", link = root + "/a/zz.drw";
        ASSERT_EQ(::symlink("../d/p10.drw", link.c_str()), 0);
        Ended e = convert_folder(root, 4);
        EXPECT_EQ(e.status[link], DF_ARCHIVE_CONVERTED) << round;
        EXPECT_EQ(e.status[target], DF_ARCHIVE_ALREADY_CONVERTED) << round;
    }
}

// What a killed run left beside a drawing (a private folder nobody holds) is removed by the
// next archive run; a folder without leftovers gets none.
TEST(ArchiveSchedule, LeftoversSeenByTheWalkAreRemoved) {
    TempDir dir;
    const std::string root = dir.file("arch");
    make_archive(root, 2);
    const std::string stale = root + "/b/.p10.drw.dfconvert-Ab12Cd";
    ASSERT_EQ(::mkdir(stale.c_str(), 0700), 0);
    write_bytes(stale + "/drawing", std::vector<uint8_t>(100, 1));
    const std::string old = root + "/c/.p11.drw.dfconvert-Zz99Yy"; // an older version's file
    write_bytes(old, std::vector<uint8_t>(100, 2));
    Ended e = convert_folder(root, 2);
    EXPECT_EQ(e.status[root + "/b/p10.drw"], DF_ARCHIVE_CONVERTED);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(old));
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().string().find(".dfconvert"), std::string::npos) << entry.path();
}

} // namespace
