#pragma once

#include <QDateTime>

// The date and time of day that record numbers, registration dates and update
// times are taken from. The running program reads the system clock; tests
// install a clock they set by hand.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual QDateTime Now() const = 0;

    // The clock in use (the system clock unless another was installed).
    static const WallClock& Current();
    // Installs a clock; nullptr restores the system clock. The caller keeps ownership.
    static void Install(const WallClock* clock);
};
