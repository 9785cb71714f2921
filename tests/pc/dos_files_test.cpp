// DOS file services: sharing modes within and across processes, errors, reads, writes, seeks,
// the console handles and memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "support/other_node.h"
#include "support/scratch.h"

namespace dos = pc::dos;
namespace mode = pc::dos::open_mode;
namespace fs = std::filesystem;
using pc::test::host_path;

namespace {

class DosFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = std::make_unique<pc::test::ScratchTree>("quarvel-files");
        dir_ = scratch_->path();
        cwd_ = std::make_unique<pc::test::WorkingDirectory>(dir_);
        pc::test::unset_env("QUARVEL_DRIVE_C");
        boot();
    }
    void TearDown() override {
        // a fresh machine first: the files the test left open close with the old one (Windows
        // keeps an open file's directory from going)
        boot();
        cwd_.reset();
        scratch_.reset();
    }
    static void boot(std::size_t memory = 512 * 1024) {
        pc::MachineConfig config;
        config.dos_memory_bytes = memory;
        pc::Machine::boot(std::move(config)).set_under_test(true);
    }
    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(host_path(dir_ + "/" + name), std::ios::binary) << bytes;
    }
    std::string file_bytes(const std::string& name) {
        std::ifstream in(host_path(dir_ + "/" + name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<pc::test::ScratchTree> scratch_;
    std::unique_ptr<pc::test::WorkingDirectory> cwd_;
    std::string dir_;
};

// Another process that opens a file with a DOS mode and holds it until told to let go.
using Holder = pc::test::DosHolder;

// Either number counts where a test only asks whether an open was turned away; the table of
// sharing modes below insists on sharing_violation.
bool refused(int e) {
    return e == dos::error::sharing_violation || e == dos::error::access_denied;
}

TEST_F(DosFilesTest, a_deny_all_open_in_another_process_refuses_every_open_until_it_closes) {
    write_file("PCBOARD.SYS", "drop file");
    Holder board("PCBOARD.SYS", mode::read_write | mode::deny_all);
    ASSERT_EQ(board.open_result(), 0);

    int handle = -1;
    // Deny-all has to win over every way of asking, including the opens that deny nothing
    // themselves. The name is in the other case to show that both spellings reach the same file.
    for (uint8_t m :
         {mode::read | mode::deny_none, mode::read_write | mode::deny_none, mode::read | mode::deny_all,
          mode::write | mode::deny_write, mode::read | mode::compatibility}) {
        const int e = dos::open("pcboard.sys", m, handle);
        EXPECT_TRUE(refused(e)) << "mode " << int(m) << " gave " << e;
    }
    board.release();
    // Also shows that the refused opens left no claim on the file, since this one needs it alone.
    ASSERT_EQ(dos::open("pcboard.sys", mode::read_write | mode::deny_all, handle), 0);
    EXPECT_EQ(dos::close(handle), 0);
}

TEST_F(DosFilesTest, deny_none_opens_share_across_processes) {
    write_file("USERS", "records");
    Holder board("USERS", mode::read_write | mode::deny_none);
    ASSERT_EQ(board.open_result(), 0);
    int a = -1, b = -1;
    ASSERT_EQ(dos::open("USERS", mode::read_write | mode::deny_none, a), 0);
    ASSERT_EQ(dos::open("USERS", mode::read | mode::deny_none, b), 0);
    // but a second door that wants it alone is refused while anyone has it open
    int c = -1;
    EXPECT_TRUE(refused(dos::open("USERS", mode::read | mode::deny_all, c)));
    dos::close(a);
    dos::close(b);
}

TEST_F(DosFilesTest, sharing_modes_decide_between_two_processes) {
    write_file("F", "x");
    struct Case {
        uint8_t held, wanted;
        bool shares;
    };
    // Two opens share when neither denies the access the other asks for, so both directions count:
    // a reader that denies writing refuses a new writer, and it is refused in turn when a writer
    // is there first. Compatibility mode shares with no open in another process, not even one of
    // its own kind.
    const Case cases[] = {
        {mode::read | mode::deny_write, mode::read | mode::deny_none, true},
        {mode::read | mode::deny_write, mode::read | mode::deny_write, true},
        {mode::read | mode::deny_write, mode::write | mode::deny_none, false},
        {mode::read | mode::deny_read, mode::write | mode::deny_none, true},
        {mode::read | mode::deny_read, mode::read | mode::deny_none, false},
        {mode::write | mode::deny_none, mode::read | mode::deny_write, false},  // it denies the holder
        {mode::read | mode::deny_none, mode::read | mode::deny_read, false},
        {mode::read | mode::deny_none, mode::write | mode::deny_read, false},
        {mode::read | mode::compatibility, mode::read | mode::compatibility, false},
        {mode::read | mode::deny_none, mode::read | mode::compatibility, false},
    };
    for (const Case& c : cases) {
        // Made anew for each case; its destructor at the end of the round ends the child, so no
        // case sees the file held by an earlier one.
        Holder other("F", c.held);
        ASSERT_EQ(other.open_result(), 0);
        int handle = -1;
        const int e = dos::open("F", c.wanted, handle);
        EXPECT_EQ(e == 0, c.shares) << int(c.held) << " then " << int(c.wanted) << " gave " << e;
        if (e == 0) {
            dos::close(handle);
        } else {
            EXPECT_EQ(e, dos::error::sharing_violation);
        }
    }
}

TEST_F(DosFilesTest, sharing_modes_hold_inside_one_process_and_compatibility_shares_with_itself) {
    write_file("F", "x");
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(dos::open("F", mode::read | mode::deny_all, a), 0);
    EXPECT_EQ(dos::open("F", mode::read | mode::deny_none, b), dos::error::sharing_violation);
    ASSERT_EQ(dos::close(a), 0);
    // The same pair that two processes may not have is allowed inside one, even with one side
    // writing. An open with a sharing mode is still refused beside them.
    ASSERT_EQ(dos::open("F", mode::read | mode::compatibility, a), 0);
    ASSERT_EQ(dos::open("F", mode::read_write | mode::compatibility, b), 0);
    EXPECT_EQ(dos::open("F", mode::read | mode::deny_none, c), dos::error::sharing_violation);
    dos::close(a);
    dos::close(b);
    // Closing the last handle gives the file back to other processes too.
    Holder other("F", mode::read_write | mode::deny_all);
    EXPECT_EQ(other.open_result(), 0);
}

TEST_F(DosFilesTest, failures_carry_dos_error_numbers) {
    write_file("READONLY", "x");
    fs::permissions(host_path(dir_ + "/READONLY"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(fs::create_directory(host_path(dir_ + "/SUB")));
    // a process the host lets write anything (root on POSIX, and wine run as root) is not refused
    const bool host_refuses_writes =
        !std::ofstream(host_path(dir_ + "/READONLY"), std::ios::binary | std::ios::app).is_open();
    int handle = -1;
    EXPECT_EQ(dos::open("MISSING.TXT", mode::read, handle), dos::error::file_not_found);
    EXPECT_EQ(dos::open("NODIR\\MISSING.TXT", mode::read, handle), dos::error::path_not_found);
    EXPECT_EQ(dos::open("Q:\\X", mode::read, handle), dos::error::path_not_found);
    EXPECT_EQ(dos::open("SUB", mode::read, handle), dos::error::access_denied);
    if (host_refuses_writes) {
        EXPECT_EQ(dos::open("READONLY", mode::read_write, handle), dos::error::access_denied);
    }
    uint16_t n = 0;
    char byte = 0;
    EXPECT_EQ(dos::read(17, &byte, 1, n), dos::error::invalid_handle);
    EXPECT_EQ(dos::close(17), dos::error::invalid_handle);

    // 15 files besides the five standard handles, then DOS has no handle left.
    int opened = 0;
    for (; opened < 30 && dos::open("READONLY", mode::read | mode::deny_none, handle) == 0; ++opened) {
    }
    EXPECT_EQ(opened, 15);
    EXPECT_EQ(dos::open("READONLY", mode::read | mode::deny_none, handle), dos::error::too_many_open_files);
}

// A FIFO or a device is no file: DOS refuses it without opening it, so that a FIFO with nobody
// at its other end cannot hold the machine in the open, whatever the access. Windows has no FIFOs
// in its directories, but its devices have a name in every directory (NUL), refused the same way.
TEST_F(DosFilesTest, a_fifo_or_a_device_is_refused_at_once_and_the_host_s_words_are_kept) {
    struct Case {
        const char* path;
        const char* host_end;
    };
    // a FIFO in the directory, and a device: POSIX's in /dev (as D:), Windows' anywhere
    const std::string no_file = pc::test::make_no_file(dir_, "QUARVEL.CFG");
    ASSERT_NE(no_file, "");
#ifdef _WIN32
    ASSERT_TRUE(fs::create_directory(host_path(dir_ + "/SUB")));
    const Case cases[] = {{no_file.c_str(), "/NUL"}, {"SUB\\NUL", "/SUB/NUL"}};
#else
    pc::test::set_env("QUARVEL_DRIVE_D", "/dev");
    const Case cases[] = {{no_file.c_str(), "/QUARVEL.CFG"}, {"D:\\NULL", "/dev/null"}};
#endif
    const std::string missing_words = pc::test::missing_file_words();
    for (const Case& c : cases) {
        for (uint8_t access : {mode::read, mode::write, mode::read_write}) {
            SCOPED_TRACE(std::string(c.path) + " access " + std::to_string(access));
            int handle = -1;
            EXPECT_EQ(dos::open(c.path, access | mode::deny_none, handle), dos::error::access_denied);
            const dos::OpenFailure& failure = dos::last_open_failure();
            EXPECT_TRUE(failure.host_path.ends_with(c.host_end)) << failure.host_path;
            EXPECT_EQ(failure.reason, "not a regular file");
        }
    }
    pc::test::unset_env("QUARVEL_DRIVE_D");

    // the host's own words for a missing file, and nothing left over after an open that worked
    int handle = -1;
    EXPECT_EQ(dos::open("MISSING.TXT", mode::read, handle), dos::error::file_not_found);
    EXPECT_TRUE(dos::last_open_failure().host_path.ends_with("/MISSING.TXT"));
    EXPECT_EQ(dos::last_open_failure().reason, missing_words);
    ASSERT_FALSE(missing_words.empty());
    write_file("THERE", "x");
    ASSERT_EQ(dos::open("there", mode::read, handle), 0);
    EXPECT_EQ(dos::last_open_failure().host_path, "");
    EXPECT_EQ(dos::last_open_failure().reason, "");
    EXPECT_EQ(dos::close(handle), 0);
}

// An open refused before the host was asked still says why, for the sysop: how far the path got
// on the host and what stopped it.
TEST_F(DosFilesTest, an_open_refused_before_the_host_was_asked_says_where_and_why) {
    write_file("PCBOARD.SYS", "x");
    int held = -1;
    ASSERT_EQ(dos::open("PCBOARD.SYS", mode::read_write | mode::deny_all, held), 0);
    const struct {
        const char* path;
        int error;
        const char* host_end;  // "" when the path got nowhere on the host
        const char* reason;
    } cases[] = {
        {"E:\\DOOR.SYS", dos::error::path_not_found, "",
         "drive E: is not mapped (set QUARVEL_DRIVE_E to its host directory)"},
        {"NODE9\\DOOR.SYS", dos::error::path_not_found, "/NODE9", "no such directory"},
        {"PCBOARD.SYS", dos::error::sharing_violation, "/PCBOARD.SYS",
         "already open with a sharing mode that refuses this open"},
        {"", dos::error::file_not_found, "", "no file was named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int handle = -1;
        EXPECT_EQ(dos::open(c.path, mode::read, handle), c.error);
        const dos::OpenFailure& failure = dos::last_open_failure();
        if (c.host_end[0] == 0) {
            EXPECT_EQ(failure.host_path, "");
        } else {
            EXPECT_TRUE(failure.host_path.starts_with(dir_) && failure.host_path.ends_with(c.host_end))
                << failure.host_path;
        }
        EXPECT_EQ(failure.reason, c.reason);
    }
    EXPECT_EQ(dos::close(held), 0);
}

// The call log takes only a regular file, created when missing and appended to line by line; a
// FIFO (which nobody reads: opened to write, it would wait for a reader), a device (Windows has
// no FIFOs: NUL) or a directory is a failed line, reported as such, and the call goes on.
TEST_F(DosFilesTest, the_call_log_appends_to_a_regular_file_and_refuses_anything_else_at_once) {
    const std::string not_a_file = pc::test::make_no_file(dir_, "FIFO.LOG");
    ASSERT_NE(not_a_file, "");
    ASSERT_TRUE(fs::create_directory(host_path(dir_ + "/DIR.LOG")));
    const struct {
        const char* name;
        bool logs;
    } cases[] = {{"NEW.LOG", true}, {not_a_file.c_str(), false}, {"DIR.LOG", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::MachineConfig config;
        config.call_log_path = dir_ + "/" + c.name;
        pc::Machine::boot(std::move(config)).set_under_test(true);
        EXPECT_EQ(pc::call_log("first"), c.logs);
        EXPECT_EQ(pc::call_log("second"), c.logs);
        if (c.logs) {
            EXPECT_EQ(file_bytes(c.name), "first\nsecond\n");
        }
    }
}

TEST_F(DosFilesTest, reads_writes_and_seeks_move_through_the_file) {
    write_file("DATA", "0123456789");
    int h = -1;
    ASSERT_EQ(dos::open("data", mode::read_write | mode::deny_none, h), 0);
    // Handles 0 to 4 are the standard ones, open from the start.
    EXPECT_GE(h, 5);
    char buffer[16] = {};
    uint16_t n = 0;
    ASSERT_EQ(dos::read(h, buffer, 4, n), 0);
    EXPECT_EQ(std::string(buffer, n), "0123");
    uint32_t at = 0;
    // Reading four bytes left the position at 4, so this goes back to 2 and the write below turns
    // 0123456789 into 01AB456789.
    ASSERT_EQ(dos::seek(h, -2, dos::seek_from::current, at), 0);
    EXPECT_EQ(at, 2u);
    ASSERT_EQ(dos::write(h, "AB", 2, n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(dos::seek(h, -1, dos::seek_from::end, at), 0);
    EXPECT_EQ(at, 9u);
    // Asking for 16 bytes with one left succeeds and gives a count of 1; a short read is no error.
    ASSERT_EQ(dos::read(h, buffer, 16, n), 0);
    EXPECT_EQ(std::string(buffer, n), "9");
    ASSERT_EQ(dos::read(h, buffer, 16, n), 0);
    EXPECT_EQ(n, 0);  // the end of the file reads as nothing, not as an error
    // A position before the start is refused and the position stays.
    EXPECT_NE(dos::seek(h, -400, dos::seek_from::start, at), 0);
    EXPECT_NE(dos::seek(h, -400, dos::seek_from::end, at), 0);
    // A move of 0 from the current position only reports it: still 10, the end reached by the
    // reads, after both refused seeks.
    ASSERT_EQ(dos::seek(h, 0, dos::seek_from::current, at), 0);
    EXPECT_EQ(at, 10u);
    // A write of no bytes ends the file where the position is.
    ASSERT_EQ(dos::seek(h, 6, dos::seek_from::start, at), 0);
    ASSERT_EQ(dos::write(h, "", 0, n), 0);
    ASSERT_EQ(dos::close(h), 0);
    // Six bytes are left of 01AB456789, cut at the position of the empty write.
    EXPECT_EQ(file_bytes("DATA"), "01AB45");

    // The access asked for at the open binds the handle afterwards: a handle opened for reading
    // refuses writes, and one opened for writing refuses reads.
    ASSERT_EQ(dos::open("DATA", mode::read | mode::deny_none, h), 0);
    EXPECT_EQ(dos::write(h, "X", 1, n), dos::error::access_denied);
    dos::close(h);
    ASSERT_EQ(dos::open("DATA", mode::write | mode::deny_none, h), 0);
    EXPECT_EQ(dos::read(h, buffer, 1, n), dos::error::access_denied);
    dos::close(h);
}

std::string console_bytes;
pc::Handler previous_21h = nullptr;
// Notes the character in DL of each function 02h call and passes every call on, so the text still
// reaches the screen.
void record_console(pc::Regs& r) {
    if (r.ah() == 0x02) console_bytes += static_cast<char>(r.dl());
    pc::chain(previous_21h, r);
}

TEST_F(DosFilesTest, writes_to_standard_output_and_error_go_through_function_02h) {
    console_bytes.clear();
    // The old routine is fetched before the hook replaces it, or the hook would chain to itself.
    previous_21h = dos::get_vector(0x21);
    dos::set_vector(0x21, record_console);
    uint16_t n = 0;
    ASSERT_EQ(dos::write(1, "ENOENT", 6, n), 0);
    EXPECT_EQ(n, 6);
    ASSERT_EQ(dos::write(2, "!\r\n", 3, n), 0);
    dos::set_vector(0x21, previous_21h);
    EXPECT_EQ(console_bytes, "ENOENT!\r\n");
    // Both handles write at the same cursor, so the "!" from handle 2 follows the six letters from
    // handle 1.
    EXPECT_EQ(pc::Machine::current().row_text(0).substr(0, 7), "ENOENT!");
}

TEST_F(DosFilesTest, an_open_takes_the_lowest_free_handle_so_a_closed_standard_output_can_be_redirected) {
    write_file("LOG", "");
    int h = -1;
    // Handle 0 is still open, so 1 becomes the lowest free number and the next open gets it.
    ASSERT_EQ(dos::close(1), 0);
    ASSERT_EQ(dos::open("LOG", mode::write | mode::deny_none, h), 0);
    EXPECT_EQ(h, 1);
    uint16_t n = 0;
    ASSERT_EQ(dos::write(1, "to the file", 11, n), 0);
    ASSERT_EQ(dos::close(1), 0);
    EXPECT_EQ(file_bytes("LOG"), "to the file");
    // The row is still blank: a write to handle 1 goes to whatever file has that number, not to
    // the screen.
    EXPECT_EQ(pc::Machine::current().row_text(0).substr(0, 11), std::string(11, ' '));
}

TEST_F(DosFilesTest, memory_comes_from_the_configured_budget_and_goes_back) {
    boot(4096);
    void* a = dos::allocate(2000);
    ASSERT_NE(a, nullptr);
    // Touches the last byte of the block, so that it has to be usable to its full size.
    static_cast<char*>(a)[1999] = 'x';
    EXPECT_EQ(dos::allocate(2200), nullptr);  // 2000 + 2200 and the headers exceed 4096
    dos::release(a);
    // The same request failed a moment ago and can only succeed now because the release gave the
    // first block back.
    void* b = dos::allocate(2200);
    EXPECT_NE(b, nullptr);
    dos::release(b);
}

}  // namespace
