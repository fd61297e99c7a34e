/* The interface a loadable Tracker add-on of Pantrel implements: a shared object
 * in one of the add-on folders that exports, with C linkage,
 *
 *     void process_refs(const char* directory, const char* const* paths,
 *                       int32_t count, void* reserved);
 *
 * `directory` is the folder the focused pane shows, `paths` the `count` marked (or
 * selected) entries as full paths (byte strings, followed by a null pointer), and
 * `reserved` is null. The call runs on the program's GUI thread and the program
 * waits for it to return; an add-on with long work should start a thread or a
 * process of its own. The strings live only for the duration of the call.
 *
 * Any other executable file in an add-on folder is started as a program with the
 * entries' paths as its arguments, one path per argument, in the pane's folder. */
#ifndef PANTREL_ADDON_API_H
#define PANTREL_ADDON_API_H

#include <stdint.h>

#define PANTREL_ADDON_ENTRY_POINT "process_refs"

#ifdef __cplusplus
extern "C" {
#endif
typedef void (*pantrel_process_refs)(const char* directory, const char* const* paths, int32_t count, void* reserved);
#ifdef __cplusplus
}
#endif

#endif
