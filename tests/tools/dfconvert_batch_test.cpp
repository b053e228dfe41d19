// Tests of dfconvert over an archive: folder walks, lists, links, the dry run, the report,
// re-runs after an interrupted run, the progress line and summary, and what must not end the
// process (lists that cannot be read, threads the system refuses, a closed standard output).
// Most go through the program itself; those of what it shows run in this process. The archive
// run's own interface (outcomes in order, callbacks, many jobs) is tested in
// tests/convert/archive_test.cpp.
#include "tools/dfconvert_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfdraw/df.h"
#include "platform/platform.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

// The thread sanitizer lays out its memory for the usual stack limit and stops a program
// started with one far larger.
#if defined(__SANITIZE_THREAD__)
#define DF_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DF_THREAD_SANITIZER 1
#endif
#endif

// What the archive run's tests (tests/convert/archive_test.cpp, in this test program) make and
// read for these too.
namespace archive_tests {
bool is_current_drawing(const std::string& path);
std::vector<uint8_t> damaged_plan();                          // the sample cut short
void put_corpus(const std::string& root);                     // the golden corpus, in folders
std::vector<std::string> report_lines(const std::string& path); // a JSON Lines file
} // namespace archive_tests

namespace {

using namespace dft;
using namespace archive_tests;
namespace fs = std::filesystem;
using json = nlohmann::json;

// What a folder holds: every file by its path below the folder, with its bytes; a symbolic link
// as "-> TARGET"; a folder as "/".
using Tree = std::map<std::string, std::string>;

Tree tree_of(const std::string& root) {
    Tree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            t[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            t[rel] = "/";
        } else {
            std::vector<uint8_t> b = read_bytes(it->path().string());
            t[rel] = std::string(b.begin(), b.end());
        }
    }
    return t;
}

std::vector<json> read_report(const std::string& path) {
    std::vector<json> lines;
    for (const std::string& line : report_lines(path)) lines.push_back(json::parse(line));
    return lines;
}

// Status by path, each path once (a second line for a path fails the test).
std::map<std::string, std::string> statuses(const std::vector<json>& report) {
    std::map<std::string, std::string> m;
    for (const json& j : report)
        EXPECT_TRUE(m.emplace(j.at("path"), j.at("status")).second) << j.at("path");
    return m;
}

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::vector<uint8_t> text_bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Drawings in work/, TMPDIR pointing at temp/.
class Archive : public ::testing::Test {
  protected:
    std::string work() const { return tmp.work(); }
    std::string temp() const { return tmp.temp(); }
    std::string at(const std::string& name) const { return work() + "/" + name; }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        fs::create_directories(fs::path(at(name)).parent_path());
        write_bytes(at(name), bytes);
    }
    ProgramResult dfconvert(const std::vector<std::string>& args,
                            const std::string* input = nullptr) const {
        return run_program(DF_CONVERT_PROGRAM, args, work(), input);
    }
    // dfconvert with `args` in work(), its output in files, after `prepare` has set up the
    // child process (limits, processors, descriptors) just before the program starts.
    ProgramResult spawn(const std::vector<std::string>& args,
                        const std::function<void()>& prepare) const {
        std::string out = tmp.file("spawn-out"), err = tmp.file("spawn-err");
        std::vector<char*> argv{const_cast<char*>(DF_CONVERT_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(work().c_str()) != 0)
                ::_exit(127);
            prepare();
            ::execv(DF_CONVERT_PROGRAM, argv.data());
            ::_exit(127);
        }
        ProgramResult r;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = text_of(read_bytes(out));
        r.err = text_of(read_bytes(err));
        return r;
    }
    // After a completed conversion of `name` from `legacy`: the legacy file as .dro, a current
    // drawing in its place.
    void expect_converted(const std::string& name, const std::vector<uint8_t>& legacy) const {
        std::string dro = fs::path(at(name)).replace_extension(".dro").string();
        EXPECT_EQ(read_bytes(dro), legacy) << name;
        EXPECT_TRUE(is_current_drawing(at(name))) << name;
    }

    RunFolders tmp;
};

// ---------------------------------------------------------------------------------------------
// Folders, lists, links

