// Tests of saving: the temporary drawing, what a rewrite keeps and drops and in which order,
// the backup of an in-place save, the reduced ".mdr" save, data blocks across a save, the
// variants that keep or hand out a drawing, and every injected failure leaving all files intact.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "platform/platform.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;
using Names = std::vector<std::string>;

// The segments of `f` after "segments", as "name/kind", in list order.
Names segment_list(DF_File* f) {
    Names out;
    for (DF_Segment* s = DF_NextSegment(f, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(f, s, DF_KIND_ANY))
        out.push_back(s->name + "/" + std::to_string(s->kind));
    return out;
}

// The names of the property records of `seg`, in stream order.
Names property_names(DF_Segment* seg) {
    Names out;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        char name[81];
        if (DF_ReadProperty(seg, name, sizeof name, nullptr, 0)) out.push_back(name);
    }
    return out;
}

std::string text_of(const void* data, size_t n) {
    return data ? std::string(static_cast<const char*>(data), n) : std::string("(none)");
}

// Gives the cursor record of `seg` a new property block holding `text`.
void attach(DF_Segment* seg, const std::string& text, uint32_t tag) {
    void* data = DF_AttachData(seg, static_cast<uint32_t>(text.size()), tag, 1);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, text.data(), text.size());
}

// Appends to `layer` a wall with an attached block and wall-joint blocks at both ends, then an
// instance of "DOOR" with an attached block. The wall's block is made first, so it has the
// lowest key of the drawing (the key a copy would give its first block of its own).
void add_blocks(DF_Segment* layer) {
    const int32_t wall[11] = {0, 0, 100, 0, 10, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(DF_WriteWall(layer, wall, 0), 1);
    DF_SeekLast(layer);
    attach(layer, "wall-data", 7);
    const char* ends[] = {"J0", "J1"};
    for (int which = 0; which < 2; ++which) {
        void* joint = DF_NewJointData(layer, 2);
        ASSERT_NE(joint, nullptr);
        std::memcpy(joint, ends[which], 2);
        ASSERT_EQ(DF_SetWallJoint(layer, joint, which), 1);
    }
    ASSERT_EQ(DF_WriteInstance(layer, 50, 50, 0, 1.0f, 1.0f, "DOOR"), 1);
    DF_SeekLast(layer);
    attach(layer, "door-data", 9);
}

// The blocks of add_blocks, as a walk of `layer` finds them.
Names blocks_of(DF_Segment* layer) {
    Names out;
    DF_Rewind(layer);
    for (int kind; (kind = DF_NextPrimitive(layer)) != DF_REC_END;) {
        uint32_t length = 0, tag = 0;
        if (kind == DF_REC_WALL) {
            void* data = DF_GetAttachedData(layer, &length, &tag);
            out.push_back("wall " + text_of(data, length) + " tag " + std::to_string(tag));
            out.push_back("joints " + text_of(DF_GetWallJoint(layer, 0), 2) + " " +
                          text_of(DF_GetWallJoint(layer, 1), 2));
        } else if (kind == DF_REC_INSTANCE) {
            void* data = DF_GetAttachedData(layer, &length, &tag);
            out.push_back("door " + text_of(data, length) + " tag " + std::to_string(tag));
        }
    }
    return out;
}

// The instances of `seg` in stream order, each as "NAME box (left, top, right, bottom)".
Names instances_of(DF_Segment* seg) {
    Names out;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        char name[132];
        DF_Rect b;
        if (!DF_ReadInstance(seg, nullptr, nullptr, nullptr, nullptr, nullptr, name, sizeof name))
            continue;
        iDF_GetInstanceBox(seg, &b);
        out.push_back(std::string(name) + " box (" + std::to_string(b.left) + ", " +
                      std::to_string(b.top) + ", " + std::to_string(b.right) + ", " +
                      std::to_string(b.bottom) + ")");
    }
    return out;
}

const Names EXPECTED_BLOCKS = {"wall wall-data tag 7", "joints J0 J1", "door door-data tag 9"};

class Saving : public ::testing::Test {
  protected:
    void TearDown() override { pf_fault_disarm(); }

    std::string path(const std::string& name) const { return tmp.file(name); }

    // Writes the drawing "a.drw": symbol "DOOR" (a line), layer "L" with `points` points at
    // x = 1, 2, ... and, when `blocks`, the records of add_blocks.
    void make_plan(int points, bool blocks) {
        DF_File* f = open_new_drawing(path("a.drw"));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_CreateSegment(f, "DOOR", DF_KIND_SYMBOL), 1);
        ASSERT_EQ(DF_WriteLine(DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL), 0, 0, 10, 0, 0), 1);
        ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
        DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
        for (int i = 1; i <= points; ++i) ASSERT_EQ(DF_WritePoint(layer, i, 0), 1);
        if (blocks) add_blocks(layer);
        ASSERT_TRUE(flush_drawing(f));
        DF_Close(f);
        plan = read_bytes(path("a.drw"));
    }

    // The x of every point of layer "L" of the drawing at `file`.
    std::vector<int32_t> points_in(const std::string& file) {
        DF_File* f = DF_OpenReadOnly(path(file).c_str());
        if (f == nullptr) return {-1};
        std::vector<int32_t> xs = walk_points(DF_FindSegment(f, "L", DF_KIND_LAYER));
        DF_Close(f);
        return xs;
    }

    TempDir tmp;
    MessageLog log;
    std::vector<uint8_t> plan; // the bytes of "a.drw" as made
};

// ---------------------------------------------------------------------------------------------
// The temporary drawing

