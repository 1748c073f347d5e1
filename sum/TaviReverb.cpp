#include "TaviReverb.h"

const float TaviReverb::kInApfLen[4] = { 142.0f, 107.0f, 379.0f, 277.0f };

TaviReverb::TaviReverb()
{
    modApfL.coef = modApfR.coef = 0.7f;
}

void TaviReverb::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
}

void TaviReverb::setParameters (float, float, float, float, float, float) {}

void TaviReverb::process (float*, float*, int) {}

void TaviReverb::rebuildTaps() {}
void TaviReverb::runEarlyReflections (const float*, const float*, int) {}
void TaviReverb::runTank (float*, float*, int) {}
void TaviReverb::runPostChorus (float*, float*, int) {}
void TaviReverb::clearTank() {}
