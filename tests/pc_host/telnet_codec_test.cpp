// The telnet codec on each engine the build has: the same bytes in give the same data for the
// door and the same bytes on the wire, those the RFCs ask for.
#include "pc/host/line/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

struct Engine {
    const char* name;
    TelnetEngineMaker make;
};

const Engine engines[] = {
    {"built_in", built_in_telnet_engine},
#if defined(QUARVEL_LIBTELNET)
    {"libtelnet", libtelnet_engine},
#endif
};

class telnet_codec : public testing::TestWithParam<Engine> {};

INSTANTIATE_TEST_SUITE_P(engines, telnet_codec, testing::ValuesIn(engines),
                         [](const testing::TestParamInfo<Engine>& info) {
                             return std::string(info.param.name);
                         });

// Bytes on the wire, either way.
namespace wire {
constexpr uint8_t compress2 = 86, window_size = 31;
std::string command(uint8_t verb, uint8_t option) {
    return {static_cast<char>(telnet::iac), static_cast<char>(verb), static_cast<char>(option)};
}
std::string will(uint8_t option) {
    return command(telnet::will, option);
}
std::string wont(uint8_t option) {
    return command(telnet::wont, option);
}
std::string do_(uint8_t option) {
    return command(telnet::do_, option);
}
std::string dont(uint8_t option) {
    return command(telnet::dont, option);
}
// IAC SB option body IAC SE, 0xFF in the body doubled
std::string sb(uint8_t option, const std::string& body) {
    std::string bytes{static_cast<char>(telnet::iac), static_cast<char>(telnet::sb),
                      static_cast<char>(option)};
    for (char c : body) {
        bytes += c;
        if (c == '\xFF') bytes += c;
    }
    return bytes + "\xFF\xF0";
}
std::string terminal_type_is(const std::string& name) {
    return sb(telnet::terminal_type, std::string(1, '\0') + name);
}
const std::string send_terminal_type = sb(telnet::terminal_type, "\x01");
// what negotiate() offers
const std::string offered =
    will(telnet::echo) + will(telnet::sga) + will(telnet::binary) + do_(telnet::binary);
}  // namespace wire

// One thing that happens to the codec.
struct Step {
    enum class Kind { negotiate, ask_terminal_type, receive, send } kind;
    std::string bytes;
};
const Step answered{Step::Kind::negotiate, {}};
const Step asks_terminal_type{Step::Kind::ask_terminal_type, {}};
Step in(const std::string& bytes) {
    return {Step::Kind::receive, bytes};
}
Step out(const std::string& bytes) {
    return {Step::Kind::send, bytes};
}

void run(TelnetCodec& codec, const std::vector<Step>& steps, std::string& data) {
    for (const Step& step : steps) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(step.bytes.data());
        switch (step.kind) {
            case Step::Kind::negotiate:
                codec.negotiate();
                break;
            case Step::Kind::ask_terminal_type:
                codec.ask_terminal_type();
                break;
            case Step::Kind::receive:
                codec.receive(bytes, step.bytes.size(), data);
                break;
            case Step::Kind::send:
                codec.send(bytes, step.bytes.size());
                break;
        }
    }
}

