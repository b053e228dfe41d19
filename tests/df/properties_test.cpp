// Tests of drawing properties: the sorted entries of "attributes", setting, deleting and getting,
// the typed forms, the name tables, the known properties, segment descriptions and the defaults
// of a new drawing. Entries are read back from the raw records of "attributes".
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;
using Texts = std::vector<std::string>;

// Fixture that gives each test its own new drawing in its own temporary directory. Tests may close
// f and open the file at path again, as long as f ends up holding the drawing that TearDown should
// close, or null.
class Properties : public ::testing::Test {
  protected:
    void SetUp() override {
        // DF_Error is global and keeps its value between calls, so a code left by an earlier test
        // would otherwise show up in this one.
        DF_Error = 0;
        path = tmp.file("p.dwg");
        f = open_new_drawing(path);
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp or after a failed reopening, when f
        // is null. It closes the file before tmp is destroyed, because members are destroyed only
        // after TearDown.
        if (f) DF_Close(f);
    }
    // The "name=value" text of every property record of "attributes" of `d` (the fixture's
    // drawing by default), in stream order.
    Texts entries(DF_File* d = nullptr) {
        Texts out;
        DF_Segment* seg = DF_FindSegment(d ? d : f, "attributes", DF_KIND_SYSTEM);
        // Without the segment the list is empty, the same result as for a segment with no property
        // records. A comparison with Texts{} therefore does not tell the two apart.
        if (seg == nullptr) return out;
        for (const auto& r : stream_records(seg)) {
            // The low six bits of the first byte hold the kind of the record. The two high bits
            // are masked off, and records of other kinds are skipped.
            if ((r[0] & 0x3f) != DF_REC_PROPERTY) continue;
            // The text starts 8 bytes into the record. strnlen stops at the first zero byte or at
            // the end of the record, so filler after the text is dropped and a text without a
            // terminator is not overrun.
            const char* text = reinterpret_cast<const char*>(r.data() + 8);
            out.emplace_back(text, strnlen(text, r.size() - 8));
        }
        return out;
    }
    std::string get(const char* name) {
        // 200 bytes hold the longest value that can be set, 128 characters, with its terminator,
        // so nothing read through this helper is cut.
        char out[200];
        return DF_GetProperty(f, name, out, sizeof out);
    }

    TempDir tmp;
    MessageLog log;
    std::string path;
    DF_File* f = nullptr;
};

TEST_F(Properties, EntriesStayInByteOrderOfTheirNames) {
    ASSERT_EQ(DF_SetProperty(f, "$b", "1"), 1);
    ASSERT_EQ(DF_SetProperty(f, "$a", "2"), 1);
    ASSERT_EQ(DF_SetProperty(f, "$c", "3"), 1);
    EXPECT_EQ(entries(), (Texts{"$a=2", "$b=1", "$c=3"}));
    // Capitals come before small letters; a name comes before its longer forms.
    ASSERT_EQ(DF_SetProperty(f, "$B", "4"), 1);
    // This shows that the names are compared and not the whole texts. '.' (0x2E) is below '='
    // (0x3D), so comparing whole texts would put "$a.x=5" before "$a=2".
    ASSERT_EQ(DF_SetProperty(f, "$a.x", "5"), 1);
    // A new value replaces the entry where it stands.
    ASSERT_EQ(DF_SetProperty(f, "$b", "longer value"), 1);
    EXPECT_EQ(entries(), (Texts{"$B=4", "$a=2", "$a.x=5", "$b=longer value", "$c=3"}));
    EXPECT_EQ(get("$b"), "longer value");
    // Placing entries in the middle of the segment must leave its insert mode at 0 for whoever
    // writes to it next.
    EXPECT_EQ(DF_GetInsertMode(DF_FindSegment(f, "attributes", DF_KIND_SYSTEM)), 0);
}

