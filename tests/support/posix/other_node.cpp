// The other processes of support/other_node.h on POSIX: forks of this one.
#include "support/other_node.h"

#include <sys/wait.h>
#include <unistd.h>

namespace pc::test {

struct DosHolder::Process {
    pid_t pid = -1;
    int go = -1;  // closed, it lets go
};

DosHolder::DosHolder(const std::string& path, uint8_t open_mode) {
    int ready[2], go[2];
    if (pipe(ready) != 0) return;
    if (pipe(go) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        hold_through_dos(
            path.c_str(), open_mode, [&](char result) { (void)!write(ready[1], &result, 1); },
            [&] {
                char byte;
                (void)!read(go[0], &byte, 1);
            });
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    if (pid < 0) {
        close(ready[0]);
        close(go[1]);
        return;
    }
    process_ = std::make_unique<Process>(Process{pid, go[1]});
    char result = 0;
    if (read(ready[0], &result, 1) == 1) opened_ = result;
    close(ready[0]);
}

DosHolder::~DosHolder() {
    release();
}

void DosHolder::release() {
    if (!process_) return;
    close(process_->go);
    int status = 0;
    waitpid(process_->pid, &status, 0);
    process_.reset();
}

int nodes_logging_at_once(const std::string& log_path, const std::vector<std::string>& lines, int count) {
    std::vector<pid_t> children;
    int failed = 0;
    for (const std::string& line : lines) {
        const pid_t pid = fork();
        if (pid == 0) _exit(log_as_a_node(log_path, line, count) ? 0 : 1);
        if (pid < 0) {
            ++failed;
        } else {
            children.push_back(pid);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed;
}

}  // namespace pc::test
