/*
 * Validates the arguments in a first pass and writes the answer only afterwards, so the caller
 * gets either an exit status or, with no arguments, an empty optional.
 */
#include "app/CommandLine.h"

#include <string_view>

#ifndef KELVARA_VERSION
#error "KELVARA_VERSION must be defined by the build"
#endif

namespace cli {

std::string_view Usage() {
    return "Usage: kelvara [--help | --version]\n"
           "Shows the live waveform and spectrum of the default sound input.\n"
           "\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "\n"
           "Without arguments it opens its window and records until the window is closed.\n";
}

std::optional<int> Answer(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc <= 1) {
        return std::nullopt;
    }
    std::string_view asked;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty argument, which matches neither option and is refused
        // as unknown.
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (argument != "--help" && argument != "--version") {
            std::fprintf(err, "kelvara: unknown argument '%.*s'\n",
                         static_cast<int>(argument.size()), argument.data());
            std::fprintf(err, "%.*s", static_cast<int>(Usage().size()), Usage().data());
            std::fflush(err);
            return kUsageStatus;
        }
        // Later arguments are still checked: `--help --bogus` writes nothing to `out` and returns
        // 2.
        if (asked.empty()) {
            asked = argument;
        }
    }
    if (asked == "--help") {
        std::fprintf(out, "%.*s", static_cast<int>(Usage().size()), Usage().data());
    } else {
        // Only --version can remain here, since argc exceeds 1 and the loop returned on anything
        // else.
        std::fprintf(out, "kelvara %s\n", KELVARA_VERSION);
    }
    std::fflush(out);
    return 0;
}

} // namespace cli
