// Decoding the text drop files: the line rules and the four layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/call/drop_files.h"
#include "drop_builders.h"

using namespace door_test;

namespace {

// The tests write a drop file as text, run it through text_drop_decode and compare the fields.
// This helper starts from a blank state or from one the test has filled, which shows what a layout
// overwrites and what it leaves alone. It drops the return value, so the tests that ask whether a
// port was named call the decoder directly. The file builders start from a complete file and
// replace single lines, so a case shows only the line it is about. The split_lines tests come
// first and fix the line rules that the layouts are read by.
DoorState decoded(DropFileKind kind, const std::string& text, DoorState s = DoorState{}) {
    text_drop_decode(kind, text.data(), static_cast<uint16_t>(text.size()), s);
    return s;
}

// Returns the stored lines as strings and hands back the result of split_lines in count. The two
// can differ, because count is the number of line ends and not of lines.
std::vector<std::string> lines_of(const std::string& text, uint16_t& count) {
    TextLine lines[16];
    count = split_lines(text.data(), static_cast<uint16_t>(text.size()), lines, 16);
    std::vector<std::string> out;
    // A slot with no line has a null text. An empty line has a text and length 0, so "\r\n\r\n"
    // gives two empty strings and an empty file gives none.
    for (const auto& l : lines)
        if (l.text) out.emplace_back(l.text, l.length);
    return out;
}

// Text after the last line end is stored but not counted: "A\r\nB" has two lines and a count of 1,
// and a file with LF alone has one line and a count of 0. When a final Ctrl-Z is all that follows
// the last line end, dropping it leaves no extra line.
TEST(split_lines, cuts_at_cr_lf_and_ctrl_z_lf_only) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        uint16_t count;
        V lines;
    } cases[] = {
        {"A\r\nB\r\n", 2, V{"A", "B"}},
        {"A\r\nB", 1, V{"A", "B"}},        // text after the last line end is the last line
        {"A\nB\nC\n", 0, V{"A\nB\nC\n"}},  // LF alone is part of the line
        {"A\rB\r\n", 1, V{"A\rB"}},        // so is a CR not followed by LF
        {"A\x1a\nB\r\n", 2, V{"A", "B"}},  // Ctrl-Z LF ends a line like CR LF
        {"A\x1a"
         "B\r\n",
         1,
         V{"A\x1a"
           "B"}},                        // any other Ctrl-Z is a character
        {"A\r\nB\r", 1, V{"A", "B"}},    // a final CR is dropped
        {"A\r\nB\x1a", 1, V{"A", "B"}},  // and so is a final Ctrl-Z
        {"A\r\n\x1a", 1, V{"A"}},
        {"\r\n\r\n", 2, V{"", ""}},
        {"", 0, V{}},
    };
    for (const auto& c : cases) {
        uint16_t count = 0;
        // PrintToString escapes the control characters, which would otherwise be invisible in a
        // failure message.
        EXPECT_EQ(lines_of(c.text, count), c.lines) << testing::PrintToString(c.text);
        EXPECT_EQ(count, c.count) << testing::PrintToString(c.text);
    }
}

TEST(split_lines, counts_every_line_end_but_stores_only_as_many_as_asked) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "X\r\n";
    TextLine lines[3];
    // The result can be larger than the array, so a loop over the lines has to be bounded by the
    // array size and not by the count.
    EXPECT_EQ(split_lines(text.data(), static_cast<uint16_t>(text.size()), lines, 3), 40);
    // The last slot is filled, and its length leaves out the CR and LF.
    EXPECT_EQ(lines[2].length, 1);
}

