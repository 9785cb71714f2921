// quarvel-tape: a TAPE.EXE for Linux and Windows. The door runs it as "TAPE.EXE SRS FILE /T\DIR /LVOLUME"; it
// restores FILE from the volume into DIR and ends with status 0 exactly when the file is there.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lib/host.h"
#include "tools/lib/staged_file.h"
#include "tools/lib/tape_restore.h"

namespace {

// Under the door this goes to the sysop's screen only (the door keeps a child's output local).
void say(const std::string& text) {
    std::fprintf(stderr, "TAPE: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** raw_argv) {
    std::vector<std::string> arguments = tools::host::program_arguments(argc, raw_argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    char** argv = pointers.data();
    // the door never passes these: they are the sysop's
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(tools::tape_usage, stdout);
        std::fputs(
            "  exit status: 0 the file is in place, 1 usage, 2 no such volume, 3 the volume stayed\n"
            "  busy, 4 the file is not on the volume, 5 DIR refuses the file, 6 the volume is damaged\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quarvel-tape %s\n", QUARVEL_VERSION);
        return 0;
    }
    tools::TapeCommand command;
    std::string message;
    if (!tools::parse_tape_command(argc, argv, command, message)) {
        say(message);
        std::fputs(tools::tape_usage, stderr);
        return static_cast<int>(tools::Status::usage);
    }
    tools::install_cleanup_handlers();
    tools::Status status = tools::run_tape_command(command, say, message);
    say(message);
    return static_cast<int>(status);
}
