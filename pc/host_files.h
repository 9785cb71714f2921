// Files on the host, as the machine's DOS and its tools reach them: open, read, write, seek,
// truncate and byte locks on an open file; a directory's names, the kind of a path, the real path
// behind one, the working directory. The machine declares the service; the build's host
// implements it (pc/host/posix/files.cpp). Paths are the host's, in UTF-8; offsets and sizes are
// 64-bit everywhere. What DOS makes of it (error numbers, sharing modes, drives, names without
// regard to case) is the machine's own, in pc/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/host_error.h"

namespace pc {

// Which file an open one is: two opens of the same file have the same identity.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class HostFile {
  public:
    // Closes the file; the locks this open holds go with it.
    virtual ~HostFile() = default;

    FileIdentity identity() const { return identity_; }

    // Up to `size` bytes from the position: the count, 0 at the end, -1 when the host failed.
    virtual int64_t read(void* buffer, std::size_t size) = 0;
    // Up to `size` bytes at the position: the count (0: the disk is full), -1 when the host
    // failed, with `failure` saying how.
    virtual int64_t write(const void* data, std::size_t size, HostFailure& failure) = 0;
    // The position, and moving it (to `offset` from the start); -1 when the host failed.
    virtual int64_t position() = 0;
    virtual int64_t set_position(int64_t offset) = 0;
    // The file's size now, -1 when the host failed.
    virtual int64_t size() = 0;
    // The file ends at `length`.
    virtual bool truncate(int64_t length) = 0;

    // A shared lock on the byte at `offset`, held by this open (not by the process: it goes with
    // this open alone, and a child program never inherits it); false when another open holds an
    // exclusive one there, or the host cannot lock.
    virtual bool lock_shared(int64_t offset) = 0;
    virtual void unlock(int64_t offset) = 0;
    // Whether any other open, of this process or another, holds a lock on the byte at `offset`
    // (true when the host cannot tell).
    virtual bool locked_elsewhere(int64_t offset) = 0;

  protected:
    FileIdentity identity_;
};

enum class PathKind { none, directory, file, other };

class HostFiles {
  public:
    virtual ~HostFiles() = default;

    // Opens the regular file at `path` for reading, writing or both (never creating it) without
    // ever waiting: a FIFO, a device or a directory is refused as access_denied before it is
    // opened. nullptr with `failure` saying why.
    virtual std::unique_ptr<HostFile> open(const std::string& path, bool read, bool write,
                                           HostFailure& failure) = 0;
    // What is at `path`: following symbolic links, or the link itself when `follow` is false.
    virtual PathKind kind(const std::string& path, bool follow = true) = 0;
    // Every name in the directory `dir` ("." and ".." among them); false when it cannot be read.
    virtual bool list_directory(const std::string& dir,
                                const std::function<void(const char* name)>& each) = 0;
    // The path with every symbolic link and "." or ".." resolved; false when it does not exist.
    virtual bool real_path(const std::string& path, std::string& real) = 0;
    // The process's working directory ("/" when the host cannot say).
    virtual std::string current_directory() = 0;

    // Appends `text` to the file at `path` in one piece (lines of several processes never mix),
    // creating it when it is missing; only a regular file, opened without waiting. False when
    // not all of it was written.
    virtual bool append(const std::string& path, const std::string& text, HostFailure& failure) = 0;
};

// Somewhere the machine writes text (the sysop's notices: the host's standard error, a test's
// pipe).
class HostOutput {
  public:
    virtual ~HostOutput() = default;
    // The whole of it; false when the host took less.
    virtual bool write(const char* data, std::size_t size) = 0;
};

// The files of the host the program was built for.
HostFiles& host_files();

}  // namespace pc
