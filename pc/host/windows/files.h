// Files on Windows, through Win32 with UTF-16 paths. Byte locks are LockFileEx's: they belong to
// the open handle, vanish with it, and a child started later never has them.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "pc/host_files.h"

namespace pc::host::windows {

// Text written to a handle the caller keeps open (the host's standard error, a test's pipe).
class HandleOutput final : public HostOutput {
  public:
    explicit HandleOutput(HANDLE handle) : handle_(handle) {}
    bool write(const char* data, std::size_t size) override;

  private:
    HANDLE handle_;
};

// The path as Win32 takes it: UTF-16, "X:" as the drive's root, '/' as '\'.
std::wstring win32_path(const std::string& path);

}  // namespace pc::host::windows
