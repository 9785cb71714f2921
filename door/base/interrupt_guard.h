// A stretch of code that the interrupt routines must not cut into. The flag is put back as it was
// found, so the guard may also be taken inside an interrupt routine, which must stay closed.
#pragma once

#include "pc/pc.h"

class InterruptGuard {
  public:
    InterruptGuard() : were_enabled_(pc::interrupts_enabled()) { pc::cli(); }
    ~InterruptGuard() {
        if (were_enabled_) pc::sti();
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    bool were_enabled_ = false;
};
