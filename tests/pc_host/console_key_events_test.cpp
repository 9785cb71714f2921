// The sysop's keys as a console that reports key events gives them (the Windows console), as PC
// keystrokes: the same codes the terminal's sequences give on the other hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/console_keys.h"
#include "pc/host/terminal_keys.h"

namespace {

using namespace pc::host;
namespace vk = pc::host::virtual_key;

constexpr uint32_t shift = console_held::shift;
constexpr uint32_t ctrl = console_held::left_ctrl;
constexpr uint32_t alt = console_held::left_alt;
constexpr uint32_t alt_gr = console_held::left_ctrl | console_held::right_alt;
constexpr uint16_t brk = 0xFFFF;  // the break request
constexpr uint16_t nothing = 0xFFFE;

uint16_t word_of(const ConsoleKeystroke& k) {
    switch (k.kind) {
        case ConsoleKeystroke::Kind::control_break:
            return brk;
        case ConsoleKeystroke::Kind::none:
            return nothing;
        case ConsoleKeystroke::Kind::key:
            break;
    }
    return static_cast<uint16_t>(k.key.scan << 8 | k.key.ch);
}

uint16_t word_of(uint16_t virtual_key, char16_t ch, uint32_t held = 0, bool down = true) {
    return word_of(keystroke_of(ConsoleKey{down, virtual_key, ch, held}));
}

TEST(ConsoleKeyEvents, key_events_become_pc_keystrokes) {
    struct Case {
        const char* what;
        uint16_t virtual_key;
        char16_t ch;
        uint32_t held;
        uint16_t word;
    };
    const Case cases[] = {
        {"a", 'A', u'a', 0, 0x1E61},
        {"Shift-A", 'A', u'A', shift, 0x1E41},
        {"Ctrl-A", 'A', 0x01, ctrl, 0x1E01},
        {"Ctrl-A with no character", 'A', 0, ctrl, 0x1E01},
        {"Alt-A", 'A', u'a', alt, 0x1E00},
        {"Alt-Shift-H", 'H', u'H', alt | shift, 0x2300},
        {"Alt-1", '1', u'1', alt, 0x7800},
        {"Alt-=", 0xBB, u'=', alt, 0x8300},
        {"Alt-space", vk::space, u' ', alt, 0x3920},
        {"Ctrl-2", '2', 0, ctrl, 0x0300},
        {"Ctrl-6", '6', 0x1E, ctrl, 0x071E},
        {"Ctrl-]", 0xDD, 0x1D, ctrl, 0x1B1D},
        {"digit", '7', u'7', 0, 0x0837},
        {"Shift-8", '8', u'*', shift, 0x092A},
        {"AltGr-Q types @ on a German keyboard", 'Q', u'@', alt_gr, 0x0340},
        {"AltGr-E types the euro sign, which CP437 has not got", 'E', u'\u20AC', alt_gr, nothing},
        {"e acute", 0xDE, u'\u00E9', 0, 0x0082},
        {"a character CP437 has not got", 'A', u'\u0101', 0, nothing},
        {"half a surrogate pair", 'A', 0xD83D, 0, nothing},
        {"Enter", vk::enter, 0x0D, 0, 0x1C0D},
        {"Ctrl-Enter", vk::enter, 0x0A, ctrl, 0x1C0A},
        {"Alt-Enter", vk::enter, 0, alt, 0x1C00},
        {"Backspace", vk::back, 0x08, 0, 0x0E08},
        {"Ctrl-Backspace", vk::back, 0x7F, ctrl, 0x0E7F},
        {"Alt-Backspace", vk::back, 0, alt, 0x0E00},
        {"Tab", vk::tab, 0x09, 0, 0x0F09},
        {"Shift-Tab", vk::tab, 0x09, shift, 0x0F00},
        {"Ctrl-Tab", vk::tab, 0, ctrl, 0x9400},
        {"Alt-Tab", vk::tab, 0, alt, 0xA500},
        {"Esc", vk::escape, 0x1B, 0, 0x011B},
        {"Alt-Esc", vk::escape, 0, alt, 0x0100},
        {"F1", vk::f1, 0, 0, 0x3B00},
        {"Shift-F1", vk::f1, 0, shift, 0x5400},
        {"Ctrl-F1", vk::f1, 0, ctrl, 0x5E00},
        {"Alt-F1", vk::f1, 0, alt, 0x6800},
        {"F10", vk::f1 + 9, 0, 0, 0x4400},
        {"Alt-F10", vk::f1 + 9, 0, alt, 0x7100},
        {"F12", vk::f1 + 11, 0, 0, 0x8600},
        {"F13, which the PC has not got", vk::f1 + 12, 0, 0, nothing},
        {"Up", vk::up, 0, 0, 0x4800},
        {"Shift-Up", vk::up, 0, shift, 0x4800},
        {"Ctrl-Left", vk::left, 0, ctrl, 0x7300},
        {"Alt-Page Down", vk::page_down, 0, alt, 0xA100},
        {"Delete", vk::del, 0, 0, 0x5300},
        {"the keypad's 5 without Num Lock", vk::clear, 0, 0, 0x4C00},
        {"the keypad's 7 with Num Lock", vk::numpad0 + 7, u'7', 0, 0x4737},
        {"the keypad's 0 with Num Lock", vk::numpad0, u'0', 0, 0x5230},
        {"the keypad's +", vk::add, u'+', 0, 0x4E2B},
        {"the keypad's decimal key types the layout's separator", vk::decimal, u',', 0, 0x532C},
        {"Alt with a keypad digit composes, typing nothing yet", vk::numpad0 + 1, 0, alt, nothing},
        {"Shift alone", vk::shift, 0, shift, nothing},
        {"Ctrl alone", vk::control, 0, ctrl, nothing},
        {"Alt alone", vk::menu, 0, alt, nothing},
        {"Ctrl-C is the break", 'C', 0x03, ctrl, brk},
        {"Ctrl-Break is the break", vk::cancel, 0, ctrl, brk},
    };
    for (const Case& c : cases) EXPECT_EQ(word_of(c.virtual_key, c.ch, c.held), c.word) << c.what;
}

TEST(ConsoleKeyEvents, releases_type_nothing_but_an_alt_composed_character) {
    EXPECT_EQ(word_of('A', u'a', 0, false), nothing);
    EXPECT_EQ(word_of(vk::f1, 0, 0, false), nothing);
    // Alt 1 3 0 on the keypad: the character comes with Alt's release
    EXPECT_EQ(word_of(vk::menu, u'\u00E9', 0, false), 0x0082);
    EXPECT_EQ(word_of(vk::menu, 0, 0, false), nothing);
}

TEST(ConsoleKeyEvents, held_keys_and_locks_become_the_bios_shift_flags) {
    struct Case {
        uint32_t held;
        uint8_t previous;
        uint8_t flags;
    };
    const Case cases[] = {
        {0, 0x00, 0x00},
        {shift, 0x00, 0x02},
        {console_held::right_ctrl, 0x00, 0x04},
        {console_held::right_alt | console_held::left_ctrl, 0x00, 0x0C},
        {console_held::num_lock | console_held::caps_lock | console_held::scroll_lock, 0x00, 0x70},
        {0, 0x8F, 0x80},  // what was held is let go; the Insert toggle stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(bios_shift_flags(c.held, c.previous), c.flags)
            << std::hex << c.held << " " << int{c.previous};
}

// Every function and cursor key, with every modifier, gives the code that the terminal's xterm
// sequence for it gives: the sysop's hot keys are the same keys on every host.
TEST(ConsoleKeyEvents, function_and_cursor_keys_agree_with_the_terminals_sequences) {
    const uint32_t helds[] = {0, shift, ctrl, alt};
    const int xterm_modifier[] = {1, 2, 5, 3};
    const char* fkey_numbers[] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21", "23", "24"};
    struct Cursor {
        uint16_t vk;
        const char* sequence_end;  // after "ESC [1;m" or "ESC [n;m"
        bool numbered;
    };
    const Cursor cursors[] = {{vk::up, "A", false},      {vk::down, "B", false}, {vk::right, "C", false},
                              {vk::left, "D", false},    {vk::home, "H", false}, {vk::end, "F", false},
                              {vk::insert, "2", true},   {vk::del, "3", true},   {vk::page_up, "5", true},
                              {vk::page_down, "6", true}};
    auto decoded = [](const std::string& bytes) {
        KeyDecoder d;
        d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
        const std::vector<KeyDecoder::Event> events = d.take_events();
        return events.size() == 1 ? static_cast<uint16_t>(events[0].key.scan << 8 | events[0].key.ch)
                                  : nothing;
    };
    for (int m = 0; m < 4; ++m) {
        const std::string mod = std::to_string(xterm_modifier[m]);
        for (int f = 0; f < 12; ++f) {
            const uint16_t from_terminal = decoded(std::string("\x1b[") + fkey_numbers[f] + ";" + mod + "~");
            EXPECT_NE(from_terminal, nothing);
            EXPECT_EQ(word_of(static_cast<uint16_t>(vk::f1 + f), 0, helds[m]), from_terminal)
                << "F" << f + 1 << " held " << helds[m];
        }
        for (const Cursor& c : cursors) {
            const std::string sequence = c.numbered ? std::string("\x1b[") + c.sequence_end + ";" + mod + "~"
                                                    : "\x1b[1;" + mod + c.sequence_end;
            const uint16_t from_terminal = decoded(sequence);
            EXPECT_NE(from_terminal, nothing);
            EXPECT_EQ(word_of(c.vk, 0, helds[m]), from_terminal) << "key " << c.vk << " held " << helds[m];
        }
    }
}

}  // namespace
