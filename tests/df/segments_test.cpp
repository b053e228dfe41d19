// Tests of the segment directory: categories, creating and finding segments, walking the list,
// deleting and reordering with the entries kept in list order, and a drawing built through the
// store that comes back from its file unchanged.
#include <gtest/gtest.h>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Checks the segment functions from two sides: the linked list in memory, read by list(), and the
// entry records in the first segment's own stream, read by entries(). Both give "name/kind"
// strings, so a test changes the drawing and then expects the two to be equal. Each test gets a
// new drawing in its own temporary folder, and tests that replace f close the old drawing first,
// since TearDown closes whichever one f holds at the end. Several tests also save the list and
// expect the message log to stay empty.
class Segments : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("s.dwg"));
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when the ASSERT in SetUp has failed, and f is null then.
        if (f) DF_Close(f);
    }
    // A failed creation is recorded without stopping the test, so the result may be null. For a
    // name and kind that exist already, the call empties that segment and returns the same
    // pointer.
    DF_Segment* make(const char* name, int kind) {
        EXPECT_EQ(DF_CreateSegment(f, name, kind), 1);
        return DF_FindSegment(f, name, kind);
    }
    // "name/kind" of every segment in list order, and of every entry in stream order.
    std::vector<std::string> list() const {
        std::vector<std::string> v;
        // The walk starts at the first segment, which holds the entries and has one of its own, so
        // "segments/2" leads both lists.
        for (DF_Segment* s = f->first_segment; s; s = s->next)
            v.push_back(s->name + "/" + std::to_string(s->kind));
        return v;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> v;
        for (const auto& r : stream_records(f->first_segment)) {
            // The low six bits of the first byte tell the record kind; the upper two are masked
            // off so that they cannot hide an entry.
            if ((r[0] & 0x3f) != DF_REC_SEGENTRY) continue;
            // The name starts at byte 40 and its length is the word at byte 12, so no terminator
            // is relied on. The kind is the signed word at byte 36.
            std::string name(reinterpret_cast<const char*>(r.data() + 40), load_u32(r.data() + 12));
            v.push_back(name + "/" + std::to_string(load_i32(r.data() + 36)));
        }
        return v;
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
};

// A category comes from both name and kind: "POLY1" gives 2 as kind 4 but 0 as kind 3. Case counts
// ("poly" gives 0), one letter can be enough ("Z" gives 33), and a name that matches no prefix,
// such as "EB" or the empty one, gives 0.
TEST(Category, FirstMatchingPrefixOfSymbolNames) {
    struct {
        const char* name;
        int kind;
        int category;
    } cases[] = {
        {"POLY1", 4, 2}, {"POLY1", 3, 0}, {"CURVE", 4, 1},  {"CAB", 4, 26},   {"poly", 4, 0},
        {"SX", 4, 0},    {"GRP", 4, 4},   {"POLGON", 4, 3}, {"EXWALL", 4, 18}, {"EB", 4, 0},
        {"HF2", 4, 14},  {"Z", 4, 33},    {"", 4, 0},       {"DOOR", 2, 0},   {"DOOR", 4, 19},
    };
    for (auto& c : cases)
        EXPECT_EQ(iDF_SegmentCategory(c.name, c.kind), c.category) << c.name << "/" << c.kind;
}

