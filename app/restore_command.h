// The restore command: quarvel.cfg, and running the sysop's tape program for one file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/catalogue.h"

// Lines 1 and 2 of quarvel.cfg.
struct Configuration {
    char tape_program_dir[catalogue_line_capacity + 1] = {};  // "" or ending in a backslash
    char restore_dir[catalogue_line_capacity + 1] = {};       // handed on after "/T\"
};

enum class ConfigurationRead { ok, cannot_be_opened, unusable };

// Reads the configuration from its bytes, window by window. Every DOS line end counts (CR LF, a
// lone CR, a lone LF); blank lines between line 1 and line 2 are passed over, since an empty
// restore directory would be the root of the drive; blanks and tabs at the end of a line are not
// part of it. A line longer than the 40 characters the command has room for makes the
// configuration unusable rather than silently cut, and so does a file that ends before line 2.
class ConfigurationParser {
  public:
    explicit ConfigurationParser(Configuration& configuration) : configuration_(configuration) {}
    // True once both lines are read.
    bool feed(const uint8_t* bytes, std::size_t count);
    ConfigurationRead finish();
    bool ended() const { return lines_.ended(); }

  private:
    bool take_line();
    Configuration& configuration_;
    TextLines lines_;
    int lines_taken_ = 0;
    bool unusable_ = false;
};

// The same on bytes in memory.
ConfigurationRead parse_configuration(const uint8_t* bytes, std::size_t count, Configuration& configuration);

// Reads quarvel.cfg from the current directory.
ConfigurationRead read_configuration(Configuration& configuration);

// The command line, in fixed buffers of 50 bytes: 40 characters of configuration and the longest
// prefix always fit.
constexpr std::size_t restore_argument_capacity = 50;
struct RestoreCommand {
    char program_path[restore_argument_capacity] = {};
    char target_argument[restore_argument_capacity] = {};  // "/T\" and the restore directory
    char volume_argument[restore_argument_capacity] = {};  // "/L" and the whole volume name
    const char* argv[6] = {};                              // TAPE.EXE SRS file /T.. /L.. and a null
};
void build_restore_command(const Configuration& configuration, const char* file_name, const char* volume_name,
                           RestoreCommand& command);

// stopped: a stop request (Ctrl-Break, SIGTERM) came while the tape program ran, which it ended
// too; nothing is reported, since the call ends as a stop.
enum class RestoreResult { restored, failed, stopped };

// Runs the tape program and waits for it; the door's interrupt routines stay live meanwhile. On
// failure the report has been sent: caller and local screen see the two texts with eight bells
// between them, the local screen alone the name of a start failure.
// What the tape program did, for the call log: its exit status, or the name of the reason it
// could not be started ("start-failed" for a number without a name).
struct TapeRun {
    int status = 0;
    const char* start_error = nullptr;
};
RestoreResult run_restore(const Configuration& configuration, const char* file_name, const char* volume_name,
                          TapeRun* run = nullptr);