TEST_F(Properties, ManyEntriesAcrossBlocksStaySorted) {
    // 60 entries of about 36 bytes fill several blocks; they are set in a scrambled order and
    // then a third of them get longer values, so that insertion meets full blocks.
    Texts expected;
    for (int i = 0; i < 60; ++i) {
        // 37 and 60 have no common factor, so k takes each value from 0 to 59 exactly once, in the
        // order 0, 37, 14, 51 and so on.
        int k = (i * 37) % 60;
        std::string name = "$p" + std::to_string(100 + k);
        ASSERT_EQ(DF_SetProperty(f, name.c_str(), "value-of-twenty-char"), 1) << name;
    }
    for (int k = 0; k < 60; ++k) {
        // Adding 100 keeps all the numbers at three digits, so byte order of the names equals
        // numeric order and expected can be built simply by counting k upwards.
        std::string name = "$p" + std::to_string(100 + k);
        std::string value = "value-of-twenty-char";
        if (k % 3 == 0) {
            // The value grows from 20 to 100 characters, so the entry no longer fits where it
            // stood. The letter depends on k, which makes a value that lands on the wrong entry
            // visible.
            value = std::string(100, char('a' + k % 26));
            ASSERT_EQ(DF_SetProperty(f, name.c_str(), value.c_str()), 1) << name;
        }
        expected.push_back(name + "=" + value);
    }
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(get("$p159"), "value-of-twenty-char");
    // For k = 51 the value was replaced, as 51 is divisible by 3, and its letter is 'a' + 51 % 26
    // = 'a' + 25 = 'z'. For k = 59 the remainder is 2, so "$p159" above keeps its first value.
    EXPECT_EQ(get("$p151"), std::string(100, 'z'));
}

TEST_F(Properties, UnchangedOrEmptyValuesWriteNothing) {
    ASSERT_EQ(DF_SetProperty(f, "$a", "x"), 1);
    // Setting "$a" has marked the drawing as modified. The mark is cleared so that the check below
    // sees only what the next three calls do.
    DF_ClearModified(f);
    int32_t words = f->size_words;
    EXPECT_EQ(DF_SetProperty(f, "$a", "x"), 1);     // the value it has
    EXPECT_EQ(DF_SetProperty(f, "$b", ""), 1);      // absent, empty value
    EXPECT_EQ(DF_SetProperty(f, "$c", nullptr), 1); // null is the empty text
    EXPECT_EQ(DF_IsModified(f), 0);
    EXPECT_EQ(f->size_words, words);
    EXPECT_EQ(entries(), (Texts{"$a=x"}));

    // An empty value on a present entry keeps the entry, with nothing after the equals sign.
    EXPECT_EQ(DF_SetProperty(f, "$a", ""), 1);
    EXPECT_EQ(entries(), (Texts{"$a="}));
    // An absent property also reads as empty text, but sets code 18. With the code cleared first,
    // a 0 afterwards proves that the entry was found.
    DF_Error = 0;
    EXPECT_EQ(get("$a"), "");
    EXPECT_EQ(DF_Error, 0);
}

TEST_F(Properties, OverlongNamesAndValuesAreRefusedBeforeAnyChange) {
    // Each limit is tested from both sides: 80 characters for a name and 128 for a value are
    // accepted, one more is refused.
    std::string name80(80, 'n'), name81(81, 'n');
    std::string value128(128, 'v'), value129(129, 'w');
    ASSERT_EQ(DF_SetProperty(f, name80.c_str(), "ok"), 1);
    ASSERT_EQ(DF_SetProperty(f, "$v", value128.c_str()), 1);
    EXPECT_EQ(get("$v"), value128);
    DF_ClearModified(f);

    EXPECT_EQ(DF_SetProperty(f, name81.c_str(), "x"), 0);
    // An overlong name gives code 16 and an overlong value 17, so the caller can tell which of the
    // two was refused.
    EXPECT_EQ(DF_Error, 16);
    EXPECT_EQ(DF_SetProperty(f, "$v", value129.c_str()), 0);
    EXPECT_EQ(DF_Error, 17);
    // The length is checked before the present entry is touched, so a refused replacement leaves
    // the old value in place.
    EXPECT_EQ(get("$v"), value128);
    EXPECT_EQ(entries(), (Texts{"$v=" + value128, name80 + "=ok"}));
    EXPECT_EQ(DF_IsModified(f), 0);
}

