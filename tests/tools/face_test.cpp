// Tests of the face the three programs share: every error case of each program (status, the
// message's program name, the file it names, the system's reason where the system is the cause,
// no internal operation), the help texts, the quoting of names, the progress line's redraws on a
// terminal, the jobs under a CPU affinity, and a safe stop on SIGINT and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/damaged_drawings.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"
#include "tools/face.h"

namespace {

using namespace dft;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool have(const char* command) {
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// ---------------------------------------------------------------------------------------------
// Messages

TEST(Face, NamesAreQuotedAsTheShellWouldTakeThem) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"plan.drw", "plan.drw"},
        {"dir/sub-1/a_b+c%d,e=f@g:h.drw", "dir/sub-1/a_b+c%d,e=f@g:h.drw"},
        {"Küche.drw", "Küche.drw"}, // whole UTF-8 characters stay as they are
        {"my plan.drw", "'my plan.drw'"},
        {"it's.drw", "'it'\\''s.drw'"},
        {"a\nb.drw", "'a'$'\\n''b.drw'"},
        {"cr.drw\r", "'cr.drw'$'\\r'"},
        {"pl\xe9n.drw", "'pl'$'\\351''n.drw'"}, // a byte that is no UTF-8
        {"", "''"},
        {"$HOME*", "'$HOME*'"},
    };
    for (const Case& c : cases) EXPECT_EQ(face::quote(c.name), c.shown) << c.name;
}

TEST(Face, LibraryTextsReadInPlainWords) {
    TempDir tmp;
    write_bytes(tmp.file("empty.drw"), {});
    write_bytes(tmp.file("short.drw"), {1, 2, 3});
    struct Case {
        std::string report, path, shown;
    };
    const Case cases[] = {
        {"DF Error: iDF_ConvertThisOffset", "",
         "DF Error: position outside the file: the drawing is damaged"},
        {"DF Error: iDF_GetSize (3 times)", "",
         "DF Error: record of an unknown kind, whose size cannot be known: the drawing is "
         "damaged (3 times)"},
        {"DF Error: Internal Error! (8 times)", "",
         "DF Error: Internal Error! (8 times; damage in the drawing, named below)"},
        {"DF Convert Error: File access error", tmp.file("missing.drw"),
         "DF Convert Error: File access error (No such file or directory)"},
        {"DF Convert Error: File access error", tmp.path(),
         "DF Convert Error: File access error (Is a directory)"},
        {"DF Convert Error: Cannot read block", tmp.file("empty.drw"),
         "DF Convert Error: Cannot read block (the file is empty)"},
        {"DF Convert Error: Cannot read block", tmp.file("short.drw"),
         "DF Convert Error: Cannot read block (the file is 3 bytes, too short for a drawing)"},
        // The system's own texts stay as they are.
        {"DF Convert Error: Cannot rename original file (plan.dro exists)", "",
         "DF Convert Error: Cannot rename original file (plan.dro exists)"},
    };
    for (const Case& c : cases) EXPECT_EQ(face::plain_report(c.report, c.path), c.shown);
    EXPECT_EQ(face::count_of(1, "problem"), "1 problem");
    EXPECT_EQ(face::count_of(0, "problem"), "0 problems");
    EXPECT_EQ(face::base64("pl\xe9n"), "cGzpbg==");
}

// One program's error case: the arguments, the files it needs, the status, and what the
// message must say.
struct ErrorCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string names;  // the file the message names ("" for a usage error)
    std::string reason; // the system's reason in parentheses, or "" where the system is no cause
    std::string says;   // more the message must hold
    bool as_nobody = false; // run without root's power to read anything
};

class ProgramErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        ::chmod(tmp.path().c_str(), 0755);
        std::vector<uint8_t> plan = build_sample_plan();
        ::mkdir(tmp.file("folder").c_str(), 0755);
        write_bytes(tmp.file("empty.drw"), {});
        write_bytes(tmp.file("text.drw"), std::vector<uint8_t>(600, 'x'));
        write_bytes(tmp.file("locked.drw"), plan);
        ::chmod(tmp.file("locked.drw").c_str(), 0);
        write_bytes(tmp.file("cut.drw"), std::vector<uint8_t>(plan.begin(), plan.begin() + 3000));
        write_bytes(tmp.file("current-cut.drw"),
                    current_layer([](DfImage& img, int32_t at) { img.put_link(at, 0x00ffffff); }));
        write_bytes(tmp.file("plan.drw"), plan);
        write_bytes(tmp.file("list.txt"), {'p', 'l', 'a', 'n', '.', 'd', 'r', 'w', '\r', '\n',
                                           '\r', '\n'});
    }
    void TearDown() override { ::chmod(tmp.file("locked.drw").c_str(), 0644); }

    ProgramResult run(const std::string& program, const ErrorCase& c) {
        if (!c.as_nobody || ::geteuid() != 0) return run_program(program, c.args, tmp.path());
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        return run_program("/usr/bin/setpriv", args, tmp.path());
    }

    // What every error of `program` must look like.
    void expect_face(const std::string& name, const ErrorCase& c, const ProgramResult& r) {
        SCOPED_TRACE(name + " " + c.what + "\n" + r.err);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> lines = lines_of(r.err);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            if (line == "Try '" + name + " --help' for more information.") continue;
            EXPECT_EQ(line.rfind(name + ": ", 0), 0u) << line;
            if (!c.names.empty()) {
                EXPECT_NE(line.find(face::quote(c.names)), std::string::npos) << line;
            }
            // No internal operation, and no bare "Internal Error!".
            EXPECT_EQ(line.find("iDF_"), std::string::npos) << line;
            if (line.find("Internal Error!") != std::string::npos) {
                EXPECT_NE(line.find("damage"), std::string::npos) << line;
            }
        }
        if (c.status == face::EXIT_USAGE) {
            EXPECT_EQ(lines.back(), "Try '" + name + " --help' for more information.");
            EXPECT_EQ(r.out, "");
        }
        if (!c.reason.empty()) {
            EXPECT_NE(r.err.find("(" + c.reason), std::string::npos);
        } else {
            for (const char* reason : {"No such file", "Permission denied", "Is a directory"})
                EXPECT_EQ(r.err.find(reason), std::string::npos) << reason;
        }
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says;
    }

    TempDir tmp;
};

TEST_F(ProgramErrors, EachProgramSaysWhatWentWrongAlike) {
    const std::string enoent = "No such file or directory";
    const std::string out = "-o";
    struct Program {
        std::string name, path;
        std::vector<std::string> tail; // what every run needs besides the case's arguments
        std::vector<ErrorCase> own;    // cases of this program only
    };
    std::vector<Program> programs = {
        {"dfconvert", DF_CONVERT_PROGRAM, {}, {
             {"a folder for a list", {"--files-from", "folder"}, 1, "", "Is a directory",
              "cannot read the list folder"},
             {"a list with CR LF line ends", {"--files-from", "list.txt"}, 0, "", "",
              "dfconvert: warning: list.txt: line 1 ends in CR LF"},
             {"a damaged drawing", {"cut.drw"}, 1, "cut.drw", "", "damaged drawing: 3 problems"},
         }},
        {"dfinfo", DF_INFO_PROGRAM, {}, {
             {"a folder", {"folder"}, 1, "folder", "Is a directory", ""},
             {"a damaged drawing", {"--check", "current-cut.drw"}, 1, "current-cut.drw", "",
              "problems found"},
             {"a damaged current-format drawing", {"current-cut.drw"}, 0, "current-cut.drw", "",
              "position outside the file"},
         }},
        {"dfrender", DF_RENDER_PROGRAM, {out, "x.svg"}, {
             {"a folder", {"folder"}, 1, "folder", "Is a directory", ""},
             {"a damaged drawing", {"current-cut.drw"}, 0, "current-cut.drw", "",
              "position outside the file"},
             {"an output of no known kind", {"plan.drw", "-o", "x.gif"}, 64, "", "", "x.gif"},
         }},
    };
    for (Program& p : programs) {
        std::vector<ErrorCase> cases = {
            {"no argument", {}, 64, "", "", "missing"},
            {"an unknown option", {"--bogus"}, 64, "", "", "'--bogus'"},
            {"an unknown short option", {"-Z"}, 64, "", "", "-- 'Z'"},
            {"a missing file", {"missing.drw"}, 1, "missing.drw", enoent, ""},
            {"a name with a space", {"my plan.drw"}, 1, "my plan.drw", enoent, "'my plan.drw'"},
            {"a 0-byte file", {"empty.drw"}, 1, "empty.drw", "", "empty"},
            {"a text file", {"text.drw"}, 1, "text.drw", "", ""},
            {"an unreadable file", {"locked.drw"}, 1, "locked.drw", "Permission denied", "", true},
        };
        cases.insert(cases.end(), p.own.begin(), p.own.end());
        for (ErrorCase& c : cases) {
            if (c.status != face::EXIT_USAGE && !c.args.empty())
                c.args.insert(c.args.end(), p.tail.begin(), p.tail.end());
            if (c.as_nobody && ::geteuid() == 0 && !have("setpriv")) continue;
            expect_face(p.name, c, run(p.path, c));
        }
    }
}

