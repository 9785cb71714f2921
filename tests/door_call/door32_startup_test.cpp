// A call started from DOOR32.SYS: the reader on disk, and the sysop's status rows and hot keys,
// which are those of a DOOR.SYS call.
#include "door/call/drop_files.h"
#include "door/console/hotkeys.h"
#include "door_call_fixture.h"

using namespace door_test;

namespace {

TextDropFile door32_file() {
    return TextDropFile{"2",  "7", "38400", "The Tape Vault BBS", "42", "John Q Public", "Tapeworm", "110",
                        "55", "1", "3"};
}

class Door32Startup : public DoorCallTest {
  protected:
    std::string row(int n) {
        std::string text = machine().row_text(n);
        // A row of blanks gives npos, and npos + 1 wraps to 0, so the whole row is erased and the
        // result is empty.
        return text.erase(text.find_last_not_of(' ') + 1);
    }
};

TEST_F(Door32Startup, a_call_on_com1_is_read_through_dos_and_shown_as_a_door_sys_call_is) {
    write_file("NODE3/DOOR32.SYS", door32_file().ending("\n"));
    // The path is in lower case while the file was written as NODE3/DOOR32.SYS, so the lookup on
    // drive C: has to ignore case. nullopt means that door_startup returned instead of ending the
    // program.
    ASSERT_EQ(start("c:\\node3\\door32.sys"), std::nullopt) << screen();
    EXPECT_EQ(door_state.drop_file_kind, DropFileKind::door32);
    EXPECT_EQ(door_state.local_mode, 0);
    // The port does not come from the 2 or the 7 of the file's first lines: a remote caller is on
    // COM1 whatever they say.
    EXPECT_EQ(door_state.com_port, 1);
    EXPECT_EQ(serial_port.open, 1);
    EXPECT_GE(door_state.drop_file_handle, 0) << "the drop file stays open until shut-down";
    EXPECT_STREQ(door_state.logon_time, "10:00") << "the logon is now, at the machine's clock";

    // row 24: node, speed, name; row 25: the date, the security level and no board flags
    EXPECT_EQ(row(23).rfind("3 (38400) John Q Public", 0), 0u) << row(23);
    EXPECT_NE(row(24).find("  Sec=110"), std::string::npos) << row(24);
    EXPECT_EQ(row(24).find("(A)"), std::string::npos) << row(24);
    EXPECT_EQ(machine().cell_attr(23, 0), 0x0B) << "the node number in light cyan, as for DOOR.SYS";

    // Shut-down comes before the comparison, so that a write made while closing the drop file
    // would be caught too.
    door_shutdown();
    EXPECT_EQ(file_bytes("NODE3/DOOR32.SYS"), door32_file().ending("\n").text()) << "never written";
}

TEST_F(Door32Startup, comm_type_0_is_a_local_call_that_touches_no_port) {
    // Only the type changes: the handle 7 and the speed 38400 stay in the file, yet the row must
    // read "Local".
    write_file("DOOR32.SYS", door32_file().line(1, "0"));
    ASSERT_EQ(start("DOOR32.SYS"), std::nullopt) << screen();
    EXPECT_EQ(door_state.local_mode, 1);
    EXPECT_FALSE(caller().touched());
    EXPECT_EQ(row(23).rfind("3 (Local) John Q Public", 0), 0u) << row(23);
    EXPECT_EQ(received(), "") << "nothing goes to the serial line in a local call";
}

TEST_F(Door32Startup, the_hot_keys_are_those_of_a_door_sys_call) {
    struct Case {
        const char* path;
        std::string contents;
    } cases[] = {
        {"DOOR.SYS", door_sys_file().line(1, "COM0:").text()},
        {"DOOR32.SYS", door32_file().line(1, "0").text()},
    };
    // Each code has the key's scan code in the high byte and no character in the low byte, as the
    // BIOS reports Alt and function keys: 0x23 is H.
    constexpr uint16_t alt_h = 0x2300, alt_x = 0x2D00, alt_n = 0x3100, f3 = 0x3D00, f4 = 0x3E00, f7 = 0x4100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh machine and reset door modules for each case, so the second starts with nothing
        // left by the first.
        boot();
        write_file(c.path, c.contents);
        ASSERT_EQ(start(c.path), std::nullopt) << screen();
        // Taken after start-up, since the two drop files need not set the same values; what counts
        // is that the refused keys change none of them.
        const uint16_t flags[] = {door_state.printer_on, door_state.page_bell, door_state.caller_alarm};
        for (uint16_t key : {alt_x, alt_n, f3, f4, f7}) EXPECT_EQ(door_sysop_key(key), 0) << std::hex << key;
        EXPECT_EQ(door_state.printer_on, flags[0]);
        EXPECT_EQ(door_state.page_bell, flags[1]);
        EXPECT_EQ(door_state.caller_alarm, flags[2]);
        // A result of 1 means the key was handled, 0 that it was not.
        EXPECT_EQ(door_sysop_key(alt_h), 1);
        EXPECT_NE(row(23).find("Alt ->  N=Next X=DOS H=Com port status"), std::string::npos) << row(23);
    }
}

TEST_F(Door32Startup, a_missing_or_empty_door32_sys_ends_start_up_with_1) {
    EXPECT_EQ(start("C:\\NODE9\\DOOR32.SYS"), 1);
    EXPECT_NE(screen().find("ERROR: Unable to open: C:\\NODE9\\DOOR32.SYS"), std::string::npos) << screen();

    boot();
    // The file opens but gives no bytes, which is an error; the decoder takes a file of bare line
    // ends as a local call.
    write_file("DOOR32.SYS", "");
    EXPECT_EQ(start("DOOR32.SYS"), 1);
    EXPECT_NE(screen().find("Error reading: DOOR32.SYS"), std::string::npos) << screen();
}

}  // namespace
