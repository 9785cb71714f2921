#include "pc/host/terminal_keys.h"

#include <array>
#include <cstdlib>
#include <limits>

#include "pc/host/cp437.h"

namespace pc::host {
namespace {

constexpr int64_t never = std::numeric_limits<int64_t>::max();
constexpr uint8_t esc = 0x1B;

// Scan codes of the US keyboard, by the character its key types (shifted or not).
constexpr std::array<uint8_t, 128> make_scan_table() {
    std::array<uint8_t, 128> t{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i] != '\0'; ++i) {
            t[static_cast<uint8_t>(rows[r][i])] = static_cast<uint8_t>(first[r] + i);
            t[static_cast<uint8_t>(shifted[r][i])] = static_cast<uint8_t>(first[r] + i);
        }
    }
    t[' '] = 0x39;
    return t;
}
constexpr std::array<uint8_t, 128> scan_of = make_scan_table();

uint8_t letter_scan(int letter_index) {
    return scan_of[static_cast<uint8_t>('a' + letter_index)];
}

// Function keys F1..F12: plain, Shift, Ctrl, Alt.
constexpr uint8_t fkey_scan[12][4] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

using Nav = CursorKey;
// Cursor and editing keys: plain (Shift gives the same), Ctrl, Alt.
constexpr uint8_t nav_scan[11][3] = {
    {0x48, 0x8D, 0x98}, {0x50, 0x91, 0xA0}, {0x4D, 0x74, 0x9D}, {0x4B, 0x73, 0x9B},
    {0x47, 0x77, 0x97}, {0x4F, 0x75, 0x9F}, {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
    {0x49, 0x84, 0x99}, {0x51, 0x76, 0xA1}, {0x4C, 0x8F, 0x4C},
};

// The xterm modifier parameter (1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8) as a column of the tables
// above. The PC has no Meta key; a terminal that reports one means the key beside the space bar.
enum Modifier { plain = 0, shift = 1, ctrl = 2, alt = 3 };
Modifier modifier_of(int param) {
    const int bits = param > 1 ? param - 1 : 0;
    if (bits & 4) return ctrl;
    if (bits & (2 | 8)) return alt;
    if (bits & 1) return shift;
    return plain;
}

// A cursor or editing key with a modifier (Shift gives the plain key).
uint8_t nav_key(Nav key, Modifier m) {
    const int column = m == ctrl ? 1 : m == alt ? 2 : 0;
    return nav_scan[static_cast<int>(key)][column];
}

// rxvt's Shift-F3..F10 are the VT220's F13..F20 (the Linux console sends the same).
int shifted_fkey_of(int key_number) {
    constexpr int numbers[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i)
        if (numbers[i] == key_number) return i + 2;
    return -1;
}

// The key of a ~ sequence by its number (VT220 numbering), 0 for a number the PC has no key for.
uint8_t numbered_key(int number, Modifier m) {
    switch (number) {
        case 1:
        case 7:
            return nav_key(Nav::home, m);
        case 2:
            return nav_key(Nav::insert, m);
        case 3:
            return nav_key(Nav::del, m);
        case 4:
        case 8:
            return nav_key(Nav::end, m);
        case 5:
            return nav_key(Nav::page_up, m);
        case 6:
            return nav_key(Nav::page_down, m);
        default:
            break;
    }
    // F1-F5 are 11-15, F6-F10 17-21, F11 and F12 23 and 24.
    int fkey = -1;
    if (number >= 11 && number <= 15) fkey = number - 11;
    if (number >= 17 && number <= 21) fkey = number - 12;
    if (number == 23 || number == 24) fkey = number - 13;
    if (const int shifted = shifted_fkey_of(number); shifted >= 0) {
        fkey = shifted;
        if (m == plain) m = shift;
    }
    return fkey >= 0 ? fkey_scan[fkey][m] : 0;
}

// The length of the UTF-8 character that `lead` starts, 0 when no character starts with it.
int utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool utf8_continuation(char byte) {
    return (static_cast<uint8_t>(byte) & 0xC0) == 0x80;
}

}  // namespace

