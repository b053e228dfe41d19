// Tests of the archive run through its public interface (dfdraw/archive.h): what folders, lists
// and links stand for, outcomes handed over in the drawings' order whatever the jobs, the
// callbacks one at a time with their counts, stopping from a callback, runs that cannot start,
// what an outcome holds, and that the library prints nothing. They run in this process, so
// that the thread sanitizer build sees the worker threads. What the dfconvert program shows of
// a run is tested in tests/tools/dfconvert_batch_test.cpp.
#include "dfdraw/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfdraw/df.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

// Shared with the program's archive tests (tests/tools/dfconvert_batch_test.cpp).
namespace archive_tests {

bool is_current_drawing(const std::string& path) {
    DF_File* f = DF_OpenReadOnly(path.c_str());
    if (f == nullptr) return false;
    DF_Close(f);
    return true;
}

// A damaged legacy drawing: the sample cut short.
std::vector<uint8_t> damaged_plan() {
    std::vector<uint8_t> b = dft::build_sample_plan();
    b.resize(2000);
    return b;
}

// The golden corpus in `root`, in a few subfolders.
void put_corpus(const std::string& root) {
    for (int i = 0; i < dft::kGoldenCaseCount; ++i) {
        std::string dir = root + "/f" + std::to_string(i % 7);
        std::filesystem::create_directories(dir);
        dft::write_bytes(dir + "/case" + std::to_string(i) + ".drw", dft::golden_case(i));
    }
}

// The lines of a JSON Lines file.
std::vector<std::string> report_lines(const std::string& path) {
    std::vector<uint8_t> b = dft::read_bytes(path);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace archive_tests

namespace {

using namespace dft;
using namespace archive_tests;
namespace fs = std::filesystem;
using json = nlohmann::json;

// What a callback was handed about one drawing, copied while its handle was valid.
struct Seen {
    size_t index = 0;
    std::string path;
    DF_ArchiveStatus status = DF_ARCHIVE_FAILED;
    std::vector<std::string> lines;
    const char* message_pointer = nullptr; // only compared with null
    std::string message;
    DF_ArchiveCounts counts{};
    std::string legacy_path, backup_path, first_damage, report_line;
    std::map<std::string, int64_t> properties;
};

Seen seen_of(const DF_ArchiveOutcome* o) {
    Seen s;
    s.index = DF_ArchiveOutcomeIndex(o);
    s.path = DF_ArchiveOutcomePath(o);
    s.status = DF_ArchiveOutcomeStatus(o);
    for (size_t i = 0; i < DF_ArchiveOutcomeLineCount(o); ++i)
        s.lines.push_back(DF_ArchiveOutcomeLine(o, i));
    s.message_pointer = DF_ArchiveOutcomeMessage(o);
    if (s.message_pointer != nullptr) s.message = s.message_pointer;
    s.counts = *DF_ArchiveOutcomeCounts(o);
    s.legacy_path = DF_ArchiveOutcomeLegacyPath(o);
    s.backup_path = DF_ArchiveOutcomeBackupPath(o);
    s.first_damage = DF_ArchiveOutcomeFirstDamage(o);
    s.report_line = DF_ArchiveOutcomeReportLine(o);
    for (size_t i = 0; i < DF_ArchiveOutcomeDroppedPropertyCount(o); ++i) {
        int64_t n = 0;
        const char* name = DF_ArchiveOutcomeDroppedProperty(o, i, &n);
        s.properties[name] = n;
    }
    return s;
}

// The options of a run over `paths`, which it keeps alive.
struct Options {
    explicit Options(std::vector<std::string> p = {}) : paths(std::move(p)) {}
    const DF_ArchiveOptions* get() {
        pointers.clear();
        for (const std::string& p : paths) pointers.push_back(p.c_str());
        o.paths = pointers.data();
        o.path_count = pointers.size();
        return &o;
    }
    std::vector<std::string> paths;
    std::vector<const char*> pointers;
    DF_ArchiveOptions o{};
};

// Records every callback of a run; the hooks, when set, give the callbacks' answers. Checks
// that no two callbacks run at once.
struct Recorder {
    std::function<int(const DF_ArchiveProgress&)> on_start;
    std::function<int(const Seen&)> on_outcome;
    std::function<int(const DF_ArchiveProgress&, const Seen&)> on_progress;

    size_t starts = 0;
    DF_ArchiveProgress at_start{};
    std::string note;
    std::vector<Seen> outcomes;
    std::vector<DF_ArchiveProgress> progress;
    std::vector<size_t> ended; // the drawing of each progress call
    std::vector<std::string> order; // "start", "outcome", "progress" as they came
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    DF_ArchiveResult result{};
    std::string message, report_problem;

    struct Inside {
        explicit Inside(Recorder& r) : r(r) {
            if (r.inside.fetch_add(1) != 0) r.overlapped = true;
            std::this_thread::yield(); // a second caller would come in now
        }
        ~Inside() { r.inside.fetch_sub(1); }
        Recorder& r;
    };

    DF_ArchiveCallbacks callbacks() {
        DF_ArchiveCallbacks c{};
        c.context = this;
        c.start = [](void* self, const DF_ArchiveProgress* p) {
            Recorder& r = *static_cast<Recorder*>(self);
            Inside in(r);
            ++r.starts;
            r.at_start = *p;
            if (p->note != nullptr) r.note = p->note;
            r.order.push_back("start");
            return r.on_start ? r.on_start(*p) : 0;
        };
        c.outcome = [](void* self, const DF_ArchiveOutcome* o) {
            Recorder& r = *static_cast<Recorder*>(self);
            Inside in(r);
            r.outcomes.push_back(seen_of(o));
            r.order.push_back("outcome");
            return r.on_outcome ? r.on_outcome(r.outcomes.back()) : 0;
        };
        c.progress = [](void* self, const DF_ArchiveProgress* p, const DF_ArchiveOutcome* o) {
            Recorder& r = *static_cast<Recorder*>(self);
            Inside in(r);
            r.progress.push_back(*p);
            r.ended.push_back(DF_ArchiveOutcomeIndex(o));
            r.order.push_back("progress");
            return r.on_progress ? r.on_progress(*p, seen_of(o)) : 0;
        };
        return c;
    }

    int run(Options& options) {
        DF_ArchiveCallbacks c = callbacks();
        int status = DF_ArchiveConvert(options.get(), &c, &result);
        if (result.message != nullptr) message = result.message;
        if (result.report_problem != nullptr) report_problem = result.report_problem;
        DF_ArchiveResultFree(&result);
        EXPECT_EQ(result.message, nullptr);
        EXPECT_EQ(status, result.exit_status);
        return status;
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Seen& s : outcomes) out.push_back(s.path);
        return out;
    }
};

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What a folder holds: every file by its path below the folder, with its bytes.
std::map<std::string, std::vector<uint8_t>> files_of(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> t;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) t[fs::relative(e.path(), root).string()] = read_bytes(e.path());
    return t;
}

class ArchiveLibrary : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(work()); }
    std::string work() const { return tmp.file("work"); }
    std::string at(const std::string& name) const { return work() + "/" + name; }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        fs::create_directories(fs::path(at(name)).parent_path());
        write_bytes(at(name), bytes);
    }
    // The paths of `seen` below work().
    std::vector<std::string> below(const std::vector<std::string>& paths) const {
        std::vector<std::string> out;
        for (const std::string& p : paths)
            out.push_back(p.rfind(work() + "/", 0) == 0 ? p.substr(work().size() + 1) : p);
        return out;
    }

    TempDir tmp;
};

