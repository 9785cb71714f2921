// Prompts, paging and the text-file display.
#pragma once

#include <cstdint>

// allocated once by door start-up
extern char* display_buffer;
constexpr uint16_t display_buffer_size = 2048;

uint16_t door_display_file(const char* name);
uint16_t door_more();
uint16_t door_poll_abort();
void door_prompt_text(const char* prompt, const char* default_text);
void door_read_answer();
void door_ask(const char* prompt, const char* default_text);
void door_ask_default(const char* prompt, const char* default_text);
void door_ask_none(const char* prompt);
void door_ask_yes_no(const char* prompt, uint16_t default_yes);

void door_display_reset();  // program-start values, for tests
