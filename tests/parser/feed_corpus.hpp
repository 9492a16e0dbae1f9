// The packaged feed test corpus (golang-github-mmcdole-gofeed-dev): feeds of
// every format, with their expected readings beside them.
#pragma once

#include <filesystem>

namespace kolvex::parser {

inline const std::filesystem::path kFeedCorpus = "/usr/share/gocode/src/github.com/mmcdole/gofeed/testdata";

}  // namespace kolvex::parser
