#include "platform/ui/Startup.h"

#include "platform/messages/Diagnostic.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace ui {

namespace {

// A variable's value in quotes, its control characters and bytes past ASCII as \xHH.
QString Quoted(const QByteArray& value) {
    QString shown;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7f
                     ? QString(QLatin1Char(c))
                     : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

} // namespace

// ---- Scale variables ----------------------------------------------------------------------

namespace {

// A factor as the toolkit reads it, when it is a plain number within the bounds.
bool UsableFactor(const QByteArray& text) {
    bool ok = false;
    const double factor = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(factor) && factor >= kMinScale && factor <= kMaxScale;
}

// QT_SCREEN_SCALE_FACTORS: factors separated by ';' or ',', each alone or after a screen's
// name and '='.
bool UsableScreenFactors(const QByteArray& text) {
    const QByteArray separated = QByteArray(text).replace(',', ';');
    for (const QByteArray& entry : separated.split(';')) {
        if (entry.trimmed().isEmpty()) {
            continue;
        }
        const qsizetype equals = entry.lastIndexOf('=');
        if (!UsableFactor(equals < 0 ? entry : entry.mid(equals + 1))) {
            return false;
        }
    }
    return true;
}

// QT_FONT_DPI: the screens' logical dots per inch, of which the toolkit makes its scale (96
// is 100 %).
bool UsableFontDpi(const QByteArray& text) {
    bool ok = false;
    const int dpi = text.trimmed().toInt(&ok);
    return ok && dpi >= kMinScale * kBaseDpi && dpi <= kMaxScale * kBaseDpi;
}

void Refuse(const char* name, const QByteArray& value, const QString& what) {
    messages::PrintDiagnostic(
        QStringLiteral("ignoring %1=%2: not %3").arg(QLatin1String(name), Quoted(value), what));
    qunsetenv(name);
}

QString ScaleRange() {
    return QStringLiteral("a scale between %1 and %2").arg(kMinScale).arg(kMaxScale);
}

} // namespace

void RefuseUnusableScales() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        const QByteArray value = qgetenv("QT_SCALE_FACTOR");
        if (!UsableFactor(value)) {
            Refuse("QT_SCALE_FACTOR", value, ScaleRange());
        }
    }
    if (qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS")) {
        const QByteArray value = qgetenv("QT_SCREEN_SCALE_FACTORS");
        if (!UsableScreenFactors(value)) {
            Refuse("QT_SCREEN_SCALE_FACTORS", value, ScaleRange());
        }
    }
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        const QByteArray value = qgetenv("QT_FONT_DPI");
        if (!UsableFontDpi(value)) {
            Refuse("QT_FONT_DPI", value,
                   QStringLiteral("a whole number of dots per inch between %1 and %2")
                       .arg(kMinScale * kBaseDpi)
                       .arg(kMaxScale * kBaseDpi));
        }
    }
}

std::optional<double> UnusableScreenScale() {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const double ratio = screen->devicePixelRatio();
        if (BoundedRatio(ratio) != ratio) {
            return ratio;
        }
    }
    return std::nullopt;
}

void TurnScalingOff(double refused) {
    messages::PrintDiagnostic(
        QStringLiteral("ignoring a screen scale of %1 (from the display's settings or "
                       "the scale variables together): not %2; the window is shown "
                       "at 100 %")
            .arg(refused)
            .arg(ScaleRange()));
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI"}) {
        qunsetenv(name);
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

// ---- Session bus --------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// A D-Bus address value with its %XX escapes undone.
std::string Unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const std::string hex(value.substr(i + 1, 2));
            char* end = nullptr;
            const long byte = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// The socket address of one "unix:" entry of a bus address, when it names a path or an
// abstract name.
bool UnixSocketAddress(std::string_view entry, sockaddr_un& where, socklen_t& length) {
    if (entry.substr(0, 5) != "unix:") {
        return false;
    }
    std::string_view rest = entry.substr(5);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = pair.substr(0, equals);
        const bool abstract = key == "abstract";
        if (key != "path" && !abstract) {
            continue;
        }
        const std::string name = Unescaped(pair.substr(equals + 1));
        const std::size_t offset = abstract ? 1 : 0;
        if (name.empty() || name.size() + offset >= sizeof where.sun_path) {
            return false;
        }
        std::memset(&where, 0, sizeof where);
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path + offset, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                        (abstract ? 0 : 1));
        return true;
    }
    return false;
}