TEST_F(Properties, GetCutsToTheBufferAndReportsAbsence) {
    ASSERT_EQ(DF_SetProperty(f, "$a", "abcdef"), 1);
    // Four bytes leave room for three characters and the terminator, so "abcdef" is cut to "abc".
    char out[4] = "zzz";
    EXPECT_STREQ(DF_GetProperty(f, "$a", out, sizeof out), "abc");
    strcpy(out, "zzz");
    // The caller's buffer is returned even for an absent property, so the result can be used
    // directly as a string. Absence shows only in the empty text and in code 18.
    EXPECT_EQ(DF_GetProperty(f, "$b", out, sizeof out), out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DF_Error, 18);
    DF_Error = 0;
    // With no buffer the result is null, and no error is set for a property that exists.
    EXPECT_EQ(DF_GetProperty(f, "$a", nullptr, 0), nullptr);
    EXPECT_EQ(DF_Error, 0);
}

TEST_F(Properties, DeleteRemovesOnlyTheNamedEntry) {
    DF_SetProperty(f, "$a", "1");
    DF_SetProperty(f, "$ab", "2");
    DF_SetProperty(f, "$b", "3");
    EXPECT_EQ(DF_DeleteProperty(f, "$ab"), 1);
    // "$aa" would stand between "$a" and "$b". Deleting it must not take a neighbour that merely
    // starts alike or follows its place, and an absent name still counts as success.
    EXPECT_EQ(DF_DeleteProperty(f, "$aa"), 1); // absent
    EXPECT_EQ(entries(), (Texts{"$a=1", "$b=3"}));
    EXPECT_EQ(DF_DeleteProperty(f, "$b"), 1);
    EXPECT_EQ(DF_DeleteProperty(f, "$a"), 1);
    EXPECT_EQ(entries(), Texts{});
}

TEST_F(Properties, ReadingCreatesAnEmptyAttributesSegment) {
    const std::vector<std::pair<const char*, std::function<void(DF_File*)>>> reads = {
        {"string", [](DF_File* d) { char o[8]; DF_GetProperty(d, "$x", o, sizeof o); }},
        {"integer", [](DF_File* d) { DF_GetIntProperty(d, "$x"); }},
        {"enumerated", [](DF_File* d) { DF_GetUnits(d); }},
        {"rectangle", [](DF_File* d) { DF_Rect r; DF_GetLimits(d, &r); }},
    };
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].first);
        // Each kind of read needs a fresh drawing, because the first read creates the segment and
        // would hide whether the next one does so too.
        DF_File* d = open_new_drawing(tmp.file("r" + std::to_string(i) + ".dwg"));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(DF_FindSegment(d, "attributes", DF_KIND_SYSTEM), nullptr);
        ASSERT_EQ(DF_IsModified(d), 0);
        reads[i].second(d);
        DF_Segment* seg = DF_FindSegment(d, "attributes", DF_KIND_SYSTEM);
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(walk_kinds(seg), std::vector<int>{2});
        // Creating the segment counts as a change, so merely asking for a property marks such a
        // drawing as modified. Once the segment exists, reading leaves the mark alone, as the last
        // test checks.
        EXPECT_EQ(DF_IsModified(d), 1);
        DF_Close(d);
    }
}

TEST_F(Properties, IntegersAreStoredAsDecimalAndZeroRemoves) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{-5, "-5"}, {16777215, "16777215"}, {INT32_MAX, "2147483647"},
                 {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All cases use the same name, so each one after the first also checks that the new number
        // replaces the old entry instead of adding a second.
        ASSERT_EQ(DF_SetIntProperty(f, "$i", c.value), 1);
        EXPECT_EQ(entries(), Texts{std::string("$i=") + c.text});
        EXPECT_EQ(DF_GetIntProperty(f, "$i"), c.value);
    }
    // Zero is never stored: setting it deletes the entry, and since an absent integer reads as 0
    // the value still comes back right.
    EXPECT_EQ(DF_SetLongProperty(f, "$i", 0), 1);
    EXPECT_EQ(entries(), Texts{});

    // 0 for an absent property creates nothing; reading it gives 0 and keeps the error code.
    DF_ClearModified(f);
    EXPECT_EQ(DF_SetIntProperty(f, "$j", 0), 1);
    EXPECT_EQ(DF_IsModified(f), 0);
    // 7 is only a marker. DF_GetProperty would leave 18 for an absent name, while the integer
    // getter must leave the caller's code as it was.
    DF_Error = 7;
    EXPECT_EQ(DF_GetIntProperty(f, "$j"), 0);
    EXPECT_EQ(DF_Error, 7);
}

