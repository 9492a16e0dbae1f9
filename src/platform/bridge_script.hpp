// The page-side half of the bridge, injected into the window's own pages.
#pragma once

#include <string>
#include <vector>

namespace kolvex {

// The script defining window.__KOLVEX_IPC__ and window.__KOLVEX__ on pages of
// `origins`, carrying the per-process `token`. A listener registered for one
// of `held_events` calls "plugin:event|listen" with the event's name, so the
// shell delivers what it held for the page. The page's __emit(event, payload)
// answers whether any listener took the event.
std::string bridge_script(const std::string& token, const std::vector<std::string>& origins,
                          const std::vector<std::string>& held_events);

}  // namespace kolvex