// The bus daemon's Hello call, the first message of every client, marshalled by hand (little
// endian, no body).
std::string HelloMessage() {
    std::string m = {'l', 1, 0, 1};
    const auto u32 = [&m](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    const auto pad = [&m](std::size_t to) {
        while (m.size() % to != 0) {
            m += '\0';
        }
    };
    u32(0); // body length
    u32(1); // serial
    u32(0); // the header fields' length, set below
    const auto field = [&](char code, char type, std::string_view value) {
        pad(8);
        m += code;
        m += '\1';
        m += type;
        m += '\0';
        u32(static_cast<uint32_t>(value.size()));
        m.append(value);
        m += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    const auto fields = static_cast<uint32_t>(m.size() - 16);
    for (int i = 0; i < 4; ++i) {
        m[static_cast<std::size_t>(12 + i)] = static_cast<char>((fields >> (8 * i)) & 0xff);
    }
    pad(8);
    return m;
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for `events` on `fd` until `deadline`; false at the deadline or on an error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return (p.revents & events) != 0;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Reads until `done` says the text so far is complete, the peer closes, or the deadline.
// Returns what came, and whether it came complete.
template <class Done>
bool ReceiveUntil(int fd, std::string& got, Done done, Clock::time_point deadline) {
    while (!done(got)) {
        if (!WaitFor(fd, POLLIN, deadline)) {
            return false;
        }
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
            if (got.size() > 65536) {
                return true; // it answers, if not in our tongue
            }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return true; // closed: a client fails at once too
        }
    }
    return true;
}

enum class Verdict { kAnswers, kSilent, kNoConnection };

Verdict Try(const sockaddr_un& where, socklen_t length, Clock::time_point deadline) {
    const Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0) {
        return Verdict::kNoConnection;
    }
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            return Verdict::kNoConnection;
        }
        if (!WaitFor(s.fd(), POLLOUT, deadline)) {
            return Verdict::kSilent;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return Verdict::kNoConnection;
        }
    }
    // The authentication: the credentials byte, then EXTERNAL with the user's id in hex.
    std::string auth(1, '\0');
    auth += "AUTH EXTERNAL ";
    for (const char c : std::to_string(::getuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        auth += hex;
    }
    auth += "\r\n";
    if (!SendAll(s.fd(), auth, deadline)) {
        return Verdict::kSilent;
    }
    std::string reply;
    const auto line = [](const std::string& got) { return got.find("\r\n") != std::string::npos; };
    if (!ReceiveUntil(s.fd(), reply, line, deadline)) {
        return Verdict::kSilent;
    }
    if (reply.rfind("OK ", 0) != 0) {
        return Verdict::kAnswers; // refused: the toolkit's connection fails at once too
    }
    if (!SendAll(s.fd(), "BEGIN\r\n" + HelloMessage(), deadline)) {
        return Verdict::kSilent;
    }
    // The reply's fixed header is 16 bytes; the daemon's answer to Hello is the first message.
    std::string hello;
    const auto header = [](const std::string& got) { return got.size() >= 16; };
    return ReceiveUntil(s.fd(), hello, header, deadline) ? Verdict::kAnswers : Verdict::kSilent;
}

} // namespace

bool SessionBusAnswers(std::string_view address, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    // The entries are tried in order, as a client tries them, until one takes the connection.
    while (!address.empty()) {
        const std::size_t semicolon = address.find(';');
        const std::string_view entry = address.substr(0, semicolon);
        address = semicolon == std::string_view::npos ? std::string_view()
                                                      : address.substr(semicolon + 1);
        sockaddr_un where{};
        socklen_t length = 0;
        if (!UnixSocketAddress(entry, where, length)) {
            if (!entry.empty()) {
                return true; // a kind of address tried only by the client itself
            }
            continue;
        }
        switch (Try(where, length, deadline)) {
        case Verdict::kAnswers:
            return true;
        case Verdict::kSilent:
            return false;
        case Verdict::kNoConnection:
            break;
        }
    }
    return true;
}