TEST_F(Properties, StoredNumbersAreReadLikeAtolAndSaturate) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {" \t42", 42},           {"-7x", -7},           {"+3", 3},
        {"abc", 0},              {"", 0},               {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN}, {"99999999999999999999999", INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The order of the cases matters for the empty text. It replaces an entry that is already
        // there and so stays present, whereas as the first case it would store nothing and the
        // code would remain 7.
        ASSERT_EQ(DF_SetProperty(f, "$n", c.text), 1);
        DF_Error = 7;
        EXPECT_EQ(DF_GetLongProperty(f, "$n"), c.value);
        EXPECT_EQ(DF_Error, 0); // found: the code is cleared
    }
}

TEST_F(Properties, BooleansArePresenceOfTheEntry) {
    ASSERT_EQ(DF_SetProperty(f, "$flag", "0"), 1);
    EXPECT_EQ(DF_GetBoolProperty(f, "$flag"), 1); // any text reads as true
    // False is stored by deleting the entry, because even the text "0" reads as true.
    EXPECT_EQ(DF_SetBoolProperty(f, "$flag", 0), 1);
    EXPECT_EQ(entries(), Texts{});
    // Any nonzero value is stored as "1", so the 5 itself is not kept.
    EXPECT_EQ(DF_SetBoolProperty(f, "$flag", 5), 1);
    EXPECT_EQ(entries(), Texts{"$flag=1"});
    DF_Error = 7;
    EXPECT_EQ(DF_GetBoolProperty(f, "$other"), 0);
    EXPECT_EQ(DF_Error, 7);
    EXPECT_EQ(DF_SetCrosshairs(f, 1), 1);
    EXPECT_EQ(DF_GetCrosshairs(f), 1);
    EXPECT_EQ(DF_GetOrthogonal(f), 0);
}

TEST_F(Properties, NameTables) {
    const struct {
        int index;
        int table;
        const char* name;
    } names[] = {
        {0, DF_TABLE_UNITS, "none"},    {5, DF_TABLE_UNITS, "decimal"},
        {6, DF_TABLE_UNITS, ""},        {-1, DF_TABLE_UNITS, ""},
        {1, DF_TABLE_PAPER, "A"},       {6, DF_TABLE_PAPER, "A0"},
        {11, DF_TABLE_PAPER, "Custom"}, {2, DF_TABLE_DIMMARK, "tick"},
        {3, DF_TABLE_DIMMARK, ""},      {0, 3, ""}, // table 3 does not exist
    };
    for (const auto& n : names) {
        // The buffer starts with other text, so an index or table out of range passes only if the
        // function really writes an empty string.
        char out[16] = "junk";
        EXPECT_STREQ(iDF_EnumName(n.index, n.table, out, sizeof out), n.name)
            << n.index << " in table " << n.table;
    }
    // Three bytes hold two characters and the terminator, so the name at index 2 is cut to "me".
    char small[3];
    EXPECT_STREQ(iDF_EnumName(2, DF_TABLE_UNITS, small, sizeof small), "me");

    const struct {
        const char* text;
        int table;
        int index;
    } indexes[] = {
        {"METRIC", DF_TABLE_UNITS, 2},  {"Inches", DF_TABLE_UNITS, 4},
        {"a", DF_TABLE_PAPER, 1},       {"a0", DF_TABLE_PAPER, 6},
        {"Arrow", DF_TABLE_DIMMARK, 1}, {"tick ", DF_TABLE_DIMMARK, -1},
        {"", DF_TABLE_UNITS, -1},       {"none", 3, -1},
    };
    // Case is ignored but the whole text must match: "a" finds "A" and not "A0", and the trailing
    // space in "tick " makes it unknown. Unknown texts and tables give -1.
    for (const auto& x : indexes)
        EXPECT_EQ(iDF_EnumIndex(x.text, x.table), x.index) << '"' << x.text << '"';
}

