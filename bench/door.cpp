// The door measured as a caller and a sysop meet it: the built quarvel program on a scratch demo
// board, its COM1 a telnet line (or a socket handed over, as a board does), on the real clock.
// Each figure is a ratio taken in this one run:
//   throughput   characters per second reaching the caller while QUARVEL.INS is shown nonstop,
//                against the line rate, at 2400, 38400 and 115200 baud
//   echo         a typed key's echo at the file-name prompt, from the caller's byte to its echo
//   idle CPU     the door's CPU time while it waits at a prompt for 10 s, beside a busy-poll loop
//                and a process that only sleeps a tick at a time
//   start-up     from process start to the first byte at the caller
//   scale        10, 100 and 1,000 doors idle at the prompt, beside as many processes that only
//                sleep a tick at a time in the same window (the host's floor), and 20 doors typing
// Prints one line per figure with its target; exits 1 when a figure misses its target. An idle
// figure measured beside the host's floor misses only when it also misses its share of that
// floor: on a host whose wakes cost more (a slower machine, another kernel) both rise together,
// and that is not the door's doing.
//   bench_door [--quick]   (--quick: shorter runs, for a look at the figures while developing)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/harness/board.h"
#include "e2e/harness/process.h"
#include "e2e/harness/raw_caller.h"

