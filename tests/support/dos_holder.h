// Another process that boots a machine of its own, opens a file through DOS with a sharing mode and
// holds it open until told to let go: what a second door or the board does beside the one under
// test. Declared once; each host makes the process its own way (posix/, windows/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pc::test {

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

// The other process's side: opens `path` with `open_mode` on a machine of its own, reports DOS's
// answer as one byte through `report`, then holds the file until `wait_for_release` returns.
template <typename Report, typename Wait>
void hold_through_dos(const char* path, uint8_t open_mode, Report report, Wait wait_for_release);

}  // namespace pc::test

#include "pc/dos.h"
#include "pc/machine.h"

template <typename Report, typename Wait>
void pc::test::hold_through_dos(const char* path, uint8_t open_mode, Report report, Wait wait_for_release) {
    pc::MachineConfig config;
    pc::Machine::boot(std::move(config)).set_under_test(true);
    int handle = -1;
    report(static_cast<char>(pc::dos::open(path, open_mode, handle)));
    wait_for_release();
}