TEST_F(Saving, TemporaryDrawingIsAnEmptyDrawingInTheTemporaryDirectory) {
    for (int n = 1;; ++n) {
        pf_fault_arm(n);
        DF_File* t = iDF_CreateTempFile();
        bool fired = pf_fault_fired();
        pf_fault_disarm();
        if (fired) {
            // Whichever step failed, no file is left behind.
            EXPECT_EQ(t, nullptr) << "fault " << n;
            EXPECT_EQ(tmp.entries(), Names{}) << "fault " << n;
            continue;
        }
        ASSERT_NE(t, nullptr);
        std::string name = t->name;
        EXPECT_EQ(name.rfind(tmp.path() + "/UNT", 0), 0u) << name;
        EXPECT_EQ(name.size(), tmp.path().size() + 4 + 6) << name;
        EXPECT_TRUE(iDF_CanWrite(t));
        EXPECT_EQ(segment_list(t), Names{});
        // The file is written through the descriptor that made it, and only when flushed.
        ASSERT_GE(t->fd, 0);
        EXPECT_EQ(read_bytes(name), std::vector<uint8_t>{});
        t->image_dirty = true;
        ASSERT_EQ(iDF_Flush(t), 1);
        EXPECT_EQ(read_bytes(name), df_skeleton());
        DF_Close(t);
        pf_remove(name);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Saves that write nothing new

struct CopyCase {
    const char* what;
    bool read_only;
    bool change; // a record written in memory before the save
    const char* new_name;
};

TEST_F(Saving, UnrewrittenDrawingIsCopiedByteForByteOrLeftAlone) {
    const CopyCase cases[] = {
        {"unchanged, in place", false, false, ""},
        {"unchanged, to a new name", false, false, "b.drw"},
        {"read-only and changed, to a new name", true, true, "b.drw"},
        {"read-only and changed, in place", true, true, ""},
    };
    // With data blocks, whose segments a save rebuilds before it decides whether to rewrite.
    make_plan(3, true);
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path("b.drw"));
        DF_File* f = c.read_only ? DF_OpenReadOnly(path("a.drw").c_str())
                                 : DF_Open(path("a.drw").c_str(), "rw");
        ASSERT_NE(f, nullptr);
        if (c.change) DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 99, 0);
        std::string target = *c.new_name ? path(c.new_name) : "";
        ASSERT_EQ(DF_Save(f, target.c_str()), 1);
        EXPECT_EQ(read_bytes(path("a.drw")), plan);
        if (*c.new_name) {
            EXPECT_EQ(read_bytes(path("b.drw")), plan);
            EXPECT_EQ(tmp.entries(), (Names{"a.drw", "b.drw"}));
        } else {
            EXPECT_EQ(tmp.entries(), Names{"a.drw"}); // no ".BAK", no temporary file
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Rewrites

TEST_F(Saving, ChangedDrawingInPlaceLeavesTheNewFileAndThePreviousAsBak) {
    make_plan(3, false);
    write_bytes(path("a.BAK"), {'o', 'l', 'd'});
    namespace fs = std::filesystem;
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path("a.drw"), mode);
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 4, 0), 1);
    ASSERT_EQ(DF_SaveInPlace(f), 1);
    EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw"}));
    EXPECT_EQ(fs::status(path("a.drw")).permissions(), mode);
    EXPECT_EQ(read_bytes(path("a.BAK")), plan);
    EXPECT_EQ(points_in("a.drw"), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Saving, ChangedDrawingToNewNameReplacesItAndLeavesTheOpenedFileAlone) {
    make_plan(3, false);
    write_bytes(path("b.drw"), {'o', 'l', 'd'});
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 4, 0), 1);
    ASSERT_EQ(DF_Save(f, path("b.drw").c_str()), 1);
    EXPECT_EQ(tmp.entries(), (Names{"a.drw", "b.drw"}));
    EXPECT_EQ(read_bytes(path("a.drw")), plan);
    EXPECT_EQ(points_in("b.drw"), (std::vector<int32_t>{1, 2, 3, 4}));
}

// The permission bits of the file at `p`.
unsigned mode_of(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 01000u;
}

// The umask of the process for the life of the guard, then the previous one again.
struct UmaskGuard {
    explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
    ~UmaskGuard() { ::umask(old); }
    mode_t old;
};

// A file a save makes under a new name gets what any new file gets (0666 less the umask), not
// the owner-only mode of the temporary copy it comes from, nor the opened file's; a file it
// replaces keeps its own, and so do the drawing and its ".BAK" of a save in place.
TEST_F(Saving, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs) {
    struct ModeCase {
        const char* what;
        const char* target;    // "" saves in place
        const char* existing;  // made beforehand with mode 0604, or ""
        int (*save)(DF_File* f, const char* name);
        Names checked;         // files whose mode is looked at
        unsigned expected;
    };
    auto save = [](DF_File* f, const char* name) { return DF_Save(f, name); };
    auto keep_open = [](DF_File* f, const char* name) {
        int rc = DF_SaveKeepOpen(f, name);
        DF_Close(f);
        return rc;
    };
    auto reopen = [](DF_File* f, const char* name) {
        DF_File* out = nullptr;
        int rc = DF_SaveAndReopen(f, name, &out);
        if (out) DF_Close(out);
        return rc;
    };
    auto save_to = [](DF_File* f, const char* name) {
        int rc = DF_SaveTo(f, name, nullptr);
        DF_Close(f);
        return rc;
    };
    const ModeCase cases[] = {
        {"DF_Save, new name", "b.drw", "", save, {"b.drw"}, 0640},
        {"DF_Save, .mdr name", "b.mdr", "", save, {"b.mdr", "b.MMM"}, 0640},
        {"DF_SaveKeepOpen, new name", "b.drw", "", keep_open, {"b.drw"}, 0640},
        {"DF_SaveAndReopen, new name", "b.drw", "", reopen, {"b.drw"}, 0640},
        {"DF_SaveTo, new file", "b.drw", "", save_to, {"b.drw"}, 0640},
        {"DF_Save over an existing file", "b.drw", "b.drw", save, {"b.drw"}, 0604},
        {"DF_SaveTo over an existing file", "b.drw", "b.drw", save_to, {"b.drw"}, 0604},
        {"DF_Save in place", "", "", save, {"a.drw", "a.BAK"}, 0604},
        {"DF_SaveKeepOpen in place", "", "", keep_open, {"a.drw", "a.BAK"}, 0604},
    };
    UmaskGuard umask_027(027);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& e : tmp.entries()) std::filesystem::remove(path(e));
        make_plan(1, false);
        ASSERT_EQ(::chmod(path("a.drw").c_str(), 0604), 0);
        if (*c.existing) {
            write_bytes(path(c.existing), {'o', 'l', 'd'});
            ASSERT_EQ(::chmod(path(c.existing).c_str(), 0604), 0);
        }
        DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 2, 0), 1);
        std::string target = *c.target ? path(c.target) : "";
        ASSERT_EQ(c.save(f, target.c_str()), 1);
        for (const std::string& name : c.checked)
            EXPECT_EQ(mode_of(path(name)), c.expected) << name;
        EXPECT_EQ(mode_of(path("a.drw")), 0604u); // the opened file, or the drawing in place
        EXPECT_EQ(points_in(c.checked[0]), (std::vector<int32_t>{1, 2}));
    }
    // A drawing made anew by DF_Create too; one made over an existing file keeps its mode.
    ASSERT_EQ(DF_Create(path("new.drw").c_str(), "new"), 1);
    EXPECT_EQ(mode_of(path("new.drw")), 0640u);
    ASSERT_EQ(DF_Create(path("a.drw").c_str(), "again"), 1);
    EXPECT_EQ(mode_of(path("a.drw")), 0604u);
}

