// quarvel-catalog: index records, skipped names, the volume list, and the program itself.
#include "tools/lib/catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/tools/scratch.h"

using test::ScratchDir;
using test::VolumeFormat;
using tools::Status;

namespace {

// Dates in the free columns are local time: pin the zone so the bytes are known.
class Catalog : public ::testing::Test {
  protected:
    void SetUp() override {
        test::use_utc();
        library = scratch.mkdir("tapes");
        door = scratch.mkdir("door");
    }
    ScratchDir scratch;
    std::string library, door;
};

// 1993-07-04 14:05 UTC
constexpr int64_t july_4th = 741'794'700;

// The columns add up to 41: 12 for the name, a space, 10 for the size, a space, 8 for the date, a
// space, 5 for the time, a space and CR LF. Ten digits just fit, so 9999999999 stays in bytes,
// while 10000000000 turns into 9765625K (divided by 1024). A size of -1 means unknown and leaves
// the column blank, unlike 0, which is printed.
TEST_F(Catalog, records_are_41_bytes_with_name_size_and_date_in_listing_columns) {
    struct Case {
        const char* form;
        int64_t size;
        bool dated;
        const char* record;
    } cases[] = {
        {"MYFILE   ZIP", 12345, true, "MYFILE   ZIP      12345 07-04-93 14:05 \r\n"},
        {"A        TXT", 0, false, "A        TXT          0                \r\n"},
        {"HUGE     DAT", 9'999'999'999LL, true, "HUGE     DAT 9999999999 07-04-93 14:05 \r\n"},
        {"HUGER    DAT", 10'000'000'000LL, true, "HUGER    DAT   9765625K 07-04-93 14:05 \r\n"},
        {"NOSIZE      ", -1, false, "NOSIZE                                 \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        tools::IndexEntry entry;
        // The form is 12 characters, name and extension padded with blanks and without a dot; the
        // terminator is not copied.
        std::memcpy(entry.form, c.form, 12);
        entry.size = c.size;
        entry.has_mtime = c.dated;
        entry.mtime = july_4th;
        char record[tools::index_record_bytes];
        tools::index_record(entry, record);
        EXPECT_EQ(std::string(record, sizeof record), c.record);
    }
}

// The directory is dropped and the rest put in upper case before names are compared, so
// old/README.TXT collides with docs/readme.txt and the one stored first wins. The directory entry
// itself is neither listed nor reported as skipped.
TEST_F(Catalog, names_without_an_8_3_form_and_repeated_names_are_skipped_and_reported) {
    test::volume(VolumeFormat::tar)
        .dir("docs/")
        .file("docs/readme.txt", "12345", july_4th)
        .file("docs/A Long Name.document", "x")
        .file("archive.tar.gz", "x")
        .file("old/README.TXT", "older copy")
        .file("MAKEFILE", "all:")
        .file("prog.c", "int main;")
        .write(library + "/VOL1.tar");
    tools::CatalogReport report;
    std::string message;
    ASSERT_EQ(tools::read_catalog(library + "/VOL1.tar", "VOL1", 0, nullptr, report, message), Status::ok)
        << message;
    // The sizes are asserted, not expected, because the lines after them index into the vectors.
    ASSERT_EQ(report.entries.size(), 3u);
    EXPECT_EQ(std::string(report.entries[0].form, 12), "README   TXT");
    EXPECT_EQ(report.entries[0].size, 5);
    EXPECT_EQ(std::string(report.entries[1].form, 12), "MAKEFILE    ");
    EXPECT_EQ(std::string(report.entries[2].form, 12), "PROG     C  ");
    ASSERT_EQ(report.skipped.size(), 3u);
    EXPECT_EQ(report.skipped[0], "docs/A Long Name.document: the name has no 8.3 form");
    EXPECT_EQ(report.skipped[1], "archive.tar.gz: the name has no 8.3 form");
    EXPECT_EQ(report.skipped[2], "old/README.TXT: the same 8.3 name as docs/readme.txt");
    EXPECT_EQ(report.warnings.size(), 2u) << "MAKEFILE and PROG.C cannot be asked for at the door";
}

// A last line without an end gets CR LF before the new one is added; existing LF ends are left
// alone. Text from a Ctrl-Z on stays behind the new line, and a volume already listed changes
// nothing. TAPE0001B is refused beside TAPE0001A because both would use TAPE0001.VOL, but
// "TAPE0001A is gone" is a remark and not a volume name, so it blocks nothing.
TEST_F(Catalog, the_volume_list_gains_one_line_in_the_door_s_form) {
    struct Case {
        const char* list;
        const char* volume;
        Status status;
        const char* updated;
    } cases[] = {
        {"", "BACKUP01", Status::ok, "BACKUP01\r\n"},
        {"BACKUP01\r\n", "BACKUP02", Status::ok, "BACKUP01\r\nBACKUP02\r\n"},
        {"BACKUP01", "BACKUP02", Status::ok, "BACKUP01\r\nBACKUP02\r\n"},
        {"BACKUP01\nOLD\n", "NEW", Status::ok, "BACKUP01\nOLD\nNEW\r\n"},
        {"BACKUP01\r\n\x1a junk", "BACKUP02", Status::ok, "BACKUP01\r\nBACKUP02\r\n\x1a junk"},
        {"BACKUP01\r\nBACKUP02\r\n", "BACKUP01", Status::ok, "BACKUP01\r\nBACKUP02\r\n"},
        {"TAPE0001A\r\n", "TAPE0001B", Status::usage, ""},
        {"Volumes of 1993:\r\nTAPE0001A is gone\r\n", "TAPE0001B", Status::ok,
         "Volumes of 1993:\r\nTAPE0001A is gone\r\nTAPE0001B\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string updated, message;
        bool already = false;
        ASSERT_EQ(tools::add_to_volume_list(c.list, c.volume, updated, already, message), c.status)
            << message;
        // For a refused volume only the status counts; the table's empty string is not compared.
        if (c.status == Status::ok) {
            EXPECT_EQ(updated, c.updated);
        }
    }
}

// A name has 1 to 25 characters, with no dot, blank or lower-case letter; the two long names lie
// on either side of the limit. Q alone is refused as well.
TEST_F(Catalog, volume_names_the_door_cannot_offer_are_refused) {
    std::string message;
    for (const char* good : {"BACKUP01", "TAPE0001X", "A", "VOLUME-NAME_OF_25_CHARS!!"}) {
        EXPECT_TRUE(tools::valid_volume_name(good, message)) << good;
    }
    // QUARVEL's index file would be QUARVEL.VOL, the volume list itself.
    for (const char* bad :
         {"", "Q", "QUARVEL", "BACKUP.01", "TWO WORDS", "lower", "VOLUME-NAME-OF-26-CHARS!!!"}) {
        EXPECT_FALSE(tools::valid_volume_name(bad, message)) << bad;
    }
    EXPECT_EQ(tools::index_file_name("TAPE0001X"), "TAPE0001.VOL");
    EXPECT_EQ(tools::index_file_name("V1"), "V1.VOL");
}

// Reading a tape can take an hour: a line another run added to the list meanwhile must stay.
TEST_F(Catalog, a_line_added_to_the_list_while_the_volume_is_read_is_kept) {
    test::volume(VolumeFormat::tar).file("A.TXT", "a").write(library + "/VOL2.tar");
    static std::string list;
    static test::HeldFile* holder;
    list = door + "/QUARVEL.VOL";
    test::write_file(list, "VOL1\r\n");
    test::HeldFile held(library + "/VOL2.tar");
    ASSERT_TRUE(held.held());
    holder = &held;
    // Heard when the catalogue starts waiting for the volume: the other run adds its line and
    // lets the volume go.
    auto meanwhile = [](const std::string&) {
        test::write_file(list, "VOL1\r\nVOL3\r\n");
        holder->release();
    };
    tools::CatalogReport report;
    std::string message;
    ASSERT_EQ(tools::catalog_volume(library, "VOL2", door, 20'000, meanwhile, report, message), Status::ok)
        << message;
    EXPECT_EQ(test::read_file(list), "VOL1\r\nVOL3\r\nVOL2\r\n");
}

TEST_F(Catalog, the_program_writes_the_index_and_the_list_byte_for_byte) {
    test::volume(VolumeFormat::zip)
        .file("MYFILE.ZIP", std::string(1000, 'z'), july_4th)
        .file("notes/Read Me First.txt", "x")
        .write(library + "/TAPE0001X.zip");
    // The list is in lower case on purpose: on a file system that minds case, a program that
    // looked just for QUARVEL.VOL would start a second list beside it.
    test::write_file(door + "/quarvel.vol", "OLDTAPE\r\n");
    auto run = test::run_program("quarvel-catalog", {"--door", door, "tape0001x"},
                                 {"QUARVEL_TAPE_LIBRARY=" + library, "TZ=UTC"}, door);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("skipped notes/Read Me First.txt: the name has no 8.3 form"), std::string::npos)
        << run.output;
    EXPECT_EQ(test::read_file(door + "/TAPE0001.VOL"), "MYFILE   ZIP       1000 07-04-93 14:05 \r\n");
    EXPECT_EQ(test::read_file(door + "/quarvel.vol"), "OLDTAPE\r\nTAPE0001X\r\n")
        << "the list the door opens is updated under its own spelling";
    // Exactly two entries also means that no temporary file stays behind.
    EXPECT_EQ(test::entries(door), (std::vector<std::string>{"TAPE0001.VOL", "quarvel.vol"}));

    // Again: the index is rewritten, the list keeps one line for the volume.
    run = test::run_program("quarvel-catalog", {"--door", door, "--all"}, {"QUARVEL_TAPE_LIBRARY=" + library},
                            door);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test::read_file(door + "/quarvel.vol"), "OLDTAPE\r\nTAPE0001X\r\n");

    run = test::run_program("quarvel-catalog", {"--door", door, "MISSING"},
                            {"QUARVEL_TAPE_LIBRARY=" + library}, door);
    // A volume that is not in the library gives 2; a command that names neither a volume nor --all
    // gives 1.
    EXPECT_EQ(run.status, 2) << run.output;
    run = test::run_program("quarvel-catalog", {"--door", door}, {"QUARVEL_TAPE_LIBRARY=" + library}, door);
    EXPECT_EQ(run.status, 1) << run.output;
}

}  // namespace
