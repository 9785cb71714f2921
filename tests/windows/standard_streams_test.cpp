// The program's standard output and error on Windows, as the host glue judges them before the
// machine boots: whether a caller's line writes where one of them goes (a file opened twice, one
// pipe behind two handles, a socket), whether one is a console, where the notices go.
#include "pc/host/standard_streams.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <string>

namespace {

using pc::LineSetting;
using namespace pc::host;

// Standard output and error set to handles of the test's own for the length of a test.
class StandardHandles : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_out_ = GetStdHandle(STD_OUTPUT_HANDLE);
        saved_err_ = GetStdHandle(STD_ERROR_HANDLE);
        wchar_t dir[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
        ASSERT_NE(GetTempFileNameW(dir, L"qss", 0, first_), 0u);
        ASSERT_NE(GetTempFileNameW(dir, L"qss", 0, second_), 0u);
    }
    void TearDown() override {
        SetStdHandle(STD_OUTPUT_HANDLE, saved_out_);
        SetStdHandle(STD_ERROR_HANDLE, saved_err_);
        for (HANDLE h : opened_) CloseHandle(h);
        DeleteFileW(first_);
        DeleteFileW(second_);
    }
    HANDLE open(const wchar_t* path) {
        HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        opened_.push_back(h);
        return h;
    }
    void set(HANDLE out, HANDLE err) {
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
    }
    static LineSetting stdio() {
        LineSetting setting;
        setting.kind = LineSetting::Kind::stdio;
        return setting;
    }

    wchar_t first_[MAX_PATH]{}, second_[MAX_PATH]{};
    std::vector<HANDLE> opened_;
    HANDLE saved_out_ = nullptr, saved_err_ = nullptr;
};

TEST_F(StandardHandles, a_stdio_caller_is_on_standard_error_only_when_it_is_the_same_file) {
    set(open(first_), open(first_));  // two opens of one file, as 2>&1 gives a child
    EXPECT_TRUE(line_writes_to(stdio(), StandardStream::output));
    EXPECT_TRUE(line_writes_to(stdio(), StandardStream::error));
    set(open(first_), open(second_));
    EXPECT_TRUE(line_writes_to(stdio(), StandardStream::output));
    EXPECT_FALSE(line_writes_to(stdio(), StandardStream::error));
    EXPECT_TRUE(stream_is_open(StandardStream::error));
    EXPECT_FALSE(stream_is_terminal(StandardStream::output));  // a file is no console
}

TEST_F(StandardHandles, one_pipe_behind_two_handles_is_one_place) {
    HANDLE read = nullptr, write = nullptr, copy = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), write, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    opened_.insert(opened_.end(), {read, write, copy});
    set(write, write);
    EXPECT_TRUE(line_writes_to(stdio(), StandardStream::error));
    // a duplicate is told by the system's comparison of objects, which Windows 10 has
    set(write, copy);
    HMODULE base = GetModuleHandleW(L"kernelbase.dll");
    if (base == nullptr || GetProcAddress(base, "CompareObjectHandles") == nullptr)
        GTEST_SKIP() << "this system cannot compare two handles of one pipe";
    EXPECT_TRUE(line_writes_to(stdio(), StandardStream::error));
    HANDLE other_read = nullptr, other_write = nullptr;
    ASSERT_TRUE(CreatePipe(&other_read, &other_write, nullptr, 0));
    opened_.insert(opened_.end(), {other_read, other_write});
    set(write, other_write);
    EXPECT_FALSE(line_writes_to(stdio(), StandardStream::error));
}

TEST_F(StandardHandles, a_socket_caller_on_standard_output) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    LineSetting setting;
    setting.kind = LineSetting::Kind::socket;
    setting.fd = static_cast<int>(s);
    set(reinterpret_cast<HANDLE>(s), open(first_));
    EXPECT_TRUE(line_writes_to(setting, StandardStream::output));
    EXPECT_FALSE(line_writes_to(setting, StandardStream::error));
    closesocket(s);
    WSACleanup();
}

TEST_F(StandardHandles, a_closed_standard_error_is_not_open) {
    set(open(first_), nullptr);
    EXPECT_FALSE(stream_is_open(StandardStream::error));
    set(open(first_), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(stream_is_open(StandardStream::error));
    EXPECT_FALSE(line_writes_to(stdio(), StandardStream::error));
}

// The host's own COMSPEC, by its Windows path: set to another shell, that one; set empty, none
// (F5's shell off); unset, the system's command interpreter.
TEST(DefaultShell, is_the_host_s_comspec_or_the_system_s_command_interpreter) {
    wchar_t kept[32768];
    const DWORD had = GetEnvironmentVariableW(L"COMSPEC", kept, 32768);
    EXPECT_TRUE(comspec_is_a_host_path());

    ASSERT_TRUE(SetEnvironmentVariableW(L"COMSPEC", L"D:\\Shells\\Größe\\4NT.EXE"));
    EXPECT_EQ(default_shell(), "D:\\Shells\\Größe\\4NT.EXE");
    ASSERT_TRUE(SetEnvironmentVariableW(L"COMSPEC", L""));
    EXPECT_EQ(default_shell(), "");
    ASSERT_TRUE(SetEnvironmentVariableW(L"COMSPEC", nullptr));
    const std::string shell = default_shell();
    EXPECT_NE(shell.find("\\cmd.exe"), std::string::npos) << shell;
    EXPECT_NE(GetFileAttributesW(std::wstring(shell.begin(), shell.end()).c_str()), INVALID_FILE_ATTRIBUTES)
        << shell;

    SetEnvironmentVariableW(L"COMSPEC", had > 0 && had < 32768 ? kept : nullptr);
}

}  // namespace
