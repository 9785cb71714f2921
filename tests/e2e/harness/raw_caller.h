// A caller's end of a TCP line without a terminal program: for callers that do what no user at a
// telnet client does (send a megabyte without pause, stop reading) and for measurements. Telnet
// commands are taken out of what arrives and nothing is negotiated; every piece of data is kept
// with the time it came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

double monotonic_s();

class RawCaller {
  public:
    // Takes over a connected socket.
    explicit RawCaller(int fd);
    ~RawCaller();
    RawCaller(const RawCaller&) = delete;
    RawCaller& operator=(const RawCaller&) = delete;

    // Dials 127.0.0.1:port until the door's line listens, for at most limit_s. A receive buffer
    // size other than 0 limits what the connection holds for us before the door must wait.
    static RawCaller dial(uint16_t port, double limit_s = 20, int receive_buffer = 0);
    RawCaller(RawCaller&& other) noexcept;

    int fd() const { return fd_; }
    void send(const std::string& bytes);
    // Sends what the socket takes now without waiting; returns the count taken.
    std::size_t send_some(const char* bytes, std::size_t count);
    // Reads what is there, waiting up to limit_s for the first of it. False when nothing came;
    // sets hung_up() when the door closed the connection.
    bool read_some(double limit_s);
    bool hung_up() const { return hung_up_; }
    // Waits until the data holds `text` at or after `from`; returns the position after it, or
    // std::string::npos when it did not come within limit_s.
    std::size_t wait_for(const std::string& text, double limit_s, std::size_t from = 0);
    // One read from the connection: when it came, and how much data had come with it.
    struct Arrival {
        double time_s;
        std::size_t size;  // data bytes received up to then
    };
    // The read that brought the byte at `position` of the data.
    Arrival arrival_covering(std::size_t position) const;
    double arrival_of(std::size_t position) const { return arrival_covering(position).time_s; }
    const std::string& data() const { return data_; }
    void forget();

  private:
    void take(uint8_t byte);
    enum class State { data, command, option, sub, sub_iac };

    int fd_ = -1;
    bool hung_up_ = false;
    State state_ = State::data;
    std::string data_;
    std::vector<Arrival> arrivals_;
};

}  // namespace e2e
