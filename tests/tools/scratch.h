// Test fixtures for the tape tools: a scratch directory, tape volumes built member by member with
// libarchive, and running the built programs.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "tools/lib/archive_dates.h"

namespace test {

using ::read_file;
using ::write_file;

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string mkdir(const std::string& name) const {
        std::filesystem::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

inline bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The names in a directory, sorted (dot files included: a temporary file left behind shows).
inline std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

enum class VolumeFormat { tar, tar_gz, zip, zip_stored, cpio };

// A tape volume built from members: `volume(VolumeFormat::zip).file("DOCS/README.TXT", "...")`.
class VolumeBuilder {
  public:
    explicit VolumeBuilder(VolumeFormat format) : format_(format) {}
    VolumeBuilder& file(const std::string& path, const std::string& data, int64_t mtime = 741'787'200) {
        members_.push_back({path, data, mtime, false});
        return *this;
    }
    VolumeBuilder& dir(const std::string& path) {
        members_.push_back({path, "", 741'787'200, true});
        return *this;
    }
    // A sparse file of `size` bytes: `data` at its start, a hole for the rest (tar only).
    VolumeBuilder& sparse(const std::string& path, const std::string& data, int64_t size) {
        members_.push_back({path, data, 741'787'200, false, size});
        return *this;
    }
    // Another name of the file stored as `target` (tar: a hard link without data).
    VolumeBuilder& hard_link(const std::string& path, const std::string& target) {
        members_.push_back({path, "", 741'787'200, false, -1, AE_IFREG, target});
        return *this;
    }
    VolumeBuilder& symlink(const std::string& path, const std::string& target) {
        members_.push_back({path, "", 741'787'200, false, -1, AE_IFLNK, "", target});
        return *this;
    }
    VolumeBuilder& fifo(const std::string& path) {
        members_.push_back({path, "", 741'787'200, false, -1, AE_IFIFO});
        return *this;
    }
    // A name of a file with `links` names in all, as cpio stores it: the data only with the name
    // that is given it.
    VolumeBuilder& cpio_name(const std::string& path, int64_t inode, unsigned links,
                             const std::string& data) {
        Member m{path, data, 741'787'200, false};
        m.inode = inode;
        m.links = links;
        members_.push_back(m);
        return *this;
    }
    // Writes the archive and returns its bytes.
    std::string write(const std::string& path) const {
        archive* a = archive_write_new();
        if (format_ == VolumeFormat::zip || format_ == VolumeFormat::zip_stored) {
            archive_write_set_format_zip(a);
            if (format_ == VolumeFormat::zip_stored)
                archive_write_set_format_option(a, "zip", "compression", "store");
        } else if (format_ == VolumeFormat::cpio) {
            archive_write_set_format_cpio_newc(a);
        } else {
            archive_write_set_format_pax_restricted(a);
            if (format_ == VolumeFormat::tar_gz) archive_write_add_filter_gzip(a);
        }
        archive_write_open_filename(a, path.c_str());
        for (const Member& m : members_) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, m.path.c_str());
            archive_entry_set_filetype(e, m.directory ? AE_IFDIR : m.type);
            if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
            if (!m.symlink.empty()) archive_entry_set_symlink(e, m.symlink.c_str());
            if (m.links > 0) {
                archive_entry_set_nlink(e, m.links);
                archive_entry_set_ino64(e, m.inode);
                archive_entry_set_dev(e, 1);
            }
            archive_entry_set_perm(e, m.directory ? 0755 : 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
            if (m.sparse_size >= 0) {
                archive_entry_set_size(e, m.sparse_size);
                archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(m.data.size()));
            }
            // an undated member would test something else than the test means to
            if (!tools::set_archive_entry_date(e, m.mtime))
                throw std::invalid_argument("this host's libarchive cannot hold the date " +
                                            std::to_string(m.mtime));
            archive_write_header(a, e);
            if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
            archive_entry_free(e);
        }
        archive_write_close(a);
        archive_write_free(a);
        return read_file(path);
    }

  private:
    struct Member {
        std::string path, data;
        int64_t mtime;
        bool directory;
        int64_t sparse_size = -1;
        unsigned type = AE_IFREG;
        std::string hardlink = "", symlink = "";
        unsigned links = 0;
        int64_t inode = 0;
    };
    VolumeFormat format_;
    std::vector<Member> members_;
};

inline VolumeBuilder volume(VolumeFormat format) {
    return VolumeBuilder(format);
}

// Runs a built program of the tree (out/NAME) with `args`, extra environment entries and a working
// directory; returns its exit status and what it wrote to stderr.
struct RunResult {
    int status = -1;
    std::string output;
};
inline RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, const std::string& cwd) {
    const char* out = std::getenv("QUARVEL_OUT");
    std::string program = std::string(out != nullptr ? out : ".") + "/" + name;
    std::string log = cwd + "/.run-output";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(name.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = read_file(log);
    unlink(log.c_str());
    return result;
}

}  // namespace test
