// Tests of an archive shared out over many runs: the shards of the archive run
// (DF_ArchiveOptions::shard_index/shard_count, dfconvert --shard K/N) and the check of their
// merged reports (dfdraw/report_summary.h, dfconvert --summarize). The real clusters that run
// them, Slurm and GNU parallel over SSH, are driven by slurm_test.sh and ssh_test.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfdraw/archive.h"
#include "dfdraw/report_summary.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"
#include "tools/dfconvert_cli.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string text_of_file(const std::string& path) {
    std::vector<uint8_t> b = dft::read_bytes(path);
    return std::string(b.begin(), b.end());
}

void put_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    dft::write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The report's lines, by path.
std::map<std::string, json> report_of(const std::string& path) {
    std::map<std::string, json> lines;
    std::string text = text_of_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        json j = json::parse(text.substr(at, end - at));
        EXPECT_EQ(lines.count(j.at("path")), 0u) << j;
        lines[j.at("path")] = j;
        at = end + 1;
    }
    return lines;
}

// A dry run of shard `k` of `n` over `paths`; the report's lines by path, the status in `status`.
std::map<std::string, json> dry_run_shard(const std::vector<std::string>& paths, unsigned k,
                                          unsigned n, const std::string& report,
                                          int* status = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& p : paths)
        argv.push_back(p.c_str());
    DF_ArchiveOptions o{};
    o.paths = argv.data();
    o.path_count = argv.size();
    o.recursive = 1;
    o.dry_run = 1;
    o.jobs = 4;
    o.report = report.c_str();
    o.shard_index = k;
    o.shard_count = n;
    int rc = DF_ArchiveConvert(&o, nullptr, nullptr);
    if (status != nullptr) *status = rc;
    return report_of(report);
}

// The published test values of 64-bit FNV-1a, which the shards are documented to use: a shard
// computed anywhere else from the same text agrees.
TEST(Shard, IsTheFnv1aHashOfTheRelativePathModuloTheCount) {
    const std::pair<const char*, uint64_t> known[] = {{"", 0xcbf29ce484222325ull},
                                                      {"a", 0xaf63dc4c8601ec8cull},
                                                      {"foobar", 0x85944171f73967e8ull}};
    for (const auto& [text, hash] : known)
        for (unsigned n : {1u, 2u, 7u, 64u, 1000u, 4294967295u})
            EXPECT_EQ(DF_ArchiveShardOf(text, n), hash % n) << text << " " << n;
    EXPECT_EQ(DF_ArchiveShardOf("foobar", 0), 0u);
}

// The shards of 1,000 drawings for N = 1, 7 and 64: every drawing lies in exactly one shard of
// each N, by the hash of its path below the folder walked, and each shard's dry run and report
// hold its drawings alone. Walking the same archive under another name (moved, through a path
// with "./" and a trailing "/") gives the same shards.
TEST(Shard, ShardsOfAnArchiveAreDisjointAndCoverIt) {
    dft::TempDir tmp;
    const std::vector<uint8_t> plan = dft::build_sample_plan();
    std::set<std::string> relative;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "y" + std::to_string(1990 + i % 9) + "/" +
                           (i % 3 == 0 ? "sub " + std::to_string(i % 11) + "/" : "") + "plan" +
                           std::to_string(i) +
                           (i % 5 == 0   ? ".DRW"
                            : i % 7 == 0 ? "é.drw"
                                         : ".drw");
        relative.insert(name);
        fs::create_directories(fs::path(tmp.file("arch/" + name)).parent_path());
        dft::write_bytes(tmp.file("arch/" + name), plan);
    }
    put_text(tmp.file("arch/y1990/notes.txt"), "not a drawing\n");

    for (unsigned n : {1u, 7u, 64u}) {
        std::map<std::string, unsigned> shard_of;
        for (unsigned k = 0; k < n; ++k) {
            std::string report = tmp.file("r" + std::to_string(n) + "." + std::to_string(k));
            int status = -1;
            std::map<std::string, json> lines =
                dry_run_shard({tmp.file("arch")}, k, n, report, &status);
            EXPECT_EQ(status, 0);
            if (n > 1) {
                EXPECT_LT(lines.size(), relative.size()) << k << "/" << n;
            }
            for (const auto& [path, j] : lines) {
                EXPECT_EQ(j.at("status"), "would-convert") << path;
                std::string rel = path.substr(tmp.file("arch/").size());
                EXPECT_EQ(DF_ArchiveShardOf(rel.c_str(), n), k) << rel;
                EXPECT_TRUE(shard_of.emplace(rel, k).second)
                    << rel << " in shards " << shard_of[rel] << " and " << k << " of " << n;
            }
        }
        EXPECT_EQ(shard_of.size(), relative.size()) << n;
        for (const std::string& rel : relative)
            EXPECT_EQ(shard_of.count(rel), 1u) << rel;
    }

    // The same archive elsewhere, named another way: the same drawings in shard 3 of 7.
    std::map<std::string, json> here = dry_run_shard({tmp.file("arch")}, 3, 7, tmp.file("a"));
    fs::rename(tmp.file("arch"), tmp.file("moved"));
    std::map<std::string, json> there =
        dry_run_shard({tmp.path() + "/./moved/"}, 3, 7, tmp.file("b"));
    std::set<std::string> a, b;
    for (const auto& kv : here)
        a.insert(kv.first.substr(tmp.file("arch/").size()));
    for (const auto& kv : there)
        b.insert(kv.first.substr((tmp.path() + "/./moved/").size()));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
}

