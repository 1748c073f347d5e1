// Send to Sum, as a user runs them: Send modules hosted in child processes (the VST3 runner)
// publish on the test bus; this process hosts the Sum module on the same timeline and reads
// what comes out. The Sends publish a stretch of timeline first and stay alive (their slots
// claimed); the Sum then plays the same positions, so every run is deterministic.
//
// Most cases use the Reflections type with the Realism character: no tank and no chorus, so the
// Sum is linear and time-invariant per channel (its left output depends only on its left input)
// and outputs can be compared sample by sample.

#include "BusTestSupport.h"
#include "ChildProcess.h"
#include "TaviReverb.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kLag = 2 * kBlock;             // the Sum reads this far behind its timeline
constexpr int kSendBlocks = 192;             // the Sends publish positions 0 .. 98304
constexpr int64_t kImpulseAt = 80000;        // timeline position of the Sends' impulse
constexpr int64_t kSumStart = 38400;         // inside the bus window of the published stretch
constexpr int kSumBlocks = 118;              // up to the end of what was published
constexpr int kPreDelay80ms = 3840;          // 80 ms at 48 kHz

using Params = std::vector<std::pair<std::string, std::string>>;

// Where the impulse reaches the Sum's output, counted from its first sample, before the reverb.
constexpr int64_t arrival (int preDelaySamples)
{
    return kImpulseAt + kLag + preDelaySamples - kSumStart;
}

// A runner process hosting Send instances; lives until the test ends or kills it.
class SendProcess
{
public:
    explicit SendProcess (std::vector<std::string> options)
    {
        std::vector<std::string> args { TAVI_VST3_RUNNER, "--module", TAVI_SEND_VST3, "--wait",
                                        "--rate", "48000", "--block", std::to_string (kBlock) };
        args.insert (args.end(), options.begin(), options.end());
        child = std::make_unique<tavitest::ChildProcess> (args);
    }

    ~SendProcess() { quit(); }

    // Reads the runner's lines until one starts with the word; false at end of stream.
    bool waitFor (const std::string& word)
    {
        for (;;)
        {
            const auto line = child->readLine();
            if (line.empty())
                return false;
            if (line.rfind (word, 0) == 0)
                return true;
        }
    }

    // Ends the runner normally (its Sends release their slots); returns its exit code.
    int quit()
    {
        if (finished)
            return exitCode;
        child->writeLine ("quit");
        child->closeInput();
        exitCode = child->wait();
        finished = true;
        return exitCode;
    }

    int kill()
    {
        child->kill9();
        exitCode = child->wait();
        finished = true;
        return exitCode;
    }

private:
    std::unique_ptr<tavitest::ChildProcess> child;
    bool finished = false;
    int exitCode = -1;
};

// Starts Sends that publish the whole stretch and waits until they have.
std::unique_ptr<SendProcess> publishSends (std::vector<std::string> options)
{
    std::vector<std::string> args { "--start", "0", "--blocks", std::to_string (kSendBlocks) };
    args.insert (args.end(), options.begin(), options.end());
    auto sends = std::make_unique<SendProcess> (args);
    if (! sends->waitFor ("PLAYED"))
        return nullptr;
    return sends;
}

std::vector<std::string> impulseSends (float distance, float tilt, int64_t at = kImpulseAt)
{
    return { "--signal", "impulse", "--impulse-at", std::to_string (at),
             "--param", "Distance=" + std::to_string (distance),
             "--param", "Tilt L/R=" + std::to_string (tilt) };
}

struct SumSettings
{
    bool reflectionsRealism = true;   // else Hall with the Musical character (the defaults)
    double rate = kRate;
    Params params { { "Max Pre-Delay", "80" } };
    int64_t start = kSumStart;
    int blocks = kSumBlocks;
    float inputLevel = 0.0f;
    std::function<void (int block, tavihost::HostedPlugin&)> beforeBlock;
};

