// The board's hand-over on a Windows host: DOOR32.SYS names a SOCKET the door inherited.
#include "pc/host/board_handover.h"

#include <winsock2.h>

#include "pc/host/line/windows/sockets.h"

namespace pc {

bool board_connection_setting(const BoardHandover& board, LineSetting& setting, std::string& message) {
    const std::string handle = "the caller's handle " + std::to_string(board.handle);
    int type = 0;
    std::string why;
    if (!socket_type(board.handle, type, why)) {
        message = handle + " is not a socket of this program: " + why;
        if (board.connection == BoardHandover::Connection::serial)
            message += "; QUARVEL_COM1=COMn names a serial caller's port";
        return false;
    }
    if (type != SOCK_STREAM) {
        message = handle + " is a socket but no stream (type " + std::to_string(type) + ")";
        return false;
    }
    setting.kind = LineSetting::Kind::socket;
    setting.fd = board.handle;
    // the board has negotiated with a telnet caller already; a serial link on a socket (a modem
    // server) carries its bytes as they are
    setting.telnet = board.connection == BoardHandover::Connection::telnet;
    return true;
}

}  // namespace pc