TEST_P(telnet_codec, each_stream_gives_the_door_its_data_and_the_wire_what_the_rfcs_ask) {
    using namespace wire;
    using State = TelnetCodec::TerminalType;
    const uint8_t echo = telnet::echo, sga = telnet::sga, binary = telnet::binary,
                  ttype = telnet::terminal_type;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string data, wire;
        State state = State::not_asked;
        std::string name{};
    } cases[] = {
        {"data as sent, IAC IAC as one 0xFF, CR NUL and CR LF left to the caller's terminal",
         {in(std::string("a\xFF\xFF"
                         "b\r\0c\r\n",
                         8))},
         std::string("a\xFF"
                     "b\r\0c\r\n",
                     7),
         ""},
        {"0xFF in what we send is doubled",
         {out("A\xFF"
              "B\xFF")},
         "",
         "A\xFF\xFF"
         "B\xFF\xFF"},
        {"the caller agrees to all we offer: no more is said",
         {answered, in(do_(echo) + do_(sga) + do_(binary) + will(binary) + "ok")},
         "ok",
         offered},
        {"the caller refuses all we offer, then asks for echo after all",
         {answered, in(dont(echo) + dont(sga) + dont(binary) + wont(binary)), in(do_(echo))},
         "",
         offered + will(echo)},
        {"an option that is on goes off with one reply, however often the caller says so",
         {answered, in(do_(echo) + will(binary)), in(dont(echo) + wont(binary) + dont(echo) + wont(binary))},
         "",
         offered + wont(echo) + dont(binary)},
        {"a request repeated gets one answer",
         {in(do_(sga) + do_(sga) + will(sga) + will(sga))},
         "",
         will(sga) + do_(sga)},
        {"the caller's requests crossed ours: what is on already is not offered again",
         {in(do_(echo) + will(binary)), answered},
         "",
         will(echo) + do_(binary) + will(sga) + will(binary)},
        {"what we do not do is refused, each time it is asked",
         {in(will(echo) + do_(ttype) + will(window_size) + do_(window_size) + will(echo) + wont(window_size) +
             dont(window_size))},
         "",
         dont(echo) + wont(ttype) + dont(window_size) + wont(window_size) + dont(echo)},
        {"commands are taken out, a byte after IAC that is no command with them",
         {in("a\xFF\xF1"
             "b\xFF\xF6\xFF\xF9\xFF\xF2\xFF\xF0\xFF"
             "Ac")},
         "abc",
         ""},
        {"IAC and what follows it split across reads",
         {in("a\xFF"),
          in("\xFF"
             "b\xFF"),
          in("\xFD"),
          in("\x03"
             "c")},
         "a\xFF"
         "bc",
         will(sga)},
        {"an option numbered 255", {in(will(255) + "x")}, "x", dont(255)},
        {"COMPRESS2 asked and offered: refused, and what was agreed stands",
         {answered, in(do_(echo) + do_(compress2)), in(sb(compress2, "") + "hi" + do_(echo) + will(sga))},
         "hi",
         offered + wont(compress2) + do_(sga)},
        {"a sub-negotiation without an option",
         {in("a\xFF\xFA\xFF\xF0"
             "b"),
          in("c" + do_(sga))},
         "abc",
         will(sga)},
        {"the terminal type asked, agreed to and named",
         {asks_terminal_type, in(will(ttype)), in(terminal_type_is("VT220") + "k")},
         "k",
         do_(ttype) + send_terminal_type,
         State::named,
         "VT220"},
        {"a name with 0xFF in it, and a NUL that ends it",
         {asks_terminal_type, in(will(ttype) + terminal_type_is(std::string("AB\xFF"
                                                                            "C\0D",
                                                                            6)))},
         "",
         do_(ttype) + send_terminal_type,
         State::named,
         "AB\xFF"
         "C"},
        {"an empty name",
         {asks_terminal_type, in(will(ttype) + terminal_type_is(""))},
         "",
         do_(ttype) + send_terminal_type,
         State::named,
         ""},
        {"a name before the terminal agreed is not taken, the first after it is",
         {asks_terminal_type, in(terminal_type_is("EARLY")), in(will(ttype) + will(ttype)),
          in(terminal_type_is("LATE") + terminal_type_is("LATER"))},
         "",
         do_(ttype) + send_terminal_type,
         State::named,
         "LATE"},
        {"the terminal type refused",
         {asks_terminal_type, in(wont(ttype) + "x")},
         "x",
         do_(ttype),
         State::refused},
        {"the terminal type offered before we asked: asked for at once",
         {in(will(ttype)), asks_terminal_type, in(terminal_type_is("ANSI"))},
         "",
         do_(ttype) + send_terminal_type,
         State::named,
         "ANSI"},
        {"the terminal type offered and withdrawn before we asked",
         {in(will(ttype) + wont(ttype)), asks_terminal_type},
         "",
         do_(ttype) + dont(ttype) + do_(ttype),
         State::asked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetCodec codec(GetParam().make);
        std::string data;
        run(codec, c.steps, data);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(codec.wire(), c.wire);
        EXPECT_EQ(codec.terminal_type_state(), c.state);
        EXPECT_EQ(codec.terminal_type(), c.name);
    }
}

