// DOOR32.SYS: its lines, the board's connection, and the caller it describes.
#include "door/call/door32_sys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A speed of at most five characters, as the status row has room for: a rate beyond 99999
// (115200) is shown in thousands ("115K") rather than cut to digits that name another rate.
void speed_text(int32_t baud, char* destination) {
    baud = std::max<int32_t>(baud, 0);
    if (baud <= 99999)
        std::snprintf(destination, 6, "%d", static_cast<int>(baud));
    else
        std::snprintf(destination, 6, "%dK", static_cast<int>(std::min<int32_t>(baud / 1000, 9999)));
}

// Only 1 to 3 are terminals that take ANSI sequences (AVATAR and RIP terminals speak ANSI too);
// anything else is shown plain text, which every terminal shows.
uint16_t takes_ansi(int32_t emulation) {
    return emulation >= 1 && emulation <= 3 ? 1 : 0;
}

// Line 2 names a descriptor only when it is a decimal number, blanks around it allowed: a line such
// as "7x" is no handle at all rather than descriptor 7, which may be any other file of the board.
bool strict_number(const TextLine& line, int32_t& value) {
    uint16_t i = 0;
    while (i < line.length && is_blank(line.text[i])) ++i;
    uint16_t digits_start = i;
    int64_t number = 0;
    for (; i < line.length && line.text[i] >= '0' && line.text[i] <= '9'; ++i) {
        number = number * 10 + (line.text[i] - '0');
        if (number > INT32_MAX) return false;
    }
    if (i == digits_start) return false;
    while (i < line.length && is_blank(line.text[i])) ++i;
    if (i != line.length) return false;
    value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

void door32_sys_split(const char* text, uint16_t size, TextLine* lines) {
    // The CR LF lines of the text drop files, each cut again at its LFs. split_lines stores a line
    // only where there is one, so a line the file lacks keeps its empty entry.
    TextLine cr_lf_lines[door32_sys_lines] = {};
    const uint16_t line_ends = split_lines(text, size, cr_lf_lines, door32_sys_lines);
    uint16_t out = 0;
    for (uint16_t i = 0; i < door32_sys_lines && cr_lf_lines[i].text; ++i) {
        const TextLine whole = cr_lf_lines[i];
        // the text after the file's last LF is no line of its own
        const bool unterminated = i >= line_ends;
        uint16_t start = 0;
        for (uint16_t at = 0; at <= whole.length && out < door32_sys_lines; ++at) {
            if (at < whole.length && whole.text[at] != '\n') continue;
            if (at == whole.length && at == start && start > 0 && unterminated) break;
            lines[out++] = TextLine{whole.text + start, static_cast<uint16_t>(at - start)};
            start = static_cast<uint16_t>(at + 1);
        }
    }
    for (; out < door32_sys_lines; ++out) lines[out] = TextLine{};
}

Door32Comm door32_sys_comm(const char* text, uint16_t size) {
    TextLine lines[door32_sys_lines];
    door32_sys_split(text, std::min(size, text_drop_max_bytes), lines);
    Door32Comm comm;
    comm.type = drop_line_number(lines[0]);
    comm.has_handle = strict_number(lines[1], comm.handle);
    if (!comm.has_handle) comm.handle = -1;
    comm.baud = std::max<int32_t>(drop_line_number(lines[2]), 0);
    return comm;
}

void door32_sys_decode(const char* text, uint16_t size, DoorState& s) {
    TextLine lines[door32_sys_lines];
    door32_sys_split(text, std::min(size, text_drop_max_bytes), lines);
    const int32_t type = drop_line_number(lines[0]);

    s.drop_file_kind = DropFileKind::door32;
    // Whatever the handle is, the host has put it behind COM1 (or QUARVEL_COM1 says what is there).
    s.com_port = type == door32_comm_type::local ? 0 : 1;
    speed_text(drop_line_number(lines[2]), s.dte_speed);
    if (s.com_port == 0)
        std::strcpy(s.connect_speed, "Local");
    else
        std::strcpy(s.connect_speed, s.dte_speed);
    // line 4, the board's name, is not used
    s.user_record_number = drop_record_number(drop_line_number(lines[4]));
    // Boards that keep no real names leave line 6 empty: the alias is then the caller's name.
    drop_line_full_name(lines[5].length > 0 ? lines[5] : lines[6], s);
    drop_line_security(lines[7], s);
    s.minutes_available =
        static_cast<int16_t>(std::clamp<int32_t>(drop_line_number(lines[8]), INT16_MIN, INT16_MAX));
    s.ansi_graphics = takes_ansi(drop_line_number(lines[9]));
    drop_line_node(lines[10], s);
}
