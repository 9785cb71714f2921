// quarvel-catalog: reads tape volumes of the library and writes, in the door's directory, each
// volume's index file and its line in QUARVEL.VOL.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lib/catalog.h"

namespace {

const char* const usage =
    "usage: quarvel-catalog [--library DIR] [--door DIR] [--wait SECONDS] (--all | VOLUME...)\n"
    "  writes VOLUME's index file (the first 8 characters of VOLUME, then .VOL) in the door's\n"
    "  directory (--door, default the current directory) and adds VOLUME to QUARVEL.VOL there;\n"
    "  volumes are found by name in $QUARVEL_TAPE_LIBRARY (or --library); --all takes every one\n";

void say(const std::string& text) {
    std::fprintf(stderr, "quarvel-catalog: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* library_option = nullptr;
    const char* wait_option = nullptr;
    std::string door_dir = ".";
    bool all = false;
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
