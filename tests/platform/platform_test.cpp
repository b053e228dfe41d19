// Tests of the platform layer: paths, temporary files, copy, rename, reports, fault injection.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_env.h"

namespace {

// The parts expected from one path. The directory keeps its trailing slash and the extension its
// dot, so the parts joined give the path back exactly.
struct SplitCase {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
};

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, SplitsAndJoinsBack) {
    const SplitCase& c = GetParam();
    pf_path_parts p = pf_split_path(c.path);
    EXPECT_EQ(p.drive, "");
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.base, c.base);
    EXPECT_EQ(p.ext, c.ext);
    EXPECT_EQ(pf_make_path(p.drive, p.dir, p.base, p.ext), c.path);
}

// The last dot after the last slash starts the extension: "plan.tar.drw" gives "plan.tar" and
// ".drw", while the dot in "/abs/x.y/plan" stays in the directory. A quote is an ordinary
// character, so it ends up in the base or the extension.
INSTANTIATE_TEST_SUITE_P(Cases, SplitPath,
                         ::testing::Values(SplitCase{"plan", "", "plan", ""},
                                           SplitCase{"plan.drw", "", "plan", ".drw"},
                                           SplitCase{"a/b/plan.old", "a/b/", "plan", ".old"},
                                           SplitCase{"/abs/x.y/plan", "/abs/x.y/", "plan", ""},
                                           SplitCase{"plan.tar.drw", "", "plan.tar", ".drw"},
                                           SplitCase{"\"q.drw\"", "", "\"q", ".drw\""},
                                           SplitCase{"", "", "", ""},
                                           SplitCase{"dir/", "dir/", "", ""}));

// The separator and the dot are added only where they are needed: an empty directory gets no
// slash, and ".drw" no second dot.
TEST(MakePath, AddsSeparatorAndDot) {
    EXPECT_EQ(pf_make_path("", "dir", "plan", "drw"), "dir/plan.drw");
    EXPECT_EQ(pf_make_path("", "", "", ".drw"), ".drw");
}

TEST(TempFiles, TempDirFollowsTmpdirAndFilesAreEmptyPrivateAndUnique) {
    dft::TempDir tmp;
    std::string dir;
    ASSERT_TRUE(pf_temp_dir(dir));
    EXPECT_EQ(dir, tmp.path() + "/");
    std::string a, b;
    ASSERT_TRUE(pf_temp_file(dir, "UNT", a));
    ASSERT_TRUE(pf_temp_file(dir, "UNT", b));
    EXPECT_NE(a, b);
    EXPECT_EQ(pf_split_path(a).base.substr(0, 3), "UNT");
    struct stat st;
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TempFiles, MissingTmpdirFails) {
    dft::TempDir tmp;
    ::setenv("TMPDIR", tmp.file("absent").c_str(), 1);
    // A marker value, to show that a failed call does not touch its output argument.
    std::string dir = "unchanged";
    EXPECT_FALSE(pf_temp_dir(dir));
    EXPECT_EQ(dir, "unchanged");
}

