// Decoding PCBOARD.SYS images: both layouts, the field encodings and the no-caller test.
#include <gtest/gtest.h>

#include <string>

#include "door/call/drop_files.h"
#include "drop_builders.h"

using namespace door_test;

namespace {

// Each test builds a PCBOARD.SYS image with a chained builder, decodes it into a fresh DoorState
// and compares the fields with what was written. The helper here carries most of that path: it
// passes the bytes and their length to pcboard_sys_decode, checks the return value (0 for a
// caller, 1 for none) and returns the state by value, so the tests share nothing. The two layouts
// come from two builders, and some tests write at raw offsets instead of using the named setters.
// The last two tests need no image and run tables of cases through mbf_single_to_int and
// drop_file_kind_for.
template <class Builder>
DoorState decoded(const Builder& image, int expected_result = 0) {
    DoorState s;
    // EXPECT and not ASSERT: the fatal form needs a function that returns void. A wrong result is
    // recorded and the state still goes back to the test.
    EXPECT_EQ(pcboard_sys_decode(image.bytes().data(), static_cast<uint16_t>(image.bytes().size()), s),
              expected_result);
    return s;
}

TEST(pcboard_sys_decode, new_layout_fills_every_field_it_carries) {
    // The two speeds, the two minute counts and the two clock times differ from each other, so a
    // decoder that mixed them up would fail. 517 is 0x0205, which needs both bytes of the record
    // number, and -3 needs a signed read.
    auto image = pcboard_sys_image()
                     .display(false)
                     .printer(true)
                     .page_bell(true)
                     .caller_alarm(false)
                     .error_corrected(true)
                     .graphics('Y')
                     .dte("38400")
                     .connect("14400")
                     .record(517)
                     .first_name("JOHN")
                     .logon("09:41")
                     .minutes_allowed(90)
                     .credit(-3)
                     .name("JOHN PUBLIC")
                     .minutes_left(45)
                     .node(7)
                     .event("23:30")
                     .event_active(true)
                     .event_slide(false)
                     .port('2');
    DoorState s = decoded(image);
    EXPECT_EQ(s.drop_file_kind, DropFileKind::pcboard);
    // A colon at offset 114, here the one inside "23:30", is what marks the new layout.
    EXPECT_EQ(s.pcboard_old_layout, 0);
    EXPECT_EQ(s.local_display, 0);
    EXPECT_EQ(s.printer_on, 1);
    EXPECT_EQ(s.page_bell, 1);
    EXPECT_EQ(s.caller_alarm, 0);
    EXPECT_EQ(s.error_corrected, 1);
    EXPECT_EQ(s.ansi_graphics, 1);
    EXPECT_STREQ(s.dte_speed, "38400");
    EXPECT_STREQ(s.connect_speed, "14400");
    EXPECT_EQ(s.user_record_number, 517);
    EXPECT_STREQ(s.caller_first_name, "JOHN");
    EXPECT_STREQ(s.logon_time, "09:41");
    EXPECT_EQ(s.minutes_allowed, 90);
    EXPECT_EQ(s.time_credit, -3);
    EXPECT_STREQ(s.caller_name, "JOHN PUBLIC");
    EXPECT_EQ(s.minutes_available, 45);
    EXPECT_STREQ(s.node_number, "7");
    EXPECT_STREQ(s.event_time, "23:30");
    EXPECT_EQ(s.event_active, 1);
    EXPECT_EQ(s.event_slide, 0);
    // The port is a character in the image and a number in the state: '2' becomes 2.
    EXPECT_EQ(s.com_port, 2);
}

// '1' (0x31) and '-' (0x2D) are odd, '0' (0x30) and the blank (0x20) are even. So "-1" is on and "
// 0" is off, and "10" is on although its second character is 0.
TEST(pcboard_sys_decode, flag_pairs_read_bit_0_of_their_first_character) {
    struct Case {
        const char* pair;
        uint16_t on;
    } cases[] = {{"-1", 1}, {" 0", 0}, {"10", 1}, {"1 ", 1}, {"00", 0}, {"  ", 0}};
    for (const auto& c : cases) {
        // Offsets 0, 2 and 117 are the display, printer and event-active pairs, so one image tests
        // the rule in three places.
        DoorState s = decoded(pcboard_sys_image().put(0, c.pair).put(2, c.pair).put(117, c.pair));
        EXPECT_EQ(s.local_display, c.on) << c.pair;
        EXPECT_EQ(s.printer_on, c.on) << c.pair;
        EXPECT_EQ(s.event_active, c.on) << c.pair;
    }
}

// 'Y' (0x59) and '7' (0x37) both have bit 0 set, so the '7' case shows that this byte does not
// follow the rule of the flag pairs.
TEST(pcboard_sys_decode, graphics_letter_y_means_ansi_and_n_or_7_do_not) {
    EXPECT_EQ(decoded(pcboard_sys_image().graphics('Y')).ansi_graphics, 1);
    EXPECT_EQ(decoded(pcboard_sys_image().graphics('N')).ansi_graphics, 0);
    EXPECT_EQ(decoded(pcboard_sys_image().graphics('7')).ansi_graphics, 0);
}

// In the new layout the word Local does not force the port to 0: the port byte decides alone, and
// '3' still gives 3. In the old layout the speed text does decide it.
TEST(pcboard_sys_decode, local_connect_speed_keeps_the_port_byte) {
    DoorState s = decoded(pcboard_sys_image().connect("Local").port('0'));
    EXPECT_STREQ(s.connect_speed, "Local");
    EXPECT_EQ(s.com_port, 0);
    s = decoded(pcboard_sys_image().connect("Local").port('3'));
    EXPECT_EQ(s.com_port, 3);
}

// Leading blanks are skipped, a run of blanks becomes one, and the blank after the second word
// ends the name, so "JOHN Q PUBLIC" loses its surname. Names that fill all 25 characters have no
// closing blank to stop at.
TEST(pcboard_sys_decode, names_keep_two_words_and_a_blank_first_name_is_empty) {
    struct Case {
        std::string field;
        const char* name;
    } cases[] = {
        {"JOHN Q PUBLIC", "JOHN Q"},
        {"JOHN PUBLIC", "JOHN PUBLIC"},
        {"CHER", "CHER"},  // a single word gets no blank after it
        {"JOHN   PUBLIC", "JOHN PUBLIC"},
        {"  JOHN PUBLIC", "JOHN PUBLIC"},
        {"BARTHOLOMEWFITZWILLIAMSON", "BARTHOLOMEWFITZWILLIAMSON"},  // 25 letters, no blank at all
        {"BARTHOLOMEWFITZWILLIAMS Q", "BARTHOLOMEWFITZWILLIAMS Q"},
        {"", ""},
    };
    for (const auto& c : cases) {
        DoorState s = decoded(pcboard_sys_image().name(c.field));
        EXPECT_STREQ(s.caller_name, c.name) << c.field;
    }
    // The first name ends at its first blank, so a leading blank leaves nothing.
    EXPECT_STREQ(decoded(pcboard_sys_image().first_name(" JOHN")).caller_first_name, "");
    EXPECT_STREQ(decoded(pcboard_sys_image().first_name("MAXIMILIANUSXYZ")).caller_first_name,
                 "MAXIMILIANUSXYZ");
}

// Only the last two digits are kept. 107 gives "07" with its zero, while 7 gives a plain "7".
TEST(pcboard_sys_decode, node_numbers_are_decimal_text_of_at_most_two_characters) {
    struct Case {
        uint8_t node;
        const char* text;
    } cases[] = {{7, "7"}, {12, "12"}, {99, "99"}, {0, "0"}, {100, "00"}, {107, "07"}, {255, "55"}};
    // The cast to int makes a failure print the number; a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases)
        EXPECT_STREQ(decoded(pcboard_sys_image().node(c.node)).node_number, c.text) << int(c.node);
}

TEST(pcboard_sys_decode, a_blank_caller_area_means_no_caller) {
    // These calls are made for the check inside decoded(), whose second argument is the expected
    // return value. The state they return is not used.
    decoded(pcboard_sys_image().no_caller(), 1);
    decoded(old_pcboard_sys_image().fill(9, 20, ' '), 1);
    // one character in the area is a caller
    decoded(pcboard_sys_image().no_caller().put(28, "X"), 0);
}

TEST(pcboard_sys_decode, old_layout_fills_its_fields_and_computes_nothing_it_lacks) {
    auto image = old_pcboard_sys_image()
                     .display(true)
                     .connect("9600")
                     .name("MARY JANE MAJOR")
                     .first_name("MARY")
                     .graphics(false)
                     .record(12)
                     .logon("08:05")
                     .credit(7)
                     .error_corrected(true);
    DoorState s = decoded(image);
    EXPECT_EQ(s.pcboard_old_layout, 1);
    EXPECT_EQ(s.local_display, 1);
    EXPECT_STREQ(s.connect_speed, "9600");
    EXPECT_EQ(s.com_port, 1);
    EXPECT_STREQ(s.caller_name, "MARY JANE");
    EXPECT_STREQ(s.caller_first_name, "MARY");
    EXPECT_EQ(s.ansi_graphics, 0);
    EXPECT_EQ(s.user_record_number, 12);
    // The old layout holds this time in seconds, so the decoder has to divide by 60.
    EXPECT_EQ(s.minutes_allowed, 60);
    EXPECT_STREQ(s.logon_time, "08:05");
    EXPECT_EQ(s.time_credit, 7);
    EXPECT_EQ(s.error_corrected, 1);
    // Two blanks are what a fresh DoorState holds. This layout has no node number, and the decoder
    // leaves the field as it was.
    EXPECT_STREQ(s.node_number, "  ");
    EXPECT_EQ(s.event_active, 0);
    EXPECT_EQ(s.event_slide, 0);
    EXPECT_EQ(s.minutes_available, 0);
}

TEST(pcboard_sys_decode, old_layout_loca_is_a_local_caller) {
    DoorState s = decoded(old_pcboard_sys_image().connect("Loca"));
    // The shortened word is written out in full, so both layouts give the same text for a local
    // call.
    EXPECT_STREQ(s.connect_speed, "Local");
    EXPECT_EQ(s.com_port, 0);
}

TEST(pcboard_sys_decode, old_layout_ten_hours_of_seconds_give_600_minutes) {
    // The exponent 0x90 less 0x80 is 16, and the mantissa with its leading 1 restored is 0x8CA000,
    // so the value is 0x8CA0, or 36000. Divided by 60 that is 600. A signed 16-bit step on the way
    // would overflow.
    constexpr uint8_t ten_hours[4] = {0x00, 0xA0, 0x0C, 0x90};  // 36000.0
    EXPECT_EQ(decoded(old_pcboard_sys_image().seconds_allowed(ten_hours)).minutes_allowed, 600);
}

TEST(pcboard_sys_decode, a_short_file_reads_as_zeros_past_its_end) {
    // 100 bytes: no colon at 114 (zero), so the old layout; nothing past the end is read
    auto image = pcboard_sys_image();
    DoorState s;
    // The buffer itself is full length and only the argument says 100. A decoder that looked past
    // it would find the colon and choose the new layout.
    EXPECT_EQ(pcboard_sys_decode(image.bytes().data(), 100, s), 0);
    EXPECT_EQ(s.pcboard_old_layout, 1);
    EXPECT_EQ(s.time_credit, 0);
    EXPECT_EQ(s.error_corrected, 0);
}

// The last byte is the exponent with a bias of 0x80, and the top bit of the third byte is the
// sign, standing where the mantissa has an implied 1. For 3600, 0xE1 / 256 is 0.87890625, and 0x8C
// gives a factor of 2^12.
TEST(mbf_single_to_int, gives_the_integer_part_toward_zero) {
    struct Case {
        uint8_t bytes[4];
        int32_t value;
        const char* what;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0, "zero"},
        {{0x12, 0x34, 0x56, 0x00}, 0, "exponent 0 is zero whatever the mantissa"},
        {{0x00, 0x00, 0x00, 0x81}, 1, "1"},
        {{0x00, 0x00, 0x80, 0x81}, -1, "-1"},
        {{0x00, 0x00, 0x00, 0x80}, 0, "0.5"},
        {{0x00, 0x00, 0x00, 0x7F}, 0, "0.25"},
        {{0x00, 0x00, 0x40, 0x81}, 1, "1.5"},
        {{0x00, 0x00, 0xC0, 0x81}, -1, "-1.5"},
        {{0x00, 0x00, 0x61, 0x8C}, 3600, "an hour of seconds"},
        {{0x00, 0xA0, 0x0C, 0x90}, 36000, "ten hours of seconds, above 32767"},
        {{0x00, 0xFE, 0x7F, 0x90}, 65534, "65534"},
        {{0x00, 0x50, 0x43, 0x91}, 100000, "100000"},
        {{0x00, 0x00, 0x00, 0x9F}, 1 << 30, "2^30"},
        {{0x00, 0x00, 0x00, 0xB0}, INT32_MAX, "beyond 32 bits"},
    };
    // A value too large for the result is held at INT32_MAX instead of wrapping: exponent 0xB0
    // with an empty mantissa is 2^47.
    for (const auto& c : cases) EXPECT_EQ(mbf_single_to_int(c.bytes), c.value) << c.what;
}

