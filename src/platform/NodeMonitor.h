// The node monitor: inotify watches of folders and files, and mount changes,
// turned into B_NODE_MONITOR messages for handlers on the GUI thread.
//
// Message fields: "opcode" int32; "device" int64; "directory", "node" int64;
// "name" string (bytes); "path" string (full path of the entry, our addition);
// for moves "from directory", "to directory" int64 (paired by the inotify cookie;
// a move whose other half is outside every watched folder arrives as a removal or
// a creation). Unmounts carry "device" of the volume that went away.
//
// Details of this implementation (inotify):
// - Entry messages of a folder watch carry "device", "directory" (the folder's
//   inode), "node", "name" and "path". "node" of a removed entry is what the
//   monitor learnt of it (created, moved in or changed while watched); it is 0 for
//   an entry the monitor never saw, so match by "name" then.
// - B_ENTRY_CREATED and the B_STAT_CHANGED of a folder's entry also carry what
//   the monitor read of the entry after the events: "mode" int32 (st_mode),
//   "size" int64, "modified" int64 (st_mtime, seconds) and, for a symbolic link
//   whose target could be read, "target mode" int32 (the target's st_mode);
//   without "mode" the receiver reads the entry itself.
// - B_ENTRY_MOVED also carries "from name" and "from path" (the old name and path);
//   "name" and "path" are the new ones.
// - A folder watch also reports status changes (B_STAT_CHANGED) of its entries;
//   repeated changes of one node within one read of the kernel queue come once,
//   changes of an entry created (or moved in) earlier in the same read do not
//   come at all (its creation is told after them: a receiver reading the entry
//   then sees them),
//   and while a file is being written its changes come at most every
//   kWritePaceMs, measured on the pace clock (closing it, or a change of its mode
//   or attributes, comes at once).
// - B_WATCHED_FOLDER_GONE ("path") ends the folder watch.
// - B_WATCH_NAME on a node: its deletion arrives as B_ENTRY_REMOVED, its move as
//   B_ENTRY_MOVED with only "node", "from name" and "from path" (where it went is
//   not known).
// - Mount watchers get B_DEVICE_UNMOUNTED ("device" int64, "path" = the mount
//   point) and B_DEVICE_MOUNTED ("new device" int64, "path") for every mount that
//   vanished or appeared; a device can stay mounted elsewhere (bind mounts), so a
//   receiver should also check that its path lies under "path".
// - The kernel queue is read on the GUI thread, and during a burst also by the
//   worker between batches; the entries a batch of events names are looked up,
//   and its messages made, on that worker, one batch after another.
// - Messages are handed over directly on the GUI thread, never after the handler
//   stopped watching or was destroyed. watch_node works on the GUI thread only
//   (B_NOT_ALLOWED elsewhere).
#pragma once
#include "platform/Entry.h"
#include "platform/Message.h"
#include "platform/Worker.h"

#include <chrono>
#include <cstdint>

// Watch flags.
constexpr uint32_t B_STOP_WATCHING = 0x00;
constexpr uint32_t B_WATCH_NAME = 0x01;
constexpr uint32_t B_WATCH_STAT = 0x02;
constexpr uint32_t B_WATCH_ATTR = 0x04;
constexpr uint32_t B_WATCH_DIRECTORY = 0x08;
constexpr uint32_t B_WATCH_MOUNT = 0x10;

// Opcodes.
constexpr int32_t B_ENTRY_CREATED = 1;
constexpr int32_t B_ENTRY_REMOVED = 2;
constexpr int32_t B_ENTRY_MOVED = 3;
constexpr int32_t B_STAT_CHANGED = 4;
constexpr int32_t B_ATTR_CHANGED = 5;
constexpr int32_t B_DEVICE_MOUNTED = 6;
constexpr int32_t B_DEVICE_UNMOUNTED = 7;
// The kernel dropped events (queue overflow): a watcher must re-read what it shows.
constexpr int32_t B_EVENTS_DROPPED = 100;
// A watched folder itself was deleted, moved away or unmounted ("path" names it).
constexpr int32_t B_WATCHED_FOLDER_GONE = 101;

// Watches the node at `path` (links followed) for `target`. B_WATCH_DIRECTORY
// reports changes of a folder's entries, B_WATCH_STAT changes of a node's status.
// With B_WATCH_MOUNT alone the path is ignored and mount changes are reported.
status_t watch_node(const std::string& path, uint32_t flags, Handler* target);
// Makes the node monitor ready for watches from other threads (below). GUI
// thread only; cheap once done.
status_t PrepareNodeMonitor();
// Watches a folder or file like watch_node (B_WATCH_DIRECTORY, B_WATCH_STAT),
// from any thread once PrepareNodeMonitor() succeeded (B_NO_INIT before), so
// that what the kernel does for a new watch (it marks every entry of the folder
// it has cached: long for a big folder) holds up the calling thread and not the
// GUI thread. The watch is made only while `wanted` is not cancelled, which is
// checked under the monitor's lock: whoever owns `target` cancels `wanted`
// before it stops watching that path or destroys `target`.
status_t watch_node(const std::string& path, uint32_t flags, Handler* target, const CancelToken& wanted);
// Stops every watch of `target`.
status_t stop_watching(Handler* target);
// Stops the watches of `target` on one path.
status_t stop_watching(const std::string& path, Handler* target);
// Whether the monitor is at rest: no batch of events is being read or worked
// off, and none waits for its delivery. While it is and the GUI thread's event
// loop does not run, nothing reads the kernel's queue (tests wait for this
// before they fill that queue on purpose). GUI thread only.
bool NodeMonitorIdle();

// While a file is being written, its status changes are told at most this often.
constexpr int kWritePaceMs = 100;
// The clock that pace is measured on: std::chrono::steady_clock unless set
// (a test steps its own clock so that what it sees does not depend on the
// machine's load). Read on the monitor's workers; null sets the steady clock back.
using PaceClock = std::chrono::steady_clock::time_point (*)();
void SetPaceClock(PaceClock clock);
