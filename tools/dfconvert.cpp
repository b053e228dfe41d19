// tools/dfconvert.cpp -- the dfconvert program: each argument names one drawing, converted in turn.
// Exit status: 0 when every conversion completed, 1 after a reported failure, 2 when memory ran
// out.
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "platform/platform.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: dfconvert [--verbose] [--salvage] [--] DRAWING...\n"
                 "Converts each legacy 2-D drawing (\"DF V0.3\" or \"DF V1.0\") in place into a\n"
                 "\"DF V2.0 3-D Drawing File\"; \".drw\" is added to a name without extension.\n"
                 "\n"
                 "  --verbose  tell what each run read, converted and left out\n"
                 "  --salvage  convert a damaged drawing anyway, keeping what can be read\n"
                 "  --help     show this text\n"
                 "  --version  show the version\n"
                 "\n"
                 "Exit status: 0 when every drawing was converted, 1 when any failed, 2 when\n"
                 "memory ran out.\n");
}

// What the run left out, by cause, as one line ("" when nothing).
std::string left_out(const DF_DroppedRecords& d) {
    std::string out;
    auto add = [&out](int64_t n, const std::string& what) {
        if (n == 0) return;
        out += out.empty() ? "" : ", ";
        out += std::to_string(n) + " " + what;
    };
    add(d.outside_area, "outside the valid area");
    add(d.no_converter, "of kinds without a converter");
    add(d.symbol_missing, "instances of missing symbols");
    add(d.symbol_later, "instances of symbols that come later");
    add(d.unreadable, "unreadable");
    add(d.not_written, "that could not be written");
    for (const auto& [name, n] : d.properties) add(n, "property " + name);
    return out;
}

void print_accounting(const DF_ConvertReport& r) {
    std::printf("%s: %d segments, %lld primitive records read, %lld records converted; "
                "legacy file kept as %s\n",
                r.legacy_path.c_str(), r.segments, static_cast<long long>(r.primitives),
                static_cast<long long>(r.written), r.old_path.c_str());
    std::string out = left_out(r.dropped);
    if (!out.empty()) std::printf("%s: left out: %s\n", r.legacy_path.c_str(), out.c_str());
    if (r.damage > 0)
        std::printf("%s: damage: %llu problems, first: %s\n", r.legacy_path.c_str(),
                    static_cast<unsigned long long>(r.damage), r.first_damage.c_str());
}

} // namespace

int main(int argc, char** argv) {
    int i = 1;
    bool verbose = false;
    DF_ConvertOptions options;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("dfconvert %s\n", DF_VERSION_TEXT);
            return 0;
        }
        if (std::strcmp(a, "--verbose") == 0) {
            verbose = true;
            continue;
        }
        if (std::strcmp(a, "--salvage") == 0) {
            options.salvage = true;
            continue;
        }
        if (a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "dfconvert: unknown option %s\n", a);
            usage(stderr);
            return 1;
        }
        break;
    }
    if (i >= argc) return DF_ConvertRun(nullptr) ? 0 : 1;

    bool all_completed = true, out_of_memory = false;
    for (; i < argc; ++i) {
        // Every report names the drawing it is about.
        std::string drawing = argv[i];
        pf_path_parts p = pf_split_path(drawing);
        if (p.ext.empty()) drawing += ".drw";
        pf_set_message_sink([&drawing](const char* title, const char* text) {
            std::fprintf(stderr, "%s: %s: %s\n", drawing.c_str(), title, text);
            std::fflush(stderr);
        });
        DF_ConvertReport report;
        int rc = DF_ConvertRun(argv[i], &report, &options);
        pf_set_message_sink({});
        if (!rc) all_completed = false;
        if (report.out_of_memory) out_of_memory = true;
        if (verbose && rc) print_accounting(report);
    }
    if (out_of_memory) return 2;
    return all_completed ? 0 : 1;
}
