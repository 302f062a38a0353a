/*
 * Keeps a list of registrations, each of which adds itself on construction and carries its own way
 * to be reset and shown. ResetProcessState walks the list in order of registration;
 * ReadProcessState turns it into readings. Entries are never removed, so a registered object must
 * outlive any later walk.
 */
#include "platform/kernel/ProcessState.h"

#include <algorithm>
#include <cstdio>

namespace kernel {

namespace {

// Registered during static initialisation, from any translation unit: made on first use.
std::vector<const ProcessState*>& Registry() {
    static std::vector<const ProcessState*> registry;
    return registry;
}

// The list is static state too; clearing it would lose every registration.
const ProcessState registryState("kernel::(anonymous namespace)::Registry()::registry",
                                 ProcessState::Kept{"the registry itself"});

} // namespace

ProcessState::ProcessState(const char* name, Reset reset, Show show)
    : name_(name), reset_(reset), show_(show) {
    Registry().push_back(this);
}

// Leaves both reset pointers null, which is how ResetProcessState passes over kept state.
ProcessState::ProcessState(const char* name, Kept kept, Show show)
    : name_(name), show_(show), kept_(kept.why) {
    Registry().push_back(this);
}

ProcessState::ProcessState(const char* name, void* object, std::size_t size,
                           void (*resetObject)(void*))
    : name_(name), object_(object), size_(size), resetObject_(resetObject) {
    Registry().push_back(this);
}

void ResetProcessState() {
    for (const ProcessState* s : Registry()) {
        if (s->reset_ != nullptr) {
            s->reset_();
        } else if (s->resetObject_ != nullptr) {
            s->resetObject_(s->object_);
        }
    }
}

std::vector<ProcessStateReading> ReadProcessState() {
    std::vector<ProcessStateReading> readings;
    for (const ProcessState* s : Registry()) {
        ProcessStateReading r;
        r.name = s->name_;
        r.kept = s->kept_ != nullptr;
        r.registration = s;
        if (s->show_ != nullptr) {
            r.value = s->show_();
        } else if (s->object_ != nullptr) {
            // The bytes, in hexadecimal.
            const auto* bytes = static_cast<const unsigned char*>(s->object_);
            // Bytes appear in memory order, so a 32-bit 1 reads "01000000" on a little-endian
            // machine.
            for (std::size_t i = 0; i < s->size_; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
                r.value += hex;
            }
        }
        readings.push_back(std::move(r));
    }
    // Static initialisation has no fixed order between translation units; sorting makes readings
    // comparable.
    std::sort(readings.begin(), readings.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return readings;
}

} // namespace kernel