// ---------------------------------------------------------------------------------------------
// What a run stands for

// Folders by their drawings in name order (subfolders with `recursive`), names without an
// extension as ".drw", lists of lines (CR LF too) or NUL-separated entries from a file, the
// caller's reader or a descriptor; links out of the folders named skipped unless followed; the
// private folders of runs never walked. A dry run, so that every case sees the same files.
TEST_F(ArchiveLibrary, FoldersListsAndLinksStandForTheirDrawings) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("arch/B.drw", plan);
    put("arch/a.Drw", plan);
    put("arch/notes.txt", {1});
    put("arch/sub/d.drw", plan);
    // Private folders of runs (one of them another shard's, perhaps) are walked by no run.
    put("arch/.B.drw.dfconvert/B.drw", plan);
    put("arch/sub/.dfconvert-0123456789abcdef/x.drw", plan);
    put("far/e.drw", plan);
    put("loose.drw", plan);
    ASSERT_EQ(::symlink("sub/d.drw", at("arch/link-in.drw").c_str()), 0);
    ASSERT_EQ(::symlink("../far/e.drw", at("arch/link-out.drw").c_str()), 0);
    ASSERT_EQ(::symlink("sub", at("arch/folder-link.drw").c_str()), 0);

    const std::string lines = at("loose") + "\r\n\r\n" + at("arch/sub") + "\n";
    const std::string nul = at("loose.drw") + '\0' + at("far/e.drw") + '\0' + '\0';
    write_bytes(at("list.txt"), bytes_of(lines));
    using Expected = std::vector<std::pair<std::string, DF_ArchiveStatus>>;
    const DF_ArchiveStatus would = DF_ARCHIVE_WOULD_CONVERT, skipped = DF_ARCHIVE_SKIPPED_LINK;
    enum class List { None, File, Reader, Descriptor, LinkInFile };
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool recursive, follow_links;
        List list;
        Expected expected;
        int archive;
    };
    const Case cases[] = {
        {"a folder", {at("arch")}, false, false, List::None,
         {{"arch/B.drw", would}, {"arch/a.Drw", would}, {"arch/link-in.drw", would},
          {"arch/link-out.drw", skipped}},
         1},
        {"its subfolders too", {at("arch")}, true, false, List::None,
         {{"arch/B.drw", would}, {"arch/a.Drw", would}, {"arch/link-in.drw", would},
          {"arch/link-out.drw", skipped}, {"arch/sub/d.drw", would}},
         1},
        {"links followed", {at("arch")}, false, true, List::None,
         {{"arch/B.drw", would}, {"arch/a.Drw", would}, {"arch/link-in.drw", would},
          {"arch/link-out.drw", would}},
         1},
        {"names, a link among them", {at("loose"), at("arch/link-out.drw")}, false, false,
         List::None, {{"loose.drw", would}, {"arch/link-out.drw", would}}, 0},
        {"a list file", {}, false, false, List::File,
         {{"loose.drw", would}, {"arch/sub/d.drw", would}}, 1},
        {"a list from the caller's reader", {}, false, false, List::Reader,
         {{"loose.drw", would}, {"arch/sub/d.drw", would}}, 1},
        {"a NUL-separated list from a descriptor", {}, false, false, List::Descriptor,
         {{"loose.drw", would}, {"far/e.drw", would}}, 1},
        {"a link in a list of files", {}, false, false, List::LinkInFile,
         {{"arch/link-out.drw", skipped}}, 1},
    };
    for (const Case& c : cases) {
        Options options(c.paths);
        options.o.dry_run = 1;
        options.o.recursive = c.recursive;
        options.o.follow_links = c.follow_links;
        std::string reader_text = lines;
        int fds[2] = {-1, -1};
        switch (c.list) {
        case List::None: break;
        case List::File: options.o.list = "list.txt"; break;
        case List::LinkInFile:
            write_bytes(at("links.txt"), bytes_of(at("arch/link-out.drw") + "\n"));
            options.o.list = "links.txt";
            break;
        case List::Reader:
            options.o.list = "-";
            options.o.list_context = &reader_text;
            options.o.list_read = [](void* context, char* buffer, size_t size) -> ptrdiff_t {
                std::string& text = *static_cast<std::string*>(context);
                size_t n = std::min(size, size_t{3}); // a few bytes at a time
                n = std::min(n, text.size());
                std::copy_n(text.begin(), n, buffer);
                text.erase(0, n);
                return static_cast<ptrdiff_t>(n);
            };
            break;
        case List::Descriptor:
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::write(fds[1], nul.data(), nul.size()), static_cast<ssize_t>(nul.size()));
            ::close(fds[1]);
            options.o.list = "-";
            options.o.list_fd = fds[0];
            options.o.null_separated = 1;
            break;
        }
        // The list files are named relative to the working folder.
        std::string cwd = fs::current_path().string();
        fs::current_path(work());
        Recorder r;
        int status = r.run(options);
        fs::current_path(cwd);
        if (fds[0] >= 0) ::close(fds[0]);

        EXPECT_EQ(status, 0) << c.name << "\n" << r.message;
        Expected got;
        std::vector<std::string> paths = below(r.paths());
        for (size_t i = 0; i < r.outcomes.size(); ++i) got.emplace_back(paths[i], r.outcomes[i].status);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(r.at_start.archive, c.archive) << c.name;
        EXPECT_EQ(r.at_start.drawings, c.expected.size()) << c.name;
    }
    EXPECT_EQ(read_bytes(at("loose.drw")), plan); // a dry run changes nothing
    EXPECT_EQ(read_bytes(at("far/e.drw")), plan);
}

