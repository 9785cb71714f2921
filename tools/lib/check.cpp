// quarvel-catalog --check. The door's own readers judge its files (app/catalogue.h,
// app/restore_command.h), so what passes here is what the door will accept.
#include "tools/lib/check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "app/catalogue.h"
#include "app/restore_command.h"
#include "pc/dos_kernel.h"
#include "tools/lib/catalog.h"
#include "tools/lib/host.h"
#include "tools/lib/tape_library.h"
#include "tools/lib/tape_restore.h"

namespace tools {
namespace {

constexpr char ctrl_z = 26;

class Checker {
  public:
    Checker(const std::string& door_dir, const std::string& library, int64_t wait_ms)
        : door_dir_(door_dir), library_(library), wait_ms_(wait_ms) {}

    CheckReport run() {
        // both are named in the report and read after the change of directory
        door_dir_ = absolute(door_dir_);
        if (!library_.empty()) library_ = absolute(library_);
        if (std::string error; !host::change_directory(door_dir_, error)) {
            problem(door_dir_, "cannot enter the door's directory: " + error);
            return report_;
        }
        check_configuration();
        check_instructions();
        check_volume_list();
        if (library_.empty())
            report_.notes.push_back(
                "no tape library given (--library or QUARVEL_TAPE_LIBRARY): the volumes "
                "themselves were not looked at");
        return report_;
    }

  private:
    static std::string absolute(const std::string& path) { return host::absolute_path(path); }

    // What is printed names files and quotes lines and names the sysop did not write (QUARVEL.VOL
    // from elsewhere, members of a volume): control bytes among them are shown, not sent.
    void problem(const std::string& file, const std::string& what) {
        report_.problems.push_back({printable(file), printable(what)});
    }

    // The door's file `name` as DOS finds it in the door's directory: its path, and its bytes
    // when it could be read.
    bool read(const std::string& name, std::string& path, std::string& bytes) {
        path = host::join(door_dir_, dos_entry(door_dir_, name));
        bool exists = false;
        std::string message;
        if (!read_dos_file(door_dir_, name, bytes, exists, message)) {
            problem(path, message);
            return false;
        }
        if (!exists) {
            problem(path, "is missing");
            return false;
        }
        return true;
    }

    void check_configuration() {
        std::string path, bytes;
        if (!read("QUARVEL.CFG", path, bytes)) return;
        Configuration configuration;
        // An empty restore_dir alone does not settle the cause: when the file also has an overlong
        // line, that line is reported. Either way the tape program and the download directory are
        // not checked, since both come from this configuration.
        if (parse_configuration(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                configuration) == ConfigurationRead::unusable) {
            // the door refuses both the same way; the sysop wants to know which to mend
            problem(path,
                    configuration.restore_dir[0] == 0 && !has_overlong_line(bytes)
                        ? "has no line 2, the download directory (the door refuses to run, exit code 3)"
                        : "has a line longer than 40 characters (the door refuses to run, exit code 3)");
            return;
        }
        check_tape_program(path, configuration);
        check_download_dir(path, configuration.restore_dir);
    }

    // The caller may ask for them at the first question: the door shows the file to its end.
    void check_instructions() {
        std::string path, bytes;
        read("QUARVEL.INS", path, bytes);
    }

    // Lines end at LF and a CR before it is not counted: 40 characters with CR LF measure 41, less
    // one for the CR, and pass.
    static bool has_overlong_line(const std::string& bytes) {
        std::size_t start = 0;
        while (start <= bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            std::size_t length = end - start;
            // Without the length test an empty line would look at the byte before its own start.
            if (length > 0 && bytes[end - 1] == '\r') --length;
            if (length > 40) return true;
            start = end + 1;
        }
        return false;
    }

    void check_tape_program(const std::string& cfg, const Configuration& configuration) {
        // the program path exactly as the door builds it
        RestoreCommand command;
        build_restore_command(configuration, "", "", command);
        const std::string dos_path = command.program_path;
        std::string host_path;
        const bool resolved = pc::dos_resolve_path(dos_path.c_str(), host_path) == 0;
        host_path = host::native_path(host_path);
        if (!resolved || host::entry_kind(host_path) == host::EntryKind::none) {
            problem(host_path.empty() ? cfg : host_path,
                    "is missing: line 1 of " + cfg + " has the door run " + dos_path);
        } else if (!host::can_run(host_path)) {
            problem(host_path, "is not an executable file (the door runs it as " + dos_path + ")");
        }
    }

    void check_download_dir(const std::string& cfg, const char* restore_dir) {
        // TAPE.EXE is handed "/T\" and line 2; the directory it then finds is the one to check
        const std::string dos_dir = std::string("\\") + restore_dir;
        std::string host_dir, message;
        if (resolve_target_dir(dos_dir, host_dir, message) != Status::ok) {
            problem(host_dir.empty() ? cfg : host_dir, message + " (line 2 of " + cfg + ")");
        } else if (std::string error; !host::can_write_directory(host_dir, error)) {
            problem(host_dir, "the download directory " + dos_dir + " cannot be written: " + error);
        }
    }

