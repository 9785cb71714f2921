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

enum class Nav { up, down, right, left, home, end, insert, del, page_up, page_down, center };
// Cursor and editing keys: plain (Shift gives the same), Ctrl, Alt.
constexpr uint8_t nav_scan[11][3] = {
    {0x48, 0x8D, 0x98}, {0x50, 0x91, 0xA0}, {0x4D, 0x74, 0x9D}, {0x4B, 0x73, 0x9B},
    {0x47, 0x77, 0x97}, {0x4F, 0x75, 0x9F}, {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
    {0x49, 0x84, 0x99}, {0x51, 0x76, 0xA1}, {0x4C, 0x8F, 0x4C},
};

// The xterm modifier parameter (1 + Shift 1 + Alt 2 + Ctrl 4) as a column of the tables above.
enum Modifier { plain = 0, shift = 1, ctrl = 2, alt = 3 };
Modifier modifier_of(int param) {
    const int bits = param > 1 ? param - 1 : 0;
    if (bits & 4) return ctrl;
    if (bits & 2) return alt;
    if (bits & 1) return shift;
    return plain;
}

int utf8_length(uint8_t lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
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
    if (b == esc) {
        if (pending_.size() == 1) {
            if (!timed_out) return false;
            emit(0x01, esc);  // the Esc key itself
            pending_.erase(0, 1);
            return true;
        }
        const char kind = pending_[1];
        if (kind == '[' || kind == 'O') {
            // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, one final byte 0x40-0x7E. The
            // Linux console sends F1-F5 as ESC [ [ A..E.
            std::size_t i = 2;
            if (kind == '[' && pending_.size() > 2 && pending_[2] == '[') i = 3;
            while (i < pending_.size() && static_cast<uint8_t>(pending_[i]) >= 0x20 &&
                   static_cast<uint8_t>(pending_[i]) <= 0x3F) {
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
            if (kind == 'O') {
                decode_ss3(final_byte);
            } else if (pending_.size() > 2 && pending_[2] == '[') {
                if (final_byte >= 'A' && final_byte <= 'E') emit(fkey_scan[final_byte - 'A'][plain], 0);
            } else {
                decode_csi(pending_.substr(2, i - 2), final_byte);
            }
            pending_.erase(0, i + 1);
            return true;
        }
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
    if (b >= 0x80) {
        const int length = utf8_length(b);
        if (static_cast<int>(pending_.size()) < length) {
            if (!timed_out) return false;
            pending_.clear();
            return true;
        }
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        for (int i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<uint8_t>(pending_[i]) & 0x3F);
        if (const int ch = cp437_from_unicode(cp); ch >= 0x80) emit(0, static_cast<uint8_t>(ch));
        pending_.erase(0, static_cast<std::size_t>(length));
        return true;
    }
    decode_plain(b);
    pending_.erase(0, 1);
    return true;
}

void KeyDecoder::decode_plain(uint8_t b) {
    switch (b) {
        case 0x03: {  // Ctrl-C: a break, as DOS takes it from the keyboard
            Event e;
            e.type = Event::Type::control_break;
            events_.push_back(e);
            return;
        }
        case 0x08:
        case 0x7F:
            return emit(0x0E, 0x08);  // Backspace, whichever the terminal sends
        case 0x09:
            return emit(0x0F, 0x09);
        case 0x0D:
            return emit(0x1C, 0x0D);
        case 0x0A:
            return emit(0x1C, 0x0A);  // Ctrl-Enter
        case 0x00:
            return emit(0x03, 0x00);  // Ctrl-2 (Ctrl-@)
        case 0x1C:
            return emit(0x2B, 0x1C);
        case 0x1D:
            return emit(0x1B, 0x1D);
        case 0x1E:
            return emit(0x07, 0x1E);
        case 0x1F:
            return emit(0x0C, 0x1F);
        default:
            break;
    }
    if (b >= 0x01 && b <= 0x1A) return emit(letter_scan(b - 1), b);  // Ctrl-A..Z
    emit(scan_of[b], b);
}

void KeyDecoder::decode_alt(uint8_t b) {
    if (b >= 'a' && b <= 'z') return emit(letter_scan(b - 'a'), 0);
    if (b >= 'A' && b <= 'Z') return emit(letter_scan(b - 'A'), 0);
    if (b >= '1' && b <= '9') return emit(static_cast<uint8_t>(0x78 + (b - '1')), 0);
    switch (b) {
        case '0':
            return emit(0x81, 0);
        case '-':
            return emit(0x82, 0);
        case '=':
            return emit(0x83, 0);
        case 0x7F:
        case 0x08:
            return emit(0x0E, 0);  // Alt-Backspace
        case 0x0D:
            return emit(0x1C, 0);  // Alt-Enter
        case 0x09:
            return emit(0xA5, 0);  // Alt-Tab
        default:
            break;
    }
    if (scan_of[b] != 0 && b != ' ') return emit(scan_of[b], 0);
    // No Alt form on the PC: the Esc key, then the key itself.
    emit(0x01, esc);
    decode_plain(b);
}

void KeyDecoder::decode_ss3(char f) {
    switch (f) {
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return emit(fkey_scan[f - 'P'][plain], 0);
        case 'A':
            return emit(nav_scan[static_cast<int>(Nav::up)][0], 0);
        case 'B':
            return emit(nav_scan[static_cast<int>(Nav::down)][0], 0);
        case 'C':
            return emit(nav_scan[static_cast<int>(Nav::right)][0], 0);
        case 'D':
            return emit(nav_scan[static_cast<int>(Nav::left)][0], 0);
        case 'H':
            return emit(nav_scan[static_cast<int>(Nav::home)][0], 0);
        case 'F':
            return emit(nav_scan[static_cast<int>(Nav::end)][0], 0);
        case 'M':
            return emit(0xE0, 0x0D);  // keypad Enter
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
    const Modifier m = modifier_of(second);
    auto nav = [&](Nav key) {
        const int column = m == ctrl ? 1 : m == alt ? 2 : 0;
        emit(nav_scan[static_cast<int>(key)][column], 0);
    };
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
        case 'Z':
            return emit(0x0F, 0);  // Shift-Tab
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return emit(fkey_scan[f - 'P'][m], 0);
        case '~':
            break;
        default:
            return;  // reports and keys the PC does not have
    }
    switch (first) {
        case 1:
        case 7:
            return nav(Nav::home);
        case 2:
            return nav(Nav::insert);
        case 3:
            return nav(Nav::del);
        case 4:
        case 8:
            return nav(Nav::end);
        case 5:
            return nav(Nav::page_up);
        case 6:
            return nav(Nav::page_down);
        default:
            break;
    }
    // F1-F5 are 11-15, F6-F10 17-21, F11 and F12 23 and 24.
    int fkey = -1;
    if (first >= 11 && first <= 15) fkey = first - 11;
    if (first >= 17 && first <= 21) fkey = first - 12;
    if (first == 23 || first == 24) fkey = first - 13;
    if (fkey >= 0) emit(fkey_scan[fkey][m], 0);
}

}  // namespace pc::host