// Two names of one file are never converted side by side: with `no_wait`, a second run of a
// drawing that another holds would fail "busy". A folder given twice and a link beside its
// target convert each drawing once; the second name finds it converted.
TEST_F(ArchiveLibrary, TwoNamesOfOneFileNeverRunSideBySide) {
    std::vector<uint8_t> plan = build_sample_plan();
    for (int i = 0; i < 6; ++i) put("arch/p" + std::to_string(i) + ".drw", plan);
    ASSERT_EQ(::symlink("p0.drw", at("arch/alias.drw").c_str()), 0);
    Options options({at("arch"), at("arch")});
    options.o.jobs = 8;
    options.o.no_wait = 1;
    Recorder r;
    EXPECT_EQ(r.run(options), 0) << r.message;
    ASSERT_EQ(r.outcomes.size(), 14u);
    std::map<std::string, std::vector<DF_ArchiveStatus>> by_path;
    for (const Seen& s : r.outcomes) by_path[s.path].push_back(s.status);
    const std::vector<DF_ArchiveStatus> once = {DF_ARCHIVE_CONVERTED, DF_ARCHIVE_ALREADY_CONVERTED};
    for (const auto& [path, statuses] : by_path) {
        // The first name of a file converts it (alias.drw comes before p0.drw), every later
        // one finds it done.
        if (path == at("arch/p0.drw"))
            EXPECT_EQ(statuses, (std::vector<DF_ArchiveStatus>(2, DF_ARCHIVE_ALREADY_CONVERTED)));
        else
            EXPECT_EQ(statuses, once) << path;
    }
    EXPECT_EQ(r.result.converted, 6u);
    EXPECT_EQ(r.result.already_converted, 8u);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(is_current_drawing(at("arch/p" + std::to_string(i) + ".drw"))) << i;
}

