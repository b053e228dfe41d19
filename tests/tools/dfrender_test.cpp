// End-to-end tests of dfrender: usage and errors, pictures of the sample in every output kind,
// the comparison of the sample with its conversion, and warnings naming the drawing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "convert/convert.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Each test gets its own temporary directory with the sample plan already converted in place:
// w/plan.dro then holds the legacy drawing and w/plan.drw the converted one, so a test picks a
// format by its extension. The program runs with that directory as its working directory, which is
// why the tests pass relative names and messages show them unchanged. After each test the legacy
// drawing is compared with the bytes kept at the start.
class DfRender : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(tmp.file("w").c_str(), 0700);
        write_bytes(tmp.file("w/plan.drw"), build_sample_plan());
        ASSERT_EQ(DF_ConvertRun(tmp.file("w/plan.drw").c_str()), 1);
        // Read after the conversion, so the comparison in TearDown covers what dfrender did and
        // not what the converter did.
        legacy_bytes = read_bytes(tmp.file("w/plan.dro"));
    }
    void TearDown() override {
        EXPECT_EQ(read_bytes(tmp.file("w/plan.dro")), legacy_bytes) << "dfrender changed the drawing";
    }
    ProgramResult dfrender(const std::vector<std::string>& args) {
        return run_program(DF_RENDER_PROGRAM, args, tmp.path());
    }
    std::string head(const std::string& name, size_t n) {
        std::vector<uint8_t> b = read_bytes(tmp.file(name));
        // The clamp keeps the end iterator inside the buffer: a file shorter than n comes back
        // whole.
        return std::string(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
    }

    TempDir tmp;
    std::vector<uint8_t> legacy_bytes;
};

TEST_F(DfRender, UsageAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    // Both texts are looked up as parts of the output, so a message may say more around them.
    // Status 64 marks a wrong command line, and 1 a drawing or output file that could not be used.
    for (const Case& c :
         {Case{{"--help"}, 0, "--compare", ""}, Case{{"-V"}, 0, "dfrender 0.1.0", ""},
          Case{{}, 64, "", "dfrender: missing DRAWING"},
          Case{{"w/plan.dro"}, 64, "", "dfrender: missing --output"},
          Case{{"w/plan.dro", "-o", "x.gif"}, 64, "", "x.gif: the output's name must end in .svg"},
          Case{{"missing.drw", "-o", "x.svg"}, 1, "", "dfrender: missing.drw: cannot open the file"},
          Case{{"w/plan.dro", "--overlay", "-o", "x.svg"}, 64, "", "--overlay needs --compare"},
          Case{{"w/plan.dro", "--compare", "missing.drw", "-o", "x.svg"}, 1, "",
               "dfrender: missing.drw: cannot open the file"},
          Case{{"w/plan.dro", "-o", "no/such/dir/x.svg"}, 1, "",
               "cannot write no/such/dir/x.svg (No such file or directory)"},
          Case{{"w/plan.dro", "-o", "no/such/dir/x.png"}, 1, "",
               "(No such file or directory)"}}) {
        ProgramResult r = dfrender(c.args);
        // back() on an empty vector is undefined, so the run without arguments needs a label of
        // its own.
        std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
}

TEST_F(DfRender, DrawsEitherFormatInEveryOutputKind) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
        const char* magic;
    };
    // b.PNG shows that the extension is matched in any case. The magic texts differ in length:
    // "\x89PNG" is 4 bytes, because P is no hex digit and ends the escape, while "%PDF-" is 5.
    for (const Case& c : {Case{{"w/plan.dro", "-o", "a.svg"}, "a.svg", "<?xml"},
                          Case{{"w/plan.drw", "-o", "b.PNG"}, "b.PNG", "\x89PNG"},
                          Case{{"w/plan.drw", "--hidden", "--limits", "-o", "c.pdf"}, "c.pdf", "%PDF-"},
                          Case{{"w/plan.dro", "--layer", "ROOMS", "--size", "300", "-o", "d.png"},
                               "d.png", "\x89PNG"},
                          Case{{"w/plan.dro", "--compare", "w/plan.drw", "-o", "e.png"}, "e.png", "\x89PNG"},
                          Case{{"w/plan.dro", "--compare", "w/plan.drw", "--overlay", "-o", "f.svg"},
                               "f.svg", "<?xml"}}) {
        ProgramResult r = dfrender(c.args);
        EXPECT_EQ(r.status, 0) << c.out << ": " << r.err;
        // Any warning fails the case, so the sample has to draw without one in each of these
        // modes.
        EXPECT_EQ(r.err, "") << c.out;
        // Fatal, so that head() is not asked to read a file that was not made.
        ASSERT_TRUE(file_exists(tmp.file(c.out))) << c.out;
        EXPECT_EQ(head(c.out, std::string(c.magic).size()), c.magic) << c.out;
    }
    // The bound is 4 MiB (1 << 22 bytes); a group that starts beyond it would not be found.
    std::string f = head("f.svg", 1 << 22);
    // The overlay holds the layer once for each drawing. The ids carry a prefix because they must
    // be unique within an SVG document, while the label stays the plain layer name in both.
    for (const char* group : {"<g id=\"legacy-WALLS\" inkscape:groupmode=\"layer\" inkscape:label=\"WALLS\">",
                              "<g id=\"converted-WALLS\" inkscape:groupmode=\"layer\" inkscape:label=\"WALLS\">"})
        EXPECT_NE(f.find(group), std::string::npos) << group;
}

TEST_F(DfRender, WarnsOfWhatItLeavesOut) {
    LegacyBuilder b;
    // The layer refers to a symbol NOPE that is not added to the builder, next to a line that can
    // be drawn.
    b.add(b.segment("L", 3), {lline(0, 0, 10, 10), linstance(5, 5, 0, "NOPE")});
    write_bytes(tmp.file("m.drw"), b.build());
    ProgramResult r = dfrender({"m.drw", "-o", "m.svg"});
    EXPECT_EQ(r.status, 0);
    // Compared whole, so a repeated or additional warning fails too.
    EXPECT_EQ(r.err, "dfrender: m.drw: instance of the missing symbol \"NOPE\" left out\n");
    r = dfrender({"m.drw", "--layer", "L", "--layer", "WALLS", "-o", "m.svg"});
    EXPECT_EQ(r.status, 0);
    // The order counts: the unknown layer is reported before the instance. Layer L is still
    // selected, so its missing symbol is reported as before.
    EXPECT_EQ(r.err, "dfrender: m.drw: no layer named \"WALLS\"\n"
                     "dfrender: m.drw: instance of the missing symbol \"NOPE\" left out\n");
}

} // namespace