// Drawings named themselves are shared out by their path as given; a path that names nothing,
// and a folder that cannot be read, fail in every shard (each was asked for them); a shard
// that does not exist is refused before anything runs.
TEST(Shard, NamedDrawingsMissingPathsAndBadShards) {
    dft::TempDir tmp;
    const std::vector<uint8_t> plan = dft::build_sample_plan();
    std::vector<std::string> named;
    for (int i = 0; i < 20; ++i) {
        named.push_back(tmp.file("d" + std::to_string(i) + ".drw"));
        dft::write_bytes(named.back(), plan);
    }
    std::vector<std::string> paths = named;
    paths.push_back(tmp.file("nothing-here.drw"));
    fs::create_directories(tmp.file("closed"));
    fs::permissions(tmp.file("closed"), fs::perms::none);
    bool root = ::geteuid() == 0; // root reads a folder of mode 0 all the same
    paths.push_back(tmp.file("closed"));
    std::map<std::string, unsigned> taken;
    for (unsigned k = 0; k < 3; ++k) {
        int status = -1;
        std::map<std::string, json> lines = dry_run_shard(paths, k, 3, tmp.file("r"), &status);
        EXPECT_EQ(status, 1);
        ASSERT_EQ(lines.count(tmp.file("nothing-here.drw")), 1u) << k;
        EXPECT_EQ(lines[tmp.file("nothing-here.drw")].at("status"), "failed");
        if (!root) {
            EXPECT_EQ(lines.count(tmp.file("closed")), 1u) << k;
        }
        for (const std::string& p : named) {
            if (!lines.count(p)) continue;
            EXPECT_EQ(DF_ArchiveShardOf(p.c_str(), 3), k) << p;
            EXPECT_TRUE(taken.emplace(p, k).second) << p;
        }
    }
    fs::permissions(tmp.file("closed"), fs::perms::owner_all);
    EXPECT_EQ(taken.size(), named.size());

    DF_ArchiveOptions o{};
    const char* one[] = {named[0].c_str()};
    o.paths = one;
    o.path_count = 1;
    o.shard_index = 3;
    o.shard_count = 3;
    DF_ArchiveResult r{};
    EXPECT_EQ(DF_ArchiveConvert(&o, nullptr, &r), 1);
    EXPECT_EQ(r.end, DF_ARCHIVE_END_FAILED);
    EXPECT_STREQ(r.message, "no shard 3 of 3 (shards count from 0)");
    EXPECT_EQ(r.drawings, 0u);
    DF_ArchiveResultFree(&r);
    EXPECT_EQ(dft::read_bytes(named[0]), plan);
}

// dfconvert --shard K/N takes exactly 0 <= K < N; anything else is a usage error.
TEST(Shard, CommandLine) {
    struct Case {
        const char* value;
        unsigned k, n; // n 0: refused
    };
    const Case cases[] = {{"0/1", 0, 1}, {"6/7", 6, 7},  {"63/64", 63, 64}, {"7/7", 0, 0},
                          {"1/0", 0, 0}, {"-1/4", 0, 0}, {"1", 0, 0},       {"1/2/3", 0, 0},
                          {"a/b", 0, 0}, {"1/2x", 0, 0}, {"", 0, 0},        {" 1/2", 0, 0}};
    for (const Case& c : cases) {
        const char* argv[] = {"dfconvert", "--shard", c.value, "-r", "arch"};
        DfconvertCommand cmd = dfconvert_parse(5, argv);
        if (c.n == 0) {
            EXPECT_FALSE(cmd.run) << c.value;
            EXPECT_EQ(cmd.status, DFCONVERT_EXIT_USAGE) << c.value;
            EXPECT_NE(cmd.err.find("--shard"), std::string::npos) << cmd.err;
            continue;
        }
        ASSERT_TRUE(cmd.run) << c.value << cmd.err;
        EXPECT_EQ(cmd.settings.shard_index, c.k);
        EXPECT_EQ(cmd.settings.shard_count, c.n);
    }
}

