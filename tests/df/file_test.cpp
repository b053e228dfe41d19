// Tests of the open drawing: create, open in its variants, header recognition, tags, version,
// flags, rectangles, flush, and hostile segment lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "df/df_internal.h"
#include "platform/platform.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/test_env.h"

namespace {

using dft::DfImage;

// Walks the linked list of segments in list order and gives each as name and kind number, so
// "segments/2" is the segment "segments" of kind 2. Tests compare the result as a whole, so a
// missing, extra or reordered segment shows up.
std::vector<std::string> segment_names(DF_File* f) {
    std::vector<std::string> names;
    for (DF_Segment* s = f->first_segment; s; s = s->next)
        names.push_back(s->name + "/" + std::to_string(s->kind));
    return names;
}

// Bytes of a 1024-byte header block that starts with `start`.
std::vector<uint8_t> header_block(const std::string& start, size_t size = 1024) {
    // The block is zeroed first, so whatever follows the copied text reads as zero bytes. The copy
    // is cut to the smaller of the two lengths, so a size below the text's length does not write
    // past the vector.
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), start.data(), std::min(start.size(), size));
    return b;
}

// Common ground for the drawing tests. The error code is a global that outlives a test, so it is
// zeroed before each one. The log member takes the library's reports for as long as the test
// object lives, and tests can compare them.
class DrawingFile : public ::testing::Test {
  protected:
    void SetUp() override { DF_Error = 0; }
    dft::TempDir tmp;
    dft::MessageLog log;
};

TEST_F(DrawingFile, SkeletonIsWrittenByteForByte) {
    std::string path = tmp.file("new.dwg");
    ASSERT_EQ(iDF_WriteSkeleton(path.c_str()), 1);
    EXPECT_EQ(dft::read_bytes(path), dft::df_skeleton());
    EXPECT_TRUE(log.lines().empty());
}

// Opens the smallest drawing and checks what the loader derives from it. Offsets here count 4-byte
// words: the list starts at word 256, byte 1024, right after the header block. Its one entry takes
// 13 words (40 bytes, the 8-letter name and a zero, rounded up to 52), so the end is at word 269.
TEST_F(DrawingFile, SkeletonOpensWithExactlyTheSegmentsSegment) {
    std::string path = tmp.file("new.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    DF_File* f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(segment_names(f), (std::vector<std::string>{"segments/2"}));
    DF_Segment* list = f->first_segment;
    EXPECT_EQ(list->first, 256);
    EXPECT_EQ(list->end, 269);
    EXPECT_EQ(list->entry_word6, 0);
    EXPECT_EQ(list->entry_word7, 0);
    // A lookup by name with kind 1 finds the list although its kind is 2, while kind 3 does not
    // match it. Stepping through segments with kind 1 is different: it passes over the list and
    // finds nothing here.
    EXPECT_EQ(DF_FindSegment(f, "segments", 1), list);
    EXPECT_EQ(DF_FindSegment(f, "segments", 2), list);
    EXPECT_EQ(DF_FindSegment(f, "segments", 3), nullptr);
    EXPECT_EQ(DF_NextSegment(f, nullptr, 1), nullptr);
    EXPECT_STREQ(DF_GetVersion(f), "V2.0");
    char tag[16];
    EXPECT_STREQ(DF_GetTag(f, tag), "");
    EXPECT_EQ(f->size_words, 512);
    EXPECT_EQ(f->image.size(), 1u);
    // The open reads the file into the image and keeps no descriptor. Tests that call iDF_Flush
    // directly must therefore set f->fd themselves first.
    EXPECT_EQ(f->fd, -1);
    EXPECT_FALSE(DF_IsModified(f));
    EXPECT_EQ(DF_Close(f), 1);
    EXPECT_EQ(dft::read_bytes(path), dft::df_skeleton());
}

TEST_F(DrawingFile, CreateWritesTheDefaultProperties) {
    std::string path = tmp.file("new.dwg");
    ASSERT_EQ(DF_Create(path.c_str(), "CNVRTED"), 1);
    std::vector<uint8_t> bytes = dft::read_bytes(path);
    ASSERT_EQ(bytes.size(), 3072u); // header, segment list, one block of properties
    std::vector<uint8_t> skeleton = dft::df_skeleton();
    // Only the header block can equal the skeleton's. The next block differs because its list has
    // gained the entry for "attributes".
    EXPECT_TRUE(std::equal(skeleton.begin(), skeleton.begin() + 1024, bytes.begin()));
    DF_File* f = DF_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(segment_names(f), (std::vector<std::string>{"segments/2", "attributes/2"}));
    DF_Segment* attrs = DF_FindSegment(f, "attributes", 2);
    // Word 512 is byte 2048, the start of the third block, which agrees with the file size of 3072
    // bytes checked above.
    EXPECT_EQ(attrs->first, 512);
    std::vector<std::string> texts;
    // The rewind puts the cursor before the first record. The walk then stops when
    // DF_NextPrimitive returns 2. The title given to DF_Create comes back as the value of $name,
    // and the expected list also fixes the order of the properties.
    DF_Rewind(attrs);
    while (DF_NextPrimitive(attrs) != 2) {
        char name[81], value[129];
        DF_ReadProperty(attrs, name, sizeof name, value, sizeof value);
        texts.push_back(std::string(name) + "=" + value);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "$background=16777215", "$curvesegments=15", "$dimmark=arrow",
                         "$dimtextwidth=1", "$grid=1", "$grid.threshold=8", "$grid.x=1",
                         "$grid.y=1", "$limits.bottom=8388707", "$limits.left=8388507",
                         "$limits.right=8388707", "$limits.top=8388507", "$name=CNVRTED",
                         "$paper=E", "$paper.bottom=34", "$paper.right=44", "$snap.x=1",
                         "$snap.y=1", "$units=english", "$wallwidth=10"}));
    DF_Close(f);
}

