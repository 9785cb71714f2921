/*
 * Runs a program in a tmux pane through a generated shell script and learns about it from small
 * files that script leaves in the directory. The script notes the terminal's mode, the process id,
 * the mode again and last the exit code; the methods poll those files and capture the pane. The
 * exit code's file is the signal that the other notes are complete, so terminal_restored() belongs
 * after ended() has returned true.
 */
#include "e2e/harness/sysop_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace e2e {

namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. a'b becomes 'a'\''b'.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

SysopTerminal::SysopTerminal(std::string dir) : dir_(std::move(dir)) {
    static std::atomic<int> count{0};
    // The process id separates test programs running side by side, the counter separates terminals
    // within one of them.
    socket_ = "quarvel-e2e-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

SysopTerminal::~SysopTerminal() {
    // A program whose exit code is noted gets no signal, since its id may belong to another
    // process by then.
    if (started_) {
        // the program first, by its own id, then the pane's shell with the server
        if (auto p = pid(); p > 0 && !exit_code()) ::kill(p, SIGKILL);
        tmux({"kill-server"});
    }
}

std::string SysopTerminal::tmux(std::vector<std::string> args) {
    // An empty configuration keeps the user's own tmux settings out of the test, and -L keeps the
    // commands on this terminal's server.
    args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
    return run(args);
}

void SysopTerminal::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& cwd) {
    // A code left by an earlier run in the same directory would make ended() true at once.
    for (const char* note : {"/tty.before", "/tty.after", "/door.pid", "/door.code", "/door.code.tmp"})
        std::remove((dir_ + note).c_str());
    std::string script = "cd " + quoted(cwd) + " || exit 1\n";
    // Values are quoted but names are not, so a name must be a valid shell variable name.
    for (const auto& [name, value] : env) script += "export " + name + "=" + quoted(value) + "\n";
    script += "stty -g > " + quoted(dir_ + "/tty.before") + "\n";
    // the program runs in the foreground with the pane as its terminal, after the inner shell has
    // noted its id (exec keeps the id)
    script += "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " + quoted(dir_ + "/door.pid");
    // The id file's path is the inner shell's $0 and these words are its "$@", so each argument
    // reaches the program whole, blanks included.
    for (const std::string& a : argv) script += " " + quoted(a);
    // This must follow the program directly, as the next command replaces $?. A program killed by
    // a signal gives 128 plus its number, so SIGKILL gives 137.
    script += "\necho $? > " + quoted(dir_ + "/door.code.tmp") + "\n";
    script += "stty -g > " + quoted(dir_ + "/tty.after") + "\n";
    // printed in whatever colours the program left behind
    script += "echo QUARVEL-DOOR-ENDED\n";
    // The rename comes last and puts the code in place in one step: a reader finds no half-written
    // number, and the closing mode and the end line have been written before it.
    script += "mv " + quoted(dir_ + "/door.code.tmp") + " " + quoted(dir_ + "/door.code") + "\n";
    // Without a running process the pane would close and its last screen could no longer be
    // captured.
    script += "exec sleep 3600\n";
    write_file(dir_ + "/sysop.sh", script);
    tmux({"new-session", "-d", "-s", "sysop", "-x", "80", "-y", "25",
          "/bin/sh " + quoted(dir_ + "/sysop.sh")});
    started_ = true;
}

void SysopTerminal::keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", "sysop"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

std::string SysopTerminal::screen() {
    return tmux({"capture-pane", "-p", "-t", "sysop"});
}

bool SysopTerminal::shows(const std::string& text, std::chrono::milliseconds limit) {
    // Captured rows have lost their trailing blanks, so a prompt ending in one would not be found
    // as given.
    const std::string shown = without_trailing_blanks(text);
    return eventually([&] { return screen().find(shown) != std::string::npos; }, limit);
}

pid_t SysopTerminal::pid() {
    std::string text = read_file(dir_ + "/door.pid");
    // -1 until the id is noted; callers must check it, because kill() with -1 addresses far more
    // than one process.
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool SysopTerminal::ended(std::chrono::milliseconds limit) {
    return eventually([&] { return exit_code().has_value(); }, limit);
}

std::optional<int> SysopTerminal::exit_code() {
    std::string text = trimmed(read_file(dir_ + "/door.code"));
    if (text.empty()) return std::nullopt;
    return std::stoi(text);
}

bool SysopTerminal::terminal_restored(std::string& why) {
    std::string before = trimmed(read_file(dir_ + "/tty.before"));
    std::string after = trimmed(read_file(dir_ + "/tty.after"));
    // An empty first note fails too, or two empty notes would pass as equal.
    if (before.empty() || before != after) {
        why = "stty before " + before + ", after " + after;
        return false;
    }
    // tmux knows the modes the program left its terminal in
    std::string modes = trimmed(tmux({"display-message", "-p", "-t", "sysop",
                                      "#{alternate_on} #{cursor_flag} #{keypad_flag} #{mouse_any_flag}"}));
    // The alternate screen is off, the cursor shown, the keypad mode off and mouse reporting off.
    if (modes != "0 1 0 0") {
        why = "alternate screen, cursor shown, keypad, mouse: " + modes;
        return false;
    }
    // the shell's line after the program comes out in the terminal's own colours: a pane line
    // captured alone starts from the default attributes, so any attribute shows as a sequence
    std::string plain = screen();
    std::size_t at = plain.find("QUARVEL-DOOR-ENDED");
    if (at == std::string::npos) {
        why = "the shell's line after the program is not on the screen";
        return false;
    }
    // tmux counts visible rows from 0, so the line breaks before the mark give its row: three
    // breaks mean row 3, the fourth line.
    std::string row = std::to_string(std::count(plain.begin(), plain.begin() + static_cast<long>(at), '\n'));
    std::string line = trimmed(tmux({"capture-pane", "-p", "-e", "-t", "sysop", "-S", row, "-E", row}));
    // With -e, colours and other attributes appear as escape sequences in the text, so only an
    // unadorned line compares equal.
    if (line != "QUARVEL-DOOR-ENDED") {
        why = "the line after the program carries attributes: " + line;
        return false;
    }
    return true;
}

}  // namespace e2e
