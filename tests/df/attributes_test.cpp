// Tests of the graphic attributes: setters that write a state record only for a change (against
// the end of the stream, or against the cursor in insert mode), getters, record-level setters
// that change one record alone, loaded segments, and a state record that finds no room.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "platform/platform.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;
using Record = std::vector<uint8_t>;
using Stream = std::vector<Record>;

// A record made of little-endian words, written out as the file layout gives it.
Record words(std::initializer_list<uint32_t> ws) {
    Record r(4 * ws.size());
    size_t i = 0;
    for (uint32_t w : ws) store_u32(r.data() + 4 * i++, w);
    return r;
}
uint32_t header(int kind) { return DF_RECORD_TAG | static_cast<uint32_t>(kind); }
Record state(int kind, int32_t v) { return words({header(kind), static_cast<uint32_t>(v)}); }
Record fill(int32_t style, int32_t color) {
    return words({header(27), static_cast<uint32_t>(style), static_cast<uint32_t>(color)});
}

class Attributes : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("a.dwg"));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
        seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
        ASSERT_NE(seg, nullptr);
    }
    void TearDown() override {
        pf_fault_disarm();
        DF_Close(f);
    }

    // Appends the points P1 (x = 1) and P2 (x = 2) and puts the cursor on P1.
    void two_points_cursor_on_first() {
        ASSERT_NE(put_point(seg, 1, 0), 0);
        ASSERT_NE(put_point(seg, 2, 0), 0);
        DF_Rewind(seg);
        ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT);
    }
    // The x of the point record at the cursor.
    int32_t cursor_x() { return load_i32(iDF_CursorRecord(seg).data() + 12); }
    // A property-block record of exactly `nwords` words.
    int32_t blob(int32_t nwords) {
        return put_record(seg, DF_REC_BLOB, 4 * nwords, {0, 0, 4 * nwords - 24});
    }
    // Appends empty blocks until the image holds `nwords` words, so that the block after them
    // needs a fresh image chunk.
    void pad_image_to(int32_t nwords) {
        while (f->size_words < nwords) ASSERT_NE(iDF_AppendBlock(f), 0);
        ASSERT_EQ(f->size_words, nwords);
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* seg = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Number attributes, one row each

struct NumberCase {
    const char* name;
    int kind;
    int (*set)(DF_Segment*, int32_t);
    int32_t (*get)(DF_Segment*);
    int (*set_record)(DF_Segment*, int32_t);
    int32_t DF_GraphicState::*field;
    int32_t reset;
    bool boxes; // a change makes the segment's box stale
};

const NumberCase kNumbers[] = {
    {"Attr20", 20, DF_SetAttr20, DF_GetAttr20, DF_SetRecordAttr20, &DF_GraphicState::attr20, 0,
     false},
    {"Attr21", 21, DF_SetAttr21, DF_GetAttr21, DF_SetRecordAttr21, &DF_GraphicState::attr21, 0,
     false},
    {"TextHeight", 22, DF_SetTextHeight, DF_GetTextHeight, DF_SetRecordTextHeight,
     &DF_GraphicState::text_height, 13, true},
    {"TextWidth", 23, DF_SetTextWidth, DF_GetTextWidth, DF_SetRecordTextWidth,
     &DF_GraphicState::text_width, 8, true},
    {"Color", 24, DF_SetColor, DF_GetColor, DF_SetRecordColor, &DF_GraphicState::color, 0, false},
    {"LineStyle", 25, DF_SetLineStyle, DF_GetLineStyle, DF_SetRecordLineStyle,
     &DF_GraphicState::line_style, 0, true},
    {"LineWeight", 26, DF_SetLineWeight, DF_GetLineWeight, DF_SetRecordLineWeight,
     &DF_GraphicState::line_weight, 0, true},
    {"Attr28", 28, DF_SetAttr28, DF_GetAttr28, DF_SetRecordAttr28, &DF_GraphicState::attr28, 0,
     false},
    {"Attr30", 30, DF_SetAttr30, DF_GetAttr30, DF_SetRecordAttr30, &DF_GraphicState::attr30, 0,
     false},
    {"Attr43", 43, DF_SetAttr43, DF_GetAttr43, DF_SetRecordAttr43, &DF_GraphicState::attr43, 0,
     false},
    {"Attr44", 44, DF_SetAttr44, DF_GetAttr44, DF_SetRecordAttr44, &DF_GraphicState::attr44, 0,
     false},
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class AttributesNumber : public Attributes, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(AttributesNumber, SetterWritesOneRecordOnlyForAChange) {
    const NumberCase& c = GetParam();
    const int32_t v = c.reset + 7;
    ASSERT_NE(put_point(seg, 1, 0), 0);
    const Stream before = stream_records(seg); // P1, end
    ASSERT_EQ(before.size(), 2u);

    seg->extents_stale = false;
    EXPECT_EQ(c.set(seg, c.reset), 1);
    EXPECT_EQ(stream_records(seg), before);
    EXPECT_FALSE(seg->extents_stale);

    EXPECT_EQ(c.set(seg, v), 1);
    EXPECT_EQ(stream_records(seg), (Stream{before[0], state(c.kind, v), before[1]}));
    EXPECT_EQ(seg->end_state.*c.field, v);
    EXPECT_EQ(seg->extents_stale, c.boxes);

    EXPECT_EQ(c.set(seg, v), 1); // in force at the end already
    EXPECT_EQ(stream_records(seg).size(), 3u);

    DF_SeekEnd(seg);
    EXPECT_EQ(c.get(seg), v);
}

TEST_P(AttributesNumber, RecordLevelSetterChangesOnlyTheCursorRecord) {
    const NumberCase& c = GetParam();
    const int32_t v = c.reset + 7;
    two_points_cursor_on_first();
    const Stream before = stream_records(seg); // P1, P2, end
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    seg->extents_stale = false;
    f->image_dirty = f->modified = false;

    EXPECT_EQ(c.set_record(seg, v), 1);
    EXPECT_EQ(cursor_x(), 1);
    EXPECT_EQ(c.get(seg), v);
    EXPECT_EQ(seg->end_state.*c.field, c.reset);
    EXPECT_EQ(seg->extents_stale, c.boxes);
    EXPECT_TRUE(f->image_dirty && f->modified);
    EXPECT_EQ(stream_records(seg), (Stream{state(c.kind, v), before[0], state(c.kind, c.reset),
                                           before[1], before[2]}));
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(c.get(seg), v);
    DF_NextPrimitive(seg);
    EXPECT_EQ(c.get(seg), c.reset);

    // The value the record has already: nothing to write.
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(c.set_record(seg, v), 1);
    EXPECT_EQ(stream_records(seg).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributesNumber, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The fill pair

TEST_F(Attributes, FillComparesAndWritesBothValues) {
    EXPECT_EQ(DF_SetFill(seg, 0, 0xFFFFFF), 1); // the reset pair
    EXPECT_EQ(seg->first, 0);                   // nothing written: no block yet
    EXPECT_EQ(DF_SetFill(seg, 0, 0), 1);        // the colour alone differs
    EXPECT_EQ(DF_SetFill(seg, 5, 0), 1);        // the style alone differs
    EXPECT_EQ(DF_SetFill(seg, 5, 0), 1);
    EXPECT_EQ(stream_records(seg), (Stream{fill(0, 0), fill(5, 0), words({header(2), 0})}));
    EXPECT_EQ(seg->end_state.fill_style, 5);
    EXPECT_EQ(seg->end_state.fill_color, 0);

    DF_SeekEnd(seg);
    int32_t color = -7;
    EXPECT_EQ(DF_GetFill(seg, &color), 5);
    EXPECT_EQ(color, 0);
    EXPECT_EQ(DF_GetFill(seg, nullptr), 5);
}

TEST_F(Attributes, RecordLevelFillRestoresBothValues) {
    ASSERT_EQ(DF_SetFill(seg, 2, 0x00FF00), 1);
    two_points_cursor_on_first();
    EXPECT_EQ(DF_SetRecordFill(seg, 2, 0x0000FF), 1);
    Stream s = stream_records(seg);
    ASSERT_EQ(s.size(), 6u); // fill, fill, P1, fill, P2, end
    EXPECT_EQ(s[1], fill(2, 0x0000FF));
    EXPECT_EQ(s[3], fill(2, 0x00FF00));
    int32_t color = 0;
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_GetFill(seg, &color), 2);
    EXPECT_EQ(color, 0x0000FF);
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_GetFill(seg, &color), 2);
    EXPECT_EQ(color, 0x00FF00);
}

// ---------------------------------------------------------------------------------------------
// Text attributes, one row each

struct TextCase {
    const char* name;
    int kind;
    int (*set)(DF_Segment*, const char*);
    char* (*get)(DF_Segment*, char*, size_t);
    int (*set_record)(DF_Segment*, const char*);
};

const TextCase kTexts[] = {
    {"Attr29", 29, DF_SetAttr29, DF_GetAttr29, DF_SetRecordAttr29},
    {"Attr31", 31, DF_SetAttr31, DF_GetAttr31, DF_SetRecordAttr31},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class AttributesText : public Attributes, public ::testing::WithParamInterface<TextCase> {
  protected:
    std::string get() {
        char out[200];
        GetParam().get(seg, out, sizeof out);
        return out;
    }
};

TEST_P(AttributesText, SetterWritesTheTextWithItsLength) {
    const TextCase& c = GetParam();
    EXPECT_EQ(c.set(seg, ""), 1); // the reset text
    EXPECT_EQ(seg->first, 0);
    EXPECT_EQ(c.set(seg, "abcde"), 1);
    EXPECT_EQ(c.set(seg, "abcde"), 1);
    // 8 + 5 + 1 bytes, rounded up to 16.
    EXPECT_EQ(stream_records(seg),
              (Stream{words({header(c.kind), 5, 0x64636261, 0x65}), words({header(2), 0})}));
    DF_SeekEnd(seg);
    EXPECT_EQ(get(), "abcde");

    char small[4] = "zzz";
    EXPECT_EQ(c.get(seg, small, sizeof small), small);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(c.get(seg, small, 0), small); // no room at all: untouched
    EXPECT_STREQ(small, "abc");
}

TEST_P(AttributesText, LongTextIsCutToTheFieldsRoom) {
    const TextCase& c = GetParam();
    const std::string text(200, 'x');
    EXPECT_EQ(c.set(seg, text.c_str()), 1);
    Stream s = stream_records(seg);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[0].size(), 140u); // 8 + 131 + 1
    EXPECT_EQ(load_u32(s[0].data() + 4), 131u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[0].data() + 8)), text.substr(0, 131));
    // A text that differs only past the room is the value in force already.
    EXPECT_EQ(c.set(seg, (text.substr(0, 131) + "yyy").c_str()), 1);
    EXPECT_EQ(stream_records(seg).size(), 2u);
    DF_SeekEnd(seg);
    EXPECT_EQ(get(), text.substr(0, 131));
}

