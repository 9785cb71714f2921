#include "build/drop_file_handover.h"

#include <memory>
#include <string>

#include "door/call/door32_sys.h"
#include "door/call/drop_files.h"
#include "pc/dos_kernel.h"
#include "pc/host_files.h"

pc::BoardHandover board_handover_from_drop_file(const char* first_argument) {
    pc::BoardHandover board;
    if (first_argument == nullptr) return board;

    // the name decides, by the same rules and in the same upper case as at door start-up
    std::string path(first_argument);
    for (char& c : path)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char node[3] = {' ', ' ', 0};
    if (drop_file_kind_for(path.c_str(), node) != DropFileKind::door32) return board;

    std::string host_path;
    if (pc::dos_resolve_path(path.c_str(), host_path) != 0) return board;
    // The host's files open a plain file only, and never wait in the open: a FIFO whose writer
    // never writes would hold the door here, before it boots, deaf to the signals that should end
    // it. Anything else hands nothing over, and the door's DOS refuses the drop file itself.
    pc::HostFailure failure{};
    const std::unique_ptr<pc::HostFile> file = pc::host_files().open(host_path, true, false, failure);
    if (!file) return board;
    char text[text_drop_max_bytes];
    std::size_t size = 0;
    while (size < sizeof text) {
        const int64_t n = file->read(text + size, sizeof text - size);
        if (n < 0) return board;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }

    const Door32Comm comm = door32_sys_comm(text, static_cast<uint16_t>(size));
    board.source = first_argument;
    board.type_number = comm.type;
    board.has_handle = comm.has_handle;
    board.handle = comm.handle;
    switch (comm.type) {
        case door32_comm_type::local:
            board.connection = pc::BoardHandover::Connection::local;
            break;
        case door32_comm_type::serial:
            board.connection = pc::BoardHandover::Connection::serial;
            break;
        case door32_comm_type::telnet:
            board.connection = pc::BoardHandover::Connection::telnet;
            break;
        default:
            board.connection = pc::BoardHandover::Connection::unknown;
            break;
    }
    board.baud = static_cast<uint32_t>(comm.baud);
    return board;
}
