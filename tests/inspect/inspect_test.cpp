// Tests of the inspection library: both formats decoded record by record with the state in
// force, a conversion read back point for point, record counts against the conversion's own,
// files left untouched, and the problems the --check walk finds in damaged drawings.
#include "inspect/inspect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "convert/convert.h"
#include "tests/support/damaged_drawings.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Reports of damaged drawings are expected; while one of these lives they go nowhere (the
// inspection library puts its own sink back after every collecting walk, so a MessageLog would
// not hold).
struct QuietReports {
    // The sink swallows every report from the moment of construction, so the object has to exist
    // before the drawing is opened if the load is to be quiet too.
    QuietReports() { dfr::set_report_sink([](const char*, const char*) {}); }
    // This sets an empty sink and not the one that was in place before; code that needs a sink of
    // its own must install it again afterwards.
    ~QuietReports() { dfr::set_report_sink({}); }
};

using dfr::Drawing;
using dfr::Record;
using dfr::Shape;

// A failed open is only recorded and a null pointer comes back, because a fatal ASSERT cannot be
// used in a function that returns a value. The caller must test the pointer before using it.
std::unique_ptr<Drawing> open_ok(const std::string& path) {
    std::string error;
    std::unique_ptr<Drawing> d = Drawing::open(path, error);
    EXPECT_NE(d, nullptr) << path << ": " << error;
    return d;
}

// Gives the first segment with exactly this name.
size_t segment_index(const Drawing& d, const std::string& name) {
    for (size_t i = 0; i < d.segments().size(); ++i)
        if (d.segments()[i].name == name) return i;
    // The failure is recorded but the caller goes on with segment 0, so later mismatches in the
    // same test may only be a consequence of the missing name.
    ADD_FAILURE() << "no segment " << name;
    return 0;
}

// Copies the records out of the walk so that they can be compared after it has ended. With
// items_only the state records are dropped, so a position in the result is then not the record's
// index in the segment; r.index still is.
std::vector<Record> records_of(Drawing& d, const std::string& segment, bool items_only = true) {
    std::vector<Record> out;
    d.walk(segment_index(d, segment), [&](const Record& r) {
        if (!items_only || r.shape != Shape::State) out.push_back(r);
    });
    return out;
}

// Converts `legacy` (written as NAME.drw in `tmp`) and returns the paths of the legacy file
// and of the conversion.
std::pair<std::string, std::string> convert(const TempDir& tmp, const std::vector<uint8_t>& legacy,
                                            DF_ConvertReport* report = nullptr) {
    // Both files have fixed names, so a directory can take one conversion only; a second one would
    // work on the same paths.
    std::string path = tmp.file("drawing.drw");
    write_bytes(path, legacy);
    EXPECT_EQ(DF_ConvertRun(path.c_str(), report), 1);
    // The conversion puts its result under the original name and the legacy drawing is found as
    // .dro. The pair is therefore legacy first, converted second, although the .drw path was the
    // one written above.
    return {tmp.file("drawing.dro"), path};
}

// The points where a placed symbol's records land: every line of the symbol, placed by the
// instance, as the renderer places it (coordinates moved by `shift` afterwards).
std::vector<std::pair<long, long>> placed_lines(Drawing& d, const Record& inst, dfr::Pt shift) {
    std::vector<std::pair<long, long>> out;
    // The angle is stored in degrees, and the sine and cosine are the same for every point of the
    // symbol.
    double a = inst.rotation * M_PI / 180.0, s = std::sin(a), c = std::cos(a);
    for (const Record& r : records_of(d, inst.text))
        for (int i = 0; i < r.npts; ++i) {
            // Scaling comes first, then the turn, then the instance's position. At 90 degrees and
            // scale 1 the symbol point (10, 0) lands 10 above the instance, at y - 10. The shift
            // is taken off once, at the end, because it is contained in the instance's position.
            double x = r.pts[i].x * inst.scale_x, y = r.pts[i].y * inst.scale_y;
            out.push_back({std::lround(inst.pts[0].x + c * x + s * y) - shift.x,
                           std::lround(inst.pts[0].y - s * x + c * y) - shift.y});
        }
    return out;
}

