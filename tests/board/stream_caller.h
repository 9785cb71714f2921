// A caller at the far end of a real descriptor (a socket, a pipe pair, a terminal's master side),
// answering each prompt once it has fully arrived, from a thread of its own while the door runs.
// Every wait is bounded: a caller that does not get what it waits for hangs up, so a door that
// stalls ends by carrier loss and the test fails on what was missing rather than hanging.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace board_test {

class StreamCaller {
  public:
    // Reads `in_fd`, writes `out_fd` (the same descriptor for a socket).
    StreamCaller(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
    ~StreamCaller() { finish(); }
    StreamCaller(const StreamCaller&) = delete;
    StreamCaller& operator=(const StreamCaller&) = delete;

    void answer(const std::string& prompt, const std::string& keys) { steps_.push_back({prompt, keys}); }
    // After the last answer, the caller stays on until this has arrived too.
    void stay_until(const std::string& text) { last_words_ = text; }

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // Waits for the caller to be done (or to give up), at most as long as it would have waited.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    // Hangs up once the door has gone: nothing more comes after that.
    void door_ended() { door_ended_ = true; }

    std::size_t steps_done() const { return done_; }
    std::size_t steps_planned() const { return steps_.size(); }
    std::string seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Set when the caller gave up waiting.
    bool timed_out() const { return timed_out_; }

  private:
    struct Step {
        std::string prompt;
        std::string keys;
    };

    void run() {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::seconds(60);
        std::size_t matched_at = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done_ < steps_.size()) {
                    std::size_t at = seen_.find(steps_[done_].prompt, matched_at);
                    if (at != std::string::npos) {
                        matched_at = at + steps_[done_].prompt.size();
                        write_all(steps_[done_].keys);
                        ++done_;
                        continue;
                    }
                } else if (last_words_.empty() || seen_.find(last_words_, matched_at) != std::string::npos) {
                    return;
                }
            }
            const bool ended = door_ended_;
            if (!ended && clock::now() > deadline) {
                timed_out_ = true;
                return;
            }
            // once the door has gone, what it left in the connection is read, then no more
            pollfd p{in_fd_, POLLIN, 0};
            if (poll(&p, 1, ended ? 100 : 20) <= 0) {
                if (ended) return;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
            if (n <= 0) return;  // the door has gone
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void write_all(const std::string& bytes) {
        for (std::size_t put = 0; put < bytes.size();) {
            const ssize_t n = ::write(out_fd_, bytes.data() + put, bytes.size() - put);
            if (n <= 0) return;
            put += static_cast<std::size_t>(n);
        }
    }

    int in_fd_;
    int out_fd_;
    std::vector<Step> steps_;
    std::string last_words_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string seen_;
    std::atomic<std::size_t> done_{0};
    std::atomic<bool> door_ended_{false};
    std::atomic<bool> timed_out_{false};
};

}  // namespace board_test
