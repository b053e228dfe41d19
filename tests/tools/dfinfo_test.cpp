// End-to-end tests of dfinfo: usage and errors, the text and JSON of the sample in both formats
// (record counts against the conversion's own), every record as JSON Lines, and --check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "convert/convert.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;
using nlohmann::json;

// Runs the dfinfo program on one sample drawing in both its legacy and its converted form, and
// checks exit status, standard output and standard error. SetUp writes the sample, converts it and
// keeps the conversion's report and the bytes of both files. The tests compare dfinfo's counts
// with that report, and TearDown compares the bytes again, so a run that altered either drawing
// fails its test.
class DfInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(tmp.file("w").c_str(), 0700);
        write_bytes(tmp.file("w/plan.drw"), build_sample_plan());
        // The conversion leaves its result under the old name, plan.drw, and the legacy drawing as
        // plan.dro. Both files must therefore be read after this call, and a failure here keeps
        // the test body from running.
        ASSERT_EQ(DF_ConvertRun(tmp.file("w/plan.drw").c_str(), &report), 1);
        legacy = tmp.file("w/plan.dro");
        converted = tmp.file("w/plan.drw");
        legacy_bytes = read_bytes(legacy);
        converted_bytes = read_bytes(converted);
    }
    void TearDown() override {
        EXPECT_EQ(read_bytes(legacy), legacy_bytes) << "dfinfo changed the legacy drawing";
        EXPECT_EQ(read_bytes(converted), converted_bytes) << "dfinfo changed the conversion";
    }
    // Relative names in the tests, such as "junk.drw", are resolved in the temporary directory.
    ProgramResult dfinfo(const std::vector<std::string>& args) {
        return run_program(DF_INFO_PROGRAM, args, tmp.path());
    }
    // Expects one complete JSON document on each line. json::parse throws on a blank line or on a
    // document spread over several lines, which fails the test.
    static std::vector<json> lines(const std::string& out) {
        std::vector<json> all;
        std::stringstream s(out);
        for (std::string line; std::getline(s, line);) all.push_back(json::parse(line));
        return all;
    }

    TempDir tmp;
    // Filled by the conversion in SetUp; primitives is compared with the legacy record count and
    // written with the converted one.
    DF_ConvertReport report;
    std::string legacy, converted;
    std::vector<uint8_t> legacy_bytes, converted_bytes;
};

TEST_F(DfInfo, UsageAndErrors) {
    // out and err are pieces the two streams must contain, not their whole text.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    // Status 64 is for a wrong command line and 1 for a file that can't be opened. "w" is the
    // directory made in SetUp.
    for (const Case& c : {Case{{"--help"}, 0, "--records", ""},
                          Case{{"-h"}, 0, "DRAWING", ""},
                          Case{{"-V"}, 0, "dfinfo 0.1.0", ""},
                          Case{{"--version"}, 0, "dfinfo 0.1.0", ""},
                          Case{{}, 64, "", "dfinfo: missing DRAWING"},
                          Case{{"--bogus", "x.drw"}, 64, "", "dfinfo: unrecognized option '--bogus'"},
                          Case{{"missing.drw"}, 1, "", "dfinfo: missing.drw: cannot open the file "
                                                       "(No such file or directory)"},
                          Case{{"w"}, 1, "", "dfinfo: w: cannot open the file (Is a directory)"}}) {
        ProgramResult r = dfinfo(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
    // A file that cannot be read does not keep the others from being shown.
    write_bytes(tmp.file("junk.drw"), std::vector<uint8_t>(500, 'j'));
    // The unreadable file comes first, so finding the title shows that the run went on past it,
    // though the status stays 1.
    ProgramResult r = dfinfo({"junk.drw", legacy});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dfinfo: junk.drw: not a drawing file"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Sample floor plan"), std::string::npos);
}

