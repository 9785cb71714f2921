// The caller's first keys: typed at connect, while the door asks the client for its terminal
// type, or before the door was even started. They reach the door however long the line took to
// answer; the port's reset at start-up never eats them. These run on the real clock, where the
// line's answer takes real time inside the program's first access of the port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/restore.h"
#include "board_fixture.h"
#include "build/drop_file_handover.h"
#include "pc/host/board_handover.h"
#include "pc/host/config.h"
#include "pc/machine.h"
#include "tests/door_call/drop_builders.h"
#include "tests/support/door_reset.h"

using namespace board_test;

namespace {

int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client that answers no telnet option: it reads what the door sends until `wanted` has come
// after the instructions question, then leaves the door by its prompts (N, then Q at the file
// prompt). One that waits in vain for a few seconds hangs up instead, which ends the call too.
class SilentCaller {
  public:
    SilentCaller(int fd, std::string wanted) : fd_(fd), wanted_(std::move(wanted)) {}
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    std::string finish() {
        thread_.join();
        return seen_;
    }
    // What came after the instructions question: the door's echo of the keys typed ahead.
    std::string after_question() const {
        const std::size_t at = seen_.find(instructions_question);
        return at == std::string::npos ? std::string()
                                       : seen_.substr(at + std::strlen(instructions_question));
    }

  private:
    bool got_wanted() const {
        return seen_.find(instructions_question) != std::string::npos &&
               after_question().find(wanted_) != std::string::npos;
    }
    bool at_file_prompt() const { return after_question().find(file_prompt) != std::string::npos; }
    // Reads until `done` or the deadline; false when the wait was in vain.
    template <class Done>
    bool read_until(Done done) {
        const int64_t give_up = monotonic_ms() + 8'000;
        while (!done()) {
            if (monotonic_ms() > give_up) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void run() {
        // the line typed ahead ends, the question comes again and is answered
        if (read_until([this] { return got_wanted(); }) && type("\rN\r") &&
            read_until([this] { return at_file_prompt(); }) && type("Q\r"))
            return;
        shutdown(fd_, SHUT_RDWR);
    }
    bool type(const std::string& keys) {
        return write(fd_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    int fd_;
    std::string wanted_;
    std::string seen_;
    std::thread thread_;
};

class FirstKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(board_.dir());
        setenv("QUARVEL_DRIVE_C", board_.dir().c_str(), 1);
        setenv("QUARVEL_CONSOLE", "none", 1);
        board_.restore_service();
    }
    void TearDown() override {
        pc::Machine::destroy();
        std::filesystem::current_path(previous_dir_);
    }
    // The machine as the program sets it up from its environment (the real clock), with what the
    // board handed over.
    static void boot(const pc::BoardHandover& board = {}) {
        pc::MachineConfig config;
        std::string message;
        ASSERT_TRUE(pc::config_from_environment(config, message, board)) << message;
        reset_door_modules();
        pc::Machine::boot(std::move(config)).set_under_test(true);
    }
    // `quarvel1 DROPFILE`; the exit code, whether the dialogue returned it or the kit ended the program.
    static int run_door(const std::string& drop_file) {
        std::string program = "QUARVEL1", argument = drop_file;
        char* argv[] = {program.data(), argument.data(), nullptr};
        BuildOptions options;
        options.arguments_passed = 1;
        try {
            return restore_dialogue(options, 2, argv);
        } catch (const pc::ProgramEnded& ended) {
            return ended.code;
        }
    }

    CleanEnvironment environment_;
    ScratchBoard board_;
    std::filesystem::path previous_dir_;
};

// The first key answers the title's "Press any key..", the rest is the echo of the instructions
// answer being typed. Typed at once on connecting, before the door's first question has arrived.
TEST_F(FirstKeys, keys_typed_at_connect_on_a_telnet_line_all_reach_the_door) {
    for (const std::string typed : {"x", "12345678"}) {
        SCOPED_TRACE(typed);
        const uint16_t port = free_port();
        setenv("QUARVEL_COM1", ("telnet:127.0.0.1:" + std::to_string(port)).c_str(), 1);
        board_.file("DOOR.SYS", door_test::door_sys_file().line(1, "COM1:").text());
        boot();
        const int fd = connect_to(port);  // the listener is open from the machine's start
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        SilentCaller caller(fd, typed.substr(1));
        caller.start();
        EXPECT_EQ(run_door("DOOR.SYS"), exit_code::caller_quit);
        const std::string seen = caller.finish();
        close(fd);
        EXPECT_NE(seen.find(instructions_question), std::string::npos)
            << "the title still waits for its key: " << testing::PrintToString(seen.substr(0, 200));
        // the answer's echo, after the question's colour
        EXPECT_NE(caller.after_question().find(typed.substr(1)), std::string::npos)
            << testing::PrintToString(caller.after_question());
        pc::Machine::destroy();
    }
}

// A board hands over its caller's socket; the caller pressed a key while the board started the
// door. The line asks the terminal type on it, and the client says nothing.
TEST_F(FirstKeys, a_key_sent_before_the_door_started_reaches_it_on_a_handed_over_socket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int door_end = pair[0], caller_end = pair[1];
    ASSERT_EQ(write(caller_end, "x", 1), 1);
    board_.file("DOOR32.SYS", Door32Sys().comm(2, door_end).text());
    boot(board_handover_from_drop_file("DOOR32.SYS"));
    SilentCaller caller(caller_end, "");
    caller.start();
    EXPECT_EQ(run_door("DOOR32.SYS"), exit_code::caller_quit);
    const std::string seen = caller.finish();
    EXPECT_NE(seen.find(instructions_question), std::string::npos)
        << "the title still waits for its key: " << testing::PrintToString(seen.substr(0, 200));
    close(door_end);
    close(caller_end);
}

}  // namespace
