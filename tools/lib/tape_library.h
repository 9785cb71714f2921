// The sysop's tape library as the tools see it: volumes found by name in a library directory
// (archives, or links to tape devices), opened under an exclusive lock and read member by member,
// and the 8.3 names under which callers ask for their files.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct archive;

namespace tools {

// Exit statuses of quarvel-tape and quarvel-catalog. The door only tells 0 from the rest; the
// numbers are for the sysop's own scripts.
enum class Status : int {
    ok = 0,
    usage = 1,           // malformed command line or configuration
    no_volume = 2,       // the volume is not in the library, or cannot be opened
    volume_busy = 3,     // another restore held the volume for the whole wait
    no_file = 4,         // the file is not on the volume
    cannot_write = 5,    // the target directory is missing or refuses the file
    volume_damaged = 6,  // the volume cannot be read to the end of the file
};

// The library directory: the --library option when given, else QUARVEL_TAPE_LIBRARY. Empty
// (with a message) when neither is set.
std::string tape_library(const char* option, std::string& message);

// How long to wait for a volume another restore holds: the --wait option (seconds) when given,
// else QUARVEL_TAPE_WAIT, else 60 seconds. False with a message when a value is malformed.
bool tape_wait_ms(const char* option, int64_t& wait_ms, std::string& message);

// Archive suffixes that may follow a volume's name in the library ("" for a device or a bare file).
extern const char* const volume_suffixes[];

// The volume's name from a library entry: the entry without its archive suffix, upper-cased.
std::string volume_name_of_entry(std::string_view entry);

// Finds the library entry for `volume`: its name, or its name and one of the suffixes, compared
// without regard to case. Two entries that both fit are refused as ambiguous.
Status find_volume(const std::string& library, const std::string& volume, std::string& path,
                   std::string& message);

// A volume (archive file or tape device) opened for reading under an exclusive lock, so that two
// nodes restoring at once take turns. The lock and the descriptor go with the object.
class LockedVolume {
  public:
    LockedVolume() = default;
    LockedVolume(const LockedVolume&) = delete;
    LockedVolume& operator=(const LockedVolume&) = delete;
    ~LockedVolume();

    // Waits at most `wait_ms` for a volume that another process holds (0: one try); `progress`
    // (may be null) hears once that the wait began.
    Status open(const std::string& path, const std::string& volume, int64_t wait_ms,
                void (*progress)(const std::string&), std::string& message);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// What a member of a volume is.
enum class MemberKind {
    file,       // a plain file
    hard_link,  // another name of a file stored earlier; its data may come with it or with a later name
    directory,
    symbolic_link,
    special,  // a device, FIFO or socket
};

// One member of a volume, as the archive describes it.
struct Member {
    std::string path;       // as stored, directories included
    std::string base_name;  // the last component of path
    MemberKind kind = MemberKind::special;
    std::string link_target;  // for a hard link: the path of the name it links to
    int64_t size = -1;        // -1 when the archive does not say; a hard link without data has 0
    unsigned links = 1;       // the link count the archive gives (cpio), 0 or 1 when it gives none
    bool has_mtime = false;
    int64_t mtime = 0;  // seconds since 1970, UTC
};

// Reads the members of an open volume in order. Each member's data can be read once, before the
// next member is asked for. A volume may be a tar (ustar, pax, GNU, with sparse members), cpio or
// zip archive; a tar or cpio archive may be compressed with gzip, bzip2, xz or zstd.
class VolumeReader {
  public:
    VolumeReader();
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;
    ~VolumeReader();

    // `fd` stays the caller's; the reader reads it from where it stands.
    bool open(int fd, std::string& message);
    // 1: a member; 0: end of the volume; -1: the volume is damaged (message says how).
    int next(Member& member, std::string& message);
    // Copies the current member's data to `out_fd`. False with a message on a read or write error
    // or a checksum that does not match; `write_failed` tells which side failed.
    bool copy_data(int out_fd, bool& write_failed, std::string& message);
    // A compressed volume carries its check at its very end: reads what is left of it, so that
    // nothing read so far counts as good before the check has passed. Nothing to do for a volume
    // that is not compressed.
    bool check_to_end(std::string& message);

  private:
    struct Stages;
    std::unique_ptr<Stages> stages_;
};

// Which file each name of a volume stands for, member by member: a hard link is the file it links
// to, whose data comes with the first name (tar) or with the last (cpio).
class LinkTracker {
  public:
    struct File {
        bool plain = false;      // a plain file (hard links to anything else are no files)
        int64_t size = -1;       // from the name that carries the data (-1: unknown)
        bool data_seen = false;  // a name with data has passed
        size_t data_member = 0;  // where that name stands in the volume (0: the first member)
    };
    // Notes a member in volume order; returns the file it names, or null for directories, links
    // and devices, and for a hard link that names nothing stored before it.
    const File* note(const Member& member);
    // Whether the member brings its file's data. A name without data is an empty file, or a
    // hard link whose data came with an earlier name (tar) or comes with a later one (cpio).
    static bool carries_data(const Member& member) { return member.size > 0; }

  private:
    size_t members_ = 0;
    std::deque<File> files_;  // a File stays where it is while more are added
    std::map<std::string, size_t> file_of_path_;
};

// The name in the fixed 12-column form of a directory listing (8 name columns, a blank, 3
// extension columns), upper-cased, when it has an 8.3 form at all: a name of 1 to 8 characters,
// at most one point, an extension of at most 3, only characters DOS allows in file names.
bool eight_three_form(std::string_view name, char form[12]);

// The entry of `dir` that DOS would open for `name` (names match without regard to case), or
// `name` itself when there is none.
std::string dos_entry(const std::string& dir, const std::string& name);

// Compares two names without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace tools