// ---------------------------------------------------------------------------------------------
// Outcomes and callbacks

// The outcomes come in the drawings' order: one that ends before an earlier one waits for it.
// The first drawing is held locked, so every other ends first; it is let go once they have.
TEST_F(ArchiveLibrary, OutcomesWaitForTheDrawingsBeforeThem) {
    std::vector<uint8_t> plan = build_sample_plan();
    constexpr int kDrawings = 6;
    for (int i = 0; i < kDrawings; ++i) put("arch/d" + std::to_string(i) + ".drw", plan);
    int held = ::open(at("arch/d0.drw").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Options options({at("arch")});
    options.o.jobs = 3;
    Recorder r;
    r.on_progress = [&](const DF_ArchiveProgress& p, const Seen&) {
        if (p.done == kDrawings - 1 && held >= 0) {
            EXPECT_TRUE(r.outcomes.empty()); // the first has not ended: nothing is handed over
            ::close(held);
            held = -1;
        }
        return 0;
    };
    EXPECT_EQ(r.run(options), 0) << r.message;
    if (held >= 0) ::close(held);
    ASSERT_EQ(r.outcomes.size(), static_cast<size_t>(kDrawings));
    for (int i = 0; i < kDrawings; ++i) {
        EXPECT_EQ(r.outcomes[i].index, static_cast<size_t>(i));
        EXPECT_EQ(r.outcomes[i].path, at("arch/d" + std::to_string(i) + ".drw"));
        EXPECT_EQ(r.outcomes[i].status, DF_ARCHIVE_CONVERTED);
    }
    EXPECT_EQ(r.ended.back(), 0u); // the held drawing ended last
    // All six were handed over at its end, before its progress.
    std::vector<std::string> handed(kDrawings, "outcome");
    handed.push_back("progress");
    ASSERT_GE(r.order.size(), handed.size());
    EXPECT_EQ(std::vector<std::string>(r.order.end() - kDrawings - 1, r.order.end()), handed);
}

// `start` comes once before all else with the drawings, their size and the jobs; `progress`
// once for each drawing that ends, counting it, after the outcomes its end let through; never
// two callbacks at once.
TEST_F(ArchiveLibrary, CallbacksComeOneAtATimeWithTheCounts) {
    constexpr int kDrawings = 12;
    int64_t bytes = 0;
    for (int i = 0; i < kDrawings; ++i) {
        std::vector<uint8_t> b = golden_case(i);
        bytes += static_cast<int64_t>(b.size());
        put("arch/c" + std::to_string(10 + i) + ".drw", b);
    }
    put("arch/bad.drw", {1, 2, 3});
    bytes += 3;
    Options options({at("arch")});
    options.o.jobs = 6;
    Recorder r;
    std::set<size_t> ended;
    r.on_progress = [&](const DF_ArchiveProgress& p, const Seen& s) {
        EXPECT_TRUE(ended.insert(s.index).second) << s.index; // once per drawing
        EXPECT_EQ(p.done, ended.size());
        size_t prefix = 0;
        while (ended.count(prefix)) ++prefix;
        EXPECT_EQ(r.outcomes.size(), prefix); // every outcome its end let through, no more
        return 0;
    };
    EXPECT_EQ(r.run(options), 1) << r.message; // bad.drw
    EXPECT_FALSE(r.overlapped);
    EXPECT_EQ(r.starts, 1u);
    ASSERT_FALSE(r.order.empty());
    EXPECT_EQ(r.order.front(), "start");
    const DF_ArchiveProgress& s = r.at_start;
    EXPECT_EQ(s.drawings, kDrawings + 1u);
    EXPECT_EQ(s.done, 0u);
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_EQ(s.bytes_done, 0);
    EXPECT_EQ(s.jobs, 6u);
    EXPECT_EQ(s.jobs_running, 6u);
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(s.archive, 1);

    ASSERT_EQ(r.progress.size(), kDrawings + 1u);
    const DF_ArchiveProgress& last = r.progress.back();
    EXPECT_EQ(last.done, kDrawings + 1u);
    EXPECT_EQ(last.bytes_done, bytes);
    EXPECT_EQ(last.converted, static_cast<size_t>(kDrawings));
    EXPECT_EQ(last.failed, 1u);
    for (size_t i = 1; i < r.progress.size(); ++i)
        EXPECT_GE(r.progress[i].bytes_done, r.progress[i - 1].bytes_done);
    ASSERT_EQ(r.outcomes.size(), kDrawings + 1u);
    for (size_t i = 0; i < r.outcomes.size(); ++i) EXPECT_EQ(r.outcomes[i].index, i);

    EXPECT_EQ(r.result.end, DF_ARCHIVE_END_FINISHED);
    EXPECT_EQ(r.result.drawings, kDrawings + 1u);
    EXPECT_EQ(r.result.converted, static_cast<size_t>(kDrawings));
    EXPECT_EQ(r.result.failed, 1u);
    EXPECT_EQ(r.result.archive, 1);
    EXPECT_EQ(r.message, "");
}

// An outcome holds what its drawing's run did: the counts, the files, the reports and the
// report's line; a drawing found converted has no reports, one named converted fails.
TEST_F(ArchiveLibrary, AnOutcomeHoldsWhatItsRunDid) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("plan.drw", plan);
    put("bad.drw", damaged_plan());
    put("arch/done.drw", plan);
    Options first({at("arch")});
    Recorder once;
    ASSERT_EQ(once.run(first), 0) << once.message;

    Options options({at("plan"), at("missing.drw"), at("bad"), at("arch"), at("arch/done.drw")});
    options.o.salvage = 1;
    options.o.jobs = 1;
    const std::string report = tmp.file("r.jsonl");
    options.o.report = report.c_str();
    Recorder r;
    EXPECT_EQ(r.run(options), 1);
    ASSERT_EQ(r.outcomes.size(), 5u);

    const Seen& ok = r.outcomes[0];
    EXPECT_EQ(ok.status, DF_ARCHIVE_CONVERTED);
    EXPECT_EQ(ok.path, at("plan.drw"));
    EXPECT_EQ(ok.legacy_path, at("plan.drw"));
    EXPECT_EQ(ok.backup_path, at("plan.dro"));
    EXPECT_TRUE(ok.lines.empty());
    EXPECT_EQ(ok.message_pointer, nullptr);
    EXPECT_EQ(ok.counts.segments, 4);
    EXPECT_EQ(ok.counts.records_read, 374);
    EXPECT_EQ(ok.counts.records_written, 373);
    EXPECT_EQ(ok.properties, (std::map<std::string, int64_t>{{"$wallwidth", 1}}));
    EXPECT_EQ(ok.counts.damage, 0u);
    EXPECT_EQ(ok.counts.bytes_in, static_cast<int64_t>(plan.size()));
    EXPECT_EQ(ok.counts.bytes_out, static_cast<int64_t>(read_bytes(at("plan.drw")).size()));
    EXPECT_EQ(ok.counts.out_of_memory, 0);
    EXPECT_EQ(ok.first_damage, "");

    const Seen& missing = r.outcomes[1];
    EXPECT_EQ(missing.status, DF_ARCHIVE_FAILED);
    EXPECT_EQ(missing.message, "DF Convert Error: File access error");
    EXPECT_EQ(missing.lines,
              std::vector<std::string>{at("missing.drw") + ": DF Convert Error: File access error"});

    const Seen& salvaged = r.outcomes[2];
    EXPECT_EQ(salvaged.status, DF_ARCHIVE_CONVERTED);
    EXPECT_EQ(salvaged.message.rfind("DF Convert Warning: damaged drawing salvaged: ", 0), 0u)
        << salvaged.message;
    EXPECT_GT(salvaged.counts.damage, 0u);
    EXPECT_NE(salvaged.first_damage, "");

    EXPECT_EQ(r.outcomes[3].status, DF_ARCHIVE_ALREADY_CONVERTED); // found in a folder
    EXPECT_TRUE(r.outcomes[3].lines.empty());
    EXPECT_EQ(r.outcomes[4].status, DF_ARCHIVE_FAILED); // named itself: refused
    EXPECT_EQ(r.outcomes[4].message, "DF Convert Error: File has been converted to 2.0 format");

    // The report holds each outcome's line; here, with one job, in the same order.
    std::vector<std::string> lines;
    for (const Seen& s : r.outcomes) lines.push_back(s.report_line);
    EXPECT_EQ(report_lines(report), lines);
    json j = json::parse(ok.report_line);
    EXPECT_EQ(j.at("status"), "converted");
    EXPECT_EQ(j.at("records_written"), 373);
    EXPECT_EQ(j.at("dropped").at("properties"), json::parse(R"({"$wallwidth":1})"));

    EXPECT_EQ(r.result.converted, 2u);
    EXPECT_EQ(r.result.already_converted, 1u);
    EXPECT_EQ(r.result.failed, 2u);
}

