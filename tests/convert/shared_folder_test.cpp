// Conversions in a folder that others can write, and several runs of one drawing or one folder
// at once: another user who swaps the names a run makes for symbolic links never gets a file
// written through them, and every drawing is converted exactly once, whoever else runs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfdraw/convert.h"
#include "dfdraw/df.h"
#include "platform/platform.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

using namespace dft;

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void empty_folder(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        std::filesystem::remove_all(e.path(), ec);
    }
}

bool is_symlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The attacker: as another user where the test runs as root, it swaps every name that a run
// makes in `folders` (anything but the drawing itself) for a symbolic link to `victim`, as fast
// as it can, until it is killed. A folder in its way is moved aside first. `swaps` counts the
// names it replaced.
[[noreturn]] void attack(const std::vector<std::string>& folders, const std::string& drawing,
                         const std::string& victim, std::atomic<long>* swaps) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string me = std::to_string(::getpid());
    for (long round = 0;; ++round) {
        for (const std::string& dir : folders) {
            DIR* d = ::opendir(dir.c_str());
            if (d == nullptr) continue;
            std::vector<std::string> names;
            while (struct dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == ".." || n == drawing || n.rfind(".atk", 0) == 0) continue;
                if (n.find(".moved") != std::string::npos) continue;
                names.push_back(n);
            }
            ::closedir(d);
            for (const std::string& n : names) {
                const std::string at = dir + "/" + n;
                if (is_symlink(at)) continue;
                const std::string link = dir + "/.atk" + me;
                ::unlink(link.c_str());
                if (::symlink(victim.c_str(), link.c_str()) != 0) continue;
                if (::rename(link.c_str(), at.c_str()) != 0) {
                    // A folder: moved aside, the link put in its place.
                    const std::string aside = at + ".moved" + std::to_string(round);
                    if (::rename(at.c_str(), aside.c_str()) != 0 ||
                        ::rename(link.c_str(), at.c_str()) != 0)
                        continue;
                }
                swaps->fetch_add(1);
            }
        }
    }
}

TEST(SharedFolder, NamesSwappedForLinksNeverRedirectAWrite) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755); // the other user must reach the folders
    const std::string shared = tmp.file("shared"), tmpdir = tmp.file("tmp"),
                      victim = tmp.file("victim");
    for (const std::string& d : {shared, tmpdir}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
        ::chmod(d.c_str(), 0777); // writable by all, without the sticky bit
    }
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    write_bytes(victim, precious);
    ::chmod(victim.c_str(), 0644);
    const std::vector<uint8_t> plan = build_sample_plan();
    const std::string drawing = shared + "/plan.drw";

    auto* swaps = static_cast<std::atomic<long>*>(::mmap(nullptr, sizeof(std::atomic<long>),
                                                         PROT_READ | PROT_WRITE,
                                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(swaps, MAP_FAILED);
    new (swaps) std::atomic<long>(0);
    pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) attack({shared, tmpdir}, "plan.drw", victim, swaps);
    // The attacker and the delay end however the test does.
    struct Stop {
        pid_t pid;
        void now() {
            pf_fault_delay(0);
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Stop() { now(); }
    } stop{attacker};

    MessageLog log;
    int converted = 0, failed = 0;
    std::set<std::string> messages;
    pf_fault_delay(100); // every step of a run waits, so that the attacker meets each one
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        empty_folder(shared);
        write_bytes(drawing, plan);
        int rc = DF_ConvertRun(drawing.c_str());
        EXPECT_EQ(read_bytes(victim), precious);
        ASSERT_FALSE(is_symlink(drawing)) << "the drawing's name holds the attacker's link";
        if (rc == 1) {
            ++converted;
            DF_File* f = DF_OpenReadOnly(drawing.c_str());
            EXPECT_NE(f, nullptr) << "a run that converted left no drawing";
            if (f) DF_Close(f);
        } else {
            ++failed;
            EXPECT_EQ(read_bytes(drawing), plan) << "a run that failed changed the drawing";
            ASSERT_FALSE(log.lines().empty()) << "a run failed without saying why";
            messages.insert(log.lines().back());
        }
        log.clear();
        if (::testing::Test::HasFailure()) break;
    }
    stop.now();
    long swapped = swaps->load();
    ::munmap(swaps, sizeof(std::atomic<long>));
    EXPECT_EQ(read_bytes(victim), precious);
    // The attack did happen, and the runs were not all stopped by it.
    EXPECT_GT(swapped, 0);
    EXPECT_GT(converted, 0);
    RecordProperty("converted", converted);
    RecordProperty("failed", failed);
    RecordProperty("swaps", static_cast<int>(swapped));
    std::string said;
    for (const std::string& m : messages) said += m + "\n";
    RecordProperty("messages", said);
}

