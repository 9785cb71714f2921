// Builders for the drop files and USERS records that the tests feed the door, so that the bytes
// a test depends on are written where the test checks them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace door_test {

using Bytes = std::vector<uint8_t>;

// A fixed-size binary image, blank-filled, with text and numbers put at offsets. Every setter
// returns the builder itself, so a test writes one chain.
template <class Self>
class Image {
  public:
    // The parentheses matter: braces would make a vector of two bytes, the size and the fill,
    // instead of `size` copies of the fill.
    explicit Image(std::size_t size, uint8_t fill = ' ') : bytes_(size, fill) {}
    // Copies just the text, with no padding and no check of the range: offset plus length must
    // stay within the image, and a shorter text leaves the tail of the old one. Use field() to
    // overwrite a whole field.
    Self& put(std::size_t offset, std::string_view text) {
        std::memcpy(bytes_.data() + offset, text.data(), text.size());
        return self();
    }
    // Low byte first, as the PC stores words: 600 is 0x0258 and goes in as 58 02.
    Self& put16(std::size_t offset, uint16_t value) {
        bytes_[offset] = static_cast<uint8_t>(value);
        bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
        return self();
    }
    Self& put8(std::size_t offset, uint8_t value) {
        bytes_[offset] = value;
        return self();
    }
    Self& put_bytes(std::size_t offset, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) bytes_[offset++] = v;
        return self();
    }
    // The count comes before the value, unlike memset: fill(66, 10, 0) clears bytes 66 to 75.
    Self& fill(std::size_t offset, std::size_t count, uint8_t value) {
        std::memset(bytes_.data() + offset, value, count);
        return self();
    }
    const Bytes& bytes() const { return bytes_; }
    std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
    // The inverse of put16: 58 02 gives 0x58 | 0x02 << 8, which is 600. The shift binds tighter
    // than the or.
    uint16_t word(std::size_t offset) const {
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }

  protected:
    // Valid only when Self is the class that derives from Image<Self>. It lets a chain go from
    // put() back to a setter of the derived class.
    Self& self() { return static_cast<Self&>(*this); }
    Bytes bytes_;
};

// A field of `width` bytes: the text, blank-padded.
inline std::string field(std::string_view text, std::size_t width) {
    // Longer text is cut and shorter text padded, so the next field is never touched: at width 5,
    // "2400" becomes "2400 " and "115200" becomes "11520".
    std::string f(text.substr(0, width));
    f.resize(width, ' ');
    return f;
}
// Both answers are two characters wide, so turning a flag off overwrites all of the "-1".
inline const char* flag(bool on) {
    return on ? "-1" : " 0";
}

// PCBOARD.SYS in its new layout (the colon of the event time at 114), a caller on COM1.
class PcboardSysImage : public Image<PcboardSysImage> {
  public:
    // A complete, valid caller, built with the same setters that a test then uses to change the
    // one field it is about. Later puts win, so the order of a chain matters only where fields
    // overlap.
    PcboardSysImage() : Image(144) {
        display(true).printer(false).page_bell(false).caller_alarm(false);
        put(9, flag(false));  // error corrected
        graphics('Y').put(12, "A");
        // These fields adjoin without gaps: 13 + 5 = 18, 18 + 5 = 23, 23 + 2 = 25, 25 + 15 = 40
        // and 40 + 12 = 52. A changed width would run into its neighbour.
        dte("38400").connect("2400").record(3).first_name("JOHN").put(40, field("SECRET", 12));
        // The cast stores -10 in two's complement, 0xFFF6, as the bytes F6 FF.
        put16(52, 600).put16(54, static_cast<uint16_t>(-10)).logon("10:00").put16(61, 90);
        // Numbers need explicit zeros because the image starts out as blanks: a word left alone
        // would read as 0x2020, or 8224.
        put16(63, 1024).put8(65, 0).fill(66, 10, 0).put16(76, 0).credit(0).put(80, "    ");
        name("JOHN PUBLIC").minutes_left(60).node(1).event("23:30").event_active(false).event_slide(false);
        // The port is the character '1', while the node at 111 is a binary 1.
        put16(121, 0).put16(123, 0).port('1');
    }
    PcboardSysImage& display(bool on) { return put(0, flag(on)); }
    PcboardSysImage& printer(bool on) { return put(2, flag(on)); }
    PcboardSysImage& page_bell(bool on) { return put(4, flag(on)); }
    PcboardSysImage& caller_alarm(bool on) { return put(6, flag(on)); }
    PcboardSysImage& sysop_mark(char c) { return put8(8, static_cast<uint8_t>(c)); }
    PcboardSysImage& error_corrected(bool on) { return put(9, flag(on)); }
    PcboardSysImage& graphics(char letter) { return put8(11, static_cast<uint8_t>(letter)); }
    PcboardSysImage& dte(std::string_view s) { return put(13, field(s, 5)); }
    PcboardSysImage& connect(std::string_view s) { return put(18, field(s, 5)); }
    PcboardSysImage& record(uint16_t n) { return put16(23, n); }
    PcboardSysImage& first_name(std::string_view s) { return put(25, field(s, 15)); }
    // Needs all five characters of hh:mm, since nothing is padded: "9:05" put over "10:00" would
    // leave "9:050".
    PcboardSysImage& logon(std::string_view hhmm) { return put(56, hhmm); }
    PcboardSysImage& minutes_allowed(uint16_t m) { return put16(61, m); }
    PcboardSysImage& credit(int16_t m) { return put16(78, static_cast<uint16_t>(m)); }
    PcboardSysImage& name(std::string_view s) { return put(84, field(s, 25)); }
    PcboardSysImage& minutes_left(int16_t m) { return put16(109, static_cast<uint16_t>(m)); }
    PcboardSysImage& node(uint8_t n) { return put8(111, n); }
    // The hour needs two digits: "09:30" puts its colon at 112 + 2 = 114, where it marks the new
    // layout, but "9:30" would put it at 113 and lose the mark.
    PcboardSysImage& event(std::string_view hhmm) { return put(112, hhmm); }
    PcboardSysImage& event_active(bool on) { return put(117, flag(on)); }
    PcboardSysImage& event_slide(bool on) { return put(119, flag(on)); }
    PcboardSysImage& port(char digit) { return put8(125, static_cast<uint8_t>(digit)); }
    // what shut-down leaves after the caller logged off
    PcboardSysImage& no_caller() { return fill(9, 20, ' '); }
};
inline PcboardSysImage pcboard_sys_image() {
    return {};
}

