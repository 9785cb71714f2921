// Damaged and odd volumes: what quarvel-tape and quarvel-catalog make of them. Each volume is
// made here, from a sound one by cutting or changing bytes, or byte by byte where no writer
// makes it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>

#include "tests/tools/scratch.h"
#include "tools/lib/catalog.h"
#include "tools/lib/staged_file.h"
#include "tools/lib/tape_restore.h"

using test::ScratchDir;
using test::VolumeFormat;
using tools::Status;

namespace {

// Bytes that do not compress, the same in every run.
std::string noise(size_t count, unsigned seed) {
    // A linear congruential generator, wrapping at 32 bits as unsigned arithmetic does. The byte
    // comes from bits 16 to 23 because the low bits repeat after a few steps. Seed 1 gives
    // 1103527590, whose byte is 0xC6.
    std::string bytes(count, 0);
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string flipped(std::string bytes, size_t at) {
    // XOR with a value that is not zero changes the byte whatever it was, so the damage is
    // certain. `at` must lie inside the string.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// A ustar header block, for members no archive writer makes.
std::string tar_header(const std::string& name, char type, size_t size) {
    // Starts as 512 NULs, so a field that is not filled to its end is already terminated. put()
    // replaces as many bytes as it writes, which keeps the length and the later offsets right.
    std::string h(512, '\0');
    auto put = [&](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    char octal[16];
    // Eleven octal digits and the NUL left behind them fill the 12-byte size field: 1000 becomes
    // 00000001750.
    std::snprintf(octal, sizeof octal, "%011zo", size);
    put(124, octal);
    put(136, "00000000000");
    h[156] = type;
    // The literal is split because "\000" would be read as a single octal escape, and the length
    // is given because the string would otherwise end at the NUL.
    put(257, std::string("ustar\0"
                         "00",
                         8));
    // The checksum is taken with its own field counted as eight blanks, so they go in before the
    // sum and the result replaces them after it. The bytes are added as unsigned values.
    put(148, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(octal, sizeof octal, "%06o", sum);
    put(148, std::string(octal) + std::string(1, '\0') + " ");
    return h;
}

std::string padded(std::string bytes) {
    // Rounds up to whole 512-byte blocks: 5 becomes 512, 512 stays, and an empty string stays
    // empty.
    bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
    return bytes;
}

std::string pax_record(const std::string& key, const std::string& value) {
    std::string body = " " + key + "=" + value + "\n";
    // The length at the front counts its own digits, so it is raised until it agrees with itself.
    // For GNU.sparse.major=1 the body has 20 bytes: 21 is too small, as two digits and 20 make 22,
    // and 22 fits.
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

// A pax sparse file (format 1.0) of `realsize` bytes whose map puts its one piece of data at
// `offset`.
std::string sparse_tar(long long offset, const char* realsize = "1000") {
    std::string pax = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                      pax_record("GNU.sparse.name", "SPARSE.DAT") +
                      pax_record("GNU.sparse.realsize", realsize);
    std::string body = padded("1\n" + std::to_string(offset) + "\n5\n") + "hello";
    return tar_header("PaxHeaders/SPARSE.DAT", 'x', pax.size()) + padded(pax) +
           tar_header("GNUSparseFile.0/SPARSE.DAT", '0', body.size()) + padded(body) +
           std::string(1024, '\0');
}

class DamagedVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        test::use_utc();
        library = scratch.mkdir("tapes");
        download = scratch.mkdir("DOWNLOAD");
        door = scratch.mkdir("door");
    }
    std::string build(const test::VolumeBuilder& volume, const std::string& name) {
        return volume.write(library + "/" + name);
    }
    Status restore(const std::string& volume, const std::string& file) {
        std::string path;
        message.clear();
        if (Status found = tools::find_volume(library, volume, path, message); found != Status::ok)
            return found;
        return tools::restore_from_volume(path, volume, file, download, 0, nullptr, message);
    }
    ScratchDir scratch;
    std::string library, download, door, message;
};

TEST_F(DamagedVolume, each_restores_its_file_whole_or_fails_with_the_status_the_sysop_reads) {
    const std::string first = noise(1200, 1), second = noise(1200, 2);
    auto zip = test::volume(VolumeFormat::zip).file("F0.BIN", first).file("F1.BIN", second);
    std::string zip_bytes = build(zip, "scratch.zip");
    std::string stored = build(test::volume(VolumeFormat::zip_stored).file("F0.BIN", first), "scratch.zip");
    auto tgz = test::volume(VolumeFormat::tar_gz).file("F0.BIN", first).file("BIG.BIN", noise(300'000, 3));
    std::string tgz_bytes = build(tgz, "scratch.tgz");
    std::filesystem::remove(library + "/scratch.zip");
    std::filesystem::remove(library + "/scratch.tgz");

    test::write_file(library + "/CUTZIP.zip", zip_bytes.substr(0, 1035));
    test::write_file(library + "/CRCZIP.zip", flipped(stored, stored.find(first.substr(0, 16)) + 600));
    test::write_file(library + "/CRCTGZ.tgz", flipped(tgz_bytes, tgz_bytes.size() - 8));
    test::write_file(library + "/LENTGZ.tgz", flipped(tgz_bytes, tgz_bytes.size() - 2));
    test::write_file(library + "/CUTTGZ.tgz", tgz_bytes.substr(0, tgz_bytes.size() * 3 / 4));
    test::write_file(library + "/NEGSPARS.tar", sparse_tar(-512));
    test::write_file(library + "/SPARSE.tar", sparse_tar(100));
    test::write_file(library + "/PASTSPAR.tar", sparse_tar(100, "10"));
    test::write_file(library + "/NOTANARC.tar", noise(3000, 4));
    build(test::volume(VolumeFormat::cpio)
              .cpio_name("A.TXT", 77, 3, "")
              .cpio_name("DIR/B.TXT", 77, 3, "")
              .cpio_name("C.TXT", 77, 3, "linked data")
              .cpio_name("EMPTY.TXT", 78, 2, "")
              .cpio_name("EMPTY2.TXT", 78, 2, ""),
          "CPIOLNK.cpio");
    // Damaged: two names of one file each bring data of their own. The first data is the file's,
    // whichever name is asked for, as the catalogue lists it.
    build(test::volume(VolumeFormat::cpio)
              .cpio_name("A.TXT", 79, 2, "first")
              .cpio_name("C.TXT", 79, 2, "second data"),
          "TWODATA.cpio");
    auto tar_links = [](VolumeFormat format) {
        return test::volume(format)
            .file("docs/A.TXT", "linked data")
            .hard_link("B.TXT", "docs/A.TXT")
            .hard_link("LOST.TXT", "docs/NOWHERE.TXT")
            .symlink("LINK.TXT", "docs/A.TXT")
            .fifo("PIPE.TXT");
    };
    build(tar_links(VolumeFormat::tar), "LINKS.tar");
    build(tar_links(VolumeFormat::tar_gz), "LINKSGZ.tgz");
#ifndef _WIN32
    ASSERT_EQ(mkfifo((library + "/FIFO.tar").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", (library + "/DEVNULL").c_str()), 0);
#endif

    struct Case {
        const char *volume, *file;
        Status status;
        const char* message;   // a part of the message
        const char* restored;  // the file's bytes when restored
    } cases[] = {
        {"CUTZIP", "F0.BIN", Status::volume_damaged, "the volume is damaged", nullptr},
        {"CRCZIP", "F0.BIN", Status::volume_damaged, "ZIP bad CRC", nullptr},
        {"CRCTGZ", "F0.BIN", Status::volume_damaged, "the compressed volume is damaged: incorrect data check",
         nullptr},
        {"LENTGZ", "F0.BIN", Status::volume_damaged, "incorrect length check", nullptr},
        {"CUTTGZ", "F0.BIN", Status::volume_damaged, "the compressed volume is cut short", nullptr},
        {"NEGSPARS", "SPARSE.DAT", Status::volume_damaged, "the volume is damaged", nullptr},
        {"PASTSPAR", "SPARSE.DAT", Status::volume_damaged, "data runs past the 10 bytes", nullptr},
        {"NOTANARC", "A.TXT", Status::volume_damaged, "not a readable volume", nullptr},
        {"CPIOLNK", "A.TXT", Status::ok, "restored", "linked data"},
        {"CPIOLNK", "B.TXT", Status::ok, "restored", "linked data"},
        {"LINKS", "B.TXT", Status::ok, "restored", "linked data"},
        {"CPIOLNK", "C.TXT", Status::ok, "restored", "linked data"},
        {"CPIOLNK", "EMPTY2.TXT", Status::ok, "restored", ""},
        {"TWODATA", "A.TXT", Status::ok, "restored", "first"},
        {"TWODATA", "C.TXT", Status::ok, "restored", "first"},
        {"LINKSGZ", "B.TXT", Status::ok, "restored", "linked data"},
        {"LINKSGZ", "LOST.TXT", Status::no_file, "LOST.TXT is not on volume LINKSGZ", nullptr},
        {"LINKSGZ", "LINK.TXT", Status::no_file, "not on volume", nullptr},
        {"LINKSGZ", "PIPE.TXT", Status::no_file, "not on volume", nullptr},
#ifndef _WIN32
        {"FIFO", "A.TXT", Status::no_volume, "is neither an archive file nor a tape drive", nullptr},
        {"DEVNULL", "A.TXT", Status::no_volume, "is neither an archive file nor a tape drive", nullptr},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + c.file);
        EXPECT_EQ(restore(c.volume, c.file), c.status) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        if (c.restored != nullptr) {
            EXPECT_EQ(test::entries(download), std::vector<std::string>{c.file});
            EXPECT_EQ(test::read_file(download + "/" + c.file), c.restored);
            std::filesystem::remove(download + "/" + c.file);
        }
        EXPECT_TRUE(test::entries(download).empty()) << "nothing half-written or unchecked remains";
    }
    // The sound counterparts restore.
    EXPECT_EQ(restore("SPARSE", "SPARSE.DAT"), Status::ok) << message;
    EXPECT_EQ(test::read_file(download + "/SPARSE.DAT"),
              std::string(100, '\0') + "hello" + std::string(895, '\0'));
}

// Both names of a cpio file get the size of the shared data, 11 for "linked data", although the
// first one is stored with none. In TWODATA the first data counts, so both names show 5 and not
// 11, just as a restore delivers it.
TEST_F(DamagedVolume, the_catalogue_lists_every_name_of_a_file_and_says_what_it_leaves_out) {
    build(test::volume(VolumeFormat::cpio)
              .cpio_name("A.TXT", 77, 2, "")
              .cpio_name("C.TXT", 77, 2, "linked data"),
          "LINKS.cpio");
    build(test::volume(VolumeFormat::tar)
              .file("docs/A.TXT", "linked data")
              .hard_link("B.TXT", "docs/A.TXT")
              .hard_link("LOST.TXT", "docs/NOWHERE.TXT")
              .symlink("LINK.TXT", "docs/A.TXT")
              .fifo("PIPE.TXT"),
          "LINKS.tar");
    build(test::volume(VolumeFormat::cpio)
              .cpio_name("A.TXT", 79, 2, "first")
              .cpio_name("C.TXT", 79, 2, "second data"),
          "TWODATA.cpio");
    struct Case {
        const char* file;
        std::vector<std::string> forms;
        std::vector<std::string> skipped;
        int64_t size;  // of every name
    } cases[] = {
        {"LINKS.cpio", {"A        TXT", "C        TXT"}, {}, 11},
        {"LINKS.tar",
         {"A        TXT", "B        TXT"},
         {"LOST.TXT: a hard link to something that is no file stored before it", "LINK.TXT: a symbolic link",
          "PIPE.TXT: a device, FIFO or socket"},
         11},
        {"TWODATA.cpio", {"A        TXT", "C        TXT"}, {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tools::CatalogReport report;
        ASSERT_EQ(tools::read_catalog(library + "/" + c.file, "V", 0, nullptr, report, message), Status::ok)
            << message;
        std::vector<std::string> forms;
        for (const tools::IndexEntry& entry : report.entries) {
            // The form has no terminator, hence the explicit length.
            forms.emplace_back(entry.form, 12);
            EXPECT_EQ(entry.size, c.size) << "every name has the size of the file's data";
        }
        EXPECT_EQ(forms, c.forms);
        EXPECT_EQ(report.skipped, c.skipped);
    }
}

TEST_F(DamagedVolume, a_damaged_volume_gets_no_index_and_a_fifo_in_the_library_holds_nothing_up) {
    std::string tgz = build(test::volume(VolumeFormat::tar_gz).file("A.TXT", "a"), "scratch.tgz");
    std::filesystem::remove(library + "/scratch.tgz");
    test::write_file(library + "/BADCRC.tgz", flipped(tgz, tgz.size() - 8));
    build(test::volume(VolumeFormat::tar).file("A.TXT", "a"), "GOOD.tar");
#ifdef _WIN32
    // a directory bearing a volume's name is what Windows has in a FIFO's place
    std::filesystem::create_directory(library + "/PIPE.tar");
    const char* not_a_volume = "PIPE.tar";
#else
    ASSERT_EQ(mkfifo((library + "/PIPE.tar").c_str(), 0644), 0);
    const char* not_a_volume = "PIPE.tar) is neither an archive file nor a tape drive";
#endif
    auto run = test::run_program("quarvel-catalog", {"--door", door, "--all"},
                                 {"QUARVEL_TAPE_LIBRARY=" + library, "QUARVEL_TAPE_WAIT=0"}, door);
    EXPECT_EQ(run.status, 6) << run.output;  // the first failure, in the order of the names
    EXPECT_NE(run.output.find("the compressed volume is damaged: incorrect data check"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(not_a_volume), std::string::npos) << run.output;
    EXPECT_EQ(test::read_file(door + "/QUARVEL.VOL"), "GOOD\r\n");
    EXPECT_EQ(test::entries(door), (std::vector<std::string>{"GOOD.VOL", "QUARVEL.VOL"}));

    // Something other than a plain file where the volume list should be is refused, not waited on.
    std::filesystem::remove(door + "/QUARVEL.VOL");
#ifdef _WIN32
    std::filesystem::create_directory(door + "/QUARVEL.VOL");
#else
    ASSERT_EQ(mkfifo((door + "/QUARVEL.VOL").c_str(), 0644), 0);
#endif
    run = test::run_program("quarvel-catalog", {"--door", door, "GOOD"}, {"QUARVEL_TAPE_LIBRARY=" + library},
                            door);
    EXPECT_EQ(run.status, 5) << run.output;
    EXPECT_NE(run.output.find("it is not a plain file"), std::string::npos) << run.output;
}

TEST_F(DamagedVolume, index_records_show_any_size_and_date_so_they_cannot_be_misread) {
    struct Case {
        int64_t size;
        int64_t mtime;
        const char* record;
    } cases[] = {
        {1'000'000'000'000LL, 3'155'759'940LL, "BIG      DAT 976562500K 12-31-69 23:59 \r\n"},
        {1'099'511'627'776LL, 3'155'760'000LL, "BIG      DAT   1048576M 01-01-2070     \r\n"},
        {INT64_MAX, 8'594'424'000LL, "BIG      DAT   8388608T 05-07-2242     \r\n"},
        {5, -86'400, "BIG      DAT          5 12-31-1969     \r\n"},
        {5, 253'402'214'400LL, "BIG      DAT          5 12-31-9999     \r\n"},
        {5, 253'402'300'800LL, "BIG      DAT          5                \r\n"},  // the year 10000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        tools::IndexEntry entry;
        std::memcpy(entry.form, "BIG      DAT", 12);
        entry.size = c.size;
        entry.has_mtime = true;
        entry.mtime = c.mtime;
        char record[tools::index_record_bytes];
        tools::index_record(entry, record);
        EXPECT_EQ(std::string(record, sizeof record), c.record);
    }
}

// A restore that was killed leaves nothing: the file has no name until it is whole. Where a
// file system gives it one meanwhile, the next restore removes it unless a running one holds it.
TEST_F(DamagedVolume, a_killed_copy_leaves_nothing_and_stale_stand_ins_are_removed) {
#ifdef _WIN32
    // The test program itself, started again, stages a file and is ended at once, as a killed
    // restore is.
    if (std::string dir; std::getenv("QUARVEL_TEST_STAGE_IN") != nullptr) {
        dir = std::getenv("QUARVEL_TEST_STAGE_IN");
        tools::StagedFile staged;
        std::string ignored;
        if (!staged.create(dir, ".TAPE", ignored) || _write(staged.fd(), "half", 4) != 4) ExitProcess(1);
        TerminateProcess(GetCurrentProcess(), 9);
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto killed = test::run_executable(
        test::utf8(std::filesystem::path(self)), "test_tools",
        {"--gtest_filter=DamagedVolume.a_killed_copy_leaves_nothing_and_stale_stand_ins_are_removed"},
        {"QUARVEL_TEST_STAGE_IN=" + download}, scratch.path());
    ASSERT_EQ(killed.status, 9) << killed.output;
#else
    pid_t child = fork();
    if (child == 0) {
        tools::StagedFile staged;
        std::string ignored;
        if (!staged.create(download, ".TAPE", ignored)) _exit(1);
        if (write(staged.fd(), "half", 4) != 4) _exit(1);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
#endif
    EXPECT_TRUE(test::entries(download).empty());

    test::write_file(download + "/.TAPE-AB3XY9", "left by a killed restore");
    test::write_file(download + "/.TAPE-HELD01", "being filled by a running restore");
    test::write_file(download + "/.TAPE-TOOLONG1", "not one of ours");
    test::HeldFile held(download + "/.TAPE-HELD01");
    ASSERT_TRUE(held.held());
    build(test::volume(VolumeFormat::tar).file("A.TXT", "a"), "V.tar");
    EXPECT_EQ(restore("V", "A.TXT"), Status::ok) << message;
    EXPECT_EQ(test::entries(download), (std::vector<std::string>{".TAPE-HELD01", ".TAPE-TOOLONG1", "A.TXT"}));
}

}  // namespace
