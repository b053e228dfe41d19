// tests/support/legacy_builder_test.cpp -- the builder's layout, checked on the bytes it writes.
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sample_plan.h"

namespace dft {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the builder by reading its output back with a small decoder of its own, so that a layout
// mistake in the builder is not repeated by the check. The readers take little-endian numbers and
// texts at file offsets, record_size() derives a record's length from its kind, and walk() uses
// both to follow a stream through its links to the end record. The tests build a drawing, walk the
// directory, take each segment's first offset from there or from the builder's accessors, and
// compare positions and bytes. Offsets asked of a builder are valid once its build() has run.
uint16_t u16(const Bytes& f, uint32_t at) {
    return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8);
}
// The high half is widened before the shift; as a plain int, a value of 0x8000 or more shifted by
// 16 would not fit.
uint32_t u32(const Bytes& f, uint32_t at) {
    return u16(f, at) | static_cast<uint32_t>(u16(f, at + 2)) << 16;
}
int kind_at(const Bytes& f, uint32_t at) {
    return f.at(at) & 0x3f;
}
// at() checks the first byte alone, so a NUL has to follow within the file.
std::string text_at(const Bytes& f, uint32_t at) {
    return reinterpret_cast<const char*>(&f.at(at));
}
// `at + n` must not pass the end of the file, since iterators are not checked the way at() is.
Bytes slice(const Bytes& f, uint32_t at, size_t n) {
    return Bytes(f.begin() + at, f.begin() + at + n);
}

// Record sizes by kind, as the format defines them (0: no size); kinds with a text give the
// offset where the NUL-terminated text starts.
uint32_t record_size(const Bytes& f, uint32_t at) {
    static const uint8_t fixed[46] = {0, 6, 6, 0, 6,  10, 10, 10, 8, 10, 12, 14, 20, 0, 0, 2,
                                      2, 6, 4, 4, 4,  4,  4,  4,  4, 4,  4,  6,  6,  0, 6, 0,
                                      0, 0, 6, 4, 22, 22, 28, 30, 0, 4,  2,  4,  6,  0};
    const int kind = kind_at(f, at);
    int text = 0;
    switch (kind) {
    case 3:
        text = 18;
        break;
    case 13:
        text = 6;
        break;
    case 14:
        text = 12;
        break;
    case 29:
    case 31:
    case 32:
    case 33:
        text = 2;
        break;
    case 40:
        text = 14;
        break;
    default:
        // Kinds of 46 and above have no table entry and count as unsized, which walk() reports as
        // a failure.
        return kind < 46 ? fixed[kind] : 0;
    }
    // Text offset, characters and NUL: an entry named "segments" takes 18 + 8 + 1 = 27 bytes.
    return static_cast<uint32_t>(text +
                                 std::strlen(reinterpret_cast<const char*>(&f.at(at + text))) + 1);
}

struct Walk {
    std::vector<uint32_t> records; // every record but links, the end record last
    std::vector<uint32_t> links;
};

// Follows a stream from `first` to its end record, failing the test when a record is unsized,
// leaves the file or crosses a 4096-byte boundary.
Walk walk(const Bytes& f, uint32_t first) {
    Walk w;
    uint32_t at = first;
    // A link may point backwards, so a damaged stream could loop for ever; the bound turns that
    // into a test failure.
    for (int guard = 0; guard < 100000; ++guard) {
        const uint32_t size = record_size(f, at);
        EXPECT_NE(size, 0u) << "unsized record at " << at;
        EXPECT_LE(at + size, f.size()) << "record at " << at << " leaves the file";
        // A record may end exactly on the boundary: a link at 4090 gives 4090 + 6 = 4096.
        EXPECT_LE(at % 4096 + size, 4096u) << "record at " << at << " crosses a block boundary";
        // The EXPECT checks above record a failure but do not stop, and ASSERT cannot be used in a
        // function that returns a value. Without this return a size of 0 would keep the walk in
        // place.
        if (size == 0 || at + size > f.size()) return w;
        // A link is noted apart and not counted among the records, so the indexes in `records`
        // match the order in which records were added.
        if (kind_at(f, at) == 1) {
            w.links.push_back(at);
            at = u32(f, at + 2);
            continue;
        }
        // Added before the test for the end record, so a complete walk has the end record's offset
        // at the back.
        w.records.push_back(at);
        if (kind_at(f, at) == 2) return w;
        at += size;
    }
    ADD_FAILURE() << "stream does not end";
    return w;
}