TEST_F(Properties, EnumeratedPropertiesStoreTableNames) {
    DF_Error = 0;
    // For an enumerated property 0 is a valid index, so absence is reported as -1, with code 18.
    // The integer getter returns 0 instead and leaves the code alone.
    EXPECT_EQ(DF_GetUnits(f), -1);
    EXPECT_EQ(DF_Error, 18);
    ASSERT_EQ(DF_SetProperty(f, "$units", "METRIC"), 1);
    EXPECT_EQ(DF_GetUnits(f), 2);
    // The entry is present here, but its text is not in the table. The result is again -1, so that
    // value alone does not mean the property is absent.
    ASSERT_EQ(DF_SetProperty(f, "$units", "metres"), 1);
    EXPECT_EQ(DF_GetUnits(f), -1);

    EXPECT_EQ(DF_SetDimMark(f, 7), 1); // outside the table, property absent: stays absent
    EXPECT_EQ(entries(), Texts{"$units=metres"});
    EXPECT_EQ(DF_SetDimMark(f, 2), 1);
    EXPECT_EQ(DF_SetUnits(f, 3), 1);
    EXPECT_EQ(entries(), (Texts{"$dimmark=tick", "$units=feet"}));
    EXPECT_EQ(DF_GetDimMark(f), 2);
    EXPECT_EQ(DF_GetUnits(f), 3);
}

TEST_F(Properties, RectanglesAreFourLongsWithTopTheSmaller) {
    // The sides are given as left, top, right, bottom, with top larger than bottom. They are
    // stored just as given, and only reading exchanges them: the stored top=50 and bottom=10 come
    // back as top 10 and bottom 50.
    const DF_Rect r = {1, 50, 3, 10};
    ASSERT_EQ(DF_SetRectProperty(f, "$r", &r), 1);
    EXPECT_EQ(entries(), (Texts{"$r.bottom=10", "$r.left=1", "$r.right=3", "$r.top=50"}));
    DF_Rect out{};
    EXPECT_EQ(DF_GetRectProperty(f, "$r", &out), 1);
    EXPECT_EQ(out.left, 1);
    EXPECT_EQ(out.top, 10);
    EXPECT_EQ(out.right, 3);
    EXPECT_EQ(out.bottom, 50);

    const DF_Rect r2 = {0, 0, 5, 0}; // sides of 0 are removed
    ASSERT_EQ(DF_SetLimits(f, &r2), 1);
    // Only right is nonzero, so this call also deletes the left, top and bottom entries left from
    // the first rectangle.
    ASSERT_EQ(DF_SetRectProperty(f, "$r", &r2), 1);
    // A null rectangle is accepted and changes nothing, unlike a rectangle of zeros, which would
    // delete all four sides.
    EXPECT_EQ(DF_SetRectProperty(f, "$r", nullptr), 1);
    EXPECT_EQ(entries(), (Texts{"$limits.right=5", "$r.right=5"}));
    EXPECT_EQ(DF_GetRectProperty(f, "$r", nullptr), 1);

    // The composed names obey the 80-character limit: 73 characters leave room for ".bottom",
    // 77 not even for ".top".
    const DF_Rect ones = {1, 1, 1, 1};
    // 73 characters plus the 7 of ".bottom" make exactly 80, so all four sides are stored and the
    // count goes from 2 to 6.
    EXPECT_EQ(DF_SetRectProperty(f, std::string(73, 'q').c_str(), &ones), 1);
    EXPECT_EQ(entries().size(), 6u);
    // 77 characters plus the 4 of ".top" make 81, so even the shortest composed name is refused
    // and no side is written.
    EXPECT_EQ(DF_SetRectProperty(f, std::string(77, 'z').c_str(), &ones), 0);
    EXPECT_EQ(DF_Error, 16);
    EXPECT_EQ(entries().size(), 6u);
}

