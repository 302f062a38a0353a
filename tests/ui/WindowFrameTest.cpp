// sway's border around the program's window, read through sway's IPC socket: here a socket of
// the test's own that answers as sway does (or does not answer at all).
#include "platform/ui/WindowFrame.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// One connection on a Unix socket: reads one request, checks that it is sway's GET_TREE (the
// magic "i3-ipc", an empty payload, type 4) and writes `reply` (or nothing, when it is empty,
// holding the connection open until the client gives up).
class FakeSway {
public:
    explicit FakeSway(std::string reply) : reply_(std::move(reply)) {
        path_ = QDir(dir_.path()).filePath(QStringLiteral("sway-ipc.sock")).toLocal8Bit();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.constData(), path_.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            ADD_FAILURE() << "no socket at " << path_.constData();
            return;
        }
        server_ = std::thread([this] { Serve(); });
    }
    ~FakeSway() {
        if (server_.joinable()) {
            server_.join();
        }
        ::close(listener_);
    }
    const QByteArray& Path() const { return path_; }
    bool RequestWasGetTree() {
        if (server_.joinable()) {
            server_.join();
        }
        return getTree_;
    }

private:
    void Serve() {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) {
            return;
        }
        std::array<char, 14> header{};
        std::size_t got = 0;
        while (got < header.size()) {
            const ssize_t n = ::recv(c, header.data() + got, header.size() - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        uint32_t length = 1;
        uint32_t type = 0;
        std::memcpy(&length, header.data() + 6, 4);
        std::memcpy(&type, header.data() + 10, 4);
        getTree_ = got == header.size() && std::memcmp(header.data(), "i3-ipc", 6) == 0 &&
                   length == 0 && type == 4;
        if (reply_.empty()) {
            // Silent: the client's time limit ends the exchange.
            char byte;
            ::recv(c, &byte, 1, 0);
        } else {
            const auto size = static_cast<uint32_t>(reply_.size());
            std::memcpy(header.data() + 6, &size, 4);
            ::send(c, header.data(), header.size(), MSG_NOSIGNAL);
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }

    QTemporaryDir dir_;
    QByteArray path_;
    std::string reply_;
    int listener_ = -1;
    std::thread server_;
    bool getTree_ = false;
};

// A tree as sway gives it: the output, a workspace, and in its floating nodes a container for
// the process `pid`, `outer` wide with sway's border, the window inside `inner` wide.
std::string Tree(long pid, int outer, int inner) {
    return R"({"type":"root","pid":null,"nodes":[{"type":"output","name":"HEADLESS-1","nodes":[
        {"type":"workspace","nodes":[{"type":"con","pid":1,"rect":{"width":500},
         "window_rect":{"width":500},"nodes":[]}],"floating_nodes":[
        {"type":"floating_con","pid":)" +
           std::to_string(pid) + R"(,"rect":{"x":294,"y":341,"width":)" + std::to_string(outer) +
           R"(,"height":519},"window_rect":{"x":2,"y":0,"width":)" + std::to_string(inner) +
           R"(,"height":517},"nodes":[]}]}]}]})";
}

TEST(SwayBorderWidth, IsTheContainersWidthBeyondTheWindowsOwn) {
    struct Case {
        const char* what;
        long pid;
        int outer;
        int inner;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"sway's default border", ::getpid(), 1012, 1008, 4},
        {"a wider border", ::getpid(), 1018, 1008, 10},
        {"no border", ::getpid(), 1008, 1008, 0},
        {"not placed yet: another process's window only", ::getpid() + 1, 1012, 1008, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSway sway(Tree(c.pid, c.outer, c.inner));
        EXPECT_EQ(ui::SwayBorderWidth(sway.Path()), c.expected);
        EXPECT_TRUE(sway.RequestWasGetTree());
    }
}

TEST(SwayBorderWidth, NothingToGoByWithoutAnAnswer) {
    // No socket there at all.
    EXPECT_EQ(ui::SwayBorderWidth("/nonexistent/sway-ipc.sock"), 0);
    // A compositor that takes the request and does not answer: given up on after its limit.
    FakeSway silent("");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ui::SwayBorderWidth(silent.Path()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
