#include "e2e/harness/board.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "door_call/drop_builders.h"

namespace e2e {

namespace {

// Changes the first occurrence only, and throws when there is none, so a template whose wording
// has changed stops the test instead of passing through unfilled.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("the text to fill in has no " + from);
    return text.replace(at, from.size(), to);
}

// Every occurrence, for a script that names its board's paths more than once.
std::string replaced_everywhere(std::string text, const std::string& from, const std::string& to) {
    if (text.find(from) == std::string::npos) throw std::logic_error("the text to fill in has no " + from);
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The time of day `minutes` from now, HH:MM.
std::string clock_hh_mm(int minutes = 0) {
    // Only the clock time survives, not the day: at 23:50, 20 minutes ahead gives 00:10.
    time_t now = time(nullptr) + minutes * 60;
    tm local{};
    localtime_r(&now, &local);
    char text[6];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

}  // namespace

const char* kind_name(DropKind kind) {
    switch (kind) {
        case DropKind::pcboard_new:
            return "pcboard_new";
        case DropKind::pcboard_old:
            return "pcboard_old";
        case DropKind::callinfo:
            return "callinfo";
        case DropKind::dorinfo:
            return "dorinfo";
        case DropKind::generic:
            return "generic";
        case DropKind::door_sys:
            return "door_sys";
        case DropKind::door32:
            return "door32";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

// Starts from a sample image of the layout and overrides just the fields that matter here: the
// demo caller where the layout needs it, and the port or connection that tells a local call from
// one on COM1.
DropFile drop_file(DropKind kind, bool local) {
    using namespace door_test;
    // record 2 of the demo board's USERS file is its caller
    switch (kind) {
        case DropKind::pcboard_new: {
            auto image = pcboard_sys_image().record(2).name("DEMO CALLER").first_name("DEMO");
            if (local) image.connect("Local").port('0');
            return {"PCBOARD.SYS", image.text()};
        }
        case DropKind::pcboard_old: {
            // this layout counts the caller's time from the logon: the caller logged on just now
            auto image =
                old_pcboard_sys_image().record(2).name("DEMO CALLER").first_name("DEMO").logon(clock_hh_mm());
            if (local) image.connect("Loca");
            return {"PCBOARD.SYS", image.text()};
        }
        case DropKind::callinfo: {
            // The line ends are part of the search text, so only a whole line reading COM2
            // matches, not the same letters inside another field.
            std::string text =
                replaced(callinfo_file().text(), "\r\nCOM2\r\n", local ? "\r\nCOM0\r\n" : "\r\nCOM1\r\n");
            return {"CALLINFO.BBS", text};
        }
        case DropKind::dorinfo:
            return {"DORINFO1.DEF", dorinfo_file().line(4, local ? "COM0" : "COM1").text()};
        case DropKind::generic:
            return {"GENERIC.SYS", generic_file().line(2, local ? "COM0:" : "COM1:").text()};
        case DropKind::door_sys:
            return {"DOOR.SYS", door_sys_file().line(1, local ? "COM0:" : "COM1:").line(26, "2").text()};
        case DropKind::door32: {
            // as a board on this host writes it: LF line ends, the demo caller's record number
            // for the USERS lookup, ANSI, node 1
            TextDropFile door32{"2",  "",  "115200", "QUARVEL DEMO BOARD", "2", "DEMO CALLER", "DEMO", "20",
                                "60", "1", "1"};
            // Lines count from 1, so this fills the empty second entry with the handle, 7. A local
            // call then sets the first three lines, handle included, to 0.
            door32.line(2, std::to_string(door32_handle));
            if (local) door32.line(1, "0").line(2, "0").line(3, "0");
            return {"DOOR32.SYS", door32.ending("\n").text()};
        }
    }
    throw std::logic_error("no such drop file");
}

DropFile pcboard_sys_with_event_in(int minutes) {
    using namespace door_test;
    auto image = pcboard_sys_image().record(2).name("DEMO CALLER").first_name("DEMO");
    // With 20 minutes at 14:50 the event is written as 15:10.
    image.event(clock_hh_mm(minutes)).event_active(true).event_slide(false);
    return {"PCBOARD.SYS", image.text()};
}

ScratchBoard::ScratchBoard() {
    // A writable array, because mkdtemp puts the chosen name over the X characters in place.
    char name[] = "/tmp/quarvel-e2e-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    // Must be set before board() and tapes() are called below, as both build on it.
    dir_ = name;
    int code = 0;
    std::string log = run({"python3", source_dir() + "/demo/make-board", board(), tapes(), "--catalog",
                           out_dir() + "/quarvel-catalog", "--tape", out_dir() + "/quarvel-tape"},
                          &code);
    // The log holds the script's standard error as well as its output, so the exception shows why
    // it failed.
    if (code != 0) throw std::runtime_error("demo/make-board failed: " + log);
}

ScratchBoard::~ScratchBoard() {
    // Only the presence of the variable counts; even an empty value keeps the directory.
    if (std::getenv("QUARVEL_E2E_KEEP")) return;
    run({"rm", "-rf", dir_});
}

std::string ScratchBoard::board(const std::string& relative) const {
    // The empty case leaves off the trailing slash, so board() names the directory itself.
    return relative.empty() ? dir_ + "/board" : dir_ + "/board/" + relative;
}

void ScratchBoard::write(const std::string& relative, const std::string& bytes) const {
    std::string path = board(relative);
    std::size_t slash = path.rfind('/');
    // Creates missing parents, such as NODE for NODE/DOOR.SYS. The path has a slash in every case,
    // because board() puts one in.
    run({"mkdir", "-p", path.substr(0, slash)});
    write_file(path, bytes);
}

std::string ScratchBoard::read(const std::string& relative) const {
    // A file that cannot be opened reads as an empty string, not as an error.
    return read_file(board(relative));
}

std::vector<std::string> ScratchBoard::listing(const std::string& relative) const {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as an empty one.
    if (DIR* d = opendir(board(relative).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting is what makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void ScratchBoard::caller_page_length(uint8_t lines) const {
    // record 2, 400 bytes each; the page length is byte 110 of the record
    std::string users = read("USERS");
    // Two full records take 800 bytes. A missing USERS reads as empty and is caught here too,
    // before the byte at index 510 is touched.
    if (users.size() < 800) throw std::runtime_error("the demo board's USERS file has no record 2");
    users[400 + 110] = static_cast<char>(lines);
    write("USERS", users);
}

std::string ScratchBoard::place(const DropFile& drop) const {
    write("NODE/" + drop.name, drop.bytes);
    // The file is written with a host slash, but the door gets the DOS form, for example
    // NODE\DOOR.SYS.
    return "NODE\\" + drop.name;
}

std::string ScratchBoard::door32_example(const std::string& program_and_arguments) const {
    std::string script = read_file(source_dir() + "/examples/door32.sh.in");
    const std::string door_command = "@QUARVEL_BINDIR@/quarvel1 \"$drop\"";
    if (script.find(door_command) == std::string::npos)
        throw std::runtime_error("examples/door32.sh.in does not start quarvel1 with the drop file");
    // the demo board is the door's directory as well as drive C:
    script = replaced_everywhere(script, "/srv/bbs/doors/quarvel", board());
    script = replaced_everywhere(script, "/srv/bbs", board());
    script = replaced_everywhere(script, "/srv/tapes", tapes());
    script = replaced(script, door_command, out_dir() + "/" + program_and_arguments);
    const std::string path = dir_ + "/door32-example.sh";
    write_file(path, script);
    return path;
}

std::map<std::string, std::string> ScratchBoard::door_env(const std::string& com1) const {
    return {
        {"QUARVEL_DRIVE_C", board()},
        {"QUARVEL_TAPE_LIBRARY", tapes()},
        {"QUARVEL_COM1", com1},
        {"QUARVEL_CONSOLE", "tty"},
    };
}

}  // namespace e2e
