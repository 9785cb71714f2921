// DOOR32.SYS: its lines however they are ended, the caller it describes, the board's connection,
// and the choice of every drop file by its name.
#include "door/call/door32_sys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/call/drop_files.h"
#include "drop_builders.h"

using namespace door_test;

namespace {

// A telnet caller handed over on descriptor 7, as a board writes it.
TextDropFile door32_file() {
    return TextDropFile{"2",  "7", "38400", "The Tape Vault BBS", "42", "John Q Public", "Tapeworm", "110",
                        "55", "1", "3"};
}

DoorState decoded(const std::string& text, DoorState s = DoorState{}) {
    text_drop_decode(DropFileKind::door32, text.data(), static_cast<uint16_t>(text.size()), s);
    return s;
}

std::vector<std::string> split(const std::string& text) {
    TextLine lines[door32_sys_lines];
    door32_sys_split(text.data(), static_cast<uint16_t>(text.size()), lines);
    std::vector<std::string> out;
    for (const TextLine& line : lines) out.emplace_back(line.text ? std::string(line.text, line.length) : "");
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

TEST(door32_sys_split, ends_lines_at_lf_as_well_as_cr_lf) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V lines;
    } cases[] = {
        {"2\r\n7\r\n38400\r\n", V{"2", "7", "38400"}},
        {"2\n7\n38400\n", V{"2", "7", "38400"}},
        {"2\n7\r\n38400", V{"2", "7", "38400"}},            // mixed, and no end after the last line
        {"2\n\n38400\n", V{"2", "", "38400"}},              // an empty line keeps its place
        {"2\n7\n\r\n38400\r\n", V{"2", "7", "", "38400"}},  // LF then CR LF: an empty line between
        {"2\rX\n7\n", V{"2\rX", "7"}},                      // a CR of its own is a character
        {"2\r\n7\x1a", V{"2", "7"}},                        // a final Ctrl-Z is dropped
        {"", V{}},
        {"\n\n\n", V{}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text), c.lines) << testing::PrintToString(c.text);

    // nothing past the eleventh line is stored, however the lines end
    std::string many;
    for (int i = 1; i <= 20; ++i) many += std::to_string(i) + (i % 2 ? "\n" : "\r\n");
    V first_eleven;
    for (int i = 1; i <= 11; ++i) first_eleven.push_back(std::to_string(i));
    EXPECT_EQ(split(many), first_eleven);
}

TEST(door32_sys_decode, maps_the_caller_onto_the_door_state_as_door_sys_does) {
    const DoorState s = decoded(door32_file().text());
    EXPECT_EQ(s.drop_file_kind, DropFileKind::door32);
    EXPECT_EQ(s.com_port, 1);
    EXPECT_STREQ(s.connect_speed, "38400");
    EXPECT_STREQ(s.dte_speed, "38400");
    EXPECT_EQ(s.user_record_number, 42);
    EXPECT_STREQ(s.caller_name, "John Q Public");
    EXPECT_STREQ(s.caller_first_name, "John");
    EXPECT_EQ(s.caller_record.security_level, 110);
    EXPECT_STREQ(s.security_text, "110");
    EXPECT_EQ(s.minutes_available, 55);
    EXPECT_EQ(s.ansi_graphics, 1);
    EXPECT_STREQ(s.node_number, "3");
    EXPECT_EQ(s.local_display, 1);
    EXPECT_EQ(s.error_corrected, 0);
    EXPECT_EQ(s.page_length, 23);
}