// The converted bytes of the sample, made once.
const std::vector<uint8_t>& converted_sample() {
    static const std::vector<uint8_t> bytes = [] {
        TempDir tmp;
        write_bytes(tmp.file("plan.drw"), build_sample_plan());
        EXPECT_EQ(DF_ConvertRun(tmp.file("plan.drw").c_str()), 1);
        return read_bytes(tmp.file("plan.drw"));
    }();
    return bytes;
}

// Two and four runs of one drawing at once, in separate processes: one converts it, the others
// wait for it and find it converted.
TEST(SharedFolder, RunsOfOneDrawingAtOnceConvertItOnce) {
    TempDir tmp;
    const std::vector<uint8_t> plan = build_sample_plan();
    const std::vector<uint8_t>& expected = converted_sample();
    const std::string dir = tmp.file("work"), drawing = dir + "/plan.drw";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const bool root = ::geteuid() == 0;
    for (int round = 0; round < 100; ++round) {
        const int runs = round % 2 == 0 ? 2 : 4;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(runs) + " runs");
        empty_folder(dir);
        write_bytes(drawing, plan);
        ::chmod(drawing.c_str(), 0640);
        if (root) {
            ASSERT_EQ(::chown(drawing.c_str(), 1234, 2345), 0);
        }
        std::vector<pid_t> children;
        for (int k = 0; k < runs; ++k) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                pf_set_message_sink([](const char*, const char*) {});
                DF_ConvertReport report;
                int rc = DF_ConvertRun(drawing.c_str(), &report);
                ::_exit(rc == 1 ? 0 : report.already_converted ? 3 : 1);
            }
            children.push_back(pid);
        }
        std::map<int, int> outcomes;
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            ++outcomes[WEXITSTATUS(status)];
        }
        EXPECT_EQ(outcomes, (std::map<int, int>{{0, 1}, {3, runs - 1}}));
        EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"plan.dro", "plan.drw"}));
        EXPECT_EQ(read_bytes(drawing), expected);
        EXPECT_EQ(read_bytes(dir + "/plan.dro"), plan);
        struct stat st;
        ASSERT_EQ(::stat(drawing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 2345u);
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// Two and four dfconvert programs over one folder at once: every drawing is reported converted
// by exactly one of them, and already converted by the others.
TEST(SharedFolder, RunsOfOneFolderAtOnceConvertEachDrawingOnce) {
    TempDir tmp;
    const std::vector<uint8_t> plan = build_sample_plan();
    const std::vector<uint8_t>& expected = converted_sample();
    const std::string dir = tmp.file("archive");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const int drawings = 6;
    for (int round = 0; round < 100; ++round) {
        const int runs = round % 2 == 0 ? 2 : 4;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(runs) + " runs");
        empty_folder(dir);
        for (int d = 0; d < drawings; ++d) {
            write_bytes(dir + "/d" + std::to_string(d) + ".drw", plan);
            ::chmod((dir + "/d" + std::to_string(d) + ".drw").c_str(), 0604);
        }
        std::vector<pid_t> children;
        for (int k = 0; k < runs; ++k) {
            std::string report = tmp.file("r" + std::to_string(k) + ".jsonl");
            std::vector<std::string> args = {DF_CONVERT_PROGRAM, "-q", "-j2", "--report", report,
                                             dir};
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::map<std::string, std::map<std::string, int>> statuses; // path: status: count
        for (int k = 0; k < runs; ++k) {
            std::ifstream in(tmp.file("r" + std::to_string(k) + ".jsonl"));
            for (std::string line; std::getline(in, line);) {
                nlohmann::json j = nlohmann::json::parse(line);
                ++statuses[j.at("path").get<std::string>()][j.at("status").get<std::string>()];
            }
        }
        ASSERT_EQ(statuses.size(), static_cast<size_t>(drawings));
        for (const auto& [path, counts] : statuses) {
            EXPECT_EQ(counts, (std::map<std::string, int>{{"already-converted", runs - 1},
                                                          {"converted", 1}}))
                << path;
            EXPECT_EQ(read_bytes(path), expected) << path;
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0604u) << path;
        }
        EXPECT_EQ(entries_of(dir).size(), static_cast<size_t>(2 * drawings));
        if (::testing::Test::HasFailure()) break;
    }
}

