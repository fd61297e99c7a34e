// The one-level folder walker: calls a function for every entry of a folder and
// leaves recursion to that function, which may call dirwalk again for a
// sub-folder (the walker keeps no state between calls, so walks nest).
//
// Entries come in the order the file system returns them, "." and ".." left out,
// links not followed. A folder that does not exist writes
// "dirwalk: can't open <path>" to the standard error stream; any other failure to
// open it ends the walk without a message. Runs on the caller's thread.
#pragma once
#include <functional>

void dirwalk(const char* folder, void (*fcn)(const char*));
// The same with a callable, for callers that keep their state in a closure.
void dirwalk(const char* folder, const std::function<void(const char*)>& fcn);
