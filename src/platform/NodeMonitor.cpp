#include "platform/NodeMonitor.h"

// Placeholder until the inotify service lands.
status_t watch_node(const std::string&, uint32_t, Handler*) { return B_OK; }
status_t stop_watching(Handler*) { return B_OK; }
status_t stop_watching(const std::string&, Handler*) { return B_OK; }
