#include "pc/host/line/line_setting.h"

#include <charconv>
#include <vector>

#include "pc/host/line/com_line.h"
#include "pc/host/line/connection.h"
#include "pc/host/line/stdio_line.h"
#include "pc/host/line/stream_line.h"
#include "pc/host/line/telnet_line.h"
#include "pc/host/line/terminal_line.h"
#include "pc/uart16550.h"

namespace pc {

namespace {

// Empty parts are kept, so there is always at least one: "stdio,,raw" gives "stdio", "" and "raw",
// and the empty one is later refused as an unknown option.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The whole text must be the number: "80x", " 80" and "+80" fail, as does a value too large for
// Number. A minus sign is accepted only when Number is signed.
template <class Number>
bool parse_number(std::string_view text, Number& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_port(std::string_view text, uint16_t& port, std::string& error) {
    uint32_t value = 0;
    if (!parse_number(text, value) || value == 0 || value > 65535) {
        error = "\"" + std::string(text) + "\" is not a TCP port (1-65535)";
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// [ADDR:]PORT, or ADDR:PORT when the address is required; an IPv6 address goes in brackets.
bool parse_endpoint(std::string_view text, bool address_required, LineSetting& setting, std::string& error) {
    // The last colon separates the port, so the colons inside a bracketed IPv6 address stay with
    // it: "[::1]:2323" gives "[::1]", then "::1", and port 2323.
    std::size_t colon = text.rfind(':');
    std::string_view address, port;
    if (colon == std::string_view::npos) {
        if (address_required) {
            error = "\"" + std::string(text) + "\" needs ADDRESS:PORT";
            return false;
        }
        port = text;
    } else {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        // An address is left out by leaving out its colon as well: "2323" is accepted where the
        // address is optional, while ":2323" and "[]:2323" are refused.
        if (address.empty()) {
            error = "\"" + std::string(text) + "\" has an empty address";
            return false;
        }
    }
    setting.address = std::string(address);
    return parse_port(port, setting.port, error);
}

// Changes ASCII letters only, so the locale has no say in which keywords match.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool parse_option(std::string_view option, LineSetting& setting, std::string& error) {
    std::size_t eq = option.find('=');
    std::string name = lower(option.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : option.substr(eq + 1);
    bool has_value = eq != std::string_view::npos;
    auto bad = [&](const std::string& why) {
        error = "option \"" + std::string(option) + "\": " + why;
        return false;
    };
    if (name == "baud" && has_value) {
        uint32_t baud = 0;
        if (!parse_number(value, baud) || baud < 50 || baud > uart_max_baud)
            return bad("the rate must be a number from 50 to 115200");
        setting.baud = baud;
    } else if (name == "uart" && has_value) {
        std::string model = lower(value);
        if (model == "16550a" || model == "16550")
            setting.model = UartModel::uart16550a;
        else if (model == "16450")
            setting.model = UartModel::uart16450;
        else if (model == "8250")
            setting.model = UartModel::uart8250;
        else
            return bad("the UART is 16550a, 16450 or 8250");
    } else if (name == "flow" && has_value) {
        std::string what = lower(value);
        if (what == "none")
            setting.rts_cts = false;
        else if (what == "rtscts")
            setting.rts_cts = true;
        else
            return bad("the flow control is none or rtscts");
    } else if (name == "telnet" && !has_value) {
        setting.telnet = true;
    } else if (name == "raw" && !has_value) {
        setting.telnet = false;
    } else if (name == "utf8" && !has_value) {
        setting.charset = LineSetting::Charset::utf8;
    } else if (name == "charset" && has_value) {
        std::string what = lower(value);
        if (what == "auto")
            setting.charset = LineSetting::Charset::automatic;
        else if (what == "cp437")
            setting.charset = LineSetting::Charset::cp437;
        else if (what == "utf8" || what == "utf-8")
            setting.charset = LineSetting::Charset::utf8;
        else
            return bad("the character set is auto, cp437 or utf8");
    } else if (name == "del" && has_value) {
        std::string what = lower(value);
        if (what == "keep")
            setting.del_keep = true;
        else if (what == "bs")
            setting.del_keep = false;
        else
            return bad("DEL is either keep or bs");
    } else if (name == "keys" && has_value) {
        std::string what = lower(value);
        if (what == "keep")
            setting.keys_keep = true;
        else if (what == "drop")
            setting.keys_keep = false;
        else
            return bad("the keys' sequences are either keep or drop");
    } else {
        return bad("unknown option");
    }
    return true;
}

}  // namespace

bool parse_line_setting(std::string_view text, LineSetting& setting, std::string& error) {
    setting = LineSetting{};
    std::vector<std::string_view> parts = split(text, ',');
    std::string_view head = parts[0];
    std::size_t colon = head.find(':');
    std::string kind = lower(head.substr(0, colon));
    std::string_view rest = colon == std::string_view::npos ? std::string_view{} : head.substr(colon + 1);
    bool has_rest = colon != std::string_view::npos;

    if (kind == "telnet" && has_rest) {
        setting.kind = LineSetting::Kind::telnet;
        setting.telnet = true;
        if (!parse_endpoint(rest, false, setting, error)) return false;
    } else if (kind == "connect" && has_rest) {
        setting.kind = LineSetting::Kind::connect;
        setting.telnet = true;
        if (!parse_endpoint(rest, true, setting, error)) return false;
    } else if (kind == "socket" && has_rest) {
        // a socket the board hands over carries its telnet caller; `raw` for a plain byte stream
        setting.kind = LineSetting::Kind::socket;
        setting.telnet = true;
        if (!parse_number(rest, setting.fd) || setting.fd < 0) {
            error = "\"" + std::string(rest) + "\" is not a " + host_stream_noun() + " number";
            return false;
        }
    } else if (kind == "stdio" && !has_rest) {
        setting.kind = LineSetting::Kind::stdio;
    } else if (kind == "tty" && has_rest && !rest.empty()) {
        setting.kind = LineSetting::Kind::tty;
        setting.device = std::string(rest);
    } else if (!has_rest && com_port_number(head) != 0) {
        setting.kind = LineSetting::Kind::com;
        setting.device = "COM" + std::to_string(com_port_number(head));
    } else if (kind == "none" && !has_rest) {
        setting.kind = LineSetting::Kind::none;
    } else {
        error = "\"" + std::string(head) +
                "\" is not a line (telnet:[ADDR:]PORT, connect:ADDR:PORT, socket:FD, stdio, tty:DEVICE, COMn "
                "or none)";
        return false;
    }
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (!parse_option(parts[i], setting, error)) return false;
    if (setting.kind == LineSetting::Kind::tty && setting.telnet) {
        error = "a tty line does not speak telnet";
        return false;
    }
    if (setting.kind == LineSetting::Kind::com && setting.telnet) {
        error = "a COM port does not speak telnet";
        return false;
    }
    if (setting.kind != LineSetting::Kind::com && setting.rts_cts) {
        error = "flow=rtscts is for a COM port";
        return false;
    }
    return true;
}

StreamOptions stream_options(const LineSetting& setting) {
    StreamOptions options;
    options.telnet = setting.telnet;
    options.learn_terminal_type = setting.learns_charset();
    // today's clients send DEL for Backspace, over telnet, SSH and serial terminals alike, and
    // their cursor and function keys as VT sequences, which would land in the door's answers
    options.terminal.del_as_backspace = !setting.del_keep;
    options.terminal.drop_key_sequences = !setting.keys_keep;
    options.terminal.utf8 = setting.utf8();
    return options;
}

std::unique_ptr<Line> open_line(const LineSetting& setting, std::string& error) {
    error.clear();
    const StreamOptions options = stream_options(setting);
    switch (setting.kind) {
        case LineSetting::Kind::none:
            return nullptr;
        case LineSetting::Kind::telnet:
            return TelnetLine::listen_on(setting.address, setting.port, options, error);
        case LineSetting::Kind::connect:
            return StreamLine::connect_to(setting.address, setting.port, options, error);
        case LineSetting::Kind::socket: {
            std::unique_ptr<Connection> socket = adopt_socket(setting.fd, error);
            if (!socket) return nullptr;
            return std::make_unique<StreamLine>(std::move(socket), options);
        }
        case LineSetting::Kind::stdio:
            return make_stdio_line(options);
        case LineSetting::Kind::tty:
            return open_terminal_line(setting.device, setting.baud, options, error);
        case LineSetting::Kind::com:
            return open_com_line(setting.device, ComLineSettings{setting.baud, setting.rts_cts}, options,
                                 error);
    }
    return nullptr;
}

}  // namespace pc
