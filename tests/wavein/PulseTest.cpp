// The wave-input layer as the program opens it (no device chosen by the test), against a
// private sound server that speaks the PulseAudio protocol: PulseAudio itself or PipeWire's
// pipewire-pulse. Started by with_server.sh, which brings up the server with a tone playing
// into its default source (or no server at all), and tells this program the server's kind
// (KV_SERVER), process (KV_SERVER_PID) and tone (KV_TONE_HZ).
#include "platform/wavein/Device.h"
#include "platform/wavein/PulseDevice.h"
#include "platform/wavein/WaveIn.h"
#include "support/CountAllocations.h"
#include "tests/wavein/Capture.h"
#include "tests/wavein/LibpulseFaults.h"
#include "tests/wavein/SineFit.h"
#include "tests/wavein/Tap.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wavein;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// What a command prints on its standard output.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

struct Block {
    qint64 at = 0; // ms since the capture's clock started
    int bin = 0;
};

// One buffer, used as the program uses it; the blocks as they came.
struct Capture : BlockBuffer {
    QElapsedTimer clock;
    std::vector<Block> blocks;
    std::vector<int16_t> last; // a copy of the latest block
    Tap tap;                   // every block, as copied

    Capture() { clock.start(); }

    // Waits at most `limitMs` for the next data notice and handles it as the program does:
    // copy the block, hand the buffer back, then look at the block (after the hand-back, so
    // that the test's slow analysis does not stretch the gaps being timed).
    bool Next(int limitMs) {
        const std::size_t seen = window.Count(MM_WIM_DATA);
        if (!window.WaitFor(MM_WIM_DATA, seen + 1, limitMs)) {
            return false;
        }
        const qint64 at = clock.elapsed();
        EXPECT_EQ(window.notices.back().LParam, reinterpret_cast<messages::LPARAM>(&header));
        EXPECT_EQ(header.dwBytesRecorded, 2000u);
        last = samples;
        tap.Copy(samples.data(), samples.size());
        EXPECT_EQ(waveInAddBuffer(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        blocks.push_back({at, StrongestBin(last.data())});
        return true;
    }
    void Take(int count) {
        for (int n = 0; n < count; ++n) {
            ASSERT_TRUE(Next(5000)) << "block " << n;
        }
    }
};

// How often the device's main-loop thread (libpulse's, named kelvara-pulse) has gone to sleep
// and woken again so far: its voluntary context switches; -1 while there is none.
long CaptureThreadWakeUps() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "kelvara-pulse") {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string row; std::getline(status, row);) {
            if (row.rfind("voluntary_ctxt_switches:", 0) == 0) {
                return std::atol(row.c_str() + row.find(':') + 1);
            }
        }
    }
    return -1;
}

bool OnPipeWire() {
    return Env("KV_SERVER") == "pipewire";
}

