// quarvel-catalog: reads tape volumes of the library and writes, in the door's directory, each
// volume's index file and its line in QUARVEL.VOL.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lib/catalog.h"
#include "tools/lib/check.h"
#include "tools/lib/host.h"

namespace {

// Reads the whole command line first, then either checks the door's directory or catalogues
// volumes one after another. Cataloguing needs a library, a valid wait and either named volumes or
// --all, which is expanded into the library's list. A volume that fails does not stop the ones
// after it. Progress and complaints go to standard error, while the check's results, the help and
// the version go to standard output.
const char* const usage =
    "usage: quarvel-catalog [--library DIR] [--door DIR] [--wait SECONDS] (--all | VOLUME...)\n"
    "       quarvel-catalog --check [--door DIR] [--library DIR] [--wait SECONDS]\n"
    "  writes VOLUME's index file (the first 8 characters of VOLUME, then .VOL) in the door's\n"
    "  directory (--door, default the current directory) and adds VOLUME to QUARVEL.VOL there;\n"
    "  volumes are found by name in $QUARVEL_TAPE_LIBRARY (or --library); --all takes every one\n"
    "  --check looks the door's directory over (QUARVEL.CFG, TAPE.EXE, the download directory,\n"
    "  QUARVEL.VOL, the index files and the volumes) and prints one line per problem; exit 0\n"
    "  when there is none, else 1\n";

// Messages quote names found on volumes: their control bytes are shown, never sent.
void say(const std::string& text) {
    std::fprintf(stderr, "quarvel-catalog: %s\n", tools::printable(text).c_str());
}

// The report goes to standard output, one line per problem, each naming its file.
int run_check(const std::string& door_dir, const char* library_option, const char* wait_option,
              bool volumes_named) {
    std::string message;
    int64_t wait_ms = 0;
    // When volumes were named, the wait is not parsed and the message stays empty; that is how the
    // next line tells the two mistakes apart.
    if (volumes_named || !tools::tape_wait_ms(wait_option, wait_ms, message)) {
        say(message.empty() ? "--check takes no volumes: it checks every volume QUARVEL.VOL lists" : message);
        std::fputs(usage, stderr);
        return static_cast<int>(tools::Status::usage);
    }
    // without a library the volumes themselves are left out (the check says so)
    const std::string library = tools::tape_library(library_option, message);
    const tools::CheckReport report = tools::check_door(door_dir, library, wait_ms);
    // Notes go to standard error and leave the exit status alone; only problems make it 1.
    for (const std::string& note : report.notes) say("note: " + note);
    for (const tools::CheckProblem& problem : report.problems)
        std::printf("%s: %s\n", problem.file.c_str(), problem.what.c_str());
    if (!report.problems.empty()) return 1;
    std::printf("%s: no problems found (%d volume%s checked)\n", door_dir.c_str(), report.volumes_checked,
                report.volumes_checked == 1 ? "" : "s");
    return 0;
}

}  // namespace

int main(int argc, char** raw_argv) {
    std::vector<std::string> arguments = tools::host::program_arguments(argc, raw_argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    char** argv = pointers.data();
    const char* library_option = nullptr;
    const char* wait_option = nullptr;
    std::string door_dir = ".";
    bool all = false;
    bool check = false;
    std::vector<std::string> volumes;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool takes_value = arg == "--library" || arg == "--door" || arg == "--wait";
        if (takes_value && i + 1 >= argc) {
            say(arg + " needs a value");
            std::fputs(usage, stderr);
            return static_cast<int>(tools::Status::usage);
        }
        if (arg == "--library") {
            library_option = argv[++i];
        } else if (arg == "--door") {
            door_dir = argv[++i];
        } else if (arg == "--wait") {
            wait_option = argv[++i];
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--version") {
            std::printf("quarvel-catalog %s\n", QUARVEL_VERSION);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            say("unknown option " + arg);
            std::fputs(usage, stderr);
            return static_cast<int>(tools::Status::usage);
        } else {
            for (char& c : arg) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            volumes.push_back(arg);
        }
    }
    std::string message;
    if (check) return run_check(door_dir, library_option, wait_option, all || !volumes.empty());
    std::string library = tools::tape_library(library_option, message);
    int64_t wait_ms = 0;
    if (library.empty() || !tools::tape_wait_ms(wait_option, wait_ms, message) || (all == !volumes.empty())) {
        say(message.empty() ? "name the volumes to catalogue, or --all" : message);
        std::fputs(usage, stderr);
        return static_cast<int>(tools::Status::usage);
    }
    if (all) {
        std::vector<std::string> refused;
        volumes = tools::library_volumes(library, refused, message);
        for (const std::string& why : refused) say("left out " + why);
        if (volumes.empty()) {
            say(message.empty() ? "the tape library " + library + " holds no volumes" : message);
            return static_cast<int>(tools::Status::no_volume);
        }
    }
    int worst = 0;
    for (const std::string& volume : volumes) {
        tools::CatalogReport report;
        tools::Status status =
            tools::catalog_volume(library, volume, door_dir, wait_ms, say, report, message);
        for (const std::string& line : report.skipped) say("  skipped " + line);
        for (const std::string& line : report.warnings) say("  note: " + line);
        say(message);
        if (status != tools::Status::ok && worst == 0) worst = static_cast<int>(status);
    }
    return worst;
}