TEST_P(AttributesText, RecordLevelSetterKeepsTheOldText) {
    const TextCase& c = GetParam();
    ASSERT_EQ(c.set(seg, "a longer old text"), 1);
    two_points_cursor_on_first();
    EXPECT_EQ(c.set_record(seg, "new"), 1);
    EXPECT_EQ(get(), "new");
    EXPECT_EQ(stream_records(seg).size(), 6u); // text, text, P1, text, P2, end
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(get(), "new");
    DF_NextPrimitive(seg);
    EXPECT_EQ(get(), "a longer old text");
    DF_SeekEnd(seg);
    EXPECT_EQ(get(), "a longer old text");
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributesText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Modes, positions and invalid handles

TEST_F(Attributes, RecordLevelTextHeightLeavesTheStreamAroundTheRecord) {
    two_points_cursor_on_first();
    const Stream before = stream_records(seg);
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    DF_SetInsertMode(seg, 1);
    EXPECT_EQ(DF_SetRecordTextHeight(seg, 20), 1);
    EXPECT_EQ(DF_GetInsertMode(seg), 1); // the caller's mode comes back
    EXPECT_EQ(cursor_x(), 1);
    EXPECT_EQ(stream_records(seg),
              (Stream{state(22, 20), before[0], state(22, 13), before[1], before[2]}));
    EXPECT_EQ(seg->end_state.text_height, 13);
}

TEST_F(Attributes, InsertModeComparesWithTheCursorState) {
    ASSERT_NE(put_point(seg, 1, 0), 0);
    ASSERT_EQ(DF_SetTextHeight(seg, 20), 1);
    ASSERT_NE(put_point(seg, 2, 0), 0);
    ASSERT_EQ(seg->end_state.text_height, 20);
    DF_Rewind(seg);
    ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT); // P1, text height 13
    const Stream before = stream_records(seg);
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    DF_SetInsertMode(seg, 1);

    EXPECT_EQ(DF_SetTextHeight(seg, 13), 1);
    EXPECT_EQ(stream_records(seg), before);

    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_SetTextHeight(seg, 30), 1); // in front of P1, the cursor on the new record
    EXPECT_EQ(iDF_RecordKind(iDF_CursorRecord(seg).data()), 22);
    EXPECT_EQ(seg->current.text_height, 13); // until a walk passes it
    EXPECT_EQ(seg->end_state.text_height, 20);
    Stream s = stream_records(seg);
    ASSERT_EQ(s.size(), before.size() + 1);
    EXPECT_EQ(s[0], state(22, 30));
}

