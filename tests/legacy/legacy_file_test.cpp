// Tests of the legacy reader: loading with every failure, the segment list, the cursor and its
// attribute state, and hostile files that must end a walk or the load without misbehaving.
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "df/df_internal.h"
#include "platform/platform.h"
#include "tests/support/damaged_drawings.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

class Legacy : public ::testing::Test {
  protected:
    void SetUp() override { DF_Error = 0; }

    // Writes `bytes` as a file and loads it.
    LegacyFile* load(const std::vector<uint8_t>& bytes, const std::string& name = "plan.drw") {
        path_ = tmp.file(name);
        write_bytes(path_, bytes);
        return LegacyLoad(path_.c_str());
    }

    // Every step of a segment as its kind, up to and including the first 2.
    static std::vector<int> steps(LegacySegment* seg) {
        std::vector<int> kinds;
        LegacyRewind(seg);
        for (int k = 0; k != 2 && kinds.size() < 1000;) kinds.push_back(k = LegacyStep(seg));
        return kinds;
    }
    static std::vector<int> primitives(LegacySegment* seg) {
        std::vector<int> kinds;
        LegacyRewind(seg);
        for (int k = 0; k != 2 && kinds.size() < 1000;) kinds.push_back(k = LegacyNextRecord(seg));
        return kinds;
    }

    TempDir tmp;
    MessageLog log;
    std::string path_;
};

// ---------------------------------------------------------------------------------------------
// Loading

struct LoadFailure {
    const char* what;
    std::vector<uint8_t> bytes; // empty with `absent`: no file at all
    bool absent;
    const char* message;
    int32_t error; // DF_Error afterwards; the test starts it at 33
};

std::vector<uint8_t> starting_with(const std::string& s, size_t size) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), size));
    return b;
}

class LoadFailures : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFailures, ReportAndLeaveTheFileAlone) {
    const LoadFailure& c = GetParam();
    TempDir tmp;
    MessageLog log;
    std::string path = tmp.file("plan.drw");
    if (!c.absent) write_bytes(path, c.bytes);
    DF_Error = 33;
    EXPECT_EQ(LegacyLoad(path.c_str()), nullptr) << c.what;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(DF_Error, c.error) << c.what;
    if (!c.absent) {
        EXPECT_EQ(read_bytes(path), c.bytes) << c.what;
    }
    EXPECT_EQ(tmp.entries().size(), c.absent ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailures,
    ::testing::Values(
        LoadFailure{"missing file", {}, true, "DF Convert Error: File access error", 5},
        LoadFailure{"255 bytes", starting_with(LEGACY_ID_V10, 255), false,
                    "DF Convert Error: Cannot read block", 6},
        LoadFailure{"current format", dft::df_skeleton(), false,
                    "DF Convert Error: File has been converted to 2.0 format", 33},
        LoadFailure{"another header", starting_with("DF V1.1 2-D Drawing File\r\n", 300), false,
                    "DF Convert Error: Invalid Drawing File", 8}));

TEST_F(Legacy, NullPathIsReported) {
    EXPECT_EQ(LegacyLoad(nullptr), nullptr);
    EXPECT_EQ(DF_Error, 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Convert Error: Path to file is null."});
}

TEST_F(Legacy, OnlyTheFirst22CharactersIdentifyTheFormat) {
    for (const char* id : {"DF V1.0 2-D Drawing Fi?!", "DF V0.3 2-D Drawing File\r\n"}) {
        std::vector<uint8_t> b = LegacyBuilder().build();
        std::memcpy(b.data(), id, std::strlen(id));
        LegacyFile* f = load(b);
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(LegacyCheckFile(f), 1);
        LegacyClose(f);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Legacy, BlocksCoverTheFileWithAnEmptyOneAfterAWholeMultiple) {
    std::vector<uint8_t> b = LegacyBuilder().build();
    b.resize(8192, 0);
    b[8191] = 0x77;
    LegacyFile* f = load(b);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bytes.size(), 3u * 4096);
    EXPECT_EQ(f->bytes[8191], 0x77);
    EXPECT_EQ(f->file_length, 8192u);
    EXPECT_EQ(f->fd, -1);
    EXPECT_EQ(f->name, path_);
    LegacyClose(f);
}

// Every fault of the load fails it with its report: nothing is ever taken for a shorter file,
// and running out of memory is a result, not the end of the process.
TEST_F(Legacy, EveryLoadFaultIsReported) {
    LegacyBuilder lb;
    size_t seg = lb.segment("L", LEGACY_KIND_LAYER);
    for (int i = 0; i < 600; ++i) lb.add(seg, lline(1, 2, 3, 4)); // two blocks
    std::vector<uint8_t> b = lb.build();
    path_ = tmp.file("a.drw");
    write_bytes(path_, b);
    struct Fault {
        unsigned cls;
        int n;
        const char* message;
        int32_t error;
    } faults[] = {
        {PF_FAULT_OPEN, 1, "DF Convert Error: File access error", 5},
        {PF_FAULT_ALLOC, 1, "DF Convert Error: calloc failed", 4}, // the header copy
        {PF_FAULT_READ, 1, "DF Convert Error: Cannot read block", 6}, // the header
        {PF_FAULT_ALLOC, 2, "DF Error: Out of Memory!", 4},           // the blocks
        {PF_FAULT_READ, 2, "DF Convert Error: Cannot read block", 6}, // the blocks
    };
    for (const Fault& fault : faults) {
        log.clear();
        DF_Error = 0;
        pf_fault_arm(fault.n, fault.cls);
        EXPECT_EQ(LegacyLoad(path_.c_str()), nullptr) << fault.message;
        EXPECT_TRUE(pf_fault_fired()) << fault.message;
        pf_fault_disarm();
        EXPECT_EQ(log.lines(), std::vector<std::string>{fault.message});
        EXPECT_EQ(DF_Error, fault.error) << fault.message;
    }
    EXPECT_EQ(read_bytes(path_), b);
    // Without faults the same file loads, in two reads.
    pf_fault_arm(0, PF_FAULT_READ);
    LegacyFile* f = LegacyLoad(path_.c_str());
    EXPECT_EQ(pf_fault_calls(), 2);
    pf_fault_disarm();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->file_length, b.size());
    LegacyClose(f);
}

// A FIFO (with no writer, which must not block the load), a device and a folder are refused.
TEST_F(Legacy, OnlyRegularFilesAreRead) {
    std::string fifo = tmp.file("fifo.drw");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), tmp.path()}) {
        log.clear();
        EXPECT_EQ(LegacyLoad(path.c_str()), nullptr) << path;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Convert Error: Not a regular file"})
            << path;
        EXPECT_EQ(DF_Error, DF_ERR_FILE_ACCESS);
    }
}

