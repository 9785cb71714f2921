// The title screen's two pictures: plain CP437 for callers without ANSI graphics, coloured for
// those with it. Each line is sent as it stands and followed by a newline.
#pragma once

constexpr int title_lines = 16;
extern const char* const plain_title[title_lines];
extern const char* const ansi_title[title_lines];
// Sent before the coloured picture: black background, clear screen.
constexpr const char* const ansi_title_clear = "\x1b[40m\x1b[2J\x1b[40m";
