#include "pc/host/console_keys.h"

#include "pc/host/cp437.h"

namespace pc::host {
namespace {

using Kind = ConsoleKeystroke::Kind;

ConsoleKeystroke key(uint8_t scan, uint8_t ch) {
    return {Kind::key, PcKey{scan, ch}};
}

ConsoleKeystroke of_event(const KeyDecoder::Event& e) {
    if (e.type == KeyDecoder::Event::Type::control_break) return {Kind::control_break, {}};
    return {Kind::key, e.key};
}

// The character a key typed, as the PC has it: ASCII with the US keyboard's scan code of the key
// that types it, the rest of CP437 with none, as the BIOS gives a character composed with Alt.
ConsoleKeystroke character(char16_t ch) {
    if (ch < 0x80) return of_event(key_of_byte(static_cast<uint8_t>(ch)));
    if (ch >= 0xD800 && ch <= 0xDFFF) return {};  // half of a character CP437 cannot have
    const int pc = cp437_from_unicode(ch);
    if (pc < 0x80) return {};
    return key(0, static_cast<uint8_t>(pc));
}

bool cursor_key_of(uint16_t vk, CursorKey& out) {
    switch (vk) {
        case virtual_key::up:
            out = CursorKey::up;
            return true;
        case virtual_key::down:
            out = CursorKey::down;
            return true;
        case virtual_key::left:
            out = CursorKey::left;
            return true;
        case virtual_key::right:
            out = CursorKey::right;
            return true;
        case virtual_key::home:
            out = CursorKey::home;
            return true;
        case virtual_key::end:
            out = CursorKey::end;
            return true;
        case virtual_key::page_up:
            out = CursorKey::page_up;
            return true;
        case virtual_key::page_down:
            out = CursorKey::page_down;
            return true;
        case virtual_key::insert:
            out = CursorKey::insert;
            return true;
        case virtual_key::del:
            out = CursorKey::del;
            return true;
        case virtual_key::clear:
            out = CursorKey::center;
            return true;
        default:
            return false;
    }
}

// The keypad's digit keys with Num Lock on, 0..9: their own scan codes, as on the PC.
constexpr uint8_t keypad_digit_scan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

}  // namespace

ConsoleKeystroke keystroke_of(const ConsoleKey& k) {
    const bool alt = (k.held & (console_held::left_alt | console_held::right_alt)) != 0;
    const bool ctrl = (k.held & (console_held::left_ctrl | console_held::right_ctrl)) != 0;
    const bool shift = (k.held & console_held::shift) != 0;
    const uint16_t vk = k.virtual_key;
    if (!k.down) {
        // A character typed as Alt and its number on the keypad comes as Alt is let go.
        if (vk == virtual_key::menu && k.ch != 0) return character(k.ch);
        return {};
    }
    if (vk == virtual_key::cancel) return {Kind::control_break, {}};
    if (ctrl && !alt && vk == 'C') return {Kind::control_break, {}};
    // AltGr is Ctrl and Alt together to the console: what it types is a character.
    if (ctrl && alt && k.ch >= 0x20) return character(k.ch);
    const KeyModifier m = ctrl    ? KeyModifier::ctrl
                          : alt   ? KeyModifier::alt
                          : shift ? KeyModifier::shift
                                  : KeyModifier::none;

    if (vk >= virtual_key::f1 && vk < virtual_key::f1 + 12)
        return key(function_key_scan(vk - virtual_key::f1 + 1, m), 0);
    if (CursorKey cursor; cursor_key_of(vk, cursor)) return key(cursor_key_scan(cursor, m), 0);
    if (vk >= virtual_key::numpad0 && vk <= virtual_key::numpad0 + 9) {
        if (alt) return {};  // Alt with a number: the character comes when Alt is let go
        return key(keypad_digit_scan[vk - virtual_key::numpad0],
                   static_cast<uint8_t>('0' + vk - virtual_key::numpad0));
    }
    switch (vk) {
        case virtual_key::multiply:
            return key(0x37, '*');
        case virtual_key::add:
            return key(0x4E, '+');
        case virtual_key::subtract:
            return key(0x4A, '-');
        case virtual_key::decimal:
            return key(0x53, k.ch != 0 && k.ch < 0x80 ? static_cast<uint8_t>(k.ch) : '.');
        case virtual_key::divide:
            return key(0x35, '/');
        case virtual_key::enter:
            return m == KeyModifier::ctrl  ? key(0x1C, 0x0A)
                   : m == KeyModifier::alt ? key(0x1C, 0)
                                           : key(0x1C, 0x0D);
        case virtual_key::back:
            return m == KeyModifier::ctrl  ? key(0x0E, 0x7F)
                   : m == KeyModifier::alt ? key(0x0E, 0)
                                           : key(0x0E, 0x08);
        case virtual_key::tab:
            return m == KeyModifier::ctrl    ? key(0x94, 0)
                   : m == KeyModifier::alt   ? key(0xA5, 0)
                   : m == KeyModifier::shift ? key(0x0F, 0)
                                             : key(0x0F, 0x09);
        case virtual_key::escape:
            return m == KeyModifier::alt ? key(0x01, 0) : key(0x01, 0x1B);
        default:
            break;
    }

    const bool letter = vk >= 'A' && vk <= 'Z';
    const bool digit = vk >= '0' && vk <= '9';
    if (m == KeyModifier::alt) {
        // Alt with a key: the key's Alt code, whatever the key types with Shift.
        const char16_t typed = letter ? static_cast<char16_t>(vk - 'A' + 'a') : digit ? vk : k.ch;
        PcKey pc;
        if (typed > 0 && typed < 0x80 && alt_key_of(static_cast<uint8_t>(typed), pc))
            return key(pc.scan, pc.ch);
        return k.ch != 0 ? character(k.ch) : ConsoleKeystroke{};
    }
    if (m == KeyModifier::ctrl) {
        if (k.ch > 0 && k.ch < 0x20) return of_event(key_of_byte(static_cast<uint8_t>(k.ch)));
        if (letter) return of_event(key_of_byte(static_cast<uint8_t>(vk - 'A' + 1)));
        if (vk == '2') return of_event(key_of_byte(0x00));  // Ctrl-@
        if (vk == '6') return of_event(key_of_byte(0x1E));  // Ctrl-^
        return {};
    }
    return k.ch != 0 ? character(k.ch) : ConsoleKeystroke{};
}

uint8_t bios_shift_flags(uint32_t held, uint8_t previous) {
    uint8_t flags = previous & 0x80;  // Insert
    if (held & console_held::shift) flags |= 0x02;
    if (held & (console_held::left_ctrl | console_held::right_ctrl)) flags |= 0x04;
    if (held & (console_held::left_alt | console_held::right_alt)) flags |= 0x08;
    if (held & console_held::scroll_lock) flags |= 0x10;
    if (held & console_held::num_lock) flags |= 0x20;
    if (held & console_held::caps_lock) flags |= 0x40;
    return flags;
}

}  // namespace pc::host
