// The tests' child program on Windows, where a shell script is no program (support/shell_child.h).
// Copied as NAME.exe beside NAME.child, it does what that file says, as the POSIX form's script:
//   line 1  how many lines to write
//   line 2  the number of the first
//   line 3  the exit code
//   line 4  each line's text, where $i is the line's number, $# the count of the program's
//           arguments, and $1 and $2 the first two
//   line 5  a line for its standard error after them, when not empty
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> arguments;
    for (int i = 1; argv != nullptr && i < argc; ++i) arguments.push_back(utf8(argv[i]));

    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::ifstream plan(std::filesystem::path(self.substr(0, self.rfind(L'.')) + L".child"), std::ios::binary);
    std::string lines, first, code, text, error_line;
    if (!std::getline(plan, lines) || !std::getline(plan, first) || !std::getline(plan, code) ||
        !std::getline(plan, text)) {
        std::fputs("quarvel-test-shell: no whole .child file beside this program\n", stderr);
        return 127;
    }
    std::getline(plan, error_line);

    const int from = std::atoi(first.c_str());
    for (int i = from; i < from + std::atoi(lines.c_str()); ++i) {
        std::string line;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (text[at] == '$' && next == 'i') {
                line += std::to_string(i);
            } else if (text[at] == '$' && next == '#') {
                line += std::to_string(arguments.size());
            } else if (text[at] == '$' && (next == '1' || next == '2')) {
                const std::size_t n = static_cast<std::size_t>(next - '1');
                if (n < arguments.size()) line += arguments[n];
            } else {
                line += text[at];
                continue;
            }
            ++at;
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
    if (!error_line.empty()) {
        error_line += "\n";
        std::fwrite(error_line.data(), 1, error_line.size(), stderr);
        std::fflush(stderr);
    }
    return std::atoi(code.c_str());
}
