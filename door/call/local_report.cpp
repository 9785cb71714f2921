// Reports for the sysop alone: the text goes to the local screen and to the machine's notice.
#include "door/call/local_report.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "door/base/door_state.h"
#include "door/call/call_log.h"
#include "door/io/output.h"
#include "pc/dos.h"
#include "pc/pc.h"

namespace {

constexpr const char* bell_line = "\a\r\n";
constexpr const char* allocation_failed = "Unable to allocate memory\n";
constexpr const char* open_failed = "ERROR: Unable to open: ";
constexpr const char* read_failed = "Error reading: ";
constexpr const char* no_port_named = "ERROR: No port (COMn, COM0 or LOCAL) in: ";
constexpr const char* write_failed = "Error writing: ";
constexpr const char* line_end = "\r\n";
// After a failed open, on a line of its own: where the DOS path led on the host and why it could
// not be opened there. The path alone reads the same whether the file is missing, its drive was
// never mapped or another node holds it.
constexpr const char* host_detail = "On the host: ";

// Appends `text` to `out` (of `capacity` bytes, kept terminated), every byte outside printable
// ASCII as \xHH: host paths are the host's bytes, and the sysop's terminal must get none of them
// as a control.
void append_printable(char* out, std::size_t capacity, const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t length = std::strlen(out);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte >= 0x20 && byte <= 0x7E;
        if (length + (plain ? 1 : 4) >= capacity) break;
        if (plain) {
            out[length++] = c;
        } else {
            out[length++] = '\\';
            out[length++] = 'x';
            out[length++] = hex[byte >> 4];
            out[length++] = hex[byte & 0x0F];
        }
    }
    out[length] = 0;
}

}  // namespace

void door_report_why_not_opened() {
    const pc::dos::OpenFailure& failure = pc::dos::last_open_failure();
    if (failure.host_path.empty() && failure.reason.empty()) return;
    char detail[400] = {};
    if (!failure.host_path.empty()) {
        append_printable(detail, sizeof detail, failure.host_path);
        if (!failure.reason.empty()) append_printable(detail, sizeof detail, ": ");
    }
    append_printable(detail, sizeof detail, failure.reason);
    door_report_local("\r");  // after a message that ended in a bare LF, as the USERS file's do
    door_report_local(host_detail);
    door_report_local(detail);
    door_report_local(line_end);
}

void door_report_local(const char* text) {
    local_write(text);
    pc::sysop_notice(text);
    door_log_note_report(text);
}

void door_report_file_error(int kind, const char* path) {
    door_report_local(bell_line);
    if (kind == file_error::allocation) {
        door_report_local(allocation_failed);
        return;
    }
    if (kind == file_error::write) {
        // at shut-down: the image stays, and the exit message follows on a line of its own
        door_report_local(write_failed);
        door_report_local(path ? path : "");
        door_report_local(line_end);
        return;
    }
    door_report_local(kind == file_error::open      ? open_failed
                      : kind == file_error::no_port ? no_port_named
                                                    : read_failed);
    door_report_local(path ? path : "");
    if (kind == file_error::open) {
        door_report_local(line_end);
        door_report_why_not_opened();
    }
    pc::dos::release(door_state.drop_image);
    door_state.drop_image = nullptr;
}