// A segment the caller is done with gives its blocks back; what other segments hold stays
// readable, even in a block the two share.
TEST_F(Legacy, ReleasedSegmentsGiveBackOnlyWhatIsTheirsAlone) {
    LegacyBuilder lb;
    size_t a = lb.segment("A", LEGACY_KIND_LAYER);
    size_t b = lb.segment("B", LEGACY_KIND_LAYER);
    for (int i = 0; i < 3000; ++i) lb.add(a, lline(1, 2, 3, static_cast<int16_t>(i + 1)));
    lb.add(b, {lpoint(7, 8), lcircle(1, 2, 3)});
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    LegacySegment* sa = LegacyFindSegment(f, "A", LEGACY_KIND_LAYER);
    LegacySegment* sb = LegacyFindSegment(f, "B", LEGACY_KIND_LAYER);
    std::vector<uint32_t> blocks = sa->blocks;
    ASSERT_GE(blocks.size(), 6u);
    // B's stream starts in A's last block: that block is shared and must stay.
    uint32_t shared = blocks.back();
    ASSERT_EQ(lb.first_record_offset(b) / LEGACY_BLOCK_SIZE, shared);
    std::vector<uint8_t> shared_bytes(f->bytes.begin() + shared * LEGACY_BLOCK_SIZE,
                                      f->bytes.begin() + (shared + 1) * LEGACY_BLOCK_SIZE);
    std::vector<int> before = primitives(sb);
    EXPECT_EQ(before, (std::vector<int>{4, 8, 2}));

    LegacyReleaseSegment(sa);
    EXPECT_EQ(primitives(sa), std::vector<int>{2}); // no records any more
    EXPECT_EQ(primitives(sb), before);
    EXPECT_TRUE(std::equal(shared_bytes.begin(), shared_bytes.end(),
                           f->bytes.begin() + shared * LEGACY_BLOCK_SIZE));
    // A block of A alone, between two others of A alone, went back and reads as zeros.
    uint32_t inner = blocks[3];
    ASSERT_NE(inner, 0u);
    size_t middle = size_t{inner} * LEGACY_BLOCK_SIZE + LEGACY_BLOCK_SIZE / 2;
    EXPECT_TRUE(std::all_of(f->bytes.begin() + middle, f->bytes.begin() + middle + 64,
                            [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(log.lines().empty());
    LegacyClose(f);
}

// ---------------------------------------------------------------------------------------------
// Segment list

TEST_F(Legacy, SegmentListFollowsTheDirectory) {
    LegacyBuilder lb;
    size_t a = lb.segment("WALLS", LEGACY_KIND_LAYER, -3);
    lb.segment("DOOR", LEGACY_KIND_SYMBOL, 7);
    size_t c = lb.segment("EMPTY", LEGACY_KIND_LAYER);
    lb.add(a, lline(1, 2, 3, 4));
    lb.add(1, lpoint(5, 6));
    (void)c; // no records: first-record offset 0
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);

    LegacySegment* first = f->first_segment;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "segments");
    EXPECT_EQ(LegacySegmentKind(first), 2);

    std::vector<std::string> names;
    for (LegacySegment* s = LegacyNextSegment(f, nullptr, 1); s; s = LegacyNextSegment(f, s, 1))
        names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"WALLS", "DOOR", "EMPTY"}));
    std::vector<std::string> layers;
    for (LegacySegment* s = LegacyNextSegment(f, nullptr, 3); s; s = LegacyNextSegment(f, s, 3))
        layers.push_back(s->name);
    EXPECT_EQ(layers, (std::vector<std::string>{"WALLS", "EMPTY"}));

    EXPECT_EQ(LegacyFindSegment(f, "segments", 1), first); // find can return the first
    EXPECT_EQ(LegacyFindSegment(f, "segments", 3), nullptr);
    LegacySegment* walls = LegacyFindSegment(f, "WALLS", 3);
    ASSERT_NE(walls, nullptr);
    EXPECT_EQ(LegacyFindSegment(f, "walls", 1), nullptr); // exact names
    EXPECT_EQ(LegacySegmentValue(walls), -3);
    EXPECT_EQ(LegacySegmentValue(LegacyFindSegment(f, "DOOR", 4)), 7);
    EXPECT_TRUE(walls->extents_pending);

    LegacySegment* empty = LegacyFindSegment(f, "EMPTY", 3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->first, 0u);
    EXPECT_FALSE(empty->extents_pending);
    EXPECT_EQ(steps(empty), std::vector<int>{2});
    EXPECT_EQ(LegacyStep(empty), 2);

    char buf[4];
    LegacySegmentName(walls, buf, sizeof buf);
    EXPECT_STREQ(buf, "WAL");
    EXPECT_TRUE(log.lines().empty());
    LegacyClose(f);
}

