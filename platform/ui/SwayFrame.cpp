/*
 * Finds how wide a border sway draws around the program's window by asking sway's IPC socket for
 * its tree, without blocking the thread. Query opens a fresh connection, socket notifiers then
 * drive Send and Receive, and the finished reply goes through SwayBorderInTree to Take, which
 * answers with the toolkit's extents plus sway's. Failures on the way call Close and then GiveUp,
 * and one timer limits the whole exchange. A window not yet in the tree starts another timer that
 * asks again through Refresh.
 */
#include "platform/ui/SwayFrame.h"

#include "platform/ui/Scale.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ui {

namespace {

// 6 bytes of magic, 4 of length and 4 of type make the 14; requests and replies share this layout.
constexpr qsizetype kHeaderSize = 14; // "i3-ipc", the payload's length, the message type
constexpr uint32_t kGetTree = 4;
// Asked again this often while sway has not placed the window.
constexpr std::chrono::milliseconds kRetryInterval{50};

// The container of process `pid`: a node whose process is ours, searched depth first.
const QJsonObject* FindPid(const QJsonObject& node, qint64 pid, QJsonObject& found, int depth) {
    // sway's trees are a few levels deep; a deeper one is no tree of sway's.
    if (depth > 64) {
        return nullptr;
    }
    const QJsonValue own = node.value(QLatin1String("pid"));
    if (own.isDouble() && own.toDouble() == static_cast<double>(pid)) {
        // The node is copied out because the objects visited are temporaries of the recursion; a
        // pointer to one would dangle after the return.
        found = node;
        return &found;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        const QJsonArray list = node.value(QLatin1String(children)).toArray();
        for (const QJsonValue child : list) {
            if (FindPid(child.toObject(), pid, found, depth + 1) != nullptr) {
                return &found;
            }
        }
    }
    return nullptr;
}

// A number of a rectangle as a whole number of plausible size, or nothing.
std::optional<qint64> Size(const QJsonObject& rect, const char* key) {
    const QJsonValue v = rect.value(QLatin1String(key));
    if (!v.isDouble()) {
        return std::nullopt;
    }
    const double d = v.toDouble();
    // Fractions are refused rather than rounded, and the limit of a million keeps the cast and the
    // later subtractions far from overflow.
    if (!std::isfinite(d) || std::fabs(d) > 1e6 || d != std::floor(d)) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

} // namespace

SwayBorder SwayBorderInTree(const QByteArray& tree, qint64 pid) {
    const QJsonDocument doc = QJsonDocument::fromJson(tree);
    QJsonObject node;
    if (!doc.isObject() || FindPid(doc.object(), pid, node, 0) == nullptr) {
        return {};
    }
    const QJsonObject outer = node.value(QLatin1String("rect")).toObject();
    const QJsonObject inner = node.value(QLatin1String("window_rect")).toObject();
    const auto ow = Size(outer, "width");
    const auto oh = Size(outer, "height");
    const auto ix = Size(inner, "x");
    const auto iy = Size(inner, "y");
    const auto iw = Size(inner, "width");
    const auto ih = Size(inner, "height");
    // One unusable number spoils the whole border. With all six present, right and bottom are what
    // remains: a container 800 wide holding a window at x 2, 796 wide, has 2 on the left and 800 -
    // 2 - 796 = 2 on the right.
    if (!ow || !oh || !ix || !iy || !iw || !ih) {
        return {SwayBorder::Implausible, {}};
    }
    // The window's rectangle is given relative to its container's.
    const auto border = PlausibleExtents(*ix, *ow - *ix - *iw, *iy, *oh - *iy - *ih);
    if (!border) {
        return {SwayBorder::Implausible, {}};
    }
    return {SwayBorder::Placed, *border};
}

SwayFrame::SwayFrame(QWidget* window, QByteArray socketPath, bool xwayland)
    : WindowFrame(window), path_(std::move(socketPath)), xwayland_(xwayland),
      limit_(new QTimer(this)), retry_(new QTimer(this)) {
    limit_->setSingleShot(true);
    limit_->setInterval(kFrameRequestLimit);
    connect(limit_, &QTimer::timeout, this, [this] {
        Close();
        GiveUp();
    });
    retry_->setSingleShot(true);
    retry_->setInterval(kRetryInterval);
    connect(retry_, &QTimer::timeout, this, &WindowFrame::Refresh);
    // GET_TREE: the header with an empty payload, in the machine's byte order.
    request_ = QByteArray("i3-ipc", 6);
    const uint32_t length = 0;
    request_.append(reinterpret_cast<const char*>(&length), 4);
    request_.append(reinterpret_cast<const char*>(&kGetTree), 4);
}

SwayFrame::~SwayFrame() {
    Close();
}

void SwayFrame::Query() {
    sockaddr_un address{};
    // A path that just fills sun_path is refused too: the zeroed array must keep at least one byte
    // after the copy as the terminator.
    if (path_.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        GiveUp();
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.constData(), static_cast<std::size_t>(path_.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        GiveUp();
        return;
    }
    // The socket is non-blocking, so a connection still under way is no failure; the notifiers
    // carry the exchange on.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN) {
        Close();
        GiveUp();
        return;
    }
    // Nothing of an earlier exchange may remain: Send continues from sent_, and Receive tells
    // header from payload by expected_.
    sent_ = 0;
    reply_.clear();
    expected_ = -1;
    limit_->start();
    readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(readable_, &QSocketNotifier::activated, this, &SwayFrame::Receive);
    connect(writable_, &QSocketNotifier::activated, this, &SwayFrame::Send);
}

void SwayFrame::Send() {
    // The socket may take only part of the request, so each call goes on from sent_. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, request_.constData() + sent_,
                             static_cast<std::size_t>(request_.size() - sent_), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        Close();
        GiveUp();
        return;
    }
    sent_ += n;
    if (sent_ == request_.size()) {
        // An idle socket stays writable, so the notifier would otherwise fire without pause while
        // the reply is awaited.
        writable_->setEnabled(false);
    }
}

