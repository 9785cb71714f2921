// A caller on a byte stream: a connected socket, standard input and output, a telnet caller once
// answered, a terminal device. Carrier is the connection: DCD and DSR are high while it lasts and
// drop when the peer has gone and everything it sent has been delivered. A connection that stops
// taking our bytes shows as CTS low until it takes them again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line/caller_terminal.h"
#include "pc/host/line/connection.h"
#include "pc/host/line/telnet_codec.h"
#include "pc/line.h"

namespace pc {

struct StreamOptions {
    bool telnet = false;  // telnet commands removed from input, 0xFF doubled on output
    // With telnet: ask the terminal type when the line answers (a bounded wait) and speak UTF-8
    // to a terminal of the VT/xterm family.
    bool learn_terminal_type = false;
    CallerTerminalOptions terminal;
};

// How long a line that asks for the terminal type waits for a reply to its DO TERMINAL-TYPE: a
// client that answers no telnet option gets its first byte this late. One that agrees gets this
// much longer again to name its type.
constexpr int terminal_type_reply_ms = 400;
constexpr int terminal_type_name_ms = 1'000;

class StreamLine : public Line {
  public:
    bool reads_a_host() const override { return true; }
    // Connected already: `input` and `output` are the same stream for a socket. With `owns` the
    // line closes them at the end; otherwise they stay open for whoever handed them over.
    StreamLine(HostStream input, HostStream output, const StreamOptions& options, bool owns);
    StreamLine(std::unique_ptr<Connection> connection, const StreamOptions& options);
    ~StreamLine() override;
    StreamLine(const StreamLine&) = delete;
    StreamLine& operator=(const StreamLine&) = delete;

    // Connects out to ADDR:PORT; nullptr with `error` set when that fails.
    static std::unique_ptr<StreamLine> connect_to(const std::string& address, uint16_t port,
                                                  const StreamOptions& options, std::string& error);

    // Line
    void transmit(uint8_t byte) override;
    bool receive(uint8_t& byte) override;
    bool dcd() const override;
    bool cts() const override;
    bool dsr() const override { return dcd(); }
    void set_dtr(bool on) override;
    void poll_host() override;
    void poll_host_output() override;
    WaitSource wait_source() const override;
    int64_t next_event_ns() const override;
    void hang_up() override { end_connection(true); }
    // The program's first access of the port: a line that learns the caller's terminal asks now.
    void touch() override;
    std::string caller_address() const override { return caller_address_; }
    std::string caller_terminal() const override;
    std::string caller_charset() const override { return terminal_.utf8 ? "utf8" : "cp437"; }

    // The host's stream the machine's waiter watches, -1 when there is nothing to read.
    virtual HostStream host_fd() const;
    bool connected() const { return connection_ != nullptr; }
    std::size_t input_waiting() const { return in_.size() - in_pos_; }
    std::size_t output_waiting() const { return out_.size() - out_pos_; }
    // UTF-8 to the caller: forced by the options, or chosen from the terminal type.
    bool speaks_utf8() const { return terminal_.utf8; }

  protected:
    explicit StreamLine(const StreamOptions& options);  // nobody on the line yet
    void attach(std::unique_ptr<Connection> connection);
    TelnetCodec* telnet() { return telnet_.get(); }
    // The peer has gone or we hung up: stop reading and writing, close what we own. A hang-up
    // by us also shuts a socket down, which ends the call for every holder of the socket.
    void end_connection(bool hang_up);
    bool input_ended() const { return input_ended_; }
    // DTR dropped while connected: a network line hangs up, a modem line is told.
    virtual void dtr_dropped() { end_connection(true); }
    // The streams are about to be closed (a terminal gets its modes back first).
    virtual void closing() {}
    void flush_output();
    // The line is going: hands over what waits for the connection while it takes it (bounded).
    void deliver_remaining_output();
    // Moves what the telnet codec has for the connection into the output.
    void queue_wire_output();
    // Asks for the terminal type and waits, bounded, for the answer, when the options say so;
    // then chooses the character set. What the caller types meanwhile waits for that choice.
    void learn_terminal_type();

  private:
    void read_input();

    std::unique_ptr<Connection> connection_;  // nullptr: nobody on the line
    bool input_ended_ = false;                // end of input seen; carrier drops once it is all delivered
    bool blocked_ = false;                    // CTS low: output has piled up behind the connection
    bool dtr_ = false;
    bool learns_terminal_type_ = false;
    bool learning_ = false;  // the caller's input is held until the character set is chosen
    // the peer of a socket the caller is on; empty for a connection we made to a board, whose
    // peer is the board, and for pipes and terminals
    std::string caller_address_;
    std::string held_;
    CallerTerminalOptions terminal_;
    std::unique_ptr<TelnetCodec> telnet_;
    CallerInput caller_in_;
    CallerOutput caller_out_;
    std::string in_;  // for the UART, from in_pos_ on
    std::size_t in_pos_ = 0;
    std::string out_;  // for the connection, from out_pos_ on
    std::size_t out_pos_ = 0;
    std::string scratch_;
};

}  // namespace pc