// Starts parec recording 16-bit mono at 20000 Hz, raw, with `extra` arguments after those and
// `files` for its descriptors: its process id, or -1 when it could not be started.
pid_t SpawnParec(std::vector<std::string> extra, const posix_spawn_file_actions_t& files) {
    std::vector<std::string> args = {"parec", "--raw", "--format=s16le", "--rate=20000",
                                     "--channels=1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, "parec", &files, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Periods (the device asks for fragments of half a block, 25 ms; PulseDevice.cpp says why). A
// tone fed through a null sink at 20 ms reaches our stream in 5-ms pieces: on PulseAudio every
// period is 50 ms; on PipeWire, whose graph then runs in quanta of 512 frames at 48 kHz,
// blocks come 48 or 53 ms apart. Fed at a long latency (KV_TONE_LATENCY_MS), the recorder sets
// the pace: on PulseAudio the server then sends the fragments the device asks for and every
// period is 50 ms; on PipeWire the graph runs in quanta of 2048 frames (42.7 ms), and blocks
// come 42.7 or 85.3 ms apart. On both, 50 ms on average.
bool RecorderPaced() {
    return EnvInt("KV_TONE_LATENCY_MS") >= 100;
}

// A plain recorder of the same source beside the device, timed on the test's clock: parec
// asks for fragments of 25 ms as the device does and writes what it gets into a pipe, which a
// thread of the test reads; every 2000 bytes (a block's worth) is a block of the reference. On
// a loaded machine the server and every recorder run late at times; the reference shows how
// late a recorder that does nothing but record is, in the same run, and the device's gaps are
// judged against its gaps over the same time.
class TimedReference {
public:
    explicit TimedReference(const QElapsedTimer& clock) : clock_(clock) {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) {
            return;
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, ends[1], 1);
        posix_spawn_file_actions_addclose(&files, ends[0]);
        pid_ = SpawnParec({"--latency-msec=25"}, files);
        posix_spawn_file_actions_destroy(&files);
        ::close(ends[1]);
        fd_ = ends[0];
        reader_ = std::thread([this] { Read(); });
    }
    ~TimedReference() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TimedReference(const TimedReference&) = delete;
    TimedReference& operator=(const TimedReference&) = delete;

    // The gaps between the reference's blocks that came from `from` to `to` ms, sorted.
    std::vector<qint64> Gaps(qint64 from, qint64 to) {
        const std::lock_guard<std::mutex> hold(mutex_);
        std::vector<qint64> gaps;
        for (std::size_t i = 1; i < at_.size(); ++i) {
            if (at_[i - 1] >= from && at_[i] <= to) {
                gaps.push_back(at_[i] - at_[i - 1]);
            }
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps;
    }

private:
    void Read() {
        char buf[4096];
        std::size_t bytes = 0;
        ssize_t n = 0;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            const std::size_t blocks = (bytes + static_cast<std::size_t>(n)) / 2000 - bytes / 2000;
            bytes += static_cast<std::size_t>(n);
            const qint64 now = clock_.elapsed();
            const std::lock_guard<std::mutex> hold(mutex_);
            at_.insert(at_.end(), blocks, now);
        }
    }

    const QElapsedTimer& clock_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<qint64> at_;
    std::thread reader_;
};

TEST(PulseCapture, BlocksOf1000ArriveEvery50msWithTheTonesBin) {
    const int hz = EnvInt("KV_TONE_HZ");
    ASSERT_GT(hz, 0) << "run through with_server.sh";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    EXPECT_STREQ(DeviceNameForTesting(c.hwi), "PulseAudio protocol");
    TimedReference reference(c.clock);
    c.Start();
    // The first blocks come while the server's sink settles (longer on a loaded machine):
    // the last 40 of 70 are timed.
    ASSERT_NO_FATAL_FAILURE(c.Take(70));
    c.Stop();
    const std::size_t first = c.blocks.size() - 40;
    std::vector<qint64> gaps;
    std::string all;
    for (std::size_t i = 1; i < c.blocks.size(); ++i) {
        all += std::to_string(c.blocks[i].at - c.blocks[i - 1].at) + " ";
        if (i > first) {
            gaps.push_back(c.blocks[i].at - c.blocks[i - 1].at);
        }
    }
    std::printf("gaps (ms): %s\n", all.c_str());
    const double mean = static_cast<double>(c.blocks.back().at - c.blocks[first].at) /
                        static_cast<double>(c.blocks.size() - first - 1);
    std::sort(gaps.begin(), gaps.end());
    const qint64 median = gaps[gaps.size() / 2];
    // The reference's gaps over the same time. By as much as its worst gaps are worse than a
    // steady 50 ms (where the machine kept the server or the recorders from running), the
    // bounds below widen; on a machine that lets them run they stand as written.
    const std::vector<qint64> ref = reference.Gaps(c.blocks[first].at, c.blocks.back().at);
    ASSERT_GE(ref.size(), 30u) << "the reference recorder got too few blocks";
    const double refMean = static_cast<double>(std::accumulate(ref.begin(), ref.end(), qint64{0})) /
                           static_cast<double>(ref.size());
    const qint64 longer = std::max<qint64>(0, ref.back() - 50);
    const qint64 shorter = std::max<qint64>(0, 50 - ref.front());
    const double slower = std::max(0.0, refMean - 50.0);
    std::string refAll;
    for (const qint64 g : ref) {
        refAll += std::to_string(g) + " ";
    }
    std::printf("the reference's gaps over the same time, sorted (ms): %s\n", refAll.c_str());
    all += "(the reference's, sorted: " + refAll + ")";
    if (OnPipeWire()) {
        EXPECT_GE(mean, 47.0);
        EXPECT_LE(mean, 53.0 + slower) << all;
        EXPECT_GE(gaps.front(), 35 - shorter) << all;
        // All but the longest within 20 ms of the block's 50; the longest may be as long as a
        // block, one of the graph's quanta (at most 42.7 ms) and some scheduling, as in the
        // twenty seconds below.
        EXPECT_LE(gaps[gaps.size() - 2], 70 + longer) << all;
        EXPECT_LE(static_cast<double>(gaps.back()),
                  50.0 + 42.7 + 15.0 + static_cast<double>(longer))
            << all;
    } else if (RecorderPaced()) {
        EXPECT_GE(median, 48) << all;
        EXPECT_LE(median, 52) << all;
        EXPECT_LE(mean, 55.0 + slower) << all;
        EXPECT_LE(gaps.back(), 80 + longer) << all;
    } else {
        EXPECT_GE(mean, 47.0);
        EXPECT_LE(mean, 53.0 + slower) << all;
        const qint64 refLow = std::max<qint64>(0, 50 - ref[ref.size() / 10]);
        const qint64 refHigh = std::max<qint64>(0, ref[ref.size() * 9 / 10] - 50);
        EXPECT_GE(gaps[gaps.size() / 10], 44 - refLow) << all;
        EXPECT_LE(gaps[gaps.size() * 9 / 10], 56 + refHigh) << all;
        EXPECT_LE(gaps.back(), 80 + longer) << all;
    }
    for (std::size_t i = first; i < c.blocks.size(); ++i) {
        EXPECT_EQ(c.blocks[i].bin, hz / 20) << "block " << i;
    }
}

// Twenty seconds of blocks through the exact tap, on each kind of source (the variants in
// CMakeLists.txt). A block follows the last by its 50 ms and the time the buffer was away (the
// handler's, and the hand-over's), whatever size of piece the server sends: at least 19.6
// blocks a second, and no period longer than that and a late piece (25 ms on PulseAudio; on
// PipeWire the graph's quantum, at most 42.7 ms) and some scheduling. With the
// counter signal (a source that the server does not convert) every block is exact inside,
// and the average period is 50 ms and the average time of the samples missing between blocks,
// to within 1 ms; with two tones (where the server converts) every block is one clean
// stretch of both.
TEST(PulseCapture, TwentySecondsOfBlocksComeAtTheBlockRate) {
    const bool counter = Env("KV_TONE_HZ") == "counter";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    const std::size_t from = 20; // while the server's sink settles
    long wakeUps = -1;
    while (c.tap.blocks.size() <= from || c.tap.at.back() - c.tap.at[from] < 20000) {
        ASSERT_TRUE(c.Next(5000)) << "block " << c.tap.blocks.size();
        if (c.tap.blocks.size() == from + 1) {
            wakeUps = CaptureThreadWakeUps();
        }
    }
    ASSERT_GE(wakeUps, 0) << "no thread named kelvara-pulse";
    const double perBlock = static_cast<double>(CaptureThreadWakeUps() - wakeUps) /
                            static_cast<double>(c.tap.blocks.size() - from - 1);
    c.Stop();
    const TapFigures f(c.tap, from, counter);
    std::printf("%.2f blocks/s, mean period %.2f ms, nine in ten at most %.1f ms, longest %.1f "
                "ms; missing between blocks %.2f ms on average, %.2f at most; %zu broken blocks, "
                "%zu with the feeder's silence; the capture thread woke %.2f times a block\n",
                f.blocksPerSecond, f.meanPeriodMs, f.period90Ms, f.longestPeriodMs, f.meanGapMs,
                f.longestGapMs, f.broken, f.silentBlocks, perBlock);
    EXPECT_GE(f.blocksPerSecond, 19.6) << f.periods;
    // With two tones, each block one clean stretch of both.
    const std::string tones = Env("KV_TONE_HZ");
    if (const std::size_t plus = tones.find('+'); plus != std::string::npos) {
        const double hz1 = std::atof(tones.c_str());
        const double hz2 = std::atof(tones.c_str() + plus + 1);
        std::size_t joined = 0;
        std::string where;
        for (std::size_t i = from; i < c.tap.blocks.size(); ++i) {
            const double residual = TwoToneResidual(c.tap.blocks[i].data(), 0, 1000, hz1, hz2);
            if (residual > 200.0) {
                ++joined;
                where += std::to_string(i) + ": " + std::to_string(residual) + "\n";
            }
        }
        EXPECT_EQ(joined, 0u) << "blocks that are not one stretch of the two tones\n" << where;
    }
    // A block that starts inside a piece of the server's ends inside a later one: a period may
    // be one piece longer than the block. The piece is PipeWire's quantum there, and on
    // PulseAudio the 25-ms fragment the recorder asks for (or the smaller pieces of a source
    // that sends its own).
    const double piece = OnPipeWire() ? 42.7 : 25.0;
    EXPECT_LE(f.longestPeriodMs, 50.0 + piece + 15.0) << f.periods;
    // The spread: on PulseAudio, whatever the source, nine periods in ten are the block's 50 ms
    // and a little scheduling (PipeWire's quanta, above, do not divide the block).
    if (!OnPipeWire()) {
        EXPECT_LE(f.period90Ms, 56.0) << f.periods;
    }
    // Where the recorder sets the pace, the server sends two fragments a block, and the capture
    // thread wakes about once for each (a source that comes in smaller pieces of its own, as the
    // null sink fed at 20 ms or the pipe source, sends each piece as it comes).
    if (RecorderPaced()) {
        EXPECT_LE(perBlock, 3.0);
    }
    if (counter) {
        EXPECT_EQ(f.broken, 0u) << f.breaks;
        EXPECT_NEAR(f.meanPeriodMs, 50.0 + f.meanGapMs, 1.0) << f.periods;
    }
}

// What the desktop's sound settings (pavucontrol, the server's own lists) show for our stream.
TEST(PulseCapture, TheRecordingStreamCarriesTheProgramsNameRoleAndIcon) {
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(2));
    const std::string list = Output("pactl list source-outputs 2>&1");
    c.Stop();
    for (const char* property :
         {"application.name = \"Kelvara\"", "application.id = \"org.kelvara.Kelvara\"",
          "application.icon_name = \"microphone-sensitivity-high\"", "media.role = \"production\"",
          "media.name = \"Sound input\""}) {
        EXPECT_NE(list.find(property), std::string::npos) << property << " in\n" << list;
    }
}