// --help: "Usage:" first, every line within 80 columns, options as "-h, --help" with their
// texts in one column, no parser artefacts, and the exit statuses; --version the one version.
TEST(Face, HelpInTheGnuLayout) {
    TempDir tmp;
    for (const char* program : {DF_CONVERT_PROGRAM, DF_INFO_PROGRAM, DF_RENDER_PROGRAM}) {
        std::string name = fs::path(program).filename().string();
        ProgramResult r = run_program(program, {"--help"}, tmp.path());
        SCOPED_TRACE(name + "\n" + r.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: " + name + " [OPTION]...", 0), 0u);
        for (const std::string& line : lines_of(r.out)) EXPECT_LE(line.size(), 80u) << line;
        for (const char* part : {"\nOptions:\n", "\n  -h, --help              display this help",
                                 "\n  -V, --version           output version information",
                                 "\nExit status:\n", "\n  64   the command line was wrong"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        for (const char* artefact : {"Excludes", "Needs:", ":INT", "INT:", "TEXT:", " in [",
                                     ":{", "[Option", "REQUIRED"})
            EXPECT_EQ(r.out.find(artefact), std::string::npos) << artefact;
        ProgramResult v = run_program(program, {"--vers"}, tmp.path()); // abbreviated
        EXPECT_EQ(v.out, name + " " + DF_VERSION_TEXT + "\n");
    }
    // A value's name keeps a colon of its own; a check's text after one goes.
    ProgramResult r = run_program(DF_RENDER_PROGRAM, {"--help"}, tmp.path());
    for (const char* part : {"  --scale=1:N ", "  --size=N ", "  --paper=PAPER "})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// ---------------------------------------------------------------------------------------------
// Standard streams

TEST(Face, StandardInputAndOutputStandForFiles) {
    TempDir tmp;
    std::vector<uint8_t> plan = build_sample_plan();
    std::string in = text_of(plan);
    write_bytes(tmp.file("plan.drw"), plan);
    ProgramResult info = run_program(DF_INFO_PROGRAM, {"--json", "-"}, tmp.path(), &in);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"file\":\"-\",\"format\":\"legacy\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"title\":\"Sample floor plan\""), std::string::npos);
    for (const char* format : {"svg", "png", "pdf"}) {
        ProgramResult r =
            run_program(DF_RENDER_PROGRAM, {"-", "-o", "-", "--format", format}, tmp.path(), &in);
        EXPECT_EQ(r.status, 0) << format << r.err;
        ProgramResult named = run_program(
            DF_RENDER_PROGRAM, {"plan.drw", "-o", std::string("p.") + format}, tmp.path());
        ASSERT_EQ(named.status, 0) << named.err;
        // The same picture as one written to a file (SVG and PNG byte for byte; a PDF carries
        // its date).
        if (std::string(format) != "pdf")
            EXPECT_EQ(r.out, text_of(read_bytes(tmp.file(std::string("p.") + format)))) << format;
        else
            EXPECT_EQ(r.out.rfind("%PDF-", 0), 0u);
    }
    // Nothing was left in the temporary directory.
    for (const std::string& e : tmp.entries())
        EXPECT_EQ(e.rfind("dfdraw-", 0), std::string::npos) << e;
}

// ---------------------------------------------------------------------------------------------
// dfconvert over many drawings

class ManyDrawings : public ::testing::Test {
  protected:
    // `n` legacy drawings in arch/, `sample` copies of the sample plan or a line each.
    void make(int n, bool sample) {
        fs::create_directories(tmp.file("arch"));
        std::vector<uint8_t> bytes = sample ? build_sample_plan() : [] {
            LegacyBuilder b;
            b.add(b.segment("L", 3), {lline(0, 0, 10, 10)});
            return b.build();
        }();
        legacy = bytes;
        for (int i = 0; i < n; ++i) write_bytes(tmp.file("arch/d" + std::to_string(10000 + i) + ".drw"), bytes);
    }
    TempDir tmp;
    std::vector<uint8_t> legacy;
};

// On a terminal the live line is drawn at most ten times a second, and once more at the end,
// on a line of its own.
TEST_F(ManyDrawings, ProgressIsRedrawnAtMostTenTimesASecond) {
    if (!have("script")) GTEST_SKIP() << "script (util-linux) is missing: no pseudo-terminal";
    constexpr int kDrawings = 2000;
    make(kDrawings, false);
    auto start = std::chrono::steady_clock::now();
    ProgramResult r = run_program(
        "/usr/bin/script",
        // A dry run draws the same line, without waiting for the disk.
        {"-q", "-e", "-c", std::string(DF_CONVERT_PROGRAM) + " -n -j2 -r arch", "/dev/null"},
        tmp.path());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.out;
    size_t draws = count_of(r.out, "\rdfconvert: ");
    EXPECT_GE(draws, 2u) << r.out;
    EXPECT_LE(static_cast<double>(draws), 10 * seconds + 2) << draws << " in " << seconds << " s";
    // The last drawing of the line stands on its own line before the summary.
    std::string last = "\rdfconvert: " + std::to_string(kDrawings) + "/" +
                       std::to_string(kDrawings) + " drawings, ";
    size_t at = r.out.rfind(last);
    ASSERT_NE(at, std::string::npos) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 400));
    size_t end =
        r.out.find("\033[K\r\ndfconvert: " + std::to_string(kDrawings) + " would convert, ", at);
    EXPECT_NE(end, std::string::npos) << r.out.substr(at);
    // Without a terminal, none (unless asked for).
    fs::remove_all(tmp.file("arch"));
    make(20, false);
    ProgramResult plain = run_program(DF_CONVERT_PROGRAM, {"-n", "-r", "arch"}, tmp.path());
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    ProgramResult asked = run_program(DF_CONVERT_PROGRAM, {"--progress", "-r", "arch"}, tmp.path());
    EXPECT_NE(asked.err.find("\rdfconvert: 20/20 drawings"), std::string::npos) << asked.err;
}

