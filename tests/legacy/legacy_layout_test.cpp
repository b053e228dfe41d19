// Tests of the record layouts (legacy/legacy_layout.h) and the decoder over them: a record of
// every kind, made by the builder, decodes to what it was made of and measures its own size,
// alone and as the load's walk hands it out; the offsets the load checks are found through the
// table.
#include "legacy/legacy_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// A record as built, and what decoding it must give back.
struct Built {
    LRec rec;
    std::vector<int32_t> fields; // in record order
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::string text;
};

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// `before` zero bytes, then `name` and its NUL.
std::vector<uint8_t> with_name(size_t before, const std::string& name) {
    std::vector<uint8_t> p(before + name.size() + 1, 0);
    std::copy(name.begin(), name.end(), p.begin() + static_cast<std::ptrdiff_t>(before));
    return p;
}

// One record of every kind that has a size, each with other values, so that a field read from
// the wrong place shows. The kinds that are only stepped over have fields of no known meaning
// (their payload is zeros) and decode to no field.
std::vector<Built> every_kind(uint32_t instance_offset) {
    std::vector<Built> b = {
        {llink(0x00012345), {0x12345}, {}, ""},
        {lend(), {}, {}, ""},
        {lentry(0x2000, -7, 3, "WALLS", 0x3000), {0x2000, 0x3000, -7, 3}, {}, "WALLS"},
        {lpoint(11, -12), {11, -12}, {{11, -12}}, ""},
        {lline(1, 2, 3, 4), {1, 2, 3, 4}, {{1, 2}, {3, 4}}, ""},
        {lbox(6, 5, 6, 7, 8), {5, 6, 7, 8}, {{5, 6}, {7, 8}}, ""},
        {lbox(7, -9, 10, 11, -12), {-9, 10, 11, -12}, {{-9, 10}, {11, -12}}, ""},
        {lcircle(100, 200, 30), {100, 200, 30}, {{100, 200}}, ""},
        {lbox(9, 13, 14, 15, 16), {13, 14, 15, 16}, {{13, 14}, {15, 16}}, ""},
        {larc(21, 22, 23, -90, 180), {21, 22, 23, -90, 180}, {{21, 22}}, ""},
        {lraw(11, zeros(12)), {}, {}, ""},
        {lquad({31, 32, 33, 34, 35, 36, 37, 38}, -39),
         {31, 32, 33, 34, 35, 36, 37, 38, -39},
         {{31, 32}, {33, 34}, {35, 36}, {37, 38}},
         ""},
        {ltext(40, 50, "Hall"), {40, 50}, {{40, 50}}, "Hall"},
        {linstance(60, 70, 270, "DOOR", instance_offset),
         {60, 70, 270, static_cast<int32_t>(instance_offset)},
         {{60, 70}},
         "DOOR"},
        {lraw(15, {}), {}, {}, ""},
        {lraw(16, {}), {}, {}, ""},
        {lraw(17, zeros(4)), {}, {}, ""},
        {lraw(18, zeros(2)), {}, {}, ""},
        {lraw(19, zeros(2)), {}, {}, ""},
        {lfill(3, 12), {3, 12}, {}, ""},
        {lattr32(28, -100000), {-100000}, {}, ""},
        {lattr_text(29, "hatch"), {}, {}, "hatch"},
        {lattr32(30, 70000), {70000}, {}, ""},
        {lattr_text(31, "dashes"), {}, {}, "dashes"},
        {lproperty("$limits.top", "12"), {}, {}, "$limits.top=12"},
        {lattr_text(33, "owned"), {}, {}, "owned"},
        {lraw(34, {0x78, 0x56, 0x34, 0x12}), {0x12345678}, {}, ""},
        {lkind36(2, 10, 20, 30, 40, 5, -6, 7, 8, 9),
         {2, 10, 20, 30, 40, 5, -6, 7, 8, 9},
         {{10, 20}, {30, 40}, {5, -6}},
         ""},
        {lraw(37, zeros(20)), {}, {}, ""},
        {lraw(38, zeros(26)), {}, {}, ""},
        {lraw(39, zeros(28)), {}, {}, ""},
        {lraw(40, with_name(12, "forty")), {}, {}, "forty"},
        {lraw(41, {0xfe, 0xff}), {-2}, {}, ""},
        {lraw(42, {}), {}, {}, ""},
        {lattr16(43, -2), {65534}, {}, ""}, // unsigned
        {lattr32(44, 123456789), {123456789}, {}, ""},
    };
    int16_t v = -300;
    for (int k : {20, 21, 22, 23, 24, 25, 26, 35}) {
        b.push_back({lattr16(k, v), {v}, {}, ""});
        v = static_cast<int16_t>(v + 77);
    }
    // Header bits on every other record: the flags byte, and the hidden bit.
    for (size_t i = 0; i < b.size(); ++i)
        if (i % 2 == 1) b[i].rec.flags(static_cast<uint8_t>(0x40 + i)).hidden();
    return b;
}

