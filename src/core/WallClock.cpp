/*
 * Hands out the system date and time unless a test has installed a clock; Current checks the
 * installed pointer on every call.
 */
#include "core/WallClock.h"

namespace {

class SystemWallClock final : public WallClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

const SystemWallClock g_systemClock;
const WallClock* g_clock = nullptr;

} // namespace

const WallClock& WallClock::Current() { return g_clock ? *g_clock : g_systemClock; }

void WallClock::Install(const WallClock* clock) { g_clock = clock; }
