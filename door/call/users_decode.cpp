// Decoding a USERS record. Touches nothing but the record it is given.
#include <cstring>

#include "door/call/users_file.h"

void copy_trimmed_field(const uint8_t* source, uint16_t width, char* destination) {
    uint16_t n = width;
    while (n > 0 && source[n - 1] == ' ') --n;
    if (n == 0 && width > 0) {
        // an empty text would look like a field that was never read
        destination[0] = ' ';
        destination[1] = 0;
        return;
    }
    std::memcpy(destination, source, n);
    destination[n] = 0;
}

namespace {

void copy_letter(uint8_t letter, char* destination) {
    destination[0] = static_cast<char>(letter);
    destination[1] = 0;
}

}  // namespace

uint8_t users_record_decode(const uint8_t* r, uint16_t record_size, uint16_t record_number, CallerRecord& c) {
    copy_trimmed_field(r + 0, 25, c.name);
    copy_trimmed_field(r + 25, 24, c.city);
    // 49: the password, never copied
    copy_trimmed_field(r + 61, 13, c.business_phone);
    copy_trimmed_field(r + 74, 13, c.home_phone);
    uint8_t page_length = 0;
    if (record_size == users_old_record_size) {
        // the date as MMDD..YY
        const uint8_t* d = r + 87;
        const uint8_t yymmdd[6] = {d[6], d[7], d[0], d[1], d[2], d[3]};
        copy_trimmed_field(yymmdd, 6, c.last_date_on);
        copy_trimmed_field(r + 95, 5, c.last_time_on);
        copy_letter(r[100], c.expert_mode);
        copy_letter(r[101], c.protocol);
    } else {
        copy_trimmed_field(r + 87, 6, c.last_date_on);
        copy_trimmed_field(r + 93, 5, c.last_time_on);
        copy_letter(r[98], c.expert_mode);
        copy_letter(r[99], c.protocol);
        c.security_level = r[107];
        c.times_on = static_cast<uint16_t>(r[108] | r[109] << 8);
        c.page_length = page_length = r[110];
        copy_trimmed_field(r + 123, 30, c.comment);
        copy_trimmed_field(r + 185, 6, c.expiration_date);
        c.last_conference = r[192];
    }
    // record 1 is the sysop's, whatever name the board keeps in it
    if (record_number == 1) std::strcpy(c.name, "SYSOP");
    return page_length;
}
