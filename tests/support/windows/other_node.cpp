// The other processes of support/other_node.h on Windows: quarvel-test-node.exe, from the test
// program's own folder, talking over its standard input and output.
#include "support/other_node.h"

#include <windows.h>

#include <string>

#include "support/scratch.h"

namespace pc::test {

namespace {

std::wstring wide(const std::string& text) {
    return host_path(text).wstring();
}

// An argument of a command line, quoted as the C runtime splits it again.
std::wstring quoted(const std::wstring& argument) {
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

struct Started {
    HANDLE process = nullptr;
    HANDLE input = nullptr;   // its standard input's other end
    HANDLE output = nullptr;  // its standard output's other end
};

// quarvel-test-node.exe with `arguments`, its standard input and output on pipes.
bool start_node(const std::vector<std::string>& arguments, Started& started) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &in_write, &inherited, 0)) return false;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return false;
    }
    // only the child's ends go with it
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    const std::wstring program = wide(test_program_folder() + "/quarvel-test-node.exe");
    std::wstring command = quoted(program);
    for (const std::string& argument : arguments) command += L" " + quoted(wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const bool ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &info);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!ok) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        return false;
    }
    CloseHandle(info.hThread);
    started = {info.hProcess, in_write, out_read};
    return true;
}

// Waits for it to end (a minute is a node that hangs); its exit code, -1 when it did not end.
int finish(HANDLE process) {
    DWORD code = 0;
    if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        code = static_cast<DWORD>(-1);
    } else if (!GetExitCodeProcess(process, &code)) {
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(process);
    return static_cast<int>(code);
}

}  // namespace

struct DosHolder::Process {
    HANDLE process = nullptr;
    HANDLE go = nullptr;  // its standard input: closed, it lets go
};

DosHolder::DosHolder(const std::string& path, uint8_t open_mode) {
    Started started;
    if (!start_node({"hold", path, std::to_string(open_mode)}, started)) return;
    process_ = std::make_unique<Process>(Process{started.process, started.input});
    char result = 0;
    DWORD got = 0;
    if (ReadFile(started.output, &result, 1, &got, nullptr) && got == 1) opened_ = result;
    CloseHandle(started.output);
}

DosHolder::~DosHolder() {
    release();
}

void DosHolder::release() {
    if (!process_) return;
    CloseHandle(process_->go);
    finish(process_->process);
    process_.reset();
}

int nodes_logging_at_once(const std::string& log_path, const std::vector<std::string>& lines, int count) {
    std::vector<HANDLE> nodes;
    int failed = 0;
    for (const std::string& line : lines) {
        Started started;
        if (!start_node({"log", log_path, line, std::to_string(count)}, started)) {
            ++failed;
            continue;
        }
        CloseHandle(started.input);
        CloseHandle(started.output);
        nodes.push_back(started.process);
    }
    for (HANDLE node : nodes) failed += finish(node) != 0;
    return failed;
}

}  // namespace pc::test
