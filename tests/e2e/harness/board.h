// A scratch board for one end-to-end run: the demo board (instructions, volume list and index
// files made by quarvel-catalog from two tapes, QUARVEL.CFG, USERS, quarvel-tape as TAPE.EXE)
// in a directory of its own, and the drop file the test asks for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/harness/process.h"

namespace e2e {

// The drop files the door reads, each for a caller on COM1 unless `local`. DOOR32.SYS names the
// caller's connection itself: the board answers the call and hands the socket over on
// `door32_handle` (see door32_board.py); local, it is comm type 0.
enum class DropKind { pcboard_new, pcboard_old, callinfo, dorinfo, generic, door_sys, door32 };
constexpr int door32_handle = 7;
struct DropFile {
    std::string name;  // as the board names it: PCBOARD.SYS, DORINFO1.DEF, ...
    std::string bytes;
};
DropFile drop_file(DropKind kind, bool local = false);
// PCBOARD.SYS (new layout) with the board's event `minutes` from now: the door cuts the caller's
// hour to that and keeps the minutes left in the image, so what is written back differs from
// what the board wrote.
DropFile pcboard_sys_with_event_in(int minutes);
const char* kind_name(DropKind kind);

class ScratchBoard {
  public:
    ScratchBoard();   // /tmp/quarvel-e2e-XXXXXX/{board,tapes}
    ~ScratchBoard();  // removed, unless QUARVEL_E2E_KEEP is set
    ScratchBoard(const ScratchBoard&) = delete;
    ScratchBoard& operator=(const ScratchBoard&) = delete;

    // The scratch directory (notes of the terminal and the caller go here).
    const std::string& dir() const { return dir_; }
    // A path on the board, which is the door's directory and its drive C:.
    std::string board(const std::string& relative = "") const;
    std::string tapes() const { return dir_ + "/tapes"; }

    void write(const std::string& relative, const std::string& bytes) const;
    std::string read(const std::string& relative) const;
    // The names in a directory of the board, hidden ones included, sorted.
    std::vector<std::string> listing(const std::string& relative) const;
    // The demo caller's page length in USERS (0: the door never pauses a display).
    void caller_page_length(uint8_t lines) const;
    // Puts the drop file on the board; returns the path to hand the door.
    std::string place(const DropFile& drop) const;
    // The door32 example script (examples/), pointed at this board and run with
    // `program_and_arguments` in place of its `quarvel1 "$drop"`, written to the scratch
    // directory; returns its path.
    std::string door32_example(const std::string& program_and_arguments) const;

    // The environment of a door on this board with COM1 as given (for example
    // "telnet:127.0.0.1:4000" or "none").
    std::map<std::string, std::string> door_env(const std::string& com1) const;

  private:
    std::string dir_;
};

}  // namespace e2e
