// QUARVEL.CFG's two lines and the tape program's command built from them, without the machine:
// the door reads the file through DOS (app/restore_command.cpp); the sysop's check reads it from
// the host.
#include <cstdio>
#include <cstring>

#include "app/restore_command.h"

namespace {

constexpr const char* const tape_program_name = "TAPE.EXE";
constexpr const char* const restore_command_word = "SRS";
constexpr const char* const target_prefix = "/T\\";
constexpr const char* const volume_prefix = "/L";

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
