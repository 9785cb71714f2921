// What the DOS path rules (pc/dos_path.cpp) ask of the host: one file per host implements it
// (pc/host/posix/dos_path_host.cpp, pc/host/windows/dos_path_host.cpp). Host paths are UTF-8 and
// use '/' between components while the rules work on them; host_form gives a path back in the
// host's own spelling.
#pragma once

#include <string>
#include <vector>

namespace pc::dos_path_host {

// An environment variable; false when it is not set.
bool environment(const char* name, std::string& value);
// The host directory a drive is mapped to, named in full ("/" stands for the host's root).
std::string drive_directory(const std::string& dir);
std::string working_directory();
bool is_directory(const std::string& path);
// Whether anything bears the name (a link is not followed).
bool entry_exists(const std::string& path);
// The names in `dir`, in the host's order; false when it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>& names);
std::string host_form(std::string path);

}  // namespace pc::dos_path_host