// A folder stands for its *.drw drawings (any case), its subfolders only with -r; other files
// are left alone. A drawing that a first run converted is already converted for the second,
// which is no failure.
TEST_F(Archive, FoldersAreWalkedByExtensionAndDepth) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("arch/a.drw", plan);
    put("arch/B.DRW", plan);
    put("arch/notes.txt", {1, 2, 3});
    put("arch/old.dro", {4, 5});
    put("arch/sub/c.drw", plan);
    put("arch/sub/deeper/d.Drw", plan);

    ProgramResult r = dfconvert({"arch", "--report", "r1.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(read_report(at("r1.jsonl"))),
              (std::map<std::string, std::string>{{"arch/B.DRW", "converted"},
                                                  {"arch/a.drw", "converted"}}));
    EXPECT_EQ(read_bytes(at("arch/sub/c.drw")), plan); // not walked without -r
    EXPECT_NE(r.err.find("dfconvert: 2 converted, 0 already converted, 0 failed in "),
              std::string::npos)
        << r.err;

    r = dfconvert({"-r", "--report", "r2.jsonl", "arch/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(read_report(at("r2.jsonl"))),
              (std::map<std::string, std::string>{{"arch/B.DRW", "already-converted"},
                                                  {"arch/a.drw", "already-converted"},
                                                  {"arch/sub/c.drw", "converted"},
                                                  {"arch/sub/deeper/d.Drw", "converted"}}));
    EXPECT_EQ(r.err.find("has been converted"), std::string::npos) << r.err; // not a failure
    EXPECT_EQ(r.err.rfind("dfconvert: 2 converted, 2 already converted, 0 failed in ", 0), 0u)
        << r.err;
    for (const char* name : {"arch/a.drw", "arch/B.DRW", "arch/sub/c.drw", "arch/sub/deeper/d.Drw"})
        expect_converted(name, plan);
    EXPECT_EQ(read_bytes(at("arch/notes.txt")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_bytes(at("arch/old.dro")), (std::vector<uint8_t>{4, 5}));

    // Named on its own, a converted drawing is still refused as it always was.
    r = dfconvert({"arch/a.drw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dfconvert: arch/a.drw: File has been converted to 2.0 format (already in the "
                     "current format; left as it is)\n");
}

// In a walk, a link to a drawing converts the drawing where it lives, and a link to a folder is
// not followed. Two names of one drawing are never converted side by side: the first converts
// it, the second finds it converted.
TEST_F(Archive, LinksInAWalk) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("arch/real/plan.drw", plan);
    ASSERT_EQ(::symlink("real/plan.drw", at("arch/alias.drw").c_str()), 0);
    ASSERT_EQ(::symlink("real", at("arch/folder.drw").c_str()), 0);
    ASSERT_EQ(::symlink("real", at("arch/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.drw", at("arch/dangling.drw").c_str()), 0);

    ProgramResult r = dfconvert({"-r", "-j8", "--report", "r.jsonl", "arch"});
    EXPECT_EQ(r.status, 1) << r.err; // the dangling link
    EXPECT_EQ(statuses(read_report(at("r.jsonl"))),
              (std::map<std::string, std::string>{{"arch/alias.drw", "converted"},
                                                  {"arch/dangling.drw", "failed"},
                                                  {"arch/real/plan.drw", "already-converted"}}));
    EXPECT_EQ(r.err.rfind("dfconvert: arch/dangling.drw: DF Convert Error: File access error "
                          "(No such file or directory)\n",
                          0),
              0u)
        << r.err;
    expect_converted("arch/real/plan.drw", plan);
    EXPECT_EQ(fs::read_symlink(at("arch/alias.drw")), "real/plan.drw");
    EXPECT_EQ(tree_of(at("arch/real")).size(), 2u); // plan.drw and plan.dro
}

// A symbolic link found in a walk or named in a list whose drawing lies outside every folder
// named (by real path: arch-old is not inside arch) is skipped and counted, not converted,
// unless --follow-links; it is no failure. A folder named in the list counts as much as one on
// the command line, and a link named on the command line is followed.
TEST_F(Archive, LinksOutOfTheWalkedFoldersAreSkipped) {
    std::vector<uint8_t> plan = build_sample_plan();
    using Statuses = std::map<std::string, std::string>;
    struct Case {
        std::vector<std::string> args;
        Statuses report;
        std::set<std::string> converted; // of arch/real/plan.drw and arch-old/far.drw
        const char* summary;             // the counts of the summary line; null for none
    };
    const std::string skipped = "skipped-link";
    const Case cases[] = {
        {{"-r", "-v", "arch"},
         {{"arch/in.drw", "converted"}, {"arch/out.drw", skipped},
          {"arch/real/plan.drw", "already-converted"}},
         {"arch/real/plan.drw"},
         "dfconvert: 1 converted, 1 already converted, 0 failed, 1 skipped link in "},
        {{"-r", "-v", "--files-from", "list.txt"}, // arch, links/far.drw
         {{"arch/in.drw", "converted"}, {"arch/out.drw", skipped},
          {"arch/real/plan.drw", "already-converted"}, {"links/far.drw", skipped}},
         {"arch/real/plan.drw"},
         "dfconvert: 1 converted, 1 already converted, 0 failed, 2 skipped links in "},
        {{"-r", "--follow-links", "--files-from", "list.txt"},
         {{"arch/in.drw", "converted"}, {"arch/out.drw", "converted"},
          {"arch/real/plan.drw", "already-converted"}, {"links/far.drw", "already-converted"}},
         {"arch/real/plan.drw", "arch-old/far.drw"},
         "dfconvert: 2 converted, 2 already converted, 0 failed in "},
        {{"-r", "-v", "arch-old", "--files-from", "list.txt"},
         {{"arch-old/far.drw", "converted"}, {"arch/in.drw", "converted"},
          {"arch/out.drw", "already-converted"}, {"arch/real/plan.drw", "already-converted"},
          {"links/far.drw", "already-converted"}},
         {"arch/real/plan.drw", "arch-old/far.drw"},
         "dfconvert: 2 converted, 3 already converted, 0 failed in "},
        {{"arch/out.drw"}, {{"arch/out.drw", "converted"}}, {"arch-old/far.drw"}, nullptr},
    };
    for (const Case& c : cases) {
        fs::remove_all(work());
        put("arch/real/plan.drw", plan);
        put("arch-old/far.drw", plan);
        write_bytes(at("list.txt"), text_bytes("arch\nlinks/far.drw\n"));
        fs::create_directories(at("links"));
        ASSERT_EQ(::symlink("real/plan.drw", at("arch/in.drw").c_str()), 0);
        ASSERT_EQ(::symlink("../arch-old/far.drw", at("arch/out.drw").c_str()), 0);
        ASSERT_EQ(::symlink("../arch-old/far.drw", at("links/far.drw").c_str()), 0);

        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", "../r.jsonl"});
        ProgramResult r = dfconvert(args);
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        std::vector<json> report = read_report(tmp.file("r.jsonl"));
        EXPECT_EQ(statuses(report), c.report) << name;
        bool verbose = std::count(c.args.begin(), c.args.end(), "-v") > 0;
        for (const json& j : report) {
            if (j.at("status") != skipped) continue;
            EXPECT_TRUE(j.at("message").is_null()) << j;
            std::string line = std::string(j.at("path")) +
                               ": skipped: symbolic link to a drawing outside the folders walked\n";
            EXPECT_EQ(count_of(r.out, line), verbose ? 1u : 0u) << name << "\n" << r.out;
        }
        for (const char* drawing : {"arch/real/plan.drw", "arch-old/far.drw"}) {
            if (c.converted.count(drawing))
                expect_converted(drawing, plan);
            else
                EXPECT_EQ(read_bytes(at(drawing)), plan) << name << " " << drawing;
        }
        if (c.summary == nullptr)
            EXPECT_EQ(r.err, "") << name;
        else
            EXPECT_EQ(r.err.rfind(c.summary, 0), 0u) << name << "\n" << r.err;
        for (const char* link : {"arch/in.drw", "arch/out.drw", "links/far.drw"})
            EXPECT_TRUE(fs::is_symlink(at(link))) << link; // links stay links
    }
}

// A list names drawings or folders, one a line or NUL-separated, from a file or standard input;
// empty entries are skipped; drawings in it that are converted already are no failures. A line
// may end in CR LF; a NUL-separated entry keeps every byte, a CR at its end too.
TEST_F(Archive, ListsFromFilesAndStandardInput) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("one.drw", plan);
    put("two words.drw", plan);
    put("dir/three.drw", plan);
    put("new\nline.drw", plan);
    put("cr.drw\r", plan);
    put("list.txt", {});
    std::string list = "one.drw\r\n\r\ntwo words.drw\ndir\r\nmissing\n";
    write_bytes(at("list.txt"), std::vector<uint8_t>(list.begin(), list.end()));

    ProgramResult r = dfconvert({"--files-from", "list.txt", "--report", "r1.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(statuses(read_report(at("r1.jsonl"))),
              (std::map<std::string, std::string>{{"dir/three.drw", "converted"},
                                                  {"missing.drw", "failed"},
                                                  {"one.drw", "converted"},
                                                  {"two words.drw", "converted"}}));
    // The CR LF line ends are taken off, with a warning once, before anything else.
    EXPECT_EQ(r.err.rfind("dfconvert: warning: list.txt: line 1 ends in CR LF (a Windows text "
                          "file); the CR is taken off every line\n"
                          "dfconvert: missing.drw: DF Convert Error: File access error (No such "
                          "file or directory)\n"
                          "dfconvert: 3 converted, 0 already converted, 1 failed in ",
                          0),
              0u)
        << r.err;

    std::string nul_list =
        std::string("new\nline.drw") + '\0' + "one.drw" + '\0' + '\0' + "cr.drw\r" + '\0';
    r = dfconvert({"-0", "--files-from", "-", "--report", "r2.jsonl"}, &nul_list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(read_report(at("r2.jsonl"))),
              (std::map<std::string, std::string>{{"cr.drw\r", "converted"},
                                                  {"new\nline.drw", "converted"},
                                                  {"one.drw", "already-converted"}}));
    for (const char* name : {"one.drw", "two words.drw", "dir/three.drw", "new\nline.drw"})
        expect_converted(name, plan);
    EXPECT_TRUE(is_current_drawing(at("cr.drw\r")));

    r = dfconvert({"--files-from", "absent.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dfconvert: cannot read the list absent.txt (No such file or directory)\n");
}

// A conversion makes nothing in the temporary directory, so a TMPDIR that names no folder (or a
// file) stops nothing.
TEST_F(Archive, ATemporaryDirectoryThatIsNoFolderStopsNothing) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("not-a-folder", {1});
    for (const std::string& tmpdir : {tmp.file("absent"), at("not-a-folder")}) {
        fs::remove_all(at("arch"));
        put("arch/plan.drw", plan);
        put("single.drw", plan);
        fs::remove(at("single.dro"));
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ProgramResult r = dfconvert({"-r", "arch", "single"});
        EXPECT_EQ(r.status, 0) << tmpdir << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("dfconvert: 2 converted, 0 already converted, 0 failed in ", 0), 0u)
            << r.err;
        expect_converted("arch/plan.drw", plan);
        expect_converted("single.drw", plan);
    }
    EXPECT_FALSE(file_exists(tmp.file("absent")));
}

// A folder that cannot be read is one failure naming it; the rest of the walk goes on. Run as
// an ordinary user (root reads every folder): as "nobody" when the tests run as root.
TEST_F(Archive, UnreadableFolderIsAFailureNamingIt) {
    put("arch/locked/b.drw", build_sample_plan());
    put("arch/open/c.drw", {1, 2, 3}); // not a drawing: a failure of its own, after the folder
    ::chmod(at("arch/locked").c_str(), 0);
    ProgramResult r;
    if (::geteuid() != 0) {
        r = dfconvert({"-r", "arch"});
    } else {
        // Everything but the locked folder open to "nobody", the output through files.
        for (const std::string& d : {tmp.path(), work(), temp(), at("arch"), at("arch/open")})
            ::chmod(d.c_str(), 0777);
        ::chmod(at("arch/open/c.drw").c_str(), 0666);
        std::string out = tmp.file("out"), err = tmp.file("err");
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FILE* o = std::freopen(out.c_str(), "w", stdout);
            FILE* e = std::freopen(err.c_str(), "w", stderr);
            if (!o || !e || ::chdir(work().c_str()) != 0 || ::setgid(65534) != 0 ||
                ::setuid(65534) != 0)
                ::_exit(127);
            ::execl(DF_CONVERT_PROGRAM, DF_CONVERT_PROGRAM, "-r", "arch", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = text_of(read_bytes(err));
    }
    ::chmod(at("arch/locked").c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("dfconvert: arch/locked: DF Convert Error: Cannot read folder "
                          "(Permission denied)\n"
                          "dfconvert: arch/open/c.drw: DF Convert Error: Cannot read block (the "
                          "file is 3 bytes, too short for a drawing)\n",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(read_bytes(at("arch/locked/b.drw")), build_sample_plan());
}

// ---------------------------------------------------------------------------------------------
// Dry run and report

// A dry run converts in memory and changes nothing anywhere, the temporary directory included;
// it finds the failures a real run would meet and counts what a real run counts.
TEST_F(Archive, DryRunChangesNothingAndCountsWhatTheRunWill) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("arch/good.drw", plan);
    put("arch/bad.drw", damaged_plan());
    put("arch/clash.drw", plan);
    put("arch/clash.dro", {9});
    put("arch/sub/deep.drw", plan);
    Tree before = tree_of(work());

    ProgramResult r = dfconvert({"-n", "-r", "--report", "../dry.jsonl", "arch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree_of(work()), before);
    EXPECT_TRUE(tree_of(temp()).empty());
    EXPECT_NE(r.out.find("arch/good.drw: would convert: 4 segments, 374 primitive records read, "
                         "373 records converted\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("arch/clash.drw: DF Convert Error: Cannot rename original file "
                         "(clash.dro exists)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("arch/bad.drw: DF Convert Error: damaged drawing: "), std::string::npos);
    EXPECT_NE(r.err.find("dfconvert: 2 would convert, 0 already converted, 2 failed in "),
              std::string::npos)
        << r.err;
    std::vector<json> dry = read_report(tmp.file("dry.jsonl"));
    EXPECT_EQ(statuses(dry), (std::map<std::string, std::string>{
                                 {"arch/bad.drw", "failed"},
                                 {"arch/clash.drw", "failed"},
                                 {"arch/good.drw", "would-convert"},
                                 {"arch/sub/deep.drw", "would-convert"}}));

    r = dfconvert({"-r", "--report", "../real.jsonl", "arch"});
    EXPECT_EQ(r.status, 1);
    std::map<std::string, json> real;
    for (json& j : read_report(tmp.file("real.jsonl"))) real[j.at("path")] = j;
    for (json& j : dry) {
        json& want = real.at(j.at("path"));
        for (const char* key : {"message", "segments", "records_read", "records_written",
                                "dropped", "damage", "bytes_in"})
            EXPECT_EQ(j.at(key), want.at(key)) << j.at("path") << " " << key;
        EXPECT_TRUE(j.at("bytes_out").is_null());
    }
    expect_converted("arch/good.drw", plan);
}

// Each line of the report is one JSON object with the fields in this order; a salvaged drawing
// says what was lost, a failed one why.
TEST_F(Archive, ReportLinesHoldWhatEachRunDid) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("plan.drw", plan);
    put("bad.drw", damaged_plan());
    ProgramResult r =
        dfconvert({"--salvage", "-j1", "--report", "r.jsonl", "plan", "missing.drw", "bad"});
    EXPECT_EQ(r.status, 1);
    std::vector<json> report = read_report(at("r.jsonl"));
    ASSERT_EQ(report.size(), 3u);

    const json& ok = report[0];
    std::vector<std::string> keys;
    for (auto it = ok.begin(); it != ok.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"bytes_in", "bytes_out", "damage", "dropped", "message",
                                              "ms", "path", "records_read", "records_written",
                                              "schema", "segments", "status"}));
    EXPECT_EQ(ok.at("schema"), "dfconvert-report/1");
    // The first key names the document.
    EXPECT_EQ(report_lines(at("r.jsonl"))[0].rfind("{\"schema\":\"dfconvert-report/1\",\"path\":", 0), 0u);
    EXPECT_EQ(ok.at("path"), "plan.drw");
    EXPECT_EQ(ok.at("status"), "converted");
    EXPECT_TRUE(ok.at("message").is_null());
    EXPECT_EQ(ok.at("segments"), 4);
    EXPECT_EQ(ok.at("records_read"), 374);
    EXPECT_EQ(ok.at("records_written"), 373);
    EXPECT_EQ(ok.at("dropped"), json::parse(R"({"outside_area":0,"no_converter":0,
        "symbol_missing":0,"symbol_later":0,"unreadable":0,"not_written":0,
        "properties":{"$wallwidth":1}})"));
    EXPECT_EQ(ok.at("damage"), 0);
    EXPECT_EQ(ok.at("bytes_in"), plan.size());
    EXPECT_EQ(ok.at("bytes_out"), read_bytes(at("plan.drw")).size());
    EXPECT_TRUE(ok.at("ms").is_number_integer());

    const json& missing = report[1];
    EXPECT_EQ(missing.at("path"), "missing.drw");
    EXPECT_EQ(missing.at("status"), "failed");
    EXPECT_EQ(missing.at("message"), "DF Convert Error: File access error");
    EXPECT_EQ(missing.at("bytes_in"), 0);

    const json& salvaged = report[2];
    EXPECT_EQ(salvaged.at("status"), "converted");
    EXPECT_EQ(std::string(salvaged.at("message")).rfind(
                  "DF Convert Warning: damaged drawing salvaged: ", 0),
              0u);
    EXPECT_GT(salvaged.at("damage"), 0);
}

// With --verify each conversion is proved before it takes the drawing's place: --verbose says
// how many records were compared, and each report line ends with "verified" and
// "records_compared" (which lines without --verify do not have).
TEST_F(Archive, VerifiedConversionsSayWhatTheyCompared) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("plan.drw", plan);
    put("second.drw", plan);
    ProgramResult r = dfconvert({"--verify", "-v", "-j1", "--report", "r.jsonl", "plan", "second"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("plan.drw: verified: 373 records compared with the legacy drawing\n"),
              std::string::npos)
        << r.out;
    std::vector<std::string> report = archive_tests::report_lines(at("r.jsonl"));
    ASSERT_EQ(report.size(), 2u);
    const std::string end = ",\"verified\":true,\"records_compared\":373}";
    for (const std::string& line : report)
        EXPECT_TRUE(line.size() > end.size() && line.compare(line.size() - end.size(), end.size(),
                                                             end) == 0)
            << line;
    expect_converted("plan.drw", plan);
    expect_converted("second.drw", plan);
}

// ---------------------------------------------------------------------------------------------
// Re-runs

// A run that is killed leaves a report of the drawings it finished, each of them converted,
// and no drawing lost; the same command run again finishes the job and exits 0.
TEST_F(Archive, RerunAfterAKilledRunFinishesTheJob) {
    constexpr int kDrawings = 120;
    std::vector<std::vector<uint8_t>> legacy;
    for (int i = 0; i < kDrawings; ++i) {
        legacy.push_back(golden_case(i));
        put("arch/" + std::to_string(i % 5) + "/d" + std::to_string(i) + ".drw", legacy.back());
    }
    auto name = [](int i) {
        return "arch/" + std::to_string(i % 5) + "/d" + std::to_string(i) + ".drw";
    };
    const std::vector<std::string> args = {"-r", "-j2", "-q", "--report", "r1.jsonl", "arch"};

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(work().c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(DF_CONVERT_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(DF_CONVERT_PROGRAM, argv.data());
        ::_exit(127);
    }
    // Killed once some drawings are done (or it ends first, which changes nothing below).
    for (int n = 0; n < 2000; ++n) {
        if (file_exists(at("r1.jsonl")) && read_bytes(at("r1.jsonl")).size() > 3000) break;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The report may end in a line cut short; every whole line is a drawing that was converted.
    std::string text = text_of(read_bytes(at("r1.jsonl")));
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::set<std::string> finished;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        json j = json::parse(line);
        EXPECT_EQ(j.at("status"), "converted");
        finished.insert(j.at("path"));
    }
    for (int i = 0; i < kDrawings; ++i) {
        std::string drw = at(name(i)), dro = fs::path(drw).replace_extension(".dro").string();
        if (finished.count(name(i))) {
            expect_converted(name(i), legacy[i]);
        } else if (read_bytes(drw) != legacy[i]) {
            // Converted, its report line not yet written.
            expect_converted(name(i), legacy[i]);
        } else if (file_exists(dro)) {
            EXPECT_EQ(read_bytes(dro), legacy[i]) << name(i); // the input's second name
        }
    }

    ProgramResult r = dfconvert({"-r", "-j2", "--report", "r2.jsonl", "arch"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> again = statuses(read_report(at("r2.jsonl")));
    EXPECT_EQ(again.size(), static_cast<size_t>(kDrawings));
    for (const std::string& done : finished) EXPECT_EQ(again[done], "already-converted") << done;
    for (int i = 0; i < kDrawings; ++i) expect_converted(name(i), legacy[i]);
    for (const auto& [path, content] : tree_of(work()))
        EXPECT_EQ(path.find(".dfconvert"), std::string::npos) << path; // no leftovers
    // The working drawings are made in memory: nothing is ever made in the temporary directory.
    EXPECT_TRUE(tree_of(temp()).empty());
}

// ---------------------------------------------------------------------------------------------
// Progress and summary, in this process

struct InProcess {
    std::istringstream in;
    std::ostringstream out, err;
    DfconvertIo io{in, out, err, false};
};

TEST_F(Archive, ProgressLineOnlyOnATerminalAndSummaryUnlessQuiet) {
    for (int i = 0; i < 3; ++i) put("arch/p" + std::to_string(i) + ".drw", build_sample_plan());
    DfconvertSettings s;
    s.paths = {at("arch")};
    s.jobs = 1;
    s.dry_run = true;
    s.quiet = true;
    {
        InProcess p;
        p.io.err_is_terminal = true;
        EXPECT_EQ(dfconvert_run(s, p.io), 0);
        EXPECT_EQ(p.err.str(), ""); // quiet: neither
    }
    s.quiet = false;
    {
        InProcess p;
        EXPECT_EQ(dfconvert_run(s, p.io), 0);
        EXPECT_EQ(p.err.str().find('\r'), std::string::npos);
        EXPECT_EQ(p.err.str().rfind("dfconvert: 3 would convert, 0 already converted, 0 failed in ",
                                    0),
                  0u)
            << p.err.str();
    }
    {
        InProcess p;
        p.io.err_is_terminal = true;
        EXPECT_EQ(dfconvert_run(s, p.io), 0);
        const std::string e = p.err.str();
        EXPECT_EQ(e.rfind("\rdfconvert: 0/3 drawings, 0.0/", 0), 0u) << e;
        EXPECT_NE(e.find("\rdfconvert: 3/3 drawings, "), std::string::npos) << e;
        EXPECT_NE(e.find(" drawings/s"), std::string::npos) << e;
        // The line stays as it ended, on its own line, and the summary follows it.
        EXPECT_NE(e.find("\rdfconvert: 3/3 drawings, 0.0/0.0 MB, "), std::string::npos) << e;
        EXPECT_NE(e.find("\033[K\ndfconvert: 3 would convert, "), std::string::npos) << e;
        EXPECT_EQ(e.back(), '\n');
    }
}

// ---------------------------------------------------------------------------------------------
// What must not end the process

struct ThrowingInput : std::streambuf {
    int_type underflow() override { throw std::runtime_error("device gone"); }
};

// A list that cannot be read stops the run before any drawing with status 1 and the system's
// reason: a folder, a read that fails, standard input that is a folder, a stream that throws.
TEST_F(Archive, AListThatCannotBeReadStopsTheRunWithItsReason) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("plan.drw", plan);
    write_bytes(at("list.txt"), text_bytes("plan\n"));
    int folder = ::open(work().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    struct Case {
        std::string list;
        int in_fd;
        bool throwing_stream;
        bool failing_read;
        std::string err;
    };
    const Case cases[] = {
        {work(), -1, false, false,
         "dfconvert: cannot read the list " + work() + " (Is a directory)\n"},
        {at("list.txt"), -1, false, true,
         "dfconvert: cannot read the list " + at("list.txt") + " (Input/output error)\n"},
        {"-", folder, false, false,
         "dfconvert: cannot read the list from standard input (Is a directory)\n"},
        {"-", -1, true, false,
         "dfconvert: cannot read the list from standard input (device gone)\n"},
    };
    for (const Case& c : cases) {
        DfconvertSettings s;
        s.paths = {at("plan.drw")};
        s.have_list = true;
        s.list = c.list;
        ThrowingInput broken;
        InProcess p;
        if (c.throwing_stream) static_cast<std::istream&>(p.in).rdbuf(&broken);
        p.io.in_fd = c.in_fd;
        if (c.failing_read) pf_fault_arm(1, PF_FAULT_READ);
        int status = dfconvert_run(s, p.io);
        bool fired = pf_fault_fired();
        pf_fault_disarm();
        EXPECT_TRUE(fired || !c.failing_read) << "no read failed";
        EXPECT_EQ(status, 1) << c.list;
        EXPECT_EQ(p.err.str(), c.err);
        EXPECT_EQ(p.out.str(), "");
    }
    ::close(folder);
    EXPECT_EQ(read_bytes(at("plan.drw")), plan); // named too, but nothing ran
}

// A worker thread the system refuses does not end the run: the threads that started (at least
// the calling one) convert everything, after one note naming how many jobs run. Threads are
// refused by a stack limit no thread's stack fits in (the main thread's stack only grows as it
// is used). Without -j there are as many jobs as processors the process may run on.
TEST_F(Archive, RefusedThreadsLeaveTheRunToThoseThatStarted) {
#ifdef DF_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer cannot start a program under this stack limit";
#endif
    std::vector<uint8_t> plan = build_sample_plan();
    cpu_set_t allowed, two;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two);
    struct rlimit stack;
    ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
    const rlim_t huge = rlim_t{1} << 48; // more than the address space holds
    ASSERT_TRUE(stack.rlim_max == RLIM_INFINITY || stack.rlim_max >= huge)
        << "the hard stack limit leaves no room for this test";
    struct Case {
        std::vector<std::string> args;
        bool two_processors; // the process may run on two processors only
        const char* note;
    };
    const Case cases[] = {
        {{"-r", "-j4", "arch"}, false, "dfconvert: note: running 1 of 4 jobs (cannot start a thread: "},
        {{"-r", "arch"}, true, "dfconvert: note: running 1 of 2 jobs (cannot start a thread: "},
    };
    for (const Case& c : cases) {
        if (c.two_processors && CPU_COUNT(&two) < 2) continue; // a machine of one processor
        fs::remove_all(at("arch"));
        for (int i = 0; i < 5; ++i) put("arch/p" + std::to_string(i) + ".drw", plan);
        ProgramResult r = spawn(c.args, [&] {
            struct rlimit limit = stack;
            limit.rlim_cur = huge;
            if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(126);
            if (c.two_processors && ::sched_setaffinity(0, sizeof two, &two) != 0) ::_exit(126);
        });
        EXPECT_EQ(r.status, 0) << c.note << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.note, 0), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "dfconvert: note: "), 1u) << r.err;
        EXPECT_NE(r.err.find("\ndfconvert: 5 converted, 0 already converted, 0 failed in "),
                  std::string::npos)
            << r.err;
        for (int i = 0; i < 5; ++i) expect_converted("arch/p" + std::to_string(i) + ".drw", plan);
    }
}

// A closed standard output ends the run without a signal (the program starts with SIGPIPE at
// its default, which would end it in the middle of a conversion): no drawing starts after the
// write that failed, those running finish whole, nothing is left half done, and the run exits 1
// with one message. With one job exactly the first drawing is converted.
TEST_F(Archive, AClosedStandardOutputStopsTheRunCleanly) {
    std::vector<uint8_t> plan = build_sample_plan();
    constexpr int kDrawings = 20;
    auto name = [](int i) { return "arch/d" + std::to_string(100 + i) + ".drw"; };
    for (const char* jobs : {"-j1", "-j3"}) {
        fs::remove_all(at("arch"));
        for (int i = 0; i < kDrawings; ++i) put(name(i), plan);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]); // the reader is gone before the first write
        ProgramResult r = spawn({"-v", "-r", jobs, "--report", "../r.jsonl", "arch"}, [&] {
            ::signal(SIGPIPE, SIG_DFL);
            if (::dup2(fds[1], 1) < 0) ::_exit(126);
        });
        ::close(fds[1]);
        EXPECT_EQ(r.status, 1) << jobs << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "dfconvert: standard output: "), 1u) << r.err;
        EXPECT_NE(r.err.find("dfconvert: standard output: " + pf_error_text(EPIPE) + "\n"),
                  std::string::npos)
            << r.err;
        std::map<std::string, std::string> report = statuses(read_report(tmp.file("r.jsonl")));
        size_t converted = 0;
        for (int i = 0; i < kDrawings; ++i) {
            if (report.count(name(i))) {
                EXPECT_EQ(report[name(i)], "converted") << name(i);
                expect_converted(name(i), plan);
                ++converted;
            } else {
                EXPECT_EQ(read_bytes(at(name(i))), plan) << name(i); // never started
            }
        }
        EXPECT_EQ(report.size(), converted); // a line for each drawing that ran, no other
        EXPECT_GE(converted, 1u);
        if (std::string(jobs) == "-j1") {
            EXPECT_EQ(converted, 1u);
        }
        // Only the drawings and the legacy files of those converted: no temporary file.
        EXPECT_EQ(tree_of(at("arch")).size(), kDrawings + converted) << jobs;
    }
}

