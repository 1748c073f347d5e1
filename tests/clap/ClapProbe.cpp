/*
 * Hands out the single process-wide Probe, built on first call.
 */
#include "ClapProbe.h"

namespace claptest
{
Probe& probe()
{
    static Probe instance;
    return instance;
}
} // namespace claptest