TEST(LegacyBuilder, HeaderIdentifiesVersionAndCarriesTag) {
    struct Case {
        LegacyVersion version;
        const char* tag; // null: none
        std::string id;
    };
    const Case cases[] = {
        {LegacyVersion::V10, nullptr, "DF V1.0 2-D Drawing File\r\n"},
        {LegacyVersion::V03, "TAG-15-CHARS-XY", "DF V0.3 2-D Drawing File\r\n"},
    };
    for (const Case& c : cases) {
        LegacyBuilder b(c.version);
        if (c.tag) b.header_tag(c.tag);
        const Bytes f = b.build();
        // Starting from zeros makes the comparison cover the whole header: the 26 bytes of
        // identification, the gap up to offset 32, the tag and all that follows it.
        Bytes expect(256, 0);
        std::memcpy(expect.data(), c.id.data(), c.id.size());
        if (c.tag) {
            const std::string t = std::string(c.tag) + "\r\x1a\n";
            std::memcpy(expect.data() + 32, t.data(), t.size());
        }
        EXPECT_EQ(slice(f, 0, 256), expect) << c.id;
    }
}

TEST(LegacyBuilder, DirectoryListsItselfThenSegmentsInOrder) {
    LegacyBuilder b;
    const size_t walls = b.segment("WALLS", 3, -2);
    const size_t sym = b.segment("SYM", 4);
    const size_t empty = b.segment("E", 3, 7);
    // "SYM" gets neither a record nor with_stream(), so the three segments cover a stream with a
    // record, no stream, and a stream of just an end record.
    b.add(walls, lline(1, 2, 3, 4)).with_stream(empty);
    const Bytes f = b.build();

    const Walk dir = walk(f, 256);
    // The directory's own entry, three segments and the end record.
    ASSERT_EQ(dir.records.size(), 5u);
    EXPECT_TRUE(dir.links.empty());
    EXPECT_EQ(dir.records[0], 256u);
    // The own entry starts at 256, so its first-record field is at 258, its segment kind at 272
    // and its name at 274.
    EXPECT_EQ(u16(f, 256), 3u);
    EXPECT_EQ(u32(f, 258), 256u);
    EXPECT_EQ(u16(f, 272), 2u);
    EXPECT_EQ(text_at(f, 274), "segments");

    struct Entry {
        size_t seg;
        const char* name;
        uint16_t kind;
        uint16_t value;
    };
    // The value -2 is stored in two's complement and reads back unsigned as 0xfffe.
    const Entry entries[] = {{walls, "WALLS", 3, 0xfffe}, {sym, "SYM", 4, 0}, {empty, "E", 3, 7}};
    for (size_t i = 0; i < 3; ++i) {
        const Entry& e = entries[i];
        const uint32_t at = dir.records[i + 1];
        EXPECT_EQ(b.entry_offset(e.seg), at);
        EXPECT_EQ(kind_at(f, at), 3);
        EXPECT_EQ(u32(f, at + 2), b.first_record_offset(e.seg));
        EXPECT_EQ(u16(f, at + 10), e.value);
        EXPECT_EQ(u16(f, at + 16), e.kind);
        EXPECT_EQ(text_at(f, at + 18), e.name);
    }
    EXPECT_EQ(kind_at(f, dir.records[4]), 2);

    // The streams follow the directory; a segment without records has none.
    const uint32_t first = b.first_record_offset(walls);
    // The directory's end record takes 6 bytes and the first stream follows without a gap.
    EXPECT_EQ(first, dir.records[4] + 6);
    EXPECT_EQ(slice(f, first, 10), lline(1, 2, 3, 4).bytes);
    EXPECT_EQ(kind_at(f, first + 10), 2);
    EXPECT_EQ(b.first_record_offset(sym), 0u);
    // "WALLS" takes 10 bytes of line and 6 of end record, so the next stream is 16 further on; its
    // lone end record closes the file at 22.
    EXPECT_EQ(b.first_record_offset(empty), first + 16);
    EXPECT_EQ(kind_at(f, first + 16), 2);
    EXPECT_EQ(f.size(), first + 22u);
}

