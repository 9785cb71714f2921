#include "app/restore_command.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "door/io/output.h"
#include "pc/dos.h"
#include "pc/pc.h"

namespace {

constexpr const char* const configuration_file_name = "quarvel.cfg";

constexpr const char* const report_start = "Error Restoring File...REPORT->";
constexpr const char* const report_end = " ERROR to your sysop IMMEDIATELY!";
constexpr uint8_t bell = 7;

struct StartFailureName {
    int number;
    const char* name;
};
constexpr StartFailureName start_failure_names[] = {
    {7, "E2BIG"}, {22, "EINVAL"}, {2, "ENOENT"}, {8, "ENOEXEC"}, {12, "ENOMEM"},
};

void four_bells() {
    for (int i = 0; i < 4; ++i) door_putc(bell);
}

// Through the program's standard output: the door's DOS hook keeps it on the local screen.
void write_standard_output(const char* text) {
    uint16_t put = 0;
    pc::dos::write(1, text, static_cast<uint16_t>(std::strlen(text)), put);
}

void failure_report(bool start_failed, int error_number) {
    door_puts_console(report_start);
    four_bells();
    // Only a failed start sets the error number; after a tape program that ran and ended non-zero
    // there is no cause to name, and a number left from earlier would name the wrong one.
    if (start_failed) {
        for (const StartFailureName& failure : start_failure_names) {
            // The numbers in the table differ, so at most one name is written. A number that is
            // not in it leaves the report without a cause.
            if (failure.number != error_number) continue;
            write_standard_output(failure.name);
            // the cause is on the local screen alone
            for (const char* text : {report_start, failure.name, report_end, "\n"}) pc::sysop_notice(text);
        }
    }
    four_bells();
    door_puts_console(report_end);
}

}  // namespace

ConfigurationRead read_configuration(Configuration& configuration) {
    // Emptied first, so a failed opening leaves no directories from an earlier read.
    configuration = Configuration{};
    int handle = -1;
    if (pc::dos::open(configuration_file_name, pc::dos::open_mode::read | pc::dos::open_mode::deny_none,
                      handle) != 0) {
        return ConfigurationRead::cannot_be_opened;
    }
    ConfigurationParser parser(configuration);
    uint8_t window[catalogue_line_capacity + 1];
    bool read_failed = false;
    for (;;) {
        uint16_t got = 0;
        if (pc::dos::read(handle, window, sizeof window, got) != 0) {
            read_failed = true;
            break;
        }
        // Stops at the end of the file, once both lines are taken, or at a Ctrl-Z; the rest of the
        // file is not read.
        if (got == 0 || parser.feed(window, got) || parser.ended()) break;
    }
    pc::dos::close(handle);
    // finish takes a last line that has no line end. It also runs after a read error, but its
    // result is then overruled below.
    ConfigurationRead result = parser.finish();
    return read_failed ? ConfigurationRead::cannot_be_opened : result;
}

RestoreResult run_restore(const Configuration& configuration, const char* file_name, const char* volume_name,
                          TapeRun* run) {
    RestoreCommand command;
    build_restore_command(configuration, file_name, volume_name, command);
    int error_number = 0;
    int status = door_run_child(command.program_path, command.argv, error_number);
    if (run != nullptr) {
        run->status = status;
        run->start_error = nullptr;
        if (status < 0) {
            run->start_error = "start-failed";
            for (const StartFailureName& failure : start_failure_names)
                if (failure.number == error_number) run->start_error = failure.name;
        }
    }
    if (status == 0) return RestoreResult::restored;
    // the stop reached the tape program too: its end is the stop's, not a failed restore
    if (door_state.stop_requested) return RestoreResult::stopped;
    failure_report(status < 0, error_number);
    return RestoreResult::failed;
}
