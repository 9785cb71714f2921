// The other process of DosHolder on Windows: quarvel-test-dos-holder.exe, from the test program's
// own folder, talking over its standard input and output.
#include "support/dos_holder.h"

#include <windows.h>

#include <string>

namespace pc::test {

namespace {

std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// The holder program beside the running one.
std::wstring holder_program() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"quarvel-test-dos-holder.exe";
}

}  // namespace

struct DosHolder::Process {
    HANDLE process = nullptr;
    HANDLE go = nullptr;  // its standard input: closed, it lets go
};

DosHolder::DosHolder(const std::string& path, uint8_t open_mode) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &in_write, &inherited, 0)) return;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return;
    }
    // only the child's ends go with it
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    const std::wstring program = holder_program();
    std::wstring command = L"\"" + program + L"\" \"" + wide(path) + L"\" " + std::to_wstring(open_mode);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    const bool ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &started);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!ok) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        return;
    }
    CloseHandle(started.hThread);
    process_ = std::make_unique<Process>(Process{started.hProcess, in_write});
    char result = 0;
    DWORD got = 0;
    if (ReadFile(out_read, &result, 1, &got, nullptr) && got == 1) opened_ = result;
    CloseHandle(out_read);
}

DosHolder::~DosHolder() {
    release();
}

void DosHolder::release() {
    if (!process_) return;
    CloseHandle(process_->go);
    // it ends as soon as it reads the end of its input; a minute is a holder that hangs
    if (WaitForSingleObject(process_->process, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process_->process, 1);
    CloseHandle(process_->process);
    process_.reset();
}

}  // namespace pc::test