TEST(LegacyBuilder, RecordHelpersWriteTheFormatsLayouts) {
    struct Case {
        LRec rec;
        Bytes bytes;
    };
    // Bytes are written out by hand, low byte first, so they do not depend on the helpers. The
    // angle -90, for example, is 0xffa6 and appears as a6 ff.
    const Case cases[] = {
        {llink(0x12345678), {0x01, 0, 0x78, 0x56, 0x34, 0x12}},
        {lend(), {0x02, 0, 0, 0, 0, 0}},
        {lentry(0x1000, -1, 4, "D", 0x2000),
         {0x03, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 4, 0, 'D', 0}},
        {lpoint(1, -2), {0x04, 0, 1, 0, 0xfe, 0xff}},
        {lline(1, 2, 3, 0x1234), {0x05, 0, 1, 0, 2, 0, 3, 0, 0x34, 0x12}},
        {lbox(9, 1, 2, 3, 4), {0x09, 0, 1, 0, 2, 0, 3, 0, 4, 0}},
        {lcircle(1, 2, 3), {0x08, 0, 1, 0, 2, 0, 3, 0}},
        {larc(1, 2, 3, 45, -90), {0x0a, 0, 1, 0, 2, 0, 3, 0, 45, 0, 0xa6, 0xff}},
        {lquad({1, 2, 3, 4, 5, 6, 7, 8}, 9),
         {0x0c, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}},
        {ltext(3, 4, "ab"), {0x0d, 0, 3, 0, 4, 0, 'a', 'b', 0}},
        {linstance(5, 6, 90, "D"), {0x0e, 0, 5, 0, 6, 0, 90, 0, 0, 0, 0, 0, 'D', 0}},
        {lproperty("$a", "1"), {0x20, 0, '$', 'a', '=', '1', 0}},
        {lkind36(2, 1, 2, 3, 4, -5, 6, 7, 8, 9),
         {0x24, 0, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0xfb, 0xff, 6, 0, 7, 0, 8, 0, 9, 0}},
        {lattr16(26, -1), {0x1a, 0, 0xff, 0xff}},
        {lfill(2, 15), {0x1b, 0, 2, 0, 15, 0}},
        {lattr32(44, 0x12345678), {0x2c, 0, 0x78, 0x56, 0x34, 0x12}},
        {lattr_text(33, "x"), {0x21, 0, 'x', 0}},
        {lraw(45, {7}), {0x2d, 0, 7}},
        {lpoint(0, 0).flags(0xa5).hidden(), {0x84, 0xa5, 0, 0, 0, 0}},
        {lpoint(0, 0).hidden().hidden(false), {0x04, 0, 0, 0, 0, 0}},
        {lpoint(0, 0).header(0x1244), {0x44, 0x12, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rec.bytes, c.bytes) << "kind " << c.rec.kind();
    // Kinds 27 and 5 do exist but have layouts of their own, lfill() and lline(), so these helpers
    // must refuse them.
    EXPECT_THROW(lattr16(27, 0), std::invalid_argument);
    EXPECT_THROW(lbox(5, 0, 0, 0, 0), std::invalid_argument);
}

// A leading text of 0 to 9 characters shifts the 10-byte lines after it, so that the block
// ends fall at every distance from the last line that fits.
TEST(LegacyBuilder, StreamsRunOnThroughLinkRecordsAtBlockEnds) {
    for (size_t pad = 0; pad < 10; ++pad) {
        SCOPED_TRACE(pad);
        LegacyBuilder b;
        const size_t seg = b.segment("L", 3);
        std::vector<LRec> added{ltext(1, 2, std::string(pad, 'x'))};
        // The running number in x1 makes each line distinct, so a lost, doubled or swapped record
        // shows up in the comparison below.
        for (int i = 0; i < 900; ++i)
            added.push_back(lline(static_cast<int16_t>(i), 0, 0, 0));
        for (const LRec& r : added)
            b.add(seg, r);
        const Bytes f = b.build();

        const Walk w = walk(f, b.first_record_offset(seg));
        ASSERT_EQ(w.records.size(), added.size() + 1);
        // The stream starts at 309 and 900 lines need 9000 bytes. The first block takes 376 or 377
        // lines depending on `pad`, the second 409 (4090 / 10), and the rest fit in the third,
        // which makes two links.
        EXPECT_EQ(w.links.size(), 2u);
        EXPECT_EQ(b.stream(seg).links, w.links);
        for (size_t i = 0; i < added.size(); ++i) {
            EXPECT_EQ(slice(f, w.records[i], added[i].bytes.size()), added[i].bytes) << i;
            EXPECT_EQ(b.record_offset(seg, i), w.records[i]);
            // Every record leaves room for a link record before the block ends.
            EXPECT_LE(w.records[i] % 4096 + added[i].bytes.size() + 6, 4096u) << i;
        }
        for (const uint32_t link : w.links) {
            const uint32_t target = u32(f, link + 2);
            // A link leads to the very next boundary, so no block is skipped.
            EXPECT_EQ(target, (link / 4096 + 1) * 4096);
            // The line moved to the next block would not have fit with a link after it.
            EXPECT_GT(link + 10 + 6, target) << "link at " << link;
        }
        // Nothing follows the 6-byte end record; the last block is not padded.
        EXPECT_EQ(f.size(), w.records.back() + 6u);
    }
}

TEST(LegacyBuilder, BreakBlockMovesTheNextRecordToAFreshBlock) {
    LegacyBuilder b;
    const size_t s = b.segment("S", 3);
    const size_t t = b.segment("T", 3);
    // The breaks are stored as 0, 1 and 1: one before the first point and two between the points.
    // The second of that pair leaves a block holding nothing but a link.
    b.break_block(s).add(s, lpoint(1, 1)).break_block(s).break_block(s).add(s, lpoint(2, 2));
    // This break comes after the last record, so it moves the end record alone.
    b.add(t, lpoint(3, 3)).break_block(t);
    const Bytes f = b.build();

    const Walk ws = walk(f, b.first_record_offset(s));
    const uint32_t first = b.first_record_offset(s);
    // The link at `first` leads to 4096, where the 6-byte point puts the next link at 4102. That
    // one leads to 8192, whose link leads on to 12288.
    EXPECT_EQ(ws.links, (std::vector<uint32_t>{first, 4096 + 6, 8192}));
    EXPECT_EQ(u32(f, first + 2), 4096u);
    EXPECT_EQ(ws.records, (std::vector<uint32_t>{4096, 12288, 12288 + 6}));
    EXPECT_EQ(slice(f, 12288, 6), lpoint(2, 2).bytes);

    const Walk wt = walk(f, b.first_record_offset(t));
    // S ends at 12288 + 6 + 6 = 12300, where T's point lies; its link then sends the end record to
    // 16384.
    EXPECT_EQ(wt.records, (std::vector<uint32_t>{12288 + 12, 16384}));
    EXPECT_EQ(f.size(), 16384u + 6);
}

TEST(LegacyBuilder, StreamTooCloseToABlockEndStartsInTheNextBlock) {
    // Directory: 256 + 27 ("segments") + 20 ("A") + 20 ("B") + 6 = 329. 376 lines and A's end
    // record end at 329 + 3760 + 6 = 4095, leaving no room for B's first line.
    LegacyBuilder b;
    const size_t a = b.segment("A", 3);
    const size_t bs = b.segment("B", 3);
    for (int i = 0; i < 376; ++i)
        b.add(a, lline(1, 1, 1, 1));
    b.add(bs, lline(2, 2, 2, 2));
    const Bytes f = b.build();

    EXPECT_EQ(b.first_record_offset(a), 329u);
    const Walk wa = walk(f, b.first_record_offset(a));
    EXPECT_TRUE(wa.links.empty());
    // The last line starts at 4079 with 17 bytes of room and needs 16, so it stays and the end
    // record goes to 4089.
    EXPECT_EQ(wa.records.back(), 4089u);
    // B needs 10 + 6 bytes and one is left. The directory entry itself names 4096, so A's walk
    // meets no link.
    EXPECT_EQ(b.first_record_offset(bs), 4096u);
    EXPECT_EQ(slice(f, 4096, 10), lline(2, 2, 2, 2).bytes);
}

TEST(LegacyBuilder, DirectoryRunsOnThroughALinkRecord) {
    LegacyBuilder b;
    // Entries of 27 bytes fill the first block exactly: 256 + 142 * 27 = 4090, and the link's 6
    // bytes end on 4096. The other 59 entries fit in the second block, hence one link.
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "LAYER%03d", i);
        b.add(b.segment(name, 3), lpoint(static_cast<int16_t>(i), 0));
    }
    const Bytes f = b.build();

    const Walk dir = walk(f, 256);
    // The directory's own entry, 200 segments and the end record; the link is kept apart.
    ASSERT_EQ(dir.records.size(), 202u);
    EXPECT_EQ(dir.links.size(), 1u);
    for (size_t i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "LAYER%03zu", i);
        EXPECT_EQ(text_at(f, dir.records[i + 1] + 18), name);
        const uint32_t first = u32(f, dir.records[i + 1] + 2);
        // Also shows that the placeholder 0 was replaced, including in entries that lie beyond the
        // link.
        EXPECT_GT(first, dir.records.back());
        EXPECT_EQ(slice(f, first, 6), lpoint(static_cast<int16_t>(i), 0).bytes);
    }
}