// Its backup name is its own name: the new drawing replaces it and nothing else appears.
TEST_F(Saving, DrawingOpenedUnderItsBackupNameIsReplacedInPlace) {
    make_plan(3, false);
    std::filesystem::rename(path("a.drw"), path("a.BAK"));
    DF_File* f = DF_Open(path("a.BAK").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 4, 0), 1);
    ASSERT_EQ(DF_SaveInPlace(f), 1);
    EXPECT_EQ(tmp.entries(), Names{"a.BAK"});
    EXPECT_EQ(points_in("a.BAK"), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Saving, RewriteDropsAnEmptiedSegmentAndCutsLongNamesTo79) {
    DF_File* f = open_new_drawing(path("a.drw"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_CreateSegment(f, "S", DF_KIND_SYMBOL), 1);
    DF_Segment* s = DF_FindSegment(f, "S", DF_KIND_SYMBOL);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(DF_WritePoint(s, i, i), 1); // six blocks' worth
    ASSERT_EQ(DF_CreateSegment(f, "S", DF_KIND_SYMBOL), 1);           // emptied
    // Two names that agree in their first 79 characters come out as one segment, which gets
    // the records of both.
    const std::string long_name(100, 'n'), other_name = std::string(99, 'n') + "x";
    int32_t x = 5;
    for (const std::string& name : {long_name, other_name}) {
        ASSERT_EQ(DF_CreateSegment(f, name.c_str(), DF_KIND_LAYER), 1);
        ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, name.c_str(), DF_KIND_LAYER), x++, 0), 1);
    }
    ASSERT_EQ(DF_Save(f, path("b.drw").c_str()), 1);

    // Header block; one block of entries ("segments" 52 bytes, "S" 44, the 79-character name
    // 120, "properties" 52, then the end record); one block for the two points. "S" and
    // "properties" have no records and take no block.
    EXPECT_EQ(read_bytes(path("b.drw")).size(), 3u * 1024);
    DF_File* g = DF_OpenReadOnly(path("b.drw").c_str());
    ASSERT_NE(g, nullptr);
    const std::string cut(79, 'n');
    EXPECT_EQ(segment_list(g), (Names{"S/4", cut + "/3", "properties/2"}));
    EXPECT_EQ(walk_points(DF_FindSegment(g, "S", DF_KIND_SYMBOL)), std::vector<int32_t>{});
    EXPECT_EQ(walk_points(DF_FindSegment(g, cut.c_str(), DF_KIND_LAYER)),
              (std::vector<int32_t>{5, 6}));
    DF_Close(g);
}

TEST_F(Saving, RewriteListsGroupSymbolsAfterTheOthersAndLayersLast) {
    DF_File* f = open_new_drawing(path("a.drw"));
    ASSERT_NE(f, nullptr);
    struct Made {
        const char* name;
        int kind;
        int32_t word6, word7;
    };
    const Made made[] = {{"L1", DF_KIND_LAYER, 7, 70},   {"GRPA", DF_KIND_SYMBOL, 3, 40},
                         {"DOOR", DF_KIND_SYMBOL, 5, 50}, {"NOTES", DF_KIND_SYSTEM, 1, 1},
                         {"L2", DF_KIND_LAYER, 1, 1},     {"WIN", DF_KIND_SYMBOL, 1, 1}};
    for (const Made& m : made) {
        ASSERT_EQ(DF_CreateSegment(f, m.name, m.kind), 1);
        DF_Segment* s = DF_FindSegment(f, m.name, m.kind);
        DF_SetSegmentWord6(s, m.word6);
        DF_SetSegmentWord7(s, m.word7);
    }
    // A group symbol made a system segment afterwards keeps its category, and goes with the
    // groups.
    ASSERT_EQ(DF_CreateSegment(f, "GRPB", DF_KIND_SYMBOL), 1);
    DF_SetSegmentKind(DF_FindSegment(f, "GRPB", DF_KIND_SYMBOL), DF_KIND_SYSTEM);
    ASSERT_EQ(DF_WriteLine(DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL), 0, 0, 10, 0, 0), 1);
    // The group places the door, the first layer places the group: each needs the other
    // copied first.
    DF_Segment* group = DF_FindSegment(f, "GRPA", DF_KIND_SYMBOL);
    ASSERT_EQ(DF_WriteInstance(group, 0, 0, 0, 1, 1, "DOOR"), 1);
    ASSERT_EQ(DF_WriteInstance(DF_FindSegment(f, "L1", DF_KIND_LAYER), 5, 5, 0, 1, 1, "GRPA"), 1);
    ASSERT_EQ(DF_Save(f, path("b.drw").c_str()), 1);

    DF_File* g = DF_OpenReadOnly(path("b.drw").c_str());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(segment_list(g), (Names{"DOOR/4", "NOTES/2", "WIN/4", "GRPA/4", "GRPB/2", "L1/3",
                                      "L2/3", "properties/2"}));
    EXPECT_EQ(walk_kinds(DF_FindSegment(g, "GRPA", DF_KIND_SYMBOL)), (std::vector<int>{14, 2}));
    EXPECT_EQ(walk_kinds(DF_FindSegment(g, "L1", DF_KIND_LAYER)), (std::vector<int>{14, 2}));
    // Word 7 goes along everywhere, word 6 only with layers.
    struct Words {
        const char* name;
        int kind;
        int32_t word6, word7;
    };
    for (const Words& w : {Words{"L1", DF_KIND_LAYER, 7, 70}, Words{"GRPA", DF_KIND_SYMBOL, 1, 40},
                           Words{"DOOR", DF_KIND_SYMBOL, 1, 50}}) {
        DF_Segment* s = DF_FindSegment(g, w.name, w.kind);
        ASSERT_NE(s, nullptr) << w.name;
        EXPECT_EQ(DF_GetSegmentWord6(s), w.word6) << w.name;
        EXPECT_EQ(DF_GetSegmentWord7(s), w.word7) << w.name;
    }
    DF_Close(g);
}

