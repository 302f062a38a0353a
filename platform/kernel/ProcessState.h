// Process-wide state: every object of the program with static storage, and every test seam
// that lives in the process, registered beside its definition with how to put it back to what a
// fresh process finds, or with the reason it lives on as it is.
//
//     uint8_t Capturing = 0;
//     const kernel::ProcessState capturingState("Capturing", Capturing);
//
// A test fixture makes the process fresh again with ResetProcessState(), whatever its test
// changed, without a list of its own that could miss something. The name is the object's
// name as the toolchain's symbol listing writes it (nm -C): tests/app/ProcessStateTest.cpp
// checks that every object with static storage in our libraries is registered, and that a reset
// gives back the values of a fresh process.
//
// Registration happens during static initialisation; the functions below are for tests, on
// the GUI thread, while no other thread runs the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace kernel {

struct ProcessStateReading;

class ProcessState {
public:
    using Reset = void (*)();
    using Show = std::string (*)();

    // Why an object is not reset: it lives as it is for the whole process.
    struct Kept {
        const char* why;
    };

    // State that `reset` puts back; `show` writes its value as text.
    ProcessState(const char* name, Reset reset, Show show);

    // A plain value (a number, a pointer, a structure of them) that is T{} in a fresh process.
    template <class T>
    requires std::is_trivially_copyable_v<T> ProcessState(const char* name, T& object)
        : ProcessState(name, &object, sizeof(T), [](void* p) { *static_cast<T*>(p) = T{}; }) {}

    // State that is never reset. `show`, when given, writes a value that must read the same
    // after any test as in a fresh process (for example the count of open devices).
    ProcessState(const char* name, Kept kept, Show show = nullptr);

    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

private:
    ProcessState(const char* name, void* object, std::size_t size, void (*resetObject)(void*));

    friend void ResetProcessState();
    friend std::vector<ProcessStateReading> ReadProcessState();

    const char* name_;
    Reset reset_ = nullptr;
    Show show_ = nullptr;
    void* object_ = nullptr;
    std::size_t size_ = 0;
    void (*resetObject_)(void*) = nullptr;
    const char* kept_ = nullptr;
};

// Puts back everything registered that is not kept.
void ResetProcessState();

struct ProcessStateReading {
    std::string name;
    std::string value; // empty for kept state without a value to show
    bool kept = false;
    const void* registration = nullptr; // the ProcessState object itself

    friend bool operator==(const ProcessStateReading&, const ProcessStateReading&) = default;
};

// Everything registered, sorted by name.
std::vector<ProcessStateReading> ReadProcessState();

} // namespace kernel
