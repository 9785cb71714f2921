// The drop files the board leaves for the door: PCBOARD.SYS (a binary image, written back at the end
// of the call) and the text layouts CALLINFO.BBS, DORINFOn.DEF, GENERIC.SYS and DOOR.SYS.
//
// Each reader has two halves: the file side (open, read, keep the file open for shut-down) and the
// decoding of the bytes read, which touches nothing but the DoorState it is given. The decoders are
// the entry points for fuzzing: they accept any bytes of any length.
#pragma once

#include <cstdint>

#include "door/base/door_state.h"

// The file side. Readers return 0 on success and 1 after reporting a failure on the local screen.
int door_read_pcboard_sys(const char* path, uint16_t size);
int door_read_text_drop_file(const char* path);

// Reads up to n bytes at the current position: the count read, 0 on failure or at the end.
uint16_t door_read_block(int handle, void* buffer, uint16_t n);
// Writes all n bytes at the current position: 1 on success, 0 when the file took fewer.
int door_write_block(int handle, const void* buffer, uint16_t n);

// Which reader a drop file path asks for; the path is upper-cased already. For DORINFOn.DEF the
// character after DORINFO becomes the first character of the node number.
DropFileKind drop_file_kind_for(const char* path, char* node_number);

// ---- PCBOARD.SYS ----

constexpr uint16_t pcboard_sys_size = 144;

// Decodes an image of `size` bytes (bytes past `size`, up to the full image, count as zero) into
// `state`. Returns 0, or 1 when the image holds no caller (offsets 9 to 28 all blank).
int pcboard_sys_decode(const uint8_t* image, uint16_t size, DoorState& state);

// A blank-padded field: the characters up to the first blank, at most `width`, terminated.
// Returns the source advanced by the full width.
const uint8_t* copy_blank_field(const uint8_t* source, uint16_t width, char* destination);
// The 25-byte name field: its first word, a blank and its second word (a third is dropped).
// Returns the source advanced by 25.
const uint8_t* copy_name_field(const uint8_t* source, char* destination);
// A Microsoft binary format single, 4 bytes: its integer part, truncated toward zero.
int32_t mbf_single_to_int(const uint8_t* bytes);
// The node number as the status line shows it: decimal, at most two characters (see the .cpp).
void node_text(uint32_t node, char* destination);

// ---- text drop files ----

constexpr uint16_t text_drop_max_bytes = 4095;

// One line of a text drop file, pointing into the text.
struct TextLine {
    const char* text = nullptr;
    uint16_t length = 0;
};

// Cuts `text` into lines: CR LF ends a line, so does Ctrl-Z LF; a CR or Ctrl-Z that is the very
// last byte is dropped; any other CR, LF or Ctrl-Z is part of its line. Stores at most max_lines
// lines (the text after the last line end, if any, as the last) and returns the number of line
// ends, which is the file's line count.
uint16_t split_lines(const char* text, uint16_t size, TextLine* lines, uint16_t max_lines);

// The line forms the text layouts share, for the readers of their own files (DOOR32.SYS).
// number n: leading blanks and tabs, an optional sign, then digits; no digits gives 0.
int32_t drop_line_number(const TextLine& line, uint16_t width = UINT16_MAX);
// text n: the first n characters of the line, terminated.
void drop_line_text(const TextLine& line, uint16_t width, char* destination);
// A full name (text 25), and its first word, at most 14 characters, as the first name.
void drop_line_full_name(const TextLine& line, DoorState& state);
// A security level: number 5 into the caller record, and the same line as text 5.
void drop_line_security(const TextLine& line, DoorState& state);
// A node number: text 2, or a number of three digits or more as node_text shows it.
void drop_line_node(const TextLine& line, DoorState& state);
// A USERS record number; a value outside 16 bits gives 0, which the lookup refuses.
uint16_t drop_record_number(int32_t value);

// Decodes a text drop file of the given kind into `state`. Everything but the logon time, which
// the reader takes from the clock. False when the file names no port for a call that is not local
// (a port line that is neither COMn, COM0 nor LOCAL): the door could not tell whom to answer.
bool text_drop_decode(DropFileKind kind, const char* text, uint16_t size, DoorState& state);

// Shut-down's write-back of PCBOARD.SYS: blanks the caller area for exit reason 5 (logged off),
// otherwise stores the time credit and the minutes left; then writes the image, as many bytes as
// were read, at offset 0. Does nothing for other kinds or when no PCBOARD.SYS is open.
void door_pcboard_write_back(uint8_t reason);
