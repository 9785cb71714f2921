// The telnet protocol on a caller's connection (libtelnet underneath): commands and
// sub-negotiations are taken out of what the caller sends, 0xFF is doubled in what we send, and
// option requests are answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetCodec {
  public:
    TelnetCodec();
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // We answered the caller: offer to echo, to suppress go-ahead and an 8-bit clean path both
    // ways. A connection handed over by a board is left as the board negotiated it.
    void negotiate();

    // Bytes from the connection; the caller's data is appended to `data`.
    void receive(const uint8_t* bytes, std::size_t count, std::string& data);
    // The door's data, escaped for the connection.
    void send(const uint8_t* bytes, std::size_t count);

    // What has to go out on the connection (escaped data and option replies), taken by the line.
    std::string& wire() { return wire_; }

  private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void restart();

    telnet_t* telnet_ = nullptr;
    std::string wire_;
    std::string* data_ = nullptr;  // where received data goes during receive()
    bool broken_ = false;          // libtelnet gave up on the stream
    bool inflating_ = false;       // libtelnet took the peer's input for compressed
};

}  // namespace pc