TEST(door32_sys_decode, reads_the_same_caller_whatever_ends_the_lines) {
    const DoorState reference = decoded(door32_file().text());
    const std::string lf = door32_file().ending("\n").text();
    const std::string cases[] = {
        lf,
        lf.substr(0, lf.size() - 1),        // no end after line 11
        door32_file().line(12, "").text(),  // a twelfth, empty line
        door32_file().line(12, "").ending("\n").text(),
        door32_file().text() + "\x1a",  // and a Ctrl-Z after it all
        door32_file().line(12, "written by a board that says more").text(),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const DoorState s = decoded(text);
        EXPECT_STREQ(s.caller_name, reference.caller_name);
        EXPECT_STREQ(s.node_number, reference.node_number);
        EXPECT_EQ(s.user_record_number, reference.user_record_number);
        EXPECT_EQ(s.minutes_available, reference.minutes_available);
        EXPECT_EQ(s.ansi_graphics, reference.ansi_graphics);
        EXPECT_STREQ(s.security_text, reference.security_text);
    }
}

TEST(door32_sys_decode, missing_trailing_lines_read_as_empty) {
    DoorState before;
    std::strcpy(before.node_number, "  ");
    const DoorState s = decoded(door32_file().line_count(8).ending("\n").text(), before);
    EXPECT_STREQ(s.caller_name, "John Q Public");
    EXPECT_STREQ(s.security_text, "110");
    EXPECT_EQ(s.minutes_available, 0);
    EXPECT_EQ(s.ansi_graphics, 0);
    EXPECT_STREQ(s.node_number, "");

    // a file of nothing but line ends is a local call of nobody, not a failure
    const DoorState empty = decoded("\n\n");
    EXPECT_EQ(empty.com_port, 0);
    EXPECT_STREQ(empty.connect_speed, "Local");
    EXPECT_STREQ(empty.caller_name, "");
}

TEST(door32_sys_decode, a_local_call_has_no_port_and_the_connect_speed_local) {
    const DoorState s = decoded(door32_file().line(1, "0").line(2, "0").line(3, "0").text());
    EXPECT_EQ(s.com_port, 0);
    EXPECT_STREQ(s.connect_speed, "Local");
    EXPECT_STREQ(s.dte_speed, "0");

    // every other type is the caller on COM1, and no speed the board writes reads as local
    for (const char* type : {"1", "2", "3"}) {
        const DoorState remote = decoded(door32_file().line(1, type).line(3, "Local").text());
        EXPECT_EQ(remote.com_port, 1) << type;
        EXPECT_STREQ(remote.connect_speed, "0") << type;
    }
}

TEST(door32_sys_decode, speeds_fit_the_status_row_without_naming_another_rate) {
    struct Case {
        const char* line;
        const char* speed;
    } cases[] = {{"38400", "38400"}, {"115200", "115K"}, {"2400 ", "2400"},
                 {"", "0"},          {"-5", "0"},        {"99999", "99999"}};
    for (const Case& c : cases) {
        const DoorState s = decoded(door32_file().line(3, c.line).text());
        EXPECT_STREQ(s.connect_speed, c.speed) << c.line;
        EXPECT_STREQ(s.dte_speed, c.speed) << c.line;
    }
}

