// Tests of the web catalog: the texts' way into pages (UTF-8, HTML, URLs, JSON in a page), and
// dfcatalog run on generated archives: each drawing's status with a dfconvert report, markup in
// drawings shown as text, re-runs that redo only what changed, the same site for any number of
// jobs, lists, PDFs and the errors of the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "catalog/catalog_internal.h"
#include "tests/catalog/catalog_archive.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;
using nlohmann::json;
namespace fs = std::filesystem;

// Checks the catalog from two sides: the dfc text functions are called directly, and the dfcatalog
// program is run on an archive written anew for each test. The Catalog fixture writes twelve
// drawings to a temporary folder, runs the programs there and reads back what they leave:
// catalog.json, index.html and the files under drawings/. Expected values come from the
// ArchiveDrawing records, matched to catalog entries by path. Tests that need converted drawings
// or a report call convert() before dfcatalog; the others see the archive as it was written.
// slurp() reads in binary so that whole files can be compared byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(CatalogText, OutsideBytesBecomeUtf8) {
    // The drawings' one text rule: a valid UTF-8 text as it stands, any other in the legacy code
    // page (Windows-1252), control characters as U+FFFD.
    struct Case {
        // The bytes as a drawing might hold them, in whatever encoding.
        const char* raw;
        const char* utf8;
    };
    // A text is judged as a whole: one invalid sequence sends its bytes through Windows-1252.
    // There 0xE9 is U+00E9, which UTF-8 writes as C3 A9, and 0x80 is U+20AC, written as E2 82 AC.
    // The control character case is split into two literals because a hex escape would otherwise
    // take the following "b" as another digit.
    for (const Case& c : {
             Case{"PLAN 12", "PLAN 12"}, Case{"Caf\xE9", "Caf\xC3\xA9"}, // a legacy byte
             Case{"Caf\xC3\xA9", "Caf\xC3\xA9"},                         // valid UTF-8 kept
             Case{"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},                   // three bytes kept
             Case{"\xF0\x9F\x8F\xA0", "\xF0\x9F\x8F\xA0"},               // four bytes kept
             Case{"a\x01"
                  "b\x7F",
                  "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}, // control characters
             Case{"\xC0\xAF", "\xC3\x80\xC2\xAF"},           // overlong: two legacy bytes
             Case{"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, // a surrogate; 0x80 is the euro
             Case{"\xC3", "\xC3\x83"},                       // cut short
         })
        EXPECT_EQ(dfc::to_utf8(c.raw), c.utf8) << c.raw;
}

// Each place in a page has its own escape, and they can't stand in for one another. url_path()
// keeps slashes and dots so that relative paths still work, and encodes byte by byte, which makes
// two escapes of the two-byte C3 A9.
TEST(CatalogText, EscapesForHtmlUrlsAndScripts) {
    EXPECT_EQ(dfc::html("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
    EXPECT_EQ(dfc::url_path("../../a b/x<i>&'\"#?%.drw"),
              "../../a%20b/x%3Ci%3E%26%27%22%23%3F%25.drw");
    EXPECT_EQ(dfc::url_path("\xC3\xA9/ok-_.~"), "%C3%A9/ok-_.~");
    // The value holds what could end a script element or open a comment in it. The result must be
    // free of the three characters and still parse to the same value, so they have to be written
    // as JSON escapes, not as HTML entities. The second text is U+2028, a line separator, which
    // must survive as well.
    json j = {{"t", "</script><!-- & -->"}, {"u", "\xE2\x80\xA8"}};
    std::string s = dfc::script_json(j);
    EXPECT_EQ(s.find('<'), std::string::npos) << s;
    EXPECT_EQ(s.find('>'), std::string::npos) << s;
    EXPECT_EQ(s.find('&'), std::string::npos) << s;
    EXPECT_EQ(json::parse(s), j);
}

// ---------------------------------------------------------------------------------------------
// dfcatalog on a generated archive

class Catalog : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture for each test, so a test may convert, change or delete
    // drawings without touching another. With twelve drawings, a/ holds 0, 3, 6 and 9, b/ holds 4,
    // 7 and 10, and c/ holds 1, 2, 5, 8 and 11.
    void SetUp() override { drawings = write_catalog_archive(tmp.file("arch"), 12); }

    // Programs run in the temporary folder, so the tests pass relative paths such as "arch/a", and
    // the catalog's paths start with "arch/" too.
    ProgramResult run(const std::string& program, const std::vector<std::string>& args) {
        return run_program(program, args, tmp.path());
    }
    ProgramResult dfcatalog(const std::vector<std::string>& args) {
        return run(DF_CATALOG_PROGRAM, args);
    }
    // a/ converted, then a/ and b/ again with the report: a/ found converted, b/ converted.
    void convert() {
        // The status is not checked here, as the damaged drawing in a/ can't be converted. This
        // run leaves no report; the next one finds the rest of a/ already done and says so in
        // report.jsonl.
        run(DF_CONVERT_PROGRAM, {"-q", "-r", "arch/a"});
        ProgramResult r =
            run(DF_CONVERT_PROGRAM, {"-q", "-r", "--report", "report.jsonl", "arch/a", "arch/b"});
        // ASSERT leaves just this function when it fails, so the calling test runs on with the
        // failure recorded.
        ASSERT_EQ(r.status, 1) << "the damaged drawing fails: " << r.err;
    }
    json catalog(const std::string& site = "site") {
        return json::parse(slurp(tmp.file(site + "/catalog.json")));
    }
    // catalog.json's drawings by their path as given.
    std::map<std::string, json> by_path(const std::string& site = "site") {
        std::map<std::string, json> out;
        // Kept in a named variable because the loop walks a reference into it; a temporary would
        // be gone before the first pass.
        const json all = catalog(site);
        for (const json& e : all["drawings"])
            out[e["path"].get<std::string>()] = e;
        return out;
    }

    TempDir tmp;
    std::vector<ArchiveDrawing> drawings;
};

TEST_F(Catalog, ShowsEveryDrawingOnceWithItsStatus) {
    convert();
    ProgramResult r = dfcatalog({"-r", "arch", "--report", "report.jsonl", "-o", "site", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, json> entries = by_path();
    // The map holds one entry per path, so equal sizes, together with the at() lookups below, mean
    // that no drawing is missing and none is extra.
    ASSERT_EQ(entries.size(), drawings.size());
    const std::string index = slurp(tmp.file("site/index.html"));
    std::map<std::string, size_t> counts;
    for (const ArchiveDrawing& d : drawings) {
        const json& e = entries.at("arch/" + d.path);
        // Damage is asked first because the damaged drawing also lies in a/, whose other drawings
        // are already converted.
        const std::string expected = d.damaged         ? "failed"
                                     : d.folder == "a" ? "already-converted"
                                     : d.folder == "b" ? "converted"
                                                       : "legacy";
        EXPECT_EQ(e["status"], expected) << d.path;
        // The damaged drawing is still in the legacy format, since its conversion failed and left
        // the file as it was.
        EXPECT_EQ(e["format"], d.folder == "c" || d.damaged ? "legacy" : "current") << d.path;
        ++counts[expected];
        const std::string id = e["id"];
        // The closing quote is part of the search, so an id that begins another id is not counted
        // for it.
        EXPECT_EQ(occurrences(index, "id=\"card-" + id + "\""), 1u) << d.path;
        for (const char* ext : {".html", ".png", ".svg", ".json"})
            EXPECT_TRUE(file_exists(tmp.file("site/drawings/" + id + ext))) << d.path << ext;
        // The search text holds what the drawing holds.
        const std::string text = e["text"];
        for (const std::string& t : d.texts)
            EXPECT_NE(text.find(dfc::to_utf8(t)), std::string::npos) << t;
        for (const std::string& l : d.layers)
            EXPECT_NE(text.find(dfc::to_utf8(l)), std::string::npos) << l;
        for (const std::string& s : d.symbols)
            EXPECT_NE(text.find(dfc::to_utf8(s)), std::string::npos) << s;
        EXPECT_NE(text.find(dfc::to_utf8(d.title)), std::string::npos) << d.path;
        // The report's damage and failure reach the page.
        if (d.damaged) {
            EXPECT_GT(e["report"]["damage"].get<int>(), 0);
            EXPECT_GT(e["problems"].get<int>(), 0);
        }
    }
    // The counts gathered above are 1 failed, 3 already converted, 3 converted and 5 legacy. Each
    // status that occurs must have its own filter button, not pressed at first.
    for (auto& [status, n] : counts)
        EXPECT_NE(index.find("data-status=\"" + status + "\" aria-pressed=\"false\">"),
                  std::string::npos)
            << status;
    EXPECT_NE(
        index.find("already converted <b>" + std::to_string(counts["already-converted"]) + "</b>"),
        std::string::npos);
    EXPECT_NE(index.find("legacy, not converted <b>" + std::to_string(counts["legacy"]) + "</b>"),
              std::string::npos);
    // The Latin-1 text is shown as UTF-8.
    EXPECT_NE(entries.at("arch/c/odd/cafe.drw")["text"].get<std::string>().find("Caf\xC3\xA9 12"),
              std::string::npos);

    // Without a report, a damaged drawing is "damaged" and a converted one "converted".
    r = dfcatalog({"arch/a/damaged/broken.drw", "arch/" + drawings[4].path, "-o", "plain", "-q"});
    // A damaged drawing that can still be read in part does not make the run fail, unlike a
    // missing file, which gives status 1 in the Errors test.
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, json> plain = by_path("plain");
    EXPECT_EQ(plain.at("arch/a/damaged/broken.drw")["status"], "damaged");
    // Drawing 4 lies in b/, which convert() has converted; without the report this shows from the
    // file itself.
    EXPECT_EQ(plain.at("arch/" + drawings[4].path)["status"], "converted");
}

TEST_F(Catalog, MarkupInDrawingsIsShownAsText) {
    ProgramResult r = dfcatalog({"-r", "arch/c", "-o", "site", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json e = by_path().at(std::string("arch/") + kMarkupFile);
    EXPECT_EQ(e["title"], kMarkupTitle);
    const std::string id = e["id"];
    const std::string page = slurp(tmp.file("site/drawings/" + id + ".html"));
    const std::string index = slurp(tmp.file("site/index.html"));
    for (const std::string* html : {&page, &index}) {
        // The page's own scripts only: one file and one data block.
        EXPECT_EQ(occurrences(*html, "<script"), 2u);
        // The full strings and their opening pieces are both searched, so markup that was cut or
        // partly changed on its way into the page is found as well.
        for (const char* raw :
             {kMarkupTitle, kMarkupText, kMarkupLayer, kMarkupSymbol, "<img src=x", "<b ", "<i>"})
            EXPECT_EQ(html->find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(
        page.find("<h1 id=\"dfc-title\">&lt;script&gt;alert(&#39;title&#39;)&lt;/script&gt;</h1>"),
        std::string::npos);
    EXPECT_NE(page.find("&lt;/svg&gt;&lt;script&gt;alert(&#39;layer&#39;)&lt;/script&gt;"),
              std::string::npos);
    // Words such as onmouseover may stay as they are: with the angle brackets and quotes escaped
    // they are plain text.
    EXPECT_NE(page.find("&quot;&gt;&lt;b onmouseover=alert(1)&gt;S"), std::string::npos);
    // The file's name really contains the five characters "&amp;", so the page must show
    // "&amp;amp;". A name that was decoded first, or taken as already escaped, would fail here, as
    // it would in the link below.
    EXPECT_NE(index.find("x&lt;i&gt;y&amp;amp;&#39;z&quot;.drw"), std::string::npos);
    // The link to the drawing is a relative URL with every such byte encoded.
    EXPECT_NE(page.find("href=\"../../arch/c/odd/x%3Ci%3Ey%26amp%3B%27z%22.drw\""),
              std::string::npos);
    // The data block parses back to the drawing's texts.
    std::smatch m;
    // The pattern reads up to the next "<", which works because script_json() leaves no such
    // character in the data. The match points into page, so page must outlive it.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("id=\"dfc-data\">([^<]*)</script>")));
    json data = json::parse(m[1].str());
    EXPECT_EQ(data["layers"][0]["name"], kMarkupLayer);
    bool found = false;
    for (const json& rec : data["records"])
        found |= rec["f"].value("text", "") == kMarkupText;
    EXPECT_TRUE(found);
}

TEST_F(Catalog, RerunRedoesOnlyWhatChanged) {
    ProgramResult r = dfcatalog({"-r", "arch", "-o", "site"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("12 drawings, 12 read, 0 unchanged, 0 removed, 0 failed"),
              std::string::npos)
        << r.err;
    // Kept for later: once a drawing is removed, its id can no longer be looked up in the new
    // catalog.
    std::map<std::string, json> before = by_path();

    // Same arguments and untouched files, so each of the twelve drawings must be taken over
    // without being read.
    r = dfcatalog({"-r", "arch", "-o", "site"});
    EXPECT_NE(r.err.find("12 drawings, 0 read, 12 unchanged, 0 removed"), std::string::npos)
        << r.err;

    // One drawing changes (another title, a later time), one goes.
    const std::string changed = "arch/" + drawings[5].path, gone = "arch/" + drawings[7].path;
    {
        std::vector<uint8_t> bytes = read_bytes(tmp.file(changed));
        std::string title = drawings[5].title;
        // Finds the title's bytes inside the file. Replacing one byte, "H" by "Z", keeps the
        // length, so nothing else in the drawing moves and it still reads well.
        auto at = std::search(bytes.begin(), bytes.end(), title.begin(), title.end());
        ASSERT_NE(at, bytes.end());
        *at = 'Z';
        write_bytes(tmp.file(changed), bytes);
        // Moves the time on explicitly, as the rewrite may come so soon after the archive was
        // written that the file's time would hardly differ.
        fs::last_write_time(tmp.file(changed),
                            fs::last_write_time(tmp.file(changed)) + std::chrono::seconds(5));
    }
    fs::remove(tmp.file(gone));
    r = dfcatalog({"-r", "arch", "-o", "site", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Twelve less the deleted one gives 11 drawings, of which one is read again and ten are kept;
    // the deleted one is counted as removed.
    EXPECT_NE(r.err.find("11 drawings, 1 read, 10 unchanged, 1 removed, 0 failed"),
              std::string::npos)
        << r.err;
    // With -v each drawing gets a line on standard output: its status if it was read, "kept" if
    // not. The summary goes to standard error.
    EXPECT_NE(r.out.find(changed + ": legacy\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("arch/" + drawings[6].path + ": kept\n"), std::string::npos) << r.out;
    std::map<std::string, json> after = by_path();
    EXPECT_EQ(after.count(gone), 0u);
    const std::string gone_id = before.at(gone)["id"];
    // Removing a drawing must take its files out of the site too, not just its entry in the
    // catalog.
    for (const char* ext : {".html", ".png", ".svg", ".json"})
        EXPECT_FALSE(file_exists(tmp.file("site/drawings/" + gone_id + ext))) << ext;
    EXPECT_EQ(occurrences(slurp(tmp.file("site/index.html")), gone_id), 0u);
    // Drawing 5 is "Hall 2005 floor 2", so the new title is "Zall 2005 floor 2".
    std::string title = "Z" + drawings[5].title.substr(1);
    EXPECT_EQ(after.at(changed)["title"], title);
    const std::string page =
        slurp(tmp.file("site/drawings/" + after.at(changed)["id"].get<std::string>() + ".html"));
    EXPECT_NE(page.find("<h1 id=\"dfc-title\">" + title + "</h1>"), std::string::npos);
    // A page that went missing is made again.
    const std::string id6 = after.at("arch/" + drawings[6].path)["id"];
    // The drawing itself is unchanged here; one missing output file is enough to have it read
    // again, while the other ten stay as they are.
    fs::remove(tmp.file("site/drawings/" + id6 + ".png"));
    r = dfcatalog({"-r", "arch", "-o", "site"});
    EXPECT_NE(r.err.find("11 drawings, 1 read, 10 unchanged, 0 removed"), std::string::npos)
        << r.err;
    EXPECT_TRUE(file_exists(tmp.file("site/drawings/" + id6 + ".png")));
}

TEST_F(Catalog, JobsMakeTheSameSite) {
    convert();
    ASSERT_EQ(
        dfcatalog({"-q", "-j", "1", "-r", "arch", "--report", "report.jsonl", "-o", "one"}).status,
        0);
    ASSERT_EQ(
        dfcatalog({"-q", "-j", "4", "-r", "arch", "--report", "report.jsonl", "-o", "four"}).status,
        0);
    std::vector<std::string> one = RunFolders::entries_of(tmp.file("one/drawings"));
    // Without --pdf each drawing has four files, .html, .png, .svg and .json, so 48 in all. The
    // names are compared before the contents, which also shows that ids don't depend on the order
    // in which jobs finish.
    ASSERT_EQ(one.size(), 4 * drawings.size());
    EXPECT_EQ(one, RunFolders::entries_of(tmp.file("four/drawings")));
    for (const std::string& name : one)
        EXPECT_EQ(slurp(tmp.file("one/drawings/" + name)), slurp(tmp.file("four/drawings/" + name)))
            << name;
    // Byte equality means that neither file may hold anything that differs between the runs, such
    // as the site's folder or the number of jobs.
    EXPECT_EQ(slurp(tmp.file("one/index.html")), slurp(tmp.file("four/index.html")));
    EXPECT_EQ(slurp(tmp.file("one/catalog.json")), slurp(tmp.file("four/catalog.json")));
}

// Drawings full of texts of many sizes and angles, drawn on many threads at once: cairo's font
// caches are shared by the process, and two threads drawing texts at once can end it.
TEST_F(Catalog, ManyJobsDrawTextsSafely) {
    // Makes 48 drawings of 120 texts each, enough to keep sixteen jobs busy together. Heights run
    // from 4 to 303 and start at another value in each drawing, and angles go in steps of 15
    // degrees, so the threads keep asking for different fonts at the same time.
    for (int i = 0; i < 48; ++i) {
        LegacyBuilder b;
        size_t l = b.segment("TEXTS", 3);
        for (int k = 0; k < 120; ++k)
            b.add(l, {lattr16(22, static_cast<int16_t>(4 + (i * 31 + k * 7) % 300)),
                      lattr16(35, static_cast<int16_t>((k * 15) % 360)),
                      ltext(static_cast<int16_t>(k * 10), static_cast<int16_t>(k * 5),
                            "TEXT " + std::to_string(k))});
        fs::create_directories(tmp.file("texts"));
        write_bytes(tmp.file("texts/t" + std::to_string(i) + ".drw"), b.build());
    }
    ProgramResult r = dfcatalog({"-q", "-j", "16", "texts", "--pdf", "-o", "site"});
    // A crash would show as another status; the count below then makes sure that no drawing was
    // dropped.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(by_path().size(), 48u);
}

TEST_F(Catalog, ListsAndPdf) {
    // A list names a drawing without its extension and a folder; "-" reads standard input.
    std::string stem = "arch/" + drawings[4].path;
    // Takes off the four characters of ".drw".
    stem = stem.substr(0, stem.size() - 4);
    // The first line ends in CR LF, the second in LF, and an empty line follows. The carriage
    // return must not become part of the name, and the empty line must not name anything.
    const std::string list = stem + "\r\narch/c/odd\n\n";
    ProgramResult r = run_program(
        DF_CATALOG_PROGRAM, {"--files-from", "-", "--pdf", "-o", "site", "-q"}, tmp.path(), &list);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, json> entries = by_path();
    // One drawing from the first line and the two in arch/c/odd, cafe.drw and the markup drawing.
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.count(stem + ".drw"), 1u);
    EXPECT_EQ(entries.count("arch/c/odd/cafe.drw"), 1u);
    for (auto& [path, e] : entries) {
        ASSERT_TRUE(e.contains("pdf")) << path;
        EXPECT_EQ(slurp(tmp.file("site/" + e["pdf"].get<std::string>())).substr(0, 5), "%PDF-")
            << path;
        // A PNG file starts with the byte 0x89, so the letters are looked for from the second byte
        // on.
        EXPECT_EQ(slurp(tmp.file("site/" + e["thumb"].get<std::string>())).substr(1, 3), "PNG")
            << path;
    }
}

TEST_F(Catalog, Errors) {
    // An ordinary file, used below as the output folder, where no folder can be made.
    write_bytes(tmp.file("file"), {1, 2, 3});
    write_bytes(tmp.file("bad.jsonl"), {'x', '\n'});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 64 stands for a command line that makes no sense, 1 for a file or folder that can't
    // be used, and 0 for a run that goes on after a warning, as with the report line that is
    // skipped. A name without an extension is reported with ".drw" added.
    for (const Case& c : {
             Case{{}, 64, "--output is required"},
             Case{{"-o", "site"}, 64, "no drawing or folder named"},
             Case{{"arch", "-o", "site", "-0"}, 64, "--null needs --files-from"},
             Case{{"arch", "-o", "site", "-j", "0"}, 64, "-j"},
             Case{{"missing", "-o", "site"}, 1, "dfcatalog: 'missing.drw': cannot open the file"},
             Case{{"arch", "-o", "site", "--report", "none.jsonl"},
                  1,
                  "dfcatalog: cannot read the report none.jsonl (No such file or directory)"},
             Case{{"arch", "-o", "site", "--report", "bad.jsonl"},
                  0,
                  "'bad.jsonl': 1 lines that are no report line skipped"},
             Case{{"-o", "site", "--files-from", "none.txt"},
                  1,
                  "dfcatalog: cannot read the list none.txt (No such file or directory)"},
             Case{{"-o", "site", "--files-from", "arch"},
                  1,
                  "cannot read the list arch (Is a directory)"},
             Case{{"arch", "-o", "file"}, 1, "dfcatalog: 'file': cannot make the site's folder"},
         }) {
        ProgramResult r = dfcatalog(c.args);
        // back() must not be called on an empty list, which the first case has.
        std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
    // The drawing that cannot be read is listed all the same, as failed.
    ProgramResult r = dfcatalog({"missing", "arch/c/odd/cafe.drw", "-o", "site2", "-q"});
    // The status tells of the failure, yet the site is finished: the readable drawing gets its
    // usual entry, and the missing one an entry and a page.
    EXPECT_EQ(r.status, 1);
    std::map<std::string, json> entries = by_path("site2");
    EXPECT_EQ(entries.at("missing.drw")["status"], "failed");
    EXPECT_EQ(entries.at("arch/c/odd/cafe.drw")["status"], "legacy");
    EXPECT_TRUE(file_exists(tmp.file(
        "site2/drawings/" + entries.at("missing.drw")["id"].get<std::string>() + ".html")));
}

} // namespace