// What decoding `rec` gave, compared with what was built.
void expect_decodes_as_built(std::span<const uint8_t> rec, const Built& b) {
    LegacyRecordFields f;
    ASSERT_EQ(LegacyDecodeRecord(rec, &f), 1);
    EXPECT_EQ(f.kind, b.rec.kind());
    EXPECT_EQ(f.flags, b.rec.bytes[1]);
    EXPECT_EQ(f.hidden, b.rec.kind() != LEGACY_REC_END && (b.rec.bytes[0] & 0x80) != 0);
    const LegacyKindLayout& l = LEGACY_LAYOUT[static_cast<size_t>(f.kind)];
    EXPECT_EQ(std::vector<int32_t>(f.v, f.v + l.count), b.fields);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t i = 0; i < l.pairs; ++i) pairs.push_back({f.x(i), f.y(i)});
    EXPECT_EQ(pairs, b.pairs);
    EXPECT_EQ(std::string(f.text), b.text);
}

class LegacyLayoutTest : public ::testing::Test {
  protected:
    LegacyFile* load(const std::vector<uint8_t>& bytes) {
        path_ = tmp.file("d.drw");
        write_bytes(path_, bytes);
        return LegacyLoad(path_.c_str());
    }

    TempDir tmp;
    MessageLog log;
    std::string path_;
};

// Every kind with a size: its record decodes to what it was built of, measures its own size,
// and cut by one byte decodes to nothing. The kinds without a size decode to nothing, with
// their header word read.
TEST_F(LegacyLayoutTest, EveryKindDecodesAsBuiltAndMeasuresItsSize) {
    std::set<int> covered;
    for (const Built& b : every_kind(0x1234)) {
        SCOPED_TRACE(b.rec.kind());
        covered.insert(b.rec.kind());
        const std::vector<uint8_t>& bytes = b.rec.bytes;
        expect_decodes_as_built(bytes, b);

        // Followed by bytes that are no NUL, in a block of its own.
        std::vector<uint8_t> block(LEGACY_BLOCK_SIZE, 0xff);
        std::copy(bytes.begin(), bytes.end(), block.begin());
        EXPECT_EQ(LegacyRecordSize(block.data(), block.size()), bytes.size());

        LegacyRecordFields f;
        EXPECT_EQ(LegacyDecodeRecord(std::span(bytes).first(bytes.size() - 1), &f), 0);
    }
    for (int kind = 0; kind < 64; ++kind) {
        if (covered.count(kind)) continue;
        SCOPED_TRACE(kind);
        EXPECT_EQ(LEGACY_LAYOUT[static_cast<size_t>(kind)].sizing, LegacySizing::None);
        const uint8_t rec[] = {static_cast<uint8_t>(kind | 0x80), 0x21, 0, 0, 0, 0, 0, 0};
        LegacyRecordFields f;
        EXPECT_EQ(LegacyDecodeRecord(rec, &f), 0);
        EXPECT_EQ(f.kind, kind);
        EXPECT_EQ(f.flags, 0x21);
        EXPECT_TRUE(f.hidden);
    }
    EXPECT_TRUE(log.lines().empty());
}