TEST(text_drop_decode, door_sys_long_form_fills_every_field) {
    DoorState s = decoded(DropFileKind::door_sys, door_sys_file().text());
    EXPECT_EQ(s.com_port, 2);
    EXPECT_STREQ(s.connect_speed, "14400");
    EXPECT_STREQ(s.node_number, "1");
    EXPECT_STREQ(s.dte_speed, "38400");
    EXPECT_EQ(s.local_display, 1);
    EXPECT_EQ(s.printer_on, 0);
    EXPECT_EQ(s.page_bell, 1);
    EXPECT_EQ(s.caller_alarm, 0);
    // The full name is kept here, while the PCBOARD.SYS decoder would stop after "JOHN Q".
    EXPECT_STREQ(s.caller_name, "JOHN Q PUBLIC");
    EXPECT_STREQ(s.caller_first_name, "JOHN");
    EXPECT_STREQ(s.caller_record.city, "SPRINGFIELD, IL");
    EXPECT_STREQ(s.caller_record.home_phone, "217-555-1212");
    EXPECT_STREQ(s.caller_record.business_phone, "217-555-3434");
    EXPECT_EQ(s.caller_record.security_level, 110);
    // The level is kept twice, as a number in the caller record and as text.
    EXPECT_STREQ(s.security_text, "110");
    EXPECT_EQ(s.caller_record.times_on, 42);
    // Dates are turned into year, month, day without separators.
    EXPECT_STREQ(s.caller_record.last_date_on, "911231");
    EXPECT_EQ(s.minutes_available, 60);
    EXPECT_EQ(s.ansi_graphics, 1);
    // One line of the file sets both page lengths, in the state and in the caller record.
    EXPECT_EQ(s.page_length, 23);
    EXPECT_EQ(s.caller_record.page_length, 23);
    EXPECT_STREQ(s.caller_record.expert_mode, "N");
    EXPECT_EQ(s.caller_record.last_conference, 2);
    EXPECT_STREQ(s.caller_record.expiration_date, "990131");
    EXPECT_EQ(s.user_record_number, 3);
    EXPECT_STREQ(s.caller_record.protocol, "Z");
    EXPECT_STREQ(s.event_time, "10:30");
    EXPECT_EQ(s.error_corrected, 1);
    EXPECT_EQ(s.time_credit, 5);
    EXPECT_STREQ(s.caller_record.comment, "LIKES TAPES");
    EXPECT_EQ(s.pcboard_old_layout, 0);
}

TEST(text_drop_decode, door_sys_of_exactly_31_lines_stops_after_line_31) {
    // The preset values differ from those in the file (10:30, 5 and LIKES TAPES), so a kept field
    // can be told from one that was read.
    DoorState before;
    std::strcpy(before.event_time, "22:00");
    before.time_credit = 9;
    std::strcpy(before.caller_record.comment, "EARLIER");

    DoorState s = decoded(DropFileKind::door_sys, door_sys_file().line_count(31).text(), before);
    EXPECT_STREQ(s.event_time, "22:00");
    EXPECT_EQ(s.time_credit, 9);
    EXPECT_STREQ(s.caller_record.comment, "EARLIER");
    EXPECT_EQ(s.user_record_number, 3);  // the short form itself is read

    // one line more is the long form: lines past the end read as empty
    s = decoded(DropFileKind::door_sys, door_sys_file().line_count(32).text(), before);
    // The long form overwrites these fields even when their lines are missing, so the earlier
    // values are lost. Only the 31-line form keeps them.
    EXPECT_STREQ(s.event_time, "");
    EXPECT_EQ(s.time_credit, 0);
    EXPECT_STREQ(s.caller_record.comment, "");
}

TEST(text_drop_decode, door_sys_com0_is_local_and_skips_the_speed_line) {
    DoorState s =
        decoded(DropFileKind::door_sys, door_sys_file().line(1, "COM0:").line(2, "2400").line(4, "5").text());
    EXPECT_EQ(s.com_port, 0);
    EXPECT_STREQ(s.connect_speed, "Local");
    EXPECT_STREQ(s.node_number, "5");
}

