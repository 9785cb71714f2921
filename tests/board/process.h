// Programs started the way a board starts its door: descriptors placed where the board puts them
// (and nothing else inherited), the test's environment without any QUARVEL_ setting but the ones
// given, no shell in between unless the test runs one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/drain.h"

extern char** environ;

namespace board_test {

struct Placed {
    int child_fd;   // where the program finds it
    int parent_fd;  // the test's descriptor
};

class Process {
  public:
    // With `terminal` (a pseudo-terminal's slave side) the program runs in a session of its own
    // with that terminal as its controlling terminal, as when a board is started from one.
    Process(const std::vector<std::string>& argv, const std::vector<Placed>& fds,
            const std::map<std::string, std::string>& env, int terminal = -1) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QUARVEL_", 8) != 0) environment.emplace_back(*e);
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        std::vector<char*> envp, args;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (std::string& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);

        std::vector<int> moved(fds.size(), -1);  // allocated before the fork: the child only calls the kernel
        pid_ = fork();
        if (pid_ != 0) return;
        if (terminal >= 0) {
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
        }
        // Out of the way first, so that placing one descriptor cannot overwrite another.
        for (std::size_t i = 0; i < fds.size(); ++i) moved[i] = fcntl(fds[i].parent_fd, F_DUPFD_CLOEXEC, 100);
        for (std::size_t i = 0; i < fds.size(); ++i) dup2(moved[i], fds[i].child_fd);
        for (int fd = 3; fd < 100; ++fd) {
            bool keep = false;
            for (const Placed& p : fds) keep = keep || p.child_fd == fd;
            if (!keep) close(fd);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit code once the program has ended by itself within `limit`; -1 when it was killed
    // after that or ended by a signal.
    int wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                status_ = status;
                return -1;
            }
            poll(nullptr, 0, 10);
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

using ::drain;

}  // namespace board_test
