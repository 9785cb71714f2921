#include "pc/host/board_handover.h"

#include "pc/uart16550.h"

namespace pc {

namespace {

constexpr uint32_t lowest_board_baud = 300;

}  // namespace

bool board_rate_runs(uint32_t baud) {
    return baud >= lowest_board_baud && baud <= uart_max_baud;
}

bool board_line_setting(const BoardHandover& board, LineSetting& setting, bool& wired, std::string& message) {
    wired = false;
    setting = LineSetting{};
    switch (board.connection) {
        case BoardHandover::Connection::none:
        case BoardHandover::Connection::local:
            return true;
        case BoardHandover::Connection::unknown:
            message =
                "comm type " + std::to_string(board.type_number) +
                " is none of 0 (local), 1 (serial) and 2 (telnet); QUARVEL_COM1 can name the caller's line";
            return false;
        case BoardHandover::Connection::serial:
        case BoardHandover::Connection::telnet:
            break;
    }
    if (!board.has_handle) {
        message = "comm type " + std::to_string(board.type_number) + " needs the caller's handle on line 2";
        return false;
    }
    if (board_rate_runs(board.baud)) setting.baud = board.baud;
    if (!board_connection_setting(board, setting, message)) return false;
    wired = true;
    return true;
}

}  // namespace pc
