// Tests of the one text rule: valid UTF-8 stays, anything else is read in the legacy code page
// (Windows-1252 unless another is named through iconv), control characters show as U+FFFD;
// and dfinfo shows texts by it, in its text and its JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inspect/inspect.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

TEST(TextRule, Utf8StaysAndOtherBytesAreWindows1252) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    for (const Case& c : {
             Case{"ASCII", "KITCHEN", "KITCHEN"},
             Case{"UTF-8", "K\xC3\x9C" "CHEN", "K\xC3\x9C" "CHEN"},
             Case{"UTF-8 of four bytes", "\xF0\x9F\x8F\xA0", "\xF0\x9F\x8F\xA0"},
             Case{"a legacy byte", "\xC4", "\xC3\x84"},
             Case{"Windows-1252 above 7F", "\x80 \x96 \x9C", "\xE2\x82\xAC \xE2\x80\x93 \xC5\x93"},
             Case{"a byte 1252 leaves unassigned", "a\x81" "b", "a\xEF\xBF\xBD" "b"},
             // One invalid sequence makes the whole text legacy bytes, the valid pair too.
             Case{"mixed", "\xC3\x9C\xC4", "\xC3\x83\xC5\x93\xC3\x84"},
             Case{"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
             Case{"surrogate in UTF-8 form", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
             Case{"cut short", "A\xE2\x82", "A\xC3\xA2\xE2\x80\x9A"},
             Case{"control characters", std::string("a\x01\tb\x7F", 5), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
             Case{"C1 control in UTF-8", "\xC2\x85", "\xEF\xBF\xBD"},
             Case{"empty", "", ""},
         }) {
        EXPECT_EQ(dfr::display_text(c.bytes), c.shown) << c.what;
        EXPECT_EQ(dfr::TextEncoding().display(c.bytes), c.shown) << c.what;
    }
}

TEST(TextRule, AnotherCodePageByItsIconvName) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    for (const Case& c : {
             Case{"ISO-8859-15", "\xA4", "\xE2\x82\xAC"},          // the euro sign, not ¤
             Case{"latin1", "\x80\xC4", "\xEF\xBF\xBD\xC3\x84"},   // 80 is a control there
             Case{"CP850", "\x8E", "\xC3\x84"},                    // DOS Western: Ä
             Case{"cp1252", "\x80", "\xE2\x82\xAC"},
             Case{"", "\xC4", "\xC3\x84"},
             Case{"SHIFT_JIS", "\x93\xFA", "\xE6\x97\xA5"},        // two bytes, one character
             Case{"SHIFT_JIS", "\x93", "\xEF\xBF\xBD"},            // cut short
             Case{"ISO-8859-15", "K\xC3\x9C" "CHEN", "K\xC3\x9C" "CHEN"}, // UTF-8 first
         }) {
        dfr::TextEncoding enc;
        std::string error;
        ASSERT_TRUE(dfr::TextEncoding::named(c.name, enc, error)) << c.name << ": " << error;
        EXPECT_EQ(enc.display(c.bytes), c.shown) << c.name;
    }
    dfr::TextEncoding enc;
    std::string error;
    EXPECT_FALSE(dfr::TextEncoding::named("NO-SUCH-CODE-PAGE", enc, error));
    EXPECT_NE(error.find("NO-SUCH-CODE-PAGE"), std::string::npos) << error;
}

// dfinfo shows a legacy text with the byte C4 as "Ä" in its text and JSON, a UTF-8 text as it
// is, and --encoding changes the legacy code page; a name it does not know is refused.
TEST(TextRule, DfinfoShowsTextsByTheRule) {
    TempDir tmp;
    LegacyBuilder b;
    b.property("$name", "Pl\xE4ne");
    b.add(b.segment("R\xC4UME", 3), {ltext(0, 0, "\xC4"), ltext(0, 20, "K\xC3\x9C" "CHEN"), ltext(0, 40, "\xA4")});
    write_bytes(tmp.file("t.drw"), b.build());
    ProgramResult r = run_program(DF_INFO_PROGRAM, {"--json", "--records", "t.drw"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> texts;
    std::string title, segment;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "drawing") title = j["title"], segment = j["segments"][1]["name"];
        if (j["type"] == "record" && j["kind"] == "text") texts.push_back(j["text"]);
    }
    EXPECT_EQ(title, "Pl\xC3\xA4ne");
    EXPECT_EQ(segment, "R\xC3\x84UME");
    EXPECT_EQ(texts, (std::vector<std::string>{"\xC3\x84", "K\xC3\x9C" "CHEN", "\xC2\xA4"}));

    r = run_program(DF_INFO_PROGRAM, {"--records", "--encoding", "ISO-8859-15", "t.drw"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("text (0, 0) \"\xC3\x84\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"\xE2\x82\xAC\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("title       Pl\xC3\xA4ne"), std::string::npos) << r.out;

    r = run_program(DF_INFO_PROGRAM, {"--encoding", "NOPE-42", "t.drw"}, tmp.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("unknown encoding \"NOPE-42\""), std::string::npos) << r.err;
}

} // namespace