struct ThrowingOutput : std::streambuf {
    int_type overflow(int_type) override { throw std::runtime_error("display gone"); }
};

// Something unforeseen thrown while a drawing's lines are shown (here by standard output's
// buffer) ends the run with status 1 and its text, on whichever thread it happens: no drawing
// starts after it, those running finish whole.
TEST_F(Archive, AnExceptionInAWorkerEndsTheRunWithItsText) {
    std::vector<uint8_t> plan = build_sample_plan();
    constexpr int kDrawings = 12;
    for (unsigned jobs : {1u, 4u}) {
        fs::remove_all(at("arch"));
        for (int i = 0; i < kDrawings; ++i) put("arch/d" + std::to_string(10 + i) + ".drw", plan);
        DfconvertSettings s;
        s.paths = {at("arch")};
        s.verbose = true;
        s.jobs = jobs;
        s.report = tmp.file("r.jsonl");
        ThrowingOutput broken;
        InProcess p;
        static_cast<std::ostream&>(p.out).rdbuf(&broken);
        p.out.exceptions(std::ios::badbit);
        EXPECT_EQ(dfconvert_run(s, p.io), 1) << p.err.str();
        const std::string e = p.err.str();
        EXPECT_EQ(count_of(e, "display gone"), 1u) << e;
        EXPECT_EQ(e.substr(e.size() - std::min(e.size(), size_t{24})),
                  "dfconvert: display gone\n")
            << e;
        std::map<std::string, std::string> report = statuses(read_report(s.report));
        EXPECT_GE(report.size(), 1u);
        if (jobs == 1) {
            EXPECT_EQ(report.size(), 1u);
        }
        for (int i = 0; i < kDrawings; ++i) {
            std::string drawing = at("arch/d" + std::to_string(10 + i) + ".drw");
            if (report.count(drawing)) {
                EXPECT_EQ(report[drawing], "converted");
                EXPECT_TRUE(is_current_drawing(drawing)) << drawing;
            } else {
                EXPECT_EQ(read_bytes(drawing), plan) << drawing;
            }
        }
        EXPECT_EQ(tree_of(at("arch")).size(), kDrawings + report.size());
    }
}