namespace {

double now_s() {
    return e2e::monotonic_s();
}

// CPU seconds (user and system) a process has used so far, from /proc: the scheduler's own
// count in nanoseconds where the kernel keeps one (/proc/PID/schedstat), else the clock ticks of
// /proc/PID/stat (a hundredth of a second: an idle door's second is less than one).
double cpu_seconds_of(pid_t pid) {
    const std::string schedstat = e2e::read_file("/proc/" + std::to_string(pid) + "/schedstat");
    if (!schedstat.empty()) return std::strtod(schedstat.c_str(), nullptr) / 1e9;
    std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return 0;
    // fields after the command: state is field 3; utime and stime are fields 14 and 15
    std::vector<std::string> fields;
    std::size_t at = close_paren + 2;
    while (at < stat.size()) {
        std::size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / ticks;
}

// A field of /proc/PID/status ("VmRSS", "voluntary_ctxt_switches"), as its first number.
double status_field_of(pid_t pid, const std::string& name) {
    const std::string status = e2e::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::strtod(status.c_str() + at + name.size() + 2, nullptr);
}

// A field of /proc/PID/smaps_rollup ("Pss"), in KiB: what the process's pages cost once the pages
// it shares are divided among their sharers.
double rollup_field_of(pid_t pid, const std::string& name) {
    const std::string rollup = e2e::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const std::size_t at = rollup.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::strtod(rollup.c_str() + at + name.size() + 2, nullptr);
}

std::string load_average() {
    std::string load = e2e::read_file("/proc/loadavg");
    return load.substr(0, load.find(' '));
}

// A door process on a board, started without a shell.
class Door {
  public:
    // `drop` empty: the board's PCBOARD.SYS; doors side by side on one board each get one of their own.
    Door(const e2e::ScratchBoard& board, const std::string& com1, int keep_fd = -1, std::string drop = "") {
        if (drop.empty()) drop = board.place(e2e::drop_file(e2e::DropKind::pcboard_new));
        std::map<std::string, std::string> env = board.door_env(com1);
        env["QUARVEL_CONSOLE"] = "none";
        std::string program = e2e::out_dir() + "/quarvel";
        start_s_ = now_s();
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (chdir(board.board().c_str()) != 0) _exit(126);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
            execl(program.c_str(), program.c_str(), drop.c_str(), "USERS", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Door() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    double start_s() const { return start_s_; }

  private:
    pid_t pid_ = -1;
    double start_s_ = 0;
};

// Waits for the caller to see `text`; the bench cannot go on without it.
std::size_t need(e2e::RawCaller& caller, const std::string& text, double limit_s, std::size_t from = 0) {
    std::size_t after = caller.wait_for(text, limit_s, from);
    if (after == std::string::npos) throw std::runtime_error("the caller never saw \"" + text + "\"");
    return after;
}

struct Figure {
    std::string name;
    double value;
    double target;
    bool above;  // the value must be at least the target (else: below it)
    std::string unit;
    std::string detail;
    // An idle figure: what as many processes that only sleep a tick at a time cost in the same
    // window, and the share of it the figure must stay below when it misses its own target.
    double floor = 0;
    double floor_share = 0;
    bool met() const { return above ? value >= target : value < target; }
    // Missed, and not because the host's own floor rose with it.
    bool regression() const { return !met() && !(floor > 0 && value < floor_share * floor); }
};

std::vector<Figure> figures;

void report(const Figure& f) {
    const char* verdict = f.met() ? "met   " : f.regression() ? "MISSED" : "host  ";
    std::string detail = f.detail;
    if (f.floor > 0) {
        char against[200];
        std::snprintf(against, sizeof against,
                      "; %.3f of the host's floor beside it (%.4g; a regression at %g)", f.value / f.floor,
                      f.floor, f.floor_share);
        detail += against;
    }
    std::printf("%-34s %10.4g %-4s target %s %g %-4s %s  %s\n", f.name.c_str(), f.value, f.unit.c_str(),
                f.above ? ">=" : "<", f.target, f.unit.c_str(), verdict, detail.c_str());
    std::fflush(stdout);
    figures.push_back(f);
}

// Processes that do nothing but sleep one timer tick at a time (with as short a timer slack as
// the door's): what the host itself charges for the wakes of a door that serves every tick.
// Measured beside the doors, in the same window, so that both see the same load.
class Sleepers {
  public:
    explicit Sleepers(int count) {
        constexpr long tick_ns = 54'925'494;  // 65536 / 1193182 Hz
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0);
                for (;;) {
                    timespec tick{0, tick_ns};
                    ppoll(nullptr, 0, &tick, nullptr);
                }
            }
            if (pid < 0) throw std::runtime_error("fork");
            pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;
    double cpu_seconds() const {
        double total = 0;
        for (pid_t pid : pids_) total += cpu_seconds_of(pid);
        return total;
    }
    int count() const { return static_cast<int>(pids_.size()); }

  private:
    std::vector<pid_t> pids_;
};

// The host's floor for one wake of a sleeper, in microseconds, from its CPU over a window.
double us_per_tick_wake(double cores, int count) {
    return cores / (count * (1'193'182.0 / 65536)) * 1e6;
}

constexpr const char* start_mark = "QUARVEL-BENCH-START";
constexpr const char* end_mark = "QUARVEL-BENCH-END";

// Instructions of about `seconds` at the line rate: plain text lines of 78 characters.
std::string instructions(uint32_t baud, double seconds) {
    const std::size_t bytes = static_cast<std::size_t>(baud / 10.0 * seconds);
    std::string text = std::string(start_mark) + "\r\n";
    const std::string line =
        "The quick brown fox jumps over the lazy dog; tapes are slow, callers are not.\r\n";
    while (text.size() < bytes) text += line;
    return text + end_mark + "\r\n";
}

// The transmit queue's last slot, where a text waits for the queue to empty, and its pause.
constexpr double queue_slots = 4095;
constexpr double wrap_pause_s = 0.2;

// Brings a fresh caller through the title to a nonstop display of the instructions.
void throughput(uint32_t baud, double seconds) {
    e2e::ScratchBoard board;
    board.write("QUARVEL.INS", instructions(baud, seconds));
    board.caller_page_length(0);  // the caller's record: never pause a display
    const uint16_t port = e2e::free_port();
    Door door(board, "telnet:127.0.0.1:" + std::to_string(port) + ",baud=" + std::to_string(baud));
    e2e::RawCaller caller = e2e::RawCaller::dial(port, 10);
    need(caller, "Press any key..", 20);
    caller.send(" ");
    need(caller, "instructions? ", 20);
    caller.send("Y\r");
    const double display_s = seconds + 30;
    std::size_t first = need(caller, start_mark, display_s);
    std::size_t last = need(caller, end_mark, display_s, first);
    // the rate between two reads from the connection: the bytes that came after the first, over
    // the time between them, so that neither end counts a piece that was on its way before
    const e2e::RawCaller::Arrival from = caller.arrival_covering(first - 1);
    const e2e::RawCaller::Arrival to = caller.arrival_covering(last - 1);
    double span_s = to.time_s - from.time_s;
    std::size_t counted = to.size - from.size;
    // A text that fills the queue to its last slot waits for it to empty, looking again every
    // 200 ms: the transmitter then stands idle for what is left of the pause. That is the door's
    // own rule, and its ceiling, not the line rate, bounds what any machine can reach. The first
    // queueful starts wherever the dialogue left the queue's write index, so its cycle is short
    // and ends with a whole pause; the rate is taken over the whole cycles after it, from the read
    // that ended the first silence to the one that ended the last.
    const double queue_s = queue_slots * 10.0 / baud;
    double ceiling = 1.0;
    int cycles = 0;
    if (static_cast<double>(counted) > queue_slots) {
        ceiling = queue_s / (std::ceil(queue_s / wrap_pause_s - 1e-9) * wrap_pause_s);
        constexpr double silence_s = 0.01;  // far longer than the gap between two reads at line rate
        double previous_s = from.time_s;
        double first_s = 0, last_s = 0;
        std::size_t first_at = 0, last_at = 0;
        for (std::size_t at = first; at < last; ++at) {
            const double t = caller.arrival_of(at);
            if (t - previous_s >= silence_s) {
                if (cycles++ == 0) {
                    first_s = t;
                    first_at = at;
                }
                last_s = t;
                last_at = at;
            }
            previous_s = t;
        }
        --cycles;  // whole cycles lie between the first silence's end and the last one's
        if (cycles >= 2) {
            span_s = last_s - first_s;
            counted = last_at - first_at;
        }
    }
    const double chars_per_s = static_cast<double>(counted) / span_s;
    const double line_rate = baud / 10.0;  // 8 data bits, a start and a stop bit
    char detail[200];
    std::snprintf(detail, sizeof detail, "%.1f chars/s of %.1f, %zu chars in %.3f s", chars_per_s, line_rate,
                  counted, span_s);
    if (cycles >= 2)
        std::snprintf(detail + std::strlen(detail), sizeof detail - std::strlen(detail), " (%d whole cycles)",
                      cycles);
    std::snprintf(detail + std::strlen(detail), sizeof detail - std::strlen(detail),
                  "; the wrap rule's ceiling %.3f", ceiling);
    report({"throughput at " + std::to_string(baud) + " baud", chars_per_s / line_rate,
            ceiling < 1 ? std::floor(0.99 * ceiling * 1000) / 1000 : 0.98, true, "", detail});
}

// Echo of typed keys at the file-name prompt, then the door's CPU while it waits there.
void echo_and_idle(int samples, double idle_s) {
    e2e::ScratchBoard board;
    const uint16_t port = e2e::free_port();
    Door door(board, "telnet:127.0.0.1:" + std::to_string(port) + ",baud=115200");
    e2e::RawCaller caller = e2e::RawCaller::dial(port, 10);
    need(caller, "Press any key..", 20);
    caller.send(" ");
    need(caller, "instructions? ", 20);
    caller.send("N\r");
    need(caller, "you want to restore: ", 20);

    // a letter and then Backspace, so the line never fills; each waits for the echo before it
    std::vector<double> letter_ms, erase_ms;
    for (int i = 0; i < samples; ++i) {
        caller.forget();
        double sent = now_s();
        caller.send("A");
        std::size_t at = need(caller, "A", 5);
        letter_ms.push_back((caller.arrival_of(at - 1) - sent) * 1000);
        caller.forget();
        sent = now_s();
        caller.send("\b");
        at = need(caller, "\b \b", 5);
        erase_ms.push_back((caller.arrival_of(at - 1) - sent) * 1000);
    }
    auto percentile = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
    };
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "%d keys at 115200 baud: median %.3f ms, max %.3f ms; Backspace's 3-byte echo p99 %.3f ms",
                  samples, percentile(letter_ms, 0.5), percentile(letter_ms, 1.0),
                  percentile(erase_ms, 0.99));
    report({"key echo latency p99", percentile(letter_ms, 0.99), 1.0, false, "ms", detail});

    // idle at the prompt, and beside it a loop that polls the same way without ever sleeping and
    // a process that only sleeps a tick at a time
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const Sleepers sleeper(1);
    usleep(100'000);  // started and asleep
    const double sleeper_start = sleeper.cpu_seconds();
    const double door_cpu_start = cpu_seconds_of(door.pid());
    const double wall_start = now_s();
    pid_t spinner = fork();
    if (spinner == 0) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        while (now_s() - wall_start < idle_s) poll(&p, 1, 0);
        _exit(0);
    }
    // the caller sends nothing and the door sends nothing back: any byte would be a fault
    const bool quiet = !caller.read_some(idle_s);
    rusage usage{};
    int status = 0;
    wait4(spinner, &status, 0, &usage);
    const double wall_s = now_s() - wall_start;
    const double door_fraction = (cpu_seconds_of(door.pid()) - door_cpu_start) / wall_s;
    const double floor = (sleeper.cpu_seconds() - sleeper_start) / wall_s;
    const double spin_fraction =
        (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
        wall_s;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::snprintf(detail, sizeof detail,
                  "%.1f s at the file-name prompt%s; a plain busy-poll loop beside it: %.3f; load average %s",
                  wall_s, quiet ? "" : " (the door sent bytes meanwhile!)", spin_fraction,
                  load_average().c_str());
    // the target is some twelve times a quiet host's floor for one process
    report({"idle CPU at a prompt (of one core)", door_fraction, 0.01, false, "", detail, floor, 12});
}

// From fork to the first byte at the caller, on a connection handed over as a board does it.
void start_up(int runs) {
    e2e::ScratchBoard board;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listen");
        int ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        int theirs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        e2e::RawCaller caller(ours);
        double started = 0;
        {
            Door door(board, "socket:" + std::to_string(theirs), theirs);
            started = door.start_s();
            close(theirs);
            if (!caller.read_some(10)) throw std::runtime_error("no byte from the door");
            ms.push_back((caller.arrival_of(0) - started) * 1000);
        }
    }
    std::sort(ms.begin(), ms.end());
    char detail[160];
    std::snprintf(detail, sizeof detail, "%d starts: fastest %.2f ms, slowest %.2f ms", runs, ms.front(),
                  ms.back());
    report({"start-up to first byte (median)", ms[ms.size() / 2], 20.0, false, "ms", detail});
}

// N doors side by side on one board, each with its telnet caller at the file-name prompt.
struct Node {
    std::unique_ptr<Door> door;
    std::unique_ptr<e2e::RawCaller> caller;
};

std::vector<Node> nodes_at_the_prompt(const e2e::ScratchBoard& board, int count) {
    std::vector<Node> nodes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string node_dir = "NODE" + std::to_string(i);
        const e2e::DropFile drop = e2e::drop_file(e2e::DropKind::pcboard_new);
        board.write(node_dir + "/" + drop.name, drop.bytes);
        const uint16_t port = e2e::free_port();
        nodes[i].door =
            std::make_unique<Door>(board, "telnet:127.0.0.1:" + std::to_string(port) + ",baud=115200", -1,
                                   node_dir + "\\" + drop.name);
        nodes[i].caller = std::make_unique<e2e::RawCaller>(e2e::RawCaller::dial(port, 20));
    }
    for (Node& node : nodes) need(*node.caller, "Press any key..", 30);
    for (Node& node : nodes) node.caller->send(" ");
    for (Node& node : nodes) need(*node.caller, "instructions? ", 30);
    for (Node& node : nodes) node.caller->send("N\r");
    for (Node& node : nodes) need(*node.caller, "you want to restore: ", 30);
    // whatever followed the prompt on its way (the status of the line) is not counted later
    for (Node& node : nodes) {
        while (node.caller->read_some(0.02)) {
        }
        node.caller->forget();
    }
    return nodes;
}

