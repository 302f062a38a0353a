// The program's command line: it takes no arguments but --help and --version, which answer
// and end the program before any window or sound device is opened.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace cli {

// The exit status of a command line that names an argument the program does not take.
inline constexpr int kUsageStatus = 2;

// The text --help prints.
std::string_view Usage();

// Looks at the arguments after the program's name (argv[1] to argv[argc - 1]). With none it
// returns nothing: the program starts as usual. --help writes the usage to `out`, --version
// the program's name and version (the first of them decides when both are given); they
// return 0. Any other argument writes one line naming the first such to `err`, then the usage,
// and returns kUsageStatus.
std::optional<int> Answer(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

} // namespace cli
