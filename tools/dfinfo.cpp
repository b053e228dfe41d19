// tools/dfinfo.cpp -- shows what a drawing holds: its version, its segments with their kinds and
// record counts, its extents and its drawing properties.
#include <cstdio>
#include <cstring>

#include "dfdraw/df.h"

namespace {

const char* kind_name(int kind) {
    switch (kind) {
    case DF_KIND_SYSTEM: return "system";
    case DF_KIND_LAYER: return "layer";
    case DF_KIND_SYMBOL: return "symbol";
    default: return "other";
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: dfinfo DRAWING\n");
        return argc == 2 ? 0 : 1;
    }
    DF_File* f = DF_OpenReadOnly(argv[1]);
    if (f == nullptr) {
        std::fprintf(stderr, "dfinfo: %s: cannot open as a drawing (error %d)\n", argv[1],
                     DF_Error);
        return 1;
    }
    std::printf("%s: drawing %s\n", argv[1], DF_GetVersion(f));
    char name[256];
    for (DF_Segment* seg = DF_NextSegment(f, nullptr, DF_KIND_ANY); seg;
         seg = DF_NextSegment(f, seg, DF_KIND_ANY)) {
        DF_GetSegmentName(seg, name, sizeof name);
        std::printf("  segment %-12s %-6s %6d records\n", name, kind_name(DF_GetSegmentKind(seg)),
                    DF_CountPrimitives(seg));
    }
    DF_Rect r;
    DF_GetDrawingExtents(f, &r);
    std::printf("  extents %d, %d to %d, %d\n", r.left, r.top, r.right, r.bottom);
    if (DF_Segment* attrs = DF_FindSegment(f, "attributes", DF_KIND_SYSTEM)) {
        char key[81], value[129];
        DF_Rewind(attrs);
        while (DF_NextPrimitive(attrs) != 2)
            if (DF_ReadProperty(attrs, key, sizeof key, value, sizeof value))
                std::printf("  property %s = %s\n", key, value);
    }
    DF_Close(f);
    return 0;
}