// Hosts the Sum module in this process and plays it; returns its whole output.
juce::AudioBuffer<float> runSum (const SumSettings& s)
{
    juce::String error;
    auto sum = tavihost::HostedPlugin::load (TAVI_SUM_VST3, error, s.rate, kBlock);
    if (sum == nullptr)
    {
        ADD_FAILURE() << "cannot load the Sum module: " << error;
        return {};
    }
    EXPECT_TRUE (sum->setChannels (2));
    for (const auto& [name, text] : s.params)
        EXPECT_TRUE (sum->setParameterFromText (name, text)) << name;
    if (s.reflectionsRealism)
    {
        EXPECT_TRUE (sum->setParameterNormalised ("Type", 1.0f));
        EXPECT_TRUE (sum->setParameterNormalised ("Character", 1.0f));
        EXPECT_EQ (sum->parameterText ("Type"), "Reflections");
    }
    sum->playHead().setTimeline (s.start, true);
    sum->prepare (s.rate, kBlock);
    EXPECT_EQ (sum->latencySamples(), kLag);

    juce::AudioBuffer<float> out (2, s.blocks * kBlock), block (2, kBlock);
    juce::Random random (99);
    for (int b = 0; b < s.blocks; ++b)
    {
        if (s.beforeBlock)
            s.beforeBlock (b, *sum);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                block.setSample (ch, i, s.inputLevel * (random.nextFloat() * 2.0f - 1.0f));
        sum->process (block);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * kBlock, block, ch, 0, kBlock);
    }
    return out;
}

// Index of the first non-zero sample of a channel, or -1.
int64_t onset (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return i;
    return -1;
}

// First non-zero output sample of the reverb alone for an impulse, with the Sum's defaults.
int64_t reverbOnset (bool reflectionsRealism, int channel)
{
    TaviReverb reverb;
    reverb.prepare (kRate, kBlock);
    std::vector<float> l (kBlock), r (kBlock);
    for (int b = 0; b < 64; ++b)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        if (b == 0)
            l[0] = r[0] = 1.0f;
        reverb.setParameters (reflectionsRealism ? 3.0f : 2.0f, reflectionsRealism ? 1.0f : 0.0f,
                              0.3f, 0.5f, 1.0f, 1.0f);
        reverb.process (l.data(), r.data(), kBlock);
        const auto& out = channel == 0 ? l : r;
        for (int i = 0; i < kBlock; ++i)
            if (out[(size_t) i] != 0.0f)
                return b * kBlock + i;
    }
    return -1;
}

float peak (const juce::AudioBuffer<float>& b)
{
    return std::max (b.getMagnitude (0, 0, b.getNumSamples()), b.getMagnitude (1, 0, b.getNumSamples()));
}

// Largest difference between a[i] and scale * b[i + shift] over the samples where both exist.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                         int channel, int shift = 0, float scale = 1.0f, int from = 0)
{
    float worst = 0.0f;
    for (int i = from; i < a.getNumSamples(); ++i)
    {
        const int j = i + shift;
        if (j < 0 || j >= b.getNumSamples())
            continue;
        worst = std::max (worst, std::abs (a.getSample (channel, i) - scale * b.getSample (channel, j)));
    }
    return worst;
}

double rms (const juce::AudioBuffer<float>& b, int from, int count)
{
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < from + count; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / (2.0 * count));
}

class SendSumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tavihost::initialiseHost();
        ASSERT_NE (tavitest::freshBus(), nullptr) << "the test bus object could not be mapped";
    }

    // One whole scenario: Sends publish, the Sum plays, the Sends quit.
    juce::AudioBuffer<float> scenario (std::vector<std::string> sendOptions, const SumSettings& sum = {})
    {
        tavitest::freshBus();
        auto sends = publishSends (std::move (sendOptions));
        if (sends == nullptr)
        {
            ADD_FAILURE() << "the Send runner did not play";
            return {};
        }
        auto out = runSum (sum);
        EXPECT_EQ (sends->quit(), 0);
        return out;
    }
};