// Where no server is there at all, the open goes to PortAudio, which here finds no device
// either: it fails as fast as PortAudio alone, with PortAudio's reason in the one line.
TEST(PulseCapture, NoServerFallsBackToPortAudioAndFailsFast) {
    Capture c;
    ExpectOpenFailsFast(c, "there is no default input");
}

// A server that has taken the connection but does not answer: the open still returns within
// its bound, as for a device that opens, and nothing comes; the stop and close stay bounded
// and only then say that the sound input was never opened.
TEST(PulseCapture, FrozenServerOpensInTheBackgroundAndClosesWithinTwoSeconds) {
    const int pid = EnvInt("KV_SERVER_PID");
    ASSERT_GT(pid, 0) << "run through with_server.sh";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    Capture c;
    QElapsedTimer clock;
    clock.start();
    testing::internal::CaptureStderr();
    const MMRESULT rc = c.Open();
    const qint64 openTook = clock.elapsed();
    c.Start();
    c.window.Settle(1000);
    const qint64 closeTook = c.Stop();
    c.window.Settle(50);
    const std::string err = testing::internal::GetCapturedStderr();
    ::kill(pid, SIGCONT);
    EXPECT_EQ(rc, MMSYSERR_NOERROR);
    // The open's deadline is 1.5 s; the rest is room for a loaded machine or a sanitizer's
    // slowdown (1.73 s seen under ThreadSanitizer beside other tests). A wait for the frozen
    // server itself would never end.
    EXPECT_LT(openTook, 2000);
    EXPECT_EQ(c.window.Count(MM_WIM_DATA), 1u) << "only the buffer the reset returns";
    EXPECT_EQ(c.header.dwBytesRecorded, 0u);
    EXPECT_LT(closeTook, 2000);
    EXPECT_NE(err.find("the default sound input could not be opened: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The same server thawed after 2 s: capture begins, with no line on standard error.
TEST(PulseCapture, FrozenServerThawedLaterStartsTheCapture) {
    const int pid = EnvInt("KV_SERVER_PID");
    const int hz = EnvInt("KV_TONE_HZ");
    ASSERT_GT(pid, 0) << "run through with_server.sh";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    Capture c;
    testing::internal::CaptureStderr();
    const MMRESULT rc = c.Open();
    c.Start();
    c.window.Settle(2000 - static_cast<int>(c.clock.elapsed()));
    const std::size_t beforeThaw = c.window.Count(MM_WIM_DATA);
    ::kill(pid, SIGCONT);
    const qint64 thawed = c.clock.elapsed();
    const bool came = c.Next(3000);
    if (came) {
        c.Take(10);
    }
    c.Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    EXPECT_EQ(beforeThaw, 0u);
    ASSERT_TRUE(came) << "no block within 3 s of the thaw";
    std::printf("first block %lld ms after the thaw\n",
                static_cast<long long>(c.blocks.front().at - thawed));
    EXPECT_EQ(c.blocks.back().bin, hz / 20);
    EXPECT_EQ(err, "");
}

// Killed and started again during capture: the handle and its buffer stay, and blocks of the
// new server's tone come within 3 s of its start. No notice is made up for the time between.
TEST(PulseCapture, ServerRestartedDuringCaptureResumesWithTheNewTone) {
    const int hz = EnvInt("KV_TONE_HZ");
    const int newHz = EnvInt("KV_RESTART_HZ");
    ASSERT_GT(newHz, 0) << "run through with_server.sh with KV_RESTART_HZ";
    Capture c;
    testing::internal::CaptureStderr();
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(20));
    EXPECT_EQ(c.blocks.back().bin, hz / 20);
    const std::size_t before = c.blocks.size();
    std::ofstream(Env("KV_CUE")) << "now\n";
    // Blocks on their way may still come; then none until the new server answers.
    bool resumed = false;
    while (c.clock.elapsed() < c.blocks.back().at + 20000) {
        if (c.Next(500) && c.blocks.back().bin == newHz / 20) {
            resumed = true;
            break;
        }
    }
    const qint64 resumedAt = QDateTime::currentMSecsSinceEpoch();
    if (resumed) {
        c.Take(5);
    }
    c.Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(resumed) << "no block of the new tone within 20 s";
    qint64 started = 0;
    std::ifstream(Env("KV_CUE") + ".started") >> started;
    ASSERT_GT(started, 0);
    std::printf("new tone %lld ms after the new server started\n",
                static_cast<long long>(resumedAt - started));
    // Behind a peer that never answers the program's attempt, the real server costs that one
    // attempt (1 s) at most.
    EXPECT_LT(resumedAt - started, Env("KV_SILENT_PEER") == "1" ? 1500 : 3000);
    for (std::size_t i = c.blocks.size() - 5; i < c.blocks.size(); ++i) {
        EXPECT_EQ(c.blocks[i].bin, newHz / 20) << "block " << i;
    }
    // Between the last block of the old server and the first of the new one, the gap.
    std::size_t oldBlocks = before;
    while (oldBlocks < c.blocks.size() && c.blocks[oldBlocks].bin == hz / 20) {
        ++oldBlocks;
    }
    EXPECT_LE(oldBlocks, before + 2) << "blocks of the old server after it was killed";
    EXPECT_EQ(err, "");
}

// The user moves our stream to another source (a silent one) in the sound settings: every
// block is of one source or the other, none joins the two.
TEST(PulseCapture, MovedToAnotherSourceNoBlockJoinsTheTwo) {
    const int hz = EnvInt("KV_TONE_HZ");
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    ASSERT_EQ(c.blocks.back().bin, hz / 20);
    // Our stream by its application's name, not the first in the list: the list has no set
    // order, and a server may have other recording streams.
    const std::string index =
        Output("pactl list source-outputs | awk '/^Source Output #/ { n = substr($3, 2) } "
               "/application.name = \"Kelvara\"/ { print n; exit }'");
    ASSERT_FALSE(index.empty());
    const std::string move =
        "pactl move-source-output " + index.substr(0, index.find('\n')) + " nullout.monitor";
    ASSERT_EQ(std::system(move.c_str()), 0);
    // Each block is the tone all through (every quarter mostly loud) or silent. PipeWire
    // converts the sources' 48 kHz to our rate, and its converter's history lets the first
    // milliseconds of the new source still ring with the old one's last: the first 5 ms may.
    // The move takes effect when the session manager has linked the stream again, which on a
    // loaded machine can take more than a second: the tone may go on for up to 5 s before it.
    int mixed = 0;
    int silent = 0;
    int before = 0;
    const auto loud = [](int16_t v) { return std::abs(v) > 1000; };
    for (int n = 0; n < 20; ++n) {
        ASSERT_TRUE(c.Next(5000));
        // The buffer was handed back already; the test looks at the copy Next made.
        const std::vector<int16_t>& b = c.last;
        bool tone = true;
        for (int q = 0; q < 4; ++q) {
            tone =
                tone && std::count_if(b.begin() + 250 * q, b.begin() + 250 * (q + 1), loud) > 200;
        }
        const bool quiet = std::none_of(b.begin() + 100, b.end(), loud);
        mixed += !tone && !quiet ? 1 : 0;
        silent += quiet ? 1 : 0;
        if (silent == 0 && tone && before < 100) {
            ++before; // not moved yet: this block does not count among the 20
            --n;
            if (before % 40 == 0) {
                // A busy session manager can drop a move it was asked for while it was
                // linking: ask again.
                std::system(move.c_str());
            }
        }
    }
    c.Stop();
    EXPECT_EQ(mixed, 0);
    EXPECT_GE(silent, 15) << "the stream went to the silent source";
}

// A recorder beside ours on the same source (parec), its stream written to a file: what the
// server hands a recorder, to judge our blocks against. It asks for fragments of 50 ms, no
// shorter than the device's, so that the source keeps the pace our stream asks for.
class ReferenceRecorder {
public:
    explicit ReferenceRecorder(std::string path) : path_(std::move(path)) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::string source = "--device=" + Output("pactl get-default-source");
        source.erase(source.find_last_not_of('\n') + 1);
        pid_ = SpawnParec({"--latency-msec=50", source}, files);
        posix_spawn_file_actions_destroy(&files);
    }
    ~ReferenceRecorder() { Stop(); }

    // Ends the recording; what it recorded.
    std::vector<int16_t> Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> frames(bytes.size() / 2);
        std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
        return frames;
    }

    bool Running() const { return pid_ > 0; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// The source suspended during capture and resumed 0.3 s later (what desktops do to idle
// devices), twenty times. On PulseAudio, with the counter: the sound comes back after each
// resume, and no block holds sound from both sides, which would show as a jump of the counter
// inside it (the block being filled starts over). Where the tone's player buffers 100 ms or
// more (KV_TONE_LATENCY_MS), the server itself skips a fragment of the sound after each resume
// (a reference recorder beside ours sees the jumps); no block holds one of those either.
// pipewire-pulse tells the stream nothing: the suspended sink's monitor gives every recorder
// silence, and here goes on doing so after the resume (the tone's player is left suspended);
// what the program can see is that the blocks go on coming at their pace all through.
TEST(PulseCapture, SuspendedAndResumedNoBlockJoinsTheTwoSides) {
    const bool counter = Env("KV_TONE_HZ") == "counter";
    ReferenceRecorder reference(Env("KV_TMP") + "/reference.raw");
    ASSERT_TRUE(reference.Running());
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    // Blocks taken in `ms`.
    const auto takeFor = [&c](qint64 ms) {
        const qint64 end = c.clock.elapsed() + ms;
        int taken = 0;
        while (c.clock.elapsed() < end) {
            taken += c.Next(static_cast<int>(std::max<qint64>(1, end - c.clock.elapsed()))) ? 1 : 0;
        }
        return taken;
    };
    constexpr int kRounds = 20;
    int resumed = 0;
    // On PipeWire: the blocks of every 300 ms while suspended and after the resume. Each holds
    // some (the stream never stops), and all of them together three in four of the 6 blocks
    // each 300 ms holds at the block rate (a loaded machine delays some).
    int pipeWireBlocks = 0;
    for (int n = 0; n < kRounds; ++n) {
        ASSERT_EQ(std::system("pactl suspend-sink tonesink 1"), 0);
        const int whileSuspended = takeFor(300);
        ASSERT_EQ(std::system("pactl suspend-sink tonesink 0"), 0);
        if (OnPipeWire()) {
            const int afterResume = takeFor(300);
            EXPECT_GE(whileSuspended, 1) << "blocks while suspended, round " << n;
            EXPECT_GE(afterResume, 1) << "blocks after the resume, round " << n;
            pipeWireBlocks += whileSuspended + afterResume;
            continue;
        }
        // Blocks of the sound after the resume.
        for (int k = 0; k < 40; ++k) {
            ASSERT_TRUE(c.Next(5000));
            if (CounterBreak(c.last) < 0 && !Silence(c.last, 0)) {
                ++resumed;
                break;
            }
        }
        ASSERT_NO_FATAL_FAILURE(c.Take(3));
    }
    c.Stop();
    if (OnPipeWire()) {
        EXPECT_GE(pipeWireBlocks, kRounds * 2 * 6 * 3 / 4) << "blocks in the 300-ms stretches";
    }
    const std::vector<int16_t> heard = reference.Stop();
    if (counter) {
        EXPECT_EQ(resumed, kRounds) << "the sound came back after every resume";
        const TapFigures f(c.tap, 0, true);
        EXPECT_EQ(f.broken, 0u) << f.breaks;
        // The jumps in what the server handed the reference recorder.
        std::size_t jumps = 0;
        std::string sizes;
        for (std::size_t i = 1; i < heard.size(); ++i) {
            if (CounterStep(heard[i - 1], heard[i]) != 1 && !Silence(heard, i - 1) &&
                !Silence(heard, i)) {
                ++jumps;
                sizes += std::to_string(CounterStep(heard[i - 1], heard[i]) - 1) + " ";
            }
        }
        std::printf("the reference recorder: %zu samples, %zu jumps of the counter (samples "
                    "missing: %s)\n",
                    heard.size(), jumps, sizes.c_str());
        if (EnvInt("KV_TONE_LATENCY_MS") >= 100) {
            EXPECT_GE(jumps, static_cast<std::size_t>(kRounds))
                << "the server skipped no fragment at the resumes: the case is not tested";
        }
    }
}

// The device's main-loop thread, once frames flow: peek, copy into the queued buffer, drop.
// Its allocations are counted from its first delivery on, libpulse's own work on that thread
// included (on PulseAudio, whose frames come in shared memory).
class WatchedSink final : public FrameSink {
public:
    FrameSink* inner = nullptr;
    void Deliver(const int16_t* frames, std::size_t count) noexcept override {
        if (!watching_) {
            allocations::Watch();
            watching_ = true;
        }
        inner->Deliver(frames, count);
    }
    void Discontinuity() noexcept override { inner->Discontinuity(); }

private:
    bool watching_ = false; // main-loop thread
};

class WatchedPulseDevice final : public Device {
public:
    MMRESULT Open(uint32_t rate, FrameSink* sink, std::string& why) override {
        sink_.inner = sink;
        return device_->Open(rate, &sink_, why);
    }
    MMRESULT Start() override { return device_->Start(); }
    MMRESULT Stop() override { return device_->Stop(); }
    MMRESULT Close() override { return device_->Close(); }
    uint64_t Overflows() const override { return device_->Overflows(); }

private:
    WatchedSink sink_;
    std::unique_ptr<Device> device_ = MakePulseDevice();
};

TEST(PulseCapture, TheMainLoopThreadAllocatesNothingWhileBlocksFlow) {
    if (!allocations::Works()) {
        GTEST_SKIP() << "allocations are not counted in a sanitizer build";
    }
    const DeviceFactory previous =
        SetDeviceFactoryForTesting([] { return std::make_unique<WatchedPulseDevice>(); });
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    const long before = allocations::Counted();
    ASSERT_NO_FATAL_FAILURE(c.Take(40));
    const long during = allocations::Counted() - before;
    c.Stop();
    SetDeviceFactoryForTesting(previous);
    EXPECT_EQ(during, 0) << "allocations on the main-loop thread over 40 blocks";
}

// Input that libpulse reports lost, by its overflow callback or as a hole in the stream, is
// counted where the program asks for it (InputOverflows on the program's own device), and
// the blocks go on.
TEST(PulseCapture, LostInputIsCountedAndCaptureGoesOn) {
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    EXPECT_STREQ(DeviceNameForTesting(c.hwi), "PulseAudio protocol");
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(5));
    EXPECT_EQ(InputOverflows(c.hwi), 0u);
    libpulse_faults::InjectOverflows(3);
    libpulse_faults::InjectHoles(2);
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    EXPECT_EQ(libpulse_faults::Pending(), 0);
    // Exact once the device is stopped.
    EXPECT_EQ(waveInReset(c.hwi), MMSYSERR_NOERROR);
    EXPECT_EQ(InputOverflows(c.hwi), 5u);
    c.Stop();
}

// The index of our recording stream on the server (by its application's name: the list has no
// set order, and a server may have other recording streams); empty when there is none.
std::string OurSourceOutput() {
    std::string index =
        Output("pactl list source-outputs | awk '/^Source Output #/ { n = substr($3, 2) } "
               "/application.name = \"Kelvara\"/ { print n; exit }'");
    return index.substr(0, index.find('\n'));
}

// The stream stops delivering while the server goes on (libpulse hands the program nothing
// more from it: LibpulseFaults.h): a second later the device opens the input again, as after a
// server's restart, with one line on standard error, and the tone's blocks come again.
TEST(PulseCapture, StalledStreamIsOpenedAgainWithOneLine) {
    const int hz = EnvInt("KV_TONE_HZ");
    ASSERT_GT(hz, 0) << "run through with_server.sh";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    testing::internal::CaptureStderr();
    const qint64 stalledAt = c.clock.elapsed();
    libpulse_faults::InjectStall();
    // A block on its way may still come; then none until the stream is open again.
    qint64 back = -1;
    while (c.clock.elapsed() < stalledAt + 5000) {
        if (c.Next(500) && c.blocks.back().at > stalledAt + 200) {
            back = c.blocks.back().at - stalledAt;
            break;
        }
    }
    if (back >= 0) {
        c.Take(5);
    }
    c.Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    const bool stillStalled = libpulse_faults::Stalling();
    ASSERT_GE(back, 0) << "no block within 5 s of the stall";
    std::printf("first block %lld ms after the stall\n", static_cast<long long>(back));
    EXPECT_FALSE(stillStalled) << "no new recording stream";
    EXPECT_GE(back, 1000) << "a block came from the stalled stream";
    EXPECT_LE(back, 3000);
    for (std::size_t i = c.blocks.size() - 5; i < c.blocks.size(); ++i) {
        EXPECT_EQ(c.blocks[i].bin, hz / 20) << "block " << i;
    }
    EXPECT_NE(err.find("kelvara: the sound input delivered nothing for 1 s"), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The sound server frozen for 3 s during capture (KV_FREEZE: "server", every process of it;
// "graph", PipeWire's graph alone, the pipewire process, while pipewire-pulse goes on
// answering): our stream stalls. It is opened again with one line, and once the server runs
// again the tone's blocks come within 3 s.
TEST(PulseCapture, FrozenForThreeSecondsTheStreamIsOpenedAgainWithOneLine) {
    const int hz = EnvInt("KV_TONE_HZ");
    std::vector<pid_t> frozen;
    if (Env("KV_FREEZE") == "graph") {
        frozen.push_back(EnvInt("KV_PIPEWIRE_PID"));
    } else {
        std::istringstream pids(Env("KV_SERVER_PIDS"));
        for (pid_t pid = 0; pids >> pid;) {
            frozen.push_back(pid);
        }
    }
    ASSERT_FALSE(frozen.empty());
    ASSERT_GT(frozen.front(), 0) << "run through with_server.sh with KV_FREEZE";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    testing::internal::CaptureStderr();
    for (const pid_t pid : frozen) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }
    const qint64 end = c.clock.elapsed() + 3000;
    while (c.clock.elapsed() < end) {
        c.Next(static_cast<int>(std::max<qint64>(1, end - c.clock.elapsed())));
    }
    for (const pid_t pid : frozen) {
        ::kill(pid, SIGCONT);
    }
    const qint64 thawed = c.clock.elapsed();
    int tone = 0;
    while (tone < 5 && c.clock.elapsed() < thawed + 3000 && c.Next(1000)) {
        tone = c.blocks.back().bin == hz / 20 ? tone + 1 : 0;
    }
    const qint64 back = c.clock.elapsed() - thawed;
    c.Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tone, 5) << "five blocks of the tone in a row within 3 s of the thaw";
    std::printf("five blocks of the tone %lld ms after the thaw\n", static_cast<long long>(back));
    EXPECT_NE(err.find("kelvara: the sound input delivered nothing for 1 s"), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A stream that rightly delivers nothing for longer than that is left as it is: its source
// suspended (PulseAudio tells the stream; pipewire-pulse gives it silence), or the stream
// stopped by the program; and so is one whose frames only the program did not take in time.
// No line, the same stream on the server, and blocks again after.
TEST(PulseCapture, PausesLongerThanASecondKeepTheStreamAndSayNothing) {
    const int hz = EnvInt("KV_TONE_HZ");
    ASSERT_GT(hz, 0) << "run through with_server.sh";
    struct Pause {
        const char* name;
        std::function<void(Capture&)> pause;
        std::function<void(Capture&)> resume;
    };
    // Each pause but the hold-up lasts 2.5 s.
    const Pause pauses[] = {
        {"suspended",
         [](Capture& c) {
             ASSERT_EQ(std::system("pactl suspend-sink tonesink 1"), 0);
             // Blocks that still come (silence, on PipeWire) are handed back, as the program
             // does.
             const qint64 end = c.clock.elapsed() + 2500;
             while (c.clock.elapsed() < end) {
                 c.Next(static_cast<int>(std::max<qint64>(1, end - c.clock.elapsed())));
             }
         },
         [](Capture&) { ASSERT_EQ(std::system("pactl suspend-sink tonesink 0"), 0); }},
        // The whole program held up for 1.5 s (a machine under load), so that its main loop
        // finds its watch due before it reads what came meanwhile.
        {"held up",
         [](Capture&) {
             const std::string resume =
                 "(sleep 1.5; kill -CONT " + std::to_string(::getpid()) + ") >/dev/null 2>&1 &";
             ASSERT_EQ(std::system(resume.c_str()), 0);
             ::raise(SIGSTOP);
         },
         [](Capture&) {}},
        {"stopped",
         [](Capture& c) {
             ASSERT_EQ(waveInReset(c.hwi), MMSYSERR_NOERROR);
             c.window.Settle(2500);
         },
         [](Capture& c) {
             ASSERT_EQ(waveInAddBuffer(c.hwi, &c.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
             ASSERT_EQ(waveInStart(c.hwi), MMSYSERR_NOERROR);
         }},
    };
    for (const Pause& p : pauses) {
        SCOPED_TRACE(p.name);
        Capture c;
        ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
        c.Start();
        ASSERT_NO_FATAL_FAILURE(c.Take(10));
        const std::string stream = OurSourceOutput();
        ASSERT_FALSE(stream.empty());
        testing::internal::CaptureStderr();
        p.pause(c);
        const std::string during = OurSourceOutput();
        p.resume(c);
        // pipewire-pulse leaves the suspended sink's player suspended: its monitor goes on
        // with silence.
        const bool toneComesBack = !(OnPipeWire() && std::string(p.name) == "suspended");
        bool tone = false;
        int after = 0;
        for (; after < 60 && !(tone && after >= 5); ++after) {
            ASSERT_TRUE(c.Next(5000)) << "block " << after << " after the pause";
            tone = tone || c.blocks.back().bin == hz / 20;
        }
        const std::string later = OurSourceOutput();
        c.Stop();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(tone || !toneComesBack) << "no block of the tone after the pause";
        EXPECT_EQ(during, stream);
        EXPECT_EQ(later, stream);
        EXPECT_EQ(err, "");
    }
}

// Where no server runs, the program records through PortAudio (here from the tests' own ALSA
// device, which drops input every half second, with_tone_pcm.sh): the overruns it reports
// are counted through the program's own device too.
TEST(FallbackCapture, OverrunsAreCountedWhereNoServerRuns) {
    ASSERT_NE(Env("KV_TONE_PCM").find("overrun"), std::string::npos)
        << "run through with_tone_pcm.sh with overruns";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    EXPECT_STREQ(DeviceNameForTesting(c.hwi), "PortAudio");
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(40)); // 2 s
    EXPECT_EQ(waveInReset(c.hwi), MMSYSERR_NOERROR);
    const uint64_t overflows = InputOverflows(c.hwi);
    c.Stop();
    std::printf("%llu overruns in 2 s\n", static_cast<unsigned long long>(overflows));
    EXPECT_GE(overflows, 2u);
    EXPECT_LE(overflows, 6u);
}

TEST(PulseCapture, ServerFrozenDuringCaptureStillClosesWithinTwoSeconds) {
    const int pid = EnvInt("KV_SERVER_PID");
    ASSERT_GT(pid, 0) << "run through with_server.sh";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    ASSERT_NO_FATAL_FAILURE(c.Take(10));
    ExpectStopWithinTwoSecondsOfAFreeze(c, pid, 10);
}

} // namespace