TEST_F(DrawingFile, CreateOverALongerFileLeavesNothingOfIt) {
    std::string fresh = tmp.file("fresh.dwg");
    ASSERT_EQ(DF_Create(fresh.c_str(), "T"), 1);
    // An older, longer drawing where the new one goes: its tail must not stay behind.
    std::string path = tmp.file("old.dwg");
    // The old file is 6144 bytes, twice what a new drawing takes, and is filled with 0x5A beyond
    // the skeleton. Comparing it with a drawing created at a fresh path catches both a tail left
    // in place and old bytes surviving inside the new length.
    std::vector<uint8_t> old = dft::df_skeleton();
    old.resize(6144, 0x5A);
    dft::write_bytes(path, old);
    ASSERT_EQ(DF_Create(path.c_str(), "T"), 1);
    EXPECT_EQ(dft::read_bytes(path), dft::read_bytes(fresh));
}

TEST_F(DrawingFile, CreateFailsWhenThePathCannotBeOpened) {
    EXPECT_EQ(DF_Create(tmp.file("absent/new.dwg").c_str(), "T"), 0);
    // Here the return value is the only sign of failure: the error code stays 0, unlike with
    // DF_Open, which sets 5 for a file it cannot open.
    EXPECT_EQ(DF_Error, 0);
}

struct HeaderCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t error; // 0: opens
};

// Runs one header through DF_Open per case. The cases use a fixture of their own, so the test body
// makes the directory and the log and clears DF_Error itself.
class OpenHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(OpenHeader, RecognisesTheFirst22Characters) {
    const HeaderCase& c = GetParam();
    dft::TempDir tmp;
    dft::MessageLog log;
    std::string path = tmp.file("f");
    dft::write_bytes(path, c.bytes);
    DF_Error = 0;
    DF_File* f = DF_Open(path.c_str(), "r");
    EXPECT_EQ(f != nullptr, c.error == 0) << c.what;
    EXPECT_EQ(DF_Error, c.error) << c.what;
    if (f) DF_Close(f);
    // The bytes on disk must be the same after a refused open as after a successful one followed
    // by a close.
    EXPECT_EQ(dft::read_bytes(path), c.bytes) << c.what;
}

// Puts another start on an otherwise valid drawing. The first 64 bytes are cleared so that nothing
// of the old header text or of the tag at byte 32 remains behind a shorter start. The copy has no
// bound of its own, so the start must fit in the drawing.
std::vector<uint8_t> skeleton_with_header(const std::string& start) {
    std::vector<uint8_t> b = dft::df_skeleton();
    std::memset(b.data(), 0, 64);
    std::memcpy(b.data(), start.data(), start.size());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenHeader,
    ::testing::Values(
        HeaderCase{"22 characters then anything",
                   skeleton_with_header("DF V2.0 3-D Drawing FiXXXX"), 0},
        HeaderCase{"V0.3 legacy", header_block("DF V0.3 2-D Drawing File\r\n"), 20},
        HeaderCase{"V1.0 legacy", header_block("DF V1.0 2-D Drawing File\r\n"), 20},
        HeaderCase{"empty file", {}, 6},
        HeaderCase{"1023 bytes", header_block("DF V2.0 3-D Drawing File\r\n", 1023), 6},
        HeaderCase{"1024 bytes of something else", std::vector<uint8_t>(1024, 'x'), 8},
        HeaderCase{"21 matching characters", header_block("DF V2.0 3-D Drawing F_"), 8}));

