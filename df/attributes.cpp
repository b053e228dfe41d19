// df/attributes.cpp -- the graphic state: its reset values and how state records change it.
//
// State records (header word, then):
//   KIND                      SIZE                    LAYOUT
//   20-26, 28, 30, 43, 44     8                       4: the value
//   27 (fill)                 12                      4: fill style; 8: fill colour
//   29, 31 (texts)            8 + n + 1, rounded      4: n; 8: the text, NUL-terminated
//   33 (owned text)           8 + word 1, rounded     4: a length; 8: the text up to its NUL
#include <cstring>

#include "df/df_internal.h"
#include "platform/endian.h"

void iDF_ResetState(DF_GraphicState& state) { state = DF_GraphicState{}; }

bool iDF_IsStateKind(int kind) {
    return (kind >= 20 && kind <= 31) || kind == 33 || kind == 43 || kind == 44;
}

namespace {

// Copies the NUL-terminated text at byte 8 of `record` into a fixed field, cut to its room and
// to the record.
void copy_state_text(std::span<const uint8_t> record, std::array<char, 132>& field) {
    size_t avail = record.size() > 8 ? record.size() - 8 : 0;
    const char* text = reinterpret_cast<const char*>(record.data() + 8);
    size_t n = strnlen(text, avail);
    if (n > field.size() - 1) n = field.size() - 1;
    std::memcpy(field.data(), text, n);
    field[n] = '\0';
}

} // namespace

int iDF_ApplyState(DF_Segment* seg, std::span<const uint8_t> record) {
    if (!iDF_CheckSegment(seg) || record.size() < 8) return 0;
    int kind = iDF_RecordKind(record.data());
    if (kind == DF_REC_LINK) return 0;
    if (!iDF_IsStateKind(kind)) return 1;
    DF_GraphicState& s = seg->current;
    int32_t v = load_i32(record.data() + 4);
    switch (kind) {
    case 20: s.attr20 = v; break;
    case 21: s.attr21 = v; break;
    case 22: s.text_height = v; break;
    case 23: s.text_width = v; break;
    case 24: s.color = v; break;
    case 25: s.line_style = v; break;
    case 26: s.line_weight = v; break;
    case 27:
        s.fill_style = v;
        s.fill_color = record.size() >= 12 ? load_i32(record.data() + 8) : 0;
        break;
    case 28: s.attr28 = v; break;
    case 29: copy_state_text(record, s.attr29); break;
    case 30: s.attr30 = v; break;
    case 31: copy_state_text(record, s.attr31); break;
    case 33: {
        const char* text = reinterpret_cast<const char*>(record.data() + 8);
        s.attr33.emplace(text, strnlen(text, record.size() - 8));
        break;
    }
    case 43: s.attr43 = v; break;
    case 44: s.attr44 = v; break;
    default: break;
    }
    return 0;
}
