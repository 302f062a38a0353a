/*
 * Decides whether the program starts or ends at its command line. Answer checks the arguments
 * before it writes to `out`, and its result is either an exit status or nothing, which means carry
 * on. An argument it rejects goes through Shown, which walks the bytes and lets PrintableSequence
 * judge those from 0x80 up. No state is kept between calls.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cstring>
#include <string>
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

namespace {

void AppendEscaped(std::string& shown, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xf];
}

// The length of the UTF-8 sequence that starts `text` when it is well formed and encodes a
// character a terminal prints (not a C1 control, U+0080 to U+009F); 0 otherwise.
std::size_t PrintableSequence(std::string_view text) {
    // Reads the first byte unchecked, so `text` must not be empty; Shown calls this only with i
    // inside the argument.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t code = 0;
    // 0x80 to 0xbf only continue a sequence, 0xc0 and 0xc1 could only start overlong forms, and
    // leads above 0xf4 would pass U+10FFFF: all of them fall through to 0.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        code = (code << 6) | (next & 0x3fu);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are not characters.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // e0 80 af decodes to 0x2f, below 0x800, and c2 9b to U+009B; both are refused.
    if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
        (code >= 0x80 && code <= 0x9f)) {
        return 0;
    }
    return length;
}

} // namespace

std::string Shown(std::string_view argument) {
    std::string shown;
    // Each branch advances i by what it consumed, at least one byte, so the loop ends.
    for (std::size_t i = 0; i < argument.size();) {
        const auto byte = static_cast<unsigned char>(argument[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length =
                       byte >= 0x80 ? PrintableSequence(argument.substr(i)) : 0;
                   length > 0) {
            shown.append(argument.substr(i, length));
            i += length;
        } else {
            // Only one byte is given up, so what follows a broken lead is judged afresh: c3 41
            // shows as \xc3A.
            AppendEscaped(shown, byte);
            ++i;
        }
    }
    return shown;
}

std::optional<int> Answer(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc <= 1) {
        return std::nullopt;
    }
    std::string_view asked;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty argument, which is then rejected as unknown.
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (argument != "--help" && argument != "--version") {
            const std::string shown = Shown(argument);
            std::fprintf(err, "kelvara: unknown argument '%s'\n", shown.c_str());
            std::fprintf(err, "%.*s", static_cast<int>(Usage().size()), Usage().data());
            std::fflush(err);
            return kUsageStatus;
        }
        if (asked.empty()) {
            asked = argument;
        }
    }
    // Cleared so that an old error is not reported as the cause below.
    errno = 0;
    if (asked == "--help") {
        std::fprintf(out, "%.*s", static_cast<int>(Usage().size()), Usage().data());
    } else {
        std::fprintf(out, "kelvara %s\n", KELVARA_VERSION);
    }
    // The flush brings out errors that buffering would hide; ferror also catches one from the
    // print itself.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        // Saved first, since printing to `err` may change errno.
        const int cause = errno;
        std::fprintf(err, "kelvara: cannot write the %s to standard output%s%s\n",
                     asked == "--help" ? "help" : "version", cause != 0 ? ": " : "",
                     cause != 0 ? std::strerror(cause) : "");
        std::fflush(err);
        return kOutputErrorStatus;
    }
    return 0;
}

} // namespace cli
