#include "pc/pit8254.h"

namespace pc {

namespace {
constexpr int64_t ns_per_second = 1'000'000'000;
}

void Pit8254::reset(int64_t now_ns) {
    *this = Pit8254{};
    // The board has run the timer all along; the machine starts one input clock after a reload
    // that 0040:006C has already counted. (At the reload itself the count shows 0, which a fine
    // timer reads as the end of the tick before, with the request for the new tick still to come.)
    load_ns_ = now_ns - (ns_per_second + input_hz - 1) / input_hz;
}

// Both conversions between nanoseconds and input clocks split the larger operand at a whole
// second (of time or of clocks) first: the product of the remainder and the rate stays below
// 2^51, so neither overflows 64 bits however long the machine has run, and each is exact.
int64_t Pit8254::clocks_since_load(int64_t now_ns) const {
    if (now_ns <= load_ns_) return 0;
    const int64_t since = now_ns - load_ns_;
    return since / ns_per_second * input_hz + since % ns_per_second * input_hz / ns_per_second;
}

// The first instant at which `edge` whole periods have been counted.
int64_t Pit8254::edge_time_ns(int64_t edge) const {
    const int64_t clocks = edge * reload_;
    const int64_t part = clocks % input_hz;
    return load_ns_ + clocks / input_hz * ns_per_second + (part * ns_per_second + input_hz - 1) / input_hz;
}

uint16_t Pit8254::count_at(int64_t now_ns) const {
    const int64_t in_period = clocks_since_load(now_ns) % reload_;
    if (mode_ == 3) {
        // square wave: the count runs down by two, twice per period
        const uint32_t half = reload_ / 2;
        return static_cast<uint16_t>(reload_ - 2 * (in_period % (half ? half : 1)));
    }
    // rate generator: N, N-1, ... 1, then N again as OUT rises; N = 65536 reads as 0
    return static_cast<uint16_t>(reload_ - in_period);
}

int64_t Pit8254::period_ns() const {
    return edge_time_ns(1) - load_ns_;
}

bool Pit8254::advance(int64_t now_ns) {
    if (now_ns < next_edge_ns_) return false;
    const int64_t edges = clocks_since_load(now_ns) / reload_;
    next_edge_ns_ = edge_time_ns(edges + 1);
    if (edges == edges_seen_) return false;
    edges_seen_ = edges;
    return true;
}

int64_t Pit8254::next_event_ns() const {
    return edge_time_ns(edges_seen_ + 1);
}

uint8_t Pit8254::next_byte(uint16_t value) {
    switch (access_) {
        case Access::low:
            return static_cast<uint8_t>(value);
        case Access::high:
            return static_cast<uint8_t>(value >> 8);
        default:
            break;
    }
    const bool high = read_high_next_;
    read_high_next_ = !read_high_next_;
    return high ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
}

uint8_t Pit8254::read(uint8_t offset, int64_t now_ns) {
    if (offset != 0) return 0xFF;  // channels 1 and 2 are not modelled; 0x43 is write-only
    if (!latched_) return next_byte(count_at(now_ns));
    const uint8_t byte = next_byte(latch_);
    // the latch is released once every byte of the access mode has been read
    if (access_ != Access::low_high || !read_high_next_) latched_ = false;
    return byte;
}

void Pit8254::write(uint8_t offset, uint8_t value, int64_t now_ns) {
    if (offset == 3) {
        if ((value >> 6) != 0) return;  // another channel, or the 8254's read-back command
        const auto access = static_cast<Access>((value >> 4) & 3);
        if (access == Access::latch) {
            if (!latched_) {
                latched_ = true;
                latch_ = count_at(now_ns);
            }
            return;
        }
        // A new mode: the count keeps running until the new count is written, which is all the
        // door could notice of the real chip's pause between the two writes.
        access_ = access;
        const uint8_t mode = (value >> 1) & 7;
        mode_ = mode >= 6 ? static_cast<uint8_t>(mode - 4) : mode;
        latched_ = false;
        read_high_next_ = write_high_next_ = false;
        return;
    }
    if (offset != 0) return;
    uint16_t count = 0;
    if (access_ == Access::low)
        count = value;
    else if (access_ == Access::high)
        count = static_cast<uint16_t>(value << 8);
    else if (!write_high_next_) {
        written_low_ = value;
        write_high_next_ = true;
        return;
    } else {
        count = static_cast<uint16_t>(written_low_ | (value << 8));
        write_high_next_ = false;
    }
    reload_ = count ? count : 65536;
    load_ns_ = now_ns;
    edges_seen_ = 0;
    next_edge_ns_ = 0;
}

}  // namespace pc
