// What a Sum can read of a Send's slot after the Send's run of positions breaks: the positions
// it played keep their samples, every position it skipped reads as silence.

#include "SendTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace sendtest;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int64_t kStart = 100000;
constexpr int kPlayedBlocks = 200; // more than a lap of the bus ring

// The track's sample at a timeline position: never 0, and different from the sample one ring
// length away. The Send's feed passes it unchanged at its default settings.
float trackSample (int64_t p) { return 0.1f + 0.1f * static_cast<float> ((static_cast<uint64_t> (p) * 2654435761u) % 1000u) / 1000.0f; }

struct BreakCase
{
    const char* what;
    std::function<void (TaviSendProcessor&, TestPlayHead&)> breakRun; // ends with the next block due at head.time
};

class SendBusWindow : public ::testing::TestWithParam<BreakCase>
{
};

void PrintTo (const BreakCase& c, std::ostream* os) { *os << c.what; }

void playSilence (TaviSendProcessor& send, TestPlayHead& head, int n = kBlock)
{
    auto block = constantBlock (2, n, 0.0f);
    process (send, block, &head);
}

TEST_P (SendBusWindow, SkippedPositionsReadAsSilence)
{
    ASSERT_NE (tavitest::freshBus(), nullptr);
    TaviSendProcessor send;
    TestPlayHead head;
    head.time = kStart;
    send.setPlayHead (&head);
    prepare (send, kRate, kBlock);

    for (int b = 0; b < kPlayedBlocks; ++b)
    {
        juce::AudioBuffer<float> block (2, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                block.setSample (ch, i, trackSample (head.time + i));
        process (send, block, &head);
    }
    const int64_t played = head.time;
    ASSERT_EQ (writePosOf (0), played);

    GetParam().breakRun (send, head);
    for (int b = 0; b < 4; ++b)
        playSilence (send, head);

    const int64_t w = writePosOf (0);
    const int64_t from = w - audiobridge::kRingLength;
    const auto feed = readFeed (0, from, audiobridge::kRingLength);
    ASSERT_FALSE (feed.left.empty());
    int wrong = 0;
    for (int64_t p = from; p < w; ++p)
    {
        const float expected = p < played ? trackSample (p) : 0.0f;
        const float got = feed.left[static_cast<size_t> (p - from)];
        if (got != expected && wrong++ < 3)
            ADD_FAILURE() << "position " << p << " reads " << got << ", not " << (p < played ? "what was played there" : "silence");
    }
    EXPECT_EQ (wrong, 0);
}

const BreakCase breakCases[] = {
    { "a host block longer than the prepared maximum",
      [] (TaviSendProcessor& send, TestPlayHead& head) { playSilence (send, head, 2 * kBlock); } },
    { "re-prepared after blocks it never saw",
      [] (TaviSendProcessor& send, TestPlayHead& head)
      {
          send.releaseResources();
          prepare (send, kRate, kBlock);
          head.time += 20 * kBlock;
      } },
    { "blocks without a timeline position",
      [] (TaviSendProcessor& send, TestPlayHead& head)
      {
          head.hasPosition = false;
          for (int b = 0; b < 20; ++b)
              playSilence (send, head);
          head.hasPosition = true;
          head.time += 20 * kBlock;
      } },
    { "a jump forward within the ring", [] (TaviSendProcessor&, TestPlayHead& head) { head.time += 24000; } },
};

INSTANTIATE_TEST_SUITE_P (Breaks, SendBusWindow, ::testing::ValuesIn (breakCases));
} // namespace
