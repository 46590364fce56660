// The page the watcher's endpoint answers on `/`: a person who opens the
// address in a browser, as exporters let them, finds the watcher's name
// and version and a link to each page it serves.
//
// It is HTML in UTF-8, made from the figures of one scrape (metrics.h),
// so that it can grow into a view of the fleet without a second source.
// Its links are relative, so that they hold behind a proxy that serves the
// watcher under a path of its own.

#pragma once

#include <string>

#include "cmd/watch/core/metrics.h"

namespace emu {

// The landing page of `m`'s watcher.
std::string landingPage(const WatchMetrics& m);

}  // namespace emu