// The default number of jobs is the processors this process may run on: two under taskset -c 0,1.
TEST_F(ManyDrawings, JobsFollowTheCpuAffinity) {
    if (!have("taskset")) GTEST_SKIP() << "taskset (util-linux) is missing";
    if (std::system("taskset -c 0,1 true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "this process may not run on processors 0 and 1";
    make(20, true);
    ProgramResult r = run_program("/usr/bin/taskset",
                                  {"-c", "0,1", DF_CONVERT_PROGRAM, "-v", "-r", "arch"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("dfconvert: 20 drawings (0.1 MB), 2 jobs\n", 0), 0u) << r.out;
    r = run_program("/usr/bin/taskset", {"-c", "0", DF_CONVERT_PROGRAM, "-v", "-r", "-n", "arch"},
                    tmp.path());
    EXPECT_EQ(r.out.rfind("dfconvert: 20 drawings (0.3 MB), 1 job\n", 0), 0u) << r.out; // converted
}

// SIGINT or SIGTERM: no drawing starts after it, those running finish, the summary says what
// was done, and the status is 128 + the signal. Every drawing is whole: converted with its
// .dro, or untouched; nothing is left in the private folders.
TEST_F(ManyDrawings, AnInterruptStopsSafelyWithTheSummary) {
    constexpr int kDrawings = 400;
    for (int signo : {SIGINT, SIGTERM}) {
        fs::remove_all(tmp.file("arch"));
        make(kDrawings, true);
        std::string err = tmp.file("err");
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_WRONLY);
            if (fd < 0 || null < 0 || ::chdir(tmp.path().c_str()) != 0) ::_exit(127);
            ::dup2(fd, 2);
            ::dup2(null, 1);
            ::execl(DF_CONVERT_PROGRAM, DF_CONVERT_PROGRAM, "-j2", "--verify", "-r", "arch",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once a few drawings are done.
        auto dros = [&] {
            int n = 0;
            for (const auto& e : fs::directory_iterator(tmp.file("arch")))
                n += e.path().extension() == ".dro";
            return n;
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dros() < 5 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, signo);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        std::string e = text_of(read_bytes(err));
        SCOPED_TRACE(e);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 128 + signo);
        int converted = 0;
        for (int i = 0; i < kDrawings; ++i) {
            std::string d = tmp.file("arch/d" + std::to_string(10000 + i));
            if (file_exists(d + ".dro")) {
                ++converted;
                EXPECT_EQ(read_bytes(d + ".dro"), legacy);
                EXPECT_NE(read_bytes(d + ".drw"), legacy);
            } else {
                EXPECT_EQ(read_bytes(d + ".drw"), legacy) << d;
            }
        }
        for (const auto& entry : fs::directory_iterator(tmp.file("arch")))
            EXPECT_EQ(entry.path().string().find(".dfconvert"), std::string::npos) << entry.path();
        EXPECT_GE(converted, 5);
        EXPECT_LT(converted, kDrawings) << "the run ended before the signal";
        std::string summary = "dfconvert: " + std::to_string(converted) +
                              " converted, 0 already converted, 0 failed, " +
                              std::to_string(kDrawings - converted) + " not started in ";
        EXPECT_NE(e.find(summary), std::string::npos) << summary;
        EXPECT_NE(e.find(std::string("dfconvert: interrupted by ") +
                         (signo == SIGINT ? "SIGINT" : "SIGTERM")),
                  std::string::npos);
    }
}

} // namespace
