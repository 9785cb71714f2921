#include "pc/host/line/caller_terminal.h"

#include "pc/host/cp437.h"

namespace pc {

namespace {
constexpr uint8_t nul = 0x00, bs = 0x08, lf = 0x0A, cr = 0x0D, esc = 0x1B, del = 0x7F;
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

void CallerInput::feed(uint8_t byte, int64_t now_ns, std::string& out) {
    release_due(now_ns, out);
    // Telnet clients end a line with CR NUL or CR LF, terminals with CR, a board passing its
    // telnet stream through keeps the client's form, a pipe ends lines with LF, and a few send LF
    // CR: the second byte of a pair belongs to the Enter the first one made.
    const Enter before = enter_;
    enter_ = Enter::none;
    if (before == Enter::after_cr && (byte == nul || byte == lf)) return;
    if (before == Enter::after_lf && byte == cr) return;
    if (byte == cr) {
        enter_ = Enter::after_cr;
    } else if (byte == lf) {
        enter_ = Enter::after_lf;
        byte = cr;
    }
    if (options_.del_as_backspace && byte == del) byte = bs;
    if (options_.drop_key_sequences)
        filter_key_sequence(byte, now_ns, out);
    else
        decode(byte, out);
}

int64_t CallerInput::held_until_ns() const {
    return sequence_ == Sequence::none ? never_ns : held_since_ns_ + key_sequence_wait_ns;
}

void CallerInput::release_due(int64_t now_ns, std::string& out) {
    if (sequence_ != Sequence::none && now_ns >= held_until_ns()) pass_held(out);
}

// What was held turned out to be no key sequence (or the rest never came): it goes on as typed.
void CallerInput::pass_held(std::string& out) {
    sequence_ = Sequence::none;
    for (char c : held_) decode(static_cast<uint8_t>(c), out);
    held_.clear();
}

// A key sequence is ESC [ with parameter bytes (0-9 : ; < = > ?) and intermediates (blank to /)
// up to a final byte (@ to ~), or ESC O with the same up to a final: arrows, Home and End, Insert
// and Delete, PgUp and PgDn, the function keys, with modifiers (ESC [ 1 ; 5 C). The Linux console
// sends its F1 to F5 as ESC [ [ and a letter. A byte that cannot be part of one (a control
// character, DEL, anything above 0x7E) shows that none was meant: what was held goes on as typed
// and the byte is taken afresh.
void CallerInput::filter_key_sequence(uint8_t byte, int64_t now_ns, std::string& out) {
    constexpr std::size_t longest_sequence = 16;
    const bool final_byte = byte >= 0x40 && byte <= 0x7E;
    const bool parameter = byte >= 0x20 && byte <= 0x3F;
    switch (sequence_) {
        case Sequence::none:
            break;
        case Sequence::esc:
            if (byte == '[' || byte == 'O') {
                sequence_ = byte == '[' ? Sequence::csi : Sequence::ss3;
                held_ += static_cast<char>(byte);
                return;
            }
            pass_held(out);  // a lone ESC, then whatever followed it
            break;
        case Sequence::csi:
        case Sequence::ss3:
            if (sequence_ == Sequence::csi && byte == '[' && held_.size() == 2) {
                sequence_ = Sequence::linux_function_key;
                held_ += static_cast<char>(byte);
                return;
            }
            // rxvt ends its shifted keys with $ (ESC [ 2 $ is Shift-Insert)
            if (final_byte || byte == '$') {
                sequence_ = Sequence::none;
                held_.clear();
                return;
            }
            if (parameter && held_.size() < longest_sequence) {
                held_ += static_cast<char>(byte);
                return;
            }
            pass_held(out);
            break;
        case Sequence::linux_function_key:
            if (final_byte) {
                sequence_ = Sequence::none;
                held_.clear();
                return;
            }
            pass_held(out);
            break;
    }
    if (byte == esc) {
        sequence_ = Sequence::esc;
        held_.assign(1, static_cast<char>(esc));
        held_since_ns_ = now_ns;
        return;
    }
    decode(byte, out);
}

void CallerInput::decode(uint8_t byte, std::string& out) {
    if (options_.utf8)
        decode_utf8(byte, out);
    else
        out += static_cast<char>(byte);
}

void CallerInput::decode_utf8(uint8_t byte, std::string& out) {
    if (utf8_pending_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
            if (--utf8_pending_ == 0) {
                int mapped = utf8_code_ >= utf8_min_ ? host::cp437_from_unicode(utf8_code_) : -1;
                out += static_cast<char>(mapped < 0 ? unknown_character : static_cast<uint8_t>(mapped));
            }
            return;
        }
        // the sequence broke off; the byte that broke it starts afresh
        utf8_pending_ = 0;
        out += static_cast<char>(unknown_character);
    }
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else if ((byte & 0xE0) == 0xC0) {
        utf8_pending_ = 1, utf8_code_ = byte & 0x1F, utf8_min_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        utf8_pending_ = 2, utf8_code_ = byte & 0x0F, utf8_min_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        utf8_pending_ = 3, utf8_code_ = byte & 0x07, utf8_min_ = 0x10000;
    } else {
        out += static_cast<char>(unknown_character);  // a stray continuation or an invalid lead byte
    }
}

void CallerOutput::feed(uint8_t byte, std::string& out) {
    if (!options_.utf8) {
        out += static_cast<char>(byte);
        return;
    }
    // An ANSI-BBS terminal homes the cursor on a clear screen; a VT terminal keeps it where it
    // was, so the door's screens would start wherever the last one ended: a clear gets a home.
    // The door's own clears carry a home already; the start of one right after a clear is held
    // back (two bytes at most, the start of an escape sequence, which shows nothing yet) until it
    // is known whether it is that home, so that the caller gets one home and not two.
    if (homed_after_clear_) {
        if (byte == static_cast<uint8_t>(cursor_home[home_matched_])) {
            if (++home_matched_ == 3) homed_after_clear_ = false, home_matched_ = 0;
            return;
        }
        // what was held is the start of a clear as well ("\e[" is common to both)
        out.append(cursor_home, home_matched_);
        clear_screen_matched_ = home_matched_;
        homed_after_clear_ = false;
        home_matched_ = 0;
    }
    // below 0x80 the bytes stay ASCII, so control characters and escape sequences keep working
    host::append_utf8(out, byte < 0x80 ? byte : host::cp437_glyph(byte));
    if (byte == static_cast<uint8_t>(clear_screen[clear_screen_matched_])) {
        if (++clear_screen_matched_ == 4) {
            out += cursor_home;
            homed_after_clear_ = true;
            clear_screen_matched_ = 0;
        }
    } else {
        clear_screen_matched_ = byte == 0x1B ? 1 : 0;
    }
}

}  // namespace pc
