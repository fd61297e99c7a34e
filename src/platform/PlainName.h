// The one check that a name from outside (typed by the user, a member of an
// archive, an entry of a server's listing, a name in a settings file) is one
// entry of a folder and nothing more, before it becomes part of a local path.
// Plain C++ with no Qt, so that the fuzzing programs build it alone.
#pragma once
#include <string_view>

// Not empty, not "." or "..", without "/" or NUL.
bool IsPlainName(std::string_view name);
