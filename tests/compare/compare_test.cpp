// Tests of comparing a converted drawing with the legacy drawing it came from
// (DF_CompareConversion, dfinfo --compare): converted pairs of the golden corpus and the sample
// match, a converted drawing changed afterwards through the store names its first difference
// field by field, and pairs given the wrong way round or not a pair at all are told apart from
// a difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfdraw/convert.h"
#include "dfdraw/df.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// `legacy` converted as NAME.drw in `dir`: the report of the run, which must complete.
DF_ConvertReport converted(const TempDir& dir, const std::string& name,
                           const std::vector<uint8_t>& legacy) {
    write_bytes(dir.file(name + ".drw"), legacy);
    DF_ConvertReport report;
    MessageLog quiet;
    EXPECT_EQ(DF_ConvertRun(dir.file(name + ".drw").c_str(), &report), 1)
        << name << ": " << report.message;
    return report;
}

DF_ConversionComparison compared(const TempDir& dir, const std::string& legacy,
                                 const std::string& converted_name) {
    DF_ConversionComparison c;
    DF_CompareConversion(dir.file(legacy).c_str(), dir.file(converted_name).c_str(), &c);
    return c;
}

ProgramResult dfinfo(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(DF_INFO_PROGRAM, args, dir.path());
}

// Every fifth case of the golden corpus: its ".drw" and ".dro" match, every record written
// compared.
TEST(Compare, GoldenPairsMatch) {
    std::string differences;
    for (int n = 0; n < kGoldenCaseCount; n += 5) {
        TempDir dir;
        const std::string name = "g" + std::to_string(n);
        DF_ConvertReport report = converted(dir, name, golden_case(n));
        DF_ConversionComparison c = compared(dir, name + ".dro", name + ".drw");
        if (!c.same)
            differences += name + ": " + (c.problem.empty() ? c.difference.text : c.problem) + "\n";
        else if (c.records_compared != report.written)
            differences += name + ": " + std::to_string(c.records_compared) + " compared of " +
                           std::to_string(report.written) + " written\n";
    }
    EXPECT_TRUE(differences.empty()) << differences;
}

// The program says so, as text and as JSON, with the move it undid.
TEST(Compare, TheProgramReportsAMatchingPair) {
    TempDir dir;
    DF_ConvertReport report = converted(dir, "plan", build_sample_plan());
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(DF_ConvertOffset(dir.file("plan.dro").c_str(), &dx, &dy), 1);
    ProgramResult text = dfinfo(dir, {"--compare", "plan.dro", "plan.drw"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "plan.drw matches plan.dro: " + std::to_string(report.written) +
                            " records compared\n");
    ProgramResult js = dfinfo(dir, {"--json", "--compare", "plan.dro", "plan.drw"});
    EXPECT_EQ(js.status, 0) << js.err;
    nlohmann::json j = nlohmann::json::parse(js.out);
    EXPECT_EQ(j["type"], "comparison");
    EXPECT_EQ(j["same"], true);
    EXPECT_EQ(j["records_compared"], report.written);
    EXPECT_EQ(j["offset"]["dx"], dx);
    EXPECT_EQ(j["offset"]["dy"], dy);
    EXPECT_TRUE(j["difference"].is_null());
}

// One record of the converted drawing moved through the store afterwards (and saved): the comparison names
// it, its field, and the legacy, expected and converted values; the program exits 1.
TEST(Compare, ARecordChangedAfterTheConversionIsNamed) {
    TempDir dir;
    converted(dir, "plan", build_sample_plan());
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(DF_ConvertOffset(dir.file("plan.dro").c_str(), &dx, &dy), 1);
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, rotation = 0;
    {
        MessageLog quiet;
        DF_File* f = DF_Open(dir.file("plan.drw").c_str(), "rw");
        ASSERT_NE(f, nullptr);
        DF_Segment* walls = DF_FindSegment(f, "WALLS", DF_KIND_LAYER);
        ASSERT_NE(walls, nullptr);
        DF_Rewind(walls);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(DF_NextPrimitive(walls), DF_REC_LINE);
        ASSERT_EQ(DF_ReadLine(walls, &x1, &y1, &x2, &y2, &rotation), 1);
        DF_MoveRecord(walls, 0, 7); // both points of the line

        ASSERT_EQ(DF_Save(f, dir.file("edited.drw").c_str()), 1);
    }
    // Saved unchanged, the drawing matches still.
    {
        MessageLog quiet;
        DF_File* f = DF_Open(dir.file("plan.drw").c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_Save(f, dir.file("saved.drw").c_str()), 1);
    }
    EXPECT_TRUE(compared(dir, "plan.dro", "saved.drw").same);
    DF_ConversionComparison c = compared(dir, "plan.dro", "edited.drw");
    ASSERT_TRUE(c.problem.empty()) << c.problem;
    EXPECT_FALSE(c.same);
    const DF_ConversionDifference& d = c.difference;
    EXPECT_EQ(d.segment, "WALLS");
    EXPECT_EQ(d.record, 2);
    EXPECT_EQ(d.field, "point 1 y");
    EXPECT_EQ(d.legacy, std::to_string(y1 - dy));
    EXPECT_EQ(d.expected, std::to_string(y1));
    EXPECT_EQ(d.converted, std::to_string(y1 + 7));
    EXPECT_EQ(d.text, "segment WALLS record 2: point 1 y: legacy " + std::to_string(y1 - dy) +
                          " (expected " + std::to_string(y1) + "), converted " +
                          std::to_string(y1 + 7));

    ProgramResult text = dfinfo(dir, {"--compare", "plan.dro", "edited.drw"});
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.out, "edited.drw differs from plan.dro: " + d.text + "\n  segment    WALLS\n" +
                            "  record     2\n  field      point 1 y\n  legacy     " + d.legacy +
                            "\n  expected   " + d.expected + "\n  converted  " + d.converted +
                            "\n");
    ProgramResult js = dfinfo(dir, {"--compare", "plan.dro", "edited.drw", "--json"});
    EXPECT_EQ(js.status, 1) << js.err;
    nlohmann::json j = nlohmann::json::parse(js.out);
    EXPECT_EQ(j["same"], false);
    EXPECT_EQ(j["difference"]["segment"], "WALLS");
    EXPECT_EQ(j["difference"]["record"], 2);
    EXPECT_EQ(j["difference"]["field"], "point 1 y");
    EXPECT_EQ(j["difference"]["converted"], d.converted);
}