TEST(door32_sys_decode, ansi_for_the_ansi_avatar_and_rip_emulations_only) {
    struct Case {
        const char* line;
        uint16_t ansi;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 1}, {"3", 1}, {"4", 0}, {"", 0}, {"ANSI", 0}, {" 1", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(decoded(door32_file().line(10, c.line).text()).ansi_graphics, c.ansi) << c.line;
}

TEST(door32_sys_decode, names_records_and_nodes_follow_the_door_sys_rules) {
    // no real name: the alias is who the caller is
    DoorState s = decoded(door32_file().line(6, "").text());
    EXPECT_STREQ(s.caller_name, "Tapeworm");
    EXPECT_STREQ(s.caller_first_name, "Tapeworm");

    s = decoded(door32_file().line(6, "Bartholomew Fitzgerald-Montgomery the Third").text());
    EXPECT_STREQ(s.caller_name, "Bartholomew Fitzgerald-Mo");
    EXPECT_STREQ(s.caller_first_name, "Bartholomew");

    // a record number beyond 16 bits reaches no record at all, not a wrapped-round one
    EXPECT_EQ(decoded(door32_file().line(5, "65537").text()).user_record_number, 0);
    EXPECT_EQ(decoded(door32_file().line(5, "65535").text()).user_record_number, 65535);

    EXPECT_STREQ(decoded(door32_file().line(11, "12").text()).node_number, "12");
    EXPECT_STREQ(decoded(door32_file().line(11, "107").text()).node_number, "07");
    EXPECT_EQ(decoded(door32_file().line(9, "99999").text()).minutes_available, 32767);
}

TEST(door32_sys_comm, reads_the_type_and_a_handle_that_is_a_number_and_nothing_else) {
    struct Case {
        std::string text;
        int32_t type;
        bool has_handle;
        int32_t handle;
    } cases[] = {
        {"2\r\n7\r\n", 2, true, 7},  {"1\n 12 \n", 1, true, 12}, {"2\n0\n", 2, true, 0},
        {"0\n0\n", 0, true, 0},      {"2\n\n", 2, false, -1},    {"2\n", 2, false, -1},
        {"2\n7x\n", 2, false, -1},   {"2\n-7\n", 2, false, -1},  {"2\n9999999999\n", 2, false, -1},
        {"telnet\n7\n", 0, true, 7},  // a type without digits is local, as a number line reads
        {"", 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const Door32Comm comm = door32_sys_comm(c.text.data(), static_cast<uint16_t>(c.text.size()));
        EXPECT_EQ(comm.type, c.type);
        EXPECT_EQ(comm.has_handle, c.has_handle);
        EXPECT_EQ(comm.handle, c.handle);
    }
}

TEST(drop_file_kind_for, every_name_chooses_the_drop_file_it_always_chose) {
    struct Case {
        const char* path;
        DropFileKind kind;
        char node;  // the first character of the node number afterwards
    } cases[] = {
        {"PCBOARD.SYS", DropFileKind::pcboard, ' '},
        {"C:\\PCB\\PCBOARD.SYS", DropFileKind::pcboard, ' '},
        {"CALLINFO.BBS", DropFileKind::callinfo, ' '},
        {"C:\\BBS\\DORINFO1.DEF", DropFileKind::dorinfo, '1'},
        {"DORINFOA.DEF", DropFileKind::dorinfo, 'A'},
        {"GENERIC.SYS", DropFileKind::generic, ' '},
        {"DOOR.SYS", DropFileKind::door_sys, ' '},
        {"C:\\NODE2\\DOOR.SYS", DropFileKind::door_sys, ' '},
        {"EXITINFO.BBS", DropFileKind::door_sys, ' '},
        {"", DropFileKind::door_sys, ' '},
        {"DOOR32.SY", DropFileKind::door_sys, ' '},
        {"DOOR3.SYS", DropFileKind::door_sys, ' '},
        {"DOOR32.SYS", DropFileKind::door32, ' '},
        {"\\SBBS\\NODE1\\DOOR32.SYS", DropFileKind::door32, ' '},
        {"/HOME/BBS/TEMP/NODE12/DOOR32.SYS", DropFileKind::door32, ' '},
        // the first rule that matches anywhere in the path decides, in the order of old
        {"C:\\DOOR32.SYS\\PCBOARD.SYS", DropFileKind::pcboard, ' '},
        {"C:\\PCBOARD.SYS\\DOOR32.SYS", DropFileKind::pcboard, ' '},
        {"C:\\CALLINFO.BBS\\DOOR32.SYS", DropFileKind::callinfo, ' '},
        {"C:\\DORINFO2\\DOOR32.SYS", DropFileKind::dorinfo, '2'},
        {"C:\\GENERIC.SYS\\DOOR32.SYS", DropFileKind::generic, ' '},
        {"C:\\DOOR32.SYS\\DOOR.SYS", DropFileKind::door32, ' '},
    };
    for (const Case& c : cases) {
        char node[3] = {' ', ' ', 0};
        EXPECT_EQ(drop_file_kind_for(c.path, node), c.kind) << c.path;
        EXPECT_EQ(node[0], c.node) << c.path;
        EXPECT_EQ(node[1], ' ') << c.path;
    }
}

}  // namespace