// An archive split into shards with GNU parallel, each shard one dfconvert with its list and
// report: every drawing is converted exactly once, and running the same again finds them all
// done.
TEST_F(Archive, ShardsWithGnuParallelConvertEachDrawingOnce) {
    ASSERT_EQ(std::system("command -v parallel >/dev/null"), 0)
        << "GNU parallel is missing (scripts/setup.sh installs it)";
    const std::string root = at("arch");
    put_corpus(root);
    Tree before = tree_of(root);
    fs::create_directories(at("reports"));
    auto shard_run = [&](const std::string& reports) {
        fs::create_directories(at(reports));
        std::string cmd = "cd '" + work() +
                          "' && find arch -name '*.drw' -print0 | parallel --will-cite -0 --pipe "
                          "--recend '\\0' -N50 -j4 '" DF_CONVERT_PROGRAM
                          "' -q -j2 -0 --files-from - --report " +
                          reports + "/shard{#}.jsonl";
        return std::system(cmd.c_str());
    };
    auto merged = [&](const std::string& reports) {
        std::vector<json> all;
        for (const auto& e : fs::directory_iterator(at(reports)))
            for (json& j : read_report(e.path().string())) all.push_back(std::move(j));
        return all;
    };

    ASSERT_EQ(shard_run("reports1"), 0);
    std::vector<json> first = merged("reports1");
    EXPECT_EQ(std::distance(fs::directory_iterator(at("reports1")), fs::directory_iterator()), 6);
    std::map<std::string, std::string> done = statuses(first);
    EXPECT_EQ(done.size(), static_cast<size_t>(kGoldenCaseCount));
    for (const auto& [path, status] : done) {
        EXPECT_EQ(status, "converted") << path;
        std::string dro = fs::path(path).replace_extension(".dro").string();
        EXPECT_EQ(text_of(read_bytes(at(dro))), before.at(path.substr(5))) << path; // "arch/"
        EXPECT_TRUE(is_current_drawing(at(path))) << path;
    }

    ASSERT_EQ(shard_run("reports2"), 0);
    std::map<std::string, std::string> again = statuses(merged("reports2"));
    EXPECT_EQ(again.size(), static_cast<size_t>(kGoldenCaseCount));
    for (const auto& [path, status] : again) EXPECT_EQ(status, "already-converted") << path;
}

} // namespace
