// Two drives for the fuzz targets that resolve DOS paths: C: and D: mapped to a scratch
// directory's C and D, with the board's directories on C: and the door's directory
// C:\DOORS\QUARVEL to run in.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Makes the drives (once); `extra` directories and empty files ("name/" is a directory) are made
// below the scratch directory as well. Returns the scratch directory.
inline std::string make_dos_drives(std::initializer_list<const char*> extra) {
    char pattern[] = "/tmp/fuzz-drives-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::string dir = pattern;
    for (const char* sub :
         {"/C/", "/C/PCB/", "/C/Download/", "/C/DOORS/", "/C/DOORS/QUARVEL/", "/D/", "/D/FILES/"})
        mkdir((dir + sub).c_str(), 0755);
    for (std::string sub : extra) {
        if (sub.back() == '/') {
            mkdir((dir + sub).c_str(), 0755);
        } else if (FILE* f = std::fopen((dir + sub).c_str(), "w")) {
            std::fclose(f);
        }
    }
    setenv("QUARVEL_DRIVE_C", (dir + "/C").c_str(), 1);
    setenv("QUARVEL_DRIVE_D", (dir + "/D").c_str(), 1);
    return dir;
}

// The door runs in its own directory on drive C; libFuzzer keeps its files relative to where it
// was started, so each input goes there and back.
class InDoorDirectory {
  public:
    explicit InDoorDirectory(const std::string& dir) {
        if (getcwd(home_, sizeof home_) == nullptr || chdir((dir + "/C/DOORS/QUARVEL").c_str()) != 0)
            std::abort();
    }
    ~InDoorDirectory() {
        if (chdir(home_) != 0) std::abort();
    }

  private:
    char home_[4096];
};

// Whether a host path lies in one of the two drives.
inline bool on_a_drive(const std::string& dir, const std::string& path) {
    for (const std::string& root : {dir + "/C", dir + "/D"}) {
        if (path.compare(0, root.size(), root) == 0 &&
            (path.size() == root.size() || path[root.size()] == '/'))
            return true;
    }
    return false;
}