TEST_F(Segments, CreateAddsOneEntryAndCreatingAgainEmpties) {
    DF_Segment* a = make("A", DF_KIND_LAYER);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->entry_word6, 1);
    EXPECT_EQ(a->entry_word7, -1);
    EXPECT_EQ(a->index, -1);
    put_point(a, 1, 1);
    EXPECT_NE(a->first, 0);
    EXPECT_EQ(make("A", DF_KIND_LAYER), a); // the same segment, emptied
    EXPECT_EQ(a->first, 0);
    // Though first is 0 again, the walk of an emptied segment still yields one record, of kind 2.
    EXPECT_EQ(walk_kinds(a), std::vector<int>{2});
    DF_Segment* a4 = make("A", DF_KIND_SYMBOL); // another kind: another segment
    EXPECT_NE(a4, a);
    // The name "A" has a category here because the kind is symbol; as a layer it would give 0.
    EXPECT_EQ(a4->category, 28);
    EXPECT_EQ(list(), (std::vector<std::string>{"segments/2", "A/3", "A/4"}));
    EXPECT_EQ(entries(), list());
    EXPECT_EQ(DF_CreateSegment(f, std::string(224, 'n').c_str(), 3), 0); // an entry cannot hold it
    EXPECT_EQ(DF_CreateSegment(nullptr, "x", 3), 0);
    EXPECT_EQ(DF_Error, 9);
}

TEST_F(Segments, EmptiedSegmentStartsFromTheResetState) {
    DF_Segment* a = make("A", DF_KIND_LAYER);
    // Set directly in the segment, with no record written, so that emptying the stream alone would
    // not undo it.
    a->end_state.text_height = 40; // as an append-mode setter leaves it
    make("A", DF_KIND_LAYER);
    EXPECT_EQ(a->end_state.text_height, 13);
}

// The list runs segments/2, A/3, S/4, B/3. A null segment starts from the end that the direction
// implies, and the last argument filters by kind: 1 accepts layers and symbols alike, while 3
// steps from A over S to B.
TEST_F(Segments, NextAndPreviousNeverReturnTheList) {
    DF_Segment* a = make("A", DF_KIND_LAYER);
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    DF_Segment* b = make("B", DF_KIND_LAYER);
    EXPECT_EQ(DF_NextSegment(f, nullptr, 1), a);
    EXPECT_EQ(DF_NextSegment(f, a, 3), b);
    EXPECT_EQ(DF_NextSegment(f, b, 1), nullptr);
    EXPECT_EQ(DF_PrevSegment(f, nullptr, 1), b);
    EXPECT_EQ(DF_PrevSegment(f, b, 4), s);
    EXPECT_EQ(DF_PrevSegment(f, a, 1), nullptr);
    // Asking for kind 2 outright does not bring out the first segment either.
    EXPECT_EQ(DF_PrevSegment(f, nullptr, 2), nullptr);
}

TEST_F(Segments, DeleteRemovesTheSegmentAndItsOwnEntry) {
    DF_Segment* x3 = make("X", DF_KIND_LAYER);
    // Same name, other kind: a deletion that matched entries by name alone could take X/3's entry
    // instead.
    DF_Segment* x4 = make("X", DF_KIND_SYMBOL);
    make("Y", DF_KIND_LAYER);
    ASSERT_EQ(DF_DeleteSegment(x4), 1);
    EXPECT_EQ(list(), (std::vector<std::string>{"segments/2", "X/3", "Y/3"}));
    EXPECT_EQ(entries(), list());
    // The segment that holds the entries cannot be deleted itself; the call returns 0.
    EXPECT_EQ(DF_DeleteSegment(f->first_segment), 0);
    EXPECT_TRUE(iDF_SaveSegmentList(f));
    EXPECT_TRUE(log.lines().empty());
    (void)x3;
}

