#pragma once

#include "core/WallClock.h"

// A wall clock that stands still until the test sets or moves it; installs
// itself for its lifetime and then gives back the clock it replaced, so one
// made inside a fixture that holds another leaves the fixture's in charge.
// A record number is the second of its registration, so a test that needs a
// fresh one moves the clock on by a second.
class FakeWallClock : public WallClock {
public:
    explicit FakeWallClock(const QDateTime& start = QDateTime(QDate(2025, 6, 2), QTime(9, 30, 0)))
        : m_now(start)
        , m_previous(&WallClock::Current())
    {
        WallClock::Install(this);
    }
    ~FakeWallClock() override { WallClock::Install(m_previous); }
    FakeWallClock(const FakeWallClock&) = delete;
    FakeWallClock& operator=(const FakeWallClock&) = delete;

    QDateTime Now() const override { return m_now; }
    void Set(const QDateTime& now) { m_now = now; }
    void Advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now;
    const WallClock* m_previous;
};