TEST_F(Properties, PaperSetsItsNameAndSize) {
    const struct {
        int index;
        Texts stored;
        int32_t right, bottom;
        int read;
    } cases[] = {
        {2, {"$paper=B", "$paper.bottom=11", "$paper.right=17"}, 17, 11, 2},
        {5, {"$paper=E", "$paper.bottom=34", "$paper.right=44"}, 44, 34, 5},
        {8, {"$paper=A2", "$paper.bottom=8", "$paper.right=11"}, 11, 8, 8},
        {11, {"$paper=Custom"}, 0, 0, 11},
        {0, {"$paper=none"}, 0, 0, 0},
        {12, {}, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        DF_File* d = open_new_drawing(tmp.file("paper" + std::to_string(c.index) + ".dwg"));
        ASSERT_NE(d, nullptr);
        // The old sides are set before the paper so that each case shows them replaced or deleted.
        // Where only the name or nothing is stored, as for 11, 0 and 12, all four must go.
        const DF_Rect before = {4, 6, 9, 9}; // left and top must go
        ASSERT_EQ(DF_SetRectProperty(d, "$paper", &before), 1);
        EXPECT_EQ(DF_SetPaper(d, c.index, nullptr), 1);
        EXPECT_EQ(entries(d), c.stored);
        DF_Rect out{};
        // Sides without an entry read as 0. Index 12 is outside the table and leaves no "$paper"
        // entry, so the result is -1.
        EXPECT_EQ(DF_GetPaper(d, &out), c.read);
        EXPECT_EQ(out.left, 0);
        EXPECT_EQ(out.top, 0);
        EXPECT_EQ(out.right, c.right);
        EXPECT_EQ(out.bottom, c.bottom);
        DF_Close(d);
    }

    const DF_Rect given = {1, 20, 30, 2};
    // A rectangle passed by the caller is stored in place of the size that belongs to the index.
    // Its top of 20 and bottom of 2 are put in order when read, as for any rectangle.
    EXPECT_EQ(DF_SetPaper(f, 3, &given), 1);
    DF_Rect out{};
    EXPECT_EQ(DF_GetPaper(f, &out), 3);
    EXPECT_EQ(out.top, 2);
    EXPECT_EQ(out.bottom, 20);
}

TEST_F(Properties, GridSnapAndSixteenBitValues) {
    const int32_t spacing[2] = {3, -4};
    EXPECT_EQ(DF_SetGrid(f, 1, spacing, -1), 1);
    // Only the spacing is optional here. The switch and the threshold are written on each call, so
    // 8 replaces the -1 of the call before.
    EXPECT_EQ(DF_SetGrid(f, 1, nullptr, 8), 1); // the spacing stays
    // The switch is 0, so no "$snap" entry is made, yet both spacings are stored and can be read
    // while snapping is off.
    EXPECT_EQ(DF_SetSnap(f, 0, spacing), 1);
    EXPECT_EQ(DF_SetCurveSegments(f, -2), 1);
    EXPECT_EQ(entries(), (Texts{"$curvesegments=-2", "$grid=1", "$grid.threshold=8", "$grid.x=3",
                                "$grid.y=-4", "$snap.x=3", "$snap.y=-4"}));
    int32_t got[2] = {0, 0};
    int16_t threshold = 0;
    EXPECT_EQ(DF_GetGrid(f, got, &threshold), 1);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], -4);
    EXPECT_EQ(threshold, 8);
    EXPECT_EQ(DF_GetSnap(f, got), 0);
    EXPECT_EQ(got[1], -4);
    EXPECT_EQ(DF_GetCurveSegments(f), -2);

    // A stored value beyond 16 bits keeps its low 16 bits.
    ASSERT_EQ(DF_SetProperty(f, "$grid.threshold", "65537"), 1);
    // 65537 is 0x10001, whose low 16 bits are 1. The null spacing is simply skipped.
    EXPECT_EQ(DF_GetGrid(f, nullptr, &threshold), 1);
    EXPECT_EQ(threshold, 1);
}