TEST_F(DfInfo, TextNamesFormatKindsAndEmptyExtents) {
    ProgramResult r = dfinfo({legacy, converted});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Both drawings are printed in one run, so the pieces for the two formats are looked for in
    // the same output.
    for (const char* part : {"format      legacy", "version     V1.0", "format      current",
                             "version     V2.0", "title       Sample floor plan",
                             "limits      0, 0 to 720, 540", "tag         PLAN",
                             "attributes (system, value 0): 11 records, 0 state records; extents empty",
                             "line-weight 3, line 348, instance 4", "text 8, text-angle 2",
                             "$wallwidth = 6", "$background = 16777215"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_EQ(r.out.find("kind-"), std::string::npos) << "a kind shown as a number:\n" << r.out;
    EXPECT_EQ(r.out.find("16777215, 16777215"), std::string::npos) << r.out;
}

TEST_F(DfInfo, JsonOfTheSampleInBothFormatsAgreesWithTheConversion) {
    ProgramResult r = dfinfo({"--json", legacy, converted});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> docs = lines(r.out);
    // There is one document for each path, in argument order. Stopping here on a wrong count keeps
    // the indexing below within bounds.
    ASSERT_EQ(docs.size(), 2u);
    const json& l = docs[0];
    const json& c = docs[1];
    EXPECT_EQ(l["format"], "legacy");
    EXPECT_EQ(l["version"], "V1.0");
    EXPECT_EQ(c["format"], "current");
    EXPECT_EQ(c["version"], "V2.0");
    EXPECT_EQ(l["file_size"], legacy_bytes.size());
    for (const json* d : {&l, &c}) {
        int64_t sum = 0;
        for (const json& s : (*d)["segments"]) {
            // record_kinds counts state records too, while records leaves them out. For the
            // segment checked further down, 3 + 3 + 348 + 4 = 358 must equal records plus
            // state_records.
            int64_t kinds = 0;
            for (auto& [name, n] : s["record_kinds"].items()) kinds += n.get<int64_t>();
            EXPECT_EQ(kinds, s["records"].get<int64_t>() + s["state_records"].get<int64_t>());
            sum += s["records"].get<int64_t>();
        }
        // The drawing's own total likewise leaves state records out.
        EXPECT_EQ(sum, (*d)["records"].get<int64_t>());
        EXPECT_EQ((*d)["title"], "Sample floor plan");
        EXPECT_EQ((*d)["segments"][0]["name"], "attributes");
        EXPECT_TRUE((*d)["segments"][0]["extents"].is_null());
    }
    EXPECT_EQ(l["records"].get<int64_t>(), report.primitives);
    EXPECT_EQ(c["records"].get<int64_t>(), report.written);
    // The whole object is compared, so an extra kind would fail as surely as a wrong count; the
    // order of the keys doesn't matter.
    EXPECT_EQ(l["segments"][2]["record_kinds"], (json{{"color", 3}, {"line-weight", 3}, {"line", 348}, {"instance", 4}}));
    EXPECT_EQ(l["limits"], (json{{"left", 0}, {"top", 0}, {"right", 720}, {"bottom", 540}}));
    EXPECT_EQ(l["properties"].size(), 11u);
    EXPECT_EQ(c["properties"].size(), 10u); // "$wallwidth" stays behind
}

TEST_F(DfInfo, RecordsStreamAsJsonLines) {
    for (const std::string& path : {legacy, converted}) {
        ProgramResult r = dfinfo({"--json", "--records", path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<json> all = lines(r.out);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0]["type"], "drawing");
        // The first line describes the drawing and each later one is a single record, state
        // records included. The number of lines less one must therefore equal both counts summed
        // over the segments.
        int64_t expected = 0;
        for (const json& s : all[0]["segments"])
            expected += s["records"].get<int64_t>() + s["state_records"].get<int64_t>();
        EXPECT_EQ(static_cast<int64_t>(all.size()) - 1, expected) << path;
        // The checks inside the loop run only for matching records; these flags make the test fail
        // if no such record turns up.
        bool turned_door = false, turned_text = false;
        for (size_t i = 1; i < all.size(); ++i) {
            const json& rec = all[i];
            EXPECT_EQ(rec["type"], "record");
            // The kind is tested first because rec is const, and operator[] on a const object
            // requires the key to exist. Thus rotation is read only from instances here, and text
            // only from text records below.
            if (rec["kind"] == "instance" && rec["rotation"] == 90) {
                EXPECT_EQ(rec["symbol"], "DOOR");
                EXPECT_EQ(rec["segment_name"], "WALLS");
                EXPECT_EQ(rec["state"]["color"], "#000000");
                turned_door = true;
            }
            if (rec["kind"] == "text" && rec["text"] == "36 FT") {
                EXPECT_EQ(rec["rotation"], 270);
                EXPECT_EQ(rec["state"]["text_height"], 12);
                turned_text = true;
            }
            if (rec["kind"] == "line-weight") {
                EXPECT_TRUE(rec.contains("value"));
            }
        }
        EXPECT_TRUE(turned_door) << path;
        EXPECT_TRUE(turned_text) << path;
    }
    // Text records too, one line each.
    ProgramResult r = dfinfo({"--records", legacy});
    EXPECT_NE(r.out.find("record 356: instance (304, 130) of \"DOOR\" rotation 90"), std::string::npos)
        << r.out;
}

TEST_F(DfInfo, CheckReportsEveryProblemAndExitsOne) {
    LegacyBuilder b;
    size_t l = b.segment("L", 3);
    // No symbol is added to this drawing, so the instance of "NOPE" refers to nothing. It is the
    // second of three records and is reported as record 1, since records and segments are counted
    // from 0.
    b.add(l, {lline(1, 1, 9, 9), linstance(5, 5, 0, "NOPE"), lcircle(5, 5, 3)});
    write_bytes(tmp.file("bad.drw"), b.build());
    std::vector<uint8_t> bad = read_bytes(tmp.file("bad.drw"));

    // The bad drawing stands between two good ones, which shows that the check carries on after a
    // problem.
    ProgramResult r = dfinfo({"--check", legacy, "bad.drw", converted});
    EXPECT_EQ(r.status, 1);
    // Standard output is compared whole: each path appears as it was given, and problems are
    // listed there, while the count for the file goes to standard error.
    EXPECT_EQ(r.out, legacy + ": no problems found\n" +
                         "bad.drw: segment 0 (L) record 1: instance of the missing symbol \"NOPE\"\n" +
                         converted + ": no problems found\n");
    EXPECT_EQ(r.err, "dfinfo: bad.drw: 1 problem found\n");
    // TearDown watches only the sample's two files, so this one is compared here.
    EXPECT_EQ(read_bytes(tmp.file("bad.drw")), bad);

    r = dfinfo({"--check", "--json", "bad.drw"});
    EXPECT_EQ(r.status, 1);
    // With a single file the entire output is parsed as one document. "where" holds the same place
    // that the text form prints before the colon.
    json j = json::parse(r.out);
    EXPECT_EQ(j["problems"][0]["where"], "segment 0 (L) record 1");

    // Without the bad drawing the status returns to 0, so the 1 above came from it alone.
    r = dfinfo({"--check", legacy, converted});
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