TEST_F(Saving, InstancesArriveWhereverTheirSymbolsStandInTheList) {
    // FIRST places LATER, which stands after it; SYM places the group symbol GRPX, which a copy
    // takes after the other symbols; the layer places both. Every segment is made first, so
    // that each instance can be written, and the symbols get their records after that.
    DF_File* f = open_new_drawing(path("a.drw"));
    ASSERT_NE(f, nullptr);
    for (const char* name : {"FIRST", "SYM", "GRPX", "LATER"})
        ASSERT_EQ(DF_CreateSegment(f, name, DF_KIND_SYMBOL), 1);
    ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
    auto symbol = [f](const char* name) { return DF_FindSegment(f, name, DF_KIND_SYMBOL); };
    DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
    ASSERT_EQ(DF_WriteInstance(layer, 100, 100, 0, 1, 1, "SYM"), 1);
    ASSERT_EQ(DF_WriteInstance(layer, 200, 200, 0, 1, 1, "FIRST"), 1);
    ASSERT_EQ(DF_WriteInstance(symbol("FIRST"), 0, 0, 0, 1, 1, "LATER"), 1);
    ASSERT_EQ(DF_WriteInstance(symbol("SYM"), 10, 0, 0, 2, 1, "GRPX"), 1);
    ASSERT_EQ(DF_WritePoint(symbol("LATER"), 3, 4), 1);
    ASSERT_EQ(DF_WriteLine(symbol("GRPX"), 0, 0, 5, 0, 0), 1);
    ASSERT_TRUE(flush_drawing(f));
    DF_Close(f);

    const Names expected_symbols[] = {{"LATER box (3, 4, 3, 4)"}, {"GRPX box (10, 0, 20, 0)"}};
    const Names expected_layer = {"SYM box (110, 100, 120, 100)", "FIRST box (203, 204, 203, 204)"};
    for (const char* name : {"b.drw", "b.mdr"}) {
        SCOPED_TRACE(name);
        DF_File* opened = DF_Open(path("a.drw").c_str(), "rw");
        ASSERT_NE(opened, nullptr);
        DF_SetModified(opened);
        ASSERT_EQ(DF_Save(opened, path(name).c_str()), 1);
        DF_File* g = DF_OpenReadOnly(path(name).c_str());
        ASSERT_NE(g, nullptr);
        // The list is as a copy has always made it.
        EXPECT_EQ(segment_list(g), (Names{"FIRST/4", "SYM/4", "LATER/4", "GRPX/4", "L/3",
                                          "properties/2"}));
        EXPECT_EQ(instances_of(DF_FindSegment(g, "FIRST", DF_KIND_SYMBOL)), expected_symbols[0]);
        EXPECT_EQ(instances_of(DF_FindSegment(g, "SYM", DF_KIND_SYMBOL)), expected_symbols[1]);
        EXPECT_EQ(instances_of(DF_FindSegment(g, "L", DF_KIND_LAYER)), expected_layer);
        DF_Close(g);
    }
    // The reduced copy of the ".mdr" save keeps them too.
    DF_File* mmm = DF_OpenReadOnly(path("b.MMM").c_str());
    ASSERT_NE(mmm, nullptr);
    EXPECT_EQ(instances_of(DF_FindSegment(mmm, "FIRST", DF_KIND_SYMBOL)), expected_symbols[0]);
    EXPECT_EQ(instances_of(DF_FindSegment(mmm, "SYM", DF_KIND_SYMBOL)), expected_symbols[1]);
    DF_Close(mmm);
}

TEST_F(Saving, RewriteKeepsTheHeaderTagEvenWhenOnlyTheTagChanged) {
    make_plan(1, false);
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_SetTag(f, "north wing"), 1);
    ASSERT_EQ(DF_SaveInPlace(f), 1);
    EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw"}));
    DF_File* g = DF_OpenReadOnly(path("a.drw").c_str());
    ASSERT_NE(g, nullptr);
    char tag[16];
    EXPECT_STREQ(DF_GetTag(g, tag), "north wing");
    DF_Close(g);
}

// ---------------------------------------------------------------------------------------------
// The reduced save

struct ReducedCase {
    const char* name;
    bool reduced;
};