TEST(DrawingReader, LegacyRecordsComeDecodedWithTheStateInForce) {
    TempDir tmp;
    write_bytes(tmp.file("s.drw"), build_shapes_drawing());
    // The drawing is used through the pointer from here on, so a failed open has to end the test.
    auto d = open_ok(tmp.file("s.drw"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->format(), dfr::Format::Legacy);
    EXPECT_EQ(d->version(), "V1.0");
    EXPECT_EQ(d->title(), "Shapes");

    // State records are included here, so positions in the list agree with record indexes, and the
    // checks below rely on that.
    std::vector<Record> all = records_of(*d, "SHAPES", false);
    std::vector<std::string> kinds;
    for (const Record& r : all) kinds.push_back(dfr::kind_name(d->format(), r.kind));
    EXPECT_EQ(kinds, (std::vector<std::string>{"color", "line-weight", "line", "circle", "fill",
                                                "box", "fill", "color", "text-height",
                                                "text-width", "text", "instance", "line"}));
    // Every record counts in the index, state records too.
    EXPECT_EQ(all[5].index, 5);
    EXPECT_EQ(all[0].value, "4");
    // The fill record holds two numbers: the first is the style, the second selects the colour.
    // The box that follows has style 1 and colour 0x008000.
    EXPECT_EQ(all[4].value, "1 2");

    // The colour and weight come from records 0 and 1. A record carries the state in force at its
    // own place, so the colour change at index 7 must not show here.
    const Record& line = all[2];
    EXPECT_EQ(line.shape, Shape::Line);
    EXPECT_EQ(line.pts[0].x, 20);
    EXPECT_EQ(line.pts[1].x, 180);
    EXPECT_EQ(line.state.color, 0x0000c0); // palette number 4
    EXPECT_EQ(line.state.line_weight, 3);
    EXPECT_EQ(all[3].radius, 40);
    // The fill record at index 6 comes after this box and must not reach back to it; the box keeps
    // what record 4 set.
    const Record& box = all[5];
    EXPECT_EQ(box.state.fill_style, 1);
    EXPECT_EQ(box.state.fill_color, 0x008000);
    EXPECT_EQ(all[10].text, "HELLO");
    EXPECT_EQ(all[10].state.text_height, 30);
    EXPECT_EQ(all[11].text, "MARK");
    EXPECT_FALSE(all[11].hidden);
    EXPECT_TRUE(all[12].hidden);

    // State records are left out here, so the positions used below count drawn items only.
    std::vector<Record> extra = records_of(*d, "EXTRA");
    std::vector<Shape> shapes;
    for (const Record& r : extra) shapes.push_back(r.shape);
    EXPECT_EQ(shapes, (std::vector<Shape>{Shape::Point, Shape::Arc, Shape::Quad, Shape::Kind36,
                                          Shape::RoundedBox, Shape::Box9, Shape::Instance}));
    // Positions refer to the list of shapes just above: 1 is the arc, 2 the quad and 6 the
    // instance. A record added to the builder in front of them would move all three.
    EXPECT_EQ(extra[1].end_angle, 90);
    EXPECT_EQ(extra[2].pts[2].x, 390);
    EXPECT_EQ(extra[6].rotation, 90);

    EXPECT_FALSE(d->segment_extents(segment_index(*d, "SHAPES")).empty);
    // A segment with nothing to measure is marked as empty, which is different from a box of size
    // 0 at the origin.
    EXPECT_TRUE(d->segment_extents(segment_index(*d, "attributes")).empty);
    dfr::Box lim = d->limits();
    EXPECT_EQ(lim.right, 400);
    EXPECT_EQ(lim.bottom, 300);
}

// The conversion read back: every record of every layer is where the legacy drawing had it,
// moved by the recentring, and every placed symbol lands on the same points.
TEST(DrawingReader, ConversionReadsBackPointForPoint) {
    TempDir tmp;
    auto [old_path, new_path] = convert(tmp, build_shapes_drawing());
    auto legacy = open_ok(old_path);
    auto current = open_ok(new_path);
    ASSERT_TRUE(legacy && current);
    EXPECT_EQ(current->format(), dfr::Format::Current);
    EXPECT_EQ(current->version(), "V2.0");
    // The shift is read from the converted drawing itself, as the upper left corner of its limits,
    // and is not repeated here as a constant.
    dfr::Pt shift = dfr::Pt{current->limits().left, current->limits().top};
    // Makes sure the conversion really moved the drawing; with a shift near 0 the comparisons
    // below would say little about recentring.
    EXPECT_GT(shift.x, 8000000);

    for (const char* layer : {"SHAPES", "EXTRA"}) {
        // State records are left out on both sides. What they do is compared through the state
        // that each drawn record carries.
        std::vector<Record> a = records_of(*legacy, layer), b = records_of(*current, layer);
        // Both lists are indexed with the same counter below, so a difference in length must stop
        // the test here.
        ASSERT_EQ(a.size(), b.size()) << layer;
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(std::string(layer) + " record " + std::to_string(i));
            EXPECT_EQ(a[i].shape, b[i].shape);
            EXPECT_EQ(a[i].hidden, b[i].hidden);
            EXPECT_EQ(a[i].state.color, b[i].state.color);
            EXPECT_EQ(a[i].state.fill_style, b[i].state.fill_style);
            if (a[i].shape == Shape::Instance) {
                // Instances are compared by where their symbol's points land and not by their
                // stored fields. The legacy side needs no shift, while the current side has the
                // recentring taken off.
                EXPECT_EQ(placed_lines(*legacy, a[i], {0, 0}), placed_lines(*current, b[i], shift));
                continue;
            }
            // A record of shape Kind36 has its points left out by the loop condition; its shape,
            // visibility, state and text are still compared.
            for (int k = 0; k < a[i].npts && a[i].shape != Shape::Kind36; ++k) {
                EXPECT_EQ(a[i].pts[k].x, b[i].pts[k].x - shift.x);
                EXPECT_EQ(a[i].pts[k].y, b[i].pts[k].y - shift.y);
            }
            EXPECT_EQ(a[i].text, b[i].text);
        }
    }
}

