// quarvel-tape: a TAPE.EXE for Linux. The door runs it as "TAPE.EXE SRS FILE /T\DIR /LVOLUME"; it
// restores FILE from the volume into DIR and ends with status 0 exactly when the file is there.
#include <cstdio>
#include <string>

#include "tools/lib/tape_restore.h"

namespace {

// Under the door this goes to the sysop's screen only (the door keeps a child's output local).
void say(const std::string& text) {
    std::fprintf(stderr, "TAPE: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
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
