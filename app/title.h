// The title screen's two pictures: plain CP437 for callers without ANSI graphics, coloured for
// those with it. Each line is sent as it stands and followed by a newline.
#pragma once

constexpr int title_lines = 16;
extern const char* const plain_title[title_lines];
extern const char* const ansi_title[title_lines];
// Sent before the coloured picture: black background, clear screen, cursor home (as every clear of
// the door, for the terminals that keep the cursor where it was on a clear).
constexpr const char* const ansi_title_clear = "\x1b[40m\x1b[2J\x1b[H\x1b[40m";
