// The drop files, the USERS file and the port argument as the door meets them on disk.
#include <cstring>
#include <memory>
#include <string>

#include "door/call/drop_files.h"
#include "door/call/port_override.h"
#include "door/call/users_file.h"
#include "door_call_fixture.h"
#include "pc/host_files.h"
#include "pc/internal.h"
#include "support/notice_sink.h"

using namespace door_test;
namespace mode = pc::dos::open_mode;

namespace {

// Calls the drop file readers directly, without the door's start-up, then looks at door_state, the
// screen and the file's sharing. A reader answers 0 for success and 1 for failure. Because no path
// is examined here, tests of the text reader set drop_file_kind by hand before they call it.
class DropFileReaderTest : public DoorCallTest {};

// Gives 0 if the open succeeds, otherwise the DOS error code. The handle is closed at once so that
// the probe leaves no sharing lock of its own. Asking for deny_all tests that nobody still holds
// the file; asking for deny_none tests whether the present holder lets others in.
int open_result(const char* path, uint8_t open_mode) {
    int handle = -1;
    int result = pc::dos::open(path, open_mode, handle);
    if (result == 0) pc::dos::close(handle);
    return result;
}

TEST_F(DropFileReaderTest, pcboard_sys_is_kept_in_memory_and_open_to_nobody_else) {
    auto image = pcboard_sys_image().name("JOHN PUBLIC").node(12);
    write_file("PCBOARD.SYS", image);
    ASSERT_EQ(door_read_pcboard_sys("PCBOARD.SYS", 144), 0);
    EXPECT_STREQ(door_state.caller_name, "JOHN PUBLIC");
    EXPECT_STREQ(door_state.node_number, "12");
    ASSERT_NE(door_state.drop_image, nullptr);
    // Compares a range of 144 bytes rather than C strings, so a zero byte inside the record does
    // not end the comparison early.
    EXPECT_EQ(std::string(door_state.drop_image, door_state.drop_image + 144), image.text());
    EXPECT_EQ(door_state.drop_image_size, 144);
    // positioned for the write-back at offset 0
    uint32_t position = 99;
    // A seek of 0 from the current place moves nothing and reports the position. The starting
    // value 99 makes sure that the 0 expected below came from the call.
    ASSERT_EQ(pc::dos::seek(door_state.drop_file_handle, 0, pc::dos::seek_from::current, position), 0);
    EXPECT_EQ(position, 0u);
    // Even a reader that denies nothing to others is turned away, so the sharing refusal comes
    // from the handle the door kept.
    EXPECT_EQ(open_result("PCBOARD.SYS", mode::read | mode::deny_none), pc::dos::error::sharing_violation);
}

TEST_F(DropFileReaderTest, drop_file_failures_are_reported_after_a_bell_line_and_release_everything) {
    struct Case {
        const char* what;
        std::string contents;  // empty: no file at all
        const char* path;
        const char* message;
    } cases[] = {
        {"no file", "", "MISSING.SYS", "ERROR: Unable to open: MISSING.SYS"},
        {"empty file", "", "PCBOARD.SYS", "Error reading: PCBOARD.SYS"},
        {"no caller", pcboard_sys_image().no_caller().text(), "PCBOARD.SYS", "Error reading: PCBOARD.SYS"},
    };
    for (const auto& c : cases) {
        boot();
        // The path, not the contents, decides whether a file exists. The second case also has
        // empty contents but gets a file of length zero, which opens and then fails at the read.
        if (std::string(c.path) != "MISSING.SYS") write_file(c.path, c.contents);
        EXPECT_EQ(door_read_pcboard_sys(c.path, 144), 1) << c.what;
        // the bell and CR LF leave row 1 empty; the message follows on row 2
        EXPECT_EQ(screen().substr(0, 1 + std::strlen(c.message) + 1), "\n" + std::string(c.message) + "\n")
            << c.what;
        EXPECT_EQ(door_state.drop_image, nullptr) << c.what;
        EXPECT_EQ(door_state.drop_file_handle, -1) << c.what;
        if (std::string(c.path) != "MISSING.SYS") {
            // A handle forgotten on the failure path would make this exclusive open fail. The
            // missing file is left out because there is nothing to open.
            EXPECT_EQ(open_result(c.path, mode::read_write | mode::deny_all), 0) << c.what << ": left open";
        }
    }
}

// What the sysop's notices receive, as standard error would.
using pc::test::NoticeSink;

// The caller-side text stays "ERROR: Unable to open: PATH" whatever the cause; after it the
// sysop reads where the path led on the host and why it could not be opened there.
TEST_F(DropFileReaderTest, a_drop_file_that_cannot_be_opened_says_where_it_led_on_the_host_and_why) {
    const std::string no_file = pc::test::make_no_file(dir(), "FIFO.SYS");
    ASSERT_NE(no_file, "");
    const struct {
        const char* what;
        const char* path;
        std::string detail;  // after "On the host: "; DIR stands for the scratch directory
    } cases[] = {
        {"missing", "MISSING.SYS", "DIR/MISSING.SYS: " + pc::test::missing_file_words()},
        {"drive not mapped", "E:\\PCBOARD.SYS",
         "drive E: is not mapped (set QUARVEL_DRIVE_E to its host directory)"},
        {"directory missing", "NODE9\\PCBOARD.SYS", "DIR/NODE9: no such directory"},
        {"held by another door", "PCBOARD.SYS",
         "DIR/PCBOARD.SYS: already open with a sharing mode that refuses this open"},
        // a FIFO, or on Windows (which has none) a device
        {"a FIFO", no_file.c_str(), "DIR/" + no_file + ": not a regular file"},
    };
    write_file("PCBOARD.SYS", pcboard_sys_image());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sink = std::make_shared<NoticeSink>();
        pc::MachineConfig config;
        config.notices = sink;
        boot(std::move(config));
        int held = -1;
        if (std::string(c.what) == "held by another door") {
            ASSERT_EQ(pc::dos::open("PCBOARD.SYS", mode::read_write | mode::deny_all, held), 0);
        }
        EXPECT_EQ(door_read_pcboard_sys(c.path, 144), 1);
        std::string detail = c.detail;
        if (detail.starts_with("DIR/")) detail.replace(0, 3, dir());
        const std::string opened_as = std::string("ERROR: Unable to open: ") + c.path;
        EXPECT_EQ(screen().substr(0, opened_as.size() + 2), "\n" + opened_as + "\n");
        EXPECT_NE(screen().find("On the host: " + detail.substr(0, 40)), std::string::npos) << screen();
        pc::internal::flush_sysop_notices();
        EXPECT_EQ(sink->text, "QUARVEL: " + opened_as + "\nQUARVEL: On the host: " + detail + "\n");
        if (held >= 0) pc::dos::close(held);
    }
}

