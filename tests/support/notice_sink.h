// The sysop's notices kept in memory, for tests that read what the machine handed on to the
// board's log (pc::MachineConfig::notices).
#pragma once

#include <cstddef>
#include <string>

#include "pc/host_files.h"

namespace pc::test {

class NoticeSink : public pc::HostOutput {
  public:
    bool write(const char* data, std::size_t size) override {
        text.append(data, size);
        return true;
    }
    // What came since the last take.
    std::string take() {
        std::string taken;
        taken.swap(text);
        return taken;
    }
    std::string text;
};

}  // namespace pc::test