// N doors idle at the prompt and beside them, in the same window, N processes that only sleep a
// tick at a time: the doors' CPU all together against that floor, their memory, and how often
// each wakes. While nothing is due a door may sleep up to nine timer ticks (the carrier-check
// period) and then serve the ticks it owes, so it wakes some twice a second.
void scale_idle(int count, double idle_s) {
    e2e::ScratchBoard board;
    std::vector<Node> nodes = nodes_at_the_prompt(board, count);
    const Sleepers sleepers(count);
    usleep(200'000);  // all started and asleep
    double cpu_before = 0, wakes_before = 0;
    for (const Node& node : nodes) {
        cpu_before += cpu_seconds_of(node.door->pid());
        wakes_before += status_field_of(node.door->pid(), "voluntary_ctxt_switches") +
                        status_field_of(node.door->pid(), "nonvoluntary_ctxt_switches");
    }
    const double floor_before = sleepers.cpu_seconds();
    const double wall_start = now_s();
    // nobody types and nothing may come back: the callers only listen
    bool quiet = true;
    while (now_s() - wall_start < idle_s) {
        for (Node& node : nodes)
            if (node.caller->read_some(0)) quiet = false;
        usleep(100'000);
    }
    double cpu = 0, wakes = 0, rss_kib = 0, pss_kib = 0;
    for (const Node& node : nodes) {
        cpu += cpu_seconds_of(node.door->pid());
        wakes += status_field_of(node.door->pid(), "voluntary_ctxt_switches") +
                 status_field_of(node.door->pid(), "nonvoluntary_ctxt_switches");
    }
    const double floor_after = sleepers.cpu_seconds();
    const double wall_s = now_s() - wall_start;
    for (const Node& node : nodes) {
        rss_kib = std::max(rss_kib, status_field_of(node.door->pid(), "VmRSS"));
        pss_kib += rollup_field_of(node.door->pid(), "Pss");
    }
    const double fraction = (cpu - cpu_before) / wall_s;
    const double floor = (floor_after - floor_before) / wall_s;
    const double wakes_per_s = (wakes - wakes_before) / wall_s / count;
    const double pss_mib = pss_kib / count / 1024;
    char detail[400];
    std::snprintf(
        detail, sizeof detail,
        "%d doors for %.1f s, %.1f us of CPU per wake%s; beside them %d processes that only sleep a "
        "tick at a time: %.4f cores, %.1f us a wake; load average %s",
        count, wall_s, (cpu - cpu_before) / ((wakes - wakes_before) > 0 ? (wakes - wakes_before) : 1) * 1e6,
        quiet ? "" : " (a door sent bytes meanwhile!)", count, floor, us_per_tick_wake(floor, count),
        load_average().c_str());
    const std::string n = std::to_string(count);
    // 0.00015 of a core for each door, 0.015 for a hundred: some 0.3 of what as many processes
    // cost on a quiet host that wake at every tick
    report({n + " doors idle: CPU of all (cores)", fraction, 0.00015 * count, false, "", detail, floor, 0.3});
    std::snprintf(detail, sizeof detail, "VmRSS of the largest door; PSS %.3f MiB a door on average",
                  pss_mib);
    report({n + " doors idle: largest RSS", rss_kib / 1024, 4.0, false, "MiB", detail});
    if (count >= 1000)
        report({n + " doors idle: PSS a door", pss_mib, 0.3, false, "MiB",
                "smaps_rollup's Pss, the shared pages divided among their sharers; average of the doors"});
    report({n + " doors idle: wakes per door", wakes_per_s, 3.0, false, "/s",
            "context switches per second and door; the timer ticks 18.2 times a second, a door idle at a "
            "prompt serves them nine at a time"});
}

// 20 callers typing at once, each a letter and a Backspace in turn, each key sent when that
// caller's previous echo has come: the door CPU per typed key, all doors together.
void scale_typing(int count, int keys_each) {
    e2e::ScratchBoard board;
    std::vector<Node> nodes = nodes_at_the_prompt(board, count);
    double cpu_before = 0;
    for (const Node& node : nodes) cpu_before += cpu_seconds_of(node.door->pid());
    const double wall_start = now_s();
    std::vector<double> echo_ms;
    for (int key = 0; key < keys_each; ++key) {
        const bool letter = key % 2 == 0;
        std::vector<double> sent(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].caller->forget();
            sent[i] = now_s();
            nodes[i].caller->send(letter ? "A" : "\b");
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::size_t at = need(*nodes[i].caller, letter ? "A" : "\b \b", 5);
            echo_ms.push_back((nodes[i].caller->arrival_of(at - 1) - sent[i]) * 1000);
        }
    }
    const double wall_s = now_s() - wall_start;
    double cpu = 0;
    for (const Node& node : nodes) cpu += cpu_seconds_of(node.door->pid());
    const double keys = static_cast<double>(count) * keys_each;
    std::sort(echo_ms.begin(), echo_ms.end());
    char detail[200];
    std::snprintf(
        detail, sizeof detail,
        "%d doors, %.0f keys in %.1f s (%.2f cores); echo median %.3f ms, p99 %.3f ms; load average %s",
        count, keys, wall_s, (cpu - cpu_before) / wall_s, echo_ms[echo_ms.size() / 2],
        echo_ms[static_cast<std::size_t>(0.99 * static_cast<double>(echo_ms.size()))],
        load_average().c_str());
    report({"door CPU per typed key, " + std::to_string(count) + " typing", (cpu - cpu_before) / keys * 1000,
            0.3, false, "ms", detail});
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::string only;  // throughput, echo, start-up, scale: one group of figures
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    }
    auto run = [&](const char* group) { return only.empty() || only == group; };
    signal(SIGPIPE, SIG_IGN);
    // a thousand doors, each with its caller's connection here
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        if (run("throughput"))
            for (uint32_t baud : {2400u, 38400u, 115200u}) throughput(baud, quick ? 1.5 : 4.0);
        if (run("echo")) echo_and_idle(quick ? 200 : 2000, quick ? 2.0 : 10.0);
        if (run("start-up")) start_up(quick ? 5 : 21);
        if (run("scale")) {
            for (int count : {10, 100, 1000}) scale_idle(count, quick ? 3.0 : 10.0);
            scale_typing(20, quick ? 300 : 1000);
        }
    } catch (const std::exception& e) {
        std::printf("bench: %s\n", e.what());
        return 2;
    }
    const bool sound =
        std::none_of(figures.begin(), figures.end(), [](const Figure& f) { return f.regression(); });
    if (std::any_of(figures.begin(), figures.end(),
                    [](const Figure& f) { return !f.met() && !f.regression(); }))
        std::printf(
            "bench: \"host\": a target missed, but not the share of the host's floor measured beside it\n");
    return sound ? 0 : 1;
}