// ---------------------------------------------------------------------------------------------
// The merged reports

std::string line(const std::string& path, const std::string& status,
                 const char* message = nullptr) {
    json j;
    j["path"] = path;
    j["status"] = status;
    j["message"] = message != nullptr ? json(message) : json();
    return j.dump() + "\n";
}

// The totals, failures, duplicates and missing drawings of a set of reports, against a list
// and against a walk; what makes the check fail and what does not.
TEST(Summary, MergedReportsAgainstAListAndAWalk) {
    dft::TempDir tmp;
    const std::string a = tmp.file("arch");
    for (const char* name : {"x/1.drw", "x/2.drw", "x/3.DRW", "y/4.drw", "y/5.drw", "6.drw"})
        put_text(a + "/" + name, "");
    put_text(a + "/y/notes.txt", "");
    put_text(tmp.file("r0.jsonl"),
             line(a + "/x/1.drw", "converted") + line(a + "/x//2.drw", "already-converted"));
    put_text(tmp.file("r1.jsonl"),
             line(a + "/./x/3.DRW", "failed", "DF Convert Error: Invalid Drawing File") +
                 line(a + "/y/4.drw", "converted"));
    // 4.drw twice, once failed and once converted: it is done, and a duplicate.
    put_text(tmp.file("r2.jsonl"), line(a + "/y/4.drw", "failed", "busy") + "\n");
    put_text(tmp.file("list"), a + "/x/1.drw\r\n" + a + "/x/2.drw\n\n" + a + "/x/3.DRW\n" + a +
                                   "/y/4.drw\n" + a + "/y/5.drw\n" + a + "/6.drw\n");

    DF_SummaryOptions o;
    o.reports = {tmp.file("r0.jsonl"), tmp.file("r1.jsonl"), tmp.file("r2.jsonl")};
    for (const std::string& expect : {tmp.file("list"), a, a + "/"}) {
        o.expect = true;
        o.expect_from = expect;
        DF_ReportSummary s = DF_SummarizeReports(o);
        EXPECT_EQ(s.reports, 3u);
        EXPECT_EQ(s.lines, 5u);
        EXPECT_EQ(s.drawings, 4u);
        EXPECT_EQ(s.converted, 2u);
        EXPECT_EQ(s.already_converted, 1u);
        EXPECT_EQ(s.failed, 1u);
        EXPECT_EQ(s.expected_drawings, 6u) << expect;
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].path, a + "/x/3.DRW");
        EXPECT_EQ(s.failures[0].message, "DF Convert Error: Invalid Drawing File");
        EXPECT_EQ(s.missing, (std::vector<std::string>{a + "/6.drw", a + "/y/5.drw"})) << expect;
        ASSERT_EQ(s.duplicates.size(), 1u);
        EXPECT_EQ(s.duplicates[0].path, a + "/y/4.drw");
        EXPECT_EQ(s.duplicates[0].times, 2u);
        EXPECT_TRUE(s.problems.empty());
        EXPECT_EQ(s.exit_status, 1);
        EXPECT_EQ(DF_ReportSummaryText(s),
                  a + "/x/3.DRW: DF Convert Error: Invalid Drawing File\n" + a +
                      "/6.drw: missing\n" + a + "/y/5.drw: missing\n" + a +
                      "/y/4.drw: listed 2 times\n" +
                      "4 drawings in 3 reports: 2 converted, 1 already converted, 1 failed, 2 "
                      "missing, 1 listed twice\n");
        json j = json::parse(DF_ReportSummaryJson(s));
        EXPECT_EQ(j.at("schema"), "dfconvert-summary");
        EXPECT_EQ(j.at("missing").size(), 2u);
        EXPECT_EQ(j.at("failures")[0].at("path"), a + "/x/3.DRW");
        EXPECT_EQ(j.at("exit_status"), 1);
    }

    // Each cause of failure alone, and a duplicate alone, which does not fail the check.
    struct Case {
        const char* what;
        std::string r0;
        bool expect;
        int status;
        size_t problems;
    };
    std::string done;
    for (const char* name : {"x/1.drw", "x/2.drw", "x/3.DRW", "y/4.drw", "y/5.drw", "6.drw"})
        done += line(a + "/" + name, "already-converted");
    const Case cases[] = {
        {"all done", done, true, 0, 0},
        {"all done, listed twice", done + line(a + "/6.drw", "converted"), true, 0, 0},
        {"one failed", done + line(a + "/7.drw", "failed"), false, 1, 0},
        {"one missing", done.substr(done.find('\n') + 1), true, 1, 0},
        {"a line cut short", done + "{\"path\":\"" + a + "/7.drw\",\"sta", true, 1, 1},
        {"a line of something else", done + "{\"path\":1,\"status\":\"converted\"}\n", true, 1, 1},
        {"an unknown status", done + line(a + "/7.drw", "done"), true, 1, 1},
    };
    for (const Case& c : cases) {
        put_text(tmp.file("c.jsonl"), c.r0);
        DF_SummaryOptions one;
        one.reports = {tmp.file("c.jsonl")};
        one.expect = c.expect;
        one.expect_from = a;
        DF_ReportSummary s = DF_SummarizeReports(one);
        EXPECT_EQ(s.exit_status, c.status) << c.what;
        EXPECT_EQ(s.problems.size(), c.problems) << c.what;
        if (c.problems > 0) {
            EXPECT_EQ(s.problems[0], tmp.file("c.jsonl:7: not a report line")) << c.what;
        }
    }
    DF_SummaryOptions gone;
    gone.reports = {tmp.file("none.jsonl"), tmp.file("c.jsonl"), a};
    gone.expect = true;
    gone.expect_from = tmp.file("no-list");
    DF_ReportSummary s = DF_SummarizeReports(gone);
    EXPECT_EQ(s.exit_status, 1);
    EXPECT_EQ(
        s.problems,
        (std::vector<std::string>{
            "cannot read the report " + tmp.file("none.jsonl") + " (No such file or directory)",
            tmp.file("c.jsonl:7: not a report line"),
            "cannot read the report " + a + " (Is a directory)",
            "cannot read the list " + tmp.file("no-list") + " (No such file or directory)"}));
    EXPECT_EQ(s.reports, 1u);
}