// With `verify` every conversion is proved: its counts say so, with the records compared, and
// its report line ends with both.
TEST_F(ArchiveLibrary, VerifiedOutcomesCountWhatTheProofCompared) {
    put("plan.drw", build_sample_plan());
    put("bad.drw", damaged_plan());
    Options options({at("plan"), at("bad")});
    options.o.verify = 1;
    options.o.jobs = 1;
    Recorder r;
    EXPECT_EQ(r.run(options), 1);
    ASSERT_EQ(r.outcomes.size(), 2u);
    const Seen& ok = r.outcomes[0];
    EXPECT_EQ(ok.status, DF_ARCHIVE_CONVERTED);
    EXPECT_EQ(ok.counts.verified, 1);
    EXPECT_EQ(ok.counts.records_compared, 373);
    json j = json::parse(ok.report_line);
    EXPECT_EQ(j.at("verified"), true);
    EXPECT_EQ(j.at("records_compared"), 373);
    // A drawing that fails before its proof was not proved.
    const Seen& bad = r.outcomes[1];
    EXPECT_EQ(bad.status, DF_ARCHIVE_FAILED);
    EXPECT_EQ(bad.counts.verified, 0);
    EXPECT_EQ(json::parse(bad.report_line).at("verified"), false);
    // Without it the counts are zero and the lines have neither field.
    put("other.drw", build_sample_plan());
    Options plain({at("other")});
    Recorder again;
    EXPECT_EQ(again.run(plain), 0);
    ASSERT_EQ(again.outcomes.size(), 1u);
    EXPECT_EQ(again.outcomes[0].counts.verified, 0);
    EXPECT_EQ(again.outcomes[0].counts.records_compared, 0);
    EXPECT_FALSE(json::parse(again.outcomes[0].report_line).contains("verified"));
}

