// Decoding USERS records in both forms.
#include <gtest/gtest.h>

#include "door/call/users_file.h"
#include "drop_builders.h"

using namespace door_test;

namespace {

// The tests decode one USERS record at a time into a CallerRecord. The length passed in, 400 or
// 256, selects the form, and the record number matters only in that record 1 gets a fixed name.
// The return value is the page length, or 0 from the short form, which has none. The last test
// runs the trimming helper alone and then through a whole record.
TEST(users_record_decode, the_400_byte_form_fills_the_whole_record) {
    CallerRecord r;
    uint8_t page = users_record_decode(users_record().bytes().data(), 400, 3, r);
    EXPECT_STREQ(r.name, "JOHN PUBLIC");
    EXPECT_STREQ(r.city, "SPRINGFIELD, IL");
    EXPECT_STREQ(r.business_phone, "217-555-3434");
    EXPECT_STREQ(r.home_phone, "217-555-1212");
    EXPECT_STREQ(r.last_date_on, "930614");
    EXPECT_STREQ(r.last_time_on, "09:30");
    EXPECT_STREQ(r.expert_mode, "N");
    EXPECT_STREQ(r.protocol, "Z");
    EXPECT_EQ(r.security_level, 110);
    EXPECT_EQ(r.times_on, 42);
    EXPECT_EQ(r.page_length, 23);
    EXPECT_EQ(page, 23);
    EXPECT_STREQ(r.comment, "LIKES TAPES");
    EXPECT_STREQ(r.expiration_date, "991231");
    EXPECT_EQ(r.last_conference, 2);
}

TEST(users_record_decode, the_256_byte_form_fills_only_what_it_has) {
    CallerRecord r;
    // The short form has no level and no comment, so these two values must still be there after
    // the decode.
    r.security_level = 77;
    std::strcpy(r.comment, "EARLIER");
    uint8_t page = users_record_decode(OldUsersRecord().bytes().data(), 256, 5, r);
    EXPECT_STREQ(r.name, "MARY MAJOR");
    EXPECT_STREQ(r.city, "DECATUR, IL");
    EXPECT_STREQ(r.business_phone, "217-555-9999");
    EXPECT_STREQ(r.home_phone, "217-555-8888");
    EXPECT_STREQ(r.last_date_on, "930614");  // month, day, year turned round
    EXPECT_STREQ(r.last_time_on, "08:15");
    EXPECT_STREQ(r.expert_mode, "Y");
    EXPECT_STREQ(r.protocol, "X");
    EXPECT_EQ(r.security_level, 77);
    EXPECT_STREQ(r.comment, "EARLIER");
    EXPECT_EQ(page, 0);
}

TEST(users_record_decode, record_1_is_the_sysop_whatever_the_file_says) {
    CallerRecord r;
    // The file holds another name here, so the result can only come from the record number.
    users_record_decode(users_record().name("JOE BOARDOWNER").bytes().data(), 400, 1, r);
    EXPECT_STREQ(r.name, "SYSOP");
    users_record_decode(OldUsersRecord().bytes().data(), 256, 1, r);
    EXPECT_STREQ(r.name, "SYSOP");
}

// A blank field gives one blank, not an empty string. Leading blanks stay, and a field with no
// blank at its end is copied whole.
TEST(copy_trimmed_field, drops_trailing_blanks_keeps_inner_ones_and_never_gives_empty) {
    struct Case {
        const char* field;
        const char* text;
    } cases[] = {{"SPRINGFIELD IL     ", "SPRINGFIELD IL"},
                 {"  LEADING", "  LEADING"},
                 {"         ", " "},
                 {"FULLWIDTH", "FULLWIDTH"}};
    for (const auto& c : cases) {
        char out[32];
        // The field's width is passed in, because a field inside a record has no terminator of its
        // own.
        copy_trimmed_field(reinterpret_cast<const uint8_t*>(c.field),
                           static_cast<uint16_t>(std::strlen(c.field)), out);
        EXPECT_STREQ(out, c.text) << c.field;
    }
    CallerRecord r;
    // The same rule seen through the decoder: an empty city is one blank in the caller record.
    users_record_decode(users_record().city("").comment("").bytes().data(), 400, 3, r);
    EXPECT_STREQ(r.city, " ");
    EXPECT_STREQ(r.comment, " ");
}

}  // namespace