TEST_F(DropFileReaderTest, a_drop_image_that_cannot_be_allocated_is_reported) {
    pc::MachineConfig config;
    // 64 bytes cannot hold the 144-byte image, so the file opens but its buffer is refused.
    config.dos_memory_bytes = 64;
    boot(std::move(config));
    write_file("PCBOARD.SYS", pcboard_sys_image());
    write_file("DOOR.SYS", door_sys_file());
    EXPECT_EQ(door_read_pcboard_sys("PCBOARD.SYS", 144), 1);
    EXPECT_EQ(screen().substr(0, 27), "\nUnable to allocate memory\n");
    door_state.drop_file_kind = DropFileKind::door_sys;
    // Checks the return value alone, since the message of the first failure already stands at the
    // top of the screen.
    EXPECT_EQ(door_read_text_drop_file("DOOR.SYS"), 1);
}

TEST_F(DropFileReaderTest, a_short_pcboard_sys_is_read_as_far_as_it_goes) {
    write_file("PCBOARD.SYS", old_pcboard_sys_image());  // 128 bytes
    ASSERT_EQ(door_read_pcboard_sys("PCBOARD.SYS", 144), 0);
    // Asking for 144 bytes and getting 128 is a success: the size records what was really read,
    // and the short file is marked as the old layout. Zero bytes, by contrast, is an error.
    EXPECT_EQ(door_state.drop_image_size, 128);
    EXPECT_EQ(door_state.pcboard_old_layout, 1);
}