// The texts the interface names, and the jobs of a run.
TEST_F(ArchiveLibrary, StatusNamesDrawingNamesAndJobs) {
    const std::pair<DF_ArchiveStatus, const char*> names[] = {
        {DF_ARCHIVE_CONVERTED, "converted"},
        {DF_ARCHIVE_ALREADY_CONVERTED, "already-converted"},
        {DF_ARCHIVE_FAILED, "failed"},
        {DF_ARCHIVE_WOULD_CONVERT, "would-convert"},
        {DF_ARCHIVE_SKIPPED_LINK, "skipped-link"},
    };
    for (const auto& [status, name] : names) EXPECT_STREQ(DF_ArchiveStatusName(status), name);
    for (const char* name : {"a.drw", "A.DRW", "x.Drw", ".drw", "dir/b.dRw"})
        EXPECT_EQ(DF_ArchiveIsDrawingName(name), 1) << name;
    for (const char* name : {"a.dro", "drw", "a.drw~", "a.drwx", "", "adrw"})
        EXPECT_EQ(DF_ArchiveIsDrawingName(name), 0) << name;
    EXPECT_EQ(DF_ArchiveIsDrawingName(nullptr), 0);
    EXPECT_EQ(DF_ArchiveJobs(3), 3u);
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(DF_ArchiveJobs(0), static_cast<unsigned>(CPU_COUNT(&allowed)));
}

// ---------------------------------------------------------------------------------------------
// Stopping and runs that cannot start

// A callback that returns nonzero stops the run: no drawing starts after it, those running
// finish whole and are handed over, the run ends "stopped" with status 1.
TEST_F(ArchiveLibrary, ACallbackThatReturnsNonzeroStopsTheRun) {
    std::vector<uint8_t> plan = build_sample_plan();
    constexpr int kDrawings = 10;
    enum class From { Start, Outcome, Progress };
    struct Case {
        const char* name;
        From from;
        unsigned jobs;
        int converted; // -1: at least one
    };
    const Case cases[] = {
        {"start", From::Start, 4, 0},
        {"the first outcome, one job", From::Outcome, 1, 1},
        {"the first progress, one job", From::Progress, 1, 1},
        {"the first outcome, four jobs", From::Outcome, 4, -1},
    };
    for (const Case& c : cases) {
        fs::remove_all(at("arch"));
        for (int i = 0; i < kDrawings; ++i) put("arch/d" + std::to_string(i) + ".drw", plan);
        Options options({at("arch")});
        options.o.jobs = c.jobs;
        const std::string report = tmp.file("r.jsonl");
        options.o.report = report.c_str();
        Recorder r;
        if (c.from == From::Start) r.on_start = [](const DF_ArchiveProgress&) { return 1; };
        if (c.from == From::Outcome) r.on_outcome = [](const Seen&) { return 1; };
        if (c.from == From::Progress)
            r.on_progress = [](const DF_ArchiveProgress&, const Seen&) { return 1; };
        EXPECT_EQ(r.run(options), 1) << c.name;
        EXPECT_EQ(r.result.end, DF_ARCHIVE_END_STOPPED) << c.name;
        EXPECT_EQ(r.message, "") << c.name;

        std::vector<std::string> lines = report_lines(report);
        size_t converted = 0;
        for (int i = 0; i < kDrawings; ++i) {
            std::string d = at("arch/d" + std::to_string(i) + ".drw");
            if (read_bytes(d) == plan) continue; // never started
            EXPECT_TRUE(is_current_drawing(d)) << c.name << " " << d;
            ++converted;
        }
        if (c.converted >= 0)
            EXPECT_EQ(converted, static_cast<size_t>(c.converted)) << c.name;
        else
            EXPECT_GE(converted, 1u) << c.name;
        EXPECT_EQ(r.result.converted, converted) << c.name;
        EXPECT_EQ(lines.size(), converted) << c.name;
        EXPECT_EQ(r.outcomes.size(), converted) << c.name; // each one that ended, handed over
        EXPECT_EQ(files_of(at("arch")).size(), kDrawings + converted) << c.name; // no leftovers
    }
}

