#include "app/restore_command.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "door/io/output.h"
#include "pc/dos.h"
#include "pc/pc.h"

namespace {

constexpr const char* const configuration_file_name = "quarvel.cfg";
constexpr const char* const tape_program_name = "TAPE.EXE";
constexpr const char* const restore_command_word = "SRS";
constexpr const char* const target_prefix = "/T\\";
constexpr const char* const volume_prefix = "/L";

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

bool ConfigurationParser::take_line() {
    char* target = lines_taken_ == 0 ? configuration_.tape_program_dir : configuration_.restore_dir;
    std::size_t length = lines_.length();
    while (length > 0 && (lines_.line()[length - 1] == ' ' || lines_.line()[length - 1] == '\t')) --length;
    if (lines_taken_ == 1 && length == 0 && !lines_.overlong()) return false;  // a blank line before line 2
    if (lines_.overlong()) unusable_ = true;
    std::memcpy(target, lines_.line(), length);
    target[length] = 0;
    ++lines_taken_;
    return lines_taken_ == 2;
}

bool ConfigurationParser::feed(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (lines_.put(bytes[i]) && take_line()) return true;
    }
    return false;
}

ConfigurationRead ConfigurationParser::finish() {
    if (lines_taken_ < 2 && lines_.finish()) take_line();
    // without line 2 the restore would go into the root of the drive and be reported a success
    if (lines_taken_ < 2) unusable_ = true;
    return unusable_ ? ConfigurationRead::unusable : ConfigurationRead::ok;
}

ConfigurationRead parse_configuration(const uint8_t* bytes, std::size_t count, Configuration& configuration) {
    configuration = Configuration{};
    ConfigurationParser parser(configuration);
    parser.feed(bytes, count);
    return parser.finish();
}

ConfigurationRead read_configuration(Configuration& configuration) {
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
        if (got == 0 || parser.feed(window, got) || parser.ended()) break;
    }
    pc::dos::close(handle);
    ConfigurationRead result = parser.finish();
    return read_failed ? ConfigurationRead::cannot_be_opened : result;
}

void build_restore_command(const Configuration& configuration, const char* file_name, const char* volume_name,
                           RestoreCommand& command) {
    std::snprintf(command.program_path, sizeof command.program_path, "%s%s", configuration.tape_program_dir,
                  tape_program_name);
    std::snprintf(command.target_argument, sizeof command.target_argument, "%s%s", target_prefix,
                  configuration.restore_dir);
    std::snprintf(command.volume_argument, sizeof command.volume_argument, "%s%s", volume_prefix,
                  volume_name);
    command.argv[0] = tape_program_name;
    command.argv[1] = restore_command_word;
    command.argv[2] = file_name;
    command.argv[3] = command.target_argument;
    command.argv[4] = command.volume_argument;
    command.argv[5] = nullptr;
}

RestoreResult run_restore(const Configuration& configuration, const char* file_name, const char* volume_name,
                          TapeRun* run) {
    RestoreCommand command;
    build_restore_command(configuration, file_name, volume_name, command);
    int error_number = 0;
    int status = pc::dos::spawn(command.program_path, command.argv, error_number);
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
    failure_report(status < 0, error_number);
    return RestoreResult::failed;
}