void AvoidSilentSessionBus() {
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        // Without the variable the bus library takes the user's bus in the runtime folder,
        // where there is one.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            return;
        }
        address = "unix:path=" + runtime + "/bus";
    }
    if (SessionBusAnswers(
            std::string_view(address.constData(), static_cast<std::size_t>(address.size())),
            kSessionBusLimit)) {
        return;
    }
    messages::PrintDiagnostic(
        QStringLiteral("the session bus does not answer within %1 ms: going on "
                       "without it, so screen readers do not see the window")
            .arg(kSessionBusLimit.count()));
    // An address no client can connect to fails at once: the toolkit goes on without the bus.
    // Unset, the variable would send the bus library to its defaults, which may name the same
    // silent bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvara-no-session-bus");
}

// ---- No display ---------------------------------------------------------------------------

namespace {

QtMessageHandler passOnTo = nullptr;
QStringList held;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        // Passed on once the toolkit runs; without a display it is replaced by one line.
        held.append(qFormatLogMessage(type, context, message));
        return;
    }
    if (!message.contains(QLatin1String("platform plugin"))) {
        // Another fatal error: told as the toolkit tells it, which then aborts.
        detail::PassOnToolkitMessages();
        if (passOnTo != nullptr) {
            passOnTo(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        }
        return;
    }
    held.append(message);
    messages::PrintDiagnostic(NoDisplayLine(held));
    std::fflush(stderr);
    std::_Exit(kNoDisplayStatus);
}

// The platform names in the toolkit's "Could not load (find) the Qt platform plugin "NAME""
// lines, in the order it tried them.
QStringList TriedPlatforms(const QStringList& messages) {
    QStringList tried;
    for (const QString& m : messages) {
        const qsizetype at = m.indexOf(QLatin1String("the Qt platform plugin \""));
        if (at < 0) {
            continue;
        }
        const qsizetype from = at + qsizetype(std::strlen("the Qt platform plugin \""));
        const qsizetype to = m.indexOf(QLatin1Char('"'), from);
        if (to > from && !tried.contains(m.mid(from, to - from))) {
            tried.append(m.mid(from, to - from));
        }
    }
    return tried;
}

QString Missing(const QString& platform) {
    if (platform == QLatin1String("xcb")) {
        const QByteArray display = qgetenv("DISPLAY");
        return display.isEmpty()
                   ? QStringLiteral("no X display (DISPLAY is not set)")
                   : QStringLiteral("no X display at DISPLAY=%1").arg(Quoted(display));
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        return display.isEmpty()
                   ? QStringLiteral("no Wayland compositor at wayland-0 (WAYLAND_DISPLAY is not "
                                    "set)")
                   : QStringLiteral("no Wayland compositor at WAYLAND_DISPLAY=%1")
                         .arg(Quoted(display));
    }
    return QStringLiteral("no display platform '%1' (QT_QPA_PLATFORM) could be started")
        .arg(platform);
}

} // namespace

QString NoDisplayLine(const QStringList& toolkitMessages) {
    QStringList tried = TriedPlatforms(toolkitMessages);
    if (tried.isEmpty()) {
        tried.append(QStringLiteral("xcb"));
    }
    QStringList missing;
    for (const QString& platform : tried) {
        missing.append(Missing(platform));
    }
    return QStringLiteral("cannot open the window: ") + missing.join(QStringLiteral("; "));
}

namespace detail {

void HoldToolkitMessages() {
    held.clear();
    passOnTo = qInstallMessageHandler(&WhileStarting);
}

void PassOnToolkitMessages() {
    qInstallMessageHandler(passOnTo);
    const QStringList messages = std::exchange(held, {});
    for (const QString& m : messages) {
        std::fprintf(stderr, "%s\n", qPrintable(m));
    }
    std::fflush(stderr);
}

} // namespace detail

} // namespace ui
