#pragma once

// Named points in the steps of a write (a registration, a correction, a move,
// a deletion, a period database made, the period manager's save and rename),
// where a test can stop the program as a crash would, or change the world
// between two steps. Nothing happens at a point unless a test has
// installed a hook; the program itself never installs one.
namespace FaultPoints {

using Hook = void (*)(const char* point);

// Installs hook (nullptr removes it). For tests only.
void SetHook(Hook hook);

// Calls the installed hook, if any, with point.
void Reach(const char* point);

} // namespace FaultPoints