TEST_F(Properties, HousePropertyNamesABlockByKeyAcrossASave) {
    // The pointer starts as something other than null, so the check below proves that a failed
    // read clears it.
    void* none = &none;
    EXPECT_EQ(DF_GetHouseProperty(f, &none), 0);
    EXPECT_EQ(none, nullptr);

    ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
    DF_Segment* seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
    auto* data = static_cast<uint8_t*>(DF_AttachData(seg, 8, 5, 0));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "HOUSE-01", 8);
    uint8_t stranger[8] = {};
    EXPECT_EQ(DF_SetHouseProperty(f, stranger), 1); // no block of the drawing: no change
    EXPECT_EQ(entries(), Texts{});
    EXPECT_EQ(DF_SetHouseProperty(f, data), 1);
    // The entry holds the key of the block and not its address, since an address means nothing
    // once the drawing has been closed and opened again.
    uint32_t key = iDF_PropertyBlockOf(f, data)->key;
    EXPECT_EQ(entries(), Texts{"$houseproperty=" + std::to_string(key)});
    void* out = nullptr;
    EXPECT_EQ(DF_GetHouseProperty(f, &out), 1);
    EXPECT_EQ(out, data);

    // The drawing is written out before it is closed, and the reopened handle goes back into f so
    // that TearDown closes the right one.
    ASSERT_TRUE(flush_drawing(f));
    DF_Close(f);
    f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    out = nullptr;
    EXPECT_EQ(DF_GetHouseProperty(f, &out), 1);
    ASSERT_NE(out, nullptr);
    // The old data pointer died with the closed drawing, so after reopening the block is
    // recognised by its contents and not by its address.
    EXPECT_EQ(std::memcmp(out, "HOUSE-01", 8), 0);

    // This puts in a key that no block has. The entry exists, but the read must fail and clear the
    // pointer that the earlier success left in out.
    ASSERT_EQ(DF_SetIntProperty(f, "$houseproperty", static_cast<int32_t>(key + 1000)), 1);
    EXPECT_EQ(DF_GetHouseProperty(f, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Properties, SegmentDescriptionIsThePropertyOfItsName) {
    ASSERT_EQ(DF_CreateSegment(f, "WALLS", DF_KIND_LAYER), 1);
    DF_Segment* seg = DF_FindSegment(f, "WALLS", DF_KIND_LAYER);
    char out[32];
    // Without a description the segment's own name is returned, so a caller always has something
    // to show for a valid segment.
    EXPECT_STREQ(DF_GetSegmentDescription(seg, out, sizeof out), "WALLS"); // none yet
    EXPECT_EQ(DF_SetSegmentDescription(seg, "Outer walls"), 1);
    EXPECT_EQ(entries(), Texts{"WALLS=Outer walls"});
    EXPECT_STREQ(DF_GetSegmentDescription(seg, out, sizeof out), "Outer walls");
    EXPECT_STREQ(DF_GetSegmentDescription(seg, out, 6), "Outer");
    // The call returns 1 although the value is over the 128-character limit. Only DF_Error tells
    // that it was refused, so callers cannot rely on the result alone.
    EXPECT_EQ(DF_SetSegmentDescription(seg, std::string(129, 'd').c_str()), 1); // refused inside
    EXPECT_EQ(DF_Error, 17);
    EXPECT_EQ(DF_SetSegmentDescription(seg, ""), 1); // an empty one shows the name again
    EXPECT_STREQ(DF_GetSegmentDescription(seg, out, sizeof out), "WALLS");

    strcpy(out, "junk");
    EXPECT_EQ(DF_SetSegmentDescription(nullptr, "x"), 0);
    // There is no segment whose name could stand in, so the buffer is emptied and no longer holds
    // "junk".
    EXPECT_STREQ(DF_GetSegmentDescription(nullptr, out, sizeof out), "");
}

TEST_F(Properties, InvalidHandles) {
    const DF_Rect r = {1, 2, 3, 4};
    const int32_t sp[2] = {1, 1};
    // Each entry is adjusted so that the expected outcome is 0: getters that return -1 add 1, and
    // setters that return 1 subtract 1. A new entry has to follow the same rule to fit the loop
    // below.
    const std::vector<std::pair<const char*, std::function<int64_t()>>> calls = {
        {"SetProperty", [] { return DF_SetProperty(nullptr, "$a", "1"); }},
        {"SetBool true", [] { return DF_SetBoolProperty(nullptr, "$a", 1); }},
        {"SetInt", [] { return DF_SetIntProperty(nullptr, "$a", 3); }},
        {"SetEnum", [] { return DF_SetEnumProperty(nullptr, "$a", 1, DF_TABLE_UNITS); }},
        {"SetRect", [&] { return DF_SetRectProperty(nullptr, "$a", &r); }},
        {"SetPaper", [] { return DF_SetPaper(nullptr, 2, nullptr); }},
        {"SetGrid", [&] { return DF_SetGrid(nullptr, 0, sp, 0); }},
        {"SetSnap", [&] { return DF_SetSnap(nullptr, 0, sp); }},
        {"SetHouseProperty", [] { return DF_SetHouseProperty(nullptr, nullptr); }},
        {"GetBool", [] { return DF_GetBoolProperty(nullptr, "$a"); }},
        {"GetInt", [] { return DF_GetIntProperty(nullptr, "$a"); }},
        {"GetUnits", [] { return DF_GetUnits(nullptr) + 1; }}, // -1
        {"GetPaper", [] { DF_Rect o; return DF_GetPaper(nullptr, &o) + 1; }}, // -1
        {"GetRect", [] { DF_Rect o; return DF_GetRectProperty(nullptr, "$a", &o); }},
        {"GetGrid", [] { int32_t s[2]; int16_t t; return DF_GetGrid(nullptr, s, &t); }},
        {"GetHouseProperty", [] { void* o; return DF_GetHouseProperty(nullptr, &o); }},
        {"GetProperty", [] { char o[4] = "zz"; DF_GetProperty(nullptr, "$a", o, 4); return o[0]; }},
        {"SetDefaults", [] { return iDF_SetDefaultProperties(nullptr, "T"); }},
        // Setters that end in a deletion succeed.
        {"SetBool false", [] { return DF_SetBoolProperty(nullptr, "$a", 0) - 1; }},
        {"SetInt 0", [] { return DF_SetIntProperty(nullptr, "$a", 0) - 1; }},
        {"Delete", [] { return DF_DeleteProperty(nullptr, "$a") - 1; }},
    };
    for (const auto& c : calls) {
        // The code is cleared before each call, so every call has to set 9 itself, including the
        // deletions that report success.
        DF_Error = 0;
        EXPECT_EQ(c.second(), 0) << c.first;
        EXPECT_EQ(DF_Error, 9) << c.first;
    }
}

TEST_F(Properties, DefaultsOfANewDrawingSurviveASave) {
    // The list is in byte order of the names, as entries() returns them. The limits form a square
    // with sides of 200 centred on 8388607, which is 2 to the power 23 minus 1.
    const Texts defaults = {
        "$background=16777215", "$curvesegments=15",     "$dimmark=arrow",
        "$dimtextwidth=1",      "$grid=1",               "$grid.threshold=8",
        "$grid.x=1",            "$grid.y=1",             "$limits.bottom=8388707",
        "$limits.left=8388507", "$limits.right=8388707", "$limits.top=8388507",
        "$name=CNVRTED",        "$paper=E",              "$paper.bottom=34",
        "$paper.right=44",      "$snap.x=1",             "$snap.y=1",
        "$units=english",       "$wallwidth=10",
    };
    int32_t words = f->size_words;
    ASSERT_EQ(iDF_SetDefaultProperties(f, "CNVRTED"), 1);
    EXPECT_EQ(entries(), defaults);
    // The drawing grows by exactly one block, which must hold the whole new segment. Longer or
    // additional defaults could need a second block and fail here.
    EXPECT_EQ(f->size_words, words + DF_BLOCK_WORDS); // all in one block

    ASSERT_TRUE(flush_drawing(f));
    DF_Close(f);
    f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(entries(), defaults);
    char name[16];
    EXPECT_STREQ(DF_GetName(f, name, sizeof name), "CNVRTED");
    DF_Rect limits{};
    EXPECT_EQ(DF_GetLimits(f, &limits), 1);
    EXPECT_EQ(limits.left, 8388507);
    EXPECT_EQ(limits.bottom, 8388707);
    // The stored name "E" is found at index 5 of the paper table, and the null rectangle asks for
    // the index alone.
    EXPECT_EQ(DF_GetPaper(f, nullptr), 5);
    EXPECT_EQ(DF_GetBackground(f), 0xFFFFFF);
    EXPECT_EQ(DF_GetWallWidth(f), 10);
    EXPECT_EQ(DF_GetDimTextWidth(f), 1);
    // Neither the text height nor the blueprint switch is among the defaults, so both read as 0
    // through their absent entries.
    EXPECT_EQ(DF_GetDimTextHeight(f), 0);
    EXPECT_EQ(DF_GetBlueprint(f), 0);
    EXPECT_EQ(DF_IsModified(f), 0); // reading found "attributes" as it was
}

} // namespace
