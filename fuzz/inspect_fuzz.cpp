// fuzz/inspect_fuzz.cpp -- libFuzzer target: a drawing of either format as dfinfo and dfrender
// read it: opened through the inspection library, checked (--check), every record walked, and
// drawn as SVG (into nothing). Inputs go through a file, as the programs read them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "inspect/inspect.h"
#include "platform/platform.h"
#include "render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0; // a size cap keeps runs fast
    static std::string path = [] {
        std::string dir, name;
        if (!pf_temp_dir(dir) || !pf_temp_file(dir, "FUZZ", name)) std::abort();
        dfr::set_report_sink([](const char*, const char*) {});
        return name;
    }();
    static std::FILE* sink = std::fopen("/dev/null", "wb");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(path, error);
    if (!d) return 0;
    d->check();
    int64_t n = 0;
    for (size_t i = 0; i < d->segments().size(); ++i)
        d->walk(i, [&n](const dfr::Record& r) { n += r.npts; });
    d->properties();
    d->limits();
    dfr::RenderOptions o;
    o.hidden = true;
    dfr::render_svg(*d, o, sink);
    return 0;
}
