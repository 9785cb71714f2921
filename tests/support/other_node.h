// Other processes beside the test, as the other nodes of a board (or the board itself) are: each
// boots a machine of its own. Declared once; each host makes the processes its own way (posix/,
// windows/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::test {

// A process that opens a file through DOS with a sharing mode and holds it open until told to
// let go: what a second door or the board does beside the one under test.
class DosHolder {
  public:
    // `path` is a DOS path, resolved in the other process from the same working directory and
    // environment as this one.
    DosHolder(const std::string& path, uint8_t open_mode);
    ~DosHolder();
    DosHolder(const DosHolder&) = delete;
    DosHolder& operator=(const DosHolder&) = delete;

    // DOS's answer to the other process's open (0 when it holds the file); -1 when the process
    // could not be started or said nothing.
    int open_result() const { return opened_; }
    // The other process closes the file and ends; this returns once it has.
    void release();

  private:
    struct Process;
    std::unique_ptr<Process> process_;
    int opened_ = -1;
};

// Nodes writing one call log at once: a process for each of `lines`, all started before any is
// waited for, each appending its line `count` times to the call log at `log_path` (a host path).
// How many of them did not end having written every line.
int nodes_logging_at_once(const std::string& log_path, const std::vector<std::string>& lines, int count);

// The other process's sides, the same on every host.
template <typename Report, typename Wait>
void hold_through_dos(const char* path, uint8_t open_mode, Report report, Wait wait_for_release) {
    pc::MachineConfig config;
    pc::Machine::boot(std::move(config)).set_under_test(true);
    int handle = -1;
    report(static_cast<char>(pc::dos::open(path, open_mode, handle)));
    wait_for_release();
}

// True when every line was written.
inline bool log_as_a_node(const std::string& log_path, const std::string& line, int count) {
    pc::MachineConfig config;
    config.call_log_path = log_path;
    pc::Machine::boot(std::move(config)).set_under_test(true);
    for (int i = 0; i < count; ++i)
        if (!pc::call_log(line.c_str())) return false;
    return true;
}

}  // namespace pc::test
