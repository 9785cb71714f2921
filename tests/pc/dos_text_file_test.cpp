// The C runtime's text mode over DOS reads: CR LF, lone LF, Ctrl-Z, fixed windows.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "support/scratch.h"

namespace {

class TextFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = std::make_unique<pc::test::ScratchTree>("quarvel-text");
        dir_ = scratch_->path();
        // the test's paths are host paths on C: (the host's root, or on Windows its C: drive)
        pc::test::unset_env("QUARVEL_DRIVE_C");
        pc::MachineConfig config;
        pc::Machine::boot(std::move(config)).set_under_test(true);
    }
    void TearDown() override { scratch_.reset(); }

    // Every gets() through a window of `size` bytes until the end.
    std::vector<std::string> lines_of(const std::string& bytes, int size) {
        const std::string path = dir_ + "/QUARVEL.VOL";
        std::ofstream(pc::test::host_path(path), std::ios::binary) << bytes;
        pc::dos::TextFile file;
        EXPECT_EQ(file.open(path.c_str()), 0);
        std::vector<std::string> lines;
        std::vector<char> window(static_cast<std::size_t>(size));
        while (file.gets(window.data(), size) != nullptr) lines.emplace_back(window.data());
        return lines;
    }

    std::unique_ptr<pc::test::ScratchTree> scratch_;
    std::string dir_;
};

using Lines = std::vector<std::string>;

TEST_F(TextFileTest, reads_lines_the_way_fgets_did_in_text_mode) {
    struct Case {
        const char* what;
        std::string bytes;
        int window;
        Lines lines;
    };
    // A window of n bytes holds at most n - 1 characters plus the terminating NUL. With 5,
    // "ABCDEFGHIJ" arrives as "ABCD", "EFGH", "IJ\n"; with 4, "ABC" fills the window and the
    // following CR LF comes alone as "\n".
    const Case cases[] = {
        {"CR LF is one line end", "BACKUP01\r\nBACKUP02\r\n", 41, {"BACKUP01\n", "BACKUP02\n"}},
        {"a lone LF ends a line too", "ONE\nTWO\r\nTHREE", 41, {"ONE\n", "TWO\n", "THREE"}},
        {"a lone CR stays", "A\rB\r\n", 41, {"A\rB\n"}},
        {"Ctrl-Z ends the file", "ONE\r\nTW\x1AO\r\nTHREE\r\n", 41, {"ONE\n", "TW"}},
        {"Ctrl-Z right after a CR", "ONE\r\x1A\r\n", 41, {"ONE\r"}},
        {"a long line comes in window-sized pieces",
         "ABCDEFGHIJ\r\nK\r\n",
         5,
         {"ABCD", "EFGH", "IJ\n", "K\n"}},
        {"a window that ends on the CR of CR LF", "ABC\r\nD", 4, {"ABC", "\n", "D"}},
        {"an empty file", "", 41, {}},
        {"blank lines", "\r\n\r\nX", 41, {"\n", "\n", "X"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.bytes, c.window), c.lines) << c.what;
}

TEST_F(TextFileTest, a_cr_lf_pair_split_across_the_runtime_buffer_is_still_one_line_end) {
    // The reader fills its buffer 512 bytes at a time; put the CR at the end of the first fill.
    std::string bytes(511, 'x');
    bytes += "\r\nNEXT\r\n";
    // The window is larger than the 513 characters of the first line and its NUL, so a split can
    // come only from the buffer boundary.
    const Lines lines = lines_of(bytes, 600);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(511, 'x') + "\n");
    EXPECT_EQ(lines[1], "NEXT\n");
}

TEST_F(TextFileTest, read_translates_and_stops_at_ctrl_z_and_a_missing_file_gives_its_error) {
    const std::string path = dir_ + "/INDEX.VOL";
    std::ofstream(pc::test::host_path(path), std::ios::binary) << "AB\r\nCD\x1A"
                                                                  "EF";
    pc::dos::TextFile file;
    ASSERT_EQ(file.open(path.c_str()), 0);
    char buffer[16] = {};
    EXPECT_EQ(file.read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "AB\nCD");
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.open((dir_ + "/NOSUCH.VOL").c_str()), pc::dos::error::file_not_found);
    EXPECT_EQ(file.gets(buffer, 16), nullptr);
}

}  // namespace
