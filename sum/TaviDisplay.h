#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace tavisum
{
// Background tint and badge text of the room display, by reverb type index.
inline const std::array<juce::Colour, 4> kTypeTint { juce::Colour (0xff241f52), juce::Colour (0xff2d1f52),
                                                     juce::Colour (0xff1f2352), juce::Colour (0xff231f4a) };
inline constexpr std::array<const char*, 4> kTypeLabel { "ROOM", "PLATE", "HALL", "REFLECTIONS" };
} // namespace tavisum

// The Sum editor's illustrative room: a room in perspective whose depth follows the maximum
// pre-delay (with a scale in feet), a train of fading frames behind it for the decay tail
// (brass when the damping is high, teal otherwise), three arcs round the listener for the
// stereo width, a dashed line to a send dot, a background tinted by the reverb type and a badge
// naming it. It keeps no state: every paint reads the parameters afresh.
class TaviDisplay : public juce::Component
{
public:
    // The size of the display's own drawing space; paint scales it to the component's width.
    static constexpr float kDesignWidth = 1772.0f;
    static constexpr float kDesignHeight = 710.0f;

    TaviDisplay (juce::RangedAudioParameter* type, juce::RangedAudioParameter* character,
                 juce::RangedAudioParameter* decay, juce::RangedAudioParameter* damping,
                 juce::RangedAudioParameter* width, juce::RangedAudioParameter* maxPreDelay);
    ~TaviDisplay() override;

    void paint (juce::Graphics& g) override;

    // What one paint derives from the parameters.
    struct Scene
    {
        int typeIndex = 0;       // 0 Room, 1 Plate, 2 Hall, 3 Reflections
        float decay = 0.0f;      // normalised
        float damping = 0.0f;    // normalised
        float width = 0.0f;      // normalised
        float preDelayMs = 0.0f;
        float roomDepth = 0.34f; // depth fraction of the room's back wall, 0.34 to 0.9
        int maxDistanceFeet = 0;

        int tailFrameCount() const noexcept;
        bool tailIsBrass() const noexcept { return damping > 0.55f; }
        float widthArcRadius (int arc) const noexcept;  // arc 0, 1, 2
        juce::Point<float> sendPoint() const noexcept;
    };

    Scene currentScene() const;

    // The room's cross-section at depth fraction w: the front frame at 0, the vanishing point at 1.
    static juce::Rectangle<float> crossSection (float w) noexcept;

    // A text that paint draws, in the display's design space, in a bold font of fontHeight.
    struct Label
    {
        juce::String text;
        juce::Rectangle<float> area;
        float fontHeight;
        juce::Justification justification { juce::Justification::centredLeft };
    };

    // The legend's four entries, upper-cased, each after its colour swatch.
    static std::array<Label, 4> legendLabels();

    // The depth scale in feet, 0 to the room's full depth in quarters, each label beside the
    // floor's centre line at its depth, clear of the listener and the send dot.
    static std::array<Label, 5> depthScaleLabels (const Scene& scene);

    // Where the listener (head and ears) and the send dot are drawn.
    static juce::Rectangle<float> listenerArea() noexcept;
    static juce::Rectangle<float> sendDotArea (const Scene& scene) noexcept;

private:
    juce::RangedAudioParameter* typeParameter;
    juce::RangedAudioParameter* characterParameter;
    juce::RangedAudioParameter* decayParameter;
    juce::RangedAudioParameter* dampingParameter;
    juce::RangedAudioParameter* widthParameter;
    juce::RangedAudioParameter* maxPreDelayParameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviDisplay)
};
