// What quarvel-catalog writes is what the door reads: its list and index, looked up by the door's
// own volume check and index scan on the simulated machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/catalogue.h"
#include "pc/machine.h"
#include "tests/tools/scratch.h"
#include "tools/lib/catalog.h"

namespace {

TEST(CatalogForTheDoor, the_door_finds_every_listed_file_and_none_that_was_skipped) {
    test::ScratchDir scratch;
    std::string library = scratch.mkdir("tapes"), door = scratch.mkdir("door");
    test::volume(test::VolumeFormat::tar)
        .file("bbs/MYFILE.ZIP", "zip")
        .file("bbs/readme.txt", "text")
        .file("bbs/A Long Name.txt", "skipped")
        .file("bbs/DATA1.TXT", "one")
        .write(library + "/TAPE0001X.tar");
    // The list ends in a Ctrl-Z, so a line simply appended to the file would land behind its end
    // mark.
    test::write_file(door + "/QUARVEL.VOL", "BACKUP01\r\n\x1a");
    tools::CatalogReport report;
    std::string message;
    ASSERT_EQ(tools::catalog_volume(library, "TAPE0001X", door, 0, nullptr, report, message),
              tools::Status::ok)
        << message;

    auto previous = std::filesystem::current_path();
    // volume_check() and index_scan() are given no directory, so the test has to stand in the
    // door's own while they run.
    std::filesystem::current_path(door);
    pc::MachineConfig config;
    pc::Machine::boot(std::move(config)).set_under_test(true);
    EXPECT_EQ(volume_check("TAPE0001X"), VolumeCheck::listed) << "added before the list's Ctrl-Z";
    EXPECT_EQ(volume_check("BACKUP01"), VolumeCheck::listed);
    char index_name[13];
    for (const char* file : {"MYFILE.ZIP", "README.TXT", "DATA1.TXT"}) {
        EXPECT_EQ(index_scan(file, "TAPE0001X", index_name), IndexScan::found) << file;
    }
    // The first is the long name cut to 8.3, which must not have slipped in; the second was never
    // on the volume; the third shows that the scan minds case, since README.TXT was found.
    for (const char* file : {"A LONG N.TXT", "DATA2.TXT", "readme.txt"}) {
        EXPECT_EQ(index_scan(file, "TAPE0001X", index_name), IndexScan::not_listed) << file;
    }
    // Eight characters of the volume name make the file name, which with ".VOL" and the terminator
    // fills the 13 bytes exactly.
    EXPECT_STREQ(index_name, "TAPE0001.VOL");
    std::filesystem::current_path(previous);
}

}  // namespace