TEST(DrawingReader, RecordCountsAgreeWithTheConversion) {
    TempDir tmp;
    DF_ConvertReport report;
    auto [old_path, new_path] = convert(tmp, build_sample_plan(), &report);
    int64_t counted[2] = {0, 0};
    int n = 0;
    // The order matters: the legacy count goes to slot 0 and is held against report.primitives,
    // the converted one to slot 1 and against report.written. State records add 0 in both.
    for (const std::string& path : {old_path, new_path}) {
        auto d = open_ok(path);
        ASSERT_TRUE(d);
        for (size_t i = 0; i < d->segments().size(); ++i)
            d->walk(i, [&](const Record& r) { counted[n] += r.shape != Shape::State; });
        ++n;
    }
    EXPECT_EQ(counted[0], report.primitives);
    EXPECT_EQ(counted[1], report.written);
}

TEST(DrawingReader, ReadingLeavesTheFileAsItWas) {
    TempDir tmp;
    auto [old_path, new_path] = convert(tmp, build_sample_plan());
    // Taken before anything is opened, so a file that reading creates beside the drawing and
    // leaves there would show up as an extra entry.
    std::vector<std::string> files = tmp.entries();
    for (const std::string& path : {old_path, new_path}) {
        ::chmod(path.c_str(), 0444);
        // The time is read after the change of mode, and the contents are compared as well, since
        // a read-only mode does not keep a superuser from writing.
        struct stat before{};
        ::stat(path.c_str(), &before);
        std::vector<uint8_t> bytes = read_bytes(path);
        {
            // The drawing lives only inside this block, so it is closed before the file is
            // examined again and a write made on closing would be noticed too.
            auto d = open_ok(path);
            ASSERT_TRUE(d) << path;
            // Walks every segment with a callback that ignores the records, so the whole drawing
            // is read; extents and check then go over it in their own ways.
            for (size_t i = 0; i < d->segments().size(); ++i) d->walk(i, [](const Record&) {});
            d->extents();
            EXPECT_TRUE(d->check().empty()) << path;
        }
        struct stat after{};
        ::stat(path.c_str(), &after);
        EXPECT_EQ(read_bytes(path), bytes) << path;
        EXPECT_EQ(after.st_mtime, before.st_mtime) << path;
        EXPECT_EQ(tmp.entries(), files);
    }
}

