// Decoding the drop files' bytes. Nothing here opens a file or talks to the machine, so every
// function can be fed any bytes (the fuzz targets do exactly that).
#include <algorithm>
#include <cstring>

#include "door/call/door32_sys.h"
#include "door/call/drop_files.h"

namespace {

// ---- shared helpers ----

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A flag pair "-1" / " 0": only bit 0 of the first character counts.
uint16_t flag_pair(const uint8_t* p) {
    return p[0] & 1;
}

int16_t clamp16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}
uint16_t clamp_u16(int32_t value) {
    return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, UINT16_MAX));
}
uint8_t clamp_u8(int32_t value) {
    return static_cast<uint8_t>(std::clamp<int32_t>(value, 0, UINT8_MAX));
}

void copy_raw(const uint8_t* source, uint16_t width, char* destination) {
    std::memcpy(destination, source, width);
    destination[width] = 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A number as a text line holds it: leading blanks and tabs, an optional sign, digits up to the
// first non-digit, all within `width` characters; no digits gives 0. The magnitude stops growing
// at a million so that a line of digits cannot overflow; every field is clamped to its own range.
int32_t read_number(const char* text, uint16_t width, bool* had_digits = nullptr) {
    uint16_t i = 0;
    while (i < width && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < width && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int32_t value = 0;
    bool digits = false;
    for (; i < width && is_digit(text[i]); ++i) {
        digits = true;
        value = std::min<int32_t>(value * 10 + (text[i] - '0'), 1'000'000);
    }
    if (had_digits) *had_digits = digits;
    return negative ? -value : value;
}

// ---- walking the lines of a text drop file ----

constexpr int32_t no_port_named = -1;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

TextLine trimmed(TextLine line) {
    while (line.length > 0 && is_blank(line.text[0])) ++line.text, --line.length;
    while (line.length > 0 && is_blank(line.text[line.length - 1])) --line.length;
    return line;
}

bool equals_ignoring_case(const TextLine& line, const char* word) {
    const std::size_t n = std::strlen(word);
    if (line.length != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = line.text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

constexpr uint16_t max_layout_lines = 52;

class LineWalk {
  public:
    LineWalk(const char* text, uint16_t size) {
        line_count_ = split_lines(text, size, lines_, max_layout_lines);
    }

    uint16_t line_count() const { return line_count_; }
    uint16_t lines_taken() const { return next_; }

    // The next line; lines past the end of the text read as empty.
    TextLine peek() const { return next_ < max_layout_lines ? lines_[next_] : TextLine{}; }
    TextLine take() {
        TextLine line = peek();
        ++next_;
        return line;
    }
    void skip(uint16_t count = 1) {
        for (uint16_t i = 0; i < count; ++i) take();
    }

    // text n: the first n characters of the line
    void text(uint16_t width, char* destination) { copy_text(take(), width, destination); }
    static void copy_text(const TextLine& line, uint16_t width, char* destination) {
        uint16_t n = std::min(line.length, width);
        if (n) std::memcpy(destination, line.text, n);
        destination[n] = 0;
    }
    // number n
    int32_t number(uint16_t width = UINT16_MAX) {
        TextLine line = take();
        return read_number(line.text, std::min(line.length, width));
    }
    // letter flag: bit 0 of the first character
    uint16_t letter_flag() { return first_character() & 1; }
    uint8_t first_character() {
        TextLine line = take();
        return line.length ? static_cast<uint8_t>(line.text[0]) : 0;
    }
    // date: the last 8 characters as MM-DD-YY, stored YYMMDD. A line too short to hold a date
    // gives an empty text rather than a date made of whatever characters are there.
    void date(char* destination) {
        TextLine line = take();
        destination[0] = 0;
        if (line.length < 8) return;
        const char* d = line.text + line.length - 8;
        const char yymmdd[6] = {d[6], d[7], d[0], d[1], d[3], d[4]};
        std::memcpy(destination, yymmdd, 6);
        destination[6] = 0;
    }
    // port: COMn: or COMn, n from the fourth character. Ports of more than one digit are read
    // whole (COM10 is port 10, which the driver does not open, rather than port 1). Blanks around
    // the line are the board's, not the port's; COM0 and LOCAL (in any case) are port 0, which
    // every layout but CALLINFO.BBS takes for the local call. A line that names no port gives
    // no_port_named.
    int32_t port() {
        TextLine line = trimmed(take());
        if (equals_ignoring_case(line, "LOCAL")) return 0;
        if (line.length < 4 || !equals_ignoring_case(TextLine{line.text, 3}, "COM") ||
            !is_digit(line.text[3]))
            return no_port_named;
        return clamp_u16(read_number(line.text + 3, static_cast<uint16_t>(line.length - 3)));
    }
    // joined: this line, a blank and the next, at most 25 characters
    void joined(char* destination) {
        TextLine first = take();
        TextLine second = take();
        char both[25 + 1 + 25 + 1];
        copy_text(first, 25, both);
        std::size_t n = std::strlen(both);
        both[n] = ' ';
        copy_text(second, 25, both + n + 1);
        copy_text(TextLine{both, static_cast<uint16_t>(std::strlen(both))}, 25, destination);
    }

  private:
    TextLine lines_[max_layout_lines]{};
    uint16_t line_count_ = 0;
    uint16_t next_ = 0;
};

// A USERS record number: a value that does not fit 16 bits becomes 0, which the lookup refuses,
// rather than wrapping round onto somebody else's record (65537 would otherwise be the sysop).
uint16_t record_number(int32_t value) {
    return value >= 0 && value <= UINT16_MAX ? static_cast<uint16_t>(value) : 0;
}

void full_name_line(LineWalk& walk, DoorState& s) {
    drop_line_full_name(walk.take(), s);
}

void security_line(LineWalk& walk, DoorState& s) {
    drop_line_security(walk.take(), s);
}

void node_line(LineWalk& walk, DoorState& s) {
    drop_line_node(walk.take(), s);
}

// The port line with its "Local" rule, and for DOOR.SYS and DORINFO the connect speed line after
// it, which a local call leaves unused. False when the line names no port.
bool port_line(LineWalk& walk, DoorState& s, bool speed_line_follows) {
    const int32_t port = walk.port();
    s.com_port = port == no_port_named ? 0 : static_cast<uint16_t>(port);
    if (s.com_port == 0) {
        std::strcpy(s.connect_speed, "Local");
        if (speed_line_follows) walk.skip();
    } else if (speed_line_follows) {
        walk.text(5, s.connect_speed);
    }
    return port != no_port_named;
}

bool decode_generic(LineWalk& walk, DoorState& s) {
    walk.skip();
    const bool port_named = port_line(walk, s, false);
    s.minutes_available = clamp16(walk.number(5));
    return port_named;
}

bool decode_dorinfo(LineWalk& walk, DoorState& s) {
    walk.skip(3);
    const bool port_named = port_line(walk, s, true);
    walk.skip();
    // line 7 serves twice: as the first name, and as the start of the joined full name
    LineWalk::copy_text(walk.peek(), 15, s.caller_first_name);
    walk.joined(s.caller_name);
    walk.text(24, s.caller_record.city);
    s.ansi_graphics = static_cast<uint16_t>((walk.number() >> 1) & 1);
    security_line(walk, s);
    s.minutes_available = clamp16(walk.number(5));
    return port_named;
}

// CALLINFO.BBS line 2: one digit picking the connect speed from this table. Any other code
// leaves the speed empty instead of reading past the table.
constexpr const char* callinfo_speeds[] = {"2400", "300", "1200", "9600", "19200", "Local"};

bool decode_callinfo(LineWalk& walk, DoorState& s) {
    full_name_line(walk, s);
    uint8_t code = walk.first_character();
    if (code >= '0' && code <= '5')
        std::strcpy(s.connect_speed, callinfo_speeds[code - '0']);
    else
        s.connect_speed[0] = 0;
    walk.text(24, s.caller_record.city);
    security_line(walk, s);
    s.minutes_available = clamp16(walk.number(5));
    // C (colour) gives 1, M (monochrome) gives 0: bit 1 of the letter's distance from M
    s.ansi_graphics = static_cast<uint16_t>((static_cast<uint8_t>(walk.first_character() - 77) >> 1) & 1);
    walk.skip();
    s.user_record_number = record_number(walk.number(5));
    walk.skip(8);
    walk.text(13, s.caller_record.home_phone);
    walk.skip(4);
    s.caller_record.times_on = clamp_u16(walk.number(5));
    s.page_length = s.caller_record.page_length = clamp_u8(walk.number(3));
    walk.skip(3);
    walk.skip();  // line 27, one character
    walk.skip();
    if (walk.first_character() == 'L') std::strcpy(s.connect_speed, "Local");
    // Here only lines 2 and 29 say whether the call is local. The port line is the port and no
    // more: COM0 on a call that is not local is a port the driver leaves alone, which a port
    // argument then replaces. Only a call that is not local needs its port named.
    const int32_t port = walk.port();
    s.com_port = port == no_port_named ? 0 : static_cast<uint16_t>(port);
    const bool port_named = port != no_port_named || std::strcmp(s.connect_speed, "Local") == 0;
    walk.skip();
    walk.text(5, s.dte_speed);
    walk.skip();
    s.error_corrected = walk.letter_flag();
    walk.skip(2);
    node_line(walk, s);
    return port_named;
}

constexpr uint16_t door_sys_short_form_lines = 31;

bool decode_door_sys(LineWalk& walk, DoorState& s) {
    CallerRecord& r = s.caller_record;
    const bool port_named = port_line(walk, s, true);
    walk.skip();  // line 3, one character
    node_line(walk, s);
    walk.text(5, s.dte_speed);
    s.local_display = walk.letter_flag();
    s.printer_on = walk.letter_flag();
    s.page_bell = walk.letter_flag();
    s.caller_alarm = walk.letter_flag();
    full_name_line(walk, s);
    walk.text(24, r.city);
    walk.text(13, r.home_phone);
    walk.text(13, r.business_phone);
    walk.skip();
    security_line(walk, s);
    r.times_on = clamp_u16(walk.number(5));
    walk.date(r.last_date_on);
    walk.skip();
    s.minutes_available = clamp16(walk.number(5));
    // GR gives 1, NG and 7E give 0: bit 0 of the second character. A line without a second
    // character gives 0, plain text, which every terminal shows.
    TextLine graphics = walk.take();
    s.ansi_graphics = graphics.length >= 2 && (graphics.text[1] & 1) == 0 ? 1 : 0;
    s.page_length = r.page_length = clamp_u8(walk.number(3));
    r.expert_mode[0] = static_cast<char>(walk.first_character());
    r.expert_mode[1] = 0;
    walk.skip();
    r.last_conference = static_cast<uint8_t>(walk.number(3));
    walk.date(r.expiration_date);
    s.user_record_number = record_number(walk.number(5));
    r.protocol[0] = static_cast<char>(walk.first_character());
    r.protocol[1] = 0;
    walk.skip(9);
    // the short form ends here; what follows keeps its earlier values
    if (walk.line_count() == door_sys_short_form_lines) return port_named;
    walk.text(5, s.event_time);
    s.error_corrected = walk.letter_flag();
    walk.skip(3);
    s.time_credit = clamp16(walk.number(5));
    walk.skip(7);
    walk.text(30, r.comment);
    return port_named;
}

}  // namespace

int32_t drop_line_number(const TextLine& line, uint16_t width) {
    return read_number(line.text, std::min(line.length, width));
}

void drop_line_text(const TextLine& line, uint16_t width, char* destination) {
    LineWalk::copy_text(line, width, destination);
}

// text 25 of a full name: the name, and its first word (at most 14 characters) as first name.
void drop_line_full_name(const TextLine& line, DoorState& s) {
    LineWalk::copy_text(line, 25, s.caller_name);
    std::size_t n = std::strcspn(s.caller_name, " ");
    LineWalk::copy_text(TextLine{s.caller_name, static_cast<uint16_t>(n)}, 14, s.caller_first_name);
}

// number 5 and the same line as text 5: a security level
void drop_line_security(const TextLine& line, DoorState& s) {
    s.caller_record.security_level =
        static_cast<uint8_t>(read_number(line.text, std::min<uint16_t>(line.length, 5)));
    LineWalk::copy_text(line, 5, s.security_text);
}

// text 2 of a node number; a number above 99 follows the rule of node_text.
void drop_line_node(const TextLine& line, DoorState& s) {
    bool all_digits = line.length > 2;
    for (uint16_t i = 0; i < line.length && all_digits; ++i) all_digits = is_digit(line.text[i]);
    if (all_digits)
        node_text(static_cast<uint32_t>(read_number(line.text, line.length)), s.node_number);
    else
        LineWalk::copy_text(line, 2, s.node_number);
}

uint16_t drop_record_number(int32_t value) {
    return record_number(value);
}

uint16_t split_lines(const char* text, uint16_t size, TextLine* lines, uint16_t max_lines) {
    constexpr char ctrl_z = 26;
    if (size > 0 && (text[size - 1] == '\r' || text[size - 1] == ctrl_z)) --size;
    uint16_t line_ends = 0;
    uint16_t start = 0;
    auto store = [&](uint16_t end) {
        if (line_ends < max_lines)
            lines[line_ends] = TextLine{text + start, static_cast<uint16_t>(end - start)};
    };
    for (uint16_t i = 0; i + 1 < size; ++i) {
        if ((text[i] == '\r' || text[i] == ctrl_z) && text[i + 1] == '\n') {
            store(i);
            ++line_ends;
            start = static_cast<uint16_t>(i + 2);
            ++i;
        }
    }
    if (start < size) store(size);
    return line_ends;
}

bool text_drop_decode(DropFileKind kind, const char* text, uint16_t size, DoorState& s) {
    LineWalk walk(text, std::min(size, text_drop_max_bytes));
    s.drop_file_kind = kind;
    s.local_display = 1;
    s.pcboard_old_layout = 0;
    switch (kind) {
        case DropFileKind::generic:
            s.use_users_file = 0;
            return decode_generic(walk, s);
        case DropFileKind::dorinfo:
            s.use_users_file = 0;
            return decode_dorinfo(walk, s);
        case DropFileKind::callinfo:
            s.use_users_file = 0;
            return decode_callinfo(walk, s);
        case DropFileKind::door_sys:
            return decode_door_sys(walk, s);
        case DropFileKind::door32:
            door32_sys_decode(text, std::min(size, text_drop_max_bytes), s);
            return true;
        case DropFileKind::pcboard:
            break;
    }
    return true;
}

// ---- PCBOARD.SYS ----

const uint8_t* copy_blank_field(const uint8_t* source, uint16_t width, char* destination) {
    uint16_t n = 0;
    while (n < width && source[n] != ' ') ++n;
    copy_raw(source, n, destination);
    return source + width;
}

const uint8_t* copy_name_field(const uint8_t* source, char* destination) {
    constexpr uint16_t width = 25;
    // words are runs of non-blanks inside the field; a first word that fills the whole field is
    // the whole name, and a single word gets no blank after it
    uint16_t at = 0, out = 0;
    for (int word = 0; word < 2; ++word) {
        while (at < width && source[at] == ' ') ++at;
        if (at == width) break;
        if (word == 1) destination[out++] = ' ';
        while (at < width && source[at] != ' ') destination[out++] = static_cast<char>(source[at++]);
    }
    destination[out] = 0;
    return source + width;
}

int32_t mbf_single_to_int(const uint8_t* b) {
    // b3: exponent, bias 128, 0 for zero; b2 bit 7: sign; b2 (with the hidden 1) b1 b0: the
    // mantissa as a 24-bit fraction 0.1xxx
    if (b[3] == 0) return 0;
    int exponent = b[3] - 128;
    uint32_t mantissa = static_cast<uint32_t>((b[2] | 0x80) << 16 | b[1] << 8 | b[0]);
    int32_t whole;
    if (exponent <= 0)
        whole = 0;
    else if (exponent <= 24)
        whole = static_cast<int32_t>(mantissa >> (24 - exponent));
    else if (exponent <= 31)
        whole = static_cast<int32_t>(mantissa << (exponent - 24));
    else
        whole = INT32_MAX;  // beyond 32 bits: as far as the result goes
    return (b[2] & 0x80) ? -whole : whole;
}

// At most two characters fit the node number's place on the status line. A node above 99 shows
// its last two digits with the leading zero kept (node 107 reads "07", node 100 "00"): a leading
// zero never occurs for nodes 1 to 99, so the sysop sees the node was cut, and boards of a hundred
// nodes or more still tell their nodes of one hundred apart.
void node_text(uint32_t node, char* destination) {
    if (node > 99) {
        destination[0] = static_cast<char>('0' + node / 10 % 10);
        destination[1] = static_cast<char>('0' + node % 10);
        destination[2] = 0;
    } else if (node > 9) {
        destination[0] = static_cast<char>('0' + node / 10);
        destination[1] = static_cast<char>('0' + node % 10);
        destination[2] = 0;
    } else {
        destination[0] = static_cast<char>('0' + node);
        destination[1] = 0;
    }
}

namespace {

void decode_pcboard_new(const uint8_t* image, DoorState& s) {
    s.error_corrected = flag_pair(image + 9);
    s.ansi_graphics = (image[11] & 2) == 0 ? 1 : 0;  // 'Y' gives 1, 'N' and '7' give 0
    copy_blank_field(image + 13, 5, s.dte_speed);
    copy_blank_field(image + 18, 5, s.connect_speed);
    s.user_record_number = le16(image + 23);
    copy_blank_field(image + 25, 15, s.caller_first_name);
    copy_raw(image + 56, 5, s.logon_time);
    s.minutes_allowed = static_cast<int16_t>(le16(image + 61));
    s.time_credit = static_cast<int16_t>(le16(image + 78));
    copy_name_field(image + 84, s.caller_name);
    s.minutes_available = static_cast<int16_t>(le16(image + 109));
    node_text(image[111], s.node_number);
    copy_raw(image + 112, 5, s.event_time);
    s.event_active = flag_pair(image + 117);
    s.event_slide = flag_pair(image + 119);
    // the port as a digit; anything else names no port
    s.com_port = is_digit(static_cast<char>(image[125])) ? image[125] - '0' : 0;
    s.pcboard_old_layout = 0;
}

void decode_pcboard_old(const uint8_t* image, DoorState& s) {
    copy_blank_field(image + 10, 4, s.connect_speed);
    copy_name_field(image + 14, s.caller_name);
    copy_blank_field(image + 41, 15, s.caller_first_name);
    s.ansi_graphics = flag_pair(image + 56);
    s.user_record_number = le16(image + 70);
    // seconds allowed, as a binary-format single; divided whole, since ten hours of seconds
    // already overflow 16 bits
    s.minutes_allowed = clamp16(mbf_single_to_int(image + 76) / 60);
    copy_raw(image + 84, 5, s.logon_time);
    s.time_credit = static_cast<int16_t>(le16(image + 119));
    s.error_corrected = image[125] & 1;
    // "Loca" is all the four bytes hold of a local caller
    if (s.connect_speed[0] == 'L') {
        std::strcpy(s.connect_speed, "Local");
        s.com_port = 0;
    } else {
        s.com_port = 1;
    }
    std::strcpy(s.node_number, "  ");
    s.pcboard_old_layout = 1;
}

}  // namespace

int pcboard_sys_decode(const uint8_t* bytes, uint16_t size, DoorState& s) {
    uint8_t image[pcboard_sys_size] = {};
    if (size > 0) std::memcpy(image, bytes, std::min(size, pcboard_sys_size));

    s.drop_file_kind = DropFileKind::pcboard;
    s.local_display = flag_pair(image + 0);
    s.printer_on = flag_pair(image + 2);
    s.page_bell = flag_pair(image + 4);
    s.caller_alarm = flag_pair(image + 6);

    // a board that has logged its caller off leaves the caller area blank
    if (std::all_of(image + 9, image + 29, [](uint8_t c) { return c == ' '; })) return 1;

    // the new layout has the colon of the event time HH:MM here
    if (image[114] == ':')
        decode_pcboard_new(image, s);
    else
        decode_pcboard_old(image, s);
    return 0;
}

DropFileKind drop_file_kind_for(const char* path, char* node_number) {
    if (std::strstr(path, "PCBOARD.SYS")) return DropFileKind::pcboard;
    if (std::strstr(path, "CALLINFO.BBS")) return DropFileKind::callinfo;
    if (const char* dorinfo = std::strstr(path, "DORINFO")) {
        // The node is the character after the last DORINFO, which is the file's own name even
        // when a directory is called DORINFO too. The second character stays a blank.
        for (const char* later; (later = std::strstr(dorinfo + 1, "DORINFO"));) dorinfo = later;
        node_number[0] = dorinfo[7];
        return DropFileKind::dorinfo;
    }
    if (std::strstr(path, "GENERIC.SYS")) return DropFileKind::generic;
    if (std::strstr(path, "DOOR32.SYS")) return DropFileKind::door32;
    return DropFileKind::door_sys;
}