void KeyDecoder::feed(const uint8_t* bytes, std::size_t count, int64_t now_ns) {
    if (count == 0) return;
    if (pending_.empty()) pending_since_ns_ = now_ns;
    pending_.append(reinterpret_cast<const char*>(bytes), count);
    while (!pending_.empty() && decode_one(false)) {
        pending_since_ns_ = now_ns;
    }
}

void KeyDecoder::tick(int64_t now_ns) {
    while (!pending_.empty() && now_ns - pending_since_ns_ >= escape_pause_ns) {
        if (!decode_one(false)) decode_one(true);
    }
}

int64_t KeyDecoder::deadline_ns() const {
    return pending_.empty() ? never : pending_since_ns_ + escape_pause_ns;
}

std::string KeyDecoder::take_pending() {
    std::string raw;
    raw.swap(pending_);
    return raw;
}

std::vector<KeyDecoder::Event> KeyDecoder::take_events() {
    std::vector<Event> out;
    out.swap(events_);
    return out;
}

void KeyDecoder::emit(uint8_t scan, uint8_t ch) {
    Event e;
    e.key = PcKey{scan, ch};
    events_.push_back(e);
}

bool KeyDecoder::decode_one(bool timed_out) {
    const auto b = static_cast<uint8_t>(pending_[0]);
    if (b == esc) return decode_escape(timed_out);
    if (b >= 0x80) return decode_eight_bit(timed_out);
    decode_plain(b);
    pending_.erase(0, 1);
    return true;
}

bool KeyDecoder::decode_escape(bool timed_out) {
    if (pending_.size() == 1) {
        if (!timed_out) return false;
        emit(0x01, esc);  // the Esc key itself
        pending_.erase(0, 1);
        return true;
    }
    const char kind = pending_[1];
    if (kind == '[' || kind == 'O') return decode_sequence(timed_out);
    if (static_cast<uint8_t>(kind) == esc || static_cast<uint8_t>(kind) >= 0x80) {
        // Esc Esc, or Esc before a character beyond ASCII: the first Esc is the key itself
        emit(0x01, esc);
        pending_.erase(0, 1);
        return true;
    }
    decode_alt(static_cast<uint8_t>(kind));
    pending_.erase(0, 2);
    return true;
}

bool KeyDecoder::decode_sequence(bool timed_out) {
    const char kind = pending_[1];
    // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, one final byte 0x40-0x7E. The Linux
    // console sends F1-F5 as ESC [ [ A..E.
    std::size_t i = 2;
    if (kind == '[' && pending_.size() > 2 && pending_[2] == '[') i = 3;
    // rxvt ends its Shift-function keys with '$', an intermediate byte to ECMA-48: after a key
    // number it is the end (the reports with '$' that we never ask for start with '?').
    while (i < pending_.size() && static_cast<uint8_t>(pending_[i]) >= 0x20 &&
           static_cast<uint8_t>(pending_[i]) <= 0x3F &&
           !(pending_[i] == '$' && kind == '[' && i > 2 && pending_[2] >= '0' && pending_[2] <= '9')) {
        ++i;
    }
    if (i >= pending_.size()) {
        if (!timed_out) return false;
        // Only ESC [ or ESC O came: Alt with that key.
        if (pending_.size() == 2) {
            decode_alt(static_cast<uint8_t>(kind));
            pending_.erase(0, 2);
        } else {
            pending_.clear();  // a sequence that never finished
        }
        return true;
    }
    const char final_byte = pending_[i];
    if ((static_cast<uint8_t>(final_byte) < 0x40 || static_cast<uint8_t>(final_byte) > 0x7E) &&
        final_byte != '$') {
        // Not a sequence after all (another Esc, a control key came first): the Esc was an Alt
        // prefix, and what follows is decoded on its own.
        decode_alt(static_cast<uint8_t>(kind));
        pending_.erase(0, 2);
        return true;
    }
    if (kind == 'O') {
        decode_ss3(pending_.substr(2, i - 2), final_byte);
    } else if (pending_.size() > 2 && pending_[2] == '[') {
        if (final_byte >= 'A' && final_byte <= 'E') emit(fkey_scan[final_byte - 'A'][plain], 0);
    } else {
        decode_csi(pending_.substr(2, i - 2), final_byte);
    }
    pending_.erase(0, i + 1);
    return true;
}