// Directories are searched too, and the order in which the names are tried matters more than their
// place: PCBOARD.SYS wins over DORINFO before or after it. A path with none of the names, even an
// empty one, gives door_sys.
TEST(drop_file_kind_for, the_first_name_found_in_the_path_decides) {
    struct Case {
        const char* path;
        DropFileKind kind;
        const char* node;
    } cases[] = {
        {"C:\\BBS\\PCBOARD.SYS", DropFileKind::pcboard, "  "},
        {"C:\\BBS\\CALLINFO.BBS", DropFileKind::callinfo, "  "},
        {"C:\\BBS\\DORINFO1.DEF", DropFileKind::dorinfo, "1 "},
        {"DORINFO3.DEF", DropFileKind::dorinfo, "3 "},
        {"C:\\DORINFO\\DORINFO4.DEF", DropFileKind::dorinfo, "4 "},
        {"C:\\GENERIC.SYS", DropFileKind::generic, "  "},
        {"C:\\BBS\\DOOR.SYS", DropFileKind::door_sys, "  "},
        {"C:\\DORINFO\\PCBOARD.SYS", DropFileKind::pcboard, "  "},
        {"C:\\PCBOARD.SYS\\DORINFO1.DEF", DropFileKind::pcboard, "  "},
        {"C:\\CALLINFO.BBS\\DORINFO1.DEF", DropFileKind::callinfo, "  "},
        {"", DropFileKind::door_sys, "  "},
    };
    for (const auto& c : cases) {
        // Only a DORINFO name writes here, and only the first character, so the second blank and
        // the terminator must already be in place.
        char node[3] = {' ', ' ', 0};
        EXPECT_EQ(drop_file_kind_for(c.path, node), c.kind) << c.path;
        EXPECT_STREQ(node, c.node) << c.path;
    }
}

}  // namespace