// What a C++ callback throws: memory running out is counted (status 2) and the run goes on;
// anything else stops it as a failure with its text.
TEST_F(ArchiveLibrary, WhatACallbackThrowsStopsTheRunOrCountsAsMemory) {
    std::vector<uint8_t> plan = build_sample_plan();
    constexpr int kDrawings = 5;
    for (bool memory : {false, true}) {
        fs::remove_all(at("arch"));
        for (int i = 0; i < kDrawings; ++i) put("arch/d" + std::to_string(i) + ".drw", plan);
        Options options({at("arch")});
        options.o.jobs = 1;
        Recorder r;
        r.on_outcome = [memory](const Seen&) -> int {
            if (memory) throw std::bad_alloc();
            throw std::runtime_error("display gone");
        };
        int status = r.run(options);
        if (memory) {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(r.result.end, DF_ARCHIVE_END_FINISHED);
            EXPECT_EQ(r.result.out_of_memory, 1);
            EXPECT_EQ(r.result.converted, static_cast<size_t>(kDrawings));
            EXPECT_EQ(r.outcomes.size(), static_cast<size_t>(kDrawings));
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(r.result.end, DF_ARCHIVE_END_FAILED);
            EXPECT_EQ(r.message, "display gone");
            EXPECT_EQ(r.result.converted, 1u); // none started after it
            EXPECT_EQ(r.outcomes.size(), 1u);
        }
    }
}

// A run that cannot start says why through its end and message, calls no callback and touches
// no drawing: nothing named, a list that cannot be read (from a file, a descriptor or the
// caller's reader, failing or throwing), a report that cannot be made.
TEST_F(ArchiveLibrary, ARunThatCannotStartSaysWhyAndTouchesNothing) {
    std::vector<uint8_t> plan = build_sample_plan();
    put("plan.drw", plan);
    int folder = ::open(work().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    using Reader = ptrdiff_t (*)(void*, char*, size_t);
    const Reader failing = [](void*, char*, size_t) -> ptrdiff_t {
        errno = EIO;
        return -1;
    };
    const Reader silent = [](void*, char*, size_t) -> ptrdiff_t {
        errno = 0;
        return -1;
    };
    const Reader throwing = [](void*, char*, size_t) -> ptrdiff_t {
        throw std::runtime_error("device gone");
    };
    const std::string report = at("no-folder/r.jsonl");
    struct Case {
        std::vector<std::string> paths;
        const char* list;
        int fd;
        Reader reader;
        const char* report;
        DF_ArchiveEnd end;
        std::string message;
    };
    const Case cases[] = {
        {{}, nullptr, 0, nullptr, nullptr, DF_ARCHIVE_END_NOTHING_NAMED,
         "DF Convert Error: Must specify drawing file name"},
        {{at("plan")}, "absent.txt", 0, nullptr, nullptr, DF_ARCHIVE_END_LIST_UNREADABLE,
         "cannot read the list absent.txt (No such file or directory)"},
        {{at("plan")}, "-", folder, nullptr, nullptr, DF_ARCHIVE_END_LIST_UNREADABLE,
         "cannot read the list from standard input (Is a directory)"},
        {{at("plan")}, "-", 0, failing, nullptr, DF_ARCHIVE_END_LIST_UNREADABLE,
         "cannot read the list from standard input (Input/output error)"},
        {{at("plan")}, "-", 0, silent, nullptr, DF_ARCHIVE_END_LIST_UNREADABLE,
         "cannot read the list from standard input"},
        {{at("plan")}, "-", 0, throwing, nullptr, DF_ARCHIVE_END_LIST_UNREADABLE,
         "cannot read the list from standard input (device gone)"},
        {{at("plan")}, nullptr, 0, nullptr, report.c_str(), DF_ARCHIVE_END_REPORT_UNWRITABLE,
         "cannot write the report " + report + " (No such file or directory)"},
    };
    for (const Case& c : cases) {
        Options options(c.paths);
        options.o.list = c.list;
        options.o.list_fd = c.fd;
        options.o.list_read = c.reader;
        options.o.report = c.report;
        Recorder r;
        EXPECT_EQ(r.run(options), 1) << c.message;
        EXPECT_EQ(r.result.end, c.end) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.order.empty()) << c.message;
        EXPECT_EQ(r.result.archive, 0) << c.message;
        EXPECT_EQ(r.result.drawings, 0u) << c.message;
    }
    ::close(folder);
    EXPECT_EQ(read_bytes(at("plan.drw")), plan);
    EXPECT_EQ(DF_ArchiveConvert(nullptr, nullptr, nullptr), 1); // no options: nothing named
}