// A bad mode and an absent file both give code 5, so the code alone cannot tell them apart. The
// file_exists check shows that the refused "w" did not create the file. The code is zeroed between
// calls so that an earlier failure cannot satisfy a later check.
TEST_F(DrawingFile, ModeAndArgumentErrorsComeBeforeTheFileIsTouched) {
    std::string path = tmp.file("f");
    EXPECT_EQ(DF_Open(path.c_str(), "RW"), nullptr);
    EXPECT_EQ(DF_Error, 5);
    DF_Error = 0;
    EXPECT_EQ(DF_Open(path.c_str(), "w"), nullptr);
    EXPECT_EQ(DF_Error, 5);
    EXPECT_FALSE(dft::file_exists(path));
    EXPECT_EQ(DF_Open(nullptr, "r"), nullptr);
    EXPECT_EQ(DF_Error, 1);
    DF_Error = 0;
    EXPECT_EQ(DF_Open(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(DF_Error, 1);
    DF_Error = 0;
    EXPECT_EQ(DF_OpenReadOnly(nullptr), nullptr);
    EXPECT_EQ(DF_Error, 1);
    DF_Error = 0;
    EXPECT_EQ(DF_Open(path.c_str(), "r"), nullptr); // absent
    EXPECT_EQ(DF_Error, 5);
}

TEST_F(DrawingFile, ReadOnlyFileOpensOnlyThroughOpenReadOnly) {
    std::string path = tmp.file("ro.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    // Mode 0400 leaves the owner read permission only. DF_Open needs a writable file even when
    // asked for "r", while DF_OpenReadOnly does not.
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    DF_File* f = DF_OpenReadOnly(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->open_mode, DF_MODE_READ);
    DF_Close(f);
    // Permission bits do not stop root, so the refusal cannot be seen there. The skip comes after
    // the DF_OpenReadOnly checks, which therefore run for root too.
    if (::geteuid() == 0) GTEST_SKIP() << "root may open any file for writing";
    EXPECT_EQ(DF_Open(path.c_str(), "r"), nullptr);
    EXPECT_EQ(DF_Error, 5);
}

// A chunk holds 16384 bytes, that is 4096 words or 16 blocks, and this image fills one exactly.
// Reading from a file then opens a second chunk that holds nothing yet: it begins at word 4096,
// which is also the size of the drawing. Code that walks the chunks must therefore accept an empty
// last one.
TEST_F(DrawingFile, ImageTakesOneChunkMoreThanAWholeMultipleFills) {
    DfImage img;
    img.add_block();
    // The entry describes the list itself: it starts at word 256 and ends at 269, where the end
    // record is put. The blocks added after it only bring the image up to the chunk size.
    img.put_entry(256, "segments", 256, 269, 0, 0, 2);
    img.put_end(269);
    while (img.bytes().size() < 16384) img.add_block();
    std::string path = tmp.file("16k.dwg");
    dft::write_bytes(path, img.bytes());
    DF_File* f = DF_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->image.size(), 2u);
    EXPECT_EQ(f->image[1]->first_word, 4096);
    EXPECT_EQ(f->size_words, 4096);
    DF_Close(f);

    DF_File* m = DF_OpenFromMemory("mem", img.bytes().data(), img.bytes().size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->image.size(), 1u); // from memory: exactly as many chunks as needed
    EXPECT_EQ(m->open_mode, 0);
    EXPECT_EQ(segment_names(m), (std::vector<std::string>{"segments/2"}));
    DF_Close(m);
}

// An older header gives code 8 and a report when opened from memory, where opening it from a file
// gives code 20. In the second half the header is good and only the length of 1000, less than one
// block, is wrong.
TEST_F(DrawingFile, OpenFromMemoryRefusesOtherHeadersAndShortImages) {
    std::vector<uint8_t> legacy = header_block("DF V1.0 2-D Drawing File\r\n");
    EXPECT_EQ(DF_OpenFromMemory("m", legacy.data(), legacy.size()), nullptr);
    EXPECT_EQ(DF_Error, 8);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DF Error: Drawing File needs to be converted to 2.0"}));
    std::vector<uint8_t> sk = dft::df_skeleton();
    EXPECT_EQ(DF_OpenFromMemory("m", sk.data(), 1000), nullptr);
    EXPECT_EQ(DF_Error, 6);
}

TEST_F(DrawingFile, TagsKeepFifteenCharactersAndRefuseWhatDoesNotFit) {
    std::string path = tmp.file("t.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    DF_File* f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    // Seventeen characters go in and fifteen come out, which with the ending zero fill the 16-byte
    // buffer that DF_GetTag is given.
    ASSERT_EQ(DF_SetTag(f, "ABCDEFGHIJKLMNOPQ"), 1);
    char tag[16];
    EXPECT_STREQ(DF_GetTag(f, tag), "ABCDEFGHIJKLMNO");
    // The tag starts at byte 32 of the 1024-byte header, which leaves 992 bytes. Three closing
    // characters and a zero follow the text, so 988 characters fit exactly and 989 are refused.
    // With 988 the closing bytes land at 32 + 988 = 1020, the last four of the block.
    EXPECT_EQ(DF_SetTag(f, std::string(989, 'x').c_str()), 0);
    EXPECT_EQ(DF_SetTag(f, std::string(988, 'x').c_str()), 1);
    EXPECT_EQ(std::memcmp(f->header->data() + 1020, "\r\x1a\n", 4), 0);
    ASSERT_EQ(DF_SetTag(f, "Plan 7"), 1);
    // A flush with only the header changed writes the header block and nothing else.
    f->fd = pf_open(path, PF_O_RDWR);
    ASSERT_EQ(iDF_Flush(f), 1);
    pf_close(f->fd);
    f->fd = -1;
    // The flush writes the header out but leaves the modified flag set, so code that wants it
    // cleared must call DF_ClearModified.
    EXPECT_TRUE(DF_IsModified(f));
    DF_Close(f);
    std::vector<uint8_t> expected = dft::df_skeleton();
    std::vector<uint8_t> got = dft::read_bytes(path);
    ASSERT_EQ(got.size(), expected.size());
    // Ten bytes are compared: the six of the tag, the three closing characters and the zero after
    // them. The zero matters because the earlier tag of 988 characters had filled this place.
    EXPECT_EQ(std::memcmp(got.data() + 32, "Plan 7\r\x1a\n", 10), 0);
    EXPECT_TRUE(std::equal(got.begin() + 1024, got.end(), expected.begin() + 1024));
    f = DF_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(DF_GetTag(f, tag), "Plan 7");
    DF_Close(f);
}

TEST_F(DrawingFile, FlushOfAReadOnlyHandleWritesNothing) {
    std::string path = tmp.file("r.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    DF_File* f = DF_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Everything but the open mode is arranged for a write: the header is changed, the image is
    // marked dirty and the descriptor is writable. Only the "r" mode can hold the flush back, and
    // it still returns 1, so the result does not tell whether anything was written.
    DF_SetTag(f, "changed");
    f->image_dirty = true;
    f->fd = pf_open(path, PF_O_RDWR);
    EXPECT_EQ(iDF_Flush(f), 1);
    pf_close(f->fd);
    f->fd = -1;
    DF_Close(f);
    EXPECT_EQ(dft::read_bytes(path), dft::df_skeleton());
}

TEST_F(DrawingFile, FlushWritesTheWholeImageAndFailsOnAShortWrite) {
    std::string path = tmp.file("w.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    DF_File* f = DF_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    f->image[0]->data[1100] = 0x5a;
    f->image_dirty = true;
    f->fd = pf_open(path, PF_O_RDWR);
    // The fault is armed after pf_open, so that the open is not the operation that fails.
    pf_fault_arm(1); // the one write of the single chunk fails
    EXPECT_EQ(iDF_Flush(f), 0);
    // The image stays marked dirty after the failed write. Without that the second flush would
    // have nothing to do and the change would be lost. The fault fires once, so the retry succeeds
    // without disarming it.
    EXPECT_TRUE(f->image_dirty);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DF Error: iDF_Flush: tried to write 2048 bytes; wrote -1 bytes "
                               "(Input/output error)"}));
    EXPECT_EQ(iDF_Flush(f), 1);
    EXPECT_FALSE(f->image_dirty);
    pf_close(f->fd);
    f->fd = -1;
    DF_Close(f);
    std::vector<uint8_t> got = dft::read_bytes(path);
    // The file keeps its 2048 bytes: the flush writes the part of the chunk in use, not its full
    // 16384 bytes.
    ASSERT_EQ(got.size(), 2048u);
    EXPECT_EQ(got[1100], 0x5a);
}

TEST_F(DrawingFile, CloseDiscardsAndRejectsBadHandles) {
    EXPECT_EQ(DF_Close(nullptr), 0);
    EXPECT_EQ(DF_Error, 9);
    // The address is valid but the object holds no header, which is how DF_Close tells it from an
    // open drawing. It is refused with the same code as a null handle.
    DF_File fake; // no header copy: not a drawing
    DF_Error = 0;
    EXPECT_EQ(DF_Close(&fake), 0);
    EXPECT_EQ(DF_Error, 9);
    EXPECT_EQ(DF_IsModified(nullptr), 0);
    EXPECT_EQ(DF_FindSegment(nullptr, "segments", 1), nullptr);
}

TEST_F(DrawingFile, FileInfoGivesSizeAndTime) {
    std::string path = tmp.file("i.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    DF_File* f = DF_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Both start at -1 so that a call which leaves its outputs alone cannot pass the later checks
    // for 0.
    int64_t size = -1, mtime = -1;
    DF_GetFileInfo(f, &size, &mtime);
    EXPECT_EQ(size, 2048);
    EXPECT_GT(mtime, 1600000000);
    EXPECT_EQ(f->fd, -1);
    ::unlink(path.c_str());
    // Once the file is gone both figures come back as 0, so they are looked up at the time of the
    // call and not remembered from the open. The drawing itself stays usable and is closed
    // normally.
    DF_GetFileInfo(f, &size, &mtime);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(mtime, 0);
    DF_Close(f);
}

TEST_F(DrawingFile, LegacyTagReadsTheLegacyHeader) {
    std::vector<uint8_t> b = header_block("DF V1.0 2-D Drawing File\r\n");
    // The older header has its tag at byte 32 too. The 21 bytes are 18 characters of text and
    // three closing ones, and the reader cuts the text to 15: "Office " and eight digits.
    std::memcpy(b.data() + 32, "Office 12345678901\r\x1a\n", 21);
    dft::write_bytes(tmp.file("l.drw"), b);
    char tag[16] = "x";
    EXPECT_STREQ(DF_GetLegacyTag(tmp.file("l.drw").c_str(), tag), "Office 12345678");

    struct {
        std::vector<uint8_t> bytes;
        int32_t error;
    } cases[] = {{std::vector<uint8_t>(1023, 0), 6}, {dft::df_skeleton(), 8}};
    for (auto& c : cases) {
        dft::write_bytes(tmp.file("x"), c.bytes);
        DF_Error = 0;
        EXPECT_EQ(DF_GetLegacyTag(tmp.file("x").c_str(), tag), nullptr);
        EXPECT_EQ(DF_Error, c.error);
        // The buffer still holds the tag of the successful read when the first case runs, so the
        // failing call has to empty it. The second case shows that a current drawing is refused as
        // well: this reader takes older headers only.
        EXPECT_STREQ(tag, "");
    }
    EXPECT_EQ(DF_GetLegacyTag(tmp.file("absent").c_str(), tag), nullptr);
    EXPECT_EQ(DF_Error, 5);
    EXPECT_EQ(DF_GetLegacyTag(nullptr, tag), nullptr);
    EXPECT_EQ(DF_Error, 1);
}

TEST_F(DrawingFile, ModifiedFlagsAndExtents) {
    std::string path = tmp.file("m.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    DF_File* f = DF_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The drawing was opened with "r", yet the modified flag can be set and cleared: it is a mark
    // in memory and does not depend on the mode.
    EXPECT_EQ(DF_SetModified(f), 1);
    EXPECT_EQ(DF_IsModified(f), 1);
    EXPECT_EQ(DF_ClearModified(f), 1);
    EXPECT_EQ(DF_IsModified(f), 0);
    DF_Rect r{1, 2, 3, 4};
    EXPECT_EQ(DF_GetExtents(f, &r), 1);
    // A newly opened drawing has the empty rectangle as its extents: left and top at 16777215,
    // right and bottom at -2147483647. The sides are inverted so that the first box joined to it
    // wins on all four. The rectangle passed in held other values, so the call must really write
    // it.
    EXPECT_EQ(r.left, 16777215);
    EXPECT_EQ(r.right, -2147483647);
    f->extents = DF_Rect{1, 2, 3, 4};
    DF_ResetExtents(f);
    DF_GetExtents(f, &r);
    EXPECT_EQ(r.top, 16777215);
    EXPECT_EQ(r.bottom, -2147483647);
    DF_Close(f);
}

TEST(Rect, EmptyUnionInflate) {
    DF_Rect a;
    DF_RectSetEmpty(&a);
    DF_Rect b{10, 20, 30, 40};
    DF_RectUnion(&a, &b); // the first union sets every side
    EXPECT_EQ(a.left, 10);
    EXPECT_EQ(a.top, 20);
    EXPECT_EQ(a.right, 30);
    EXPECT_EQ(a.bottom, 40);
    // The bottom of this box lies above its top, and the union still takes the sides one by one:
    // top is the smaller of 20 and 25, bottom the larger of 40 and 15. It does not put the box in
    // order first.
    DF_Rect c{5, 25, 35, 15};
    DF_RectUnion(&a, &c);
    EXPECT_EQ(a.left, 5);
    EXPECT_EQ(a.top, 20);
    EXPECT_EQ(a.right, 35);
    EXPECT_EQ(a.bottom, 40);
    DF_RectInflate(&a, 2);
    EXPECT_EQ(a.left, 3);
    EXPECT_EQ(a.top, 18);
    EXPECT_EQ(a.right, 37);
    EXPECT_EQ(a.bottom, 42);
}

TEST_F(DrawingFile, OpenUnderInjectedFaultsFailsCleanly) {
    std::string path = tmp.file("f.dwg");
    dft::write_bytes(path, dft::df_skeleton());
    // Fails the first counted platform operation, then the second, and so on, until an open
    // finishes without reaching the armed one. That run must succeed and ends the loop, so the
    // test adapts to the number of operations an open makes.
    for (int n = 1;; ++n) {
        pf_fault_arm(n);
        DF_Error = 0;
        DF_File* f = DF_Open(path.c_str(), "rw");
        bool fired = pf_fault_fired();
        // Disarmed before the checks, because they read the file and the directory themselves and
        // must not run into a fault still waiting.
        pf_fault_disarm();
        if (!fired) {
            ASSERT_NE(f, nullptr);
            DF_Close(f);
            break;
        }
        EXPECT_EQ(f, nullptr) << "fault " << n;
        EXPECT_NE(DF_Error, 0) << "fault " << n;
        EXPECT_EQ(dft::read_bytes(path), dft::df_skeleton()) << "fault " << n;
        EXPECT_EQ(tmp.entries(), (std::vector<std::string>{"f.dwg"}));
    }
}

TEST_F(DrawingFile, CreateUnderInjectedFaultsNeverReportsSuccessFalsely) {
    for (int n = 1;; ++n) {
        // A new path for each round, so that a complete file from an earlier round cannot make a
        // failed create look finished.
        std::string path = tmp.file("c" + std::to_string(n) + ".dwg");
        pf_fault_arm(n);
        int rc = DF_Create(path.c_str(), "T");
        bool fired = pf_fault_fired();
        pf_fault_disarm();
        if (!fired) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(dft::read_bytes(path).size(), 3072u);
            break;
        }
        // A create that reports success has written the whole drawing.
        if (rc == 1) {
            // Unlike an open, a create may meet a fault and still return 1. The test accepts that
            // only if the full 3072 bytes are there, and asks nothing of the file when the create
            // reports failure.
            EXPECT_EQ(dft::read_bytes(path).size(), 3072u) << "fault " << n;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile segment lists: each one ends the list walk, never reading outside the image.

struct HostileList {
    const char* what;
    // Changes a valid image in place before it is opened. It is a plain function pointer, so the
    // lambdas of the cases cannot capture anything and must address the bytes by fixed offsets.
    void (*damage)(DfImage&);
    std::vector<std::string> segments; // what the list holds afterwards
    std::vector<std::string> reports; // met once by the list load, once by the reference check
    bool once = false;                // reported once, by the open itself
};

// A valid list of three entries: "segments", "A" (layer), "B" (symbol), in one block.
DfImage three_entries() {
    // put_entry returns the word after the entry, which places the next one. The entries start at
    // words 256, 269 and 280 and the end record at 291, which are bytes 1024, 1076, 1120 and 1164.
    // The cases rely on these positions. The list's own entry gives its end as 0, and the intact
    // case still loads all three without a report.
    DfImage img;
    int32_t w = img.add_block();
    w = img.put_entry(w, "segments", 256, 0, 0, 0, 2);
    w = img.put_entry(w, "A", 0, 0, 1, -1, 3);
    w = img.put_entry(w, "B", 0, 0, 1, -1, 4);
    img.put_end(w);
    return img;
}

class HostileSegmentList : public ::testing::TestWithParam<HostileList> {};

TEST_P(HostileSegmentList, EndsTheWalk) {
    const HostileList& c = GetParam();
    DfImage img = three_entries();
    c.damage(img);
    dft::MessageLog log;
    DF_File* f = DF_OpenFromMemory("h", img.bytes().data(), img.bytes().size());
    // A damaged list does not make the open fail: the drawing opens with the segments found before
    // the damage.
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(segment_names(f), c.segments) << c.what;
    // The list is walked twice during the open, by the load and by the reference check, so the
    // expected reports are doubled. A case marked once is reported in one of them only and keeps
    // its single line.
    std::vector<std::string> twice = c.reports;
    if (!c.once) twice.insert(twice.end(), c.reports.begin(), c.reports.end());
    EXPECT_EQ(log.lines(), twice) << c.what;
    DF_Close(f);
}

// Offset 1024 + 52 is the second entry and 12 bytes further is its name length. Damage there
// leaves only the first segment, while damage at the end record leaves all three. A length of
// 0xffffffff is tried because 40 + length + 1 wraps to 40 in 32 bits and would pass for a small
// record. A link to 0 ends the list quietly, a link outside the image is reported, and a link to
// itself must not loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSegmentList,
    ::testing::Values(
        HostileList{"intact", [](DfImage&) {}, {"segments/2", "A/3", "B/4"}, {}},
        HostileList{"name length far beyond the block",
                    [](DfImage& i) { i.put_u32(1024 + 52 + 12, 0x7fffffff); },
                    {"segments/2"},
                    {"DF Error: Internal Error!"}},
        HostileList{"name length that wraps the size computation",
                    [](DfImage& i) { i.put_u32(1024 + 52 + 12, 0xffffffff); },
                    {"segments/2"},
                    {"DF Error: Internal Error!"}},
        HostileList{"kind without a size in place of the second entry",
                    [](DfImage& i) { i.put_u32(1024 + 52, 0xDDFC0000u | 15); },
                    {"segments/2"},
                    {"DF Error: iDF_GetSize"}},
        HostileList{"link to outside the image",
                    [](DfImage& i) { i.put_link(256 + 13, 0x10000); },
                    {"segments/2"},
                    {"DF Error: iDF_ConvertThisOffset"}},
        HostileList{"link to offset 0",
                    [](DfImage& i) { i.put_link(256 + 13, 0); },
                    {"segments/2"},
                    {}},
        HostileList{"link to itself",
                    [](DfImage& i) { i.put_link(256 + 13, 256 + 13); },
                    {"segments/2"},
                    {"DF Error: Segment segments links back into its own records: it is read up "
                     "to that link"},
                    true},
        HostileList{"no end record: zero words after the last entry read as kind 0",
                    [](DfImage& i) { i.put_u32(1024 + 52 + 44 + 44, 0); },
                    {"segments/2", "A/3", "B/4"},
                    {"DF Error: iDF_GetSize"}},
        HostileList{"entry that runs past its block",
                    [](DfImage& i) {
                        // the last entry of the block claims a name that crosses into the next
                        i.add_block();
                        i.put_u32(1024 + 52 + 44 + 44, 0xDDFC0003u);
                        // The entry starts 140 bytes into the block, so 884 are left. With a name
                        // of 844 it needs 40 + 844 + 1 bytes, rounded up to 888, so it crosses the
                        // block end by its last word. The added block keeps those bytes inside the
                        // image, so a check against the image size alone would not stop it.
                        i.put_u32(1024 + 52 + 44 + 44 + 12, 1024 - 140 - 40);
                    },
                    {"segments/2", "A/3", "B/4"},
                    {"DF Error: Internal Error!"}}));

} // namespace
