/*
 * Plays the far end of a serial line from a queue of timed bytes and keeps what the UART
 * transmits, both on the machine's virtual clock. Sending fills the queue at the back; receive()
 * takes from the front once that byte's time has come, and next_event_ns() tells when that is. A
 * change to the script or an input wakes the devices of a booted machine.
 */
#include "support/test_line.h"

#include <stdexcept>
#include <string>

#include "pc/machine.h"

namespace pc {

void TestLine::send(std::string_view bytes) {
    send_at(Machine::current().now_ns(), bytes);
}

void TestLine::send_at(int64_t at_ns, std::string_view bytes) {
    for (char c : bytes) script_.push_back({at_ns, static_cast<uint8_t>(c)});
    if (Machine::booted()) Machine::current().wake_devices();
}

void TestLine::changed(bool& input, bool on) {
    input = on;
    if (Machine::booted()) Machine::current().wake_devices();
}

std::string TestLine::received() const {
    std::string out;
    out.reserve(sent_.size());
    for (const Sent& s : sent_) out.push_back(static_cast<char>(s.byte));
    return out;
}

void TestLine::transmit(uint8_t byte) {
    sent_.push_back({Machine::current().now_ns(), byte});
}

bool TestLine::receive(uint8_t& byte) {
    // a caller who has hung up sends nothing more
    if (script_.empty() || !dcd_) return false;
    // Only the front is looked at, so sends belong in time order: a byte due at 100 queued behind
    // one due at 200 waits until 200.
    if (script_.front().at_ns > Machine::current().now_ns()) return false;
    byte = script_.front().byte;
    script_.pop_front();
    return true;
}

void TestLine::set_dtr(bool on) {
    if (on != dtr_) dtr_changes_.push_back({Machine::current().now_ns(), on});
    dtr_ = on;
}

// A caller who has hung up sends nothing more, so nothing of the script is due either.
int64_t TestLine::next_event_ns() const {
    return script_.empty() || !dcd_ ? never_ns : script_.front().at_ns;
}

TestLine& test_line(Machine& machine, int com) {
    auto* line = dynamic_cast<TestLine*>(machine.line(com));
    if (!line) throw std::logic_error("pc: COM" + std::to_string(com) + " has no test line");
    return *line;
}

}  // namespace pc
