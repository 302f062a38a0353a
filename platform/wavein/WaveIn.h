// Wave input: the default sound input as a device that fills buffers handed to it by the
// program and returns each full buffer with a notice posted to a window.
//
// The calling pattern is the classic one of the multimedia wave-input functions: open the
// device for a format, prepare a buffer header, add (queue) the buffer, start; for every
// buffer the device has filled, a MM_WIM_DATA notice arrives in the window's queue and the
// program adds the buffer again when it is done with it; at the end reset (which returns a
// buffer still queued), unprepare and close.
//
// Threads. Every function here is called on the GUI thread, the thread that runs the Qt event
// loop and owns the window given to waveInOpen, and none of them waits unboundedly on the
// sound system: a sound server that stops answering makes a call fail with an error code
// after a bounded time instead of freezing the window. Frames are taken on the device's own
// thread (libpulse's main-loop thread, or PortAudio's callback thread where the program falls
// back to PortAudio; see Device.h); that thread only copies frames into the first queued
// buffer, marks a full buffer done and hands it to the GUI thread without allocating or
// locking. The notices themselves are always posted from the GUI thread.
//
// A buffer belongs to the device from waveInAddBuffer until its data notice is dispatched
// (or until waveInReset returns); the program must not touch a queued buffer or its header.
#pragma once

#include "platform/messages/Messages.h"

#include <cstdint>

namespace wavein {

using MMRESULT = uint32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;

// An open device. Opaque; its value is also the wParam of every notice of the device.
struct WaveInDevice;
using HWAVEIN = WaveInDevice*;

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;       // the sound system failed or does not answer
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2; // no such device, or it cannot be opened
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5; // not an open device handle
constexpr MMRESULT MMSYSERR_NODRIVER = 6;    // the sound system is not there at all
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11; // null pointer or wrong header size
constexpr MMRESULT WAVERR_BADFORMAT = 32;    // the format is not one this layer records
constexpr MMRESULT WAVERR_STILLPLAYING = 33; // the buffer (or a buffer) is still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;   // the header has not been prepared

// The default input device, chosen by the system.
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// waveInOpen's flags: whom the device tells about its events.
constexpr DWORD CALLBACK_NULL = 0x00000000u;
constexpr DWORD CALLBACK_WINDOW = 0x00010000u; // dwCallback is a messages::HWND

// Notices posted to the window with CALLBACK_WINDOW. wParam is the HWAVEIN.
constexpr messages::UINT MM_WIM_OPEN = 0x3BE;  // after a successful open
constexpr messages::UINT MM_WIM_CLOSE = 0x3BF; // after the close
constexpr messages::UINT MM_WIM_DATA = 0x3C0;  // a buffer is returned; lParam is its WAVEHDR*

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The recording format. Only PCM, one channel, 16 bits per sample, with consistent block
// alignment and byte rate, is recorded; any rate from 1000 to 192000 samples per second.
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// Header flags.
constexpr DWORD WHDR_DONE = 0x00000001u;      // the device has returned the buffer
constexpr DWORD WHDR_PREPARED = 0x00000002u;  // set by waveInPrepareHeader
constexpr DWORD WHDR_BEGINLOOP = 0x00000004u; // kept as given; input does not loop
constexpr DWORD WHDR_ENDLOOP = 0x00000008u;
constexpr DWORD WHDR_INQUEUE = 0x00000010u; // queued with the device

// The header of one buffer. The program sets lpData, dwBufferLength and dwFlags before
// preparing it; the device writes dwBytesRecorded and dwFlags when it returns the buffer and
// leaves dwUser, dwLoops, lpNext and reserved alone.
struct WAVEHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    DWORD_PTR dwUser = 0;
    DWORD dwFlags = 0;
    DWORD dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    DWORD_PTR reserved = 0;
};

// Opens the default input (uDeviceID WAVE_MAPPER or 0) for the format. On success stores the
// handle in *phwi and posts MM_WIM_OPEN; on failure stores nullptr, returns the error and
// writes one line to standard error that says why the sound input could not be opened.
// Gives up within 2 s when the sound system does not answer.
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen);
// Marks the header prepared. cbwh must be sizeof(WAVEHDR), and the buffer's length a whole
// number of frames (nBlockAlign bytes each), else MMSYSERR_INVALPARAM. Preparing twice is
// harmless.
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// Queues a prepared buffer: clears its done flag and recorded count and sets in-queue. The
// length is checked as by waveInPrepareHeader.
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// Starts recording into the queued buffers. Frames that arrive while no buffer is queued are
// dropped.
MMRESULT waveInStart(HWAVEIN hwi);
// Stops recording and returns every queued buffer, marked done with what it holds, each with
// a data notice. After it returns the device touches no buffer.
MMRESULT waveInReset(HWAVEIN hwi);
// Undoes the preparation. WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// Not one of the classic functions: how many times since the open the sound system reported
// that input was lost, because it was not taken in time or on its way (an overrun, a hole:
// the blocks on either side of it are not contiguous); Device::Overflows says what each kind
// of device counts. 0 for a handle that is not open. For tests and diagnostics.
uint64_t InputOverflows(HWAVEIN hwi);
// Closes the device and posts MM_WIM_CLOSE after any data notice still due. The handle is
// invalid afterwards. WAVERR_STILLPLAYING while a buffer is queued (reset first).
MMRESULT waveInClose(HWAVEIN hwi);

} // namespace wavein
