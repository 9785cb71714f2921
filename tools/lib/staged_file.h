// A file that is written where it is to go, but that no one sees under a name until it is whole.
// On Linux an unnamed file of the directory (O_TMPFILE) is linked into place when done; where the
// file system has no unnamed files, a hidden PREFIX-XXXXXX file stands in, locked while it is
// filled, so the next run can tell one that a killed run left behind and remove it. On Windows the
// stand-in is a hidden file that no one else may open while it is filled and that the system
// deletes should the program end before it is placed.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

class StagedFile {
  public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // `prefix` names the stand-in files, e.g. ".TAPE". On POSIX the file gets the permissions the
    // umask leaves of 0666.
    bool create(const std::string& dir, const char* prefix, std::string& message);
    // The C runtime's descriptor of the file, open for reading and writing.
    int fd() const { return fd_; }
    bool named() const { return !path_.empty(); }

    // Sets the date and puts the data on disk.
    bool finish(bool has_mtime, int64_t mtime, std::string& message);
    enum class Placement { done, exists, failed };
    // Gives the file the name `target`, never over an existing entry: `exists` when something
    // bears the name already, `failed` with the host's reason.
    Placement link_as(const std::string& target, std::string& error);
    // Gives the file the name `target` in one step, replacing whatever bore it.
    bool replace(const std::string& target, std::string& error);

  private:
    void forget_name();

    int fd_ = -1;
    std::string dir_, prefix_, path_;  // path_: the stand-in's name, while there is one
};

// Removes the stand-in files named PREFIX-XXXXXX in `dir` that no running program holds.
void remove_stale_staged_files(const std::string& dir, const char* prefix);

// When the program is told to stop (SIGINT, SIGTERM and SIGHUP: the door ending, the sysop's
// Ctrl-C; the console's control events on Windows) the file being filled is removed before the
// program ends (where it had to have a name at all).
void install_cleanup_handlers();

}  // namespace tools
