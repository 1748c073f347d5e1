#pragma once

// Helpers for tests that use the test build's shared-memory bus object.

#include "AudioBridge.h"

#include <cstring>
#include <string>
#include <sys/mman.h>

namespace tavitest
{
// Maps the bus (creating the object when needed) and frees every slot and clears every field,
// as on a freshly created object.
inline audiobridge::Slot* freshBus()
{
    auto* base = audiobridge::Bridge::get().base;
    if (base != nullptr)
        std::memset (static_cast<void*> (base), 0, audiobridge::kObjectSize);
    return base;
}

// Removes the test object from the system.
inline void removeBusObject() { shm_unlink (audiobridge::kObjectName); }

inline std::string busObjectPath() { return std::string ("/dev/shm") + audiobridge::kObjectName; }
} // namespace tavitest
