// The volume list, the search key, the index scan and quarvel.cfg: on bytes, and as the door reads
// them from its DOS files.
#include "app/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/restore_command.h"
#include "pc/dos.h"
#include "tests/app/door_fixture.h"

namespace {

// Checks the catalogue readers at two levels. The first tests pass byte strings straight to the
// parsers through small helpers that supply pointer and length, mostly as tables of cases whose
// trace names the failing row. The fixture tests then write QUARVEL.VOL, a volume's index and
// QUARVEL.CFG as files and call the functions that open them by name. A restore request follows
// the same path: the typed volume is looked up in the list, its name leads to an index file, and
// the file name, turned into a fixed-width key, is sought there.
bool listed(const std::string& list, const char* volume) {
    return volume_list_contains(reinterpret_cast<const uint8_t*>(list.data()), list.size(), volume);
}

// The key carries no terminator, so the string is built from the array's full size. A column left
// unwritten or set to NUL would therefore show up as a mismatch instead of shortening the result.
std::string key_of(const char* file_name) {
    char key[search_key_length];
    build_search_key(file_name, key);
    return std::string(key, sizeof key);
}

// Builds the key exactly as a lookup does, so these cases test the key layout and the scan
// together.
bool indexed(const std::string& index, const char* file_name) {
    char key[search_key_length];
    build_search_key(file_name, key);
    return index_contains(reinterpret_cast<const uint8_t*>(index.data()), index.size(), key);
}

// Pads with spaces, or cuts, to 39 bytes and adds CR LF, which gives 41. The next record therefore
// starts at offset 41, and a test can shorten one with substr to move what follows.
std::string record(const std::string& name_columns, const std::string& rest = "") {
    std::string r = name_columns + rest;
    r.resize(39, ' ');
    return r + "\r\n";
}

TEST(VolumeList, a_volume_is_listed_only_by_a_whole_equal_line) {
    // CR LF counts as one line end, so BACKUP01 followed by CR LF has no empty line and the empty
    // answer is not listed. The literals are split after \x1a because a hex escape takes in as
    // many hex digits as follow, and the B of BACKUP02 or the 01 would become part of it.
    struct Case {
        const char* list;
        const char* volume;
        bool listed;
    } cases[] = {
        {"BACKUP01\r\nBACKUP02\r\n", "BACKUP02", true},
        {"BACKUP01\r\nBACKUP02", "BACKUP02", true},  // last line without its line end
        {"BACKUP01\nBACKUP02\n", "BACKUP02", true},  // LF only
        {"BACKUP01\rBACKUP02\r", "BACKUP02", true},  // CR only
        {"BACKUP01\r\n", "BACKUP0", false},
        {"BACKUP01\r\n", "BACKUP012", false},
        {"backup01\r\n", "BACKUP01", false},  // typed answers are upper case
        {"BACKUP01 \r\n", "BACKUP01", false},
        {"BACKUP01\r\n", "", false},
        {"BACKUP01\r\n\r\nBACKUP02\r\n", "", true},  // an empty line lists the empty answer
        {"BACKUP01\r\n\x1a"
         "BACKUP02\r\n",
         "BACKUP02", false},  // Ctrl-Z ends the list
        {"BACKUP\x1a"
         "01\r\n",
         "BACKUP", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.list)) + " / " + c.volume);
        EXPECT_EQ(listed(c.list, c.volume), c.listed);
    }
}

TEST(VolumeList, a_line_longer_than_the_window_never_becomes_a_second_line) {
    std::string long_line = std::string(40, 'X') + "BACKUP01";  // 48 characters
    // If the reader cut the line after 40 characters and went on from there, the remaining 8 would
    // come out as a line reading BACKUP01.
    EXPECT_FALSE(listed(long_line + "\r\n", "BACKUP01"));
    // The first 40 characters must not count as a whole line either.
    EXPECT_FALSE(listed(long_line + "\r\n", std::string(40, 'X').c_str()));
    EXPECT_TRUE(listed(long_line + "\r\nBACKUP02\r\n", "BACKUP02")) << "the next line is still read";
    // Exactly 40 characters still fit and match, which fixes the limit from the other side.
    EXPECT_TRUE(listed(std::string(40, 'Y') + "\r\n", std::string(40, 'Y').c_str()));
}

