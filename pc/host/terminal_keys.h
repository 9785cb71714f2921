// The sysop's keys as the terminal sends them, turned into the PC's keystrokes: the scan code of
// the key and the character the BIOS would give for it (0 for function, Alt and cursor keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

struct PcKey {
    uint8_t scan = 0;
    uint8_t ch = 0;
    bool operator==(const PcKey&) const = default;
};

// The cursor and editing keys, the keypad's centre among them.
enum class CursorKey { up, down, right, left, home, end, insert, del, page_up, page_down, center };
// Which of the keys held with a key picks its PC code; with more than one, Ctrl wins over Alt and
// Alt over Shift, as the BIOS reads them.
enum class KeyModifier { none, shift, ctrl, alt };

class KeyDecoder {
  public:
    // How long an Esc waits for the rest of a sequence: a terminal sends Alt-X and F8 as Esc
    // followed at once by more bytes, the Esc key alone is followed by a pause.
    static constexpr int64_t escape_pause_ns = 50'000'000;

    struct Event {
        enum class Type { key, control_break } type = Type::key;
        PcKey key{};
    };

    // Bytes from the terminal, received at `now_ns`.
    void feed(const uint8_t* bytes, std::size_t count, int64_t now_ns);
    // Time has passed: an Esc (or an unfinished sequence) older than the pause is taken as typed.
    void tick(int64_t now_ns);
    // When tick() next has something to do; never_ns when nothing waits.
    int64_t deadline_ns() const;
    // Bytes that are waiting for the rest of their sequence (handed on raw to a child program).
    std::string take_pending();

    std::vector<Event> take_events();

  private:
    // Decodes from the front of pending_; false when the front is an unfinished sequence.
    bool decode_one(bool timed_out);
    // The front is an Esc: the Esc key, Alt with a key, or the start of a sequence.
    bool decode_escape(bool timed_out);
    // ESC [ and ESC O: a CSI or SS3 sequence, once its final byte has come.
    bool decode_sequence(bool timed_out);
    // A byte with the eighth bit set: a UTF-8 character, or Alt through the Meta bit.
    bool decode_eight_bit(bool timed_out);
    void emit(uint8_t scan, uint8_t ch);
    void decode_csi(const std::string& params, char final_byte);
    void decode_ss3(const std::string& params, char final_byte);
    // Alt with a key as an Esc prefix sent it, and as an eighth bit did.
    void decode_alt(uint8_t byte);
    void decode_meta(uint8_t byte);
    bool emit_alt_form(uint8_t byte);  // false when the PC has no Alt form of the key
    void decode_plain(uint8_t byte);

    std::string pending_;
    int64_t pending_since_ns_ = 0;
    std::vector<Event> events_;
};

// The keystroke of the ASCII (or CP437) byte a key types, Ctrl-letters and the editing controls
// among them; Ctrl-C is the break.
KeyDecoder::Event key_of_byte(uint8_t byte);
// Alt with the key that types the ASCII byte `byte`; false when the PC has no Alt form of it.
bool alt_key_of(uint8_t byte, PcKey& key);
// The scan code of F1..F12 (`number` 1..12; 0 for another) and of a cursor key, with a modifier
// (Shift gives a cursor key's plain code).
uint8_t function_key_scan(int number, KeyModifier m);
uint8_t cursor_key_scan(CursorKey key, KeyModifier m);

}  // namespace pc::host
