// What the board hands over with its drop file, read before the machine starts: a DOOR32.SYS
// names the caller's connection and the descriptor it is on. The door reads the same file again
// through DOS once it runs; this reads only what wires COM1 (see pc/host/board_handover.h).
#pragma once

#include "pc/host/board_handover.h"

// The hand-over in the drop file that the first argument names. Nothing is handed over (the
// connection stays `none`) for any other drop file, or when the file cannot be found or read:
// the door then reports the drop file itself, as for every other kind.
pc::BoardHandover board_handover_from_drop_file(const char* first_argument);