TEST(SearchKey, is_the_name_and_extension_in_listing_columns_built_afresh) {
    EXPECT_EQ(key_of("MYFILE.ZIP"), "MYFILE   ZIP");
    EXPECT_EQ(key_of("A.TXT"), "A        TXT");
    EXPECT_EQ(key_of("DATA?.TXT"), "DATA?    TXT");
    EXPECT_EQ(key_of("123456789.TXT"), "123456789TXT");
    EXPECT_EQ(key_of("A.B.TXT"), "A.B      TXT");
    char key[search_key_length];
    build_search_key("LONGNAME.ZIP", key);
    // The buffer still holds LONGNAME ZIP here. Without blanking the unused columns, the result
    // would be AONGNAME TXT.
    build_search_key("A.TXT", key);
    EXPECT_EQ(std::string(key, sizeof key), "A        TXT") << "nothing of the earlier name remains";
}

TEST(IndexScan, compares_the_first_12_columns_of_each_41_byte_record) {
    const std::string two = record("OTHER    ZIP") + record("A        TXT", " 123 06-15-93");
    // A last record needs its 12 key columns and no more: 12 bytes are enough, while 11 fail even
    // though the absent column of MYFILE.ZI would be a space. Records are found by position, not
    // by line end: after a 40-byte record the scan looks at offset 41, one byte into the next, and
    // sees a space where the A should be.
    struct Case {
        std::string index;
        const char* file;
        bool found;
    } cases[] = {
        {two, "A.TXT", true},
        {two, "OTHER.ZIP", true},
        {two, "B.TXT", false},
        {two, "123456789.TXT", false},
        {record("MYFILE   ZIP") + "\x1a" + record("A        TXT"), "A.TXT", false},  // Ctrl-Z ends it
        {record("MYFILE   ZIP").substr(0, 30) + "\x1a", "MYFILE.ZIP", true},         // cut by the Ctrl-Z
        {record("MYFILE   ZIP").substr(0, 12), "MYFILE.ZIP", true},                  // short last record
        {record("MYFILE   ZIP").substr(0, 11), "MYFILE.ZI", false},
        // one record a byte short shifts the next one by a byte
        {record("SHORT    TXT").substr(0, 40) + record("A        TXT"), "A.TXT", false},
        {"", "A.TXT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.index) + " / " + c.file);
        EXPECT_EQ(indexed(c.index, c.file), c.found);
    }
}

TEST(Configuration, reads_two_lines_whatever_the_line_ends) {
    // An empty first line is kept as an empty program directory, but blank lines before the second
    // value are skipped, which also absorbs the CR CR LF case. Trailing spaces and tabs are
    // dropped. The overlong paths have 44 and 43 characters and make the file unusable, while an
    // overlong third line does no harm.
    struct Case {
        const char* text;
        ConfigurationRead result;
        const char *program_dir, *restore_dir;
    } cases[] = {
        {"C:\\TAPE\\\r\nDOWNLOAD\r\n", ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
        {"C:\\TAPE\\\nDOWNLOAD\n", ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
        {"C:\\TAPE\\\rDOWNLOAD\r", ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
        {"C:\\TAPE\\\r\r\nDOWNLOAD", ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
        {"C:\\TAPE\\\r\n\r\n\r\nDOWNLOAD\r\nextra\r\n", ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
        {"\r\nDOWNLOAD\r\n", ConfigurationRead::ok, "", "DOWNLOAD"},  // TAPE.EXE in the current directory
        {"C:\\TAPE\\  \r\nDOWNLOAD\t\r\n", ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
        {"C:\\TAPE\\\r\nDOWN\x1aLOAD\r\n", ConfigurationRead::ok, "C:\\TAPE\\", "DOWN"},
        // no line 2: no download directory, never the root of the drive
        {"C:\\TAPE\\\r\n", ConfigurationRead::unusable, "", ""},
        {"C:\\TAPE\\", ConfigurationRead::unusable, "", ""},
        {"C:\\TAPE\\\r\n\r\n  \r\n", ConfigurationRead::unusable, "", ""},
        {"", ConfigurationRead::unusable, "", ""},
        {"C:\\A\\VERY\\LONG\\PATH\\THAT\\DOES\\NOT\\FIT\\IN\\40\\", ConfigurationRead::unusable, "", ""},
        {"C:\\TAPE\\\r\nA\\VERY\\LONG\\DOWNLOAD\\PATH\\THAT\\DOES\\NOT\\FIT", ConfigurationRead::unusable, "",
         ""},
        {"C:\\TAPE\\\r\nDOWNLOAD\r\nA\\VERY\\LONG\\THIRD\\LINE\\THAT\\IS\\NOT\\READ\\AT\\ALL",
         ConfigurationRead::ok, "C:\\TAPE\\", "DOWNLOAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        Configuration configuration;
        ConfigurationRead result =
            parse_configuration(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), configuration);
        ASSERT_EQ(result, c.result);
        // The directories are compared only after an ok result, so the empty strings in the
        // unusable rows are not checked.
        if (result != ConfigurationRead::ok) continue;
        EXPECT_STREQ(configuration.tape_program_dir, c.program_dir);
        EXPECT_STREQ(configuration.restore_dir, c.restore_dir);
    }
}

// The same readers over the door's DOS files.
class CatalogueFiles : public door_test::DoorCall {};

TEST_F(CatalogueFiles, both_lookups_read_the_files_in_the_current_directory_and_close_them) {
    file("QUARVEL.VOL", "BACKUP01\r\nTAPE0001X\r\n");
    file("TAPE0001.VOL", record("MYFILE   ZIP"));
    EXPECT_EQ(volume_check("TAPE0001X"), VolumeCheck::listed);
    EXPECT_EQ(volume_check("TAPE0001"), VolumeCheck::not_listed);
    // Room for 8 characters, the dot, VOL and the terminator.
    char index_name[13] = {};
    EXPECT_EQ(index_scan("MYFILE.ZIP", "TAPE0001X", index_name), IndexScan::found);
    EXPECT_STREQ(index_name, "TAPE0001.VOL") << "named by the volume's first 8 characters";
    EXPECT_EQ(index_scan("OTHER.ZIP", "TAPE0001X", index_name), IndexScan::not_listed);
    // BACKUP01 is in the list but has no index file. The name is still filled in when the open
    // fails.
    EXPECT_EQ(index_scan("MYFILE.ZIP", "BACKUP01", index_name), IndexScan::cannot_be_opened);
    EXPECT_STREQ(index_name, "BACKUP01.VOL");

    // Each lookup closed its file: the sysop can now take both exclusively.
    for (const char* name : {"QUARVEL.VOL", "TAPE0001.VOL"}) {
        // Opening with deny_all is refused while another handle holds the file, so a handle left
        // open by a lookup would fail here.
        int handle = -1;
        ASSERT_EQ(pc::dos::open(name, pc::dos::open_mode::read_write | pc::dos::open_mode::deny_all, handle),
                  0)
            << name;
        pc::dos::close(handle);
    }
    // With the list gone, the result must be cannot_be_opened, not not_listed, although BACKUP01
    // was in it.
    std::filesystem::remove(path("QUARVEL.VOL"));
    EXPECT_EQ(volume_check("BACKUP01"), VolumeCheck::cannot_be_opened);
}

TEST_F(CatalogueFiles, quarvel_cfg_is_read_from_the_current_directory) {
    Configuration configuration;
    // No file exists yet, and that is reported apart from unusable, the result for a file whose
    // contents do not serve.
    EXPECT_EQ(read_configuration(configuration), ConfigurationRead::cannot_be_opened);
    file("QUARVEL.CFG", "C:\\TAPE\\\nDOWNLOAD\n");
    ASSERT_EQ(read_configuration(configuration), ConfigurationRead::ok);
    EXPECT_STREQ(configuration.tape_program_dir, "C:\\TAPE\\");
    EXPECT_STREQ(configuration.restore_dir, "DOWNLOAD");
}

}  // namespace