// A drawing that another run holds: with no_wait the run fails at once saying so, and leaves it;
// otherwise it waits until the other lets go, and converts it then.
TEST(SharedFolder, AHeldDrawingIsBusyOrWaitedFor) {
    TempDir tmp;
    const std::vector<uint8_t> plan = build_sample_plan();
    const std::string drawing = tmp.file("plan.drw");
    write_bytes(drawing, plan);
    int held = ::open(drawing.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    MessageLog log;
    DF_ConvertOptions no_wait;
    no_wait.no_wait = true;
    DF_ConvertReport report;
    EXPECT_EQ(DF_ConvertRun(drawing.c_str(), &report, &no_wait), 0);
    EXPECT_TRUE(report.busy);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "DF Convert Error: busy: another run is converting this drawing"});
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"plan.drw"});

    std::atomic<bool> released{false};
    std::thread other([&] {
        ::usleep(200 * 1000);
        released = true;
        ::close(held);
    });
    EXPECT_EQ(DF_ConvertRun(drawing.c_str(), &report), 1);
    EXPECT_TRUE(released.load()); // it waited
    other.join();
    EXPECT_EQ(read_bytes(tmp.file("plan.dro")), plan);
}

// As an ordinary user: the ".dro" of the user's own drawing is a second name of the very file
// (linked through the open file, which needs no privilege), and that of a drawing of another
// owner, which protected hard links forbid to link, a copy; the new drawing is the user's.
TEST(SharedFolder, AsAnOrdinaryUserTheDroIsALinkOrACopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as another user, which needs root";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const std::string dir = tmp.file("shared");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    ::chmod(dir.c_str(), 0777);
    const std::vector<uint8_t> plan = build_sample_plan();
    const std::string own = dir + "/own.drw", other = dir + "/other.drw";
    write_bytes(own, plan);
    write_bytes(other, plan);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    ::chmod(other.c_str(), 0644); // root's, readable by all
    struct stat before_own, before_other;
    ASSERT_EQ(::stat(own.c_str(), &before_own), 0);
    ASSERT_EQ(::stat(other.c_str(), &before_other), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        pf_set_message_sink([](const char*, const char*) {});
        int a = DF_ConvertRun(own.c_str()), b = DF_ConvertRun(other.c_str());
        ::_exit(a == 1 && b == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat dro_own, dro_other, drw_other;
    ASSERT_EQ(::stat((dir + "/own.dro").c_str(), &dro_own), 0);
    ASSERT_EQ(::stat((dir + "/other.dro").c_str(), &dro_other), 0);
    ASSERT_EQ(::stat(other.c_str(), &drw_other), 0);
    EXPECT_EQ(dro_own.st_ino, before_own.st_ino);     // linked
    EXPECT_NE(dro_other.st_ino, before_other.st_ino); // copied
    EXPECT_EQ(read_bytes(dir + "/other.dro"), plan);
    EXPECT_EQ(dro_other.st_mode & 07777, 0644u);
    EXPECT_EQ(drw_other.st_uid, 65534u); // the owner could not be kept
    EXPECT_EQ(read_bytes(dir + "/own.dro"), plan);
}

} // namespace