// Gathers the reply in two stages, the 14 header bytes and then the payload, never asking for more
// than the current stage lacks. With a payload of 5000 of which 2000 are in, reply_ holds 2014
// bytes and the next read asks for 3000.
void SwayFrame::Receive() {
    // What has come so far; one notification reads at most what one reply may be.
    const qsizetype want =
        expected_ < 0 ? kHeaderSize - reply_.size() : kHeaderSize + expected_ - reply_.size();
    const qsizetype before = reply_.size();
    reply_.resize(before + want);
    const ssize_t n = ::recv(fd_, reply_.data() + before, static_cast<std::size_t>(want), 0);
    if (n <= 0) {
        // Drops the room made for this read, so that the size of reply_ again counts received
        // bytes only.
        reply_.resize(before);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // Closed before the whole reply was in.
        Close();
        GiveUp();
        return;
    }
    reply_.resize(before + n);
    if (expected_ < 0 && reply_.size() == kHeaderSize) {
        if (std::memcmp(reply_.constData(), "i3-ipc", 6) != 0) {
            Close();
            GiveUp();
            return;
        }
        uint32_t length = 0;
        std::memcpy(&length, reply_.constData() + 6, 4);
        // Checked before expected_ is set, since the next call enlarges reply_ by that length.
        if (length > kMaxReplyBytes) {
            DiagnoseOnce(
                saidOversized_,
                QStringLiteral("refusing a reply of %1 bytes from sway's socket").arg(length));
            Close();
            GiveUp();
            return;
        }
        expected_ = length;
    }
    // Tested in the same call that completes the header: an empty payload is finished already, and
    // another read would ask for 0 bytes and take the result for a closed connection.
    if (expected_ >= 0 && reply_.size() == kHeaderSize + expected_) {
        const QByteArray tree = reply_.mid(kHeaderSize);
        Close();
        Take(SwayBorderInTree(tree, QCoreApplication::applicationPid()));
    }
}

void SwayFrame::Take(const SwayBorder& border) {
    const auto toolkit = ToolkitExtents().value_or(FrameExtents{});
    switch (border.kind) {
    case SwayBorder::NotPlaced:
        // Not placed yet: asked again soon, for a few seconds at most.
        if (retries_ > 0) {
            // 60 retries at 50 ms make about 3 seconds, plus the time of the exchanges. The count
            // is not refilled, so it covers the object's whole life; meanwhile the toolkit's
            // extents serve as the answer.
            --retries_;
            retry_->start();
        }
        Answer(toolkit);
        return;
    case SwayBorder::Implausible:
        DiagnoseOnce(saidImplausible_, QStringLiteral("ignoring an implausible border from sway"));
        GiveUp();
        return;
    case SwayBorder::Placed:
        break;
    }
    const double ratio = !xwayland_ && window_->windowHandle() != nullptr
                             ? BoundedRatio(window_->windowHandle()->devicePixelRatio())
                             : 1.0;
    // Each edge is rounded by itself to the nearest pixel: 2 layout pixels at a ratio of 1.25 give
    // 2.5, which becomes 3.
    const auto scaled = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
    Answer({toolkit.left + scaled(border.border.left), toolkit.right + scaled(border.border.right),
            toolkit.top + scaled(border.border.top),
            toolkit.bottom + scaled(border.border.bottom)});
}

void SwayFrame::GiveUp() {
    if (Extents()) {
        NoAnswer();
    } else {
        Answer(ToolkitExtents().value_or(FrameExtents{}));
    }
}

// May be called at any time, also twice or with no exchange open, as the destructor does. The
// retry timer is left alone.
void SwayFrame::Close() {
    limit_->stop();
    // The exchange may end inside a notifier's own signal: each goes once the signal is done.
    for (QSocketNotifier* notifier : {readable_, writable_}) {
        if (notifier != nullptr) {
            // Disabled before the descriptor is closed, so that no notifier watches a number the
            // system may hand out again.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    readable_ = nullptr;
    writable_ = nullptr;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace ui
