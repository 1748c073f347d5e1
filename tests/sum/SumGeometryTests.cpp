// Where the Sum places each source: pre-delay, depth and lateral position from distance and
// tilt, the two ears' delay factors, their smoothing and the balance.

#include "TaviSumProcessor.h"

#include <gtest/gtest.h>

using namespace tavisum;

TEST (SumPlacement, DistanceSetsPreDelayDepthAndNarrowing)
{
    struct Case { float distance, tilt, maxPre; float pre, depth, lateral; };
    const Case cases[] = {
        { 0, 0.0f, 80, 80, 0.15f, 0.0f },
        { 0, 1.0f, 80, 80, 0.15f, 1.0f },
        { 50, 0.5f, 100, 50, 1.075f, 0.5f * (1 - 0.67605633f * 0.5f) },
        { 100, 1.0f, 80, 0, 2.0f, 0.32394367f },
        { -5, 1.0f, 80, 80, 0.15f, 1.0f },          // below 0 counts as 0
        { 140, 1.0f, 80, 0, 2.0f, 0.32394367f },   // above 100 counts as 100
        { 0, 3.0f, 80, 80, 0.15f, 1.0f },           // tilt beyond the range is clamped
        { 0, -7.0f, 80, 80, 0.15f, -1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "distance " << c.distance << " tilt " << c.tilt);
        const auto p = placeSource (c.distance, c.tilt, c.maxPre);
        EXPECT_NEAR (p.preDelayMs, c.pre, 1e-4f);
        EXPECT_NEAR (p.depth, c.depth, 1e-6f);
        EXPECT_NEAR (p.lateral, c.lateral, 1e-6f);
    }
}

TEST (SumPlacement, EarFactors)
{
    // Centred: both ears exactly 1, whatever the depth.
    for (float depth : { 0.15f, 1.075f, 2.0f })
    {
        const auto e = earFactors (0.0f, depth);
        EXPECT_NEAR (e.left, 1.0f, 1e-6f) << depth;
        EXPECT_NEAR (e.right, 1.0f, 1e-6f) << depth;
    }

    // Close and hard right: the left ear is farther, the right ear as near as the centre.
    const auto right = earFactors (1.0f, 0.15f);
    EXPECT_NEAR (right.left, 1.0738f, 1e-3f);
    EXPECT_NEAR (right.right, 0.0f, 1e-6f);

    // Mirror image for a source on the left.
    const auto left = earFactors (-1.0f, 0.15f);
    EXPECT_NEAR (left.left, right.right, 1e-6f);
    EXPECT_NEAR (left.right, right.left, 1e-6f);

    const auto mid = earFactors (0.5f * (1 - 0.67605633f * 0.5f), 1.075f);
    EXPECT_NEAR (mid.left, 1.206f, 1e-3f);
    EXPECT_NEAR (mid.right, 0.720f, 1e-3f);

    // A source at the reference point itself does not divide by zero.
    const auto origin = earFactors (0.0f, 0.0f);
    EXPECT_TRUE (std::isfinite (origin.left) && std::isfinite (origin.right));
}

TEST (SumPlacement, TargetDelaysStayWithinMaximum)
{
    struct Case { float distance, tilt, maxPre, left, right; };
    const Case cases[] = {
        { 0, 0, 80, 80, 80 },
        { 0, 1, 80, 80, 0 },       // the left ear's factor exceeds 1 and is clamped
        { 0, -1, 80, 0, 80 },
        { 50, 0.5f, 100, 60.3f, 36.0f },
        { 100, 0, 80, 0, 0 },
        { 100, 1, 80, 0, 0 },
        { -5, 1, 80, 80, 0 },
        { 0, 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "distance " << c.distance << " tilt " << c.tilt);
        const auto d = targetEarDelays (c.distance, c.tilt, c.maxPre);
        EXPECT_NEAR (d.left, c.left, 0.05f);
        EXPECT_NEAR (d.right, c.right, 0.05f);
        EXPECT_LE (d.left, c.maxPre);
        EXPECT_LE (d.right, c.maxPre);
    }
}

TEST (SumPlacement, SmoothingJumpsHalfWayThenClosesFifteenPercent)
{
    // From silence toward 80 ms: 46, then 51.1, converging on 80.
    float s = 0.0f;
    s = smoothPreDelay (s, 80.0f);
    EXPECT_NEAR (s, 46.0f, 1e-4f);
    s = smoothPreDelay (s, 80.0f);
    EXPECT_NEAR (s, 51.1f, 1e-4f);
    for (int i = 0; i < 200; ++i)
        s = smoothPreDelay (s, 80.0f);
    EXPECT_NEAR (s, 80.0f, 1e-3f);

    // Toward 0 there is no jump: 15 % of the remaining value per block.
    EXPECT_NEAR (smoothPreDelay (46.0f, 0.0f), 39.1f, 1e-4f);
    // A target at or below the jump threshold does not trigger the jump.
    EXPECT_NEAR (smoothPreDelay (0.0f, 0.001f), 0.00015f, 1e-7f);
    // Once away from zero, a rising target only closes 15 %.
    EXPECT_NEAR (smoothPreDelay (10.0f, 80.0f), 20.5f, 1e-4f);
}

TEST (SumPlacement, BalanceLowersTheFarSide)
{
    struct Case { float tilt, left, right; };
    const Case cases[] = {
        { 0, 1, 1 }, { 1, 0.75f, 1 }, { -1, 1, 0.75f }, { 0.5f, 0.875f, 1 },
        { -0.5f, 1, 0.875f }, { 4, 0.75f, 1 }, { -4, 1, 0.75f },
    };
    for (const auto& c : cases)
    {
        const auto g = balanceGains (c.tilt);
        EXPECT_FLOAT_EQ (g.left, c.left) << c.tilt;
        EXPECT_FLOAT_EQ (g.right, c.right) << c.tilt;
    }
}
