// Counts the blocks a running program hands to its block handler, for the measuring scripts:
// preloaded into the program (LD_PRELOAD), it sees every event the program posts through
// QCoreApplication::postEvent, and counts the MM_WIM_DATA notices of buffers that hold
// recorded bytes, the one notice per block that the wave input posts to the window. The
// count is a 64-bit number in native byte order at the start of the file KELVARA_BLOCK_COUNT
// names (created or cleared when the program starts), mapped into the program and updated in
// place: a reader takes it at any moment, e.g. with `od -An -t u8 -N8 FILE`. Without
// KELVARA_BLOCK_COUNT it only passes the events on.
#include "platform/wavein/WaveIn.h"

#include <QCoreApplication>
#include <QEvent>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

std::uint64_t* OpenCount() {
    const char* path = std::getenv("KELVARA_BLOCK_COUNT");
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, sizeof(std::uint64_t)) != 0) {
        std::fprintf(stderr, "kelvara-blockcount: cannot use %s\n", path);
        std::abort();
    }
    void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "kelvara-blockcount: cannot map %s\n", path);
        std::abort();
    }
    return static_cast<std::uint64_t*>(p);
}

using PostEvent = void (*)(QObject*, QEvent*, int);

PostEvent Next() {
    static const auto next = reinterpret_cast<PostEvent>(
        dlsym(RTLD_NEXT, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi"));
    if (next == nullptr) {
        std::fprintf(stderr, "kelvara-blockcount: QCoreApplication::postEvent not found\n");
        std::abort();
    }
    return next;
}

// The notice's event class, by its type's name: the messages layer's, and the same class in
// builds whose messages layer shares the ui namespace (so that compare-live --against counts
// the blocks of older commits too). The layout of the two is the same.
bool IsNoticeEvent(const QEvent& event) {
    const char* name = typeid(event).name();
    return std::strcmp(name, typeid(messages::TMessageEvent).name()) == 0 ||
           std::strcmp(name, "N2ui13TMessageEventE") == 0;
}

bool IsBlock(const QEvent* event) {
    if (event == nullptr || event->type() < QEvent::User || !IsNoticeEvent(*event)) {
        return false;
    }
    const auto& message = static_cast<const messages::TMessageEvent*>(event)->Message;
    if (message.Msg != wavein::MM_WIM_DATA) {
        return false;
    }
    const auto* header = reinterpret_cast<const wavein::WAVEHDR*>(message.LParam);
    return header != nullptr && header->dwBytesRecorded > 0;
}

} // namespace

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
    static std::uint64_t* const count = OpenCount();
    if (count != nullptr && IsBlock(event)) {
        std::atomic_ref<std::uint64_t>(*count).fetch_add(1, std::memory_order_relaxed);
    }
    Next()(receiver, event, priority);
}
