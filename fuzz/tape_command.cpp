// quarvel-tape's command line as the door (or anyone) hands it over: arguments split at NUL
// bytes. A command that is refused says why; one that parses has its /T directory resolve inside
// the drives and its /L volume inside the tape library, never outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/dos_drives.h"
#include "tools/lib/tape_restore.h"

namespace {

bool within(const std::string& path, const std::string& root) {
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir =
        make_dos_drives({"/tapes/", "/tapes/BACKUP01.tar", "/tapes/backup02.ZIP", "/tapes/Tape3"});
    InDoorDirectory in_door(dir);
    std::vector<std::string> args{"TAPE.EXE"};
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    args.push_back(arg);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    tools::TapeCommand command;
    std::string message;
    if (!tools::parse_tape_command(static_cast<int>(args.size()), argv.data(), command, message)) {
        if (message.empty()) std::abort();
        return 0;
    }
    std::string host_dir;
    if (tools::resolve_target_dir(command.target_dir, host_dir, message) == tools::Status::ok &&
        !on_a_drive(dir, host_dir)) {
        std::abort();  // the directory escaped the drives
    }
    std::string volume_path;
    if (tools::find_volume(dir + "/tapes", command.volume, volume_path, message) == tools::Status::ok &&
        (!within(volume_path, dir + "/tapes") ||
         volume_path.find('/', dir.size() + 7) != std::string::npos)) {
        std::abort();  // a volume outside the library
    }
    char form[12];
    tools::eight_three_form(command.file, form);
    return 0;
}
