#include "pc/host/line/caller_terminal.h"

#include "pc/host/cp437.h"

namespace pc {

namespace {
constexpr uint8_t nul = 0x00, bs = 0x08, lf = 0x0A, cr = 0x0D, del = 0x7F;
constexpr char clear_screen[] = "\x1b[2J";
constexpr char cursor_home[] = "\x1b[H";
constexpr uint8_t unknown_character = '?';
// Names of the VT/xterm family and of the terminals of today that call themselves by their own
// names; a name counts when it begins with one of these (XTERM-256COLOR, SCREEN.LINUX, VT220).
constexpr std::string_view utf8_terminal_families[] = {
    "XTERM", "LINUX", "SCREEN",  "TMUX", "RXVT",  "URXVT",  "KONSOLE", "GNOME",   "VTE",        "ALACRITTY",
    "KITTY", "FOOT",  "WEZTERM", "ST-",  "PUTTY", "MLTERM", "ETERM",   "CONTOUR", "TERMINATOR", "ITERM",
};
}  // namespace

bool utf8_terminal_type(std::string_view name) {
    std::string upper;
    for (char c : name) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    // VT100, VT102, VT220, VT320, ...: VT and a digit (VTNT is the Windows console's own)
    if (upper.size() >= 3 && upper.compare(0, 2, "VT") == 0 && upper[2] >= '1' && upper[2] <= '9')
        return true;
    if (upper == "ST") return true;
    for (std::string_view family : utf8_terminal_families)
        if (upper.compare(0, family.size(), family) == 0) return true;
    return false;
}

void CallerInput::feed(uint8_t byte, std::string& out) {
    if (options_.telnet_line_ends) {
        // a telnet client ends a line with CR NUL or CR LF, some with a bare LF: all are one CR
        bool follows_cr = after_cr_;
        after_cr_ = byte == cr;
        if (follows_cr && (byte == lf || byte == nul)) return;
        if (byte == lf) byte = cr;
    }
    if (options_.del_as_backspace && byte == del) byte = bs;
    if (options_.utf8)
        decode_utf8(byte, out);
    else
        deliver(byte, out);
}

void CallerInput::deliver(uint8_t byte, std::string& out) {
    out += static_cast<char>(byte);
}

void CallerInput::decode_utf8(uint8_t byte, std::string& out) {
    if (utf8_pending_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
            if (--utf8_pending_ == 0) {
                int mapped = utf8_code_ >= utf8_min_ ? host::cp437_from_unicode(utf8_code_) : -1;
                deliver(mapped < 0 ? unknown_character : static_cast<uint8_t>(mapped), out);
            }
            return;
        }
        // the sequence broke off; the byte that broke it starts afresh
        utf8_pending_ = 0;
        deliver(unknown_character, out);
    }
    if (byte < 0x80) {
        deliver(byte, out);
    } else if ((byte & 0xE0) == 0xC0) {
        utf8_pending_ = 1, utf8_code_ = byte & 0x1F, utf8_min_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        utf8_pending_ = 2, utf8_code_ = byte & 0x0F, utf8_min_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        utf8_pending_ = 3, utf8_code_ = byte & 0x07, utf8_min_ = 0x10000;
    } else {
        deliver(unknown_character, out);  // a stray continuation or an invalid lead byte
    }
}

void CallerOutput::feed(uint8_t byte, std::string& out) {
    if (!options_.utf8) {
        out += static_cast<char>(byte);
        return;
    }
    // below 0x80 the bytes stay ASCII, so control characters and escape sequences keep working
    host::append_utf8(out, byte < 0x80 ? byte : host::cp437_glyph(byte));
    // An ANSI-BBS terminal homes the cursor on a clear screen; a VT terminal keeps it where it
    // was, so the door's screens would start wherever the last one ended.
    if (byte == static_cast<uint8_t>(clear_screen[clear_screen_matched_])) {
        if (++clear_screen_matched_ == 4) {
            out += cursor_home;
            clear_screen_matched_ = 0;
        }
    } else {
        clear_screen_matched_ = byte == 0x1B ? 1 : 0;
    }
}

}  // namespace pc
