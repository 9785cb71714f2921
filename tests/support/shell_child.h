// A small child program for the tests that run one (COMSPEC, a spawned program), made the same
// way on every host from what it should do: a shell script on POSIX; on Windows, where a script
// is no program, the tests' own quarvel-test-shell.exe copied as NAME.exe beside NAME.child, the
// file that tells it what to do.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/scratch.h"

namespace pc::test {

// It writes `text` `lines` times, one a line, then `error_line` (when there is one) to its
// standard error, and exits with `code`. In `text`, as in the shell, $i is the line's number
// (from `first`), $# the count of its arguments, and $1 and $2 the first two.
struct ShellChild {
    ShellChild(int lines_, std::string text_, int code_, int first_ = 0, std::string error_line_ = {})
        : lines(lines_),
          text(std::move(text_)),
          code(code_),
          first(first_),
          error_line(std::move(error_line_)) {}
    int lines;
    std::string text;
    int code;
    int first;
    std::string error_line;
};

// The program, as NAME in `tree`; its path.
inline std::string make_shell_child(const ScratchTree& tree, const std::string& name,
                                    const ShellChild& child) {
    auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(host_path(path), std::ios::binary) << bytes;
    };
#ifdef _WIN32
    const std::string program = tree / (name + ".exe");
    std::filesystem::copy_file(host_path(test_program_folder() + "/quarvel-test-shell.exe"),
                               host_path(program));
    write(tree / (name + ".child"), std::to_string(child.lines) + "\n" + std::to_string(child.first) + "\n" +
                                        std::to_string(child.code) + "\n" + child.text + "\n" +
                                        child.error_line + "\n");
    return program;
#else
    const std::string script = tree / name;
    std::string body = "#!/bin/sh\ni=" + std::to_string(child.first) + "\nwhile [ $i -lt " +
                       std::to_string(child.first + child.lines) + " ]; do echo \"" + child.text +
                       "\"; i=$((i+1)); done\n";
    if (!child.error_line.empty()) body += "echo \"" + child.error_line + "\" >&2\n";
    write(script, body + "exit " + std::to_string(child.code) + "\n");
    std::filesystem::permissions(host_path(script), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    return script;
#endif
}

}  // namespace pc::test
