// DOS paths on the host: drive letters name host directories, both slashes separate, and every
// component is found without regard to case, so a door that opens "quarvel.cfg" finds QUARVEL.CFG.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_kernel.h"
#include "pc/host_files.h"

namespace pc {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(const char* a, const std::string& b) {
    std::size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return a[i] == '\0' && i == b.size();
}

// The host directory behind a drive, without a trailing slash ("" is the host root). False for a
// drive that is not mapped.
bool drive_root(char letter, std::string& root) {
    const char name[] = {'Q', 'U', 'A', 'R', 'V', 'E', 'L', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    const char* dir = std::getenv(name);
    if (dir == nullptr || dir[0] == '\0') {
        if (letter != 'C') return false;
        dir = "/";
    }
    // getcwd names the real directory, so a drive given through a symbolic link is taken where
    // it really lies; otherwise a door started on it would not find itself on that drive.
    if (!host_files().real_path(dir, root)) root = dir;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return true;
}

std::string working_directory() {
    return host_files().current_directory();
}

bool lies_within(const std::string& path, const std::string& root) {
    if (root.empty()) return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// The current drive is the one whose directory holds the working directory (the deepest such),
// C: when none does: a board that maps D: to its own directory and starts the door there has D:
// as the drive of "\".
char current_drive(const std::string& cwd) {
    char best = 'C';
    std::size_t best_length = 0;
    bool found = false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root;
        if (!drive_root(letter, root) || !lies_within(cwd, root)) continue;
        if (!found || root.size() > best_length || (root.size() == best_length && letter == 'C')) {
            best = letter;
            best_length = root.size();
            found = true;
        }
    }
    return best;
}

bool is_directory(const std::string& path) {
    return host_files().kind(path.empty() ? "/" : path) == PathKind::directory;
}

// The entry of `dir` that spells `name`: the exact spelling when it exists, else the first entry
// (in byte order, so the choice never depends on the directory's order) that matches without
// regard to case. Empty when none does.
std::string find_entry(const std::string& dir, const std::string& name) {
    HostFiles& host = host_files();
    if (host.kind(dir + "/" + name, false) != PathKind::none) return name;
    std::string best;
    host.list_directory(dir.empty() ? "/" : dir, [&](const char* entry) {
        if (!same_name(entry, name)) return;
        if (best.empty() || std::strcmp(entry, best.c_str()) < 0) best = entry;
    });
    return best;
}

// Splits a host path below `floor` into its components.
std::vector<std::string> components_below(const std::string& path, const std::string& floor) {
    std::vector<std::string> parts;
    const std::string below = path.substr(floor.size());
    for (std::size_t at = 0; at < below.size();) {
        std::size_t next = below.find('/', at + 1);
        if (next == std::string::npos) next = below.size();
        if (next > at + 1) parts.push_back(below.substr(at + 1, next - at - 1));
        at = next;
    }
    return parts;
}

}  // namespace

int dos_resolve_path(const char* dos_path, std::string& host_path, dos::OpenFailure* failure) {
    // what stopped the path, for the sysop: where it got to on the host and why it went no further
    auto refuse = [&](int error, std::string reached, std::string reason) {
        if (failure != nullptr) *failure = {std::move(reached), std::move(reason)};
        return error;
    };
    if (dos_path == nullptr || dos_path[0] == '\0')
        return refuse(dos::error::file_not_found, "", "no file was named");
    const std::string cwd = working_directory();
    const char* p = dos_path;

    char drive = current_drive(cwd);
    bool explicit_drive = false;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        drive = fold(p[0]);
        explicit_drive = true;
        p += 2;
    }
    std::string root;
    if (!drive_root(drive, root)) {
        const std::string letter(1, drive);
        return refuse(
            dos::error::path_not_found, "",
            "drive " + letter + ": is not mapped (set QUARVEL_DRIVE_" + letter + " to its host directory)");
    }

    // `floor` is where ".." stops (DOS has nothing above a drive's root); `parts` are the
    // components below it, already spelled as on the host.
    std::string floor = root;
    std::vector<std::string> parts;
    if (!is_separator(*p)) {
        if (lies_within(cwd, root)) {
            parts = components_below(cwd, root);
        } else if (!explicit_drive) {
            // The door's files live in its working directory even when no drive holds it; ".."
            // then stops there, so a relative path never climbs into the host's directories
            // outside the drives.
            floor = cwd;
            while (!floor.empty() && floor.back() == '/') floor.pop_back();
        }
        // else "D:NAME" with the working directory elsewhere: D:'s own current directory is
        // its root, since nothing here changes it.
    }

    auto directory = [&] {
        std::string dir = floor;
        for (const std::string& part : parts) dir += "/" + part;
        return dir;
    };
    while (*p != '\0') {
        while (is_separator(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
        if (p == start) break;
        const std::string name(start, p);
        if (name == ".") continue;
        if (name == "..") {
            if (parts.empty())
                return refuse(dos::error::path_not_found, directory(),
                              "\"..\" leads above the root of its drive");
            parts.pop_back();
            continue;
        }
        const char* rest = p;
        while (is_separator(*rest)) ++rest;
        const bool last = *rest == '\0';
        const std::string dir = directory();
        if (!is_directory(dir))
            return refuse(dos::error::path_not_found, dir.empty() ? "/" : dir, "no such directory");
        std::string found = find_entry(dir, name);
        if (found.empty()) {
            if (!last) return refuse(dos::error::path_not_found, dir + "/" + name, "no such directory");
            found = name;  // a file about to be created keeps its spelling
        }
        parts.push_back(found);
    }
    host_path = directory();
    if (host_path.empty()) host_path = "/";
    return 0;
}

}  // namespace pc
