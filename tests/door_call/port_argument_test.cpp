// Decoding the port argument.
#include <gtest/gtest.h>

#include "door/call/port_override.h"

namespace {

using Result = PortArgument::Result;

TEST(port_argument_parse, reads_hexadecimal_base_and_decimal_interrupt_line) {
    struct Case {
        const char* argument;
        uint16_t base;
        uint8_t irq;
    } cases[] = {
        {"PORT:03F8:4", 0x3F8, 4},    {"port:2f8:3", 0x2F8, 3},  // the scratch copy is upper-cased
        {"PORT:3E8:7", 0x3E8, 7},     {"PORT:FFFF:0", 0xFFFF, 0},
        {"PORT:0002E8: 5", 0x2E8, 5},  // 15 characters, a blank before the line
        {"PORT:2E8:5X", 0x2E8, 5},     // the line stops at a non-digit
        {"XPORT:2E8:3", 0x2E8, 3},     // PORT anywhere
    };
    for (const auto& c : cases) {
        PortArgument a = port_argument_parse(c.argument, nullptr);
        ASSERT_EQ(a.result, Result::found) << c.argument;
        EXPECT_EQ(a.base, c.base) << c.argument;
        EXPECT_EQ(a.irq, c.irq) << c.argument;
    }
}

TEST(port_argument_parse, only_the_first_15_characters_count) {
    // "PORT:03F8:4" padded in front: the line digit falls past the cut
    EXPECT_EQ(port_argument_parse("PORT:000003F8:4", nullptr).result, Result::found);
    EXPECT_EQ(port_argument_parse("PORT:0000003F8:4", nullptr).result, Result::usage_error);
    // a line cut short is read as far as it goes
    PortArgument a = port_argument_parse("PORT:000003F8:45", nullptr);
    EXPECT_EQ(a.result, Result::found);
    EXPECT_EQ(a.irq, 4);
}

TEST(port_argument_parse, refuses_what_the_driver_cannot_use) {
    const char* refused[] = {
        "PORT:03F8",      // one colon
        "PORT:03F8:4:1",  // three colons
        "PORT",           // none
        "PORT:3G8:4",     // not hexadecimal
        "PORT: 3F8:4",    // a blank in the address
        "PORT::4",        // no address
        "PORT:10000:4",   // more than 16 bits
        "PORT:3F8:8",     // the second interrupt controller
        "PORT:3F8:15",   "PORT:3F8:-1",
        "PORT:3F8:",  // no line at all
        "PORT:3F8:X",
    };
    for (const char* argument : refused)
        EXPECT_EQ(port_argument_parse(argument, nullptr).result, Result::usage_error) << argument;
}

TEST(port_argument_parse, looks_at_the_second_argument_only_when_the_first_has_no_port) {
    PortArgument a = port_argument_parse("PORT:2F8:3", "PORT:3F8:4");
    EXPECT_EQ(a.base, 0x2F8);
    a = port_argument_parse("C:\\BBS\\USERS", "PORT:3F8:4");
    EXPECT_EQ(a.result, Result::found);
    EXPECT_EQ(a.base, 0x3F8);
    a = port_argument_parse(nullptr, "port:3e8:4");
    EXPECT_EQ(a.base, 0x3E8);
    // a USERS path that happens to hold PORT is taken for a port argument
    EXPECT_EQ(port_argument_parse(nullptr, "C:\\SUPPORT\\USERS").result, Result::usage_error);
    EXPECT_EQ(port_argument_parse(nullptr, "C:\\BBS\\USERS").result, Result::none);
    EXPECT_EQ(port_argument_parse(nullptr, nullptr).result, Result::none);
    EXPECT_EQ(port_argument_parse("", "").result, Result::none);
}

}  // namespace