    // TextLines splits the list byte by byte and `take` judges each finished line. A good line
    // leads straight on to check_volume, so problems of the list and of its volumes come in list
    // order.
    void check_volume_list() {
        std::string path, bytes;
        if (!read("QUARVEL.VOL", path, bytes)) return;
        TextLines lines;
        int number = 0;
        std::map<std::string, std::string> index_owner;  // index file -> the volume that has it
        auto take = [&] {
            ++number;
            const std::string where = "line " + std::to_string(number);
            const std::string volume(lines.line(), lines.length());
            std::string message;
            // The chain gives a line at most one problem of its own. Lower case is tested ahead of
            // valid_volume_name, which would refuse it too, so that the message can speak of
            // callers' answers.
            if (lines.overlong()) {
                problem(path, where + " is longer than 40 characters: no answer can match it");
            } else if (volume.empty()) {
                problem(path,
                        where + " is blank: an empty answer matches it, and the door then looks for .VOL");
            } else if (volume.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
                problem(path,
                        where + " (" + volume + ") has lower-case letters: callers' answers are upper case");
            } else if (!valid_volume_name(volume, message)) {
                problem(path, where + ": " + message);
            } else {
                const std::string index = index_file_name(volume);
                // emplace keeps the first owner. With BACKUP2024A listed before BACKUP2024B, the
                // second finds BACKUP20.VOL taken, is reported and is not checked further. A plain
                // repeat of a volume is passed over, so its index and tape are read once.
                auto [owner, added] = index_owner.emplace(index, volume);
                if (!added && owner->second != volume) {
                    problem(path, where + " (" + volume + ") shares the index file " + index + " with " +
                                      owner->second);
                } else if (added) {
                    check_volume(volume, index);
                }
            }
        };
        for (char c : bytes) {
            // `put` comes before `ended`, so a line completed by the very byte that ends the text
            // is still taken; `finish` then covers a last line without a line end.
            if (lines.put(static_cast<uint8_t>(c))) take();
            if (lines.ended()) break;
        }
        if (lines.finish()) take();
    }

    void check_volume(const std::string& volume, const std::string& index) {
        ++report_.volumes_checked;
        std::string path, bytes;
        if (!read(index, path, bytes)) return;
        // the door reads records up to a Ctrl-Z
        bytes = bytes.substr(0, bytes.find(ctrl_z));
        std::vector<std::string> listed;
        bool whole = bytes.size() % index_record_bytes == 0;
        for (std::size_t at = 0; at + index_record_bytes <= bytes.size() && whole; at += index_record_bytes) {
            if (bytes.compare(at + index_record_bytes - 2, 2, "\r\n") != 0) whole = false;
            listed.push_back(bytes.substr(at, search_key_length));
        }
        if (!whole) {
            problem(path, "is not a sequence of whole 41-byte records ending in CR LF (" +
                              std::to_string(bytes.size()) +
                              " bytes): names after a bad record are not found");
        }
        if (library_.empty()) return;
        std::string volume_path, message;
        if (find_volume(library_, volume, volume_path, message) != Status::ok) {
            problem(library_, message);
            return;
        }
        CatalogReport contents;
        if (read_catalog(volume_path, volume, wait_ms_, nullptr, contents, message) != Status::ok) {
            problem(volume_path, message);
            return;
        }
        if (!whole) return;
        if (listed.empty() && !contents.entries.empty()) {
            problem(path, "is empty, but volume " + volume + " holds " +
                              std::to_string(contents.entries.size()) + " file" +
                              (contents.entries.size() == 1 ? "" : "s") +
                              " a caller could ask for: the door finds none of them (quarvel-catalog " +
                              volume + " writes the index again)");
            return;
        }
        std::set<std::string> on_volume;
        for (const IndexEntry& entry : contents.entries) on_volume.emplace(entry.form, sizeof entry.form);
        for (const std::string& form : listed) {
            if (on_volume.count(form) == 0)
                problem(path, shown_name(form) + " is listed but is not on volume " + volume + " (" +
                                  volume_path + ")");
        }
    }

    // MYFILE   ZIP as a caller types it: MYFILE.ZIP
    static std::string shown_name(const std::string& form) {
        std::string base = form.substr(0, 8), extension = form.substr(9, 3);
        // For an all-blank part find_last_not_of gives npos, and adding one wraps to 0, so the
        // whole part is erased. A blank extension thus leaves the base without a point.
        base.erase(base.find_last_not_of(' ') + 1);
        extension.erase(extension.find_last_not_of(' ') + 1);
        return extension.empty() ? base : base + "." + extension;
    }

    std::string door_dir_;
    std::string library_;
    int64_t wait_ms_;
    CheckReport report_;
};

}  // namespace

// Each call has its own Checker and so starts with an empty report, but the working directory
// stays changed after the return: relative paths the caller still holds then resolve from the
// door's directory.
CheckReport check_door(const std::string& door_dir, const std::string& library, int64_t wait_ms) {
    return Checker(door_dir, library, wait_ms).run();
}

}  // namespace tools