// The library prints nothing: failures, damage, a salvage, a dry run and a run without a
// drawing reach the caller only through outcomes and results.
TEST_F(ArchiveLibrary, TheLibraryPrintsNothing) {
    put("arch/plan.drw", build_sample_plan());
    put("arch/bad.drw", damaged_plan());
    put("arch/junk.drw", {1, 2, 3});
    struct Run {
        bool dry_run, salvage;
        std::vector<std::string> paths;
    };
    const Run runs[] = {
        {true, false, {at("arch"), at("missing")}},
        {false, true, {at("arch"), at("missing")}},
        {false, false, {at("arch")}},
        {false, false, {}},
    };
    for (const Run& run : runs) {
        Options options(run.paths);
        options.o.dry_run = run.dry_run;
        options.o.salvage = run.salvage;
        Recorder r;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = r.run(options);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_NE(status, 0); // something failed each time, and was not printed
        size_t lines = 0;
        for (const Seen& s : r.outcomes) lines += s.lines.size();
        EXPECT_TRUE(lines > 0 || !r.message.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Many jobs

// Report lines without their timings, with paths below `root`, sorted.
std::vector<std::string> comparable(const std::string& report, const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& line : report_lines(report)) {
        json j = json::parse(line);
        j.erase("ms");
        std::string path = j.at("path");
        j["path"] = path.substr(root.size());
        out.push_back(j.dump());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sixteen jobs make every output byte and every report line that one job makes.
TEST_F(ArchiveLibrary, SixteenJobsMakeTheBytesOfOne) {
    const std::string one = at("one"), many = at("many");
    put_corpus(one);
    put_corpus(many);
    for (auto [root, jobs] : {std::pair{one, 1u}, std::pair{many, 16u}}) {
        Options options({root});
        options.o.recursive = 1;
        options.o.jobs = jobs;
        const std::string report = root + ".jsonl";
        options.o.report = report.c_str();
        Recorder r;
        EXPECT_EQ(r.run(options), 0) << r.message;
        EXPECT_EQ(r.result.converted, static_cast<size_t>(kGoldenCaseCount));
        EXPECT_EQ(r.result.failed, 0u);
    }
    auto a = files_of(one), b = files_of(many);
    EXPECT_EQ(a.size(), 2u * kGoldenCaseCount);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [path, bytes] : a) EXPECT_TRUE(b.count(path) && b[path] == bytes) << path;
    EXPECT_EQ(comparable(one + ".jsonl", one), comparable(many + ".jsonl", many));
}

// Over the whole corpus a dry run counts exactly what the conversion then does.
TEST_F(ArchiveLibrary, DryRunCountsMatchTheRunOverTheCorpus) {
    const std::string root = at("corpus");
    put_corpus(root);
    auto counts = [](const std::string& report) {
        std::vector<std::string> lines;
        for (const std::string& line : report_lines(report)) {
            json j = json::parse(line);
            for (const char* key : {"ms", "status", "bytes_out"}) j.erase(key);
            lines.push_back(j.dump());
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    std::vector<std::string> reports;
    for (int dry_run : {1, 0}) {
        Options options({root});
        options.o.recursive = 1;
        options.o.jobs = 8;
        options.o.dry_run = dry_run;
        reports.push_back(root + (dry_run ? "-dry.jsonl" : "-real.jsonl"));
        options.o.report = reports.back().c_str();
        Recorder r;
        ASSERT_EQ(r.run(options), 0) << r.message;
        EXPECT_EQ(dry_run ? r.result.would_convert : r.result.converted,
                  static_cast<size_t>(kGoldenCaseCount));
    }
    std::vector<std::string> a = counts(reports[0]), b = counts(reports[1]);
    EXPECT_EQ(a.size(), static_cast<size_t>(kGoldenCaseCount));
    EXPECT_EQ(a, b);
}

} // namespace
