// The caller's record in the board's USERS file, found by its record number.
#pragma once

#include <cstdint>

#include "door/base/door_state.h"

constexpr uint16_t users_record_size = 400;
constexpr uint16_t users_old_record_size = 256;  // beside the old PCBOARD.SYS layout

// Opens the USERS file at `path` (kept open until shut-down), reads record user_record_number of
// the form that pcboard_old_layout selects into users_record_image and decodes it into `record`.
// Returns 1 on success, 0 after writing the failure on the local screen.
int door_lookup_user_record(const char* path, uint16_t size, CallerRecord* record);

// Decodes one record of `record_size` bytes (400 or 256; the buffer must hold that many) into
// `record`; the 256-byte form fills only the fields it has. Record number 1 is the sysop.
// Returns the record's page length for the 400-byte form, 0 for the 256-byte form, which has none.
// This is the entry point for fuzzing.
uint8_t users_record_decode(const uint8_t* bytes, uint16_t record_size, uint16_t record_number,
                            CallerRecord& record);

// A blank-padded field without its trailing blanks, terminated; an all-blank field gives " ".
void copy_trimmed_field(const uint8_t* source, uint16_t width, char* destination);
