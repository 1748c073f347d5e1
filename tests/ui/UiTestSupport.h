#pragma once

// Rendering and pixel helpers for the interface kit's tests: components are painted into
// software images, which are saved as PNG files for a person to look at, and sampled.

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace uitest
{
// Every test case gets the framework's GUI side (message manager, desktop, fonts).
class UiTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

inline juce::Image blankImage (int width, int height, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    return image;
}

// Paints a component (and its children) as its parent would, over an opaque background.
inline juce::Image render (juce::Component& component, juce::Colour background)
{
    auto image = blankImage (component.getWidth(), component.getHeight(), background);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

// Paints with a free drawing function into an image of the given size.
inline juce::Image render (int width, int height, juce::Colour background,
                           const std::function<void (juce::Graphics&)>& paint)
{
    auto image = blankImage (width, height, background);
    juce::Graphics g (image);
    paint (g);
    return image;
}

// Saves an image under the build tree's render folder, so a person can look at the run.
inline void saveRender (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (TAVI_UI_RENDER_DIR);
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

// The name of the running test, usable as a file name.
inline juce::String currentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return juce::String (info->test_suite_name()).replaceCharacter ('/', '_') + "."
         + juce::String (info->name()).replaceCharacter ('/', '_');
}

// The pixel that contains the point (x, y).
inline juce::Colour pixelAt (const juce::Image& image, float x, float y)
{
    return image.getPixelAt (static_cast<int> (std::floor (x)), static_cast<int> (std::floor (y)));
}

inline juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return pixelAt (image, p.x, p.y);
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d = channelDistance (actual, expected);
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour 0x" << actual.toDisplayString (true)
                                         << " differs from 0x" << expected.toDisplayString (true)
                                         << " by " << d << " (tolerance " << tolerance << ")";
}

inline ::testing::AssertionResult coloursApart (juce::Colour actual, juce::Colour other, int minimum)
{
    const int d = channelDistance (actual, other);
    if (d >= minimum)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour 0x" << actual.toDisplayString (true)
                                         << " is within " << d << " of 0x" << other.toDisplayString (true);
}

// `over` painted with the given opacity onto an opaque `under`.
inline juce::Colour blend (juce::Colour under, juce::Colour over, float opacity)
{
    return under.overlaidWith (over.withMultipliedAlpha (opacity));
}

// The largest channel difference between two images of the same size.
inline int imageDistance (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            worst = juce::jmax (worst, channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return worst;
}

// The point at an angle (radians, clockwise from 12 o'clock) and a radius around a centre.
inline juce::Point<float> polar (float cx, float cy, float angle, float radius)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

inline float degrees (float d)
{
    return d * juce::MathConstants<float>::pi / 180.0f;
}
} // namespace uitest
