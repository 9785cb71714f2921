// quarvel-tape: the tape program's restore command, "TAPE.EXE SRS FILE /T\DIR /LVOLUME".
#pragma once

#include <cstdint>
#include <string>

#include "tools/lib/tape_library.h"

namespace tools {

struct TapeCommand {
    std::string file;                      // FILE as the door passes it
    std::string target_dir;                // DIR, a DOS path (drive letters through QUARVEL_DRIVE_x)
    std::string volume;                    // VOLUME after /L, all of it
    const char* library_option = nullptr;  // --library DIR
    const char* wait_option = nullptr;     // --wait SECONDS
};

// Reads the argument list (argv[0] is the program's own name). The command word and the switch
// letters are taken without regard to case, as DOS programs do; --library and --wait may stand
// anywhere. False with a message (and the usage text) when it is malformed.
bool parse_tape_command(int argc, char** argv, TapeCommand& command, std::string& message);
extern const char* const tape_usage;

// The host directory of the DOS path after /T: "\DOWNLOAD" is DOWNLOAD at the root of the
// current drive, and a drive letter may be given after the backslash ("\D:\FILES").
Status resolve_target_dir(const std::string& dos_dir, std::string& host_dir, std::string& message);

// Restores `file` from the volume into `host_dir`: the file is written unnamed and linked into
// place only when whole and checked (a compressed volume is read to its end for that), so the
// directory never holds half a file, nor one that failed its check. A file of that name already
// there is kept: when it holds the same bytes the restore counts as done, otherwise it is refused.
// `progress` receives messages meant for the sysop while the restore goes on (waiting for a busy
// volume); `message` the outcome.
Status restore_from_volume(const std::string& volume_path, const std::string& volume, const std::string& file,
                           const std::string& host_dir, int64_t wait_ms, void (*progress)(const std::string&),
                           std::string& message);

// The whole command: library, volume, target, restore.
Status run_tape_command(const TapeCommand& command, void (*progress)(const std::string&),
                        std::string& message);

}  // namespace tools
