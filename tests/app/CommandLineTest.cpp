/*
 * Checks how the program answers its command line: the status, and the exact text on standard
 * output and standard error. Ask runs cli::Answer in-process on two temporary files and ReadBack
 * turns each into a string, so the tests compare whole outputs. The write-failure test calls
 * cli::Answer directly, because it needs an output stream that refuses data.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// An empty status means there was nothing to answer and the program should start.
struct Answered {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Rewinding is needed because f still stands at the end of what was written, and a stream must be
// repositioned between writing and reading. Closes f, so the caller must not use it afterwards.
std::string ReadBack(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char chunk[256];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(f);
    return text;
}

// Puts the program name in front, as in argv, so Ask({"--help"}) passes a count of 2. No null
// pointer follows the last argument; the count alone marks the end.
Answered Ask(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "kelvara");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Answered a;
    a.status = cli::Answer(static_cast<int>(arguments.size()), arguments.data(), out, err);
    a.out = ReadBack(out);
    a.err = ReadBack(err);
    return a;
}

const std::string usage(cli::Usage());

TEST(CommandLine, WithoutArgumentsTheProgramStartsAsUsual) {
    const Answered a = Ask({});
    EXPECT_FALSE(a.status.has_value());
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err, "");
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    struct Case {
        std::vector<const char*> arguments;
        std::string out;
    };
    const std::string version = std::string("kelvara ") + KELVARA_VERSION + "\n";
    // With several known arguments the first decides: --help before --version gives the usage
    // alone.
    const Case cases[] = {
        {{"--help"}, usage},
        {{"--version"}, version},
        {{"--help", "--version"}, usage},
        {{"--version", "--help"}, version},
        {{"--version", "--version"}, version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const Answered a = Ask(c.arguments);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.out, c.out);
        EXPECT_EQ(a.err, "");
    }
    // Pins the usage's first line to a literal, since the cases above compare it only with itself.
    // rfind from position 0 can match only at the start.
    EXPECT_EQ(usage.rfind("Usage: kelvara [--help | --version]\n", 0), 0u) << usage;
}

TEST(CommandLine, AnyOtherArgumentIsNamedWithTheUsageAndStatus2) {
    struct Case {
        std::vector<const char*> arguments;
        const char* named;
    };
    // Matching is exact, and one unknown argument outweighs a known one before it. The first
    // unknown is named: -platform, not xcb.
    const Case cases[] = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"-h"}, "-h"},
        {{"--HELP"}, "--HELP"},
        {{"--help=yes"}, "--help=yes"},
        {{"help"}, "help"},
        {{""}, ""},
        {{"--help", "sound.wav"}, "sound.wav"},
        {{"-platform", "xcb"}, "-platform"},
        {{"--version", "-", "--help"}, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const Answered a = Ask(c.arguments);
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.out, "");
        EXPECT_EQ(a.err, std::string("kelvara: unknown argument '") + c.named + "'\n" + usage);
    }
}

// An answer that cannot be written is a failure: one line on standard error, status 1.
TEST(CommandLine, HelpAndVersionFailWhenTheirAnswerCannotBeWritten) {
    for (const char* asked : {"--help", "--version"}) {
        SCOPED_TRACE(asked);
        // /dev/full opens normally but fails writes with ENOSPC. Buffering can delay that error
        // until a flush, so Answer must flush before choosing its status.
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::FILE* err = std::tmpfile();
        const char* arguments[] = {"kelvara", asked};
        EXPECT_EQ(cli::Answer(2, arguments, full, err), 1);
        std::fclose(full);
        const std::string line = ReadBack(err);
        EXPECT_EQ(line.rfind("kelvara: cannot write the ", 0), 0u) << line;
        EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
        // The first newline is also the last character, hence exactly one line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

TEST(CommandLine, AnUnknownArgumentIsShownWithItsControlsEscaped) {
    struct Case {
        std::string argument;
        std::string shown;
    };
    // Literals are split before 31m because a hex escape would otherwise swallow the digits.
    const Case cases[] = {
        {"\x1b[2J\x1b]0;owned\a", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"a\tb\rc\nd", "a\\x09b\\x0dc\\x0ad"},
        {"\x7f", "\\x7f"},
        {"caf\xc3\xa9 \xe2\x99\xaa", "caf\xc3\xa9 \xe2\x99\xaa"}, // UTF-8 stays
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b"
         "31m"}, // C1 CSI
        {"\x9b"
         "31m",
         "\\x9b"
         "31m"},                                   // 8-bit CSI
        {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", // overlong, surrogate, past U+10FFFF
         "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
        {"\xe2\x99", "\\xe2\\x99"}, // cut short
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const Answered a = Ask({c.argument.c_str()});
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.err, "kelvara: unknown argument '" + c.shown + "'\n" + usage);
    }
}

} // namespace
