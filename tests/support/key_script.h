// Keys the sysop types at chosen machine times, for keys that must come while a wait or chat is
// already running (the BIOS buffer holds only 15, and a poll takes them at once). Each lands in
// the buffer at its time, as the sysop's terminal types it: a machine asleep in a wait wakes for
// it then, not at some later timer tick.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "pc/internal.h"
#include "pc/machine.h"

namespace pc {

class KeyScript : public internal::Device {
  public:
    struct Key {
        int64_t at_ns;
        uint8_t scan;
        uint8_t ch;
        bool photograph = false;  // call the photographer just before the key lands
    };

    // On the machine booted now, with no keys yet; `photographer` sees the machine just before
    // each key marked for it.
    void attach(std::function<void()> photographer = {}) {
        keys_.clear();
        photographer_ = std::move(photographer);
        internal::attach_device(this);
    }
    void press_at(const Key& key) {
        auto at = keys_.end();
        while (at != keys_.begin() && std::prev(at)->at_ns > key.at_ns) --at;
        keys_.insert(at, key);
        Machine::current().wake_devices();
    }

    void advance(int64_t now_ns) override {
        while (!keys_.empty() && keys_.front().at_ns <= now_ns) {
            const Key key = keys_.front();
            keys_.pop_front();
            if (key.photograph && photographer_) photographer_();
            Machine::current().push_key(key.scan, key.ch);
        }
    }
    int64_t next_event_ns() const override { return keys_.empty() ? never_ns : keys_.front().at_ns; }
    int64_t due_ns() const override { return next_event_ns(); }

  private:
    std::deque<Key> keys_;
    std::function<void()> photographer_;
};

}  // namespace pc