//==============================================================================
TEST_F (SendSumTest, LowestLowShelfStaysBoundedAt768kHz)
{
    // At 768 kHz a gentle low shelf at the lowest corner once had a pole outside the unit
    // circle: the Send's feed and the Sum's reverb of it grew by many orders of magnitude within
    // a quarter of a second, every sample still finite.
    constexpr int sendBlocks = 400; // 0.27 s
    constexpr int64_t published = (int64_t) sendBlocks * kBlock;
    tavitest::freshBus();
    SendProcess sends ({ "--start", "0", "--blocks", std::to_string (sendBlocks), "--rate", "768000",
                         "--signal", "noise", "--amplitude", "0.5",
                         "--param", "Low Frequency=30", "--param", "Low Shelf=2.5" });
    ASSERT_TRUE (sends.waitFor ("PLAYED"));

    // The Sum, also at 768 kHz, reads the last 60000 published positions, within the bus window.
    SumSettings sum;
    sum.rate = 768000.0;
    sum.reflectionsRealism = false;
    sum.params = { { "Max Pre-Delay", "0" } };
    sum.blocks = 60000 / kBlock;
    sum.start = published - sum.blocks * kBlock + kLag;
    const auto out = runSum (sum);
    EXPECT_EQ (sends.quit(), 0);

    ASSERT_EQ (out.getNumSamples(), sum.blocks * kBlock);
    EXPECT_GT (peak (out), 0.001f);
    EXPECT_LT (peak (out), 4.0f);
}

TEST_F (SendSumTest, ImpulseArrivesAfterTheLagPlusTheConvergedPreDelay)
{
    const auto near = scenario (impulseSends (0, 0));
    const auto far = scenario (impulseSends (100, 0));
    ASSERT_GT (peak (near), 1e-3f);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto reverb = reverbOnset (true, ch);
        const auto nearOnset = onset (near, ch), farOnset = onset (far, ch);
        // Reported in samples after the impulse's own timeline position.
        std::cout << "channel " << ch << ": distance 0 onset " << nearOnset + kSumStart - kImpulseAt
                  << " samples after the impulse (lag " << kLag << " + pre-delay " << kPreDelay80ms
                  << " + reverb " << reverb << "), distance 100 onset " << farOnset + kSumStart - kImpulseAt << "\n";

        // Distance 0: the 1024-sample read lag plus 80 ms; distance 100: the lag alone.
        EXPECT_EQ (nearOnset, arrival (kPreDelay80ms) + reverb);
        EXPECT_EQ (farOnset, arrival (0) + reverb);

        // The same response, only 80 ms later.
        EXPECT_LT (largestDifference (far, near, ch, kPreDelay80ms), 1e-6f * peak (near));
    }
}

TEST_F (SendSumTest, HallOnsetMovesByThePreDelay)
{
    SumSettings hall;
    hall.reflectionsRealism = false;
    const auto near = scenario (impulseSends (0, 0), hall);
    const auto far = scenario (impulseSends (100, 0), hall);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto reverb = reverbOnset (false, ch);
        std::cout << "Hall channel " << ch << ": onset " << onset (near, ch) << " at distance 0, "
                  << onset (far, ch) << " at distance 100 (reverb's own onset " << reverb << ")\n";
        EXPECT_EQ (onset (near, ch), arrival (kPreDelay80ms) + reverb);
        EXPECT_EQ (onset (far, ch), arrival (0) + reverb);
    }
}

TEST_F (SendSumTest, PreDelaySmoothsFrom46ms)
{
    // An impulse read by the Sum's first block only (100 samples into its read range) comes out
    // 46 ms (2208 samples) behind the lag; one read by its second block only, 51.1 ms (2453).
    struct Case { int64_t impulse; int64_t expectedOnset; };
    const int64_t t0 = 60000;
    const Case cases[] = {
        { t0 - kLag - 2208 + 100, 100 },
        { t0 + kBlock - kLag - 2453 + 265, kBlock + 265 },
    };
    for (const auto& c : cases)
    {
        SumSettings sum;
        sum.start = t0;
        sum.blocks = 40;
        const auto out = scenario (impulseSends (0, 0, c.impulse), sum);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (onset (out, ch), c.expectedOnset + reverbOnset (true, ch)) << "impulse at " << c.impulse;
    }
}

