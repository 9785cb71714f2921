// The caller: a real telnet client, started and driven by expect, on a line to the door. What the
// client shows its user is rendered by libvterm as the caller's screen; the raw bytes are kept as
// well. The client is hung up the way a user does it: the escape character, then "quit".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "door_io/caller_screen.h"
#include "e2e/harness/process.h"

namespace e2e {

class TelnetCaller {
  public:
    // `dir` receives the expect script.
    explicit TelnetCaller(std::string dir);

    // Before dial: the client notes every telnet option command it receives and sends (its
    // "toggle options", into a trace file rather than onto the caller's screen).
    void trace_options() { tracing_ = true; }
    // The option commands the client received, one per entry ("WILL ECHO"), once the client has
    // ended: it writes its trace out as it ends. Empty when not traced.
    std::vector<std::string> options_received();

    // Before dial: the terminal type the client reports when asked (its TERM). A BBS caller's
    // "ansi" by default, so that the door speaks CP437, as the caller's screen reads it.
    void terminal_type(std::string type) { terminal_type_ = std::move(type); }

    // Dials 127.0.0.1:port, again and again until the door's line listens (it does from the
    // machine's start). False when no connection came within `limit`.
    bool dial(uint16_t port, std::chrono::milliseconds limit = 20s);

    // Keys as the caller types them.
    void type(const std::string& bytes);
    // The rendered screen's rows, joined by newlines.
    std::string screen_text();
    bool sees(const std::string& text, std::chrono::milliseconds limit = 20s);
    // Everything the door sent since the connection came up, as the client passed it on.
    const std::string& received();
    // Waits until `count` bytes have come since the connection came up.
    bool received_at_least(std::size_t count, std::chrono::milliseconds limit = 20s);

    // The user leaves: escape character, "quit". The connection closes from our side.
    void hang_up();
    // The door hung up (or the client ended for another reason).
    bool line_closed(std::chrono::milliseconds limit = 20s);

    caller_screen::CallerScreen& screen() {
        pump();
        return screen_;
    }

  private:
    void pump();

    std::string dir_;
    std::unique_ptr<Child> expect_;
    std::size_t consumed_ = 0;  // bytes of the client's output already looked at
    bool in_session_ = false;   // past the client's banner
    bool closed_ = false;
    bool tracing_ = false;
    std::string terminal_type_ = "ansi";
    std::string received_;
    caller_screen::CallerScreen screen_;
};

}  // namespace e2e
