/*
 * Tracks the live App: set on construction, cleared on destruction only if still this one.
 */
#include "core/App.h"

#include <QLockFile>

namespace {
App* g_app = nullptr;
}

App* AppInstance()
{
    Q_ASSERT(g_app);
    return g_app;
}

App::App()
{
    g_app = this;
}

App::~App()
{
    if (g_app == this)
        g_app = nullptr;
}

void App::Event_Opening() {}

void App::Event_Closing() {}
