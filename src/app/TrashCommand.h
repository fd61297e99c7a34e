// The "Empty Trash" command: empties the home trash (fileops/Trash.h) off the
// GUI thread, without asking.
#pragma once
#include "platform/Message.h"
#include "platform/Status.h"
#include "platform/Worker.h"

#include <functional>

#include <string>
#include <vector>

// Empties the Trash as a job of `pool` and returns at once. Panes showing the
// Trash follow through their live updates. When the emptying is over, `done`
// runs on the GUI thread with its status (B_OK when everything is gone) and the
// entries that could not be removed, by path, unless `target` is gone by then;
// without a target nobody is told. Emptyings run one at a time: a second one
// waits for the first and then finds what is left.
void EmptyTrashCommand(Handler* target = nullptr,
    std::function<void(status_t, const std::vector<std::string>& left)> done = {},
    WorkerPool& pool = WorkerPool::Shared());

// The same, on the calling thread; B_OK when everything is gone. `left` (may be
// null) receives the paths of what could not be removed.
status_t EmptyTrashNow(std::vector<std::string>* left = nullptr);

// The alert text that names what Empty Trash left behind (at most a screenful).
std::string LeftInTrashText(const std::vector<std::string>& left);
