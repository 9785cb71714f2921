// Child processes for the end-to-end tests: started without a shell, their output captured, and
// killed by their own process id when a test leaves them behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Waits until `done` holds, testing it every few milliseconds, for at most `limit`. Every wait
// of the suite is on a condition; none is a bare pause.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// Screens are read back with the blanks at the ends of their rows dropped, so a text looked for
// on a screen is looked for without its own trailing blanks.
std::string without_trailing_blanks(const std::string& text);

// Runs a program to its end without a shell and returns its standard output and error.
std::string run(const std::vector<std::string>& argv, int* exit_code = nullptr);

// A program running beside the test, its standard input and output on pipes.
class Child {
  public:
    struct Options {
        std::map<std::string, std::string> env;  // added to the test's environment
        std::string cwd;                         // empty: the test's directory
        bool pipe_stdin = true;
        bool pipe_stdout = true;  // standard error goes with it
    };
    Child(const std::vector<std::string>& argv, const Options& options);
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Everything the child has written so far (read without blocking).
    const std::string& output();
    // Waits up to `limit` for new output; true when some came.
    bool read_output(std::chrono::milliseconds limit);
    void write(const std::string& bytes);
    void close_stdin();
    // The exit status once the child has ended (as waitpid gives it), without waiting.
    std::optional<int> status();
    bool wait_exit(std::chrono::milliseconds limit);
    void signal(int number);

  private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string output_;
    std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t free_port();

// The build directory (QUARVEL_OUT, set by ctest) and the source tree (QUARVEL_SRC).
std::string out_dir();
std::string source_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace e2e