TEST_F(Saving, MdrNameAlsoWritesAReducedCopyWithoutLayersAndMostProperties) {
    const ReducedCase cases[] = {{"x.mdr", true}, {"x.MDR", true}, {"x.Mdr", false}};
    for (const ReducedCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& e : tmp.entries()) std::filesystem::remove(path(e));
        DF_File* f = open_new_drawing(path("a.drw"));
        ASSERT_NE(f, nullptr);
        DF_CreateSegment(f, "L", DF_KIND_LAYER);
        DF_CreateSegment(f, "SYM", DF_KIND_SYMBOL);
        DF_CreateSegment(f, "attributes", DF_KIND_SYSTEM);
        DF_Segment* sym = DF_FindSegment(f, "SYM", DF_KIND_SYMBOL);
        DF_Segment* attrs = DF_FindSegment(f, "attributes", DF_KIND_SYSTEM);
        DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 1, 1);
        DF_WritePoint(sym, 2, 2);
        DF_WriteProperty(sym, "colour", "red");
        DF_WriteProperty(attrs, "$name", "plan");
        DF_WriteProperty(attrs, "MIN2MAJ", "12");
        DF_WriteProperty(attrs, "UNITS2MIN", "3");
        ASSERT_EQ(DF_Save(f, path(c.name).c_str()), 1);

        Names files = {"a.drw", c.name};
        if (c.reduced) files.push_back("x.MMM");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(tmp.entries(), files);
        EXPECT_EQ(log.lines(), Names{});

        DF_File* full = DF_OpenReadOnly(path(c.name).c_str());
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(segment_list(full), (Names{"SYM/4", "attributes/2", "L/3", "properties/2"}));
        EXPECT_EQ(property_names(DF_FindSegment(full, "attributes", DF_KIND_SYSTEM)),
                  (Names{"$name", "MIN2MAJ", "UNITS2MIN"}));
        EXPECT_EQ(property_names(DF_FindSegment(full, "SYM", DF_KIND_SYMBOL)), Names{"colour"});
        DF_Close(full);
        if (!c.reduced) continue;

        DF_File* mmm = DF_OpenReadOnly(path("x.MMM").c_str());
        ASSERT_NE(mmm, nullptr);
        EXPECT_EQ(segment_list(mmm), (Names{"SYM/4", "attributes/2"}));
        EXPECT_EQ(property_names(DF_FindSegment(mmm, "attributes", DF_KIND_SYSTEM)),
                  (Names{"MIN2MAJ", "UNITS2MIN"}));
        DF_Segment* reduced_sym = DF_FindSegment(mmm, "SYM", DF_KIND_SYMBOL);
        EXPECT_EQ(property_names(reduced_sym), Names{});
        EXPECT_EQ(walk_points(reduced_sym), std::vector<int32_t>{2});
        DF_Close(mmm);
    }
}

// ---------------------------------------------------------------------------------------------
// Data blocks across a save, in every variant

enum class Variant { Save, KeepOpen, SaveAndReopen };

TEST_F(Saving, AttachedBlocksAndWallJointsSurviveTheSave) {
    const Variant variants[] = {Variant::Save, Variant::KeepOpen, Variant::SaveAndReopen};
    make_plan(2, true);
    for (Variant v : variants) {
        SCOPED_TRACE(static_cast<int>(v));
        DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(blocks_of(DF_FindSegment(f, "L", DF_KIND_LAYER)), EXPECTED_BLOCKS);
        DF_SetModified(f);
        std::string b = path("b.drw");
        DF_File* out = nullptr;
        switch (v) {
        case Variant::Save: ASSERT_EQ(DF_Save(f, b.c_str()), 1); break;
        case Variant::KeepOpen:
            ASSERT_EQ(DF_SaveKeepOpen(f, b.c_str()), 1);
            EXPECT_EQ(blocks_of(DF_FindSegment(f, "L", DF_KIND_LAYER)), EXPECTED_BLOCKS);
            DF_Close(f);
            break;
        case Variant::SaveAndReopen:
            ASSERT_EQ(DF_SaveAndReopen(f, b.c_str(), &out), 1);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(blocks_of(DF_FindSegment(out, "L", DF_KIND_LAYER)), EXPECTED_BLOCKS);
            // Each block once: the handed-out drawing's lists are those of its file.
            EXPECT_EQ(out->property_blocks.size(), 2u);
            EXPECT_EQ(out->wall_joint_blocks.size(), 2u);
            DF_Close(out);
            break;
        }
        DF_File* g = DF_OpenReadOnly(b.c_str());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(blocks_of(DF_FindSegment(g, "L", DF_KIND_LAYER)), EXPECTED_BLOCKS);
        DF_Close(g);
        EXPECT_EQ(tmp.entries(), (Names{"a.drw", "b.drw"}));
    }
}

