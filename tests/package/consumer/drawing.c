/* The three libraries from C: the segments and records of a converted drawing (the store), the
   segments of a legacy drawing (the reader), and the conversion of a copy with its result read
   through the accessors. Usage: drawing CONVERTED LEGACY COPY */
#include <stdio.h>

#include <dfdraw/convert.h>
#include <dfdraw/df.h>
#include <dfdraw/legacy.h>

/* Returns 0 only when the walk reached its end and the file closed without error; main treats
   anything else as a failed step. */
static int walk_converted(const char* path) {
    DF_File* file = DF_OpenReadOnly(path);
    if (file == NULL) {
        fprintf(stderr, "%s: %s\n", path, DF_ErrorText(DF_GetError()));
        return 1;
    }
    char name[224];
    DF_Segment* seg = NULL;
    /* The segment last returned is the cursor: NULL asks for the first layer, and passing each one
       back gives the next until NULL. */
    while ((seg = DF_NextSegment(file, seg, DF_KIND_LAYER)) != NULL) {
        long lines = 0, others = 0;
        DF_Rewind(seg);
        int kind;
        while ((kind = DF_NextPrimitive(seg)) != DF_WALK_END) {
            if (kind == DF_REC_LINE) {
                int32_t x1, y1, x2, y2, rotation;
                /* No position is passed: the read applies to the record DF_NextPrimitive just
                   stopped at, so it has to come before the next step. */
                if (!DF_ReadLine(seg, &x1, &y1, &x2, &y2, &rotation)) return 1;
                ++lines;
            } else {
                ++others;
            }
        }
        printf("layer %s: %ld lines, %ld others\n", DF_GetSegmentName(seg, name, sizeof name),
               lines, others);
    }
    DF_Attributes a;
    DF_DefaultAttributes(&a);
    printf("default text height %d\n", (int)a.text_height);
    /* DF_Close gives nonzero for success, the reverse of this function's result. */
    return DF_Close(file) ? 0 : 1;
}

static int walk_legacy(const char* path) {
    LegacyFile* file = LegacyLoad(path);
    if (file == NULL) return 1;
    char name[224];
    LegacySegment* seg = NULL;
    while ((seg = LegacyNextSegment(file, seg, LEGACY_KIND_ANY)) != NULL) {
        long records = 0;
        LegacyRewind(seg);
        while (LegacyNextRecord(seg) != LEGACY_REC_END) ++records;
        LegacySegmentName(seg, name, sizeof name);
        printf("legacy %s: %ld records\n", name, records);
    }
    printf("legacy damage %llu\n", (unsigned long long)LegacyDamageCount(file));
    LegacyClose(file);
    return 0;
}

/* A failed conversion that still left a result is printed and freed like a successful one; only
   then does ok decide the return value. Without a result there is nothing to print. */
static int convert_copy(const char* path) {
    DF_ConvertResult* result = NULL;
    int ok = DF_ConvertDrawing(path, DF_CONVERT_VERIFY, &result);
    if (result == NULL) return 1;
    printf("converted %d: %lld segments, %lld written, %lld dropped, verified %d, old %s\n", ok,
           (long long)DF_ConvertResultCount(result, DF_COUNT_SEGMENTS),
           (long long)DF_ConvertResultCount(result, DF_COUNT_WRITTEN),
           (long long)DF_ConvertResultCount(result, DF_COUNT_DROPPED),
           DF_ConvertResultIs(result, DF_STATE_VERIFIED),
           DF_ConvertResultText(result, DF_TEXT_OLD_PATH) != NULL ? "named" : "none");
    DF_ConvertResultFree(result);
    return ok ? 0 : 1;
}

/* Exits with 2 for a wrong argument count and 1 for a failed step. The copy is converted only
   after both walks succeeded. */
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (walk_converted(argv[1]) != 0) return 1;
    if (walk_legacy(argv[2]) != 0) return 1;
    return convert_copy(argv[3]);
}
