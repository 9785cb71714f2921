// The program's own standard output and error as the host has them, for what is decided before
// the machine boots: whether the sysop's terminal is there, whether the caller's line is one of
// them, where the sysop's notices go, and the sysop's shell. Written once per host with the same
// names: pc/host/posix/bridge/standard_streams.cpp, pc/host/windows/bridge/standard_streams.cpp.
#pragma once

#include <memory>
#include <string>

#include "pc/host/line/line_setting.h"
#include "pc/host_files.h"

namespace pc::host {

enum class StandardStream { output, error };

// Whether the stream is open, something the program may write to.
bool stream_is_open(StandardStream stream);

// Whether the stream is a terminal the sysop sees: a tty on POSIX, a console on Windows.
bool stream_is_terminal(StandardStream stream);
// What the sysop's terminal is called here, for messages: "terminal", or "console" on Windows.
const char* terminal_noun();

// Whether the caller's line of `setting` writes where `stream` goes: the same file, pipe, socket
// or terminal.
bool line_writes_to(const LineSetting& setting, StandardStream stream);

// The host's standard error, where the machine writes the sysop's notices when nobody is at the
// screen.
std::shared_ptr<HostOutput> standard_error_output();

// The sysop's shell by its host path, for a DOS environment that has no COMSPEC: $SHELL or
// /bin/sh on POSIX; on Windows the host's own COMSPEC (empty when it is set empty), or the
// system's cmd.exe when it has none.
std::string default_shell();

// Whether the host's COMSPEC is its own, a host path (Windows sets it for every program), rather
// than a DOS path the sysop set for the door (POSIX has none of its own).
bool comspec_is_a_host_path();

}  // namespace pc::host
