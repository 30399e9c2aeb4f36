#pragma once

#include "core/FaultPoints.h"

#include <functional>
#include <utility>

// While alive, every fault point the program reaches calls action with the
// point's name; the hook goes with the object, also when a test returns early
// on a failed check. One at a time: a second one replaces the first.
class ScopedFaultHook {
public:
    explicit ScopedFaultHook(std::function<void(const char*)> action)
    {
        s_action = std::move(action);
        FaultPoints::SetHook(&reach);
    }
    ~ScopedFaultHook()
    {
        FaultPoints::SetHook(nullptr);
        s_action = nullptr;
    }
    ScopedFaultHook(const ScopedFaultHook&) = delete;
    ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

private:
    static void reach(const char* point)
    {
        if (s_action)
            s_action(point);
    }
    static inline std::function<void(const char*)> s_action;
};