// The letter that counts is R in second place, so "NG" is off. A line of one character or none has
// no second character and must read as off, without looking at the line end that follows.
TEST(text_drop_decode, door_sys_graphics_line_reads_its_second_character) {
    struct Case {
        const char* line;
        uint16_t ansi;
    } cases[] = {{"GR", 1}, {"NG", 0}, {"7E", 0}, {"G", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(decoded(DropFileKind::door_sys, door_sys_file().line(20, c.line).text()).ansi_graphics,
                  c.ansi)
            << c.line;
}

TEST(text_drop_decode, lf_only_files_are_one_line) {
    DoorState s = decoded(DropFileKind::door_sys, door_sys_file().ending("\n").text());
    // all of the file is line 1, the port line: COM2 and nothing after it
    EXPECT_EQ(s.com_port, 2);
    EXPECT_STREQ(s.connect_speed, "");
    EXPECT_STREQ(s.caller_name, "");
    EXPECT_EQ(s.user_record_number, 0);
}

TEST(text_drop_decode, line_forms_cut_and_read_as_the_layouts_say) {
    // text n cuts, numbers skip blanks and stop at a non-digit, dates take the last 8 characters
    DoorState s = decoded(DropFileKind::door_sys, door_sys_file()
                                                      .line(10, "BARTHOLOMEW FITZWILLIAMSON THE THIRD")
                                                      .line(11, "A CITY NAME LONGER THAN 24 CHARACTERS")
                                                      .line(16, " \t+17 CALLS")
                                                      .line(17, "LAST ON 06-15-93")
                                                      .line(19, "NONE")
                                                      .line(25, "1-2-93")
                                                      .text());
    // Cut at 25 characters: 11 letters, a blank and 13 of the surname's 14.
    EXPECT_STREQ(s.caller_name, "BARTHOLOMEW FITZWILLIAMSO");
    EXPECT_STREQ(s.caller_first_name, "BARTHOLOMEW");
    // Cut at 24 characters. The cut falls just after a blank, and the blank stays, because text is
    // not trimmed.
    EXPECT_STREQ(s.caller_record.city, "A CITY NAME LONGER THAN ");
    // A plus sign is accepted after the blanks, and reading stops at the blank before CALLS.
    EXPECT_EQ(s.caller_record.times_on, 17);
    // The last eight characters are 06-15-93, whatever stands before them.
    EXPECT_STREQ(s.caller_record.last_date_on, "930615");
    EXPECT_EQ(s.minutes_available, 0);
    EXPECT_STREQ(s.caller_record.expiration_date, "");  // too short to hold a date
    s = decoded(DropFileKind::door_sys, door_sys_file().line(10, "MAXIMILIANUSXYZW").text());
    // This layout cuts the first name at 14 characters, one fewer than DORINFO does.
    EXPECT_STREQ(s.caller_first_name, "MAXIMILIANUSXY");
}

TEST(text_drop_decode, numbers_are_held_within_their_fields) {
    // Too large a number is set to the limit of its field. Wrapped, 300 would become a page length
    // of 44 and 40000 would become -25536 minutes.
    DoorState s = decoded(
        DropFileKind::door_sys,
        door_sys_file().line(16, "99999").line(19, "40000").line(21, "300").line(42, "-99999").text());
    // number 5 reads five characters: "-9999"
    EXPECT_EQ(s.caller_record.times_on, 65535);
    EXPECT_EQ(s.minutes_available, 32767);  // not a wrapped negative, which would end the call at once
    EXPECT_EQ(s.page_length, 255);
    EXPECT_EQ(s.time_credit, -9999);
}

// This number is not held at its limit like the others, since a limit would name some other
// caller's record. Wrapped to 16 bits, 65537 would be 1, which is the sysop's record, so anything
// out of range becomes 0.
TEST(text_drop_decode, a_record_number_past_16_bits_is_no_record_rather_than_the_sysop) {
    EXPECT_EQ(decoded(DropFileKind::door_sys, door_sys_file().line(26, "65537").text()).user_record_number,
              0);
    // As 16 bits, -1 would be 65535, which the next check accepts as a real record number.
    EXPECT_EQ(decoded(DropFileKind::door_sys, door_sys_file().line(26, "-1").text()).user_record_number, 0);
    EXPECT_EQ(decoded(DropFileKind::door_sys, door_sys_file().line(26, "65535").text()).user_record_number,
              65535);
}

// All the digits are read, so COM10 is port 10 and not port 1. LOCAL has to be the whole word:
// LOCALLY names no port.
TEST(text_drop_decode, port_lines_read_the_whole_port_number) {
    struct Case {
        const char* line;
        bool port_named;
        uint16_t port;
        const char* speed;
    } cases[] = {
        {"COM1:", true, 1, "14400"},
        {"COM4", true, 4, "14400"},
        {"COM10:", true, 10, "14400"},
        {" COM1: ", true, 1, "14400"},
        {"\tcom2:\t", true, 2, "14400"},  // the board's blanks are not the port's
        {"COM0:", true, 0, "Local"},
        {"LOCAL", true, 0, "Local"},
        {" local ", true, 0, "Local"},
        // naming no port: refused rather than taken for a local call, which leaves the caller waiting
        {"COM", false, 0, "Local"},
        {"COMX:", false, 0, "Local"},
        {"", false, 0, "Local"},
        {"1", false, 0, "Local"},
        {"XYZ1:", false, 0, "Local"},
        {"LOCALLY", false, 0, "Local"},
    };
    for (const auto& c : cases) {
        // The std::string makes the trace show the quoted text with its tabs escaped, without the
        // pointer value that a char pointer would print.
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        const std::string text = door_sys_file().line(1, c.line).text();
        DoorState s;
        // A refused line leaves port 0 and "Local", just as a true local call does. Only the
        // return value tells them apart, so a caller of the decoder must check it.
        EXPECT_EQ(
            text_drop_decode(DropFileKind::door_sys, text.data(), static_cast<uint16_t>(text.size()), s),
            c.port_named);
        EXPECT_EQ(s.com_port, c.port);
        EXPECT_STREQ(s.connect_speed, c.speed);
    }
}

TEST(text_drop_decode, every_layout_refuses_a_remote_call_whose_port_line_names_no_port) {
    struct Case {
        const char* layout;
        DropFileKind kind;
        std::string text;
        bool port_named;
    } cases[] = {
        {"GENERIC.SYS", DropFileKind::generic, generic_file().line(2, " COM1: ").text(), true},
        {"GENERIC.SYS", DropFileKind::generic, generic_file().line(2, "MODEM").text(), false},
        {"DORINFO1.DEF", DropFileKind::dorinfo, dorinfo_file().line(4, " Local").text(), true},
        {"DORINFO1.DEF", DropFileKind::dorinfo, dorinfo_file().line(4, "").text(), false},
        // CALLINFO.BBS says on lines 2 and 29 whether the call is local; its port matters otherwise
        {"CALLINFO.BBS", DropFileKind::callinfo, callinfo_file().line(30, " COM2 ").text(), true},
        {"CALLINFO.BBS", DropFileKind::callinfo, callinfo_file().line(30, "").text(), false},
        {"CALLINFO.BBS", DropFileKind::callinfo, callinfo_file().line(29, "L").line(30, "").text(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + testing::PrintToString(c.text));
        DoorState s;
        EXPECT_EQ(text_drop_decode(c.kind, c.text.data(), static_cast<uint16_t>(c.text.size()), s),
                  c.port_named);
        if (c.port_named && s.com_port == 0) {
            EXPECT_STREQ(s.connect_speed, "Local");
        }
    }
}

TEST(text_drop_decode, callinfo_port_line_is_the_port_and_never_makes_the_call_local) {
    // lines 2 and 29 decide a local call; COM0 on line 30 leaves the speed, and so the call, alone
    struct Case {
        const char* line2;
        const char* line30;
        uint16_t port;
        const char* speed;
    } cases[] = {
        {"3", "COM0", 0, "9600"},
        {"3", "LOCAL", 0, "9600"},
        {"3", "COM2", 2, "9600"},
        {"5", "COM0", 0, "Local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line2) + " / " + c.line30);
        const std::string text = callinfo_file().line(2, c.line2).line(30, c.line30).text();
        DoorState s;
        EXPECT_TRUE(
            text_drop_decode(DropFileKind::callinfo, text.data(), static_cast<uint16_t>(text.size()), s));
        EXPECT_EQ(s.com_port, c.port);
        EXPECT_STREQ(s.connect_speed, c.speed);
    }
}

// Text is cut down like the node byte of PCBOARD.SYS, so 107 gives "07". Here reading also stops
// at a non-digit, and an empty line gives an empty string and not "0".
TEST(text_drop_decode, node_lines_above_99_keep_their_last_two_digits) {
    struct Case {
        const char* line;
        const char* node;
    } cases[] = {{"7", "7"}, {"12", "12"}, {"107", "07"}, {"100", "00"}, {"12A", "12"}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(decoded(DropFileKind::door_sys, door_sys_file().line(4, c.line).text()).node_number,
                     c.node)
            << c.line;
        EXPECT_STREQ(decoded(DropFileKind::callinfo, callinfo_file().line(37, c.line).text()).node_number,
                     c.node)
            << c.line;
    }
}

TEST(text_drop_decode, callinfo_fills_its_fields) {
    DoorState before;
    // Set beforehand so that the 0 below proves the decoder cleared it.
    before.use_users_file = 1;
    DoorState s = decoded(DropFileKind::callinfo, callinfo_file().text(), before);
    EXPECT_EQ(s.use_users_file, 0);
    EXPECT_STREQ(s.caller_name, "JOHN Q PUBLIC");
    EXPECT_STREQ(s.caller_first_name, "JOHN");
    EXPECT_STREQ(s.connect_speed, "19200");
    EXPECT_STREQ(s.caller_record.city, "SPRINGFIELD, IL");
    EXPECT_EQ(s.caller_record.security_level, 110);
    EXPECT_STREQ(s.security_text, "110");
    EXPECT_EQ(s.minutes_available, 60);
    EXPECT_EQ(s.ansi_graphics, 1);
    EXPECT_EQ(s.user_record_number, 3);
    EXPECT_STREQ(s.caller_record.home_phone, "217-555-1212");
    EXPECT_EQ(s.caller_record.times_on, 42);
    EXPECT_EQ(s.page_length, 23);
    EXPECT_EQ(s.com_port, 2);
    EXPECT_STREQ(s.dte_speed, "38400");
    EXPECT_EQ(s.error_corrected, 1);
    EXPECT_STREQ(s.node_number, "7");
    EXPECT_EQ(s.local_display, 1);
}

// The code is an index into six entries. 6 and 9 lie past the end, and '/' is the character just
// below '0', so it would give index -1. These and an empty line give no speed.
TEST(text_drop_decode, callinfo_speed_codes_pick_from_the_table_and_nothing_past_it) {
    struct Case {
        const char* code;
        const char* speed;
    } cases[] = {{"0", "2400"},  {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"},
                 {"5", "Local"}, {"6", ""},    {"9", ""},     {"", ""},      {"/", ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(decoded(DropFileKind::callinfo, callinfo_file().line(2, c.code).text()).connect_speed,
                     c.speed)
            << c.code;
    // line 29 starting with L makes the call local whatever the code said
    EXPECT_STREQ(
        decoded(DropFileKind::callinfo, callinfo_file().line(2, "4").line(29, "L").text()).connect_speed,
        "Local");
    EXPECT_STREQ(
        decoded(DropFileKind::callinfo, callinfo_file().line(2, "9").line(29, "LOCAL").text()).connect_speed,
        "Local");
}

TEST(text_drop_decode, callinfo_graphics_letter_c_is_ansi_and_m_is_not) {
    EXPECT_EQ(decoded(DropFileKind::callinfo, callinfo_file().line(6, "COLOR").text()).ansi_graphics, 1);
    EXPECT_EQ(decoded(DropFileKind::callinfo, callinfo_file().line(6, "MONO").text()).ansi_graphics, 0);
}

TEST(text_drop_decode, dorinfo_fills_its_fields_and_reads_line_7_twice) {
    DoorState before;
    before.use_users_file = 1;
    // Stands in for drop_file_kind_for, which puts the digit of the file name here before the file
    // is decoded.
    before.node_number[0] = '1';
    DoorState s = decoded(DropFileKind::dorinfo, dorinfo_file().text(), before);
    EXPECT_EQ(s.use_users_file, 0);
    EXPECT_EQ(s.com_port, 2);
    // The trailing blank belongs to the expected value: the speed is not trimmed.
    EXPECT_STREQ(s.connect_speed, "2400 ");
    EXPECT_STREQ(s.caller_first_name, "JOHN");
    EXPECT_STREQ(s.caller_name, "JOHN PUBLIC");
    EXPECT_STREQ(s.caller_record.city, "SPRINGFIELD, IL");
    EXPECT_EQ(s.ansi_graphics, 1);
    EXPECT_EQ(s.caller_record.security_level, 110);
    EXPECT_STREQ(s.security_text, "110");
    EXPECT_EQ(s.minutes_available, 60);
    EXPECT_STREQ(s.node_number, "1 ");  // from the file name, untouched here
}

// 1 is binary 01 and leaves bit 1 clear, while 2 is binary 10 and sets it. A plain test for
// non-zero would wrongly accept 1.
TEST(text_drop_decode, dorinfo_graphics_is_bit_1_and_com0_is_local) {
    EXPECT_EQ(decoded(DropFileKind::dorinfo, dorinfo_file().line(10, "1").text()).ansi_graphics, 0);
    EXPECT_EQ(decoded(DropFileKind::dorinfo, dorinfo_file().line(10, "2").text()).ansi_graphics, 1);
    EXPECT_EQ(decoded(DropFileKind::dorinfo, dorinfo_file().line(10, "0").text()).ansi_graphics, 0);
    DoorState s = decoded(DropFileKind::dorinfo, dorinfo_file().line(4, "COM0").text());
    EXPECT_STREQ(s.connect_speed, "Local");
    EXPECT_STREQ(s.caller_name, "JOHN PUBLIC");  // line 5 was skipped, not the name
}

TEST(text_drop_decode, dorinfo_joined_name_is_cut_to_25_characters) {
    DoorState s = decoded(DropFileKind::dorinfo,
                          dorinfo_file().line(7, "BARTHOLOMEWFITZWILLIAM").line(8, "MACGILLICUDDY").text());
    // 22 letters and the blank leave room for two letters of the surname.
    EXPECT_STREQ(s.caller_name, "BARTHOLOMEWFITZWILLIAM MA");
    EXPECT_STREQ(s.caller_first_name, "BARTHOLOMEWFITZ");
}

TEST(text_drop_decode, generic_gives_port_and_minutes_only) {
    DoorState s = decoded(DropFileKind::generic, generic_file().text());
    EXPECT_EQ(s.com_port, 1);
    // This layout has no speed line, so a remote call keeps an empty speed and only port 0 fills
    // in "Local".
    EXPECT_STREQ(s.connect_speed, "");
    EXPECT_EQ(s.minutes_available, 60);
    EXPECT_STREQ(s.caller_name, "");
    s = decoded(DropFileKind::generic, generic_file().line(2, "COM0:").text());
    EXPECT_STREQ(s.connect_speed, "Local");
    EXPECT_EQ(s.minutes_available, 60);  // no speed line to skip in this layout
}

}  // namespace
