// The board's hand-over read on Windows before the machine starts: DOOR32.SYS by its DOS path
// through the drive mapping, read by the host's files; nothing handed over for a folder of that
// name or a file that is not there.
#include "build/drop_file_handover.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Connection = pc::BoardHandover::Connection;

class WindowsHandover : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quarvel-handover-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(dir_ / "NODE1");
        _putenv_s("QUARVEL_DRIVE_D", dir_.string().c_str());
    }
    void TearDown() override {
        _putenv_s("QUARVEL_DRIVE_D", "");
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::filesystem::path dir_;
};

TEST_F(WindowsHandover, door32_sys_names_the_socket_by_its_number) {
    write("NODE1/DOOR32.SYS",
          "2\r\n412\r\n57600\r\nBOARD\r\n2\r\nJOHN PUBLIC\r\nJOHN\r\n20\r\n60\r\n1\r\n1\r\n");
    const pc::BoardHandover board = board_handover_from_drop_file("D:\\node1\\door32.sys");
    EXPECT_EQ(board.connection, Connection::telnet);
    EXPECT_TRUE(board.has_handle);
    EXPECT_EQ(board.handle, 412);
    EXPECT_EQ(board.baud, 57600u);
    EXPECT_EQ(board.source, "D:\\node1\\door32.sys");

    write("NODE1/DOOR32.SYS", "1\r\n7\r\n38400\r\n");
    EXPECT_EQ(board_handover_from_drop_file("D:\\NODE1\\DOOR32.SYS").connection, Connection::serial);
}

TEST_F(WindowsHandover, nothing_is_handed_over_without_a_plain_file) {
    std::filesystem::create_directories(dir_ / "NODE2" / "DOOR32.SYS");
    EXPECT_EQ(board_handover_from_drop_file("D:\\NODE2\\DOOR32.SYS").connection, Connection::none);
    EXPECT_EQ(board_handover_from_drop_file("D:\\NODE3\\DOOR32.SYS").connection, Connection::none);
    EXPECT_EQ(board_handover_from_drop_file("Q:\\DOOR32.SYS").connection, Connection::none);
    // another drop file's name never hands anything over, whatever it holds
    write("NODE1/DOOR.SYS", "2\r\n412\r\n57600\r\n");
    EXPECT_EQ(board_handover_from_drop_file("D:\\NODE1\\DOOR.SYS").connection, Connection::none);
}

}  // namespace
