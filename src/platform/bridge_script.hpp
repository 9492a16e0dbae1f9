// The page-side half of the bridge, injected into the window's own pages.
#pragma once

#include <string>
#include <vector>

namespace kolvex {

// The script defining window.__KOLVEX_IPC__ and window.__KOLVEX__ on pages of
// `origins`, carrying the per-process `token`.
std::string bridge_script(const std::string& token, const std::vector<std::string>& origins);

}  // namespace kolvex
