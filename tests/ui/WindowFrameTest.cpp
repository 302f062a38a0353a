// The window's frame as the platforms report it, bounded before use, and where the frame goes
// on the screen. sway's border is read here from a socket of the test's own that answers as
// sway does, or slowly, a byte at a time, oversized, with absurd numbers, or not at all; the
// GUI thread's loop must keep running meanwhile.
#include "platform/ui/WindowFrame.h"
#include "platform/ui/Placement.h"
#include "platform/ui/SwayFrame.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One edge out of range refuses all four. The edges are 64-bit so that a value such as 0x80000000,
// 2147483648, arrives as it is instead of wrapping to a negative int.
TEST(PlausibleExtents, EachEdgeWithinZeroTo200) {
    struct Case {
        qint64 l, r, t, b;
        bool plausible;
    };
    const Case cases[] = {
        {1, 1, 20, 1, true},
        {0, 0, 0, 0, true},
        {200, 200, 200, 200, true},
        {201, 0, 0, 0, false},
        {0, 0, 0, -1, false},
        {0x80000000LL, 0, 0, 0, false},
        {0xFFF00000LL, 0, 0, 0, false},
        {504, 504, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << "," << c.r << "," << c.t << "," << c.b);
        const auto e = ui::PlausibleExtents(c.l, c.r, c.t, c.b);
        EXPECT_EQ(e.has_value(), c.plausible);
        // At the upper limit, 200 on each side, the width is 400.
        if (e) {
            EXPECT_EQ(e->Width(), c.l + c.r);
            EXPECT_EQ(e->Height(), c.t + c.b);
        }
    }
}

// The frame is moved back from the right and bottom first, then the left and top edges win. On
// 1280 pixels the rightmost x is 1280 - 1008 = 272; on a height of 600 the lowest y is 600 - 538 =
// 62. On a width of 800 that gives -208, so x becomes the left edge, 0.
TEST(FitFramePosition, MovedIntoTheAvailableAreaNeverResized) {
    struct Case {
        const char* what;
        QSize frame;
        QRect available;
        QPoint expected;
    };
    // The window's frame at (282, 148): 1008 wide, 517 high plus openbox's title bar and
    // border (20 + 1); at 200 % the design's 504 x 517 logical pixels.
    const Case cases[] = {
        {"room enough", {1008, 538}, {0, 0, 1600, 1200}, {282, 148}},
        {"1280x800: 10 pixels too far right", {1008, 538}, {0, 0, 1280, 800}, {272, 148}},
        {"a panel along the top", {1008, 538}, {0, 200, 1600, 1000}, {282, 200}},
        {"a panel at the left and a short screen", {1008, 538}, {300, 0, 1300, 600}, {300, 62}},
        {"wider than the screen: at its left edge", {1008, 538}, {0, 0, 800, 800}, {0, 148}},
        {"200 % on 2560x1440", {504, 538}, {0, 0, 1280, 720}, {282, 148}},
        {"200 % on 2560x1200", {504, 538}, {0, 0, 1280, 600}, {282, 62}},
        {"a second screen to the right", {1008, 538}, {1600, 0, 1280, 800}, {1600, 148}},
        // Areas wider and higher than an int counts, as a toolkit reports for an absurd scale.
        {"an area spanning every int",
         {1008, 538},
         QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX)),
         {282, 148}},
        {"an area from 0 to the largest int",
         {1008, 538},
         QRect(QPoint(0, 0), QPoint(INT_MAX, INT_MAX)),
         {282, 148}},
        {"an area ending at the largest int, the frame past it",
         {1008, 538},
         QRect(QPoint(INT_MAX - 100, INT_MAX - 100), QPoint(INT_MAX, INT_MAX)),
         {INT_MAX - 100, INT_MAX - 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::FitFramePosition({282, 148}, c.frame, c.available), c.expected);
    }
}