TEST_F(Legacy, InvalidHandlesGiveNothing) {
    EXPECT_EQ(LegacyCheckFile(nullptr), 0);
    EXPECT_EQ(DF_Error, 9);
    EXPECT_EQ(LegacyNextSegment(nullptr, nullptr, 1), nullptr);
    LegacySegment dead;
    std::memset(dead.tag, 0, sizeof dead.tag);
    EXPECT_EQ(LegacyRewind(&dead), 0);
    EXPECT_EQ(LegacyStep(&dead), 2);
    EXPECT_EQ(LegacyNextRecord(&dead), 2);
    EXPECT_EQ(LegacySegmentKind(&dead), 0);
    char buf[8] = "x";
    LegacySegmentName(&dead, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

// ---------------------------------------------------------------------------------------------
// Cursor

TEST_F(Legacy, NextRecordAppliesAttributesAndFollowsLinks) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lattr16(26, 3), lline(1, 2, 3, 4)});
    lb.break_block(s); // a link record to the next block
    lb.add(s, lcircle(10, 10, 5));
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(lb.stream(s).links.size(), 1u);
    LegacySegment* seg = LegacyFindSegment(f, "L", 3);
    LegacyRewind(seg);
    EXPECT_EQ(LegacyNextRecord(seg), 5);
    EXPECT_EQ(seg->attrs.line_weight, 3);
    EXPECT_EQ(LegacyCurrentRecord(seg).size(), 10u);
    EXPECT_EQ(LegacyNextRecord(seg), 8);
    EXPECT_EQ(seg->cursor, lb.record_offset(s, 2));
    EXPECT_EQ(LegacyNextRecord(seg), 2);
    EXPECT_EQ(LegacyNextRecord(seg), 2);
    EXPECT_EQ(LegacyStep(seg), 2);

    // A plain step stops at attribute records too, but never at a link.
    EXPECT_EQ(steps(seg), (std::vector<int>{26, 5, 8, 2}));
    EXPECT_EQ(seg->record_number, 3); // the link counts as a record stepped over

    // A rewind restores the defaults.
    LegacyRewind(seg);
    EXPECT_EQ(seg->cursor, 0u);
    EXPECT_EQ(seg->record_number, -1);
    EXPECT_EQ(seg->attrs.line_weight, 0);
    EXPECT_EQ(seg->attrs.text_height, 13);
    EXPECT_EQ(seg->attrs.text_width, 8);
    EXPECT_EQ(seg->attrs.fill_color, 15);
    EXPECT_TRUE(log.lines().empty());
    LegacyClose(f);
}