TEST_F(DropFileReaderTest, text_drop_files_stay_open_shared_and_take_the_logon_time_from_the_clock) {
    pc::MachineConfig config;
    config.start = pc::WallTime{1993, 6, 15, 14, 7, 30};
    boot(std::move(config));
    write_file("DOOR.SYS", door_sys_file());
    door_state.drop_file_kind = DropFileKind::door_sys;
    ASSERT_EQ(door_read_text_drop_file("DOOR.SYS"), 0);
    // The clock stands at 14:07:30; the seconds are dropped, not rounded up.
    EXPECT_STREQ(door_state.logon_time, "14:07");
    EXPECT_STREQ(door_state.caller_name, "JOHN Q PUBLIC");
    EXPECT_GE(door_state.drop_file_handle, 0);
    EXPECT_EQ(open_result("DOOR.SYS", mode::read_write | mode::deny_none), 0);
    // Reading the image as a C string relies on the reader putting a zero after the text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(door_state.drop_image)), door_sys_file().text());

    boot();
    write_file("DOOR.SYS", "");
    door_state.drop_file_kind = DropFileKind::door_sys;
    EXPECT_EQ(door_read_text_drop_file("DOOR.SYS"), 1);
    EXPECT_EQ(screen().substr(0, 25), "\nError reading: DOOR.SYS\n");
}

TEST_F(DropFileReaderTest, a_text_drop_file_is_read_only_up_to_4095_bytes) {
    // 52 lines, then filler past the limit; a 53rd line beyond 4095 bytes is never seen
    std::string text = door_sys_file().text() + std::string(4095, 'X');
    write_file("DOOR.SYS", text);
    door_state.drop_file_kind = DropFileKind::door_sys;
    ASSERT_EQ(door_read_text_drop_file("DOOR.SYS"), 0);
    EXPECT_EQ(door_state.drop_image_size, 4095);
    // The terminator lies just after the 4095 bytes of text, so the buffer needs room for 4096.
    EXPECT_EQ(door_state.drop_image[4095], 0);
}

class UsersFileTest : public DoorCallTest {
  protected:
    // three records whose names say where they lie
    std::string users_file(uint16_t record_size) {
        std::string all;
        for (int n = 1; n <= 3; ++n) {
            // For 400-byte records the names end in 0, 400 and 800; for 256-byte records in 0, 256
            // and 512. A lookup that lands on the wrong record therefore shows by its name where
            // it went.
            std::string name = "CALLER AT " + std::to_string((n - 1) * record_size);
            all += record_size == 400 ? users_record().name(name).text()
                                      : OldUsersRecord().put(0, field(name, 25)).text();
        }
        return all;
    }
};

TEST_F(UsersFileTest, record_n_lies_at_n_minus_1_records_and_the_file_stays_there) {
    for (uint16_t size : {uint16_t{400}, uint16_t{256}}) {
        boot();
        write_file("USERS", users_file(size));
        door_state.user_record_number = 3;
        // The flag selects the record length: both rounds pass 400 to the lookup, yet the old
        // layout must step by 256. Record 3 then starts at 512 instead of 800.
        door_state.pcboard_old_layout = size == 256;
        ASSERT_EQ(door_lookup_user_record("USERS", 400, &door_state.caller_record), 1) << size;
        EXPECT_STREQ(door_state.caller_record.name, ("CALLER AT " + std::to_string(2 * size)).c_str());
        uint32_t position = 0;
        ASSERT_EQ(pc::dos::seek(door_state.users_file_handle, 0, pc::dos::seek_from::current, position), 0);
        // Reading the record moved the file position past it, so the lookup has to seek back to
        // the record's start before it returns.
        EXPECT_EQ(position, 2u * size);
        EXPECT_EQ(std::memcmp(door_state.users_record_image, file_bytes("USERS").data() + 2 * size, size), 0);
    }
}