TEST_F(Attributes, RecordLevelSetterNeedsAnItemRecord) {
    ASSERT_EQ(DF_SetTextHeight(seg, 20), 1);
    ASSERT_NE(put_point(seg, 1, 0), 0);
    const Stream before = stream_records(seg);

    DF_Rewind(seg); // before the first record
    EXPECT_EQ(DF_SetRecordTextHeight(seg, 30), 0);
    EXPECT_EQ(DF_SetRecordColor(seg, 30), 0);

    ASSERT_EQ(DF_Step(seg), 22); // on the state record, not yet applied
    EXPECT_EQ(seg->current.text_height, 13);
    EXPECT_EQ(DF_SetRecordTextHeight(seg, 30), 0);
    EXPECT_EQ(seg->current.text_height, 20); // the test applied it
    EXPECT_EQ(stream_records(seg), before);
}

TEST_F(Attributes, InvalidSegment) {
    DF_Segment released;
    released.magic[0] = '\0';
    for (DF_Segment* bad : {static_cast<DF_Segment*>(nullptr), &released}) {
        for (const NumberCase& c : kNumbers) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.get(bad), c.kind == 24 ? -1 : 0);
            EXPECT_EQ(c.set(bad, 1), 0);
            EXPECT_EQ(c.set_record(bad, 1), 0);
        }
        int32_t color = 7;
        EXPECT_EQ(DF_GetFill(bad, &color), -1);
        EXPECT_EQ(color, 7);
        EXPECT_EQ(DF_SetFill(bad, 1, 1), 0);
        EXPECT_EQ(DF_SetRecordFill(bad, 1, 1), 0);
        for (const TextCase& c : kTexts) {
            SCOPED_TRACE(c.name);
            char out[8] = "zzz";
            EXPECT_EQ(c.get(bad, out, sizeof out), out);
            EXPECT_STREQ(out, "");
            EXPECT_EQ(c.set(bad, "a"), 0);
            EXPECT_EQ(c.set_record(bad, "a"), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Loaded segments and placement failures

TEST_F(Attributes, LoadedSegmentComparesWithTheEndOfItsStream) {
    ASSERT_EQ(DF_SetTextHeight(seg, 20), 1);
    ASSERT_NE(put_point(seg, 1, 0), 0);
    ASSERT_TRUE(flush_drawing(f));
    DF_Close(f);
    f = DF_Open(tmp.file("a.dwg").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
    ASSERT_NE(seg, nullptr);
    ASSERT_TRUE(seg->loaded);
    const Stream before = stream_records(seg);

    EXPECT_EQ(DF_SetTextHeight(seg, 20), 1);
    EXPECT_EQ(stream_records(seg), before);
    EXPECT_EQ(DF_SetTextHeight(seg, 13), 1);
    Stream s = stream_records(seg);
    ASSERT_EQ(s.size(), before.size() + 1);
    EXPECT_EQ(s[s.size() - 2], state(22, 13));
}

TEST_F(Attributes, AppendWithoutRoomLeavesEndStateAsTheStreamEnds) {
    ASSERT_NE(put_point(seg, 1, 0), 0);
    pad_image_to(DF_CHUNK_WORDS);
    ASSERT_NE(blob(249), 0); // 5 + 249 words: the block has no room for another record
    const Stream before = stream_records(seg);

    pf_fault_arm(1); // the new block's image chunk
    EXPECT_EQ(DF_SetTextHeight(seg, 20), 0);
    EXPECT_TRUE(pf_fault_fired());
    EXPECT_EQ(seg->end_state.text_height, 13);
    EXPECT_EQ(stream_records(seg), before);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Error: Out of Memory!"});

    pf_fault_disarm(); // with memory again the value is written after all
    EXPECT_EQ(DF_SetTextHeight(seg, 20), 1);
    Stream s = stream_records(seg);
    ASSERT_EQ(s.size(), before.size() + 1);
    EXPECT_EQ(s[s.size() - 2], state(22, 20));
}

TEST_F(Attributes, RecordLevelWithoutRoomBehindTheRecordChangesNothing) {
    // Block A: a filler, P1 and a link to block B, with room in front of P1; block B: a record
    // that fills it, so the state record behind P1 needs a new block, the first of a new chunk.
    ASSERT_NE(blob(243), 0);
    ASSERT_NE(put_point(seg, 1, 0), 0);
    pad_image_to(DF_CHUNK_WORDS - DF_BLOCK_WORDS);
    ASSERT_NE(blob(DF_MAX_RECORD_WORDS), 0);
    ASSERT_EQ(f->size_words, DF_CHUNK_WORDS);
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT);

    pf_fault_arm(1);
    EXPECT_EQ(DF_SetRecordTextHeight(seg, 20), 0);
    EXPECT_TRUE(pf_fault_fired());
    EXPECT_EQ(cursor_x(), 1);
    EXPECT_EQ(DF_GetTextHeight(seg), 13);
    Stream s = stream_records(seg);
    ASSERT_EQ(s.size(), 5u); // filler, state, P1, filler, end
    EXPECT_EQ(s[1], state(22, 13));
    std::vector<int32_t> heights;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != 2) heights.push_back(DF_GetTextHeight(seg));
    EXPECT_EQ(heights, (std::vector<int32_t>{13, 13, 13}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Error: Out of Memory!"});
}

} // namespace
