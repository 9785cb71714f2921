// Files on a POSIX host. Byte locks are open file description locks (Linux's F_OFD_*): they belong
// to the open file, not the process, vanish with it, and a child started later never has them.
#pragma once

#include <memory>
#include <string>

#include "pc/host_files.h"

namespace pc::host::posix {

// Text written to a descriptor the caller keeps open (the host's standard error, a test's pipe).
class DescriptorOutput final : public HostOutput {
  public:
    explicit DescriptorOutput(int fd) : fd_(fd) {}
    bool write(const char* data, std::size_t size) override;

  private:
    int fd_;
};

}  // namespace pc::host::posix