// PCBOARD.SYS in its old layout (no colon at 114).
class OldPcboardSysImage : public Image<OldPcboardSysImage> {
  public:
    OldPcboardSysImage() : Image(128) {
        display(true).put(2, flag(false)).put(4, flag(false)).put(6, flag(false)).put(9, " ");
        connect("2400").name("JOHN PUBLIC").put(39, "  ").first_name("JOHN").graphics(true);
        put(58, field("SECRET", 12)).record(3).put_bytes(72, {0, 0, 0, 0}).seconds_allowed(one_hour);
        put_bytes(80, {0, 0, 0, 0}).logon("10:00").put16(89, 0).fill(91, 18, ' ').put16(109, 0);
        // Bytes 111 to 118 stay blank, so there is no colon at 114 and the image counts as the old
        // layout.
        fill(111, 8, ' ').credit(0).put(121, "    ").error_corrected(false).put(126, " ").put(127, "A");
    }
    // Microsoft's binary floating point, exponent last: 0x8C less 128 is 12. The top bit of 0x61
    // is the sign, here plus, and stands for an implied 1, so the fraction is 0xE1 / 256 =
    // 0.87890625, and times 4096 that is 3600.
    static constexpr uint8_t one_hour[4] = {0x00, 0x00, 0x61, 0x8C};  // 3600.0
    OldPcboardSysImage& display(bool on) { return put(0, flag(on)); }
    // One character narrower than in the new layout, so a five-digit speed loses its last digit:
    // "38400" is stored as "3840".
    OldPcboardSysImage& connect(std::string_view s) { return put(10, field(s, 4)); }
    OldPcboardSysImage& name(std::string_view s) { return put(14, field(s, 25)); }
    OldPcboardSysImage& first_name(std::string_view s) { return put(41, field(s, 15)); }
    OldPcboardSysImage& graphics(bool on) { return put(56, flag(on)); }
    OldPcboardSysImage& record(uint16_t n) { return put16(70, n); }
    // Taking the array by reference fixes its length at four, so a value of another size does not
    // compile.
    OldPcboardSysImage& seconds_allowed(const uint8_t (&mbf)[4]) {
        return put_bytes(76, {mbf[0], mbf[1], mbf[2], mbf[3]});
    }
    OldPcboardSysImage& logon(std::string_view hhmm) { return put(84, hhmm); }
    OldPcboardSysImage& credit(int16_t m) { return put16(119, static_cast<uint16_t>(m)); }
    // A single character here, not the two of flag(), which would spill into byte 126.
    OldPcboardSysImage& error_corrected(bool on) { return put8(125, on ? '1' : '0'); }
};
inline OldPcboardSysImage old_pcboard_sys_image() {
    return {};
}