TEST(DrawingReader, RefusesWhatIsNoDrawing) {
    TempDir tmp;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    std::vector<uint8_t> text(300, 'x');
    // A valid current-format start cut to 100 bytes: enough to be recognised as that format, too
    // little to be read.
    std::vector<uint8_t> short_current = df_skeleton();
    short_current.resize(100);
    // Only the identification line of a legacy drawing, with nothing behind it. The format is
    // recognised and the failure comes from reading what should follow.
    std::string id = "DF V1.0 2-D Drawing File\r\n";
    std::vector<uint8_t> short_legacy(id.begin(), id.end());
    for (const Case& c : {Case{"empty", {}, "empty file"}, Case{"text", text, "not a drawing"},
                          Case{"current format cut short", short_current, "current-format"},
                          Case{"legacy header cut short", short_legacy,
                               "cannot be read as a legacy drawing: DF Convert Error: Cannot read block"}}) {
        write_bytes(tmp.file("x.drw"), c.bytes);
        std::string error;
        QuietReports quiet;
        EXPECT_EQ(Drawing::open(tmp.file("x.drw"), error), nullptr) << c.what;
        // Only a part of the message is looked for, so it may hold further detail.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    // A missing file has to be told apart from an empty one, and here the whole message is
    // compared.
    EXPECT_EQ(Drawing::open(tmp.file("missing.drw"), error), nullptr);
    EXPECT_EQ(error, "cannot open the file");
}

// ---------------------------------------------------------------------------------------------
// Problems

struct Damage {
    const char* what;
    // Called by the fixture's SetUp for each test, so a drawing is built only when its case runs,
    // and each test gets fresh bytes.
    std::function<std::vector<uint8_t>()> make;
    // An empty list stands for a sound drawing. The number of entries must match as well, so an
    // extra problem fails the case.
    std::vector<std::string> expected; // "WHERE|TEXT" parts each problem must hold, in order
};

// GoogleTest finds this function through the namespace of Damage, so it has to stay beside the
// type. It shows the case's name as the parameter.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

// Each case's drawing written and opened, its reports kept quiet.
class Check : public ::testing::TestWithParam<Damage> {
  protected:
    // Even the damaged drawings must open, since their problems are found afterwards. A fatal
    // failure here keeps the test body from running, so the bodies can use d without testing it.
    void SetUp() override {
        write_bytes(tmp.file("d.drw"), GetParam().make());
        std::string error;
        d = Drawing::open(tmp.file("d.drw"), error);
        ASSERT_NE(d, nullptr) << error;
    }
    // The order of these members matters: they are destroyed in reverse, so the drawing is closed
    // first, then the reports are let through again, and the directory goes last.
    TempDir tmp;
    QuietReports quiet;
    std::unique_ptr<Drawing> d;
};

TEST_P(Check, ReportsEveryProblemWithItsPlace) {
    const Damage& c = GetParam();
    std::vector<dfr::Problem> problems = d->check();
    // Every problem is collected into one text for the failure messages, because a single mismatch
    // is hard to judge without the rest of the list.
    std::string all;
    for (const dfr::Problem& p : problems) all += p.where + "|" + p.text + "\n";
    ASSERT_EQ(problems.size(), c.expected.size()) << all;
    for (size_t i = 0; i < problems.size(); ++i) {
        // The entry is split at its first bar. The place in front of it must match completely, the
        // text behind it only has to occur in the problem.
        std::string where = c.expected[i].substr(0, c.expected[i].find('|'));
        std::string text = c.expected[i].substr(c.expected[i].find('|') + 1);
        EXPECT_EQ(problems[i].where, where) << all;
        EXPECT_NE(problems[i].text.find(text), std::string::npos) << all;
    }
}

// Steps through every segment give the records a walk gives, in the same order and with the
// same state; where a walk stops on damage, stop_reason says what the walk reports.
TEST_P(Check, StepsGiveWhatWalksGive) {
    // The points are compared as a whole array, including those beyond npts, so a step and a walk
    // must also leave the unused ones alike.
    auto same = [](const Record& a, const Record& b) {
        return a.index == b.index && a.kind == b.kind && a.npts == b.npts &&
               std::memcmp(a.pts.data(), b.pts.data(), sizeof a.pts) == 0 && a.text == b.text &&
               a.value == b.value && a.state.color == b.state.color &&
               a.state.line_weight == b.state.line_weight && a.hidden == b.hidden;
    };
    for (size_t i = 0; i < d->segments().size(); ++i) {
        std::vector<Record> walked;
        std::vector<dfr::Problem> problems;
        // This walk is the reference: it gives the records and, through the second list, the
        // reason if it stops early.
        d->walk(i, [&](const Record& r) { walked.push_back(r); }, &problems);
        // Stays empty when the walk reaches its end, and stop_reason must then be empty too.
        // Problems that do not start with the prefix did not stop the walk and are passed over.
        std::string stopped;
        for (const dfr::Problem& p : problems)
            if (p.text.rfind("walk stopped: ", 0) == 0) stopped = p.text;
        // Puts the stepping position of this segment at its start before the first step.
        d->rewind(i);
        // One record is reused for all steps, so a field that a step fails to renew would keep its
        // old value and differ from the walked record.
        Record r;
        size_t n = 0;
        for (; d->step(i, r); ++n) {
            // Stops the loop before it reads past the walked records. It also ends the test if
            // stepping would follow a circle of links for ever.
            ASSERT_LT(n, walked.size()) << "segment " << i;
            EXPECT_TRUE(same(r, walked[n])) << "segment " << i << " record " << n;
            EXPECT_EQ(r.segment, i);
        }
        // The loop above cannot notice that stepping ended too soon; this does.
        EXPECT_EQ(n, walked.size()) << "segment " << i;
        EXPECT_EQ(d->stop_reason(i), stopped) << "segment " << i;
    }
}

// Shared by the damage cases as the part of the report they look for; whatever follows it in a
// message is not compared.
const std::string kInternal = "DF Error: Internal Error!";

// Each case runs through both tests above. Problems of the load, placed at "file", come before
// those of the segments. Places such as offset 339 and word 519 follow from the layout of the
// small drawings, so a change to those fixtures has to be carried over here.
INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        Damage{"sound legacy drawing", [] { return small_layer_drawing().build(); }, {}},
        Damage{"sound sample", [] { return build_sample_plan(); }, {}},
        Damage{"link to itself",
               [] { return link_from_middle([](uint32_t at) { return at; }); },
               // the load's check of the stored offsets meets the circle too
               {"file|" + kInternal, "segment 0 (L) record 1|" + kInternal,
                "segment 0 (L) record 1|walk stopped: the links of the stream run in a circle"}},
        Damage{"link outside the file",
               [] { return link_from_middle([](uint32_t) { return 0x00ffffffu; }); },
               {"file|" + kInternal, "segment 0 (L) record 1|walk stopped: a link"}},
        Damage{"record of a kind without a size",
               [] { return small_layer_drawing(lraw(45, {0, 0})).build(); },
               {"file|" + kInternal, "segment 0 (L) record 1|" + kInternal,
                "segment 0 (L) record 1|walk stopped: record of kind 45 at offset 339"}},
        Damage{"instance of a missing symbol",
               [] { return small_layer_drawing(linstance(5, 5, 0, "NOPE")).build(); },
               {"segment 0 (L) record 1|missing symbol \"NOPE\""}},
        Damage{"symbol that places itself",
               [] {
                   // Segment 1 is the symbol S and already holds record 0, so the instance of S
                   // added to it becomes record 1, where the problem is reported.
                   LegacyBuilder b = small_layer_drawing();
                   b.add(1, linstance(0, 0, 0, "S"));
                   return b.build();
               },
               {"segment 1 (S) record 1|symbol \"S\" places \"S\""}},
        Damage{"directory entry among the records",
               [] { return small_layer_drawing(lentry(0, 0, 3, "X")).build(); },
               {"segment 0 (L) record 1|directory entry inside the records"}},
        Damage{"two entries of one segment",
               [] {
                   // A second segment named L is added beside the existing one. The records are
                   // sound, so the problem is placed at the directory entry.
                   LegacyBuilder b = small_layer_drawing();
                   b.segment("L", 3);
                   return b.build();
               },
               {"directory entry 3|second entry of segment \"L\""}},
        // The legacy reader's own count of damage, named where no line above covers it: a
        // record the file ends inside (read as zeros complete it, so no walk stops there), and
        // damage in the directory, which stops no segment's walk.
        Damage{"legacy file cut inside its last end record",
               [] {
                   // The last two bytes belong to the end record of S, so the file stops in the
                   // middle of that record.
                   std::vector<uint8_t> b = small_layer_drawing().build();
                   b.resize(b.size() - 2);
                   return b;
               },
               {"file|" + kInternal, "file|the reader found damage: file cut short in segment S",
                "segment 1 (S) record 1|" + kInternal}},
        Damage{"legacy file cut inside a record",
               [] {
                   // The builder is kept under a name because it is asked for the record's offset.
                   // The cut comes 3 bytes into record 1 of segment 0, so all of segment S is gone
                   // as well, which gives the two problems at its record 0.
                   LegacyBuilder lb = small_layer_drawing();
                   std::vector<uint8_t> b = lb.build();
                   b.resize(lb.record_offset(0, 1) + 3);
                   return b;
               },
               // the text reads as "", then zeros, of kind 0, which has no size
               {"file|" + kInternal,
                "file|the reader found 3 problems, the first: file cut short in segment L",
                "segment 0 (L) record 1|" + kInternal, "segment 0 (L) record 2|" + kInternal,
                "segment 0 (L) record 2|walk stopped: record of kind 0",
                "segment 1 (S) record 0|" + kInternal,
                "segment 1 (S) record 0|walk stopped: record of kind 0"}},
        Damage{"legacy directory entry leading outside the file",
               [] {
                   // The offset to be replaced starts 2 bytes into the entry, where a 32-bit value
                   // need not be aligned, so it is written with memcpy.
                   LegacyBuilder lb = small_layer_drawing();
                   std::vector<uint8_t> b = lb.build();
                   uint32_t outside = 0x7fff0000;
                   std::memcpy(b.data() + lb.entry_offset(0) + 2, &outside, 4);
                   return b;
               },
               // the load drops the offset: L has no records, and its walk no stop
               {"file|" + kInternal,
                "file|the reader found damage: position outside the file in the segment "
                "directory"}},
        Damage{"sound current-format drawing",
               [] { return current_layer([](DfImage& img, int32_t at) { img.put_end(at); }); },
               {}},
        Damage{"current format: link outside the file",
               [] {
                   // The callback gets the image and the word position just behind the first
                   // record, so what it writes is record 1 in the expected places.
                   return current_layer(
                       [](DfImage& img, int32_t at) { img.put_link(at, 0x00ffffff); });
               },
               // the load checks the link, and the walk refuses to follow it
               {"file|DF Error: iDF_ConvertThisOffset",
                "segment 0 (L) record 1|DF Error: iDF_ConvertThisOffset",
                "segment 0 (L) record 1|walk stopped: a link leads nowhere"}},
        Damage{"current format: record crossing its block",
               [] {
                   return current_layer([](DfImage& img, int32_t at) {
                       // a text whose length runs past the block's end
                       img.put_record(at, 13, 28);
                       // Positions count 4-byte words but put_u32 takes bytes: for word 519 this
                       // is 4 * 519 + 12 = 2088. The length is overwritten after put_record has
                       // laid down the record, because the other order could undo the damage.
                       img.put_u32(4 * static_cast<size_t>(at) + 12, 2000);
                   });
               },
               {"file|" + kInternal, "segment 0 (L) record 1|" + kInternal,
                "segment 0 (L) record 1|walk stopped: the record at word 519"}}));

} // namespace