TEST(LegacyBuilder, PropertiesAreSortedInByteOrderAheadOfAddedRecords) {
    LegacyBuilder b;
    const size_t layer = b.segment("L", 3);
    // The names differ in letter case, in length after a common prefix and in bytes above 0x7f,
    // and "$a" comes twice with its values in order.
    b.property("$units", "english")
        .property("$\xc3\xa9", "e")
        .property("$limits.top", "0")
        .property("$a", "1")
        .property("$Limits", "x")
        .property("$limits", "y")
        .property("$a", "2");
    const size_t attrs = b.attributes();
    b.add(attrs, lattr16(24, 3));
    const Bytes f = b.build();

    // "attributes" is created by the first property() call, after "L", and so takes the index
    // after it.
    EXPECT_EQ(attrs, layer + 1);
    EXPECT_EQ(text_at(f, b.entry_offset(attrs) + 18), "attributes");
    EXPECT_EQ(u16(f, b.entry_offset(attrs) + 16), 2u);
    // 'L' sorts before 'a', a prefix before the longer name, and the byte 0xc3 after ASCII, which
    // a signed comparison would put first.
    const char* expect[] = {"$Limits=x",     "$a=1",           "$a=2",       "$limits=y",
                            "$limits.top=0", "$units=english", "$\xc3\xa9=e"};
    const Walk w = walk(f, b.first_record_offset(attrs));
    // Seven properties, the added attribute record and the end record.
    ASSERT_EQ(w.records.size(), 9u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(kind_at(f, w.records[i]), 32);
        EXPECT_EQ(text_at(f, w.records[i] + 2), expect[i]);
    }
    EXPECT_EQ(slice(f, w.records[7], 4), lattr16(24, 3).bytes);

    // An "attributes" segment made by the caller is the one that takes the properties.
    LegacyBuilder own;
    // The name and kind 2 together let attributes() find this segment, so property() below does
    // not make a second one.
    const size_t mine = own.segment("attributes", 2);
    own.segment("L", 3);
    own.property("$name", "n");
    const Bytes g = own.build();
    EXPECT_EQ(own.attributes(), mine);
    EXPECT_EQ(walk(g, 256).records.size(), 4u); // "segments", "attributes", "L", end
    EXPECT_EQ(text_at(g, own.first_record_offset(mine) + 2), "$name=n");
}

