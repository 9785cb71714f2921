// Whole files as strings, for fixtures that make a board or a volume and read back what the
// program under test left.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch.h"

inline std::string read_file(const std::string& path) {
    std::ifstream in(pc::test::host_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the directories on the way.
inline void write_file(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = pc::test::host_path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(pc::test::host_path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}
