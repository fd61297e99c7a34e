// The "Empty Trash" command: empties the home trash (fileops/Trash.h) off the
// GUI thread, without asking.
#pragma once
#include "platform/Status.h"

// Empties the Trash on a worker thread and returns at once. Panes showing the
// Trash follow through their live updates; failures are not reported.
void EmptyTrashCommand();

// The same, on the calling thread; B_OK when everything is gone.
status_t EmptyTrashNow();
