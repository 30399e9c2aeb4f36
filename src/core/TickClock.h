#pragma once

#include <QtGlobal>

// A tick counter in ticks of 1/60 second. The running program reads the
// system's monotonic clock; tests install a clock they move by hand.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual qint64 Ticks() const = 0;

    // The clock in use (the system clock unless another was installed).
    static const TickClock& Current();
    // Installs a clock; nullptr restores the system clock. The caller keeps ownership.
    static void Install(const TickClock* clock);
};
