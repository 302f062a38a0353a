// The program's command line: it takes no arguments but --help and --version, which answer
// and end the program before any window or sound device is opened.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// The exit status of a command line that names an argument the program does not take.
inline constexpr int kUsageStatus = 2;
// The exit status of --help or --version when their answer cannot be written.
inline constexpr int kOutputErrorStatus = 1;

// The text --help prints.
std::string_view Usage();

// An argument as it is named on standard error: printable ASCII and well-formed UTF-8 as they
// are, every other byte (control characters, C1 controls, bytes that are no UTF-8) as \xHH, so
// that nothing in it reaches the terminal as a control.
std::string Shown(std::string_view argument);

// Looks at the arguments after the program's name (argv[1] to argv[argc - 1]). With none it
// returns nothing: the program starts as usual. --help writes the usage to `out`, --version
// the program's name and version (the first of them decides when both are given); they
// return 0, or write one line to `err` and return kOutputErrorStatus when `out` does not take
// the answer (closed, full). Any other argument writes one line naming the first such to `err`
// (as Shown shows it), then the usage, and returns kUsageStatus.
std::optional<int> Answer(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

} // namespace cli
