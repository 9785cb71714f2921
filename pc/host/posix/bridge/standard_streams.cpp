// Standard output and error on a POSIX host: descriptors 1 and 2, told apart by their device and
// inode, a terminal by its device number.
#include "pc/host/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "pc/host/posix/files.h"

namespace pc::host {

namespace {

struct DescriptorIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    dev_t special = 0;  // the device number of a terminal
    bool operator==(const DescriptorIdentity&) const = default;
};

DescriptorIdentity identity(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_rdev};
}

DescriptorIdentity identity_of_fd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? identity(st) : DescriptorIdentity{};
}

DescriptorIdentity identity_of_path(const std::string& path) {
    // /dev/tty is whatever terminal controls us, which is standard output's when that is one
    if (path == "/dev/tty" && isatty(STDOUT_FILENO)) return identity_of_fd(STDOUT_FILENO);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? identity(st) : DescriptorIdentity{};
}

int descriptor(StandardStream stream) {
    return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool stream_is_open(StandardStream stream) {
    return identity_of_fd(descriptor(stream)).known;
}

bool stream_is_terminal(StandardStream stream) {
    return isatty(descriptor(stream));
}

const char* terminal_noun() {
    return "terminal";
}

bool line_writes_to(const LineSetting& setting, StandardStream stream) {
    const int fd = descriptor(stream);
    const DescriptorIdentity out = identity_of_fd(fd);
    switch (setting.kind) {
        case LineSetting::Kind::stdio:
            return fd == STDOUT_FILENO || (out.known && identity_of_fd(STDOUT_FILENO) == out);
        case LineSetting::Kind::socket:
            return out.known && identity_of_fd(setting.fd) == out;
        case LineSetting::Kind::tty: {
            const DescriptorIdentity device = identity_of_path(setting.device);
            return out.known && device.known && device.special != 0 && device.special == out.special;
        }
        default:
            return false;
    }
}

std::shared_ptr<HostOutput> standard_error_output() {
    return std::make_shared<posix::DescriptorOutput>(STDERR_FILENO);
}

std::string default_shell() {
    const char* shell = std::getenv("SHELL");
    return shell && *shell ? shell : "/bin/sh";
}

bool comspec_is_a_host_path() {
    return false;  // POSIX has no COMSPEC of its own: one that is set is the sysop's, a DOS path
}

}  // namespace pc::host
