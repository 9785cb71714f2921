#include "pc/host/windows/children.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "pc/host/windows/errors.h"
#include "pc/host/windows/files.h"
#include "pc/host/windows/waiter.h"

namespace pc::host::windows {

namespace {

// The longest command line CreateProcessW takes, its ending NUL included.
constexpr std::size_t longest_command_line = 32'767;
constexpr DWORD pipe_buffer = 4096;

bool needs_quotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// One argument after the first: inside quotes, backslashes count only before a quote, where each
// stands doubled and the quote itself escaped.
void append_argument(std::string& line, const std::string& arg) {
    if (!needs_quotes(arg)) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // the closing quote follows: the backslashes before it doubled
    line.append(backslashes * 2, '\\');
    line += '"';
}

// A pipe whose one end is ours, overlapped, and whose other end the child inherits. `inbound`:
// the child writes and we read.
bool make_pipe(bool inbound, HANDLE& ours, HANDLE& childs, DWORD& error) {
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\quarvel-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    ours = CreateNamedPipeW(name.c_str(),
                            (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                                FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                            pipe_buffer, pipe_buffer, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        ours = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    childs = CreateFileW(name.c_str(), inbound ? GENERIC_WRITE : GENERIC_READ, 0, &inherited, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (childs == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        CloseHandle(ours);
        ours = childs = nullptr;
        return false;
    }
    return true;
}

void close(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

class WindowsChild final : public HostChild {
  public:
    WindowsChild() {
        output_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        input_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WindowsChild() override {
        if (output_source_.valid()) waiter().remove(output_source_);
        if (end_source_.valid()) waiter().remove(end_source_);
        close_pipes();
        close(process_);
        close(job_);
        close(output_event_);
        close(input_event_);
    }
    WindowsChild(const WindowsChild&) = delete;
    WindowsChild& operator=(const WindowsChild&) = delete;

    DWORD start(const std::string& program, const char* const* argv, bool with_keyboard);

    int64_t read_output(uint8_t* buffer, std::size_t size) override {
        if (output_closed_) return -1;
        if (have_ == taken_ && !collect()) return output_closed_ ? -1 : 0;
        const std::size_t n = std::min<std::size_t>(size, have_ - taken_);
        std::memcpy(buffer, output_ + taken_, n);
        taken_ += n;
        if (taken_ == have_) start_read();
        return static_cast<int64_t>(n);
    }

    void write_input(const uint8_t* bytes, std::size_t size) override {
        if (input_ == nullptr || size == 0) return;
        if (writing_) {
            DWORD done = 0;
            if (!GetOverlappedResult(input_, &input_overlapped_, &done, FALSE) &&
                GetLastError() == ERROR_IO_INCOMPLETE) {
                return;  // a child that reads nothing loses the keys, as a full buffer did
            }
            writing_ = false;
        }
        input_buffer_.assign(bytes, bytes + size);
        input_overlapped_ = OVERLAPPED{};
        input_overlapped_.hEvent = input_event_;
        if (WriteFile(input_, input_buffer_.data(), static_cast<DWORD>(input_buffer_.size()), nullptr,
                      &input_overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            writing_ = true;
        }
    }

    bool ended(ChildExit& exit) override {
        if (reaped_) {
            exit = exit_;
            return true;
        }
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            end_a_hung_up_child_that_stays();
            return false;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        // Ended by us, or by the system for a fault or a Ctrl-Break (an NTSTATUS error as its
        // code): not a program's own exit code.
        if (killed_ || code >= 0xC0000000u) {
            exit_ = {ChildExit::How::other, static_cast<int>(code)};
        } else {
            exit_ = {ChildExit::How::exited, static_cast<int>(code)};
        }
        reaped_ = true;
        exit = exit_;
        return true;
    }

    void interrupt() override {
        if (reaped_ || killed_) return;
        // The child's process group is its own, and so is everything it starts: a Ctrl-Break
        // reaches them all (a new group takes no Ctrl-C).
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_id_)) return;
        // No console carries the event to it (the door runs without one, or the host sends none):
        // the child and what it started end as a program that takes no Ctrl-Break of its own does
        // when one reaches it, rather than run on unstoppable until the hang-up's grace.
        if (job_ == nullptr || !TerminateJobObject(job_, STATUS_CONTROL_C_EXIT))
            TerminateProcess(process_, STATUS_CONTROL_C_EXIT);
        killed_ = true;
    }

    void hang_up() override {
        if (reaped_) return;
        // the child's pipes close: it reads the end of its input, and its writes fail
        close_pipes();
        if (hung_up_at_ms_ == 0) hung_up_at_ms_ = GetTickCount64();
    }

    WaitSource output_source() const override { return output_closed_ ? WaitSource{} : output_source_; }
    WaitSource end_source() const override { return end_source_; }

    DWORD process_id() const { return process_id_; }

  private:
    // A program that goes on without its pipes would keep the door, and the node, waiting for it
    // for ever: after a grace it is ended, with whatever it started.
    static constexpr ULONGLONG hang_up_grace_ms = 5'000;
    void end_a_hung_up_child_that_stays() {
        if (hung_up_at_ms_ == 0 || killed_ || GetTickCount64() - hung_up_at_ms_ < hang_up_grace_ms) return;
        if (job_ == nullptr || !TerminateJobObject(job_, 1)) TerminateProcess(process_, 1);
        killed_ = true;
    }

    // The next read of the child's output, into our buffer; its event is set when it completes.
    void start_read() {
        taken_ = have_ = 0;
        if (output_pipe_ == nullptr) return;
        output_overlapped_ = OVERLAPPED{};
        output_overlapped_.hEvent = output_event_;
        if (ReadFile(output_pipe_, output_, sizeof output_, nullptr, &output_overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            reading_ = true;
            return;
        }
        mark_output_closed();
    }

    // Whether the read in progress brought something; its end marks the output closed.
    bool collect() {
        if (!reading_) return false;
        DWORD n = 0;
        if (!GetOverlappedResult(output_pipe_, &output_overlapped_, &n, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
            reading_ = false;
            mark_output_closed();  // every holder of the child's end has closed it
            return false;
        }
        reading_ = false;
        have_ = n;
        taken_ = 0;
        if (n == 0) {
            start_read();
            return false;
        }
        return true;
    }

    void mark_output_closed() {
        output_closed_ = true;
        // from here on only the child's end is watched
        waiter().set_handle(output_source_, nullptr);
    }

    // Cancels what is under way on a pipe and waits for it to let go of our buffer.
    static void finish(HANDLE pipe, OVERLAPPED& overlapped, bool& pending) {
        if (!pending) return;
        CancelIoEx(pipe, &overlapped);
        DWORD n = 0;
        GetOverlappedResult(pipe, &overlapped, &n, TRUE);
        pending = false;
    }

    void close_pipes() {
        finish(output_pipe_, output_overlapped_, reading_);
        finish(input_, input_overlapped_, writing_);
        close(output_pipe_);
        close(input_);
        if (!output_closed_ && output_source_.valid()) {
            output_closed_ = true;
            waiter().set_handle(output_source_, nullptr);
        }
    }

    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    DWORD process_id_ = 0;
    HANDLE output_pipe_ = nullptr;  // ours, overlapped
    HANDLE output_event_ = nullptr;
    OVERLAPPED output_overlapped_{};
    uint8_t output_[pipe_buffer] = {};
    std::size_t have_ = 0, taken_ = 0;
    bool reading_ = false;
    bool output_closed_ = false;
    HANDLE input_ = nullptr;  // ours, overlapped; none without the sysop's keyboard
    HANDLE input_event_ = nullptr;
    OVERLAPPED input_overlapped_{};
    std::vector<uint8_t> input_buffer_;
    bool writing_ = false;
    ULONGLONG hung_up_at_ms_ = 0;
    bool killed_ = false;
    bool reaped_ = false;
    ChildExit exit_;
    WaitSource output_source_;
    WaitSource end_source_;
};

DWORD WindowsChild::start(const std::string& program, const char* const* argv, bool with_keyboard) {
    std::wstring line;
    if (!command_line(argv, line)) return ERROR_BAD_ARGUMENTS;
    if (line.size() + 1 > longest_command_line) return ERROR_FILENAME_EXCED_RANGE;
    if (output_event_ == nullptr || input_event_ == nullptr) return GetLastError();

    DWORD error = 0;
    HANDLE child_output = nullptr, child_input = nullptr;
    if (!make_pipe(true, output_pipe_, child_output, error)) return error;
    if (with_keyboard) {
        if (!make_pipe(false, input_, child_input, error)) {
            close(child_output);
            return error;
        }
    } else {
        // Without the sysop's keyboard, a child that asks for input reads the end of it at once
        // instead of holding the call forever.
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        child_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  OPEN_EXISTING, 0, nullptr);
        if (child_input == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            close(child_output);
            return error;
        }
    }

    // Nothing else of the door's goes with it: a tape program that kept the caller's socket
    // would keep the caller on the line after the door has ended. Only the three named handles
    // are inherited.
    HANDLE inherit[2] = {child_output, child_input};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<uint8_t> list_memory(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                  sizeof inherit, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input;
    startup.StartupInfo.hStdOutput = child_output;
    startup.StartupInfo.hStdError = child_output;
    startup.lpAttributeList = listed ? list : nullptr;

    // A job holds whatever the child starts, so that ending it after a hang-up ends them all.
    job_ = CreateJobObjectW(nullptr, nullptr);
    const std::wstring path = win32_path(program);
    PROCESS_INFORMATION info{};
    const DWORD flags =
        CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    const BOOL started = CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    error = started ? 0 : GetLastError();
    if (listed) DeleteProcThreadAttributeList(list);
    close(child_output);
    close(child_input);
    if (!started) return error;
    if (job_ != nullptr && !AssignProcessToJobObject(job_, info.hProcess)) close(job_);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    process_id_ = info.dwProcessId;

    output_source_ = waiter().add_handle(output_event_);
    end_source_ = waiter().add_handle(process_);
    start_read();
    return 0;
}

class WindowsChildren final : public HostChildren {
  public:
    std::unique_ptr<HostChild> start(const std::string& program, const char* const* argv, bool with_keyboard,
                                     HostFailure& failure) override {
        auto child = std::make_unique<WindowsChild>();
        if (const DWORD e = child->start(program, argv, with_keyboard); e != 0) {
            failure = failure_from_error(e);
            if (e == ERROR_FILENAME_EXCED_RANGE) failure.error = HostError::too_big;
            return nullptr;
        }
        failure = {};
        return child;
    }
};

}  // namespace

bool command_line(const char* const* argv, std::wstring& line) {
    std::string text;
    if (argv != nullptr && argv[0] != nullptr) {
        // The program's own name ends at the next quote, backslashes and all: it cannot hold one.
        const std::string name = argv[0];
        if (name.find('"') != std::string::npos) return false;
        if (needs_quotes(name)) {
            text += '"' + name + '"';
        } else {
            text += name;
        }
        for (const char* const* a = argv + 1; *a != nullptr; ++a) {
            text += ' ';
            append_argument(text, *a);
        }
    }
    line = wide(text);
    return true;
}

DWORD process_of(const HostChild& child) {
    const auto* c = dynamic_cast<const WindowsChild*>(&child);
    return c ? c->process_id() : 0;
}

}  // namespace pc::host::windows

namespace pc {

HostChildren& host_children() {
    static host::windows::WindowsChildren children;
    return children;
}

}  // namespace pc