// Feeds the reads to a fresh codec and checks the caller's data, and that the codec still speaks
// telnet afterwards.
void expect_data_of(TelnetEngineMaker engine, const std::vector<std::string>& reads,
                    const std::string& expected) {
    TelnetCodec codec(engine);
    std::string data;
    for (const std::string& read : reads)
        codec.receive(reinterpret_cast<const uint8_t*>(read.data()), read.size(), data);
    EXPECT_EQ(data, expected);
    data.clear();
    codec.wire().clear();
    const std::string more = "x\xFF\xFFy" + wire::do_(telnet::sga);
    codec.receive(reinterpret_cast<const uint8_t*>(more.data()), more.size(), data);
    EXPECT_EQ(data, "x\xFFy");
    EXPECT_EQ(codec.wire(), wire::will(telnet::sga));
}

// Sub-negotiations of options nobody agreed to are the peer's business: what follows them is the
// caller's data, however the bytes come in.
TEST_P(telnet_codec, a_subnegotiation_of_an_option_we_never_agreed_to_changes_nothing_that_follows) {
    const std::string compress2 = wire::sb(wire::compress2, "");
    const std::string naws = wire::sb(wire::window_size, std::string("\x00\x50\x00\x18", 4));
    struct Case {
        const char* what;
        std::vector<std::string> reads;
    } cases[] = {
        {"compression offered in one read", {"a" + compress2 + "hello"}},
        {"compression offered, the rest in the next read", {"a" + compress2, "hello"}},
        {"compression offered twice", {"a" + compress2 + "hel" + compress2 + "lo"}},
        {"window size split across reads", {"a" + naws.substr(0, 4), naws.substr(4) + "hello"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_data_of(GetParam().make, c.reads, "ahello");
    }
}

TEST_P(telnet_codec, a_subnegotiation_too_long_or_broken_by_a_stray_iac_never_reaches_the_door) {
    const std::string sb_naws("\xFF\xFA\x1F", 3), se("\xFF\xF0", 2), nop("\xFF\xF1", 2);
    const std::string long_body(20'000, 'x');  // past libtelnet's 16 KB buffer
    struct Case {
        const char* what;
        std::vector<std::string> reads;
    } cases[] = {
        {"too long, in one read", {"a" + sb_naws + long_body + se + "b"}},
        {"too long, over many reads",
         {"a" + sb_naws + long_body.substr(0, 9000), long_body.substr(9000), se + "b"}},
        {"too long, with escaped 0xFF", {"a" + sb_naws + long_body + "\xFF\xFF" + long_body + se + "b"}},
        {"a stray IAC inside", {"a" + sb_naws + "\x50" + nop + "typed?" + se + "b"}},
        {"a stray IAC at a read's end",
         {"a" + sb_naws + "\x50\xFF", "\xF1typed?\xFF", std::string("\xF0") + "b"}},
        {"an IAC IAC inside is data of the sub-negotiation", {"a" + sb_naws + "\xFF\xFF\x50" + se + "b"}},
        {"a terminal type too long", {"a" + wire::terminal_type_is(long_body) + "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_data_of(GetParam().make, c.reads, "ab");
    }
}

TEST_P(telnet_codec, learns_the_terminal_type_in_the_rfc_1091_exchange_over_any_cut_of_the_reads) {
    // the whole exchange from the caller's side, cut into reads of every length from one byte
    const std::string caller = wire::do_(telnet::echo) + wire::will(telnet::terminal_type) + "a" +
                               wire::terminal_type_is(
                                   "VT\xFF"
                                   "100") +
                               "b";
    for (std::size_t piece = 1; piece <= caller.size(); ++piece) {
        SCOPED_TRACE(piece);
        TelnetCodec codec(GetParam().make);
        codec.negotiate();
        codec.ask_terminal_type();
        std::string data;
        for (std::size_t at = 0; at < caller.size(); at += piece) {
            const std::string read = caller.substr(at, piece);
            codec.receive(reinterpret_cast<const uint8_t*>(read.data()), read.size(), data);
        }
        EXPECT_EQ(data, "ab");
        EXPECT_EQ(codec.wire(), wire::offered + wire::do_(telnet::terminal_type) + wire::send_terminal_type);
        EXPECT_EQ(codec.terminal_type_state(), TelnetCodec::TerminalType::named);
        EXPECT_EQ(codec.terminal_type(),
                  "VT\xFF"
                  "100");
    }
}

}  // namespace
}  // namespace pc
