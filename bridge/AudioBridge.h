#pragma once

// The machine-wide audio bus between Tavi Send instances (writers) and the Tavi Sum (reader).
//
// One POSIX shared-memory object holds 16 slots back to back. A Send claims a slot for its
// lifetime and publishes its two-channel feed into the slot's rings at absolute positions of
// its host's timeline; the Sum reads every claimed slot by position. There is no lock and no
// handshake: the owner word marks a claimed slot and the write position, stored last with
// release ordering, tells readers which positions are complete.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audiobridge
{
constexpr int kNumSlots = 16;
constexpr int kRingLength = 65536;
constexpr int kMaxSlotParams = 16;
constexpr int64_t kRingMask = kRingLength - 1;

// Native little-endian layout shared byte for byte by every module on the machine.
struct Slot
{
    std::atomic<int32_t> owner;     // claim id of the holder, 0 = free
    int32_t reserved;               // never read or written
    std::atomic<int64_t> writePos;  // one past the newest published position
    std::atomic<int32_t> group;     // group given to the last publish
    float params[kMaxSlotParams];   // per-source values
    float sampleRate;               // rate given to the last publish
    float ringL[kRingLength];       // sample of position p at p & 0xFFFF
    float ringR[kRingLength];
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "owner and group must be lock-free");
static_assert(std::atomic<int64_t>::is_always_lock_free, "writePos must be lock-free");
static_assert(sizeof(std::atomic<int32_t>) == 4 && alignof(std::atomic<int32_t>) == 4);
static_assert(sizeof(std::atomic<int64_t>) == 8 && alignof(std::atomic<int64_t>) == 8);
static_assert(offsetof(Slot, owner) == 0);
static_assert(offsetof(Slot, reserved) == 4);
static_assert(offsetof(Slot, writePos) == 8);
static_assert(offsetof(Slot, group) == 16);
static_assert(offsetof(Slot, params) == 20);
static_assert(offsetof(Slot, sampleRate) == 84);
static_assert(offsetof(Slot, ringL) == 88);
static_assert(offsetof(Slot, ringR) == 262232);
static_assert(sizeof(Slot) == 524376);
static_assert(sizeof(Slot) % 8 == 0, "every slot must start 8-byte aligned");

constexpr size_t kObjectSize = sizeof(Slot) * kNumSlots;
static_assert(kObjectSize == 8390016);

// Name of the shared-memory object. Test builds compile the bus with their own name so that
// they never touch a user's running plug-ins.
#ifndef TAVI_BRIDGE_OBJECT_NAME
 #define TAVI_BRIDGE_OBJECT_NAME "/TaviBridgeV2"
#endif
constexpr const char* kObjectName = TAVI_BRIDGE_OBJECT_NAME;

// The module's mapping of the object; created by the first bus call, never destroyed.
struct Bridge
{
    Slot* base = nullptr; // null when the object could not be mapped

    static Bridge& get();
};

// Maps the bus for this module now, unless an earlier call did: the first bus call pays for the
// mapping, so a module makes it before its audio thread could. True when the bus is available.
bool mapBus();

// Per-module claim counter: returns 1, 2, 3, ... (value before the increment).
int32_t nextClaimId();

int claimSlot();
void releaseSlot (int slot);
void publish (int slot, int group, const float* left, const float* right, int numSamples,
              double sampleRate, int64_t position);
void setSlotParams (int slot, const float* values, int count);
bool getSlotInfo (int slot, int* groupOut, float* paramsOut, int count);
bool readSlot (int slot, float* left, float* right, int numSamples, int64_t position);
bool readLatestSlot (int slot, float* left, float* right, int numSamples, int64_t* writePosOut);
void sumGroups (float* const* groupLeft, float* const* groupRight, bool* groupActive,
                int numGroups, int numSamples, int64_t position);
} // namespace audiobridge
