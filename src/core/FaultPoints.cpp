/*
 * Forwards named points to a hook that tests can install, held atomically so any thread may reach
 * a point.
 */
#include "core/FaultPoints.h"

#include <atomic>

namespace FaultPoints {
namespace {
    std::atomic<Hook> g_hook { nullptr };
}

void SetHook(Hook hook) { g_hook.store(hook); }

void Reach(const char* point)
{
    if (const Hook hook = g_hook.load())
        hook(point);
}

} // namespace FaultPoints