// The same records in a drawing: the load's walk hands each out whole, across a block
// boundary too, and each decodes as built; the directory entries decode to the segments the
// builder laid out.
TEST_F(LegacyLayoutTest, LoadedRecordsDecodeAsBuilt) {
    std::vector<Built> built;
    for (Built& b : every_kind(300))
        if (b.rec.kind() > LEGACY_REC_ENTRY) built.push_back(std::move(b));
    LegacyBuilder lb;
    size_t layer = lb.segment("L", LEGACY_KIND_LAYER, 5);
    size_t door = lb.segment("DOOR", LEGACY_KIND_SYMBOL, -6);
    for (size_t i = 0; i < built.size(); ++i) {
        if (i == built.size() / 2) lb.break_block(layer);
        lb.add(layer, built[i].rec);
    }
    lb.add(door, lpoint(1, 1));
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(lb.stream(layer).links.empty());

    LegacySegment* seg = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    ASSERT_NE(seg, nullptr);
    LegacyRewind(seg);
    for (const Built& b : built) {
        SCOPED_TRACE(b.rec.kind());
        ASSERT_EQ(LegacyStep(seg), b.rec.kind());
        expect_decodes_as_built(LegacyCurrentRecord(seg), b);
    }
    EXPECT_EQ(LegacyStep(seg), LEGACY_REC_END);

    // The directory's own entry first, then one for each segment made.
    auto entry = [](uint32_t first, int16_t value, int16_t kind, const std::string& name) {
        return Built{lentry(first, value, kind, name),
                     {static_cast<int32_t>(first), 0, value, kind}, {}, name};
    };
    const std::vector<Built> entries = {
        entry(LEGACY_DIRECTORY_OFFSET, 0, LEGACY_KIND_SYSTEM, "segments"),
        entry(lb.first_record_offset(layer), 5, LEGACY_KIND_LAYER, "L"),
        entry(lb.first_record_offset(door), -6, LEGACY_KIND_SYMBOL, "DOOR"),
    };
    LegacySegment* dir = f->first_segment;
    LegacyRewind(dir);
    for (const Built& e : entries) {
        SCOPED_TRACE(e.text);
        ASSERT_EQ(LegacyStep(dir), LEGACY_REC_ENTRY);
        expect_decodes_as_built(LegacyCurrentRecord(dir), e);
    }
    EXPECT_EQ(LegacyStep(dir), LEGACY_REC_END);
    EXPECT_EQ(LegacyDamageCount(f), 0u);
    EXPECT_TRUE(log.lines().empty());
    LegacyClose(f);
}

// The file offsets records hold that the load checks: one outside the file is reported, counted
// once each, and cleared in the loaded bytes (the file stays as it was); every other field of
// those records reads as stored.
TEST_F(LegacyLayoutTest, LoadClearsHeldOffsetsOutsideTheFile) {
    LegacyBuilder lb;
    size_t layer = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(layer, {lpoint(1, 2), linstance(60, 70, 90, "DOOR", 0x7fff0000), lpoint(3, 4)});
    lb.add(lb.segment("DOOR", LEGACY_KIND_SYMBOL), lpoint(1, 1));
    std::vector<uint8_t> bytes = lb.build();
    // The second offset of the layer's entry, kept but unused.
    const size_t second =
        lb.entry_offset(layer) + iLegacyFieldAt(LEGACY_REC_ENTRY, LEGACY_ENTRY_SECOND);
    bytes[second + 3] = 0x7e;
    LegacyFile* f = load(bytes);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LegacyDamageCount(f), 2u);
    EXPECT_STREQ(LegacyFirstDamage(f), "position outside the file in the segment directory");
    EXPECT_EQ(log.lines().size(), 2u);

    LegacyRecordFields e;
    LegacySegment* dir = f->first_segment;
    LegacyRewind(dir);
    ASSERT_EQ(LegacyStep(dir), LEGACY_REC_ENTRY); // the directory's own
    ASSERT_EQ(LegacyStep(dir), LEGACY_REC_ENTRY);
    ASSERT_EQ(LegacyDecodeRecord(LegacyCurrentRecord(dir), &e), 1);
    EXPECT_EQ(e.text, "L");
    EXPECT_EQ(static_cast<uint32_t>(e.v[LEGACY_ENTRY_FIRST]), lb.first_record_offset(layer));
    EXPECT_EQ(e.v[LEGACY_ENTRY_SECOND], 0);

    LegacySegment* seg = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    ASSERT_NE(seg, nullptr);
    LegacyRewind(seg);
    ASSERT_EQ(LegacyStep(seg), LEGACY_REC_POINT);
    ASSERT_EQ(LegacyStep(seg), LEGACY_REC_INSTANCE);
    LegacyRecordFields i;
    ASSERT_EQ(LegacyDecodeRecord(LegacyCurrentRecord(seg), &i), 1);
    EXPECT_EQ(std::vector<int32_t>(i.v, i.v + 4), (std::vector<int32_t>{60, 70, 90, 0}));
    EXPECT_EQ(i.text, "DOOR");
    ASSERT_EQ(LegacyStep(seg), LEGACY_REC_POINT);
    EXPECT_EQ(LegacyStep(seg), LEGACY_REC_END);
    EXPECT_EQ(read_bytes(path_), bytes);
    LegacyClose(f);
}

} // namespace