bool KeyDecoder::decode_eight_bit(bool timed_out) {
    const auto b = static_cast<uint8_t>(pending_[0]);
    // A UTF-8 character where the bytes make one; otherwise a terminal whose Meta key sets the
    // eighth bit (xterm's eightBitInput) sent Alt with the key of the low seven bits. A lead byte
    // at the end of what came waits for the pause like an Esc does.
    const auto length = static_cast<std::size_t>(utf8_length(b));
    std::size_t have = 1;
    while (length > 0 && have < length && have < pending_.size() && utf8_continuation(pending_[have])) ++have;
    const bool cut_short = length > 0 && have < length && have == pending_.size();
    if (cut_short && !timed_out) return false;
    if (length == 0 || have < length) {
        decode_meta(static_cast<uint8_t>(b & 0x7F));
        pending_.erase(0, 1);
        return true;
    }
    char32_t cp = b & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<uint8_t>(pending_[i]) & 0x3F);
    if (const int ch = cp437_from_unicode(cp); ch >= 0x80) emit(0, static_cast<uint8_t>(ch));
    pending_.erase(0, length);
    return true;
}

void KeyDecoder::decode_plain(uint8_t b) {
    events_.push_back(key_of_byte(b));
}

bool KeyDecoder::emit_alt_form(uint8_t b) {
    PcKey key;
    if (!alt_key_of(b, key)) return false;
    emit(key.scan, key.ch);
    return true;
}

void KeyDecoder::decode_alt(uint8_t b) {
    if (emit_alt_form(b)) return;
    // No Alt form on the PC: the Esc key, then the key itself.
    emit(0x01, esc);
    decode_plain(b);
}

void KeyDecoder::decode_meta(uint8_t b) {
    // No Esc was typed here: a key without an Alt form is the key itself.
    if (!emit_alt_form(b)) decode_plain(b);
}

void KeyDecoder::decode_ss3(const std::string& params, char f) {
    // Older xterms put the modifier here, alone: Esc O 2 P is Shift-F1.
    const Modifier m = modifier_of(params.empty() ? 1 : std::atoi(params.c_str()));
    auto nav = [&](Nav key) { emit(nav_key(key, m), 0); };
    switch (f) {
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return emit(fkey_scan[f - 'P'][m], 0);
        case 'A':
            return nav(Nav::up);
        case 'B':
            return nav(Nav::down);
        case 'C':
            return nav(Nav::right);
        case 'D':
            return nav(Nav::left);
        case 'H':
            return nav(Nav::home);
        case 'F':
            return nav(Nav::end);
        // rxvt's Ctrl-arrows
        case 'a':
            return emit(nav_scan[static_cast<int>(Nav::up)][1], 0);
        case 'b':
            return emit(nav_scan[static_cast<int>(Nav::down)][1], 0);
        case 'c':
            return emit(nav_scan[static_cast<int>(Nav::right)][1], 0);
        case 'd':
            return emit(nav_scan[static_cast<int>(Nav::left)][1], 0);
        case 'M':
            // keypad Enter: the BIOS calls of the machine (00h, 01h) give it as the Enter key,
            // as the enhanced keyboard's BIOS does for them
            return emit(0x1C, 0x0D);
        default:
            return;
    }
}