TEST_F(UsersFileTest, the_400_byte_form_sets_the_page_length_of_the_call) {
    write_file("USERS", users_record().put8(110, 40).text());
    door_state.user_record_number = 1;
    // Unlike the drop file readers, the lookup answers 1 for success and 0 for failure.
    ASSERT_EQ(door_lookup_user_record("USERS", 400, &door_state.caller_record), 1);
    EXPECT_EQ(door_state.page_length, 40);
    EXPECT_STREQ(door_state.caller_record.name, "SYSOP");
}

TEST_F(UsersFileTest, failures_write_their_message_on_the_local_screen_only) {
    struct Case {
        const char* path;
        uint16_t record;
        const char* message;
        std::string then;  // the line after it: where an open led on the host and why
    } cases[] = {
        {"NOUSERS", 1, "Unable to open USERS file!",
         "On the host: " + dir() + "/NOUSERS: " + pc::test::missing_file_words()},
        {"", 1, "Unable to open USERS file!", "On the host: no file was named"},
        {"USERS", 0, "Error finding USER record!", ""},
        {"USERS", 4, "Error reading USERS", ""},
    };
    for (const auto& c : cases) {
        boot();
        write_file("USERS", users_file(400));
        door_state.user_record_number = c.record;
        EXPECT_EQ(door_lookup_user_record(c.path, 400, &door_state.caller_record), 0) << c.message;
        const std::string shown = std::string(c.message) + "\n" + c.then + "\n";
        EXPECT_EQ(screen().substr(0, shown.size()), shown);
        EXPECT_EQ(door_state.users_record_image, nullptr);
        EXPECT_EQ(open_result("USERS", mode::read_write | mode::deny_all), 0) << c.message << ": left open";
    }
}

TEST_F(UsersFileTest, a_record_cut_short_by_the_end_of_the_file_reads_as_zeros) {
    write_file("USERS", users_record().text() + users_record().name("SHORT RECORD").text().substr(0, 60));
    door_state.user_record_number = 2;
    // A partial record is accepted as long as some bytes were read. The name fits in the 60 bytes
    // present, while the security level lies beyond them and comes out as 0.
    ASSERT_EQ(door_lookup_user_record("USERS", 400, &door_state.caller_record), 1);
    EXPECT_STREQ(door_state.caller_record.name, "SHORT RECORD");
    EXPECT_EQ(door_state.caller_record.security_level, 0);
    uint32_t position = 0;
    pc::dos::seek(door_state.users_file_handle, 0, pc::dos::seek_from::current, position);
    EXPECT_EQ(position, 400u);
}

class PortOverrideTest : public DoorCallTest {};

TEST_F(PortOverrideTest, an_override_sets_the_uart_address_and_interrupt_line) {
    EXPECT_EQ(door_parse_port_override("PORT:03F8:4", nullptr), 1);
    EXPECT_EQ(serial_port.base, 0x3F8);
    EXPECT_EQ(serial_port.vector, 12);
    EXPECT_EQ(serial_port.irq_mask, 16);
    EXPECT_EQ(door_state.port_override, 1);
    EXPECT_EQ(door_state.com_port, 0);
}

TEST_F(PortOverrideTest, no_port_argument_changes_nothing) {
    // A USERS path among the arguments is not taken for a malformed port argument: the parser
    // still answers 1.
    EXPECT_EQ(door_parse_port_override(nullptr, "C:\\BBS\\USERS"), 1);
    EXPECT_EQ(door_state.port_override, 0);
    EXPECT_EQ(serial_port.base, 0);
}

TEST_F(PortOverrideTest, a_malformed_argument_writes_the_usage_text) {
    EXPECT_EQ(door_parse_port_override("PORT:03F8", nullptr), 0);
    const std::string usage = "Error in \"PORT\" usage: PORT:03F8:4\n";
    EXPECT_EQ(screen().substr(0, usage.size()), usage);
    EXPECT_EQ(door_state.port_override, 0);
}

}  // namespace
