// The tape volume catalogue: the sysop's list of volumes (QUARVEL.VOL) and each volume's index
// file, as the restore dialogue consults them. The readers below take the files' bytes one window
// at a time, so the same code serves the DOS files and any bytes handed to it directly.
#pragma once

#include <cstddef>
#include <cstdint>

// The 12-column form of a file name in an index record.
constexpr std::size_t search_key_length = 12;
constexpr std::size_t index_record_length = 41;
// Lines of the volume list and of quarvel.cfg are read through a 41-byte window.
constexpr std::size_t catalogue_line_capacity = 40;

// DOS text lines: CR LF, a lone CR and a lone LF each end a line, and a Ctrl-Z ends the text.
// A line longer than the window is marked overlong and stays one line, however long it is.
class TextLines {
  public:
    // Takes the next byte; true when it completed a line (line(), length(), overlong()).
    bool put(uint8_t byte);
    // At the end of the bytes: true when an unended last line is waiting.
    bool finish();
    // A Ctrl-Z was seen: every later byte is ignored.
    bool ended() const { return ended_; }

    const char* line() const { return line_; }
    std::size_t length() const { return length_; }
    bool overlong() const { return overlong_; }

  private:
    bool complete();
    char line_[catalogue_line_capacity + 1] = {};
    std::size_t length_ = 0;
    bool overlong_ = false;
    bool open_ = false;        // bytes of a line that has not ended yet
    bool after_cr_ = false;    // the LF of a CR LF pair ends nothing more
    bool just_ended_ = false;  // the last put completed a line (cleared at the next byte)
    bool ended_ = false;
};

// Whether a line of the volume list equals `volume_name`, fed window by window.
class VolumeListMatch {
  public:
    explicit VolumeListMatch(const char* volume_name) : volume_name_(volume_name) {}
    // True once a line has been equal; false while none has (feed on) and at a Ctrl-Z.
    bool feed(const uint8_t* bytes, std::size_t count);
    bool finish();
    bool ended() const { return lines_.ended(); }

  private:
    bool line_matches() const;
    const char* volume_name_;
    TextLines lines_;
};

// `search_key` from a validated file name: the base name from column 1, the three extension
// characters in columns 10 to 12, blanks elsewhere. Built whole each time.
void build_search_key(const char* file_name, char search_key[search_key_length]);

// Records of an index file, 41 bytes each from the first byte on; only the first 12 of a record
// count. A Ctrl-Z ends the file (the record it falls in is still compared, as is a short last
// record); a record shorter than the key never matches.
class IndexScanMatch {
  public:
    explicit IndexScanMatch(const char search_key[search_key_length]) : search_key_(search_key) {}
    // True once a record has matched.
    bool feed(const uint8_t* bytes, std::size_t count);
    bool finish();
    bool ended() const { return ended_; }

  private:
    bool record_matches() const;
    const char* search_key_;
    uint8_t record_[index_record_length] = {};
    std::size_t have_ = 0;
    bool ended_ = false;
};

// The same checks on bytes in memory.
bool volume_list_contains(const uint8_t* bytes, std::size_t count, const char* volume_name);
bool index_contains(const uint8_t* bytes, std::size_t count, const char search_key[search_key_length]);

enum class VolumeCheck { listed, not_listed, cannot_be_opened };
enum class IndexScan { found, not_listed, cannot_be_opened };

// Looks `volume_name` up in QUARVEL.VOL. A read error counts as a list that cannot be opened: the
// caller is then told to notify the sysop instead of being told the volume is invalid.
VolumeCheck volume_check(const char* volume_name);

// Looks `file_name` up in the volume's index file (the first 8 characters of the volume, then
// ".VOL"), whose name is left in `index_name` for the error report. A read error counts as an
// index that cannot be opened. Both files are closed whatever the outcome.
IndexScan index_scan(const char* file_name, const char* volume_name, char index_name[13]);