TEST(LegacyBuilder, SamplePlanIsWellFormedAndMatchesTheShippedFile) {
    const Bytes f = build_sample_plan();
    const Walk dir = walk(f, 256);
    struct Seg {
        const char* name;
        uint16_t kind;
        uint16_t value;
    };
    const Seg expect[] = {
        {"segments", 2, 0}, {"attributes", 2, 0}, {"DOOR", 4, 0}, {"WALLS", 3, 1}, {"ROOMS", 3, 0}};
    // Checked with ASSERT because the loop below indexes dir.records by the expected segments.
    ASSERT_EQ(dir.records.size(), std::size(expect) + 1);
    size_t links = 0;
    for (size_t i = 0; i < std::size(expect); ++i) {
        const uint32_t at = dir.records[i];
        EXPECT_EQ(text_at(f, at + 18), expect[i].name);
        EXPECT_EQ(u16(f, at + 16), expect[i].kind);
        EXPECT_EQ(u16(f, at + 10), expect[i].value);
        // Each segment here must have a stream, since an offset of 0 would send the walk into the
        // header text. The first entry names 256, so the directory is walked once more.
        const Walk w = walk(f, u32(f, at + 2));
        if (expect[i].name == std::string("WALLS")) links = w.links.size();
    }
    // Requires the sample's "WALLS" stream to run past a block end, so that the shipped file
    // contains a link record.
    EXPECT_GE(links, 1u);
    // Compares all bytes, so any change to the builder's layout or to the plan also means writing
    // the sample file again.
    EXPECT_EQ(read_bytes(std::string(DF_SOURCE_DIR) + "/samples/plan.drw"), f)
        << "samples/plan.drw is stale: run make_sample samples/plan.drw";
}

} // namespace
} // namespace dft
