// df/messages.cpp -- what a program embedding the library meets around the store: the texts of
// the error codes and the replaceable message handler through which every report goes.
#include "df/df_internal.h"
#include "platform/platform.h"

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

void DF_SetMessageHandler(DF_MessageHandler handler, void* context) {
    if (handler == nullptr) {
        pf_set_process_message_sink({});
        return;
    }
    pf_set_process_message_sink(
        [handler, context](const char* title, const char* text) { handler(title, text, context); });
}