TEST_F (SendSumTest, TiltRightIsEarlierAndLouderOnTheRightEar)
{
    // Distance 0, Tilt +100: the right ear hears the source at once and in full, the left ear
    // after the whole pre-delay and 25 % quieter.
    const auto centre = scenario (impulseSends (0, 0));
    const auto right = scenario (impulseSends (0, 100));
    ASSERT_GT (peak (centre), 1e-3f);

    std::cout << "Tilt +100: left onset " << onset (right, 0) << ", right onset " << onset (right, 1)
              << "; centred: " << onset (centre, 0) << ", " << onset (centre, 1) << "\n";
    EXPECT_EQ (onset (right, 0), onset (centre, 0));
    EXPECT_EQ (onset (right, 1), onset (centre, 1) - kPreDelay80ms);

    const float tolerance = 1e-5f * peak (centre);
    EXPECT_LT (largestDifference (right, centre, 0, 0, 0.75f), tolerance);
    EXPECT_LT (largestDifference (right, centre, 1, kPreDelay80ms), tolerance);
}

TEST_F (SendSumTest, SixteenSendsAddUpAndASeventeenthChangesNothing)
{
    const auto one = scenario (impulseSends (0, 0));

    auto sixteenOptions = impulseSends (0, 0);
    sixteenOptions.insert (sixteenOptions.end(), { "--instances", "16" });
    tavitest::freshBus();
    auto sixteenSends = publishSends (sixteenOptions);
    ASSERT_NE (sixteenSends, nullptr);
    for (int slot = 0; slot < audiobridge::kNumSlots; ++slot)
        EXPECT_TRUE (audiobridge::getSlotInfo (slot, nullptr, nullptr, 0)) << slot;
    const auto sixteen = runSum ({});
    EXPECT_EQ (sixteenSends->quit(), 0);

    // The seventeenth gets no slot: loud and far away, it would change the sum if it published.
    auto seventeenOptions = impulseSends (0, 0);
    seventeenOptions.insert (seventeenOptions.end(),
                             { "--instances", "17", "--param", "16:Send=6", "--param", "16:Distance=100" });
    const auto seventeen = scenario (seventeenOptions);

    const float p = peak (one);
    ASSERT_GT (p, 1e-3f);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LT (largestDifference (sixteen, one, ch, 0, 16.0f), 1e-4f * 16.0f * p);
        EXPECT_EQ (largestDifference (seventeen, sixteen, ch), 0.0f);
    }
}

