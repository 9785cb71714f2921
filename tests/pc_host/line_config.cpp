// What QUARVEL_COMn and QUARVEL_CONSOLE may say, and what the caller-terminal filters make of
// the bytes either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "line_helpers.h"
#include "pc/host/config.h"
#include "pc/host/line/caller_terminal.h"
#include "pc/host/line/com_line.h"
#include "pc/host/line/line_setting.h"
#include "pc/host/line/telnet_line.h"
#include "pc/machine.h"

namespace pc {
namespace {

using Kind = LineSetting::Kind;
using namespace line_testing;

// Without QUARVEL_SRC the root is found from this source's own path: the first parent_path gives
// tests/pc_host, the second tests, the third the root. An unreadable file gives an empty string,
// which the caller has to check.
std::string source_file(const std::string& relative) {
    const char* set = std::getenv("QUARVEL_SRC");
    const std::filesystem::path root =
        set ? std::filesystem::path(set)
            : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A descriptor number the test process may take for a line: `wanted` itself, made a copy of `fd`.
// Returns false when that number is already in use.
bool put_at(int fd, int wanted) {
    // F_GETFD fails on a number that is not open, so -1 means it is free. Without this check dup2
    // would silently close whatever the test process had there. The original fd stays open beside
    // the copy.
    if (fcntl(wanted, F_GETFD) != -1) return false;
    return dup2(fd, wanted) == wanted;
}

TEST(line_setting, accepts_every_line_kind_with_its_options) {
    using Charset = LineSetting::Charset;
    constexpr Charset automatic = Charset::automatic, cp437 = Charset::cp437, utf8 = Charset::utf8;
    struct Case {
        const char* text;
        Kind kind;
        const char* address;
        uint16_t port;
        int fd;
        const char* device;
        uint32_t baud;
        UartModel model;
        bool telnet;
        Charset charset;
        bool del_keep;
    };
    const Case cases[] = {
        {"telnet:2323", Kind::telnet, "", 2323, -1, "", 38400, UartModel::uart16550a, true, automatic, false},
        {"telnet:0.0.0.0:23,baud=2400,uart=8250,utf8,del=keep", Kind::telnet, "0.0.0.0", 23, -1, "", 2400,
         UartModel::uart8250, true, utf8, true},
        {"telnet:[::1]:2323,raw", Kind::telnet, "::1", 2323, -1, "", 38400, UartModel::uart16550a, false,
         automatic, false},
        {"telnet:2323,charset=CP437,del=bs", Kind::telnet, "", 2323, -1, "", 38400, UartModel::uart16550a,
         true, cp437, false},
        {"connect:bbs.example:5000", Kind::connect, "bbs.example", 5000, -1, "", 38400, UartModel::uart16550a,
         true, automatic, false},
        {"socket:5,telnet,UART=16450", Kind::socket, "", 0, 5, "", 38400, UartModel::uart16450, true,
         automatic, false},
        // options only add: the socket keeps its telnet handling
        {"socket:7,utf8", Kind::socket, "", 0, 7, "", 38400, UartModel::uart16550a, true, utf8, false},
        {"socket:7,raw,charset=utf8", Kind::socket, "", 0, 7, "", 38400, UartModel::uart16550a, false, utf8,
         false},
        {"stdio,utf8", Kind::stdio, "", 0, -1, "", 38400, UartModel::uart16550a, false, utf8, false},
        {"tty:/dev/ttyS0,baud=9600", Kind::tty, "", 0, -1, "/dev/ttyS0", 9600, UartModel::uart16550a, false,
         automatic, false},
        {"none,uart=16450", Kind::none, "", 0, -1, "", 38400, UartModel::uart16450, false, automatic, false},
        // a Windows board's serial port, by its name or its device path (the only way past COM9
        // in some programs)
        {"COM3,baud=9600", Kind::com, "", 0, -1, "COM3", 9600, UartModel::uart16550a, false, automatic,
         false},
        {"\\\\.\\com12,flow=none", Kind::com, "", 0, -1, "COM12", 38400, UartModel::uart16550a, false,
         automatic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LineSetting setting;
        std::string error;
        ASSERT_TRUE(parse_line_setting(c.text, setting, error)) << error;
        EXPECT_EQ(setting.kind, c.kind);
        EXPECT_EQ(setting.address, c.address);
        EXPECT_EQ(setting.port, c.port);
        EXPECT_EQ(setting.fd, c.fd);
        EXPECT_EQ(setting.device, c.device);
        EXPECT_EQ(setting.baud, c.baud);
        EXPECT_EQ(setting.model, c.model);
        EXPECT_EQ(setting.telnet, c.telnet);
        EXPECT_EQ(setting.charset, c.charset);
        EXPECT_EQ(setting.del_keep, c.del_keep);
        // only a line that speaks telnet can ask which terminal it has
        EXPECT_EQ(setting.learns_charset(), c.charset == automatic && c.telnet);
    }
}

TEST(line_setting, a_com_port_asks_the_system_for_flow_control_only_when_told) {
    const struct {
        const char* text;
        bool rts_cts;
    } cases[] = {{"COM2", false}, {"COM2,flow=rtscts", true}, {"COM2,FLOW=RTSCTS,flow=none", false}};
    for (const auto& c : cases) {
        LineSetting setting;
        std::string error;
        ASSERT_TRUE(parse_line_setting(c.text, setting, error)) << error;
        EXPECT_EQ(setting.rts_cts, c.rts_cts) << c.text;
    }
}

TEST(line_setting, a_com_port_is_read_by_the_names_a_sysop_writes) {
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"COM1", 1}, {"com7", 7},    {"Com10", 10}, {"\\\\.\\COM10", 10}, {"\\\\.\\com255", 255},
        {"COM0", 0}, {"COM256", 0},  {"COM", 0},    {"COM01", 0},         {"COM7x", 0},
        {"LPT1", 0}, {"\\\\.\\", 0}, {"COM-1", 0},  {"COM1000", 0},       {"/dev/ttyS0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(com_port_number(c.text), c.number) << c.text;
}

TEST(line_setting, a_malformed_setting_says_what_is_wrong) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"telnet:", "is not a TCP port"},
        {"telnet:99999", "\"99999\" is not a TCP port"},
        {"telnet::23", "has an empty address"},
        {"connect:5000", "needs ADDRESS:PORT"},
        {"socket:x", "\"x\" is not a descriptor number"},
        {"stdio:1", "is not a line"},
        {"modem:COM1", "\"modem:COM1\" is not a line"},
        {"tty:", "is not a line"},
        {"", "is not a line"},
        {"telnet:23,baud=0", "the rate must be a number from 50 to 115200"},
        {"telnet:23,baud=230400", "the rate must be"},
        {"telnet:23,uart=16550b", "the UART is 16550a, 16450 or 8250"},
        {"telnet:23,colour", "option \"colour\": unknown option"},
        {"telnet:23,del=zap", "DEL is either keep or bs"},
        {"stdio,keys=pass", "the keys' sequences are either keep or drop"},
        {"telnet:23,charset=latin1", "the character set is auto, cp437 or utf8"},
        {"tty:/dev/ttyS0,telnet", "a tty line does not speak telnet"},
        {"COM0", "\"COM0\" is not a line"},
        {"COM256", "is not a line"},
        {"COM:3", "is not a line"},
        {"COM3,telnet", "a COM port does not speak telnet"},
        {"COM3,flow=xonxoff", "the flow control is none or rtscts"},
        {"tty:/dev/ttyS0,flow=rtscts", "flow=rtscts is for a COM port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LineSetting setting;
        std::string error;
        EXPECT_FALSE(parse_line_setting(c.text, setting, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Every QUARVEL_COMn example of the README and the sysop's reference is a setting that parses, and
// no option in it turns off what its line kind does; the socket examples are opened as written on
// a socket of the test's own at that descriptor, and a telnet negotiation from the peer never
// reaches the door.
TEST(line_setting, the_documented_examples_work_as_written) {
    // The group captures the value up to a blank, a quote, a backquote, a closing parenthesis or a
    // bar, which is where an example ends in running text, in code marks or in a table cell.
    const std::regex example("QUARVEL_COM[1-4]=([^\\s`'\"|)]+)");
    int examples = 0;
    for (const char* document : {"README.md", "docs/SYSOP.md"}) {
        const std::string text = source_file(document);
        // A document that could not be read would offer no matches and pass unnoticed, so the test
        // stops here instead.
        ASSERT_FALSE(text.empty()) << document;
        // The iterator refers to text and example without copying them; both have to outlive the
        // loop. The default-made end marks the point where no match is left.
        for (std::sregex_iterator at(text.begin(), text.end(), example), end; at != end; ++at) {
            const std::string value = (*at)[1];
            // the forms of the syntax tables (ADDR:PORT, FD, [ADDR:]PORT, DEVICE) are no example
            if (std::regex_search(value, std::regex("ADDR|PORT|FD|DEVICE|\\[|\\$"))) continue;
            SCOPED_TRACE(std::string(document) + ": " + value);
            ++examples;
            LineSetting setting;
            std::string error;
            ASSERT_TRUE(parse_line_setting(value, setting, error)) << error;
            // Telnet is expected from the kind of line alone. An example that says raw turns it
            // off on purpose and is left out of the comparison below.
            const bool speaks_telnet_by_kind =
                setting.kind == Kind::telnet || setting.kind == Kind::connect || setting.kind == Kind::socket;
            if (value.find(",raw") == std::string::npos) {
                EXPECT_EQ(setting.telnet, speaks_telnet_by_kind);
            }
            EXPECT_FALSE(setting.del_keep);
            // The other kinds are only parsed, since opening them would take a port, a remote host
            // or a device. A socket can be supplied by the test itself.
            if (setting.kind != Kind::socket) continue;
            SocketPair pair;
            // The document fixes the descriptor number, so the test's socket has to be moved
            // there. A number already taken is recorded as a failure, yet the remaining examples
            // still get their turn.
            if (!put_at(pair.ours, setting.fd)) {
                ADD_FAILURE() << "descriptor " << setting.fd << " is taken in the test";
                continue;
            }
            auto line = open_line(setting, error);
            ASSERT_TRUE(line) << error;
            line->touch();
            // the board's client agrees to binary and sends a window size, then types
            write_all(pair.peer, std::string("\xFF\xFB\x00\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0ok\x7f", 15));
            // Of the 15 bytes sent, the negotiation takes 3 + 9 and the door sees the last three,
            // with DEL turned into BS. The sender gives the length explicitly because the
            // negotiation contains NULs, which would cut a plain C string short.
            EXPECT_EQ(receive_exactly(*line, 3), "ok\b");
            // The line goes before the number is closed, so it never works on a closed descriptor.
            // The number must be free again, or put_at would refuse the next example that uses it.
            line.reset();
            close(setting.fd);
        }
    }
    // Guards against an expression that matches nothing, with which the loops above would pass
    // without checking a single example.
    EXPECT_GE(examples, 4) << "the documents' examples were not found";
}

// DEL arrives as BS on every kind of caller line (Backspace of today's clients), unless kept.
TEST(line_setting, del_arrives_as_backspace_on_every_line_kind_unless_kept) {
    char pty_name[128] = {};
    // The test types on the master, while the line opens the slave by its name. Keeping a slave
    // descriptor here as well stops the terminal from hanging up between the two rounds.
    int pty_master = -1, pty_slave = -1;
    ASSERT_EQ(openpty(&pty_master, &pty_slave, pty_name, nullptr, nullptr), 0);
    for (const char* options : {"", ",del=keep"}) {
        // True when the option text is not empty, that is, in the second round.
        const bool kept = *options != 0;
        // Made anew for each round, so no bytes or closed ends are carried from the lines without
        // the option to those with it.
        SocketPair raw, telnet;
        struct Case {
            std::string setting;
            // The end on which the caller's bytes are written: the other socket of the pair, or
            // the terminal's master.
            int peer;
        } cases[] = {
            {"socket:" + std::to_string(raw.ours) + ",raw" + options, raw.peer},
            {"socket:" + std::to_string(telnet.ours) + options, telnet.peer},
            {std::string("tty:") + pty_name + options, pty_master},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.setting);
            LineSetting setting;
            std::string error;
            ASSERT_TRUE(parse_line_setting(c.setting, setting, error)) << error;
            auto line = open_line(setting, error);
            ASSERT_TRUE(line) << error;
            write_all(c.peer, "ab\x7f");
            EXPECT_EQ(receive_exactly(*line, 3), kept ? "ab\x7f" : "ab\b");
        }
    }
    close(pty_master);
    close(pty_slave);
}

// Every kind of caller line takes an Enter and a terminal's key sequences alike: a raw byte stream
// (stdio and connect:...,raw are the same stream), a telnet socket and a terminal device.
TEST(line_setting, enter_and_key_sequences_arrive_alike_on_every_line_kind) {
    char pty_name[128] = {};
    int pty_master = -1, pty_slave = -1;
    ASSERT_EQ(openpty(&pty_master, &pty_slave, pty_name, nullptr, nullptr), 0);
    for (const char* options : {"", ",keys=keep"}) {
        const bool kept = *options != 0;
        SocketPair raw, telnet;
        struct Case {
            std::string setting;
            int peer;
        } cases[] = {
            {"socket:" + std::to_string(raw.ours) + ",raw" + options, raw.peer},
            {"socket:" + std::to_string(telnet.ours) + options, telnet.peer},
            {std::string("tty:") + pty_name + options, pty_master},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.setting);
            LineSetting setting;
            std::string error;
            ASSERT_TRUE(parse_line_setting(c.setting, setting, error)) << error;
            EXPECT_EQ(setting.keys_keep, kept);
            auto line = open_line(setting, error);
            ASSERT_TRUE(line) << error;
            static constexpr char typed[] = "N\r\0MY\x1b[DFILE\x1bOP\r\nY\n\r";
            write_all(c.peer, std::string(typed, sizeof typed - 1));
            const std::string expected = kept ? "N\rMY\x1b[DFILE\x1bOP\rY\r" : "N\rMYFILE\rY\r";
            EXPECT_EQ(receive_exactly(*line, expected.size()), expected);
        }
    }
    close(pty_master);
    close(pty_slave);
}

// Runs with the environment a test chooses, and with standard input and output on /dev/null, or
// standard output on a terminal, while the configuration is read.
class EnvironmentTest : public ::testing::Test {
  protected:
    // Remembers each variable and clears it, so settings in the sysop's shell cannot leak into a
    // test. An optional keeps unset apart from empty, and the value is copied before unsetenv can
    // invalidate it.
    void SetUp() override {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // Restores each variable to its earlier state: set again if it had a value, even an empty one,
    // and removed if it had none.
    void TearDown() override {
        if (pty_master_ >= 0) close(pty_master_);
        if (pty_slave_ >= 0) close(pty_slave_);
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Standard output becomes a terminal for the configure() calls that follow.
    std::string stdout_on_a_terminal() {
        char name[128] = {};
        // An EXPECT, because a fatal assertion cannot return from a function that has a result.
        // Filling pty_slave_ is what makes configure() choose the terminal over /dev/null.
        EXPECT_EQ(openpty(&pty_master_, &pty_slave_, name, nullptr, nullptr), 0);
        return name;
    }
    // Swaps descriptors 0 and 1 for the length of one config_from_environment call, then puts them
    // back. An early return in between would leave the test process writing its results to the
    // wrong place.
    bool configure(MachineConfig& config, std::string& message) {
        // Output still in the buffer would otherwise be written to /dev/null or the test's
        // terminal after the swap.
        std::fflush(stdout);
        const int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(pty_slave_ >= 0 ? pty_slave_ : null, STDOUT_FILENO);
        // Descriptors 0 and 1 hold their own copies by now, so this one is no longer needed.
        close(null);
        const bool ok = config_from_environment(config, message);
        dup2(saved_in, STDIN_FILENO);
        dup2(saved_out, STDOUT_FILENO);
        close(saved_in);
        close(saved_out);
        return ok;
    }
    // Binds to port 0 on the loopback address, which makes the system pick an unused port, and
    // reads the number back with getsockname. The socket is closed so that the line under test can
    // bind the same port.
    static uint16_t free_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

    // The variables that SetUp clears and TearDown restores. A test that sets another one has to
    // add it here, or its value stays for the tests that follow.
    static constexpr const char* names[] = {"QUARVEL_COM1", "QUARVEL_COM2", "QUARVEL_COM3", "QUARVEL_COM4",
                                            "QUARVEL_CONSOLE"};
    // The names point at the literals above, which live as long as the program; the values are
    // copies.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    int pty_master_ = -1, pty_slave_ = -1;
};

TEST_F(EnvironmentTest, the_ports_get_their_lines_rates_and_chips_and_the_run_is_in_real_time) {
    const uint16_t port = free_port();
    setenv("QUARVEL_COM2", ("telnet:" + std::to_string(port) + ",baud=2400,uart=16450").c_str(), 1);
    MachineConfig config;
    std::string message;
    ASSERT_TRUE(configure(config, message)) << message;
    EXPECT_FALSE(config.simulated_time);
    EXPECT_EQ(config.com[0].line, nullptr);
    // The ports count from zero here, so QUARVEL_COM2 is com[1]. The cast gives null for a line of
    // another class, which the next check catches.
    auto* telnet = dynamic_cast<TelnetLine*>(config.com[1].line.get());
    ASSERT_NE(telnet, nullptr);
    EXPECT_EQ(telnet->port(), port);
    EXPECT_EQ(config.com[1].baud, 2400u);
    EXPECT_EQ(config.com[1].model, UartModel::uart16450);
    EXPECT_EQ(config.com[0].baud, 38400u);
    EXPECT_EQ(config.com[0].model, UartModel::uart16550a);
    EXPECT_FALSE(shows_console(config));  // standard output is no terminal here
}

TEST_F(EnvironmentTest, a_bad_setting_is_refused_with_its_name_and_value) {
    struct Case {
        const char* name;
        const char* value;
        const char* says;
    };
    const Case cases[] = {
        {"QUARVEL_COM1", "telnet:0", "QUARVEL_COM1=telnet:0: \"0\" is not a TCP port"},
        {"QUARVEL_COM3", "socket:987", "QUARVEL_COM3=socket:987: descriptor 987 is not open"},
        {"QUARVEL_COM4", "tty:/nonexistent/tty",
         "QUARVEL_COM4=tty:/nonexistent/tty: cannot open /nonexistent/tty"},
        // a Windows port name says how a serial port is named here
        {"QUARVEL_COM2", "COM3,flow=rtscts",
         "QUARVEL_COM2=COM3,flow=rtscts: COM3 names a serial port of Windows; here a serial port is "
         "tty:DEVICE (for example tty:/dev/ttyS2 or tty:/dev/ttyUSB0)"},
        {"QUARVEL_CONSOLE", "vga", "QUARVEL_CONSOLE=vga: the console is tty or none"},
        {"QUARVEL_CONSOLE", "tty", "QUARVEL_CONSOLE=tty: standard output is not a terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv(c.name, c.value, 1);
        MachineConfig config;
        std::string message;
        EXPECT_FALSE(configure(config, message));
        EXPECT_EQ(message.rfind(c.says, 0), 0u) << message;
        unsetenv(c.name);
    }
    setenv("QUARVEL_COM2", "stdio", 1);
    setenv("QUARVEL_COM3", "stdio", 1);
    MachineConfig config;
    std::string message;
    EXPECT_FALSE(configure(config, message));
    EXPECT_EQ(message, "QUARVEL_COM3=stdio: that line is already behind QUARVEL_COM2");
}

TEST_F(EnvironmentTest, the_console_is_the_terminal_on_standard_output_unless_the_caller_is_there) {
    const std::string terminal = "tty:" + stdout_on_a_terminal();
    struct Case {
        // A null pointer leaves the variable unset, which differs from setting it to an empty
        // string.
        const char* com1;
        const char* console;
        bool ok;
        bool console_tty;
    };
    // Standard output is a terminal throughout. The caller can be placed on it in three ways: as
    // stdio, as descriptor 1, or by the terminal's own name. Each one turns the default console
    // off, and asking for tty as well is refused.
    const Case cases[] = {
        {nullptr, nullptr, true, true},           {nullptr, "none", true, false},
        {"stdio", nullptr, true, false},          {"socket:1", nullptr, true, false},
        {terminal.c_str(), nullptr, true, false}, {"stdio", "tty", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.com1 ? c.com1 : "-") + " / " + (c.console ? c.console : "-"));
        if (c.com1) setenv("QUARVEL_COM1", c.com1, 1);
        if (c.console) setenv("QUARVEL_CONSOLE", c.console, 1);
        MachineConfig config;
        std::string message;
        EXPECT_EQ(configure(config, message), c.ok) << message;
        // A refused configuration has no console worth asking about, so console_tty counts only
        // when the settings are accepted.
        if (c.ok) {
            EXPECT_EQ(shows_console(config), c.console_tty);
        } else {
            EXPECT_EQ(message, "QUARVEL_CONSOLE=tty: standard output is the caller's line");
        }
        unsetenv("QUARVEL_COM1");
        unsetenv("QUARVEL_CONSOLE");
    }
}

// What a caller's bytes become, all fed at one moment.
std::string filtered(const CallerTerminalOptions& options, const std::string& bytes) {
    CallerInput input(options);
    std::string out;
    for (char ch : bytes) input.feed(static_cast<uint8_t>(ch), 0, out);
    return out;
}

TEST(caller_terminal, filters_the_callers_bytes_as_the_options_say) {
    CallerTerminalOptions bs{true, false, false};
    CallerTerminalOptions utf8{false, true, false};
    struct Case {
        CallerTerminalOptions options;
        std::string in, out;
    };
    const Case cases[] = {
        {bs, "x\x7f", "x\x08"},
        {CallerTerminalOptions{}, "x\x7f", "x\x7f"},
        {utf8, "caf\u00e9 \u2588\u2592", "caf\x82 \xDB\xB1"},
        {utf8, "\xC3(", "?("},         // a broken sequence, and the byte that broke it
        {utf8, "\xC0\xAF\x80", "??"},  // an overlong form, a stray continuation
        {utf8, "\U0001F600!", "?!"},   // no such character in the code page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(filtered(c.options, c.in), c.out);
    }
}

// Whatever the line, an Enter is one CR: the NUL of CR NUL would otherwise take the next key for
// a scan code (MYFILE.ZIP arriving as FILE.ZIP), the LF of CR LF would answer the next "press any
// key", and LF CR would be two answers.
TEST(caller_terminal, every_form_of_enter_is_one_cr_and_a_nul_elsewhere_starts_an_extended_key) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {std::string("N\r\0MYFILE.ZIP\r\0", 15), "N\rMYFILE.ZIP\r"},
        {"BACKUP01\r\nR", "BACKUP01\rR"},
        {"Y\n\rN\n\r", "Y\rN\r"},
        {"a\nb", "a\rb"},
        {"\r\r\n\n\r\n", "\r\r\r\r"},  // CR, CR LF, LF CR, LF
        {"\n\n", "\r\r"},
        // the caller's extended keys: NUL and a scan code, after an Enter too
        {std::string("\0\x48", 2), std::string("\0\x48", 2)},
        {std::string("\r\0\0\x3B", 4), std::string("\r\0\x3B", 3)},
        {std::string("\n\0\x3B", 3), std::string("\r\0\x3B", 3)},
    };
    for (const CallerTerminalOptions& options :
         {CallerTerminalOptions{}, CallerTerminalOptions{true, false, true},
          CallerTerminalOptions{false, true, false}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.in));
            EXPECT_EQ(filtered(options, c.in), c.out);
        }
}

// The keys of xterm, PuTTY, rxvt, the Linux console and SyncTERM-style ANSI terminals, each typed
// between two letters: dropped whole, or kept as sent when the line says so.
TEST(caller_terminal, cursor_and_function_key_sequences_are_dropped_whole_unless_kept) {
    const char* sequences[] = {
        "\x1b[A",    "\x1b[B",    "\x1b[C",    "\x1b[D",                  // arrows
        "\x1bOA",    "\x1bOD",                                            // arrows in application mode
        "\x1b[H",    "\x1b[F",    "\x1b[1~",   "\x1b[4~",    "\x1bOH",    // Home and End
        "\x1b[2~",   "\x1b[3~",   "\x1b[5~",   "\x1b[6~",                 // Insert, Delete, PgUp, PgDn
        "\x1bOP",    "\x1bOQ",    "\x1bOR",    "\x1bOS",                  // F1-F4, xterm
        "\x1b[11~",  "\x1b[14~",                                          // F1, F4, PuTTY and rxvt
        "\x1b[[A",   "\x1b[[E",                                           // F1, F5, the Linux console
        "\x1b[15~",  "\x1b[17~",  "\x1b[21~",  "\x1b[23~",   "\x1b[24~",  // F5-F12
        "\x1b[1;5C", "\x1b[1;2A", "\x1b[3;5~", "\x1b[15;2~",              // with Ctrl and Shift
        "\x1bO5P",   "\x1bO1;5P",                                         // F1 with Ctrl, older xterms
        "\x1b[2$",   "\x1bOa",                                            // rxvt: Shift-Insert, Ctrl-Up
        "\x1b[K",    "\x1b[@",    "\x1b[V",    "\x1b[U",                  // ANSI-BBS: End, Insert, PgUp, PgDn
    };
    CallerTerminalOptions drop{true, false, true};
    for (const char* sequence : sequences) {
        SCOPED_TRACE(testing::PrintToString(std::string(sequence)));
        const std::string typed = std::string("a") + sequence + "b";
        EXPECT_EQ(filtered(drop, typed), "ab");
        EXPECT_EQ(filtered(CallerTerminalOptions{true, false, false}, typed), typed);
    }
    // UTF-8 around a key: the character is whole either side of it
    EXPECT_EQ(filtered(CallerTerminalOptions{false, true, true}, "\u00e9\x1b[D\u00e9"), "\x82\x82");
}

// An ESC that no sequence follows is the caller's ESC key: passed on as soon as what follows shows
// it is alone, or once the rest has not come within the wait. What is held then goes on as typed.
TEST(caller_terminal, a_lone_esc_is_passed_on_after_its_wait_and_a_sequence_may_come_in_pieces) {
    constexpr int64_t ms = 1'000'000;
    struct Piece {
        int64_t at_ns;
        std::string bytes;
    };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        int64_t until_ns;
        std::string out;
        bool still_held;
    };
    const Case cases[] = {
        {"alone, before its wait is over", {{0, "\x1b"}}, 49 * ms, "", true},
        {"alone, once its wait is over", {{0, "\x1b"}}, 50 * ms, "\x1b", false},
        {"a sequence in two pieces", {{0, "x\x1b"}, {30 * ms, "[Dy"}}, 200 * ms, "xy", false},
        {"a sequence in three", {{0, "\x1b["}, {10 * ms, "1;5"}, {20 * ms, "C"}}, 200 * ms, "", false},
        {"a letter after it", {{0, "\x1bx"}}, 0, "\x1bx", false},
        {"Enter after it", {{0, "\x1b\r"}}, 0, "\x1b\r", false},
        {"two ESC keys", {{0, "\x1b\x1b"}}, 0, "\x1b", true},
        {"two ESC keys, waited out", {{0, "\x1b\x1b"}}, 50 * ms, "\x1b\x1b", false},
        {"a sequence broken by Enter", {{0, "\x1b[1\r"}}, 0, "\x1b[1\r", false},
        {"the rest too late", {{0, "\x1b"}, {60 * ms, "[A"}}, 60 * ms, "\x1b[A", false},
        {"an unfinished sequence", {{0, "\x1b[12"}}, 50 * ms, "\x1b[12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallerInput input(CallerTerminalOptions{false, false, true});
        std::string out;
        for (const Piece& piece : c.pieces)
            for (char ch : piece.bytes) input.feed(static_cast<uint8_t>(ch), piece.at_ns, out);
        input.release_due(c.until_ns, out);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(input.held_until_ns() != never_ns, c.still_held);
    }
}

TEST(caller_terminal, the_vt_and_xterm_family_speak_utf8_and_bbs_terminals_cp437) {
    // Case does not matter, and a name may carry more after the family, as in
    // screen.xterm-256color.
    for (const char* name :
         {"XTERM", "xterm-256color", "VT100", "vt102", "VT220", "LINUX", "SCREEN", "screen.xterm-256color",
          "TMUX-256COLOR", "RXVT-UNICODE", "alacritty", "xterm-kitty", "PUTTY", "KONSOLE", "ST-256COLOR"})
        EXPECT_TRUE(utf8_terminal_type(name)) << name;
    // Sharing a few letters is not enough: VT and VTNT stay out although VT100 is in, and XTER is
    // cut too short. An unknown or empty name also counts as a terminal without UTF-8.
    for (const char* name : {"ANSI", "ANSI-BBS", "PC-ANSI", "SYNCTERM", "NETRUNNER", "VTNT", "VT", "DUMB",
                             "UNKNOWN", "", "XTER", "SCOANSI"})
        EXPECT_FALSE(utf8_terminal_type(name)) << name;
}

TEST(caller_terminal, a_utf8_caller_gets_unicode_and_a_clear_screen_that_homes_the_cursor) {
    struct Case {
        std::string door, caller;
    };
    const Case cases[] = {
        {"\x82\xDB\xC9\xCD\xBB\xE1", "\u00e9\u2588\u2554\u2550\u2557\u00df"},
        {"\x1b[2J", "\x1b[2J\x1b[H"},
        {"\x1b\x1b[2J\x1b[2K", "\x1b\x1b[2J\x1b[H\x1b[2K"},
        // the door's own clear homes the cursor already: one home, not two
        {"\x1b[2J\x1b[H.", "\x1b[2J\x1b[H."},
        {"\x1b[2J\x1b[H\x1b[2J\x1b[H", "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
        // a clear right after a clear, and a cursor position after it, keep their own bytes
        {"\x1b[2J\x1b[2J.", "\x1b[2J\x1b[H\x1b[2J\x1b[H."},
        {"\x1b[2J\x1b[5;9H.", "\x1b[2J\x1b[H\x1b[5;9H."},
        {"\x1b[2J\x1bM", "\x1b[2J\x1b[H\x1bM"},
        {"\x1b[0;1;33mhi\r\n", "\x1b[0;1;33mhi\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door);
        CallerOutput output(CallerTerminalOptions{false, true, false});
        std::string out;
        for (char ch : c.door) output.feed(static_cast<uint8_t>(ch), out);
        EXPECT_EQ(out, c.caller);
    }
}

}  // namespace
}  // namespace pc
