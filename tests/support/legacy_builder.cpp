// tests/support/legacy_builder.cpp -- record helpers and the block layout of legacy drawings.
#include "tests/support/legacy_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "platform/endian.h"

namespace dft {

namespace {

// Turns segments, records and properties held in memory into the bytes of a legacy drawing. The
// l...() helpers make each record as a byte vector of its full size, and LegacyBuilder keeps these
// per segment until build() lays them out through one Writer, whose position runs on from the
// directory into the segment streams. The directory comes first but must name offsets that are not
// yet known, so its entries are written with 0 and patched as each stream is placed. build() also
// stores the offsets it chose in directory_ and streams_, so the layout accessors describe the
// latest build() and need one to have run.
constexpr uint32_t kBlock = LEGACY_BLOCK_SIZE;
constexpr uint32_t kLinkSize = 6;
constexpr uint32_t kTagOffset = 32;
const std::string kTagEnd = "\r\x1a\n";

// A record of `size` zero bytes with its header word; fields are stored into it afterwards.
LRec blank(int kind, size_t size) {
    // The kind has to fit the low six bits of the first header byte, because bits 6 and 7 are
    // separate. Kind 64 would read back as kind 0 with bit 6 set, so it throws instead.
    if (kind < 0 || kind > 0x3f) throw std::invalid_argument("record kind out of 0-63");
    LRec r{std::vector<uint8_t>(size, 0)};
    r.bytes[0] = static_cast<uint8_t>(kind);
    return r;
}

// Fields of records made here; `at` always lies inside the record.
void put16(LRec& r, size_t at, int16_t v) {
    store_u16(r.bytes.data() + at, static_cast<uint16_t>(v));
}
void put32(LRec& r, size_t at, uint32_t v) {
    store_u32(r.bytes.data() + at, v);
}

// A record whose NUL-terminated text starts at `at` and ends it.
LRec with_text(int kind, size_t at, const std::string& text) {
    // The extra byte is the terminating NUL: blank() zeroed it and the copy below stops short of
    // it. With `at` 18 and the text "segments" the record has 18 + 8 + 1 = 27 bytes.
    LRec r = blank(kind, at + text.size() + 1);
    std::copy(text.begin(), text.end(), r.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return r;
}

// Each caller lists the kinds that share its layout. Any other kind would get a record whose size
// and fields do not belong to it.
void require_kind(int kind, std::initializer_list<int> allowed, const char* what) {
    if (std::find(allowed.begin(), allowed.end(), kind) == allowed.end())
        throw std::invalid_argument(what);
}

// Writes streams into the file image, keeping every record inside its 4096-byte block.
class Writer {
  public:
    Writer(std::vector<uint8_t>& out, uint32_t pos) : out_(out), pos_(pos) {}

    // Starts a stream whose first item needs `need` bytes; a stream too close to the end of the
    // block starts in the next one (no link needed: the directory entry points there).
    uint32_t start(uint32_t need) {
        // Bytes skipped here stay zero. For a segment's stream `need` includes 6 bytes for a link
        // or end record, which record() and end() rely on.
        if (need > room()) pos_ = block_end();
        return pos_;
    }
    // A record with room for a link record after it, moving to the next block if need be.
    uint32_t record(const LRec& r, StreamLayout& s) {
        // Even an empty block holds at most 4090 bytes of record beside the link, so moving on
        // would not help a larger one.
        if (r.bytes.size() + kLinkSize > kBlock)
            throw std::length_error("record too large for a 4096-byte block");
        // A 10-byte line at block offset 4080 needs 16 bytes and has 16, so it stays and leaves
        // exactly the link's 6. At offset 4081 it has 15 and moves on.
        if (r.bytes.size() + kLinkSize > room()) link_to_next_block(s);
        return put(r);
    }
    void link_to_next_block(StreamLayout& s) {
        // Taken before put() moves the position. A link at 4090 ends at 4096, where block_end()
        // would already answer 8192 and a whole block would be skipped.
        uint32_t target = block_end();
        s.links.push_back(put(llink(target)));
        pos_ = target;
    }
    // Every record left room for these 6 bytes, and so does every stream start.
    void end(StreamLayout& s) { s.end = put(lend()); }

  private:
    // On an exact boundary this is the end of the block starting there: 4096 gives 8192, so room()
    // is then a full block and not zero.
    uint32_t block_end() const { return (pos_ / kBlock + 1) * kBlock; }
    uint32_t room() const { return block_end() - pos_; }
    uint32_t put(const LRec& r) {
        uint32_t at = pos_;
        pos_ += static_cast<uint32_t>(r.bytes.size());
        // Growth fills with zeros, which also covers the gap left when the position jumped to a
        // new block.
        if (out_.size() < pos_) out_.resize(pos_, 0);
        std::copy(r.bytes.begin(), r.bytes.end(), out_.begin() + at);
        return at;
    }

    // Owned by build(). Growing it can move its storage, so a pointer into the image must not be
    // kept across a put().
    std::vector<uint8_t>& out_;
    uint32_t pos_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

LRec& LRec::flags(uint8_t f) {
    bytes.at(1) = f;
    return *this;
}

LRec& LRec::hidden(bool h) {
    // Bits 0 to 6 are kept either way, so the kind survives and hidden(false) undoes hidden().
    bytes.at(0) = static_cast<uint8_t>(h ? (bytes.at(0) | 0x80) : (bytes.at(0) & 0x7f));
    return *this;
}

// Replaces the kind as well, low byte first: 0x1244 is stored as 44 12, which is kind 4 with bit 6
// set and flags 0x12.
LRec& LRec::header(uint16_t word) {
    if (bytes.size() < 2) throw std::out_of_range("record without a header word");
    store_u16(bytes.data(), word);
    return *this;
}

// The payload's length is not checked against the kind; blank() still rejects a kind outside 0-63.
LRec lraw(int kind, std::vector<uint8_t> payload) {
    LRec r = blank(kind, 2);
    r.bytes.resize(2 + payload.size());
    std::copy(payload.begin(), payload.end(), r.bytes.begin() + 2);
    return r;
}

LRec llink(uint32_t target) {
    LRec r = blank(LEGACY_REC_LINK, 6);
    put32(r, 2, target);
    return r;
}

LRec lend() {
    return blank(LEGACY_REC_END, 6);
}

LRec lentry(uint32_t first, int16_t value, int16_t seg_kind, const std::string& name,
            uint32_t second) {
    // Bytes 12 to 15 stay zero. build() patches `first` in place at offset 2, so the two must be
    // changed together.
    LRec r = with_text(LEGACY_REC_ENTRY, 18, name);
    put32(r, 2, first);
    put32(r, 6, second);
    put16(r, 10, value);
    put16(r, 16, seg_kind);
    return r;
}

LRec lattr16(int kind, int16_t v) {
    require_kind(kind, {20, 21, 22, 23, 24, 25, 26, 35, 43},
                 "lattr16: kind without a 16-bit value");
    LRec r = blank(kind, 4);
    put16(r, 2, v);
    return r;
}

LRec lattr32(int kind, int32_t v) {
    require_kind(kind, {28, 30, 44}, "lattr32: kind without a 32-bit value");
    LRec r = blank(kind, 6);
    put32(r, 2, static_cast<uint32_t>(v));
    return r;
}

LRec lattr_text(int kind, const std::string& s) {
    require_kind(kind, {29, 31, 33}, "lattr_text: kind without a text");
    return with_text(kind, 2, s);
}

LRec lfill(int16_t style, int16_t color) {
    LRec r = blank(27, 6);
    put16(r, 2, style);
    put16(r, 4, color);
    return r;
}

LRec lpoint(int16_t x, int16_t y) {
    LRec r = blank(4, 6);
    put16(r, 2, x);
    put16(r, 4, y);
    return r;
}

LRec lline(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    LRec r = blank(5, 10);
    put16(r, 2, x1);
    put16(r, 4, y1);
    put16(r, 6, x2);
    put16(r, 8, y2);
    return r;
}

LRec lbox(int kind, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    require_kind(kind, {6, 7, 9}, "lbox: not a box kind");
    // The box kinds share the line's layout of four coordinates from offset 2, so replacing the
    // kind byte is enough.
    LRec r = lline(x1, y1, x2, y2);
    r.bytes[0] = static_cast<uint8_t>(kind);
    return r;
}

LRec lcircle(int16_t x, int16_t y, int16_t radius) {
    LRec r = blank(8, 8);
    put16(r, 2, x);
    put16(r, 4, y);
    put16(r, 6, radius);
    return r;
}

LRec larc(int16_t x, int16_t y, int16_t radius, int16_t start, int16_t end) {
    LRec r = blank(10, 12);
    put16(r, 2, x);
    put16(r, 4, y);
    put16(r, 6, radius);
    put16(r, 8, start);
    put16(r, 10, end);
    return r;
}

LRec lquad(const std::array<int16_t, 8>& pts, int16_t param) {
    LRec r = blank(12, 20);
    for (size_t i = 0; i < pts.size(); ++i)
        put16(r, 2 + 2 * i, pts[i]);
    put16(r, 18, param);
    return r;
}

LRec ltext(int16_t x, int16_t y, const std::string& text) {
    LRec r = with_text(13, 6, text);
    put16(r, 2, x);
    put16(r, 4, y);
    return r;
}

LRec linstance(int16_t x, int16_t y, int16_t angle, const std::string& name, uint32_t offset) {
    LRec r = with_text(14, 12, name);
    put16(r, 2, x);
    put16(r, 4, y);
    put16(r, 6, angle);
    put32(r, 8, offset);
    return r;
}

LRec lproperty(const std::string& name, const std::string& value) {
    return with_text(32, 2, name + "=" + value);
}

LRec lkind36(int16_t type, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t dx, int16_t dy,
             int16_t p16, int16_t width, int16_t p20) {
    LRec r = blank(36, 22);
    const int16_t fields[] = {type, x1, y1, x2, y2, dx, dy, p16, width, p20};
    // Ten 16-bit fields at offsets 2, 4 and so on to 20 fill the 22 bytes exactly.
    for (size_t i = 0; i < std::size(fields); ++i)
        put16(r, 2 + 2 * i, fields[i]);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Builder

LegacyBuilder::LegacyBuilder(LegacyVersion v) : version_(v) {}

LegacyBuilder& LegacyBuilder::header_tag(const std::string& tag) {
    // With a 256-byte header the longest tag has 221 characters: 32 + 221 + 3 = 256.
    if (kTagOffset + tag.size() + kTagEnd.size() > LEGACY_HEADER_SIZE)
        throw std::length_error("header tag does not fit the header");
    tag_ = tag;
    has_tag_ = true;
    return *this;
}

size_t LegacyBuilder::segment(const std::string& name, int16_t kind, int16_t value) {
    segments_.push_back(Segment{name, kind, value, {}, {}, false});
    return segments_.size() - 1;
}

LegacyBuilder& LegacyBuilder::add(size_t seg, LRec r) {
    segments_.at(seg).records.push_back(std::move(r));
    return *this;
}

LegacyBuilder& LegacyBuilder::add(size_t seg, std::initializer_list<LRec> rs) {
    for (const LRec& r : rs)
        add(seg, r);
    return *this;
}

LegacyBuilder& LegacyBuilder::with_stream(size_t seg) {
    segments_.at(seg).keep_stream = true;
    return *this;
}

LegacyBuilder& LegacyBuilder::break_block(size_t seg) {
    Segment& s = segments_.at(seg);
    // A break is the number of records added so far, so the list is ascending and repeated calls
    // store equal numbers. build() relies on that order.
    s.breaks.push_back(s.records.size());
    return *this;
}

size_t LegacyBuilder::attributes() {
    for (size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i].name == "attributes" && segments_[i].kind == LEGACY_KIND_SYSTEM) return i;
    return segment("attributes", LEGACY_KIND_SYSTEM);
}

LegacyBuilder& LegacyBuilder::property(const std::string& name, const std::string& value) {
    // Called for its effect: the first property fixes the place of "attributes" among the
    // segments, ahead of those made later.
    attributes();
    properties_.emplace_back(name, value);
    return *this;
}

std::vector<uint8_t> LegacyBuilder::build() {
    std::vector<uint8_t> out(LEGACY_HEADER_SIZE, 0);
    const char* id = version_ == LegacyVersion::V03 ? LEGACY_ID_V03 : LEGACY_ID_V10;
    std::memcpy(out.data(), id, std::strlen(id));
    if (has_tag_) {
        std::string t = tag_ + kTagEnd;
        std::copy(t.begin(), t.end(), out.begin() + kTagOffset);
    }

    // Without properties this is one past the last index, which matches no segment in the loop
    // below, and no "attributes" segment is made.
    const size_t attrs = properties_.empty() ? segments_.size() : attributes();

    // The directory first, with the entries' first-record offsets filled in once the streams
    // have been placed.
    Writer w(out, LEGACY_DIRECTORY_OFFSET);
    directory_ = StreamLayout{};
    directory_.first = w.start(0);
    directory_.records.push_back(
        w.record(lentry(LEGACY_DIRECTORY_OFFSET, 0, LEGACY_KIND_SYSTEM, "segments"), directory_));
    for (const Segment& s : segments_)
        directory_.records.push_back(w.record(lentry(0, s.value, s.kind, s.name), directory_));
    w.end(directory_);

    // The sorted properties lead the stream of "attributes"; std::string compares its
    // characters as unsigned char, which is byte order.
    std::vector<std::pair<std::string, std::string>> sorted = properties_;
    // Names alone are compared, not the finished "name=value" texts. '.' sorts before '=', so
    // whole texts would put "$limits.top=0" ahead of "$limits=y".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    streams_.assign(segments_.size(), StreamLayout{});
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Segment& seg = segments_[i];
        std::vector<LRec> records;
        if (i == attrs)
            for (const auto& [name, value] : sorted)
                records.push_back(lproperty(name, value));
        // Breaks count added records, while `r` below also counts the properties in front. With 7
        // properties a break stored as 0 falls before record 7.
        const size_t lead = records.size();
        records.insert(records.end(), seg.records.begin(), seg.records.end());
        // Skipping leaves both the layout's `first` and the directory entry's offset at 0, the
        // mark of a segment without a stream.
        if (records.empty() && seg.breaks.empty() && !seg.keep_stream) continue;

        StreamLayout& s = streams_[i];
        const bool breaks_first = !seg.breaks.empty() && seg.breaks.front() == 0;
        // Room for a link or end record, plus the first record if no break precedes the added
        // ones. This matches the test in record(), so a stream does not open with a needless link.
        uint32_t need = kLinkSize;
        if (!records.empty() && !breaks_first)
            need += static_cast<uint32_t>(records.front().bytes.size());
        s.first = w.start(need);
        size_t next_break = 0;
        // Runs one past the last record so that a break stored after it still takes effect, moving
        // the end record to a fresh block.
        for (size_t r = 0; r <= records.size(); ++r) {
            while (next_break < seg.breaks.size() && seg.breaks[next_break] + lead == r) {
                w.link_to_next_block(s);
                ++next_break;
            }
            if (r < records.size()) s.records.push_back(w.record(records[r], s));
        }
        w.end(s);
        // Entry 0 is the directory's own, hence i + 1; the offset field lies 2 bytes into the
        // entry.
        store_u32(out.data() + directory_.records[i + 1] + 2, s.first);
    }
    return out;
}

} // namespace dft
