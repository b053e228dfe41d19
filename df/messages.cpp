// df/messages.cpp -- what a program embedding the library meets around the store: the texts of
// the error codes and the replaceable message handler through which every report goes.
#include "df/df_internal.h"
#include "platform/platform.h"

#include <cstdio>
#include <mutex>

const char* DF_ErrorText(int32_t code) {
    switch (code) {
    case DF_ERR_NONE: return "No error";
    case DF_ERR_NULL_ARG: return "A required argument is missing";
    case DF_ERR_NO_MEMORY: return "Out of memory";
    case DF_ERR_FILE_ACCESS: return "The file cannot be opened";
    case DF_ERR_READ: return "The file cannot be read";
    case DF_ERR_NOT_DRAWING: return "Not a drawing file of the expected version";
    case DF_ERR_BAD_HANDLE: return "Invalid handle";
    case DF_ERR_NAME_TOO_LONG: return "Property name longer than 80 characters";
    case DF_ERR_VALUE_TOO_LONG: return "Property value longer than 128 characters";
    case DF_ERR_NO_PROPERTY: return "No such property";
    case DF_ERR_NEEDS_CONVERSION: return "A legacy drawing that must be converted first";
    default: return "Unknown error";
    }
}

namespace {
// The handlers: the process's (the program's, null for standard error) and each thread's own,
// which takes its place on that thread: a conversion diverts the reports of its own thread
// while conversions on other threads go on with theirs, and reports of threads that divert
// nothing reach the program's handler. The process's handler is read under its lock and
// called outside it, so that a handler may report or be replaced while others report.
struct Handler {
    DF_MessageHandler function = nullptr;
    void* context = nullptr;
};
thread_local Handler t_handler;
std::mutex g_process_mutex;
Handler g_process;
} // namespace

void DF_SetMessageHandler(DF_MessageHandler handler, void* context) {
    std::lock_guard<std::mutex> lock(g_process_mutex);
    g_process = {handler, handler != nullptr ? context : nullptr};
}

void DF_SetThreadMessageHandler(DF_MessageHandler handler, void* context,
                                DF_MessageHandler* old_handler, void** old_context) {
    if (old_handler != nullptr) *old_handler = t_handler.function;
    if (old_context != nullptr) *old_context = t_handler.context;
    t_handler = {handler, handler != nullptr ? context : nullptr};
}

void DF_ShowMessage(const char* title, const char* text) {
    if (title == nullptr) title = "";
    if (text == nullptr) text = "";
    Handler h = t_handler;
    if (h.function == nullptr) {
        std::lock_guard<std::mutex> lock(g_process_mutex);
        h = g_process;
    }
    if (h.function != nullptr) {
        h.function(title, text, h.context);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
}

int32_t DF_GetError(void) { return DF_Error; }
