/*
 * Serves 1/60-second ticks from a system clock unless a test has installed its own. Current reads
 * the installed pointer on every call, so Install takes effect immediately.
 */
#include "core/TickClock.h"

#include <QElapsedTimer>

namespace {

class SystemTickClock final : public TickClock {
public:
    qint64 Ticks() const override
    {
        QElapsedTimer t;
        t.start();
        // Milliseconds on the monotonic clock, counted from its origin.
        return t.msecsSinceReference() * 60 / 1000;
    }
};

const SystemTickClock g_systemClock;
const TickClock* g_clock = nullptr;

} // namespace

const TickClock& TickClock::Current() { return g_clock ? *g_clock : g_systemClock; }

void TickClock::Install(const TickClock* clock) { g_clock = clock; }
