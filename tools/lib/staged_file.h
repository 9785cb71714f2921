// A file that is written where it is to go, but that no one sees under a name until it is whole:
// an unnamed file of the directory (O_TMPFILE) that is linked into place when done. Where the
// file system has no unnamed files, a hidden PREFIX-XXXXXX file stands in, locked while it is
// filled, so the next run can tell one that a killed run left behind and remove it.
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

    // `prefix` names the stand-in files, e.g. ".TAPE". The file gets the permissions the umask
    // leaves of 0666.
    bool create(const std::string& dir, const char* prefix, std::string& message);
    int fd() const { return fd_; }
    bool named() const { return !path_.empty(); }

    // Sets the date and puts the data on disk.
    bool finish(bool has_mtime, int64_t mtime, std::string& message);
    // Gives the file the name `target`, never over an existing entry. 0, or the errno (EEXIST
    // when something bears the name already).
    int link_as(const std::string& target);
    // Gives the file the name `target` in one step, replacing whatever bore it. 0 or the errno.
    int replace(const std::string& target);

  private:
    void forget_name();

    int fd_ = -1;
    std::string dir_, prefix_, path_;  // path_: the stand-in's name, while there is one
};

// Removes the stand-in files named PREFIX-XXXXXX in `dir` that no running program holds.
void remove_stale_staged_files(const std::string& dir, const char* prefix);

// For a signal handler: removes the stand-in file being filled, if there is one. Safe to call
// from a handler.
void remove_staged_file_on_signal();

}  // namespace tools
