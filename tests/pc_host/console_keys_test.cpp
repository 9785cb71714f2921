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
    };
    for (const Case& c : cases)
        EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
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