TEST(CopyFile, OverwritesTargetAndLeavesNoTemporary) {
    dft::TempDir tmp;
    dft::write_bytes(tmp.file("from"), {1, 2, 3});
    // The target starts longer than the source, five bytes against three, so a copy that overwrote
    // it without shortening it would leave two 9s at the end.
    dft::write_bytes(tmp.file("to"), {9, 9, 9, 9, 9});
    ASSERT_TRUE(pf_copy_file(tmp.file("from"), tmp.file("to")));
    EXPECT_EQ(dft::read_bytes(tmp.file("to")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(tmp.entries(), (std::vector<std::string>{"from", "to"}));
}

TEST(CopyFile, FailureLeavesTargetAsItWas) {
    dft::TempDir tmp;
    dft::write_bytes(tmp.file("to"), {7});
    EXPECT_FALSE(pf_copy_file(tmp.file("absent"), tmp.file("to")));
    dft::write_bytes(tmp.file("from"), {1});
    // The source exists by now, so only the injected fault can make this copy fail; the first
    // failure came from the missing source. The checks below cover both failures.
    pf_fault_arm(1);
    EXPECT_FALSE(pf_copy_file(tmp.file("from"), tmp.file("to")));
    EXPECT_TRUE(pf_fault_fired());
    EXPECT_EQ(dft::read_bytes(tmp.file("to")), (std::vector<uint8_t>{7}));
    EXPECT_EQ(tmp.entries(), (std::vector<std::string>{"from", "to"}));
}

TEST(Rename, RefusesToReplaceAnExistingFile) {
    dft::TempDir tmp;
    dft::write_bytes(tmp.file("a"), {1});
    dft::write_bytes(tmp.file("b"), {2});
    EXPECT_FALSE(pf_rename(tmp.file("a"), tmp.file("b")));
    EXPECT_EQ(dft::read_bytes(tmp.file("b")), (std::vector<uint8_t>{2}));
    // This also shows that the refused rename left "a" in place, since it can still be moved to a
    // free name.
    EXPECT_TRUE(pf_rename(tmp.file("a"), tmp.file("c")));
    EXPECT_EQ(tmp.entries(), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(pf_rename(tmp.file("absent"), tmp.file("d")));
}

TEST(FileCalls, ReadWriteSeekStat) {
    dft::TempDir tmp;
    int fd = pf_open(tmp.file("f"), PF_O_RDWR | PF_O_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_write(fd, "abcdef", 6), 6);
    EXPECT_EQ(pf_seek(fd, 2), 2);
    // Zeroed and larger than the four bytes left after offset 2, so the text read is
    // NUL-terminated for the string comparison.
    char buf[8] = {};
    EXPECT_EQ(pf_read(fd, buf, sizeof buf), 4); // short only at end of file
    EXPECT_STREQ(buf, "cdef");
    int64_t size = 0, mtime = 0;
    EXPECT_TRUE(pf_fstat(fd, size, mtime));
    EXPECT_EQ(size, 6);
    EXPECT_GT(mtime, 0);
    EXPECT_EQ(pf_close(fd), 0);
    // Creating never truncates an existing file.
    fd = pf_open(tmp.file("f"), PF_O_RDWR | PF_O_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(pf_fstat(fd, size, mtime));
    EXPECT_EQ(size, 6);
    pf_close(fd);
    EXPECT_LT(pf_open(tmp.file("absent"), PF_O_READ), 0);
}

TEST(FileCalls, PiecesAreWrittenInOrderAndFailAsOneWrite) {
    dft::TempDir tmp;
    // More pieces than one system call takes, of uneven sizes, some empty.
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<pf_piece> pieces;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < 300; ++i) {
        // Piece 0 is empty, piece 135 has 4995 bytes and piece 136 wraps round to 32. Neighbouring
        // pieces hold different byte values, so pieces written out of order would show in the
        // comparison.
        bytes.emplace_back(i * 37 % 5000, static_cast<uint8_t>(i));
        expected.insert(expected.end(), bytes.back().begin(), bytes.back().end());
    }
    for (const auto& b : bytes) pieces.push_back({b.data(), b.size()});
    int fd = pf_open(tmp.file("f"), PF_O_RDWR | PF_O_CREATE);
    ASSERT_GE(fd, 0);
    // The failed call must report -1 for the whole list and write nothing. The second call goes on
    // with the same descriptor, so bytes left by the first would stand before the expected ones
    // and the final comparison would fail.
    pf_fault_arm(1);
    EXPECT_EQ(pf_write_pieces(fd, pieces.data(), pieces.size()), -1);
    pf_fault_disarm();
    EXPECT_EQ(pf_write_pieces(fd, pieces.data(), pieces.size()),
              static_cast<int64_t>(expected.size()));
    pf_close(fd);
    EXPECT_EQ(dft::read_bytes(tmp.file("f")), expected);
}

TEST(FaultInjection, FailsExactlyTheNthCall) {
    dft::TempDir tmp;
    dft::write_bytes(tmp.file("f"), {1});
    // Counting starts at arming, and the open is call 1. The fault fires once and takes no data
    // with it: the file has a single byte, and the read after the failed one still gets it.
    pf_fault_arm(2);
    int fd = pf_open(tmp.file("f"), PF_O_READ); // call 1 succeeds
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(pf_fault_fired());
    char c;
    EXPECT_EQ(pf_read(fd, &c, 1), -1); // call 2 fails
    EXPECT_TRUE(pf_fault_fired());
    EXPECT_EQ(pf_read(fd, &c, 1), 1); // later calls succeed again
    pf_close(fd);
    pf_fault_disarm();
}

// The log joins title and text with a colon and a space, the same form the next test finds on
// standard error.
TEST(Reports, GoToTheSinkAsTitleAndText) {
    dft::MessageLog log;
    pf_message_box("DF Error", "Out of Memory!");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DF Error: Out of Memory!"}));
}

// No MessageLog is made here, so no sink takes the report. Capturing starts before the call, and
// the expected text includes the newline that ends the report.
TEST(Reports, WithoutSinkGoToStandardError) {
    ::testing::internal::CaptureStderr();
    pf_message_box("DF Convert Error", "Invalid Drawing File");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DF Convert Error: Invalid Drawing File\n");
}

} // namespace
