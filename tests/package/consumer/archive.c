/* Converts the drawings of the folders named on the command line, their subfolders too, through
   the archive run: a line for each drawing in the drawings' order with the reports of its run,
   then the callbacks counted and the result. Plain C: dfdraw/archive.h needs no C++. The report
   goes to the file $DF_REPORT when it is set. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dfdraw/archive.h>

struct Seen {
    unsigned outcomes;
    unsigned progress;
};

static int outcome(void* context, const DF_ArchiveOutcome* o) {
    struct Seen* seen = (struct Seen*)context;
    size_t i;
    ++seen->outcomes;
    printf("%s: %s, %d segments\n", DF_ArchiveOutcomePath(o),
           DF_ArchiveStatusName(DF_ArchiveOutcomeStatus(o)),
           (int)DF_ArchiveOutcomeCounts(o)->segments);
    for (i = 0; i < DF_ArchiveOutcomeLineCount(o); ++i) printf("  %s\n", DF_ArchiveOutcomeLine(o, i));
    return 0;
}

static int progress(void* context, const DF_ArchiveProgress* p, const DF_ArchiveOutcome* ended) {
    struct Seen* seen = (struct Seen*)context;
    (void)ended;
    ++seen->progress;
    return p->done != seen->progress; /* each drawing counted once, or the run stops */
}

int main(int argc, char** argv) {
    DF_ArchiveOptions options;
    DF_ArchiveCallbacks callbacks;
    DF_ArchiveResult result;
    struct Seen seen = {0, 0};
    int status;
    memset(&options, 0, sizeof options);
    memset(&callbacks, 0, sizeof callbacks);
    options.paths = (const char* const*)(argv + 1);
    options.path_count = (size_t)(argc - 1);
    options.recursive = 1;
    options.jobs = 2;
    options.report = getenv("DF_REPORT");
    callbacks.context = &seen;
    callbacks.outcome = outcome;
    callbacks.progress = progress;
    status = DF_ArchiveConvert(&options, &callbacks, &result);
    printf("%u outcomes, %u progress; %lu converted, %lu already converted, %lu failed; status %d\n",
           seen.outcomes, seen.progress, (unsigned long)result.converted,
           (unsigned long)result.already_converted, (unsigned long)result.failed, status);
    if (result.message != NULL) printf("ended: %s\n", result.message);
    DF_ArchiveResultFree(&result);
    return status;
}
