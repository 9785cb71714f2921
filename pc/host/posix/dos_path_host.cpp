#include "pc/dos_path_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pc::dos_path_host {

bool environment(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}

// getcwd names the real directory, so a drive given through a symbolic link is taken where it
// really lies; otherwise a door started on it would not find itself on that drive.
std::string drive_directory(const std::string& dir) {
    std::string root = dir;
    if (char* real = realpath(dir.c_str(), nullptr)) {
        root = real;
        std::free(real);
    }
    return root;
}

std::string working_directory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.empty() ? "/" : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
    closedir(d);
    return true;
}

std::string host_form(std::string path) {
    return path.empty() ? "/" : path;
}

}  // namespace pc::dos_path_host