// A text drop file: numbered lines, each ended by CR LF unless said otherwise.
class TextDropFile {
  public:
    explicit TextDropFile(std::initializer_list<const char*> lines) : lines_(lines.begin(), lines.end()) {}
    // line n, counted from 1; the file grows to hold it
    TextDropFile& line(std::size_t n, std::string_view text) {
        // Grows the file but never shortens it: line(12, "") on eleven lines appends an empty one,
        // while line(1, "0") keeps all that follow. Lines skipped over are empty.
        if (lines_.size() < n) lines_.resize(n);
        lines_[n - 1] = std::string(text);
        return *this;
    }
    // Sets the exact count: lines beyond n are dropped, and missing ones are added empty.
    TextDropFile& line_count(std::size_t n) {
        lines_.resize(n);
        return *this;
    }
    TextDropFile& ending(std::string_view end) {
        // Applied when text() builds the bytes, so it covers every line wherever it stands in the
        // chain.
        ending_ = end;
        return *this;
    }
    std::string text() const {
        std::string t;
        // The last line gets its ending too, and an empty line is the ending alone. A test that
        // wants no final line end cuts it off the string.
        for (const auto& l : lines_) t += l + ending_;
        return t;
    }

  private:
    std::vector<std::string> lines_;
    std::string ending_ = "\r\n";
};

inline TextDropFile door_sys_file() {
    return TextDropFile{"COM2:", "14400", "8", "1", "38400", "Y", "N", "Y", "N", "JOHN Q PUBLIC",
                        "SPRINGFIELD, IL", "217-555-1212", "217-555-3434", "SECRET", "110", "42", "12-31-91",
                        "3600", "60", "GR", "23", "N", "1,2,3", "2", "01-31-99", "3", "Z", "0", "0", "0",
                        "9999",
                        // the long form
                        "", "", "", "", "", "10:30", "Y", "N", "N", "", "5", "", "", "", "", "", "", "",
                        "LIKES TAPES", "", ""};
}

inline TextDropFile callinfo_file() {
    return TextDropFile{"JOHN Q PUBLIC",
                        "4",
                        "SPRINGFIELD, IL",
                        "110",
                        "60",
                        "COLOR",
                        "SECRET",
                        "3",
                        "",
                        "",
                        "",
                        "",
                        "",
                        "",
                        "",
                        "",
                        "217-555-1212",
                        "",
                        "",
                        "",
                        "",
                        "42",
                        "23",
                        "",
                        "",
                        "",
                        "X",
                        "",
                        "R",
                        "COM2",
                        "",
                        "38400",
                        "",
                        "Y",
                        "",
                        "",
                        "7",
                        ""};
}

inline TextDropFile dorinfo_file() {
    return TextDropFile{"THE BOARD",       "SYSOP", "NAME", "COM2", "2400 BAUD,N,8,1", "0", "JOHN", "PUBLIC",
                        "SPRINGFIELD, IL", "2",     "110",  "60"};
}

// The shortest of the drop files: it names no caller.
inline TextDropFile generic_file() {
    return TextDropFile{"THE BOARD", "COM1:", "60"};
}

// A USERS record in the 400-byte form.
class UsersRecord : public Image<UsersRecord> {
  public:
    UsersRecord() : Image(400) {
        name("JOHN PUBLIC").city("SPRINGFIELD, IL").put(49, field("SECRET", 12)).business("217-555-3434");
        home("217-555-1212").put(87, "930614").put(93, "09:30").put(98, "NZ").put8(100, 0).put(101, "930101");
        security(110).put16(108, 42).put8(110, 23).fill(111, 12, 0).comment("LIKES TAPES");
        // The zeros run to the end of the record, 193 + 207 = 400; a larger count would write past
        // the image.
        put(153, field("", 30)).put16(183, 0).put(185, "991231").put8(191, 0).put8(192, 2).fill(193, 207, 0);
    }
    UsersRecord& name(std::string_view s) { return put(0, field(s, 25)); }
    UsersRecord& city(std::string_view s) { return put(25, field(s, 24)); }
    UsersRecord& business(std::string_view s) { return put(61, field(s, 13)); }
    UsersRecord& home(std::string_view s) { return put(74, field(s, 13)); }
    // One binary byte, so 255 at most, whereas the text drop files write the level in digits.
    UsersRecord& security(uint8_t level) { return put8(107, level); }
    UsersRecord& comment(std::string_view s) { return put(123, field(s, 30)); }
};
inline UsersRecord users_record() {
    return {};
}

// A USERS record in the 256-byte form.
class OldUsersRecord : public Image<OldUsersRecord> {
  public:
    OldUsersRecord() : Image(256) {
        put(0, field("MARY MAJOR", 25)).put(25, field("DECATUR, IL", 24)).put(49, field("SECRET", 12));
        // The date takes eight characters here against six in the 400-byte form, so the time that
        // follows is at 95 and not at 93.
        put(61, field("217-555-9999", 13)).put(74, field("217-555-8888", 13)).put(87, "06141993");
        put(95, "08:15").put(100, "YX").fill(102, 154, 0);
    }
};

}  // namespace door_test
