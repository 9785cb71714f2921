// The sysop's terminal keys as PC keystrokes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/terminal_keys.h"

namespace {

using pc::host::KeyDecoder;

// The key words (scan << 8 | character) that `bytes` decode to, typed at once.
std::vector<uint16_t> keys_of(const std::string& bytes, int64_t settle_ns = 0) {
    KeyDecoder d;
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    if (settle_ns > 0) d.tick(settle_ns);
    std::vector<uint16_t> words;
    for (const KeyDecoder::Event& e : d.take_events()) {
        words.push_back(e.type == KeyDecoder::Event::Type::key
                            ? static_cast<uint16_t>(e.key.scan << 8 | e.key.ch)
                            : 0xFFFF);  // marks a break
    }
    return words;
}

TEST(ConsoleKeys, terminal_sequences_become_pc_scan_codes) {
    struct Case {
        const char* bytes;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        // function keys as xterm, the VT220 family and the Linux console send them
        {"\x1bOP", {0x3B00}},
        {"\x1bOS", {0x3E00}},
        {"\x1b[11~", {0x3B00}},
        {"\x1b[[E", {0x3F00}},
        {"\x1b[15~", {0x3F00}},
        {"\x1b[17~", {0x4000}},
        {"\x1b[19~", {0x4200}},
        {"\x1b[20~", {0x4300}},
        {"\x1b[21~", {0x4400}},
        {"\x1b[24~", {0x8600}},
        {"\x1b[1;2P", {0x5400}},
        {"\x1b[19;5~", {0x6500}},
        {"\x1b[21;3~", {0x7100}},
        // Alt-letters by their key's scan code, either case
        {"\x1bh", {0x2300}},
        {"\x1bH", {0x2300}},
        {"\x1bx", {0x2D00}},
        {"\x1bn", {0x3100}},
        {"\x1b"
         "1",
         {0x7800}},
        // cursor and editing keys
        {"\x1b[A", {0x4800}},
        {"\x1b[B", {0x5000}},
        {"\x1b[C", {0x4D00}},
        {"\x1b[D", {0x4B00}},
        {"\x1bOA", {0x4800}},
        {"\x1b[H", {0x4700}},
        {"\x1b[F", {0x4F00}},
        {"\x1b[1~", {0x4700}},
        {"\x1b[4~", {0x4F00}},
        {"\x1b[2~", {0x5200}},
        {"\x1b[3~", {0x5300}},
        {"\x1b[5~", {0x4900}},
        {"\x1b[6~", {0x5100}},
        {"\x1b[1;5D", {0x7300}},
        {"\x1b[Z", {0x0F00}},
        // Enter, Backspace as either byte, Tab, letters, digits, Ctrl keys
        {"\r", {0x1C0D}},
        {"\x7f", {0x0E08}},
        {"\b", {0x0E08}},
        {"\t", {0x0F09}},
        {"aZ1 ", {0x1E61, 0x2C5A, 0x0231, 0x3920}},
        {"\x01\x1a", {0x1E01, 0x2C1A}},
        {"?", {0x353F}},
        // a PC character typed as UTF-8
        {"\xc3\xa9", {0x0082}},
        // Ctrl-C is a break, not a key
        {"\x03", {0xFFFF}},
        // sequences the PC has no key for vanish without swallowing what follows
        {"\x1b[200~x", {0x2D78}},
        {"\x1b[?1;2cq", {0x1071}},
        // Alt with a key the PC has no Alt form for: Esc, then the key
        {"\x1b\x01", {0x011B, 0x1E01}},
        {"\x1b\xc3\xa9", {0x011B, 0x0082}},
        // Alt with a shifted key is Alt with that key; Alt-Esc has a code of its own
        {"\x1b!", {0x7800}},
        {"\x1b+", {0x8300}},
        {"\x1b\x1b[A", {0x011B, 0x4800}},
        // rxvt: Ctrl and Shift as the final byte, Ctrl-arrows in SS3 lower case, Shift-F3..F10 as
        // the VT220's F13..F20 (so does the Linux console)
        {"\x1b[11^", {0x5E00}},
        {"\x1b[19^", {0x6500}},
        {"\x1b[7^", {0x7700}},
        {"\x1b[23$", {0x8700}},
        {"\x1b[25~", {0x5600}},
        {"\x1b[32~", {0x5B00}},
        {"\x1b[34~", {0x5D00}},
        {"\x1bOd", {0x7300}},
        {"\x1bOa", {0x8D00}},
        {"\x1b[b", {0x5000}},
        // older xterms put the modifier into SS3; xterm's Meta modifier counts as Alt
        {"\x1bO2P", {0x5400}},
        {"\x1bO5S", {0x6100}},
        {"\x1b[1;9P", {0x6800}},
        {"\x1b[1;3A", {0x9800}},
        // keypad Enter is Enter to the BIOS calls the machine offers
        {"\x1bOM", {0x1C0D}},
        // a pasted text arrives as its characters, the paste brackets vanish
        {"\x1b[200~ab\x1b[201~", {0x1E61, 0x3062}},
        // Esc [ cut short by another sequence: Alt-[, and the next key is not lost
        {"\x1b[\x1bOP", {0x1A00, 0x3B00}},
        // 8-bit meta: Alt sets the high bit of the key's byte where that is no UTF-8
        {"\xf8", {0x2D00}},
        {"\xe8"
         "el",
         {0x2300, 0x1265, 0x266C}},
        {"\xc8\xc3\xa1", {0x2300, 0x00A0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

TEST(ConsoleKeys, an_eight_bit_meta_key_that_could_start_a_utf8_character_waits_for_the_pause) {
    // Alt-h on a terminal whose Meta sets the eighth bit is 0xE8, the lead of a three-byte
    // character: alone, it is Alt-H once the pause shows nothing follows.
    EXPECT_EQ(keys_of("\xe8"), (std::vector<uint16_t>{}));
    EXPECT_EQ(keys_of("\xe8", KeyDecoder::escape_pause_ns), (std::vector<uint16_t>{0x2300}));
    // half a character that then never completes is its bytes as 8-bit meta keys (a key with no
    // Alt form, here Ctrl-T, comes as itself)
    EXPECT_EQ(keys_of("\xe2\x94", KeyDecoder::escape_pause_ns), (std::vector<uint16_t>{0x3000, 0x1414}));
    // a whole one is the character
    EXPECT_EQ(keys_of("\xe2\x94\x82"), (std::vector<uint16_t>{0x00B3}));
}

TEST(ConsoleKeys, a_lone_esc_is_told_from_an_alt_prefix_by_the_pause_after_it) {
    KeyDecoder d;
    const uint8_t esc = 0x1B;
    d.feed(&esc, 1, 0);
    d.tick(KeyDecoder::escape_pause_ns / 2);
    EXPECT_TRUE(d.take_events().empty());
    EXPECT_EQ(d.deadline_ns(), KeyDecoder::escape_pause_ns);
    d.tick(KeyDecoder::escape_pause_ns);
    std::vector<KeyDecoder::Event> events = d.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, (pc::host::PcKey{0x01, 0x1B}));

    // Esc, then h well after the pause: two keys, not Alt-H.
    d.feed(&esc, 1, 1'000'000'000);
    d.tick(1'000'000'000 + KeyDecoder::escape_pause_ns);
    const uint8_t h = 'h';
    d.feed(&h, 1, 2'000'000'000);
    events = d.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].key.scan, 0x01);
    EXPECT_EQ(events[1].key, (pc::host::PcKey{0x23, 'h'}));

    // A sequence split across two reads is still one key.
    d.feed(reinterpret_cast<const uint8_t*>("\x1b[1"), 3, 3'000'000'000);
    d.feed(reinterpret_cast<const uint8_t*>("9~"), 2, 3'010'000'000);
    events = d.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.scan, 0x42);

    // Esc Esc: the first is the key at once, the second waits for its pause.
    EXPECT_EQ(keys_of("\x1b\x1b"), (std::vector<uint16_t>{0x011B}));
    EXPECT_EQ(keys_of("\x1b\x1b", KeyDecoder::escape_pause_ns), (std::vector<uint16_t>{0x011B, 0x011B}));
    // An unfinished sequence that never completes is dropped, Esc [ alone is Alt-[.
    EXPECT_EQ(keys_of("\x1b[1;", KeyDecoder::escape_pause_ns), (std::vector<uint16_t>{}));
    EXPECT_EQ(keys_of("\x1b[", KeyDecoder::escape_pause_ns), (std::vector<uint16_t>{0x1A00}));
}

}  // namespace
