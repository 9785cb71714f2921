/*
 * Runs other programs for the tests and supplies the small path, file, port and waiting helpers
 * around them. run() blocks until a program ends and returns all it printed, while Child leaves
 * the program running and lets the test feed it, collect its output and signal it. Both fork and
 * then go through exec_or_die. Child keeps the exit status once it has been collected, and its
 * later calls consult that before touching the process id.
 */
#include "e2e/harness/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

// Checks about every 10 ms, so the condition runs many times and must bear repeating. It is tried
// once more after the deadline, so a change during the last sleep still counts.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Strips spaces only, not tabs or line ends; a text of nothing but spaces becomes empty.
std::string without_trailing_blanks(const std::string& text) {
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

namespace {

// Called in the forked child, with at least one element in argv. execvp returns only on failure;
// _exit then leaves without running the exit handlers or flushing the buffers copied from the
// parent.
[[noreturn]] void exec_or_die(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "e2e: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

}  // namespace

std::string run(const std::vector<std::string>& argv, int* exit_code) {
    int out[2];
    // Close-on-exec keeps these descriptors out of the started program; the copies dup2 makes on 1
    // and 2 do not inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        exec_or_die(argv);
    }
    // While the parent held this end, the read loop would never see end of file.
    close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting: a program that prints more than the pipe holds would
    // otherwise block on its write while the parent waited for it to exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return text;
}

Child::Child(const std::vector<std::string>& argv, const Options& options) {
    // a child that has gone makes a write fail, not the test end
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (options.pipe_stdin) dup2(in[0], 0);
        if (options.pipe_stdout) {
            dup2(out[1], 1);
            dup2(out[1], 2);
        }
        // These values replace inherited ones of the same name; the rest of the environment is
        // passed on.
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // The directory changes before exec, so a relative program path is looked up from the new
        // one.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        exec_or_die(argv);
    }
    if (options.pipe_stdin) {
        close(in[0]);
        in_fd_ = in[1];
    }
    if (options.pipe_stdout) {
        close(out[1]);
        out_fd_ = out[0];
        // Non-blocking, so that read_output can read until the pipe is empty and then return
        // instead of hanging.
        fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    }
}

Child::~Child() {
    // status() comes first so that a child already collected is not signalled. SIGKILL cannot be
    // caught or ignored, which lets the wait that follows block.
    if (!status()) {
        ::kill(pid_, SIGKILL);
        int s = 0;
        waitpid(pid_, &s, 0);
    }
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
}

// Takes in whatever is waiting without blocking. The reference is to the growing buffer, so its
// text changes with later reads.
const std::string& Child::output() {
    read_output(0ms);
    return output_;
}

// Waits up to the limit for the first bytes, then drains what is there. True means that text was
// added; a time-out, or end of file with no new text, gives false.
bool Child::read_output(std::chrono::milliseconds limit) {
    if (out_fd_ < 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    bool got = false;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(out_fd_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {  // the child closed its output: nothing more will come
            close(out_fd_);
            out_fd_ = -1;
        }
        break;
    }
    return got;
}

// A pipe may accept only part of the bytes, hence the loop. If the child is not reading, this
// blocks once the pipe is full; if it has gone, the ignored SIGPIPE turns into an error and a
// throw.
void Child::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("write to child: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
}

void Child::close_stdin() {
    // Closing is what gives the child end of file on its input. The -1 keeps a second call or the
    // destructor from closing the number again.
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

// A child can be collected only once, so the result is stored. It is the raw wait status, not the
// exit code: on Linux, exit code 3 appears as 768.
std::optional<int> Child::status() {
    if (!status_) {
        int s = 0;
        if (waitpid(pid_, &s, WNOHANG) == pid_) status_ = s;
    }
    return status_;
}

bool Child::wait_exit(std::chrono::milliseconds limit) {
    // Reads no output meanwhile, so a child stuck on a full output pipe will not exit within the
    // limit.
    return eventually([&] { return status().has_value(); }, limit);
}

void Child::signal(int number) {
    // Once a child has been collected, its process id may belong to another process.
    if (!status()) ::kill(pid_, number);
}

uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose one, and getsockname then tells which. The socket is closed
    // before returning, so nothing reserves the port until the caller binds it.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(address.sin_port);
}

namespace {

// An absolute path, so a program started elsewhere finds it too.
std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist, and the path then comes back as given.
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// The directory of the running program: the build directory for the suite and the bench.
std::string program_dir() {
    std::string self = absolute("/proc/self/exe");
    return self.substr(0, self.rfind('/'));
}

}  // namespace

std::string out_dir() {
    const char* out = std::getenv("QUARVEL_OUT");
    return absolute(out ? out : program_dir());
}

std::string source_dir() {
    const char* src = std::getenv("QUARVEL_SRC");
    return absolute(src ? src : QUARVEL_SOURCE_DIR);
}

// Returns the bytes unchanged, or an empty string when the file cannot be opened; use file_exists
// to tell that from an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The directory must exist already, which is why ScratchBoard::write
// creates it first.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // True for directories as well; links are followed, so one whose target is gone counts as
    // absent.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace e2e
