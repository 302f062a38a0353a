// The checks before the toolkit starts: whether a session bus answers a new connection, against
// peers on sockets of the test's own; the one line for a missing display; the bounded ratio.
#include "platform/ui/Startup.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What a peer on the bus's socket does with each connection.
enum class Peer {
    kSilent,   // takes it and never writes
    kAuthOnly, // answers the authentication, never Hello
    kAnswers,  // answers the authentication and Hello as a bus daemon does
    kRejects,  // refuses the authentication
};

// One thread serves one connection at a time and holds it open until the object is destroyed. A
// client is thus never told by a closed connection that nothing more will come; it has to time out
// by itself.
class FakeBus {
public:
    FakeBus(Peer peer, const std::string& path, bool abstract) : peer_(peer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, so the copy begins at sun_path[1] and the
        // zeroed struct supplies the byte before it. The path must be shorter than sun_path.
        std::memcpy(where.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        // For an abstract socket every counted byte belongs to the name, so a trailing zero must
        // not be counted. A path "abc" takes 3 bytes plus one in both forms: the leading zero when
        // abstract, the terminator when a file.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) +
                                   path.size() + (abstract ? 0 : 1));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&where), length), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        // Started only after listen(), so a client may connect as soon as the constructor returns.
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeBus() {
        // Serve() looks at this flag between waits of 10 or 20 ms, so the join is short. The
        // listening socket is closed only after the thread has stopped using it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    // Reads until `end` has come or the test is over.
    bool ReadUntil(int c, const std::string& end, std::string& got) {
        // Bytes read by an earlier call stay in `got`. If the client sent its Hello together with
        // the authentication, the second call finds it without reading again.
        while (got.find(end) == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            // The short timeout is there so that stop_ is noticed even when the client sends
            // nothing.
            if (::poll(&p, 1, 20) <= 0) {
                if (stop_) {
                    return false;
                }
                continue;
            }
            char chunk[256];
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            // 0 means the client closed its end.
            if (n <= 0) {
                return false;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int c = ::accept(fd_, nullptr, nullptr);
            std::string got;
            if (peer_ != Peer::kSilent && ReadUntil(c, "\r\n", got)) {
                const std::string reply =
                    peer_ == Peer::kRejects ? "REJECTED EXTERNAL\r\n" : "OK 0123456789abcdef\r\n";
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                // Hello's reply: any message of 16 bytes or more.
                if (peer_ == Peer::kAnswers && ReadUntil(c, "Hello", got)) {
                    const std::string message(32, 'l');
                    ::send(c, message.data(), message.size(), MSG_NOSIGNAL);
                }
            }
            // Closing here at once would turn silence into an end of file, which is a different
            // case for the client.
            while (!stop_) {
                std::this_thread::sleep_for(10ms);
            }
            ::close(c);
        }
    }

    Peer peer_;
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// A refusal counts as an answer because it comes at once: what the check has to find is a peer
// that would keep a client waiting.
TEST(SessionBus, AnswersOnlyWhenThePeerAnswersHello) {
    struct Case {
        const char* what;
        Peer peer;
        bool abstract;
        bool answers;
    };
    const Case cases[] = {
        {"a bus daemon", Peer::kAnswers, false, true},
        {"a bus daemon on an abstract socket", Peer::kAnswers, true, true},
        {"a peer that never writes", Peer::kSilent, false, false},
        {"a peer on an abstract socket that never writes", Peer::kSilent, true, false},
        {"a peer that authenticates and never answers Hello", Peer::kAuthOnly, false, false},
        {"a peer that refuses the authentication: a client fails at once", Peer::kRejects, false,
         true},
    };
    const QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number keeps names apart, since the socket file of an earlier case is still in the
        // directory and bind() would fail on it. Abstract names are outside the directory, so they
        // carry the process id as well.
        const std::string path =
            c.abstract
                ? "kelvara-test-bus-" + std::to_string(::getpid()) + "-" + std::to_string(n++)
                : dir.filePath("bus" + QString::number(n++)).toStdString();
        const FakeBus bus(c.peer, path, c.abstract);
        // The guid is a second key after the comma, so the path has to be cut off there.
        const std::string address =
            std::string(c.abstract ? "unix:abstract=" : "unix:path=") + path + ",guid=0123";
        EXPECT_EQ(ui::SessionBusAnswers(address, 300ms), c.answers);
    }
}

// In the last check %65 is the letter e, which makes the path "silent". Left undecoded, it would
// name no socket and count as answering, so the false result shows that the escape was read.
TEST(SessionBus, AddressesThatTakeNoConnectionCountAsAnswering) {
    const QTemporaryDir dir;
    const std::string missing = dir.filePath("nobody").toStdString();
    EXPECT_TRUE(ui::SessionBusAnswers("unix:path=" + missing, 300ms));
    EXPECT_TRUE(ui::SessionBusAnswers("tcp:host=127.0.0.1,port=9", 300ms));
    EXPECT_TRUE(ui::SessionBusAnswers("", 300ms));
    // The entries in order, as a client tries them: past one that takes no connection, to one
    // that takes it and stays silent.
    const std::string silent = dir.filePath("silent").toStdString();
    // Serve() keeps the first connection until the end. A later one waits in the listen backlog,
    // connected but unanswered, which is the same silence.
    const FakeBus bus(Peer::kSilent, silent, false);
    EXPECT_FALSE(ui::SessionBusAnswers("unix:path=" + missing + ";unix:path=" + silent, 300ms));
    // %XX escapes in a path.
    EXPECT_FALSE(
        ui::SessionBusAnswers("unix:path=" + dir.path().toStdString() + "/sil%65nt", 300ms));
}

TEST(NoDisplay, TheLineNamesThePlatformsTriedAndTheirDisplays) {
    qputenv("DISPLAY", ":99999");
    // The escape byte must come out as the four visible characters \x1b, so that the line cannot
    // send control codes to a terminal.
    qputenv("WAYLAND_DISPLAY", "/run/gone\x1b");
    const QStringList messages = {
        QStringLiteral("qt.qpa.wayland: Failed to create wl_display"),
        QStringLiteral("qt.qpa.plugin: Could not load the Qt platform plugin \"wayland\" in \"\""),
        QStringLiteral("qt.qpa.xcb: could not connect to display :99999"),
        QStringLiteral("qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\" in \"\""),
        QStringLiteral("This application failed to start because no Qt platform plugin could be "
                       "initialized.")};
    EXPECT_EQ(ui::NoDisplayLine(messages).toStdString(),
              "cannot open the window: no Wayland compositor at "
              "WAYLAND_DISPLAY='/run/gone\\x1b'; no X display at DISPLAY=':99999'");
    qunsetenv("DISPLAY");
    // Without messages only the X display is named, although WAYLAND_DISPLAY is still set here.
    EXPECT_EQ(ui::NoDisplayLine({}).toStdString(),
              "cannot open the window: no X display (DISPLAY is not set)");
    EXPECT_EQ(ui::NoDisplayLine({QStringLiteral("qt.qpa.plugin: Could not find the Qt platform "
                                                "plugin \"nope\" in \"\"")})
                  .toStdString(),
              "cannot open the window: no display platform 'nope' (QT_QPA_PLATFORM) could be "
              "started");
    qunsetenv("WAYLAND_DISPLAY");
}

TEST(Scale, RatiosOutsideTheBoundsAreTakenAt100Percent) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with everything, so a test for "too small or too large" alone would let
    // it through.
    for (const double refused : {0.0, -0.0, -1.0, 0.2, 8.5, 1e9, inf, -inf, nan}) {
        EXPECT_EQ(ui::BoundedRatio(refused), 1.0) << refused;
    }
    // Both bounds, 0.25 and 8, are themselves kept.
    for (const double kept : {0.25, 1.0, 1.25, 2.0, 8.0}) {
        EXPECT_EQ(ui::BoundedRatio(kept), kept);
    }
}

} // namespace