TEST_F(Saving, HousePropertyNamesItsBlockAfterTheSave) {
    // The block is attached to nothing, to an instance (whose copy is a block of its own), or
    // to a wall (whose copy keeps the key anyway).
    enum class Holder { None, Instance, Wall };
    for (Holder holder : {Holder::None, Holder::Instance, Holder::Wall}) {
        for (Variant v : {Variant::Save, Variant::SaveAndReopen}) {
            SCOPED_TRACE(static_cast<int>(holder) * 10 + static_cast<int>(v));
            for (const std::string& e : tmp.entries()) std::filesystem::remove(path(e));
            make_plan(1, false);
            DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
            ASSERT_NE(f, nullptr);
            DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
            const int32_t wall[11] = {0, 0, 100, 0, 10, 0, 0, 0, 0, 0, 0};
            if (holder == Holder::Instance) {
                ASSERT_EQ(DF_WriteInstance(layer, 0, 0, 0, 1, 1, "DOOR"), 1);
            } else if (holder == Holder::Wall) {
                ASSERT_EQ(DF_WriteWall(layer, wall, 0), 1);
            }
            DF_SeekLast(layer);
            void* data = DF_AttachData(layer, 5, 42, holder == Holder::None ? 0 : 1);
            ASSERT_NE(data, nullptr);
            std::memcpy(data, "house", 5);
            ASSERT_EQ(DF_SetHouseProperty(f, data), 1);

            DF_File* saved = nullptr;
            if (v == Variant::Save) {
                ASSERT_EQ(DF_Save(f, path("b.drw").c_str()), 1);
                saved = DF_OpenReadOnly(path("b.drw").c_str());
            } else {
                ASSERT_EQ(DF_SaveAndReopen(f, path("b.drw").c_str(), &saved), 1);
            }
            ASSERT_NE(saved, nullptr);
            void* found = nullptr;
            EXPECT_EQ(DF_GetHouseProperty(saved, &found), 1);
            EXPECT_EQ(text_of(found, 5), "house");
            DF_Close(saved);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged drawings: the save keeps what a walk of the opened drawing shows

// Every segment of `f` but the save's own ("segments" and the block segments), in list order,
// as "name/kind:" and its item records: the kind, with the x of a point and the symbol of an
// instance.
Names what_a_walk_shows(DF_File* f) {
    Names out;
    for (DF_Segment* s = DF_NextSegment(f, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(f, s, DF_KIND_ANY)) {
        if (s->name == "properties" || s->name == "walljoints" ||
            (s->name == "segments" && s->kind == DF_KIND_SYSTEM))
            continue;
        std::string text = s->name + "/" + std::to_string(s->kind) + ":";
        DF_Rewind(s);
        for (int kind; (kind = DF_NextPrimitive(s)) != DF_REC_END;) {
            text += " " + std::to_string(kind);
            int32_t x = 0, y = 0;
            char name[132];
            if (kind == DF_REC_POINT && DF_ReadPoint(s, &x, &y)) text += "(" + std::to_string(x) + ")";
            if (kind == DF_REC_INSTANCE &&
                DF_ReadInstance(s, nullptr, nullptr, nullptr, nullptr, nullptr, name, sizeof name))
                text += "(" + std::string(name) + ")";
        }
        out.push_back(text);
    }
    return out;
}

DF_File* open_bytes(const std::vector<uint8_t>& bytes) {
    return DF_OpenFromMemory("damaged.drw", bytes.data(), bytes.size());
}

// A layer "L" holding a point at x = 7, its stream in the list's block right behind the list's
// end record: room the list takes when a segment is made.
DF_File* layer_behind_the_list() {
    DfImage im;
    int32_t w = im.add_block();
    w = im.put_entry(w, "segments", 256, 280, 0, 0, DF_KIND_SYSTEM);
    w = im.put_entry(w, "L", 282, 287, 1, -1, DF_KIND_LAYER);
    w = im.put_end(w);
    im.put_end(im.put_record(w, DF_REC_POINT, DF_POINT_SIZE));
    im.put_u32(4 * static_cast<size_t>(w) + DF_POINT_XY, 7);
    return open_bytes(im.bytes());
}

// A list whose first entry is a symbol's, "MARK" (a line), not the list's own; a layer "L"
// places it.
DF_File* list_without_its_own_entry() {
    DfImage im;
    int32_t w = im.add_block();
    w = im.put_entry(w, "MARK", 512, 519, 1, -1, DF_KIND_SYMBOL);
    w = im.put_entry(w, "L", 768, 784, 1, -1, DF_KIND_LAYER);
    im.put_end(w);
    im.add_block();
    im.put_end(im.put_record(512, DF_REC_LINE, DF_LINE_SIZE));
    im.add_block();
    im.put_end(im.put_record(768, DF_REC_INSTANCE, 64));
    const size_t at = 4 * 768;
    im.put_u32(at + DF_INSTANCE_NAME_LENGTH, 4);
    im.put_u32(at + DF_INSTANCE_SCALE_X, 0x3F800000); // 1.0f
    im.put_u32(at + DF_INSTANCE_SCALE_Y, 0x3F800000);
    im.put_u32(at + DF_INSTANCE_NAME, 0x4B52414D); // "MARK"
    return open_bytes(im.bytes());
}

// A symbol "S" holding a point at x = 1, and a segment "S" of kind 1 (the kind that finds any
// kind) holding a point at x = 2.
DF_File* segment_of_kind_one() {
    DF_File* f = open_bytes(df_skeleton());
    if (f == nullptr) return nullptr;
    DF_CreateSegment(f, "S", DF_KIND_SYMBOL);
    DF_WritePoint(DF_FindSegment(f, "S", DF_KIND_SYMBOL), 1, 0);
    DF_CreateSegment(f, "T", DF_KIND_SYMBOL);
    DF_Segment* t = DF_FindSegment(f, "T", DF_KIND_SYMBOL);
    DF_WritePoint(t, 2, 0);
    DF_SetSegmentName(t, "S");
    DF_SetSegmentKind(t, DF_KIND_ANY);
    return f;
}

TEST_F(Saving, DamagedDrawingIsSavedAsItsWalkShowsItAndIsNotWrittenItself) {
    struct Case {
        const char* what;
        DF_File* (*make)();
        Names shown; // what a walk of the opened drawing shows
    };
    const Case cases[] = {
        {"a layer whose records lie behind the list's end", layer_behind_the_list, {"L/3: 4(7)"}},
        {"a list whose first entry is a symbol's", list_without_its_own_entry,
         {"MARK/4: 5", "L/3: 14(MARK)"}},
        {"a segment of kind 1 beside a symbol of its name", segment_of_kind_one,
         {"S/4: 4(1)", "S/1: 4(2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DF_File* f = c.make();
        ASSERT_NE(f, nullptr);
        Names shown = what_a_walk_shows(f);
        EXPECT_EQ(shown, c.shown);
        const std::string saved = path("saved.drw");
        ASSERT_EQ(DF_SaveTo(f, saved.c_str(), nullptr), 1);
        EXPECT_EQ(what_a_walk_shows(f), shown) << "the save wrote into the drawing it saved";
        DF_Close(f);
        DF_File* g = DF_OpenReadOnly(saved.c_str());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(what_a_walk_shows(g), shown);
        DF_Close(g);
    }
}

// ---------------------------------------------------------------------------------------------
// The variants that keep or hand out a drawing

TEST_F(Saving, KeepOpenRewritesAndLeavesTheDrawingUsable) {
    make_plan(1, false);
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
    ASSERT_EQ(DF_SaveKeepOpen(f, ""), 1); // unchanged, and rewritten all the same
    EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw"}));
    EXPECT_EQ(read_bytes(path("a.BAK")), plan);
    EXPECT_EQ(DF_IsModified(f), 0);
    std::vector<uint8_t> first_save = read_bytes(path("a.drw"));

    ASSERT_EQ(DF_WritePoint(layer, 2, 0), 1);
    ASSERT_EQ(DF_SaveKeepOpen(f, ""), 1);
    EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw"}));
    EXPECT_EQ(read_bytes(path("a.BAK")), first_save);
    EXPECT_EQ(points_in("a.drw"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(walk_points(layer), (std::vector<int32_t>{1, 2}));
    DF_Close(f);
}

TEST_F(Saving, SaveAndReopenHandsOutTheDrawingUnderItsSavedName) {
    make_plan(1, false);
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    DF_File* out = nullptr;
    ASSERT_EQ(DF_SaveAndReopen(f, "", &out), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->name, path("a.drw"));
    EXPECT_EQ(DF_IsModified(out), 0);
    EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw"}));
    std::vector<uint8_t> first_save = read_bytes(path("a.drw"));

    // A later save in place replaces the saved drawing and backs it up.
    ASSERT_EQ(DF_WritePoint(DF_FindSegment(out, "L", DF_KIND_LAYER), 2, 0), 1);
    ASSERT_EQ(DF_SaveInPlace(out), 1);
    EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw"}));
    EXPECT_EQ(read_bytes(path("a.BAK")), first_save);
    EXPECT_EQ(points_in("a.drw"), (std::vector<int32_t>{1, 2}));
}

// The drawing a save hands out counts each placement of a symbol once, as an open of the saved
// file would, although the save made the placements anew by copying them.
TEST_F(Saving, SavedDrawingCountsEachPlacementOnce) {
    make_plan(1, false);
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
    ASSERT_EQ(DF_WriteInstance(layer, 0, 0, 0, 1, 1, "DOOR"), 1);
    ASSERT_EQ(DF_WriteInstance(layer, 50, 0, 0, 1, 1, "DOOR"), 1);
    ASSERT_EQ(DF_GetReferenceCount(DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL)), 2);
    DF_File* out = nullptr;
    ASSERT_EQ(DF_SaveAndReopen(f, path("b.drw").c_str(), &out), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(DF_GetReferenceCount(DF_FindSegment(out, "DOOR", DF_KIND_SYMBOL)), 2);
    DF_Close(out);
    DF_File* opened = DF_OpenReadOnly(path("b.drw").c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(DF_GetReferenceCount(DF_FindSegment(opened, "DOOR", DF_KIND_SYMBOL)), 2);
    DF_Close(opened);
}

TEST_F(Saving, InvalidHandleOrMissingArgumentFails) {
    DF_File* out = nullptr;
    DF_Error = 0;
    EXPECT_EQ(DF_Save(nullptr, ""), 0);
    EXPECT_EQ(DF_Error, DF_ERR_BAD_HANDLE);
    DF_Error = 0;
    EXPECT_EQ(DF_SaveKeepOpen(nullptr, ""), 0);
    EXPECT_EQ(DF_Error, DF_ERR_BAD_HANDLE);
    DF_Error = 0;
    EXPECT_EQ(DF_SaveAndReopen(nullptr, "", &out), 0);
    EXPECT_EQ(DF_Error, DF_ERR_BAD_HANDLE);

    make_plan(1, false);
    DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    DF_Error = 0;
    EXPECT_EQ(DF_Save(f, nullptr), 0);
    EXPECT_EQ(DF_Error, DF_ERR_NULL_ARG);
    DF_Error = 0;
    EXPECT_EQ(DF_SaveAndReopen(f, "", nullptr), 0);
    EXPECT_EQ(DF_Error, DF_ERR_NULL_ARG);
    EXPECT_EQ(DF_Close(f), 1); // still open
    EXPECT_EQ(tmp.entries(), Names{"a.drw"});
}

// ---------------------------------------------------------------------------------------------
// Failures: every faultable call of each save fails in turn

struct FaultCase {
    const char* what;
    const char* target; // where the new drawing goes
    bool releases;      // a successful save releases the drawing
    int (*run)(DF_File* f, const std::string& target, DF_File** out);
};

int save_in_place(DF_File* f, const std::string&, DF_File**) { return DF_Save(f, ""); }
int save_to(DF_File* f, const std::string& target, DF_File**) { return DF_Save(f, target.c_str()); }
int keep_open(DF_File* f, const std::string&, DF_File**) { return DF_SaveKeepOpen(f, ""); }
int save_and_reopen(DF_File* f, const std::string&, DF_File** out) {
    return DF_SaveAndReopen(f, "", out);
}

bool logged(const MessageLog& log, const std::string& start) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST_F(Saving, NoInjectedFailureLosesAFileOrPassesForSuccess) {
    const FaultCase cases[] = {
        {"DF_Save in place", "a.drw", true, save_in_place},
        {"DF_Save to another name", "b.drw", true, save_to},
        {"DF_SaveKeepOpen in place", "a.drw", false, keep_open},
        {"DF_SaveAndReopen in place", "a.drw", true, save_and_reopen},
        {"DF_Save to an .mdr name", "x.mdr", true, save_to},
    };
    // 1200 points: the copy outgrows its first image chunk, so its allocations can fail too.
    make_plan(1200, true);
    const std::vector<uint8_t> old_backup = {'b', 'a', 'k'}, old_b = {'o', 'l', 'd'};
    std::vector<int32_t> expected_points;
    for (int i = 1; i <= 1200; ++i) expected_points.push_back(i);
    expected_points.push_back(9999);

    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool reduced = std::string(c.target) == "x.mdr";
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE("fault " + std::to_string(n));
            for (const std::string& e : tmp.entries()) std::filesystem::remove(path(e));
            write_bytes(path("a.drw"), plan);
            write_bytes(path("a.BAK"), old_backup);
            write_bytes(path("b.drw"), old_b);
            DF_File* f = DF_Open(path("a.drw").c_str(), "rw");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 9999, 0), 1);
            log.clear();
            DF_File* out = nullptr;
            pf_fault_arm(n);
            int rc = c.run(f, path(c.target), &out);
            bool fired = pf_fault_fired();
            pf_fault_disarm();

            if (rc == 0) {
                // Nothing on disk changed and the drawing is still open.
                EXPECT_TRUE(fired);
                EXPECT_EQ(read_bytes(path("a.drw")), plan);
                EXPECT_EQ(read_bytes(path("a.BAK")), old_backup);
                EXPECT_EQ(read_bytes(path("b.drw")), old_b);
                EXPECT_EQ(tmp.entries(), (Names{"a.BAK", "a.drw", "b.drw"}));
                EXPECT_EQ(DF_Close(f), 1);
                continue;
            }
            // A short write never passes for a saved drawing (only the reduced copy may fail
            // after the drawing itself was saved, and that is reported).
            bool reduced_failed = reduced && logged(log, "DF Error: I/O Error");
            if (logged(log, "DF Error: iDF_Flush")) {
                EXPECT_TRUE(reduced_failed);
            }

            Names files = {"a.BAK", "a.drw", "b.drw"};
            if (reduced) files.push_back("x.mdr");
            if (reduced && !reduced_failed) files.push_back("x.MMM");
            std::sort(files.begin(), files.end());
            EXPECT_EQ(tmp.entries(), files);
            EXPECT_EQ(points_in(c.target), expected_points);
            DF_File* g = DF_OpenReadOnly(path(c.target).c_str());
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(blocks_of(DF_FindSegment(g, "L", DF_KIND_LAYER)), EXPECTED_BLOCKS);
            DF_Close(g);
            bool in_place = std::string(c.target) == "a.drw";
            EXPECT_EQ(read_bytes(path("a.BAK")), in_place ? plan : old_backup);
            if (!in_place) {
                EXPECT_EQ(read_bytes(path("a.drw")), plan);
            }
            if (out) {
                EXPECT_EQ(blocks_of(DF_FindSegment(out, "L", DF_KIND_LAYER)), EXPECTED_BLOCKS);
                DF_Close(out);
            }
            if (!c.releases) {
                EXPECT_EQ(DF_Close(f), 1);
            }
            if (!fired) break;
        }
        EXPECT_GT(n, 8); // the save did meet faults all along its way
    }
}

// The temporary directory often lies on another file system than the drawing, where a rename
// cannot reach: the copy then moves in by copying, and when that fails as well, the previous
// file goes back under its name and the new drawing stays in the temporary directory.
TEST_F(Saving, InPlaceSaveAcrossFileSystemsNeverLeavesTheNameEmpty) {
    char templ[] = "/dev/shm/dfsaveXXXXXX";
    struct stat tmp_st {}, shm_st {};
    if (::stat(tmp.path().c_str(), &tmp_st) != 0 || ::mkdtemp(templ) == nullptr)
        GTEST_SKIP() << "no second file system";
    const std::string dir = templ;
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    if (::stat(dir.c_str(), &shm_st) != 0 || shm_st.st_dev == tmp_st.st_dev)
        GTEST_SKIP() << "no second file system";
    make_plan(3, false);
    const std::string drawing = dir + "/a.drw";
    auto entries = [](const std::string& d) {
        Names names;
        for (auto& e : std::filesystem::directory_iterator(d))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    bool restored = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("fault " + std::to_string(n));
        for (const std::string& e : tmp.entries()) std::filesystem::remove(path(e));
        for (const std::string& e : entries(dir)) std::filesystem::remove(dir + "/" + e);
        write_bytes(drawing, plan);
        DF_File* f = DF_Open(drawing.c_str(), "rw");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_WritePoint(DF_FindSegment(f, "L", DF_KIND_LAYER), 4, 0), 1);
        pf_fault_arm(n);
        int rc = DF_SaveInPlace(f);
        bool fired = pf_fault_fired();
        pf_fault_disarm();
        if (rc == 1) {
            EXPECT_EQ(entries(dir), (Names{"a.BAK", "a.drw"}));
            EXPECT_EQ(read_bytes(dir + "/a.BAK"), plan);
            EXPECT_EQ(tmp.entries(), Names{});
            DF_File* g = DF_OpenReadOnly(drawing.c_str());
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(walk_points(DF_FindSegment(g, "L", DF_KIND_LAYER)),
                      (std::vector<int32_t>{1, 2, 3, 4}));
            DF_Close(g);
            if (!fired) break;
            continue;
        }
        EXPECT_TRUE(fired);
        EXPECT_EQ(entries(dir), Names{"a.drw"});
        EXPECT_EQ(read_bytes(drawing), plan);
        EXPECT_EQ(DF_Close(f), 1);
        Names left = tmp.entries();
        if (left.empty()) continue;
        // The copy could not be moved in: the new drawing is complete under its temporary name.
        restored = true;
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].rfind("UNT", 0), 0u);
        DF_File* g = DF_OpenReadOnly(path(left[0]).c_str());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(walk_points(DF_FindSegment(g, "L", DF_KIND_LAYER)),
                  (std::vector<int32_t>{1, 2, 3, 4}));
        DF_Close(g);
    }
    EXPECT_TRUE(restored);
}

} // namespace