TEST_F(Legacy, EveryAttributeRecordSetsItsField) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lattr16(20, -20), lattr16(21, 21), lattr16(22, 22), lattr16(23, 23),
               lattr16(24, 4), lattr16(25, 25), lattr16(26, 26), lfill(2, 9),
               lattr32(28, 280000), lattr_text(29, std::string(200, 'n')), lattr32(30, -30),
               lattr_text(31, "thirty-one"), lattr_text(33, "first"), lattr_text(33, "second"),
               lattr16(35, 270), lraw(43, {0xff, 0xff}), lattr32(44, 44), lpoint(1, 1)});
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    LegacySegment* seg = LegacyFindSegment(f, "L", 3);
    ASSERT_EQ(primitives(seg), (std::vector<int>{4, 2}));
    const LegacyAttributes& a = seg->attrs;
    EXPECT_EQ(a.attr20, -20);
    EXPECT_EQ(a.attr21, 21);
    EXPECT_EQ(a.text_height, 22);
    EXPECT_EQ(a.text_width, 23);
    EXPECT_EQ(a.color, 4);
    EXPECT_EQ(a.line_style, 25);
    EXPECT_EQ(a.line_weight, 26);
    EXPECT_EQ(a.fill_style, 2);
    EXPECT_EQ(a.fill_color, 9);
    EXPECT_EQ(a.attr28, 280000);
    EXPECT_EQ(std::string(a.attr29.data()), std::string(131, 'n')); // cut to the field's room
    EXPECT_EQ(a.attr30, -30);
    EXPECT_STREQ(a.attr31.data(), "thirty-one");
    EXPECT_TRUE(a.has_attr33);
    EXPECT_EQ(a.attr33, "second"); // replaces the text held before
    EXPECT_EQ(a.text_angle, 270);
    EXPECT_EQ(a.attr43, 0xffff); // unsigned
    EXPECT_EQ(a.attr44, 44);
    LegacyRewind(seg);
    EXPECT_FALSE(seg->attrs.has_attr33);
    LegacyClose(f);
}

TEST_F(Legacy, PrimitiveKindsIncludeEveryNonAttributeKind) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lraw(17, {0, 0, 0, 0}), lproperty("$a", "1"), lraw(34, {1, 2, 3, 4}),
               lraw(42, {}), lraw(3, std::vector<uint8_t>(17, 0)), lpoint(2, 2)});
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(primitives(LegacyFindSegment(f, "L", 3)), (std::vector<int>{17, 32, 34, 42, 3, 4, 2}));
    LegacyClose(f);
}