// A renamed segment, or one whose kind changed, is deleted by its entry as it stands now: the
// entry follows the segment at once, not at the next save. Each case renames or re-kinds one
// layer, deletes the segments named in order, and expects every delete to succeed, the entries
// to match the list all along, and the saved drawing to hold what the walk shows.
TEST_F(Segments, RenamedOrRekindedSegmentIsDeletedByItsOwnEntry) {
    struct Case {
        const char* what;
        const char* rename; // the new name of L1, or null
        int kind;           // the new kind of L1, or 0
        std::vector<int> deletes; // 0: L1, 1: L2, in this order
        std::vector<std::string> left;
    };
    // Renaming L1 to "L2" leaves two entries reading "L2/3", so name and kind no longer tell them
    // apart. Both delete orders are tried: the list must shrink from two such layers to one and
    // then to none, with each call returning 1.
    const Case cases[] = {
        {"renamed to a new name", "L9", 0, {0}, {"segments/2", "L2/3"}},
        {"renamed to a longer name", "A LONGER NAME THAN BEFORE", 0, {0}, {"segments/2", "L2/3"}},
        {"renamed to the other layer's name, deleted first", "L2", 0, {0, 1}, {"segments/2"}},
        {"renamed to the other layer's name, the other deleted first", "L2", 0, {1, 0},
         {"segments/2"}},
        {"made a symbol", nullptr, DF_KIND_SYMBOL, {0}, {"segments/2", "L2/3"}},
        {"renamed and made a symbol", "L2", DF_KIND_SYMBOL, {1, 0}, {"segments/2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a new drawing under the same file name, so the one before must be
        // closed first.
        DF_Close(f);
        f = open_new_drawing(tmp.file("s.dwg"));
        ASSERT_NE(f, nullptr);
        // A braced list is evaluated from left to right, so L1 is sure to come before L2 in the
        // list.
        DF_Segment* segs[2] = {make("L1", DF_KIND_LAYER), make("L2", DF_KIND_LAYER)};
        put_point(segs[0], 1, 1);
        put_point(segs[1], 2, 2);
        if (c.rename) {
            ASSERT_EQ(DF_SetSegmentName(segs[0], c.rename), 1);
        }
        if (c.kind) {
            ASSERT_EQ(DF_SetSegmentKind(segs[0], c.kind), 1);
        }
        EXPECT_EQ(entries(), list());
        // The numbers index segs, so a segment is still reached by its pointer after its name or
        // kind has changed.
        for (int d : c.deletes) {
            EXPECT_EQ(DF_DeleteSegment(segs[d]), 1) << "deleting L" << d + 1;
            EXPECT_EQ(entries(), list());
        }
        EXPECT_EQ(list(), c.left);
        EXPECT_TRUE(iDF_SaveSegmentList(f));
        EXPECT_TRUE(log.lines().empty());
        const std::string saved = tmp.file("saved.drw");
        ASSERT_EQ(DF_SaveTo(f, saved.c_str(), nullptr), 1);
        DF_File* g = DF_OpenReadOnly(saved.c_str());
        ASSERT_NE(g, nullptr);
        // System segments are skipped on both sides, as a save writes some of its own; the
        // comparison covers layers and symbols. Where every layer was deleted, both vectors are
        // empty.
        std::vector<std::string> walked;
        for (DF_Segment* s = DF_NextSegment(f, nullptr, DF_KIND_ANY); s;
             s = DF_NextSegment(f, s, DF_KIND_ANY))
            if (s->kind != DF_KIND_SYSTEM) walked.push_back(s->name + "/" + std::to_string(s->kind));
        std::vector<std::string> reopened;
        for (DF_Segment* s = DF_NextSegment(g, nullptr, DF_KIND_ANY); s;
             s = DF_NextSegment(g, s, DF_KIND_ANY))
            if (s->kind != DF_KIND_SYSTEM) reopened.push_back(s->name + "/" + std::to_string(s->kind));
        EXPECT_EQ(reopened, walked);
        DF_Close(g);
        // Drops whatever the save and the reopening logged, so that the next case's check sees its
        // own messages.
        log.clear();
    }
}

// A rename keeps the entry's place and its other words, and a name no entry can hold is
// refused.
TEST_F(Segments, RenameRewritesTheEntryInItsPlace) {
    make("A", DF_KIND_LAYER);
    DF_Segment* b = make("B", DF_KIND_LAYER);
    make("C", DF_KIND_LAYER);
    DF_SetSegmentWord7(b, 77);
    ASSERT_TRUE(iDF_SaveSegmentList(f)); // the words reach the entry
    // The names grow from one character to 2, then to 40, then shrink to 1, so the entry must
    // change its length both ways without moving from between A and C.
    for (const std::string& name : {std::string("BB"), std::string(40, 'b'), std::string("D")}) {
        ASSERT_EQ(DF_SetSegmentName(b, name.c_str()), 1);
        EXPECT_EQ(list(), (std::vector<std::string>{"segments/2", "A/3", name + "/3", "C/3"}));
        EXPECT_EQ(entries(), list());
    }
    // A refused rename must change nothing: the segment and its entry both keep "D".
    EXPECT_EQ(DF_SetSegmentName(b, std::string(224, 'n').c_str()), 0);
    EXPECT_EQ(b->name, "D");
    EXPECT_EQ(entries(), list());
    // Byte 40 is the first letter of the name, and no other entry starts with D. The loop would
    // pass silently if none matched, but the comparison above has shown that D/3 is there. Its 77
    // was saved under the name "B" and has outlived three renames.
    for (const auto& r : stream_records(f->first_segment))
        if ((r[0] & 0x3f) == DF_REC_SEGENTRY && r[40] == 'D') {
            EXPECT_EQ(load_i32(r.data() + DF_ENTRY_WORD7), 77);
        }
    EXPECT_TRUE(iDF_SaveSegmentList(f));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Segments, ReorderingKeepsEntriesInListOrder) {
    DF_Segment* a = make("A", 3);
    DF_Segment* b = make("B", 3);
    make("S", 4);
    DF_Segment* c = make("C", 3);
    struct Step {
        int (*op)(DF_Segment*);
        DF_Segment* seg;
        std::vector<std::string> expected;
    } steps[] = {
        {DF_MoveSegmentLast, a, {"segments/2", "B/3", "S/4", "C/3", "A/3"}},
        {DF_MoveSegmentFirst, c, {"segments/2", "C/3", "B/3", "S/4", "A/3"}},
        {DF_MoveSegmentDown, b, {"segments/2", "C/3", "S/4", "A/3", "B/3"}},
        {DF_MoveSegmentUp, b, {"segments/2", "C/3", "S/4", "B/3", "A/3"}},
        {DF_MoveSegmentUp, b, {"segments/2", "B/3", "C/3", "S/4", "A/3"}},
        {DF_MoveSegmentDown, a, {"segments/2", "B/3", "C/3", "S/4", "A/3"}}, // already last
        {DF_MoveSegmentFirst, b, {"segments/2", "B/3", "C/3", "S/4", "A/3"}}, // already first
    };
    // The steps build on one another, each starting from the order the last one left. Up and down
    // go past the nearest segment of the same kind, not the nearest neighbour: in C/3, B/3, S/4,
    // A/3, moving B down passes S and A. Moving first stops behind segments/2, and a move that is
    // already at its end still returns 1.
    for (const Step& s : steps) {
        EXPECT_EQ(s.op(s.seg), 1);
        EXPECT_EQ(list(), s.expected);
        EXPECT_EQ(entries(), s.expected);
    }
    EXPECT_TRUE(iDF_SaveSegmentList(f));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Segments, FieldsAndNames) {
    DF_Segment* a = make("A", 3);
    EXPECT_EQ(DF_GetSegmentFile(a), f);
    DF_SetSegmentWord6(a, 0);
    DF_SetSegmentWord7(a, 5);
    EXPECT_EQ(DF_GetSegmentWord6(a), 0);
    EXPECT_EQ(DF_GetSegmentWord7(a), 5);
    EXPECT_EQ(DF_SetSegmentUserValue(a, 42), 42);
    EXPECT_EQ(DF_GetSegmentUserValue(a), 42);
    // Room for two characters and the terminator, so "LONGER" comes back cut to "LO" below.
    char buf[3] = "zz";
    EXPECT_STREQ(DF_GetSegmentName(a, buf, sizeof buf), "A");
    DF_SetSegmentName(a, "LONGER");
    EXPECT_STREQ(DF_GetSegmentName(a, buf, sizeof buf), "LO");
    // The starting values differ from the expected 3 and 0, so an output left unwritten would
    // show.
    int kind = 0, category = -1;
    DF_GetSegmentKindAndCategory(a, &kind, &category);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(category, 0);
}

TEST_F(Segments, DrawingComesBackFromItsFileUnchanged) {
    DF_Segment* a = make("WALLS", 3);
    DF_Segment* s = make("DOOR", 4);
    // A new segment has 1 here, so finding 0 after reopening proves that the word was stored.
    DF_SetSegmentWord6(a, 0);
    put_state(a, 24, 0xc00000);
    for (int i = 0; i < 300; ++i) put_point(a, i, -i); // more than one block
    put_point(s, 5, 5);
    std::vector<std::string> names = list();
    auto streams = [](DF_File* file) {
        std::vector<std::vector<std::vector<uint8_t>>> all;
        for (DF_Segment* seg = file->first_segment; seg; seg = seg->next)
            all.push_back(stream_records(seg));
        return all;
    };
    ASSERT_TRUE(flush_drawing(f));
    // Taken after the flush, so it already includes the two system segments that the save adds;
    // names was taken earlier and has them appended below.
    auto before = streams(f);
    std::vector<uint8_t> bytes = read_bytes(f->name);
    EXPECT_EQ(bytes.size() % 1024, 0u);
    // The size is kept in 4-byte words, and the file is filled up to whole units of 1024 bytes.
    EXPECT_EQ(bytes.size(), 4u * static_cast<size_t>(f->size_words));
    DF_Close(f);

    f = DF_Open(tmp.file("s.dwg").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    names.push_back("properties/2"); // written on every save
    names.push_back("walljoints/2");
    EXPECT_EQ(before.size(), names.size());
    EXPECT_EQ(list(), names);
    EXPECT_EQ(entries(), names);
    // The earlier pointers belong to the closed drawing, so the segment is looked up afresh.
    DF_Segment* walls = DF_FindSegment(f, "WALLS", 3);
    ASSERT_NE(walls, nullptr);
    EXPECT_EQ(walls->entry_word6, 0);
    EXPECT_TRUE(walls->loaded);
    EXPECT_EQ(streams(f), before);
    // The 300 points count; what put_state added before them does not.
    EXPECT_EQ(DF_CountPrimitives(walls), 300);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Segments, MoveSegmentRecordsMovesEveryItem) {
    DF_Segment* a = make("A", 3);
    put_point(a, 1, 2);
    // The listed words start at byte 4 of the record, so the third lies at byte 12: here x1 = 1,
    // which becomes 101 after the move by 100.
    put_record(a, DF_REC_LINE, 28, {0, 0, 1, 2, 3, 4});
    put_record(a, DF_REC_TEXT, 28, {0, 0, 2, 10, 20, 0x6968});
    put_record(a, DF_REC_KIND36, 44, {0, 0, 7, 1, 2, 3, 4, 50, 60, 8});
    ASSERT_EQ(DF_MoveSegmentRecords(a, 100, -100), 1);
    auto recs = stream_records(a);
    // Four records were put in, and one more follows them in the stream.
    ASSERT_EQ(recs.size(), 5u);
    auto w = [&](size_t r, size_t at) { return load_i32(recs[r].data() + at); };
    EXPECT_EQ(w(0, 12), 101);
    EXPECT_EQ(w(0, 16), -98);
    EXPECT_EQ(w(1, 12), 101);
    EXPECT_EQ(w(1, 24), -96);
    EXPECT_EQ(w(2, 12), 2); // the text's length stays
    EXPECT_EQ(w(2, 16), 110);
    EXPECT_EQ(w(2, 20), -80);
    EXPECT_EQ(w(3, 12), 7);  // first parameter stays
    EXPECT_EQ(w(3, 16), 101);
    EXPECT_EQ(w(3, 28), -96);
    EXPECT_EQ(w(3, 32), 50); // the spread stays
    // Moving the records does not bring the stored extents up to date; it marks them stale.
    EXPECT_TRUE(a->extents_stale);
}

} // namespace