TEST_F (SendSumTest, KilledSendFallsSilentAndTheOthersCarryOn)
{
    // Send 1 plays noise in real time from position 40000 and is killed mid-run; its slot stays
    // claimed with a frozen write position. Send 2 publishes the whole stretch.
    tavitest::freshBus();
    SendProcess killed ({ "--start", "40000", "--blocks", "50", "--realtime", "--signal", "noise",
                          "--seed", "7", "--param", "Distance=0", "--amplitude", "0.5" });
    ASSERT_TRUE (killed.waitFor ("READY"));
    auto* slots = audiobridge::Bridge::get().base;
    ASSERT_NE (slots, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (slots[0].writePos.load() < 40000 + 12 * kBlock && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_EQ (killed.kill(), 128 + SIGKILL);

    const int64_t frozen = slots[0].writePos.load();
    EXPECT_NE (slots[0].owner.load(), 0) << "a killed Send never releases its slot";
    ASSERT_GT (frozen, 40000 + 10 * kBlock);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (slots[0].writePos.load(), frozen);

    const std::vector<std::string> other { "--signal", "noise", "--seed", "3", "--amplitude", "0.5",
                                           "--param", "Distance=50", "--param", "Tilt L/R=-40" };
    auto survivor = publishSends (other);
    ASSERT_NE (survivor, nullptr);
    const auto withDead = runSum ({});
    EXPECT_EQ (survivor->quit(), 0);

    const auto alone = scenario (other);

    // While the killed Send's positions are still read, it is heard; half a second after its
    // last published position has passed (plus lag and pre-delay), only the survivor remains.
    const int heardUntil = (int) (frozen + kLag - kSumStart);
    const int silentFrom = heardUntil + kPreDelay80ms + 24000;
    ASSERT_LT (silentFrom, withDead.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT (largestDifference (withDead, alone, ch), 0.01f * peak (alone));
        EXPECT_LT (largestDifference (withDead, alone, ch, 0, 1.0f, silentFrom), 1e-5f * peak (alone));
    }
}

TEST_F (SendSumTest, StoppedOrPositionlessSumReadsNothingAndItsTailRingsOut)
{
    const std::vector<std::string> noise { "--signal", "noise", "--amplitude", "0.5", "--param", "Distance=30" };
    struct Case { const char* name; std::function<void (tavihost::HostedPlugin&)> stop; };
    const Case cases[] = {
        { "transport stopped", [] (tavihost::HostedPlugin& p) { p.playHead().setTimeline (p.playHead().timeInSamples(), false); } },
        { "no position", [] (tavihost::HostedPlugin& p) { p.playHead().setNoPosition(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Stopped from the first block: nothing is read, the output stays silent.
        SumSettings fromStart;
        fromStart.reflectionsRealism = false;
        fromStart.beforeBlock = [&] (int b, tavihost::HostedPlugin& p) { if (b == 0) c.stop (p); };
        EXPECT_EQ (peak (scenario (noise, fromStart)), 0.0f);

        // Stopped after 40 blocks of playing: the Hall's tail decays instead of stopping dead.
        SumSettings midRun = fromStart;
        midRun.beforeBlock = [&] (int b, tavihost::HostedPlugin& p) { if (b == 40) c.stop (p); };
        const auto out = scenario (noise, midRun);
        const int stop = 40 * kBlock;
        const double playing = rms (out, stop - 4800, 4800);
        const double justAfter = rms (out, stop, 4800);
        const double later = rms (out, out.getNumSamples() - 4800, 4800);
        std::cout << c.name << ": RMS before the stop " << playing << ", first 0.1 s after " << justAfter
                  << ", last 0.1 s " << later << "\n";
        EXPECT_GT (playing, 1e-3);
        EXPECT_GT (justAfter, 0.1 * playing);
        EXPECT_LT (later, 0.1 * justAfter);
        EXPECT_GT (later, 0.0);
    }
}

TEST_F (SendSumTest, SumOwnInputNeverReachesItsOutput)
{
    SumSettings loudInput;
    loudInput.inputLevel = 0.8f;
    EXPECT_EQ (peak (scenario ({ "--signal", "silence" }, loudInput)), 0.0f);
}
//==============================================================================
// Non-finite samples: one NaN and two infinities on a Send's track, or raw in a slot.

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

TEST_F (SendSumTest, NonFiniteSamplesOnASendsTrackNeverReachTheSum)
{
    // A tone band and both damping filters at work on the Send, still ringing from a first
    // impulse when the bad samples arrive, 0.4 s before a second impulse. The Sum must sound
    // exactly as if they had been silence.
    const int64_t firstImpulse = kImpulseAt - 19250;
    auto sendOptions = [&] (bool withBad)
    {
        std::vector<std::string> o { "--signal", "impulse", "--impulse-at", std::to_string (firstImpulse),
                                     "--impulse-every", "19250",
                                     "--param", "Distance=40", "--param", "Low Shelf=6", "--param", "High Shelf=-4",
                                     "--param", "Low Damp=20", "--param", "High Damp=30" };
        if (withBad)
            o.insert (o.end(), { "--nonfinite-at", std::to_string (firstImpulse + 50) });
        return o;
    };
    struct Case { const char* name; bool reflectionsRealism; };
    for (const auto& c : { Case { "Hall", false }, Case { "Reflections", true } })
    {
        SCOPED_TRACE (c.name);
        SumSettings sum;
        sum.reflectionsRealism = c.reflectionsRealism;
        const auto withBad = scenario (sendOptions (true), sum);
        const auto clean = scenario (sendOptions (false), sum);

        EXPECT_TRUE (allFinite (withBad));
        EXPECT_TRUE (sameBits (withBad, clean));
        const int heard = (int) arrival (0);
        EXPECT_GT (rms (withBad, heard, withBad.getNumSamples() - heard), 1e-4) << "the impulse rings out";
    }
}

// Plays the Sum module in a runner process of its own over the Sum's usual stretch; returns its
// output.
juce::AudioBuffer<float> runSumProcess()
{
    const auto file = juce::File::createTempFile (".raw");
    tavitest::ChildProcess sum ({ TAVI_VST3_RUNNER, "--module", TAVI_SUM_VST3, "--rate", "48000",
                                  "--block", std::to_string (kBlock), "--start", std::to_string (kSumStart),
                                  "--blocks", std::to_string (kSumBlocks), "--signal", "silence",
                                  "--param", "Max Pre-Delay=80", "--out", file.getFullPathName().toStdString() });
    EXPECT_EQ (sum.wait(), 0);
    juce::MemoryBlock raw;
    EXPECT_TRUE (file.loadFileAsData (raw));
    file.deleteFile();

    const int frames = (int) (raw.getSize() / (2 * sizeof (float)));
    juce::AudioBuffer<float> out (2, frames);
    const auto* interleaved = static_cast<const float*> (raw.getData());
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            out.setSample (ch, i, interleaved[2 * i + ch]);
    return out;
}

TEST_F (SendSumTest, RawNonFiniteSamplesInASlotNeverLatchTheSum)
{
    // This process writes a slot by hand, as a broken or hostile writer would: noise with NaN
    // and infinities in it, then an impulse; a Sum in another process reads it.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto publish = [&] (bool withBad, const float values[3])
    {
        tavitest::freshBus();
        const int slot = audiobridge::claimSlot();
        audiobridge::setSlotParams (slot, values, 3);
        juce::Random random (5);
        std::vector<float> l (kBlock), r (kBlock);
        for (int64_t pos = 0; pos < kSendBlocks * kBlock; pos += kBlock)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const int64_t p = pos + i;
                const bool noisy = p >= kSumStart && p < kSumStart + 20000;
                l[(size_t) i] = noisy ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f;
                r[(size_t) i] = noisy ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f;
                if (p == kImpulseAt)
                    l[(size_t) i] = r[(size_t) i] = 1.0f;
                if (withBad && noisy && p % 1000 < 3)
                {
                    const float bad[] = { nan, inf, -inf };
                    l[(size_t) i] = bad[p % 1000];
                    r[(size_t) i] = bad[(p + 1) % 1000 % 3];
                }
                else if (! withBad && noisy && p % 1000 < 3)
                    l[(size_t) i] = r[(size_t) i] = 0.0f;
            }
            audiobridge::publish (slot, 0, l.data(), r.data(), kBlock, kRate, pos);
        }
        return slot;
    };

    const float sane[3] = { 20.0f, 0.2f, 0.2f };
    publish (true, sane);
    const auto withBad = runSumProcess();
    publish (false, sane);
    const auto clean = runSumProcess();
    ASSERT_EQ (withBad.getNumSamples(), kSumBlocks * kBlock);
    EXPECT_TRUE (allFinite (withBad));
    EXPECT_TRUE (sameBits (withBad, clean));
    const int heard = (int) arrival (0);
    EXPECT_GT (rms (withBad, heard, withBad.getNumSamples() - heard), 1e-4) << "the impulse rings out";

    // Non-finite per-source values as well: the source is placed somewhere, never NaN.
    const float broken[3] = { nan, inf, -inf };
    publish (true, broken);
    const auto placedAnyhow = runSumProcess();
    EXPECT_TRUE (allFinite (placedAnyhow));
    EXPECT_GT (rms (placedAnyhow, heard, placedAnyhow.getNumSamples() - heard), 1e-4);
}
} // namespace
