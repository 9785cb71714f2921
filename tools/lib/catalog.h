// quarvel-catalog: writes a volume's index file for the door and adds the volume to QUARVEL.VOL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/tape_library.h"

namespace tools {

constexpr size_t index_record_bytes = 41;

// One file of a volume as its index lists it.
struct IndexEntry {
    char form[12] = {};  // the name in directory-listing form
    int64_t size = -1;   // -1: unknown
    bool has_mtime = false;
    int64_t mtime = 0;  // seconds since 1970, UTC
};

// The 41-byte record: the 12 name columns, the size and the date (local time) in the free
// columns as a directory listing shows them, CR LF.
void index_record(const IndexEntry& entry, char record[index_record_bytes]);

// A volume name the door can offer: 1 to 25 characters (the door refuses longer answers), only
// characters DOS allows in file names and no point (its first 8 characters name the index
// file), not Q, which takes the caller back to the board at the volume prompt, and not QUARVEL,
// whose index file would be the volume list.
bool valid_volume_name(const std::string& volume, std::string& message);

// The index file's name: the first 8 characters of the volume and ".VOL".
std::string index_file_name(const std::string& volume);

struct CatalogReport {
    std::vector<IndexEntry> entries;    // in the order of the volume
    std::vector<std::string> skipped;   // members left out, each with the reason
    std::vector<std::string> warnings;  // listed, but worth the sysop's attention
};

// Reads the volume (under its lock) and collects the entries of its index.
Status read_catalog(const std::string& volume_path, const std::string& volume, int64_t wait_ms,
                    void (*progress)(const std::string&), CatalogReport& report, std::string& message);

// The volume list with `volume` added as a new line: before a Ctrl-Z if the list has one, after a
// line end. `already` when a line equals it (the list is then unchanged). Refused when another
// volume of the list would share its index file.
Status add_to_volume_list(const std::string& list, const std::string& volume, std::string& updated,
                          bool& already, std::string& message);

// Writes `bytes` as `name` in `dir` through a temporary file and a rename. An existing entry whose
// name differs only in case (DOS sees one file) is the one replaced.
Status write_file_atomically(const std::string& dir, const std::string& name, const std::string& bytes,
                             std::string& message);

// Reads a whole file of `dir` found as DOS would find `name`; empty (and `exists` false) when
// there is none.
// `text` as a terminal may show it: control bytes (C0, DEL, and C1 in UTF-8) and bytes that are
// no part of a UTF-8 character as \xHH. Names from volumes and lines of QUARVEL.VOL pass through
// here before they are printed, so a crafted name cannot move the cursor or clear the screen.
std::string printable(const std::string& text);

bool read_dos_file(const std::string& dir, const std::string& name, std::string& bytes, bool& exists,
                   std::string& message);

// The whole job for one volume of the library: index file, then the list.
Status catalog_volume(const std::string& library, const std::string& volume, const std::string& door_dir,
                      int64_t wait_ms, void (*progress)(const std::string&), CatalogReport& report,
                      std::string& message);

// The volumes of the library, by name, sorted; entries that make no volume name are reported.
std::vector<std::string> library_volumes(const std::string& library, std::vector<std::string>& refused,
                                         std::string& message);

}  // namespace tools
