// tools/dfrender.cpp -- draws a drawing of either format as SVG, PNG or PDF, or a legacy
// drawing beside (or over) its conversion. See man/dfrender.1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "render/render.h"
#include "tools/dfrender_dxf.h"
#include "tools/face.h"

namespace {

constexpr char PROGRAM[] = "dfrender";

constexpr char DESCRIPTION[] =
    "Draw DRAWING (legacy 2-D or current format) as SVG, PNG or PDF: one group per layer, "
    "symbols as symbols; or write it as DXF for CAD programs (-f dxf). With --compare, draw a "
    "legacy drawing and its conversion in one frame. A DRAWING of - is read from standard "
    "input; an OUTPUT of - is standard output.";

// Kept by hand beside the code: the extensions and exit statuses named here must be changed
// together with the choices made in run and main.
constexpr char FOOTER[] =
    "The picture's kind is its name's extension (.svg, .png, .pdf, .dxf, any case),\n"
    "or --format; standard output (-o -) takes SVG unless --format says otherwise.\n"
    "DXF goes to -o FILE.dxf, -o DIR or -o -, or beside the drawing; a folder as\n"
    "DRAWING exports every drawing in it.\n"
    "\n"
    "Exit status:\n"
    "  0    the picture was written\n"
    "  1    a drawing could not be read or the picture could not be written\n"
    "  2    memory ran out\n"
    "  64   the command line was wrong";

// Why the picture `out` cannot be made, from the system, where its folder says so.
std::string output_reason(const std::string& out) {
    // The folder is what stands before the last slash: "pics/a.svg" gives "pics", "/a.svg" gives
    // "/" and "a.svg" gives ".". Without the middle case a file in the root would yield an empty
    // folder name.
    size_t slash = out.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    // errno is read directly after the failed call, before anything else can change it. An empty
    // result means that the folder is writable and the cause lies elsewhere.
    if (::access(dir.c_str(), W_OK) != 0) return face::reason(errno);
    return "";
}

// Opens a drawing ("-": standard input, copied into `copy`), telling its problems. Null after
// a message when it cannot be read.
std::unique_ptr<dfr::Drawing> open_drawing(const std::string& path, face::TempFile& copy,
                                           std::string& current) {
    // Used for both drawings of a comparison. The temporary file belongs to the caller, so it can
    // outlive the drawing that is returned and reads from it.
    const std::string shown = face::quote(path);
    // Returns nullptr so that a failing step can print its message and leave in one statement; it
    // converts to the empty unique_ptr the caller tests.
    auto fail = [&](const std::string& text) {
        std::fprintf(stderr, "dfrender: %s: %s\n", shown.c_str(), text.c_str());
        return nullptr;
    };
    std::string file = path, error;
    if (path == "-") {
        if (!copy.make(".drw", error) || !face::copy_stream_to_file(0, copy.path(), error))
            return fail(error);
        file = copy.path();
    } else {
        std::string why = face::unreadable_because(path);
        if (!why.empty()) return fail("cannot open the file (" + why + ")");
    }
    // Set before the drawing is opened because the report sink in run names its messages after
    // current. Were it set later, problems met while opening the conversion would be blamed on the
    // first drawing.
    current = path;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(file, error);
    if (!d) {
        // These match the reader's exact wording to say more; any other text passes on as it is.
        if (error == "empty file, not a drawing") error = "empty file (0 bytes), not a drawing";
        else if (error == "not a drawing file")
            error += " (it begins with neither a legacy nor a current drawing's identification)";
        return fail(face::plain_report(error, file));
    }
    // Problems met while loading are warnings: they are printed and the drawing is still returned
    // and drawn.
    for (const dfr::Problem& p : d->load_problems())
        std::fprintf(stderr, "dfrender: %s: %s\n", shown.c_str(),
                     face::plain_report(p.text, file).c_str());
    return d;
}

// Goes through fixed stages: bind the options, parse, check the combinations, hand DXF over to
// dfrender_dxf, settle the kind and the file to draw into, open and render, and last copy the
// result to where it was asked for. Usage errors of the picture path are found before a drawing is
// opened, so they leave no output behind.
int run(int argc, char** argv) {
    CLI::App app{DESCRIPTION, PROGRAM};
    std::string drawing, out, compare, format;
    bool overlay = false;
    dfr::RenderOptions o;
    app.set_help_flag("-h,--help", "display this help and exit");
    app.set_version_flag("-V,--version", std::string("dfrender ") + DF_VERSION_TEXT,
                         "output version information and exit");
    app.add_option("DRAWING", drawing, "the drawing to draw");
    app.add_option("-o,--output", out, "the picture: a name ending in .svg, .png or .pdf, or - "
                                       "for standard output")
        ->type_name("OUTPUT");
    app.add_option("-f,--format", format,
                   "the picture's kind, whatever its name: svg, png, pdf, or dxf (DXF for CAD "
                   "programs)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"svg", "png", "pdf", "dxf"}));
    app.add_flag("--hidden", o.hidden, "draw hidden records, faded");
    app.add_flag("--limits", o.use_limits, "the page is the drawing's limits, not its extents");
    app.add_option("--layer", o.layers, "draw only this layer (may be given more than once)")
        ->type_name("NAME");
    app.add_option("--size", o.size, "output pixels (PNG) or points (PDF, SVG) of the longer "
                                     "side, 16 to 10000")
        ->type_name("N")
        ->check(CLI::Validator(
            [](const std::string& v) {
                // A validator answers with an empty string for a good value and with the message
                // otherwise. Range does the test and its own wording is replaced: 15 gives
                // "invalid size" with the limits, 16 and 10000 pass.
                return CLI::Range(16, 10000)(v).empty()
                           ? std::string()
                           : "invalid size: " + face::quote(v) + " (16 to 10000)";
            },
            "", ""));
    app.add_option("--compare", compare,
                   "the conversion of DRAWING: both drawn side by side in the same frame")
        ->type_name("CONVERTED");
    app.add_flag("--overlay", overlay,
                 "with --compare: one difference view, ink in both grey, only legacy red, only "
                 "converted blue, with the counts of each");
    std::string scale;
    app.add_option("--paper", o.paper,
                   "PDF: the paper, A4, A3, A2, A1, A0, letter, tabloid or ARCH-D (turned to fit)")
        ->type_name("PAPER");
    app.add_option("--scale", scale, "PDF: the scale 1:N in the drawing's units ($units)")
        ->type_name("1:N");
    app.add_option("--encoding", o.encoding,
                   "the code page of texts that are not UTF-8 (an iconv name; Windows-1252)")
        ->type_name("NAME");
    // Stays in force when --dxf-version is not given. It is checked only on the DXF path, so a
    // wrong version goes unnoticed for a picture.
    std::string dxf_version = "R2000";
    DfrenderDxfRun dxf;
    bool no_hidden = false;
    app.add_flag("--no-hidden", no_hidden, "DXF: leave hidden records out");
    app.add_option("--dxf-version", dxf_version, "DXF: R2000 (the default) or R12")
        ->type_name("VERSION");
    app.add_flag("-v,--verbose", dxf.verbose, "DXF: what was written and left out");
    app.add_flag("--json", dxf.json,
                 "DXF: that report as JSON, a line a drawing; with --overlay: the counts as one "
                 "JSON line");
    app.add_flag("-r,--recursive", dxf.recursive, "DXF: a folder's subfolders too");
    app.add_option("-j,--jobs", dxf.jobs, "DXF: drawings of a folder at a time, 1 to 256")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    app.add_option("--files-from", dxf.files_from,
                   "DXF: export the drawings (or folders) named in FILE, one path a line; - "
                   "reads standard input")
        ->type_name("FILE");
    app.add_flag("-0,--null", dxf.null_separated,
                 "DXF: the --files-from list is separated by NUL bytes (find -print0)");

    auto usage = [](const std::string& text) {
        std::fputs(face::usage_error(PROGRAM, text).c_str(), stderr);
        return face::EXIT_USAGE;
    };
    std::vector<std::string> args;
    std::string error;
    if (!face::normalize_arguments(app, argc, argv, args, error)) return usage(error);
    try {
        // parse takes the arguments last first, hence the reverse iterators.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        std::fputs(face::gnu_help(app,
                                  {"dfrender [OPTION]... DRAWING -o OUTPUT",
                                   "dfrender [OPTION]... LEGACY --compare=CONVERTED -o OUTPUT",
                                   "dfrender -f dxf [OPTION]... DRAWING|FOLDER [-o OUTPUT]",
                                   "dfrender -f dxf [OPTION]... --files-from=FILE [-o DIR]"},
                                  DESCRIPTION, FOOTER)
                       .c_str(),
                   stdout);
        return std::fflush(stdout) == 0 ? face::EXIT_OK : face::EXIT_FAILED;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return std::fflush(stdout) == 0 ? face::EXIT_OK : face::EXIT_FAILED;
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    // The format has to be given in so many words here; an output name ending in .dxf does not
    // satisfy this test.
    if (!dxf.files_from.empty() && format != "dxf") return usage("--files-from needs -f dxf");
    if (dxf.null_separated && dxf.files_from.empty()) return usage("--null needs --files-from");
    // DRAWING is not marked as required in the parser because a --files-from list can take its
    // place.
    if (drawing.empty() && dxf.files_from.empty())
        return usage("missing DRAWING (- reads standard input)");
    if (overlay && compare.empty()) return usage("--overlay needs --compare");
    {
        std::string why;
        // Checked for both kinds of output, so an unknown name is a usage error for a picture too.
        // The result is stored for DXF, while the picture path passes the name on in o.encoding.
        if (!dfr::TextEncoding::named(o.encoding, dxf.options.encoding, why))
            return usage("--encoding: " + why);
    }
    // Everything after this block deals with pictures only. DXF leaves here, before --output is
    // demanded, since a DXF may be written beside its drawing.
    if (dfrender_wants_dxf(format, out)) {
        if (!dfr::dxf_version_of(dxf_version, dxf.options.version))
            return usage("--dxf-version must be R2000 or R12");
        if (!compare.empty()) return usage("DXF output takes no --compare");
        // The defaults are opposite: DXF keeps hidden records unless told otherwise, while a
        // picture draws them only with --hidden.
        dxf.options.hidden = !no_hidden;
        return dfrender_dxf(drawing, out, dxf);
    }
    if (out.empty()) return usage("missing --output=OUTPUT (- writes standard output)");
    const bool json = dxf.json;
    // --overlay was already found to need --compare, so from here on json implies that two
    // drawings are compared.
    if (json && !overlay) return usage("--json needs --overlay (or DXF output)");
    if (!o.paper.empty() && !dfr::paper_known(o.paper))
        return usage("--paper: unknown paper " + face::quote(o.paper) +
                     " (A4, A3, A2, A1, A0, letter, tabloid, ARCH-D)");
    if (!scale.empty()) {
        // "1:N" or "N"; N a positive number.
        std::string n = scale.rfind("1:", 0) == 0 ? scale.substr(2) : scale;
        char* end = nullptr;
        o.scale = std::strtod(n.c_str(), &end);
        // The empty text is tested on its own because strtod would leave end at the closing NUL
        // and look successful. Writing !(scale > 0) refuses NaN as well as 0 and negative numbers,
        // and the upper bound refuses infinity.
        if (n.empty() || *end != '\0' || !(o.scale > 0) || o.scale > 1e7)
            return usage("--scale: " + face::quote(scale) + " is no scale 1:N");
    }
    // Standard input can be read just once; the second copy would find it already at its end.
    if (!compare.empty() && compare == "-" && drawing == "-")
        return usage("only one drawing can be read from standard input");

    // The kind comes from --format, else the name; standard output takes SVG by default. A
    // picture for standard output, or one whose name does not say its kind, is drawn into a
    // temporary file of the kind's extension first.
    dfr::OutputKind kind;
    const bool to_stdout = out == "-";
    std::string target = out;
    face::TempFile picture;
    // The call also fills kind as a side effect, so a name that passes has settled the kind here.
    if (format.empty() && !to_stdout && !dfr::output_kind_of(out, kind))
        return usage(face::quote(out) +
                     ": the output's name must end in .svg, .png, .pdf or .dxf (or give --format)");
    // Reuses the mapping from extensions by making up a name, such as "x.png" for png.
    if (!format.empty()) dfr::output_kind_of("x." + format, kind);
    else if (to_stdout) kind = dfr::OutputKind::Svg;
    // Must come after kind is settled and before the block below, which may write to kind again.
    if ((!o.paper.empty() || o.scale > 0) && kind != dfr::OutputKind::Pdf)
        return usage("--paper and --scale are for PDF pictures");
    // render is given a path and no kind, so the path's extension has to agree with the kind
    // wanted. With "-f png -o pic.svg" the extension is .png, the name does not end in it, and the
    // picture is drawn into a temporary .png and later copied to pic.svg. With "-f png -o pic.png"
    // it is drawn in place.
    if (to_stdout || !format.empty()) {
        std::string ext = "." + (format.empty() ? std::string("svg") : format);
        // The length is compared before the subtraction, which would wrap around for a name
        // shorter than the extension. The comparison respects case, so pic.PNG with -f png takes
        // the way through the temporary file too.
        if (!dfr::output_kind_of(out, kind) || to_stdout || out.size() < ext.size() ||
            out.compare(out.size() - ext.size(), ext.size(), ext) != 0) {
            if (!picture.make(ext, error)) {
                std::fprintf(stderr, "dfrender: %s\n", error.c_str());
                return face::EXIT_FAILED;
            }
            // From here a target that differs from out is the sign that a copy is still due.
            target = picture.path();
        }
    }

    // Captured by reference, so reports follow whichever drawing open_drawing has last named. It
    // is declared before the drawings and so outlives them.
    std::string current = drawing;
    dfr::set_report_sink([&current](const char* title, const char* text) {
        std::fprintf(stderr, "dfrender: %s: %s\n", face::quote(current).c_str(),
                     face::plain_report(std::string(title) + ": " + text, "").c_str());
    });
    // Declared before the drawings so that they are destroyed after them; each is filled only if
    // its drawing is "-".
    face::TempFile drawing_copy, compare_copy;
    std::unique_ptr<dfr::Drawing> d = open_drawing(drawing, drawing_copy, current);
    if (!d) return face::EXIT_FAILED;
    std::vector<std::string> warnings;
    bool ok;
    if (compare.empty()) {
        ok = dfr::render(*d, o, target, error, &warnings);
    } else {
        std::unique_ptr<dfr::Drawing> c = open_drawing(compare, compare_copy, current);
        if (!c) return face::EXIT_FAILED;
        dfr::OverlayCounts counts;
        // The order of the two drawings matters: the legacy one first, its conversion second,
        // which is also how the counts are labelled.
        ok = dfr::render_compare(*d, *c, overlay, o, target, error, &warnings, &counts);
        // The counts go to standard output, unless the picture itself does.
        std::FILE* shown_to = to_stdout ? stderr : stdout;
        if (ok && overlay && json)
            std::fprintf(shown_to, "{\"in_both\":%lld,\"only_legacy\":%lld,\"only_converted\":%lld}\n",
                         static_cast<long long>(counts.both),
                         static_cast<long long>(counts.only_legacy),
                         static_cast<long long>(counts.only_converted));
        else if (ok && overlay)
            std::fprintf(shown_to,
                         "%s: %lld in both, %lld only in the legacy drawing, %lld only in the "
                         "converted drawing\n",
                         face::quote(out).c_str(), static_cast<long long>(counts.both),
                         static_cast<long long>(counts.only_legacy),
                         static_cast<long long>(counts.only_converted));
    }
    // Printed even if rendering failed, since they may help to explain it. They carry the first
    // drawing's name, also in a comparison.
    for (const std::string& w : warnings)
        std::fprintf(stderr, "dfrender: %s: %s\n", face::quote(drawing).c_str(), w.c_str());
    if (ok && target != out) {
        if (to_stdout) {
            // Writes to descriptor 1 directly, past the buffer of stdout. The two do not mix,
            // because in this case the counts went to standard error.
            ok = face::copy_file_to_stream(target, 1, error);
        } else {
            // Opened only after rendering succeeded, so on this path a failed rendering leaves an
            // existing file as it was. O_TRUNC then empties it, so a shorter picture leaves no old
            // bytes at its end.
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            ok = fd >= 0 && face::copy_file_to_stream(target, fd, error);
            if (fd < 0) error = "cannot write " + out + " (" + face::reason(errno) + ")";
            else if (::close(fd) != 0 && ok) {
                error = "cannot write " + out + " (" + face::reason(errno) + ")";
                ok = false;
            } else if (!ok) {
                error = "cannot write " + out + ": " + error;
            }
        }
    }
    if (!ok) {
        // Adds a cause to a message that has none in brackets yet. "cannot write pics/a.svg" gains
        // one if pics is not writable; the messages built above with a reason are left alone.
        if (error.rfind("cannot write ", 0) == 0 && error.find(" (") == std::string::npos) {
            std::string why = output_reason(out);
            if (!why.empty()) error += " (" + why + ")";
        }
        std::fprintf(stderr, "dfrender: %s\n", error.c_str());
        return face::EXIT_FAILED;
    }
    return face::EXIT_OK;
}

} // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away ends the picture with a message.
    face::ignore_broken_pipe();
    try {
        // Memory running out is caught ahead of its base class to get its own status, with a fixed
        // text that needs no allocation. Any other standard exception prints its text and ends in
        // the failure status below.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("dfrender: DF Error: Out of Memory!\n", stderr);
        return face::EXIT_MEMORY;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dfrender: %s\n", e.what());
    }
    return face::EXIT_FAILED;
}
