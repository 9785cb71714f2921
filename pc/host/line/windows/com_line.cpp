#include "pc/host/line/windows/com_line.h"

namespace pc::host::windows {

std::unique_ptr<ComLine> ComLine::open_port(const std::string& port, const ComLineSettings& settings,
                                            const StreamOptions& options, std::string& error) {
    std::unique_ptr<ComDevice> device = ComDevice::open(port, settings, error);
    if (!device) return nullptr;
    return std::unique_ptr<ComLine>(new ComLine(std::move(device), options));
}

ComLine::ComLine(std::unique_ptr<ComDevice> device, const StreamOptions& options)
    : StreamLine(options), device_(device.get()), has_modem_lines_(device->has_modem_lines()) {
    attach(std::move(device));
    read_modem_lines();
}

ComLine::~ComLine() {
    deliver_remaining_output();
}

void ComLine::read_modem_lines() {
    modem_status_ = connected() && has_modem_lines_ ? device_->modem_status() : 0;
}

bool ComLine::dcd() const {
    return StreamLine::dcd() && (!has_modem_lines_ || (modem_status_ & MS_RLSD_ON));
}
// Without modem lines the port is ready for as long as it carries; a port that failed (its far
// end gone, a USB adapter pulled) is ready no more, whatever its lines last said.
bool ComLine::dsr() const {
    if (!has_modem_lines_) return StreamLine::dcd();
    return connected() && !input_ended() && (modem_status_ & MS_DSR_ON);
}
bool ComLine::cts() const {
    return StreamLine::cts() && (!has_modem_lines_ || (modem_status_ & MS_CTS_ON));
}
bool ComLine::ri() const {
    return connected() && has_modem_lines_ && (modem_status_ & MS_RING_ON);
}

void ComLine::set_dtr(bool on) {
    if (on) dtr_raised_ = true;
    if (!dtr_raised_) return;
    StreamLine::set_dtr(on);
    if (connected()) device_->set_dtr(on);
}

void ComLine::set_rts(bool on) {
    if (connected()) device_->set_rts(on);
}

void ComLine::poll_host() {
    StreamLine::poll_host();
    if (has_modem_lines_) read_modem_lines();
}

}  // namespace pc::host::windows

namespace pc {

std::unique_ptr<Line> open_com_line(const std::string& port, const ComLineSettings& settings,
                                    const StreamOptions& options, std::string& error) {
    return host::windows::ComLine::open_port(port, settings, options, error);
}

}  // namespace pc
