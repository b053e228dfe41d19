// tests/support/legacy_builder.h -- writes legacy 2-D drawings ("DF V0.3/V1.0 2-D Drawing File")
// from a short description, for tests, samples and fuzz seeds.
//
// Records are made by the l...() helpers below, each one complete with its header word. The
// builder lays them out exactly as the format wants:
//
//   0       256-byte header: identification text, zeros, optional tag at 32 ended by CR ^Z LF
//   256     the directory stream: first the directory's own entry ("segments", kind 2, first
//           record 256), then one entry per segment in the order segment() made them, then an
//           end record
//   after   one stream per segment, in the same order, each closed by an end record
//
// No record crosses a 4096-byte boundary of the file: a record that would leave less than the
// 6 bytes of a link record before the boundary moves to the next block, reached by a link
// record (a stream that would start too close to a boundary simply starts in the next block,
// since its directory entry points there). The file ends with the last end record; it is not
// padded to a whole block.
//
// A segment that was given no record has no stream: its directory entry holds first-record
// offset 0. with_stream() gives it a stream of just an end record instead.
//
// Properties go into the system segment "attributes" (kind 2). That segment is placed where it
// was first asked for: by segment("attributes", 2) or by the first property() / attributes()
// call. Its stream starts with the properties sorted by name in byte order (equal names keep
// their order), followed by the records add() gave it; add(attributes(), lproperty(...)) thus
// writes properties unsorted.
//
// Tests that need hostile files build a sound one and patch bytes afterwards; the layout
// accessors say where everything went.
#ifndef DF_TESTS_SUPPORT_LEGACY_BUILDER_H
#define DF_TESTS_SUPPORT_LEGACY_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace dft {

enum class LegacyVersion { V03, V10 };

// One complete record, header word first.
struct LRec {
    std::vector<uint8_t> bytes;

    int kind() const { return bytes.at(0) & 0x3f; }
    LRec& flags(uint8_t f);      // header bits 8-15
    LRec& hidden(bool h = true); // header bit 7
    LRec& header(uint16_t word); // the whole header word (e.g. to set the unused bit 6)
};

// Any kind 0-63 with the payload that follows the header word, taken as given.
LRec lraw(int kind, std::vector<uint8_t> payload);

// Structural records.
LRec llink(uint32_t target); // kind 1
LRec lend();                 // kind 2, its 4 unread bytes zero
LRec lentry(uint32_t first, int16_t value, int16_t seg_kind, const std::string& name,
            uint32_t second = 0); // kind 3, a directory entry

// Attribute records.
LRec lattr16(int kind, int16_t v);               // kinds 20-26, 35, 43
LRec lattr32(int kind, int32_t v);               // kinds 28, 30, 44
LRec lattr_text(int kind, const std::string& s); // kinds 29, 31, 33
LRec lfill(int16_t style, int16_t color);        // kind 27

// Primitive records.
LRec lpoint(int16_t x, int16_t y);                                      // kind 4
LRec lline(int16_t x1, int16_t y1, int16_t x2, int16_t y2);             // kind 5
LRec lbox(int kind, int16_t x1, int16_t y1, int16_t x2, int16_t y2);    // kinds 6, 7, 9
LRec lcircle(int16_t x, int16_t y, int16_t r);                          // kind 8
LRec larc(int16_t x, int16_t y, int16_t r, int16_t start, int16_t end); // kind 10
LRec lquad(const std::array<int16_t, 8>& pts, int16_t param);           // kind 12: x1,y1..x4,y4
LRec ltext(int16_t x, int16_t y, const std::string& text);              // kind 13
LRec linstance(int16_t x, int16_t y, int16_t angle, const std::string& name,
               uint32_t offset = 0);                               // kind 14
LRec lproperty(const std::string& name, const std::string& value); // kind 32, "name=value"
LRec lkind36(int16_t type, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t dx, int16_t dy,
             int16_t p16, int16_t width, int16_t p20); // kind 36

// Where build() put the records of one stream (file offsets).
struct StreamLayout {
    uint32_t first = 0;            // where the directory entry points; 0: no stream
    std::vector<uint32_t> records; // every record in stream order (links and end not included)
    std::vector<uint32_t> links;   // the link records the layout wrote
    uint32_t end = 0;              // the end record
};

class LegacyBuilder {
  public:
    explicit LegacyBuilder(LegacyVersion v = LegacyVersion::V10);

    LegacyBuilder& header_tag(const std::string& tag);

    // A new segment; returns its index (0 for the first segment made, the directory's own
    // entry has none).
    size_t segment(const std::string& name, int16_t kind, int16_t value = 0);
    LegacyBuilder& add(size_t seg, LRec r);
    LegacyBuilder& add(size_t seg, std::initializer_list<LRec> rs);
    LegacyBuilder& with_stream(size_t seg);
    // The next record added to `seg` (or its end record) starts a fresh block, reached by a link
    // record. Repeated calls give blocks holding nothing but a link.
    LegacyBuilder& break_block(size_t seg);

    LegacyBuilder& property(const std::string& name, const std::string& value);
    size_t attributes(); // index of "attributes", made here when there is none yet

    std::vector<uint8_t> build();

    // Layout facts of the last build().
    const StreamLayout& stream(size_t seg) const { return streams_.at(seg); }
    const StreamLayout& directory() const { return directory_; }
    uint32_t first_record_offset(size_t seg) const { return stream(seg).first; }
    uint32_t record_offset(size_t seg, size_t i) const { return stream(seg).records.at(i); }
    uint32_t entry_offset(size_t seg) const { return directory_.records.at(seg + 1); }

  private:
    struct Segment {
        std::string name;
        int16_t kind;
        int16_t value;
        std::vector<LRec> records;
        std::vector<size_t> breaks; // a break before records[i] for every i listed
        bool keep_stream = false;
    };

    LegacyVersion version_;
    std::string tag_;
    bool has_tag_ = false;
    std::vector<Segment> segments_;
    std::vector<std::pair<std::string, std::string>> properties_;
    StreamLayout directory_;
    std::vector<StreamLayout> streams_;
};


} // namespace dft

#endif
