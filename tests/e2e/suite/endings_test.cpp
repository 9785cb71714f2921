// Every way a call can be cut short, at every prompt of the dialogue: the caller hangs up, or the
// door gets SIGHUP (the line is gone), SIGTERM or SIGINT (an orderly end, as Ctrl-Break). The
// door must end through shut-down with the exit code the dialogue gives at that prompt.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/suite/door_call.h"

namespace e2e {
namespace {

enum class Prompt {
    caller_name,   // GENERIC.SYS: the caller's name at start-up
    title,         // "Press any key.."
    instructions,  // the instructions question
    more,          // the More prompt inside the instructions
    file_name,
    invalid_file,  // "Press any key..." after an invalid name
    volume,
    invalid_volume,  // the key after an invalid volume
    not_listed,      // V, F or any other key
    result,          // "Press any key to quit or <R>..."
    restore_failed,  // "Press any key..." after the failure report
};

enum class Ending { caller_hangs_up, sighup, sigterm, sigint };

struct EndingCase {
    Prompt prompt;
    Ending ending;
};

const char* prompt_name(Prompt p) {
    switch (p) {
        case Prompt::caller_name:
            return "caller_name";
        case Prompt::title:
            return "title";
        case Prompt::instructions:
            return "instructions";
        case Prompt::more:
            return "more";
        case Prompt::file_name:
            return "file_name";
        case Prompt::invalid_file:
            return "invalid_file";
        case Prompt::volume:
            return "volume";
        case Prompt::invalid_volume:
            return "invalid_volume";
        case Prompt::not_listed:
            return "not_listed";
        case Prompt::result:
            return "result";
        case Prompt::restore_failed:
            return "restore_failed";
    }
    return "?";
}

const char* ending_name(Ending e) {
    switch (e) {
        case Ending::caller_hangs_up:
            return "caller_hangs_up";
        case Ending::sighup:
            return "sighup";
        case Ending::sigterm:
            return "sigterm";
        case Ending::sigint:
            return "sigint";
    }
    return "?";
}

std::string instructions_of(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "Instructions, line " + std::to_string(i) + "\r\n";
    return text;
}

class CallCutShort : public DoorCall, public ::testing::WithParamInterface<EndingCase> {
  protected:
    // Brings the call to the prompt; returns the exit code the dialogue leaves with from there.
    int reach(Prompt prompt) {
        if (prompt == Prompt::caller_name) {
            start(CallSetup().with(DropKind::generic));
            EXPECT_TRUE(caller.dial(port));
            EXPECT_TRUE(caller_sees("Please enter first and last name (MAX 25) -> "));
            return exit_code::exit_requested;
        }
        // an event in half an hour: what shut-down writes back shows in the drop file
        start_and_dial(CallSetup().with(pcboard_sys_with_event_in(30), DropKind::pcboard_new));
        switch (prompt) {
            case Prompt::caller_name:
                break;
            case Prompt::title:
                EXPECT_TRUE(caller_sees("Press any key.."));
                return exit_code::exit_requested;
            case Prompt::instructions:
                through_title();
                EXPECT_TRUE(caller_sees("Would you Like to see the instructions? "));
                return exit_code::exit_requested;
            case Prompt::more:
                // instructions of two short pages: the call's output stays clear of the transmit
                // queue's wrap point, where a call that is ending loses what it still sends
                board.write("QUARVEL.INS", instructions_of(30));
                through_title();
                answer("Would you Like to see the instructions? ", "Y\r");
                EXPECT_TRUE(caller_sees("More: "));
                return exit_code::exit_requested;
            case Prompt::file_name:
                to_file_prompt();
                return exit_code::exit_requested;
            case Prompt::invalid_file:
                to_file_prompt();
                caller.type("README\r");
                EXPECT_TRUE(caller_sees("Sorry you entered an invalid filename!"));
                EXPECT_TRUE(caller_sees("Press any key..."));
                return exit_code::exit_requested;
            case Prompt::volume:
                to_volume_prompt();
                return exit_code::exit_requested;
            case Prompt::invalid_volume:
                to_volume_prompt();
                caller.type("NOVOLUME\r");
                EXPECT_TRUE(caller_sees("You entered an invalid volume..Press any key!"));
                return exit_code::exit_requested;
            case Prompt::not_listed:
                to_volume_prompt("NOSUCH.ZIP");
                caller.type("BACKUP01\r");
                EXPECT_TRUE(caller_sees("Choose <V> or <F> or press any other key to return to the BBS: "));
                return exit_code::not_listed;
            case Prompt::result:
                restore();
                EXPECT_TRUE(caller_sees("Press any key to quit or <R> to Restore another file: "));
                return exit_code::normal_end;
            case Prompt::restore_failed:
                // the tape is not in the library: the tape program fails
                run({"rm", "-f", board.tapes() + "/BACKUP01.tar.gz"});
                to_volume_prompt();
                caller.type("BACKUP01\r");
                EXPECT_TRUE(caller_sees("Error Restoring File...REPORT->"));
                EXPECT_TRUE(caller_sees("IMMEDIATELY!Press any key..."));
                return exit_code::restore_failed;
        }
        return -1;
    }
};

TEST_P(CallCutShort, ends_through_shut_down) {
    const EndingCase c = GetParam();
    const int code = reach(c.prompt);
    ASSERT_FALSE(HasFailure()) << "the call never reached the prompt; the caller's screen:\n"
                               << caller.screen_text() << "\nthe sysop's screen:\n"
                               << sysop.screen();
    // the door is waiting at the prompt now; what the caller has seen so far is all it sees
    const std::size_t seen = caller.received().size();

    switch (c.ending) {
        case Ending::caller_hangs_up:
            caller.hang_up();
            break;
        case Ending::sighup:
            ::kill(sysop.pid(), SIGHUP);
            break;
        case Ending::sigterm:
            ::kill(sysop.pid(), SIGTERM);
            break;
        case Ending::sigint:
            ::kill(sysop.pid(), SIGINT);
            break;
    }
    const bool line_lost = c.ending == Ending::caller_hangs_up || c.ending == Ending::sighup;
    if (line_lost) {
        // carrier counts as lost at the tenth sample without it, within five seconds; the sysop
        // is told, the caller is not
        EXPECT_TRUE(local_shows("CARRIER LOST!!", 15s)) << sysop.screen();
        ASSERT_NO_FATAL_FAILURE(ended_with(code));
        EXPECT_EQ(caller.received().find("CARRIER LOST", seen), std::string::npos);
    } else {
        // an orderly end: the caller hears that the door returns to the board
        EXPECT_TRUE(caller_sees("Returning to system, Please wait...")) << caller.screen_text();
        ASSERT_NO_FATAL_FAILURE(ended_with(code));
        EXPECT_TRUE(local_shows("Returning to system, Please wait...")) << sysop.screen();
    }
    EXPECT_TRUE(caller.line_closed()) << "the door kept the line up";
    if (c.prompt != Prompt::caller_name) {
        // PCBOARD.SYS went back to the board with the minutes left as the door counted them
        const uint16_t minutes_left = word_at(board.read(drop_on_board), 109);
        EXPECT_GE(minutes_left, 28);
        EXPECT_LE(minutes_left, 30);
    }
}

std::vector<EndingCase> every_prompt_with_every_ending() {
    std::vector<EndingCase> cases;
    for (Prompt p : {Prompt::caller_name, Prompt::title, Prompt::instructions, Prompt::more,
                     Prompt::file_name, Prompt::invalid_file, Prompt::volume, Prompt::invalid_volume,
                     Prompt::not_listed, Prompt::result, Prompt::restore_failed})
        for (Ending e : {Ending::caller_hangs_up, Ending::sighup, Ending::sigterm, Ending::sigint})
            cases.push_back({p, e});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Endings, CallCutShort, ::testing::ValuesIn(every_prompt_with_every_ending()),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return std::string(prompt_name(info.param.prompt)) + "_" +
                                    ending_name(info.param.ending);
                         });

// The instructions replaced by a FIFO that something holds open and never writes to: read, it
// would hold the door for ever. The door answers as for a file it cannot open and serves the
// call on, and a hang-up or a SIGTERM still ends it through shut-down.
class FifoOnTheBoard : public DoorCall, public ::testing::WithParamInterface<Ending> {};

TEST_P(FifoOnTheBoard, the_door_answers_as_for_a_file_it_cannot_open_and_still_ends_on_a_signal) {
    const std::string fifo = board.board("QUARVEL.INS");
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // held until the test is over: a writer that closed would end a reader's wait
    struct Writer {
        int fd;
        ~Writer() {
            if (fd >= 0) ::close(fd);
        }
    } writer{::open(fifo.c_str(), O_RDWR | O_NONBLOCK)};
    ASSERT_GE(writer.fd, 0);
    start_and_dial();
    through_title();
    answer("Would you Like to see the instructions? ", "Y\r");
    EXPECT_TRUE(caller_sees("ERROR: Unable to open: QUARVEL.INS")) << caller.screen_text();
    EXPECT_TRUE(caller_sees("Press any key...")) << caller.screen_text();
    if (GetParam() == Ending::sigterm) {
        ::kill(sysop.pid(), SIGTERM);
        EXPECT_TRUE(caller_sees("Returning to system, Please wait...")) << caller.screen_text();
    } else {
        caller.hang_up();
        EXPECT_TRUE(local_shows("CARRIER LOST!!", 15s)) << sysop.screen();
    }
    ended_with(exit_code::exit_requested);
}

INSTANTIATE_TEST_SUITE_P(Endings, FifoOnTheBoard, ::testing::Values(Ending::caller_hangs_up, Ending::sigterm),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return ending_name(info.param);
                         });

}  // namespace
}  // namespace e2e
