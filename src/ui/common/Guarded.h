#pragma once

#include <QtGlobal>

#include <exception>

// Runs a window's event handler so that no exception leaves the event that
// called it: the window stays usable and the failure is logged.
template <typename F> void RunGuarded(const char* window, const char* what, F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        qWarning("%s %s: %s", window, what, e.what());
    } catch (...) {
        qWarning("%s %s: unknown failure", window, what);
    }
}
