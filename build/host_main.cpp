// The host side of the three programs: boot the virtual PC from the environment, run the door.
#include <cstdio>
#include <cstring>
#include <string>

#include "build/drop_file_handover.h"
#include "build/program.h"
#include "pc/host/config.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

// The command line of each program, as its build hands arguments on.
const char* command_line(const BuildOptions& options) {
    if (options.arguments_passed >= 3) return "DROPFILE USERS [PORT:03F8:4]";
    if (options.arguments_passed == 2) return "DROPFILE [PORT:03F8:4]";
    return "DROPFILE";
}

// The environment as this host spells it.
#ifdef _WIN32
const char* const host_environment =
    "  QUARVEL_COM1..QUARVEL_COM4  the caller's line: socket:HANDLE, telnet:[ADDR:]PORT,\n"
    "                              connect:ADDR:PORT, COMn, stdio or none, then options\n"
    "  QUARVEL_CONSOLE             tty (the sysop's screen is this console) or none\n"
    "  QUARVEL_DRIVE_A..Z          the Windows folder of a DOS drive (C:\\BBS; C: is the\n"
    "                              machine's own C: when unset)\n"
    "  QUARVEL_LOG                 a file to append one line per call event to\n"
    "  COMSPEC                     the sysop's shell for F5 (%COMSPEC%, cmd.exe when unset)\n";
const char* const reference = "the sysop's reference, SYSOP.md";
#else
const char* const host_environment =
    "  QUARVEL_COM1..QUARVEL_COM4  the caller's line: socket:FD, telnet:[ADDR:]PORT,\n"
    "                              connect:ADDR:PORT, tty:DEVICE, stdio or none, then options\n"
    "  QUARVEL_CONSOLE             tty (the sysop's screen is this terminal) or none\n"
    "  QUARVEL_DRIVE_A..Z          the host directory of a DOS drive (C: is / when unset)\n"
    "  QUARVEL_LOG                 a file to append one line per call event to\n"
    "  COMSPEC                     the sysop's shell for F5 ($SHELL or /bin/sh when unset)\n";
const char* const reference = "quarvel(1) and the sysop's reference";
#endif

void print_usage(std::FILE* to, const char* name, const BuildOptions& options) {
    std::fprintf(to, "usage: %s %s\n", name, command_line(options));
    std::fprintf(
        to,
        "The QUARVEL tape door: the caller names a file the sysop archived on tape and the volume it\n"
        "is on; the door runs TAPE.EXE to restore it into the board's download directory.\n"
        "\n"
        "  DROPFILE      the board's drop file: PCBOARD.SYS, CALLINFO.BBS, DORINFOn.DEF, GENERIC.SYS,\n"
        "                DOOR32.SYS, or the DOOR.SYS layout under any other name (a DOS path)\n");
    if (options.use_users_file)
        std::fprintf(to, "  USERS         the board's USERS file; the caller's record is read from it\n");
    if (options.arguments_passed >= 2)
        std::fprintf(
            to, "  PORT:03F8:4   the UART's address and interrupt line, in place of the drop file's port\n");
    std::fprintf(
        to,
        "\n"
        "The door's files (QUARVEL.CFG, QUARVEL.INS, QUARVEL.VOL and the index files) are read from\n"
        "the working directory. Environment:\n"
        "%s",
        host_environment);
    std::fprintf(
        to,
        "\n"
        "Exit codes: 0 done, 1 Q or a failed start-up, 2 QUARVEL.VOL unreadable, 3 QUARVEL.CFG or an\n"
        "index file unreadable, 4 the file is not on the volume, 5 the call ended (carrier, time, the\n"
        "sysop, Ctrl-Break), 6 the restore failed. See %s.\n",
        reference);
}

}  // namespace

int run_program(const char* name, const BuildOptions& options, int argc, char** argv) {
    // No drop file is ever called this, so these never take a board's call from it.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage(stdout, name, options);
        return 0;
    }
    // A board always names its drop file: with nothing at all, this was started by hand, and the
    // sysop needs the command line, not "Unable to open: " and an empty name.
    if (argc < 2) {
        print_usage(stderr, name, options);
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, QUARVEL_VERSION);
        return 0;
    }
    pc::MachineConfig config;
    std::string message;
    // A board that hands the caller's connection over in its drop file has COM1 wired to it
    // before the machine starts (build/drop_file_handover.h).
    const pc::BoardHandover board = board_handover_from_drop_file(argc > 1 ? argv[1] : nullptr);
    if (!pc::config_from_environment(config, message, board)) {
        // Nothing of the machine is running yet: the sysop reads this on the terminal.
        std::fprintf(stderr, "QUARVEL: %s\n", message.c_str());
        return 1;
    }
    pc::Machine::boot(std::move(config));
    pc::end_program(restore_dialogue(options, argc, argv));
}
