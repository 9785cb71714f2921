// The sysop's terminal: a tmux pane of 80 x 25 on a tmux server of the test's own (its own -L
// socket, so tests run side by side), keys sent with send-keys (F-keys as "F8", Alt keys as
// "M-h"), the screen read back with capture-pane.
//
// The program runs under a small shell script in the pane that notes the terminal's mode before
// and after it, its process id and its exit code, and then keeps the pane open.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness/process.h"

namespace e2e {

class SysopTerminal {
  public:
    // `dir` holds the script and its notes; the program runs with `cwd` as its directory.
    explicit SysopTerminal(std::string dir);
    ~SysopTerminal();
    SysopTerminal(const SysopTerminal&) = delete;
    SysopTerminal& operator=(const SysopTerminal&) = delete;

    void start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& cwd);

    // tmux send-keys: each argument is a key name or literal text, as tmux takes them.
    void keys(const std::vector<std::string>& names);
    // The pane as the sysop sees it, 25 rows of text.
    std::string screen();
    bool shows(const std::string& text, std::chrono::milliseconds limit = 20s);

    // The program's process id, once it runs.
    pid_t pid();
    bool ended(std::chrono::milliseconds limit = 20s);
    std::optional<int> exit_code();
    // The terminal's mode after the program is the mode before it, the cursor is shown and
    // the screen is the normal one (no alternate screen, no application keypad left on).
    bool terminal_restored(std::string& why);

    std::string tmux(std::vector<std::string> args);

  private:
    std::string dir_;
    std::string socket_;
    bool started_ = false;
};

}  // namespace e2e
