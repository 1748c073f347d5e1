// A second process on the bus, driven by the cross-process tests.
//
//   tavi_bus_peer write <position> <count>   claim a slot, publish a ramp (left p, right -p) at
//                                             the positions, set values {slot, 0.5, -0.5}, print
//                                             the slot index, then hold the slot until stdin closes
//   tavi_bus_peer read <slot> <position> <count>
//                                             read the range and check the ramp; exit 0 when every
//                                             sample matches, 1 when the read fails, 2 on a mismatch

#include "AudioBridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main (int argc, char** argv)
{
    if (argc >= 4 && std::strcmp (argv[1], "write") == 0)
    {
        const long long position = std::atoll (argv[2]);
        const int count = std::atoi (argv[3]);
        const int slot = audiobridge::claimSlot();
        if (slot >= 0)
        {
            std::vector<float> l (static_cast<size_t> (count)), r (static_cast<size_t> (count));
            for (int k = 0; k < count; ++k)
            {
                l[static_cast<size_t> (k)] = static_cast<float> (position + k);
                r[static_cast<size_t> (k)] = -static_cast<float> (position + k);
            }
            audiobridge::publish (slot, 0, l.data(), r.data(), count, 48000.0, position);
            const float values[3] = { static_cast<float> (slot), 0.5f, -0.5f };
            audiobridge::setSlotParams (slot, values, 3);
        }
        std::printf ("%d\n", slot);
        std::fflush (stdout);
        char c;
        while (read (0, &c, 1) > 0) {}
        audiobridge::releaseSlot (slot);
        return 0;
    }

    if (argc >= 5 && std::strcmp (argv[1], "read") == 0)
    {
        const int slot = std::atoi (argv[2]);
        const long long position = std::atoll (argv[3]);
        const int count = std::atoi (argv[4]);
        std::vector<float> l (static_cast<size_t> (count)), r (static_cast<size_t> (count));
        if (! audiobridge::readSlot (slot, l.data(), r.data(), count, position))
            return 1;
        for (int k = 0; k < count; ++k)
            if (l[static_cast<size_t> (k)] != static_cast<float> (position + k)
                || r[static_cast<size_t> (k)] != -static_cast<float> (position + k))
                return 2;
        return 0;
    }

    std::fprintf (stderr, "usage: tavi_bus_peer write <position> <count> | read <slot> <position> <count>\n");
    return 64;
}