void KeyDecoder::decode_csi(const std::string& params, char f) {
    // "a;b": a is the key number of ~ sequences (or 1), b the modifier.
    int first = 0, second = 1;
    if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';')
        return;  // private reports
    const char* p = params.c_str();
    char* end = nullptr;
    first = static_cast<int>(std::strtol(p, &end, 10));
    if (end != nullptr && *end == ';') second = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    Modifier m = modifier_of(second);
    // rxvt says the modifier of a ~ key in its final byte: ^ Ctrl, $ Shift, @ Ctrl-Shift.
    if (f == '^' || f == '@') m = ctrl;
    if (f == '$') m = shift;
    auto nav = [&](Nav key) { emit(nav_key(key, m), 0); };
    switch (f) {
        case 'A':
            return nav(Nav::up);
        case 'B':
            return nav(Nav::down);
        case 'C':
            return nav(Nav::right);
        case 'D':
            return nav(Nav::left);
        case 'H':
            return nav(Nav::home);
        case 'F':
            return nav(Nav::end);
        case 'E':
            return nav(Nav::center);
        // rxvt's Shift-arrows
        case 'a':
            return nav(Nav::up);
        case 'b':
            return nav(Nav::down);
        case 'c':
            return nav(Nav::right);
        case 'd':
            return nav(Nav::left);
        case 'Z':
            return emit(0x0F, 0);  // Shift-Tab
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return emit(fkey_scan[f - 'P'][m], 0);
        case '~':
        case '^':
        case '$':
        case '@':
            break;
        default:
            return;  // reports and keys the PC does not have
    }
    if (const uint8_t scan = numbered_key(first, m); scan != 0) emit(scan, 0);
}

KeyDecoder::Event key_of_byte(uint8_t b) {
    KeyDecoder::Event e;
    auto key = [&](uint8_t scan, uint8_t ch) {
        e.key = PcKey{scan, ch};
        return e;
    };
    switch (b) {
        case 0x03:  // Ctrl-C: a break, as DOS takes it from the keyboard
            e.type = KeyDecoder::Event::Type::control_break;
            return e;
        case 0x08:
        case 0x7F:
            return key(0x0E, 0x08);  // Backspace, whichever the terminal sends
        case 0x09:
            return key(0x0F, 0x09);
        case 0x0D:
            return key(0x1C, 0x0D);
        case 0x0A:
            return key(0x1C, 0x0A);  // Ctrl-Enter
        case 0x00:
            return key(0x03, 0x00);  // Ctrl-2 (Ctrl-@)
        case 0x1C:
            return key(0x2B, 0x1C);
        case 0x1D:
            return key(0x1B, 0x1D);
        case 0x1E:
            return key(0x07, 0x1E);
        case 0x1F:
            return key(0x0C, 0x1F);
        default:
            break;
    }
    if (b >= 0x01 && b <= 0x1A) return key(letter_scan(b - 1), b);  // Ctrl-A..Z
    return key(b < 0x80 ? scan_of[b] : 0, b);
}

bool alt_key_of(uint8_t b, PcKey& key) {
    switch (b) {
        case 0x7F:
        case 0x08:
            key = PcKey{0x0E, 0};  // Alt-Backspace
            return true;
        case 0x0D:
            key = PcKey{0x1C, 0};  // Alt-Enter
            return true;
        case 0x09:
            key = PcKey{0xA5, 0};  // Alt-Tab
            return true;
        case esc:
            key = PcKey{0x01, 0};  // Alt-Esc
            return true;
        default:
            break;
    }
    if (b >= 0x80 || b == ' ') return false;
    const uint8_t scan = scan_of[b];  // the key, shifted or not: Alt-! is Alt-1
    if (scan == 0) return false;
    // The top row's Alt codes are apart from their keys' scan codes: Alt-1..Alt-= are 78h..83h.
    key = PcKey{scan >= 0x02 && scan <= 0x0D ? static_cast<uint8_t>(scan + 0x76) : scan, 0};
    return true;
}

uint8_t function_key_scan(int number, KeyModifier m) {
    if (number < 1 || number > 12) return 0;
    return fkey_scan[number - 1][static_cast<int>(m)];
}

uint8_t cursor_key_scan(CursorKey key, KeyModifier m) {
    return nav_key(key, m == KeyModifier::ctrl ? ctrl : m == KeyModifier::alt ? alt : plain);
}

}  // namespace pc::host
