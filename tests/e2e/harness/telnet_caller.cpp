#include "e2e/harness/telnet_caller.h"

#include <stdexcept>

namespace e2e {

namespace {

// The client on a pseudo-terminal in raw mode, so the bytes it shows are the bytes it received.
// Its own messages (the banner, "Connection closed") come through as well; the harness tells
// them apart by their text.
constexpr const char* caller_script = R"(
log_user 0
# whatever comes with the banner is passed on whole, however much the door has sent by then
match_max 1048576
set stty_init "raw -echo"
# A port nobody listens on yet ends the client at once (eof) and the next try follows; one that
# answered is waited for, however loaded the machine: a board answers one caller only, and a
# second try would find it gone.
set timeout 20
fconfigure $user_spawn_id -translation binary -encoding binary
set port [lindex $argv 0]
set tries [lindex $argv 1]
# a trace file for the options the client sees, if one is named
set trace [lrange $argv 2 end]
if {$trace ne ""} { set trace [list -n [lindex $trace 0]] }
for {set try 0} {$try < $tries} {incr try} {
    spawn -noecho telnet {*}$trace 127.0.0.1 $port
    fconfigure $spawn_id -translation binary -encoding binary
    expect {
        -re {Escape character is '\^\]'\.\r?\n} {
            send_user "QUARVEL-CALLER-CONNECTED\n"
            # what came with the banner is the door's already; interact passes on only what follows
            expect -timeout 0 -re ".+" { send_user -- $expect_out(buffer) }
            interact
            catch {send_user "\nQUARVEL-CALLER-CLOSED\n"}
            catch {close}
            catch {wait}
            exit 0
        }
        eof {}
        timeout {}
    }
    catch {close}
    catch {wait}
    after 50
}
send_user "QUARVEL-CALLER-NO-ANSWER\n"
exit 1
)";

constexpr std::string_view connected_mark = "QUARVEL-CALLER-CONNECTED\n";
constexpr std::string_view closed_mark = "\nQUARVEL-CALLER-CLOSED\n";
// what the client says when the other side hangs up
constexpr std::string_view foreign_close = "Connection closed by foreign host.";

}  // namespace

TelnetCaller::TelnetCaller(std::string dir) : dir_(std::move(dir)) {}

bool TelnetCaller::dial(uint16_t port, std::chrono::milliseconds limit) {
    write_file(dir_ + "/caller.exp", caller_script);
    const long tries = limit.count() / 100 + 1;
    std::vector<std::string> argv = {"expect", "-f", dir_ + "/caller.exp", std::to_string(port),
                                     std::to_string(tries)};
    Child::Options options;
    options.env["TERM"] = terminal_type_;
    if (tracing_) {
        // the client runs the commands of its start-up file for the host it dials, before the
        // first byte of the call
        write_file(dir_ + "/.telnetrc", "127.0.0.1 toggle options\n");
        options.env["HOME"] = dir_;
        argv.push_back(dir_ + "/telnet-options.trace");
    }
    expect_ = std::make_unique<Child>(argv, options);
    return eventually(
               [&] {
                   pump();
                   return in_session_ || expect_->status().has_value();
               },
               limit + 5s) &&
           in_session_;
}

void TelnetCaller::pump() {
    if (!expect_) return;
    const std::string& out = expect_->output();
    if (!in_session_) {
        std::size_t at = out.find(connected_mark);
        if (at == std::string::npos) return;
        in_session_ = true;
        consumed_ = at + connected_mark.size();
    }
    if (closed_ || consumed_ >= out.size()) return;
    std::string piece = out.substr(consumed_);
    consumed_ = out.size();
    // the client's own closing words are no part of the call
    for (std::string_view mark : {closed_mark, foreign_close}) {
        std::size_t at = piece.find(mark);
        if (at != std::string::npos) {
            piece.erase(at);
            closed_ = true;
        }
    }
    received_ += piece;
    screen_.feed(piece);
}

void TelnetCaller::type(const std::string& bytes) {
    // keys typed after the line is gone are lost, as they would be for the user; the test finds
    // out from what the caller sees
    if (expect_ && !expect_->status()) {
        try {
            expect_->write(bytes);
        } catch (const std::runtime_error&) {
        }
    }
}

std::string TelnetCaller::screen_text() {
    pump();
    std::string text;
    for (const std::string& row : screen_.rows()) text += row + "\n";
    return text;
}

bool TelnetCaller::sees(const std::string& text, std::chrono::milliseconds limit) {
    const std::string shown = without_trailing_blanks(text);
    return eventually([&] { return screen_text().find(shown) != std::string::npos; }, limit);
}

const std::string& TelnetCaller::received() {
    pump();
    return received_;
}

bool TelnetCaller::received_at_least(std::size_t count, std::chrono::milliseconds limit) {
    return eventually([&] { return received().size() >= count; }, limit);
}

void TelnetCaller::hang_up() {
    pump();
    closed_ = true;  // what follows is the client talking to its user
    // the client's escape character, Ctrl-], gives its command prompt
    const std::size_t from = expect_->output().size();
    type("\x1d");
    eventually([&] { return expect_->output().find("telnet>", from) != std::string::npos; }, 5s);
    // the command line is read up to its line feed
    type("quit\n");
}

std::vector<std::string> TelnetCaller::options_received() {
    std::vector<std::string> received;
    if (!tracing_ || !expect_ || !expect_->wait_exit(10s)) return received;
    std::string trace = read_file(dir_ + "/telnet-options.trace");
    // the client's last words may follow its last option without a line end
    if (std::size_t at = trace.find(foreign_close); at != std::string::npos) trace.erase(at);
    constexpr std::string_view mark = "RCVD ";
    for (std::size_t at = 0; at < trace.size();) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        if (trace.compare(at, mark.size(), mark) == 0)
            received.push_back(trace.substr(at + mark.size(), end - at - mark.size()));
        at = end + 1;
    }
    return received;
}

bool TelnetCaller::line_closed(std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            pump();
            return closed_ || (expect_ && expect_->status().has_value());
        },
        limit);
}

}  // namespace e2e