// Pairs that are no conversion and its source: the wrong way round, the same file twice, a
// file missing, or the conversion of another drawing (a difference, not a failure to compare).
struct Pair {
    const char* what;
    const char* legacy;
    const char* converted;
    int status;             // of dfinfo --compare
    const char* said;       // in its message (standard error; standard output for a difference)
};

const Pair kPairs[] = {
    {"swapped", "plan.drw", "plan.dro", 2, "given the wrong way round"},
    {"legacy twice", "plan.dro", "plan.dro", 2, "plan.dro: a legacy drawing, not a converted one"},
    {"converted twice", "plan.drw", "plan.drw", 2,
     "plan.drw: a drawing in the current format, not a legacy one"},
    {"missing", "plan.dro", "none.drw", 2, "none.drw: cannot open (No such file or directory)"},
    {"not a drawing", "notes.txt", "plan.drw", 2, "notes.txt: not a legacy drawing"},
    {"not a converted drawing", "plan.dro", "notes.txt", 2,
     "notes.txt: not a drawing in the current format"},
    {"another drawing's conversion", "other.dro", "plan.drw", 1,
     "segment list entry 1: expected SINK (symbol), converted DOOR (symbol)"},
};

class WrongPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(WrongPairs, AreToldApart) {
    const Pair& p = GetParam();
    TempDir dir;
    converted(dir, "plan", build_sample_plan());
    LegacyBuilder lb;
    lb.add(lb.segment("SINK", 4), lline(0, 0, 30, 0));
    lb.add(lb.segment("WALLS", 3), lline(1, 1, 100, 100));
    converted(dir, "other", lb.build());
    write_bytes(dir.file("notes.txt"), std::vector<uint8_t>(2000, 'x'));

    DF_ConversionComparison c = compared(dir, p.legacy, p.converted);
    EXPECT_FALSE(c.same) << p.what;
    ProgramResult r = dfinfo(dir, {"--compare", p.legacy, p.converted});
    EXPECT_EQ(r.status, p.status) << p.what << ": " << r.err;
    const std::string& said = p.status == 1 ? r.out : r.err;
    EXPECT_NE(said.find(p.said), std::string::npos) << p.what << ": " << said;
    if (p.status == 2) {
        EXPECT_NE(c.problem.find(p.said), std::string::npos) << p.what << ": " << c.problem;
        EXPECT_TRUE(r.out.empty()) << p.what;
        nlohmann::json j = nlohmann::json::parse(
            dfinfo(dir, {"--json", "--compare", p.legacy, p.converted}).out);
        EXPECT_EQ(j["compared"], false) << p.what;
        EXPECT_NE(j["problem"].get<std::string>().find(p.said), std::string::npos) << p.what;
    } else {
        EXPECT_TRUE(c.problem.empty()) << p.what << ": " << c.problem;
        EXPECT_EQ(c.difference.segment, "SINK") << p.what;
        EXPECT_EQ(c.difference.converted, "DOOR (symbol)") << p.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongPairs, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A command line that names no pair is a usage error, not a difference.
TEST(Compare, WrongArgumentsAreAUsageError) {
    TempDir dir;
    converted(dir, "plan", build_sample_plan());
    const std::vector<std::vector<std::string>> lines = {
        {"--compare", "plan.dro"},
        {"--compare", "plan.dro", "plan.drw", "plan.drw"},
        {"--compare", "plan.dro", "plan.drw", "--records"},
        {"--compare", "plan.dro", "plan.drw", "--check"},
        {"--compare"},
    };
    for (const std::vector<std::string>& args : lines) {
        ProgramResult r = dfinfo(dir, args);
        std::string line;
        for (const std::string& a : args) line += " " + a;
        EXPECT_NE(r.status, 0) << line;
        EXPECT_NE(r.status, 2) << line;
        EXPECT_TRUE(r.out.empty()) << line;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << line << ": " << r.err;
    }
}

} // namespace