// A tree as sway gives it: the output, a workspace, and in its floating nodes a container for
// the process `pid` with the rectangles given as JSON text.
std::string Tree(long pid, const std::string& rect, const std::string& windowRect) {
    // The tiled container of pid 1 is a decoy with rectangles of its own, so taking the first
    // container found would fail. The wanted one is under floating_nodes, which a walk through
    // nodes alone would miss.
    return R"({"type":"root","pid":null,"nodes":[{"type":"output","name":"HEADLESS-1","nodes":[
        {"type":"workspace","nodes":[{"type":"con","pid":1,"rect":{"width":500},
         "window_rect":{"width":500},"nodes":[]}],"floating_nodes":[
        {"type":"floating_con","pid":)" +
           std::to_string(pid) + R"(,"rect":)" + rect + R"(,"window_rect":)" + windowRect +
           R"(,"nodes":[]}]}]}]})";
}

// The numbers are passed as text so that a case can write what no int holds: a fraction, twenty
// digits or a quoted string.
std::string Rect(const std::string& x, const std::string& y, const std::string& w,
                 const std::string& h) {
    return R"({"x":)" + x + R"(,"y":)" + y + R"(,"width":)" + w + R"(,"height":)" + h + "}";
}

// The border is what the container has beyond the window. With 1012 x 519 around 1008 x 517 at (2,
// 0), the left is 2, the right 1012 - 2 - 1008 = 2, the top 0 and the bottom 519 - 517 = 2. A
// container 1000 wide would give a right edge of -10, which is implausible.
TEST(SwayBorderInTree, TheContainersSizeBeyondTheWindowsOwnWhenPlausible) {
    const long me = ::getpid();
    struct Case {
        const char* what;
        std::string tree;
        ui::SwayBorder::Kind kind;
        ui::FrameExtents border;
    };
    // The window's rectangle is relative to its container, so its x and y are the left and top
    // borders.
    const std::string window = Rect("2", "0", "1008", "517");
    const Case cases[] = {
        {"sway's default border",
         Tree(me, Rect("294", "341", "1012", "519"), window),
         ui::SwayBorder::Placed,
         {2, 2, 0, 2}},
        {"no border",
         Tree(me, Rect("0", "0", "1008", "517"), Rect("0", "0", "1008", "517")),
         ui::SwayBorder::Placed,
         {}},
        {"another process's window only",
         Tree(me + 1, Rect("294", "341", "1012", "519"), window),
         ui::SwayBorder::NotPlaced,
         {}},
        {"no tree", "[1, 2", ui::SwayBorder::NotPlaced, {}},
        {"a border of a million pixels",
         Tree(me, Rect("0", "0", "1001012", "519"), window),
         ui::SwayBorder::Implausible,
         {}},
        {"a window wider than its container",
         Tree(me, Rect("0", "0", "1000", "519"), window),
         ui::SwayBorder::Implausible,
         {}},
        {"integers beyond any int",
         Tree(me, Rect("0", "0", "99999999999999999999", "519"), window),
         ui::SwayBorder::Implausible,
         {}},
        {"2^31",
         Tree(me, Rect("0", "0", "2147483648", "519"), Rect("-2147483648", "0", "1008", "517")),
         ui::SwayBorder::Implausible,
         {}},
        {"a fraction",
         Tree(me, Rect("0", "0", "1012.5", "519"), window),
         ui::SwayBorder::Implausible,
         {}},
        {"a string for a width",
         Tree(me, Rect("0", "0", "\"1012\"", "519"), window),
         ui::SwayBorder::Implausible,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = ui::SwayBorderInTree(QByteArray::fromStdString(c.tree), me);
        EXPECT_EQ(found.kind, c.kind);
        // A border is compared only when one was found; the other kinds are told apart by `kind`
        // alone.
        if (c.kind == ui::SwayBorder::Placed) {
            EXPECT_EQ(found.border, c.border);
        }
    }
}

// One connection at a time on a Unix socket, answered in the way given: the reply sway would
// give, or a header that promises `claimed` bytes; written whole, a byte every `pace`, or not
// at all. It serves until it is destroyed.
class FakeSway {
public:
    // The constructor's defaults describe a well-behaved reply, so a case names only what departs
    // from it.
    struct Answer {
        Answer(std::string p, std::optional<uint32_t> c = std::nullopt,
               std::chrono::milliseconds b = 0ms, bool s = false)
            : payload(std::move(p)), claimed(c), pace(b), silent(s) {}
        std::string payload;
        std::optional<uint32_t> claimed; // the header's length when it is not the payload's
        std::chrono::milliseconds pace;
        bool silent;
    };
    explicit FakeSway(Answer answer) : answer_(std::move(answer)) {
        path_ = QDir(dir_.path()).filePath(QStringLiteral("sway-ipc.sock")).toLocal8Bit();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.constData(), static_cast<std::size_t>(path_.size()));
        // On failure no thread is started. ADD_FAILURE only records the error, so the object still
        // exists and its destructor still runs.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            ADD_FAILURE() << "no socket at " << path_.constData();
            return;
        }
        server_ = std::thread([this] { Serve(); });
    }
    ~FakeSway() {
        // Set before the shutdown, which wakes the thread from a blocking accept(). The descriptor
        // is closed after the join, so that its number cannot be reused while the thread still
        // holds it.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // join() throws on a thread that was never started, as after a failed bind.
        if (server_.joinable()) {
            server_.join();
        }
        ::close(listener_);
    }
    const QByteArray& Path() const { return path_; }
    int Requests() const { return requests_; }

private:
    void Serve() {
        while (!stop_) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            // The i3 IPC header is 14 bytes: the magic "i3-ipc" at 0, the payload's length at 6
            // and the message type at 10, both 4 bytes in the host's byte order.
            std::array<char, 14> header{};
            std::size_t got = 0;
            // A stream socket may deliver the header in pieces.
            while (got < header.size()) {
                const ssize_t n = ::recv(c, header.data() + got, header.size() - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            uint32_t type = 0;
            std::memcpy(&type, header.data() + 10, 4);
            // Only a complete and well-formed request is counted, and it is counted before the
            // reply goes out, so a client that has its answer finds the count up to date.
            if (got == header.size() && std::memcmp(header.data(), "i3-ipc", 6) == 0 && type == 4) {
                ++requests_;
            }
            Reply(c, header);
            ::close(c);
        }
    }
    void Reply(int c, std::array<char, 14> header) {
        // This wait ends when the client closes its end or sends more; stop_ does not interrupt
        // it. The client must therefore be gone before this object is destroyed, or the join would
        // wait on.
        if (answer_.silent) {
            char byte;
            ::recv(c, &byte, 1, 0); // until the client gives up
            return;
        }
        const uint32_t size =
            answer_.claimed.value_or(static_cast<uint32_t>(answer_.payload.size()));
        // The request's own magic and type are sent back; only the length is replaced.
        std::memcpy(header.data() + 6, &size, 4);
        std::string all(header.data(), header.size());
        all += answer_.payload;
        // Spaces follow the payload, so a client that believes the claim has something to go on
        // reading. They stop at 4 MiB: for a claim of 64 MiB the server does not build the whole
        // reply.
        if (answer_.claimed && *answer_.claimed > answer_.payload.size()) {
            all.append(std::min<std::size_t>(*answer_.claimed, 4u << 20), ' ');
        }
        // MSG_NOSIGNAL matters because the client may hang up in the middle of a reply. The send
        // then fails, where SIGPIPE would end the test process.
        if (answer_.pace == 0ms) {
            ::send(c, all.data(), all.size(), MSG_NOSIGNAL);
            return;
        }
        for (const char byte : all) {
            // Checked for each byte, so the destructor waits for one pace at most and not for the
            // rest of the reply.
            if (stop_ || ::send(c, &byte, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            std::this_thread::sleep_for(answer_.pace);
        }
    }

    // Declared first, so the directory outlives the other members.
    QTemporaryDir dir_;
    QByteArray path_;
    Answer answer_;
    int listener_ = -1;
    // The constructor's body starts the thread, by which time stop_ and requests_, declared below,
    // are initialised.
    std::thread server_;
    std::atomic<bool> stop_{false};
    // Atomic because the test reads it while the server thread may be counting.
    std::atomic<int> requests_{0};
};

struct Outcome {
    std::optional<ui::FrameExtents> extents;
    std::chrono::milliseconds took{0};
    std::chrono::milliseconds longestStall{0}; // the loop's longest time between two ticks
};

// Asks for the frame through `sway` and runs the loop until the source's answer (or 3 s),
// timing a 5 ms tick meanwhile.
Outcome AskSway(const FakeSway& sway) {
    QWidget window;
    // Declared after the window, so it is destroyed before the widget it points to. It is also
    // gone before the caller's FakeSway, whose thread may be waiting for this connection to close.
    ui::SwayFrame frame(&window, sway.Path());
    bool answered = false;
    // Connected before Refresh(), so that no answer can be missed.
    QObject::connect(&frame, &ui::WindowFrame::Changed, [&] { answered = true; });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 stall = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A blocked loop cannot deliver the tick, so the gap shows the blocking: ticks at 5, 10
        // and 140 ms give a stall of 130.
        stall = std::max(stall, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(5);
    frame.Refresh();
    // The 3 s limit is above every case's `within`, so a late answer is reported with its time,
    // and one that never comes cannot hang the test.
    while (!answered && clock.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return {frame.Extents(), std::chrono::milliseconds(clock.elapsed()),
            std::chrono::milliseconds(stall)};
}

// Failures must end in an answer too: the extents are then present and zero. The slow and silent
// cases get 1.5 s, as only the client's time limit ends them. A bad length or an absurd border can
// be refused as soon as it is read, hence 500 ms.
TEST(SwayFrame, ReadsTheBorderWithoutHoldingTheLoop) {
    const std::string tree =
        Tree(::getpid(), Rect("294", "341", "1012", "519"), Rect("2", "0", "1008", "517"));
    struct Case {
        const char* what;
        FakeSway::Answer answer;
        ui::FrameExtents expected; // the toolkit's frame (none here) plus sway's border
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        {"at once", {tree}, {2, 2, 0, 2}, 500ms},
        {"slowly: a byte every 5 ms, 2 s in all", {tree, std::nullopt, 5ms}, {}, 1500ms},
        {"a byte at a time, the header only in the time limit",
         {tree, std::nullopt, 100ms},
         {},
         1500ms},
        {"a reply of 64 MiB claimed", {tree, 64u << 20}, {}, 500ms},
        {"a reply of 4 GiB claimed", {tree, 0xFFFFFFFFu}, {}, 500ms},
        {"silent", {"", std::nullopt, 0ms, true}, {}, 1500ms},
        {"a border of a million pixels",
         {Tree(::getpid(), Rect("0", "0", "1001012", "519"), Rect("2", "0", "1008", "517"))},
         {},
         500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSway sway(c.answer);
        const Outcome o = AskSway(sway);
        // Must be an ASSERT, as the next check dereferences the optional.
        ASSERT_TRUE(o.extents.has_value()) << "no answer within " << o.took.count() << " ms";
        EXPECT_EQ(*o.extents, c.expected);
        EXPECT_LE(o.took, c.within);
        // The loop went on meanwhile: no stall of more than a few frames.
        EXPECT_LT(o.longestStall, 100ms);
        // A failed or refused reply must not make the client ask again.
        EXPECT_EQ(sway.Requests(), 1);
    }
}

TEST(SwayFrame, NoSocketIsNoBorder) {
    QWidget window;
    ui::SwayFrame frame(&window, "/nonexistent/sway-ipc.sock");
    frame.Refresh();
    QElapsedTimer clock;
    clock.start();
    // The extents are polled rather than the signal awaited, so an answer given inside Refresh()
    // counts as well.
    while (!frame.Extents() && clock.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // An empty optional does not equal a FrameExtents, so this requires an answer and not merely
    // the absence of a border.
    EXPECT_EQ(frame.Extents(), ui::FrameExtents{});
}

// Refresh() is called far more often than a frame lasts, and the calls have to be merged into few
// requests without the border being lost.
TEST(SwayFrame, AFloodOfChangesCostsOneRequestPerFrame) {
    FakeSway sway(FakeSway::Answer(
        Tree(::getpid(), Rect("294", "341", "1012", "519"), Rect("2", "0", "1008", "517"))));
    QWidget window;
    ui::SwayFrame frame(&window, sway.Path());
    QElapsedTimer clock;
    clock.start();
    // A change every millisecond for half a second.
    while (clock.elapsed() < 500) {
        frame.Refresh();
        // Replies are handled only while events run; without this the loop would ask and never
        // learn the answer.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(1ms);
    }
    // The time really taken sets the limit, since a slow machine may overrun the 500 ms.
    const qint64 took = clock.elapsed();
    EXPECT_EQ(frame.Extents(), (ui::FrameExtents{2, 2, 0, 2}));
    // One request for each 16 ms, with 2 to spare for the start and the end: after 500 ms that is
    // 31 + 2 = 33.
    EXPECT_LE(sway.Requests(), took / 16 + 2);
    // At least two, so that merging the calls cannot mean dropping every change after the first.
    EXPECT_GE(sway.Requests(), 2);
}

} // namespace
