#pragma once

#include "core/TickClock.h"

// A tick clock that moves only when the test says so; installs itself for its lifetime.
class FakeClock : public TickClock {
public:
    explicit FakeClock(qint64 start = 100000)
        : m_ticks(start)
    {
        TickClock::Install(this);
    }
    ~FakeClock() override { TickClock::Install(nullptr); }

    qint64 Ticks() const override { return m_ticks; }
    void Advance(qint64 ticks) { m_ticks += ticks; }
    void Set(qint64 ticks) { m_ticks = ticks; }

private:
    qint64 m_ticks;
};
