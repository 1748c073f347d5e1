#include "AudioBridge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audiobridge
{
namespace
{
// Ring copies race with the other side by design (a reader may see a mix of old and new samples
// when a writer laps it), and so does the first reading of every page; they are plain accesses,
// kept out of the thread sanitizer's view.
#if defined(__clang__) || defined(__GNUC__)
 #define TAVI_RING_ACCESS __attribute__ ((no_sanitize ("thread")))
#else
 #define TAVI_RING_ACCESS
#endif

bool validSlot (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }

// Reads one byte of every page. Some virtual machines complete even a populated mapping only on
// the first access to each page, at a cost of microseconds per page: that access belongs here,
// not in the first blocks that read or write a slot.
TAVI_RING_ACCESS void touchEveryPage (const unsigned char* bytes) noexcept
{
    const auto pageSize = static_cast<size_t> (sysconf (_SC_PAGESIZE));
    unsigned char sum = 0;
    for (size_t offset = 0; offset < kObjectSize; offset += pageSize)
        sum = static_cast<unsigned char> (sum + static_cast<const volatile unsigned char*> (bytes)[offset]);
    (void) sum;
}

// The object is a sparse file: a page that is first touched while /dev/shm is full raises
// SIGBUS in the host. Backing every page now turns a full /dev/shm into "no bus" instead.
bool reservePages (int fd) noexcept
{
    int result;
    do
        result = posix_fallocate (fd, 0, static_cast<off_t> (kObjectSize));
    while (result == EINTR);
    return result == 0;
}

Slot* mapObject() noexcept
{
    // Owner-only access: other local users can neither read nor inject audio.
    const int fd = shm_open (kObjectName, O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return nullptr;

    struct stat info {};
    if (fstat (fd, &info) != 0 || info.st_uid != geteuid())
    {
        close (fd); // somebody else's object: run without the bus
        return nullptr;
    }

    if (ftruncate (fd, static_cast<off_t> (kObjectSize)) != 0 || fstat (fd, &info) != 0
        || info.st_size < static_cast<off_t> (kObjectSize) || ! reservePages (fd))
    {
        close (fd); // a short or unbacked object would fault on access
        return nullptr;
    }

    // Populated: every page is in this process's page tables before any audio thread touches
    // the bus, so that no read or write of a slot ever waits for a page fault.
    void* address = mmap (nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    close (fd);
    if (address == MAP_FAILED)
        return nullptr;

    touchEveryPage (static_cast<const unsigned char*> (address));
    return static_cast<Slot*> (address);
}

Slot* slotAt (int slot) noexcept
{
    Slot* base = Bridge::get().base;
    return base == nullptr ? nullptr : base + slot;
}

float loadParam (const float& value) noexcept
{
    return std::atomic_ref<const float> (value).load (std::memory_order_relaxed);
}

void storeParam (float& value, float v) noexcept
{
    std::atomic_ref<float> (value).store (v, std::memory_order_relaxed);
}


TAVI_RING_ACCESS void copyIntoRing (float* ring, const float* source, int64_t position, int count) noexcept
{
    const auto start = static_cast<size_t> (position & kRingMask);
    const auto first = std::min (static_cast<size_t> (count), static_cast<size_t> (kRingLength) - start);
    std::memcpy (ring + start, source, first * sizeof (float));
    std::memcpy (ring, source + first, (static_cast<size_t> (count) - first) * sizeof (float));
}

TAVI_RING_ACCESS void copyFromRing (float* dest, const float* ring, int64_t position, int count) noexcept
{
    const auto start = static_cast<size_t> (position & kRingMask);
    const auto first = std::min (static_cast<size_t> (count), static_cast<size_t> (kRingLength) - start);
    std::memcpy (dest, ring + start, first * sizeof (float));
    std::memcpy (dest + first, ring, (static_cast<size_t> (count) - first) * sizeof (float));
}

TAVI_RING_ACCESS void addFromRing (float* dest, const float* ring, int64_t position, int count) noexcept
{
    for (int k = 0; k < count; ++k)
        dest[k] += ring[(position + k) & kRingMask];
}

TAVI_RING_ACCESS void clearRing (float* ring, int64_t position, int64_t count) noexcept
{
    const auto n = static_cast<size_t> (std::clamp<int64_t> (count, 0, kRingLength));
    const auto start = static_cast<size_t> (position & kRingMask);
    const auto first = std::min (n, static_cast<size_t> (kRingLength) - start);
    std::memset (ring + start, 0, first * sizeof (float));
    std::memset (ring, 0, (n - first) * sizeof (float));
}

bool readable (int64_t writePos, int64_t position, int numSamples) noexcept
{
    return position + numSamples <= writePos && writePos - kRingLength <= position;
}

// What this module's writer of a slot knows of the slot's ring: the write position its last
// publication stored, or -1 when it has published nothing since its claim (the ring then holds
// whatever the previous owner left). It lives here, not in the shared slot, whose layout every
// build on the machine shares; a slot has one writer at a time, whose claim resets it.
int64_t g_publishedUpTo[kNumSlots] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
static_assert (kNumSlots == 16);

// A reader accepts any range that ends at or before the write position and lies within the ring
// length before it, and trusts whatever the ring holds there. When a publication does not start
// where the previous one ended (a transport jump, blocks the host never processed, the first
// publication after a claim), the ring cells of the new window below the new block hold samples
// of other positions, or of a previous owner: they are silenced here, before the write position
// moves. Cells within the previous window keep their samples, which belong to those very
// positions (by the same rule, applied at every publication).
void silenceSkippedPositions (Slot& s, int64_t previousEnd, int64_t position, int64_t end) noexcept
{
    const int64_t from = std::max<int64_t> (end - kRingLength, 0); // negative positions never read
    const int64_t to = std::min (position, end);
    if (from >= to)
        return;

    const int64_t keepFrom = std::max (previousEnd - kRingLength, from);
    const int64_t keepTo = std::min (previousEnd, to);
    if (keepFrom >= keepTo)
    {
        clearRing (s.ringL, from, to - from);
        clearRing (s.ringR, from, to - from);
        return;
    }
    clearRing (s.ringL, from, keepFrom - from);
    clearRing (s.ringR, from, keepFrom - from);
    clearRing (s.ringL, keepTo, to - keepTo);
    clearRing (s.ringR, keepTo, to - keepTo);
}
} // namespace

Bridge& Bridge::get()
{
    static Bridge* const instance = []
    {
        auto* bridge = new Bridge();
        bridge->base = mapObject();
        return bridge;
    }();
    return *instance;
}

bool mapBus()
{
    return Bridge::get().base != nullptr;
}

int32_t nextClaimId()
{
    static std::atomic<int32_t> counter { 1 };
    return counter.fetch_add (1);
}

int claimSlot()
{
    Slot* base = Bridge::get().base;
    if (base == nullptr)
        return -1;

    const auto pidBits = static_cast<uint32_t> (getpid()) << 16;
    const auto id = static_cast<int32_t> (pidBits ^ static_cast<uint32_t> (nextClaimId()));

    for (int i = 0; i < kNumSlots; ++i)
    {
        int32_t expected = 0;
        if (base[i].owner.compare_exchange_strong (expected, id))
        {
            base[i].writePos.store (0, std::memory_order_relaxed);
            g_publishedUpTo[i] = -1;
            for (auto& p : base[i].params)
                storeParam (p, 0.0f);
            return i;
        }
    }
    return -1;
}

void releaseSlot (int slot)
{
    if (! validSlot (slot))
        return;
    // The write position goes first: whoever claims the slot next starts from a window that
    // reads nothing, not from this owner's, even before its claim has reset it.
    if (Slot* s = slotAt (slot))
    {
        s->writePos.store (0, std::memory_order_relaxed);
        s->owner.store (0, std::memory_order_release);
    }
}

void publish (int slot, int group, const float* left, const float* right, int numSamples,
              double sampleRate, int64_t position)
{
    if (! validSlot (slot) || left == nullptr || right == nullptr || position < 0)
        return;
    Slot* s = slotAt (slot);
    if (s == nullptr)
        return;

    const int written = std::min (numSamples, kRingLength);
    const int64_t end = position + written;
    int64_t& publishedUpTo = g_publishedUpTo[slot];
    if (position != publishedUpTo || written < 0)
        silenceSkippedPositions (*s, publishedUpTo, position, end);

    if (numSamples > 0)
    {
        copyIntoRing (s->ringL, left, position, written);
        copyIntoRing (s->ringR, right, position, written);
    }

    s->group.exchange (group);
    storeParam (s->sampleRate, static_cast<float> (sampleRate));
    s->writePos.store (end, std::memory_order_release);
    publishedUpTo = end;
}

void setSlotParams (int slot, const float* values, int count)
{
    if (! validSlot (slot) || values == nullptr)
        return;
    Slot* s = slotAt (slot);
    if (s == nullptr)
        return;

    const int n = std::min (count, kMaxSlotParams);
    for (int i = 0; i < n; ++i)
        storeParam (s->params[i], values[i]);
}

bool getSlotInfo (int slot, int* groupOut, float* paramsOut, int count)
{
    if (! validSlot (slot))
        return false;
    Slot* s = slotAt (slot);
    if (s == nullptr || s->owner.load (std::memory_order_acquire) == 0)
        return false;

    if (groupOut != nullptr)
        *groupOut = s->group.load();

    if (paramsOut != nullptr && count > 0)
    {
        const int n = std::min (count, kMaxSlotParams);
        for (int i = 0; i < n; ++i)
            paramsOut[i] = loadParam (s->params[i]);
    }
    return true;
}

bool readSlot (int slot, float* left, float* right, int numSamples, int64_t position)
{
    if (! validSlot (slot) || left == nullptr || right == nullptr || position < 0)
        return false;
    Slot* s = slotAt (slot);
    if (s == nullptr || s->owner.load (std::memory_order_acquire) == 0)
        return false;

    const int64_t w = s->writePos.load (std::memory_order_acquire);
    if (! readable (w, position, numSamples))
        return false;

    if (numSamples > 0)
    {
        copyFromRing (left, s->ringL, position, numSamples);
        copyFromRing (right, s->ringR, position, numSamples);
    }
    return true;
}

bool readLatestSlot (int slot, float* left, float* right, int numSamples, int64_t* writePosOut)
{
    if (! validSlot (slot) || left == nullptr || right == nullptr || numSamples <= 0)
        return false;
    Slot* s = slotAt (slot);
    if (s == nullptr || s->owner.load (std::memory_order_acquire) == 0)
        return false;

    const int64_t w = s->writePos.load (std::memory_order_acquire);
    if (numSamples > w)
        return false;

    // Not capped at the ring length: positions older than the window read whatever newer
    // positions left at their ring index.
    const int64_t first = w - numSamples;
    for (int done = 0; done < numSamples;)
    {
        const int chunk = std::min (numSamples - done, kRingLength);
        copyFromRing (left + done, s->ringL, first + done, chunk);
        copyFromRing (right + done, s->ringR, first + done, chunk);
        done += chunk;
    }

    if (writePosOut != nullptr)
        *writePosOut = w;
    return true;
}

void sumGroups (float* const* groupLeft, float* const* groupRight, bool* groupActive,
                int numGroups, int numSamples, int64_t position)
{
    for (int g = 0; g < numGroups; ++g)
    {
        if (groupLeft != nullptr && groupLeft[g] != nullptr)
            std::fill_n (groupLeft[g], numSamples, 0.0f);
        if (groupRight != nullptr && groupRight[g] != nullptr)
            std::fill_n (groupRight[g], numSamples, 0.0f);
        if (groupActive != nullptr)
            groupActive[g] = false;
    }

    Slot* base = Bridge::get().base;
    if (base == nullptr || position < 0)
        return;

    for (int i = 0; i < kNumSlots; ++i)
    {
        Slot& s = base[i];
        if (s.owner.load (std::memory_order_acquire) == 0)
            continue;
        const int64_t w = s.writePos.load (std::memory_order_acquire);
        if (! readable (w, position, numSamples))
            continue;
        const int h = s.group.load();
        if (h < 0 || h >= numGroups || groupLeft == nullptr || groupRight == nullptr
            || groupLeft[h] == nullptr || groupRight[h] == nullptr)
            continue;

        addFromRing (groupLeft[h], s.ringL, position, numSamples);
        addFromRing (groupRight[h], s.ringR, position, numSamples);
        if (groupActive != nullptr)
            groupActive[h] = true;
    }
}
} // namespace audiobridge