TEST(LegacyRecordSize, ByKind) {
    MessageLog log;
    struct {
        std::vector<uint8_t> rec;
        uint32_t size;
    } cases[] = {
        {{5, 0}, 10},
        {{12, 0}, 20},
        {{13, 0, 1, 0, 2, 0, 'a', 'b', 'c', 0}, 10},      // 6 + text + NUL
        {{14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 13},   // 12 + empty name + NUL
        {{38, 0}, 28},
        {{39, 0}, 30},
        {{0, 0}, 0},
        {{45, 0}, 0},
        {{50, 0}, 0},
        {{13, 0, 1, 0, 2, 0, 'a', 'b', 'c'}, 0}, // no NUL within the room
        {{12, 0}, 0},                            // room of 2 only (tested with room = size)
    };
    for (auto& c : cases) {
        size_t room = c.rec.size() == 2 && c.size == 0 && c.rec[0] == 12 ? 2 : 4096;
        std::vector<uint8_t> buf(4096, 0);
        std::copy(c.rec.begin(), c.rec.end(), buf.begin());
        if (c.rec[0] == 13 && c.rec.size() == 9) { // text without NUL: fill the room with 'x'
            std::fill(buf.begin() + 6, buf.end(), 'x');
        }
        log.clear();
        EXPECT_EQ(LegacyRecordSize(buf.data(), room), c.size) << int(c.rec[0]);
        EXPECT_EQ(log.lines().size(), c.size == 0 ? 1u : 0u) << int(c.rec[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// Files cut short

// The load fills the last block up with zeros, which complete an end record the file holds only
// the start of: a file that ends inside a record is damaged all the same, once, and its walks
// read what a whole file gives. A file that holds each record whole is sound, whatever its length.
TEST_F(Legacy, AFileEndingInsideARecordIsCutShort) {
    struct Cut {
        std::string what;
        LegacyBuilder drawing;
        int cut; // bytes taken off the end; negative: zeros added
        const char* first; // "" for a sound file
    };
    LegacyBuilder last_block_alone = small_layer_drawing();
    last_block_alone.break_block(1); // S's end record alone in the last block
    LegacyBuilder no_streams;
    no_streams.segment("EMPTY", LEGACY_KIND_LAYER);
    std::vector<Cut> cuts = {
        {"whole", small_layer_drawing(), 0, ""},
        {"zeros after the last end record", small_layer_drawing(), -3, ""},
        {"end record alone in a short last block", last_block_alone, 0, ""},
        {"end record alone in a last block, cut", last_block_alone, 4,
         "file cut short in segment S"},
        {"directory alone, cut", no_streams, 2, "file cut short in the segment directory"},
    };
    for (int n = 1; n <= 5; ++n)
        cuts.push_back({"cut " + std::to_string(n) + " into the last end record",
                        small_layer_drawing(), n, "file cut short in segment S"});
    for (Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> whole = c.drawing.build();
        std::vector<uint8_t> b = whole;
        b.resize(static_cast<size_t>(static_cast<long>(b.size()) - c.cut), 0);
        log.clear();
        LegacyFile* f = load(b);
        ASSERT_NE(f, nullptr);
        const bool damaged = *c.first != '\0';
        EXPECT_EQ(LegacyDamageCount(f), damaged ? 1u : 0u);
        EXPECT_STREQ(LegacyFirstDamage(f), c.first);
        EXPECT_EQ(log.lines().empty(), !damaged);
        for (const char* name : {"L", "S"}) {
            LegacySegment* seg = LegacyFindSegment(f, name, LEGACY_KIND_ANY);
            if (seg == nullptr) continue;
            EXPECT_EQ(primitives(seg), (*name == 'L' ? std::vector<int>{5, 13, 8, 2}
                                                     : std::vector<int>{5, 2}));
        }
        EXPECT_EQ(LegacyDamageCount(f), damaged ? 1u : 0u); // walks meet it again, not anew
        LegacyClose(f);
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile files: each ends the walk (or the load) with the reader's own report, never reads
// outside the loaded bytes and never hangs.

struct Hostile {
    const char* what;
    // Damages a sound file of one layer "L" holding a line, a text and a circle, whose
    // builder knows the layout.
    void (*damage)(std::vector<uint8_t>& b, const LegacyBuilder& lb);
    std::vector<int> walk;                 // LegacyNextRecord results on "L"
    // During load and walk: the load reports what its offset fix-up meets, the walk again.
    std::vector<std::string> reports;
    // What the file's damage record holds afterwards: distinct problems and the first.
    uint64_t problems;
    const char* first;
    bool segment_listed = true;
};

class HostileFiles : public ::testing::TestWithParam<Hostile> {};

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

TEST_P(HostileFiles, EndTheWalk) {
    const Hostile& c = GetParam();
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lline(1, 2, 3, 4), ltext(5, 6, "room"), lcircle(7, 8, 9)});
    std::vector<uint8_t> b = lb.build();
    c.damage(b, lb);
    TempDir tmp;
    MessageLog log;
    std::string path = tmp.file("h.drw");
    write_bytes(path, b);
    LegacyFile* f = LegacyLoad(path.c_str());
    ASSERT_NE(f, nullptr) << c.what;
    LegacySegment* seg = LegacyFindSegment(f, "L", 3);
    if (!c.segment_listed) {
        EXPECT_EQ(seg, nullptr) << c.what;
    } else {
        ASSERT_NE(seg, nullptr) << c.what;
        std::vector<int> kinds;
        LegacyRewind(seg);
        for (int k = 0; k != 2 && kinds.size() < 100;) kinds.push_back(k = LegacyNextRecord(seg));
        EXPECT_EQ(kinds, c.walk) << c.what;
        EXPECT_EQ(LegacyNextRecord(seg), 2) << c.what; // stays ended
        // After the walk ended, asking for the current record (as every decoder does) reports
        // nothing more: the reports below are those of the load and the walk alone.
        LegacyCurrentRecord(seg);
    }
    EXPECT_EQ(log.lines(), c.reports) << c.what;
    EXPECT_EQ(LegacyDamageCount(f), c.problems) << c.what;
    EXPECT_STREQ(LegacyFirstDamage(f), c.first) << c.what;
    EXPECT_EQ(read_bytes(path), b) << c.what;
    LegacyClose(f);
}

const std::string kInternal = "DF Error: Internal Error!";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFiles,
    ::testing::Values(
        Hostile{"sound", [](std::vector<uint8_t>&, const LegacyBuilder&) {}, {5, 13, 8, 2}, {}, 0, ""},
        Hostile{"truncated inside the second record",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    b.resize(lb.record_offset(0, 1) + 3);
                },
                // the missing bytes read as zeros: the text is "" and ends past the file's
                // end, then kind 0 follows, which has no size
                {5, 13, 2},
                {kInternal, kInternal, kInternal, kInternal}, 2, "file cut short in segment L"},
        Hostile{"first record offset outside the file",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    put_u32(b, lb.entry_offset(0) + 2, 0x7fff0000);
                },
                {2},
                {kInternal, kInternal}, 1, "position outside the file in the segment directory"},
        Hostile{"link to outside the file",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    size_t at = lb.record_offset(0, 1);
                    b[at] = 1; // the text becomes a link record
                    b[at + 1] = 0;
                    put_u32(b, at + 2, 0x00ffffff);
                },
                {5, 2},
                {kInternal}, 1, "position outside the file in segment L"},
        Hostile{"link to itself",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    size_t at = lb.record_offset(0, 1);
                    b[at] = 1;
                    b[at + 1] = 0;
                    put_u32(b, at + 2, static_cast<uint32_t>(at));
                },
                {5, 2},
                {kInternal, kInternal}, 1, "link cycle in segment L"},
        Hostile{"link to offset 0 ends the stream like an end record",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    size_t at = lb.record_offset(0, 1);
                    b[at] = 1;
                    b[at + 1] = 0;
                    put_u32(b, at + 2, 0);
                },
                {5, 2},
                {}, 0, ""},
        Hostile{"directory entry pointing into the middle of a record",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    // the line's x2 (3) reads as the header of a directory entry whose name ends
                    // inside the circle; its "offsets" lie outside the file and the walk goes
                    // on from inside the circle to a record of kind 0
                    put_u32(b, lb.entry_offset(0) + 2, lb.record_offset(0, 0) + 6);
                },
                {3, 8, 2},
                {kInternal, kInternal, kInternal, kInternal}, 3, "position outside the file in segment L"},
        Hostile{"kind without a size",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    b[lb.record_offset(0, 1)] = 45;
                },
                {5, 2},
                {kInternal, kInternal}, 1, "record without a size in segment L"},
        Hostile{"text without its NUL up to the end of the block",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    size_t at = lb.record_offset(0, 1) + 6;
                    b.resize(8192, 0);
                    std::fill(b.begin() + static_cast<long>(at), b.begin() + 4096, 'x');
                },
                {5, 2},
                {kInternal, kInternal}, 1, "text without its end in segment L"},
        Hostile{"directory entry name without its NUL drops the rest of the directory",
                [](std::vector<uint8_t>& b, const LegacyBuilder& lb) {
                    size_t at = lb.entry_offset(0) + 18;
                    b.resize(4096, 0);
                    std::fill(b.begin() + static_cast<long>(at), b.end(), 'n');
                },
                {},
                {kInternal, kInternal}, 1, "text without its end in the segment directory",
                false}));

} // namespace