// dfconvert --summarize over real shard reports: text or JSON on standard output, the status
// of the check; --expect-from with -0 reads a NUL-separated list from standard input.
TEST(Summary, DfconvertSummarizesShardReports) {
    dft::TempDir tmp;
    const std::vector<uint8_t> plan = dft::build_sample_plan();
    std::string list;
    for (int i = 0; i < 30; ++i) {
        std::string p = "arch/d" + std::to_string(i) + ".drw";
        fs::create_directories(tmp.file("arch"));
        dft::write_bytes(tmp.file(p), plan);
        list += p + '\0';
    }
    for (int k = 0; k < 3; ++k) {
        dft::ProgramResult r =
            dft::run_program(DF_CONVERT_PROGRAM,
                             {"-q", "--shard", std::to_string(k) + "/3", "-r", "arch", "--report",
                              "r" + std::to_string(k) + ".jsonl"},
                             tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
    }
    dft::ProgramResult r = dft::run_program(
        DF_CONVERT_PROGRAM,
        {"--summarize", "--json", "-0", "--expect-from", "-", "r0.jsonl", "r1.jsonl", "r2.jsonl"},
        tmp.path(), &list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    json j = json::parse(r.out);
    EXPECT_EQ(j.at("converted"), 30);
    EXPECT_EQ(j.at("expected"), 30);
    EXPECT_EQ(j.at("missing").size(), 0u);
    EXPECT_EQ(j.at("duplicates").size(), 0u);

    dft::write_bytes(tmp.file("arch/late.drw"), plan);
    r = dft::run_program(
        DF_CONVERT_PROGRAM,
        {"--summarize", "--expect-from", "arch", "r0.jsonl", "r1.jsonl", "r2.jsonl", "r3.jsonl"},
        tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "arch/late.drw: missing\n30 drawings in 3 reports: 30 converted, 0 already "
                     "converted, 0 failed, 1 missing, 0 listed twice\n");
    EXPECT_EQ(r.err, "dfconvert: cannot read the report r3.jsonl (No such file or directory)\n");
}

} // namespace
