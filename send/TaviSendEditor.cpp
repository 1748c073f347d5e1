/*
 * The editor for the send plugin: it binds eight rotary knobs and three toggles to the processor's
 * parameters through attachments, and adds the distance/tilt pad, two meters, a gate light and a
 * two-label readout. A timer polls the processor's atomics for the light and meters, re-syncs the
 * pad, and recomputes the recommended level and tone from Distance. Each recommendation is stored
 * as a marker on its knob and, while Auto Follow is on, written into the parameter. Grabbing the
 * level or a tone knob switches Auto Follow off. The constructor builds every child before the
 * first recommendation pass and starts the timer last; the destructor drops look-and-feels and
 * button callbacks before the attachments go.
 */
#include "TaviSendEditor.h"

#include "TaviRecommendations.h"

#include <NQProperties.h>
#include <TaviFonts.h>
#include <TaviPalette.h>
#include <TaviSendBackplate.h>

#include <cmath>

namespace
{
// A marker is stored only past this normalised difference.
constexpr float kChangeThreshold = 0.0005f;

// Auto Follow writes a recommendation exactly when the parameter holds another value. Both sides
// are normalised from values snapped to the parameter's step, so an equal step compares equal,
// and a one-step difference counts also where the skewed frequency ranges make a step far
// smaller than the markers' threshold.
bool differsFromParameter (const juce::RangedAudioParameter& parameter, float snappedNormalised)
{
    return parameter.getValue() != snappedNormalised;
}

const juce::Identifier& ghostProperty()
{
    // Heap-allocated on first call and never deleted, so the identifier is never destroyed and
    // stays valid even during static destruction.
    static const juce::Identifier& id = *new juce::Identifier (tavi::kGhostProperty);
    return id;
}

juce::String glyph (juce::juce_wchar c) { return juce::String::charToString (c); }

// A design rectangle scaled by s, keeping the fractions.
juce::Rectangle<float> scaled (float x, float y, float w, float h, float s) noexcept
{
    // Example: at s = 1.5 the design rectangle (40, 32, 240, 42) becomes (60, 48, 360, 63).
    return { x * s, y * s, w * s, h * s };
}

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Colour colour, float height, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (tavi::makeFont (height, juce::Font::bold));
    g.drawText (text, area, justification, false);
}

bool isOn (juce::RangedAudioParameter* parameter)
{
    // A normalised value above 0.5 counts as on; a null parameter reads as off, so a missing
    // switch never turns on Auto Follow or cut mode.
    return parameter != nullptr && parameter->getValue() > 0.5f;
}

// The same order indexes the knob arrays, the slider attachments from slot 2 on and lastToneGhost.
// The processor's runTone array puts each band's frequency first instead.
constexpr const char* kToneIds[6] = { "lowgain", "lowfreq", "midgain", "midfreq", "highgain", "highfreq" };
} // namespace

TaviSendAudioProcessorEditor::TaviSendAudioProcessorEditor (TaviSendProcessor& p)
    : TaviEditorBase (p, "send", designWidth, designHeight),
      sendProcessor (p),
      pad (p.apvts.getParameter ("distance"), p.apvts.getParameter ("tilt"))
{
    using namespace tavi;
    auto& tree = sendProcessor.apvts;

    setLookAndFeel (&mainLookAndFeel);
    setOpaque (true);

    addAndMakeVisible (pad);
    // The pad reports its own text for the readout whenever it moves.
    pad.onChange = [this] { updateReadout ("DISTANCE / TILT", pad.readoutValueText()); };

    // A bipolar value of -1 leaves the knob's bipolar property unset; 1 marks the centred gain
    // knobs and 0 the frequency knobs.
    setUpKnob (sendSlider, "send", kBrass, -1,
               "Reverb-feed level only. The cream dot follows the Distance recommendation; turning Level switches Auto off.");
    sliderAttachments[0] = std::make_unique<SliderAttachment> (tree, "send", sendSlider);
    setUpKnob (gateSlider, "gate", kTeal, -1,
               "Gate: this track only feeds the shared reverb while its own level is above this threshold. Fully down = Off.");
    sliderAttachments[1] = std::make_unique<SliderAttachment> (tree, "gate", gateSlider);

    setUpKnob (lowGainSlider, "lowgain", kViolet, 1, "Low shelf boost/cut. The cream dot is the Distance recommendation.");
    setUpKnob (lowFreqSlider, "lowfreq", kViolet, 0, "Low shelf or high-pass corner frequency.");
    setUpKnob (midGainSlider, "midgain", kBrass, 1, "Mid bell boost/cut. The cream dot is the Distance recommendation.");
    setUpKnob (midFreqSlider, "midfreq", kBrass, 0, "Sweep the centre frequency of the mid bell.");
    setUpKnob (highGainSlider, "highgain", kPink, 1, "High shelf boost/cut. The cream dot is the Distance recommendation.");
    setUpKnob (highFreqSlider, "highfreq", kPink, 0, "High shelf or low-pass corner frequency.");
    juce::Slider* toneKnobs[6] = { &lowGainSlider, &lowFreqSlider, &midGainSlider, &midFreqSlider, &highGainSlider, &highFreqSlider };
    // Slot 2 + i follows kToneIds, so slots 2 to 7 hold lowgain, lowfreq, midgain, midfreq,
    // highgain and highfreq, after send in 0 and gate in 1.
    for (int i = 0; i < 6; ++i)
        sliderAttachments[static_cast<size_t> (2 + i)] = std::make_unique<SliderAttachment> (tree, kToneIds[i], *toneKnobs[i]);

    for (auto* button : { &toneModeButton, &autoButton })
    {
        button->setClickingTogglesState (true);
        button->setLookAndFeel (&buttonLookAndFeel);
        nq::setAccentColour (*button, button == &toneModeButton ? kPink : kTeal);
        addAndMakeVisible (*button);
    }
    // Slot 0 stays empty until the bypass button is attached further down.
    buttonAttachments[1] = std::make_unique<ButtonAttachment> (tree, "tonecut", toneModeButton);
    buttonAttachments[2] = std::make_unique<ButtonAttachment> (tree, "autofollow", autoButton);
    toneModeButton.setTooltip ("Switch the low/high bands between shelves and 12 dB/oct high/low cuts.");
    autoButton.setTooltip ("Follow Distance automatically for the reverb-feed level and all Source Tone controls.");
    // Both run on every state change of their button (hover, press, release, toggle), including
    // toggles that the attachments make when the host changes the parameter.
    toneModeButton.onStateChange = [this] { updateToneModeUi(); };
    // Turning Auto on applies the recommendations at once instead of at the next timer tick. Hover
    // and press also land here, but a write only happens when a parameter differs.
    autoButton.onStateChange = [this]
    {
        updateToneModeUi();
        if (autoButton.getToggleState())
        {
            updateLevelRecommendation();
            updateToneRecommendations();
        }
    };

    addAndMakeVisible (gateLed);
    inputMeter.vertical = true;
    outputMeter.vertical = true;
    addAndMakeVisible (inputMeter);
    inputMeter.setTooltip ("Input level (pre send-gain).");
    addAndMakeVisible (outputMeter);
    outputMeter.setTooltip ("Output level (dry pass-through).");

    bypassButton.setClickingTogglesState (true);
    bypassButton.setLookAndFeel (&buttonLookAndFeel);
    nq::setAccentColour (bypassButton, kPink);
    addAndMakeVisible (bypassButton);
    buttonAttachments[0] = std::make_unique<ButtonAttachment> (tree, "bypass", bypassButton);
    bypassButton.setTooltip ("Bypass: stops this track from feeding the shared reverb.");

    // The gear and update buttons are built by the base; they only need a place in the layout.
    readoutTitle.setJustificationType (juce::Justification::centredLeft);
    readoutTitle.setColour (juce::Label::textColourId, kCreamDim);
    addAndMakeVisible (readoutTitle);
    readoutValue.setJustificationType (juce::Justification::centredRight);
    readoutValue.setColour (juce::Label::textColourId, kViolet);
    addAndMakeVisible (readoutValue);
    // The readout starts at "TAVI SEND" / "ready", the same text that leaving a knob restores.
    resetReadout();

    loadPreferencesAndSize();

    // The ghost fields start at -1 and a normalised n lies in 0 to 1, so the difference is at
    // least 1 and this first pass always sets every marker.
    updateLevelRecommendation();
    updateToneModeUi();
    updateToneRecommendations();

    // Started last, so no timer callback can reach a control or attachment that is not yet built.
    startTimerAndUpdateCheck();
}

TaviSendAudioProcessorEditor::~TaviSendAudioProcessorEditor()
{
    // TaviEditorBase cancels the module's update check and stops the timer.
    endKnobDragGestures (sendProcessor.apvts);
    // mainLookAndFeel is a member and is destroyed before the editor's Component base, so the
    // editor must stop referring to it here.
    setLookAndFeel (nullptr);
    for (auto* knob : { &sendSlider, &gateSlider, &lowGainSlider, &lowFreqSlider,
                        &midGainSlider, &midFreqSlider, &highGainSlider, &highFreqSlider })
        knob->setLookAndFeel (nullptr);
    for (auto* button : { &bypassButton, &toneModeButton, &autoButton })
        button->setLookAndFeel (nullptr);

    // The attachments detach from controls that still exist; the buttons are declared after them.
    toneModeButton.onStateChange = nullptr;
    // The buttons' lambdas are cleared before the attachments are reset. A state change during
    // teardown then cannot read parameters or write recommendations.
    autoButton.onStateChange = nullptr;
    for (auto& attachment : sliderAttachments)
        attachment.reset();
    for (auto& attachment : buttonAttachments)
        attachment.reset();
}

void TaviSendAudioProcessorEditor::setUpKnob (juce::Slider& knob, const char* parameterId, juce::Colour accent,
                                              int bipolar, const char* tooltip)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob.setLookAndFeel (&knobLookAndFeel);
    nq::setAccentColour (knob, accent);
    if (bipolar >= 0)
        knob.getProperties().set (nq::kBipolar, bipolar != 0);
    // The component ID is the parameter ID; mouseEnter and sliderValueChanged use it to find the
    // parameter for the readout.
    knob.setComponentID (parameterId);
    knob.addListener (this);
    watchKnobDrags (knob);
    // With false, only mouse events on the knob itself reach this editor's mouseEnter and
    // mouseExit, with the knob as eventComponent.
    knob.addMouseListener (this, false);
    knob.setTooltip (tooltip);
    addAndMakeVisible (knob);
}

//==============================================================================
void TaviSendAudioProcessorEditor::resized()
{
    // Each of x, y, w and h is rounded on its own. At s = 1.25 the send knob's (388, 200, 64, 64)
    // becomes (485, 250, 80, 80).
    const float s = scaleFactor();
    auto place = [s] (juce::Component& c, int x, int y, int w, int h)
    {
        auto r = [s] (int k) { return juce::roundToInt (s * static_cast<float> (k)); };
        c.setBounds (r (x), r (y), r (w), r (h));
    };

    place (bypassButton, 300, 40, 76, 34);
    place (settingsButton, 400, 38, 40, 40);
    place (updateButton, 170, 6, 130, 20);
    place (pad, 36, 100, 320, 300);
    place (inputMeter, 372, 108, 28, 48);
    place (outputMeter, 410, 108, 28, 48);
    place (sendSlider, 388, 200, 64, 64);
    place (gateSlider, 388, 320, 64, 64);
    place (gateLed, 413, 392, 14, 14);
    place (toneModeButton, 252, 408, 80, 28);
    place (autoButton, 338, 408, 100, 28);
    place (lowGainSlider, 57, 454, 60, 60);
    place (lowFreqSlider, 57, 534, 60, 60);
    place (midGainSlider, 210, 454, 60, 60);
    place (midFreqSlider, 210, 534, 60, 60);
    place (highGainSlider, 363, 454, 60, 60);
    place (highFreqSlider, 363, 534, 60, 60);
    // Both labels lie inside the readout box that paintWithBackground draws at (44, 626, 380, 44).
    place (readoutTitle, 44, 626, 180, 30);
    place (readoutValue, 200, 626, 224, 30);

    // Font heights are rounded to whole pixels; at s = 1.5 the title font is 25 px (24.75
    // rounded).
    readoutTitle.setFont (tavi::makeFont (static_cast<float> (juce::roundToInt (16.5f * s)), juce::Font::bold));
    readoutValue.setFont (tavi::makeFont (static_cast<float> (juce::roundToInt (25.0f * s)), juce::Font::bold));
}

//==============================================================================
const juce::Image& TaviSendAudioProcessorEditor::backplate()
{
    // Decoded once per module and kept until the module is unloaded; a failed decode is not
    // retried. This static is its only owner (no image cache holds it), so it is released with
    // the module's static objects, before JUCE's leak counters.
    static const juce::Image image = juce::ImageFileFormat::loadFrom (BinaryData::backplate_send_png,
                                                                      BinaryData::backplate_send_pngSize);
    return image;
}

void TaviSendAudioProcessorEditor::paint (juce::Graphics& g)
{
    // paint only supplies the embedded image; paintWithBackground lays the captions and cards over
    // whichever background it gets.
    paintWithBackground (g, backplate());
}

void TaviSendAudioProcessorEditor::paintVectorFrame (juce::Graphics& g, juce::Rectangle<float> b, float s)
{
    using namespace tavi;
    // The width and height are clamped at zero, so a bounds smaller than twice the inset gives an
    // empty rectangle rather than a negative one.
    auto reducedBy = [] (juce::Rectangle<float> r, float amount)
    {
        return juce::Rectangle<float> (r.getX() + amount, r.getY() + amount,
                                       std::max (0.0f, r.getWidth() - 2.0f * amount),
                                       std::max (0.0f, r.getHeight() - 2.0f * amount));
    };

    g.fillAll (kBezel2);
    g.setGradientFill (juce::ColourGradient (kBezel, b.getCentreX(), b.getY(), kBezel2, b.getCentreX(), b.getBottom(), false));
    g.fillRoundedRectangle (b, 22.0f * s);
    g.setColour (kInk);
    g.drawRoundedRectangle (reducedBy (b, 1.5f * s), 22.0f * s, 3.0f * s);

    const auto face = reducedBy (b, 16.0f * s);
    // The face gradient runs top to bottom, with kFace inserted at 30 % of its height.
    juce::ColourGradient faceFill (juce::Colour (0xff423aa0), face.getCentreX(), face.getY(),
                                   juce::Colour (0xff2c2670), face.getCentreX(), face.getBottom(), false);
    faceFill.addColour (0.3, kFace);
    g.setGradientFill (faceFill);
    g.fillRoundedRectangle (face, 14.0f * s);
    g.setColour (kInk);
    g.drawRoundedRectangle (face, 14.0f * s, 2.5f * s);
}

void TaviSendAudioProcessorEditor::paintCard (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour accent, float s) const
{
    using namespace tavi;
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    juce::ColourGradient body (accent.withAlpha (0.14f), x + w / 2.0f, y, kDisplay.withAlpha (0.28f), x + w / 2.0f, y + h, false);
    body.addColour (0.48, kFace3.withAlpha (0.16f));
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, 12.0f * s);

    // The sheen is at most 34 design pixels tall and at most 35 % of the card. On the 314-high
    // teal card at s = 1, that is min(34, 109.9) = 34.
    const juce::Rectangle<float> sheen (x + 2.0f * s, y + 2.0f * s,
                                        std::max (0.0f, w - 4.0f * s),
                                        std::max (0.0f, std::min (34.0f * s, 0.35f * h)));
    g.setGradientFill (juce::ColourGradient (kCream.withAlpha (0.09f), sheen.getTopLeft(),
                                             kCream.withAlpha (0.0f), sheen.getBottomRight(), true));
    g.fillRoundedRectangle (sheen, 10.0f * s);

    g.setColour (accent.withAlpha (0.26f));
    g.drawRoundedRectangle (r, 12.0f * s, 1.25f * s);

    const juce::Rectangle<float> inner (x + 2.0f * s, y + 2.0f * s,
                                        std::max (0.0f, w - 4.0f * s), std::max (0.0f, h - 4.0f * s));
    g.setColour (kCream.withAlpha (0.07f));
    g.drawRoundedRectangle (inner, 10.0f * s, s);
}

void TaviSendAudioProcessorEditor::paintWithBackground (juce::Graphics& g, const juce::Image& background)
{
    using namespace tavi;
    // The scale comes from the current width: a 720 px wide editor gives s = 720 / 480 = 1.5.
    const float s = static_cast<float> (getWidth()) / static_cast<float> (designWidth);
    const auto bounds = getLocalBounds().toFloat();
    auto at = [s] (float x, float y, float w, float h) { return scaled (x, y, w, h, s); };
    const auto left = juce::Justification::centredLeft;
    const auto centred = juce::Justification::centred;
    const auto right = juce::Justification::centredRight;

    // Without a valid image the vector frame stands in, and every caption and card below is still
    // drawn over it.
    if (background.isValid())
        g.drawImage (background, bounds, juce::RectanglePlacement::stretchToFit);
    else
        paintVectorFrame (g, bounds, s);

    // Title with two offset shadow passes.
    g.setFont (makeFont (40.0f * s, juce::Font::bold | juce::Font::italic));
    const auto titleArea = at (40, 32, 240, 42);
    g.setColour (kInk.withAlpha (0.78f));
    g.drawText ("Tavi", titleArea.translated (3.0f * s, 3.0f * s), left, false);
    g.setColour (kPink.withAlpha (0.55f));
    g.drawText ("Tavi", titleArea.translated (1.5f * s, 1.5f * s), left, false);
    g.setColour (kGold);
    g.drawText ("Tavi", titleArea, left, false);

    drawCaption (g, "SEND", at (42, 78, 160, 16), kCream.withAlpha (0.9f), 16.0f * s, left);

    // The teal card sits behind the meters, level and gate column; the violet one is behind the
    // source tone section.
    paintCard (g, at (360, 96, 94, 314), kTeal, s);
    paintCard (g, at (34, 400, 412, 220), kViolet, s);

    const auto box = at (44, 626, 380, 44);
    g.setColour (kDisplay);
    g.fillRoundedRectangle (box, 10.0f * s);
    g.setColour (kViolet.withAlpha (0.3f));
    g.drawRoundedRectangle (box, 10.0f * s, 2.5f * s);

    drawCaption (g, "IN", at (372, 158, 28, 12), kCreamDim, 12.5f * s, centred);
    drawCaption (g, "OUT", at (410, 158, 28, 12), kCreamDim, 12.5f * s, centred);

    drawCaption (g, "LEVEL", at (364, 172, 88, 16), kBrass, 16.0f * s, centred);
    drawCaption (g, "GATE", at (364, 292, 88, 16), kTeal, 16.0f * s, centred);

    drawCaption (g, "SOURCE TONE", at (44, 410, 210, 24), kCream, 16.0f * s, left);

    drawCaption (g, "LOW", at (38, 438, 98, 18), kViolet, 15.5f * s, centred);
    drawCaption (g, "MID", at (191, 438, 98, 18), kBrass, 15.5f * s, centred);
    drawCaption (g, "HIGH", at (344, 438, 98, 18), kPink, 15.5f * s, centred);

    for (const float x : { 38.0f, 191.0f, 344.0f })
    {
        drawCaption (g, "GAIN", at (x, 512, 98, 16), kCreamDim, 12.0f * s, centred);
        drawCaption (g, "FREQ", at (x, 592, 98, 16), kCreamDim, 12.0f * s, centred);
    }
    drawCaption (g, glyph (0x25CB) + " recommendation", at (44, 606, 180, 16), kCreamDim, 12.0f * s, left);

    drawCaption (g, glyph (0x25CF) + " POSITION", at (44, 748, 200, 22), kCream, 14.0f * s, left);
    drawCaption (g, juce::String ("v") + TAVI_VERSION_STRING + " " + glyph (0x00B7) + " drag the dot",
                 at (238, 748, 202, 22), kCreamDim, 14.0f * s, right);
}

//==============================================================================
void TaviSendAudioProcessorEditor::timerCallback()
{
    // A relaxed load is enough for a display flag; the light repaints only when the flag changes.
    const bool lit = sendProcessor.gateLedOn.load (std::memory_order_relaxed);
    if (lit != gateLed.lit)
    {
        gateLed.lit = lit;
        gateLed.repaint();
    }

    // Distance and Tilt may have moved by automation or a preset; the pad does not listen.
    pad.followParameters();

    inputMeter.setLevelDb (sendProcessor.inputLevelDb.load (std::memory_order_relaxed));
    outputMeter.setLevelDb (sendProcessor.outputLevelDb.load (std::memory_order_relaxed));

    // The gate threshold as a dashed marker on the input meter.
    inputMeter.showMarker = true;
    // The attachment gives the slider the parameter's range, so its value is already in dB, on the
    // same scale as the meter.
    inputMeter.markerDb = static_cast<float> (gateSlider.getValue());
    inputMeter.repaint();

    // Re-derived on every tick, since Distance can move by automation without any callback here.
    updateLevelRecommendation();
    updateToneModeUi();
    updateToneRecommendations();
}

void TaviSendAudioProcessorEditor::writeRecommendation (juce::RangedAudioParameter& parameter, float normalised)
{
    // Written without a change gesture: the host sees it as automation-like movement.
    applyingRecommendation = true;
    parameter.setValueNotifyingHost (normalised);
    applyingRecommendation = false;
}

void TaviSendAudioProcessorEditor::updateLevelRecommendation()
{
    auto& tree = sendProcessor.apvts;
    auto* distance = tree.getParameter ("distance");
    auto* send = tree.getParameter ("send");
    auto* autoFollow = tree.getParameter ("autofollow");
    if (distance == nullptr || send == nullptr || autoFollow == nullptr)
        return;

    // The range is linear from 0 to 100, so a normalised 0.2 gives 20 %.
    const float distancePercent = distance->convertFrom0to1 (distance->getValue());
    const float recommendedDb = tavisend::recommendedLevelDb (distancePercent);
    // The send range is linear from -60 to 6 dB. A recommendation of -6 dB would give (−6 + 60) /
    // 66 ≈ 0.818.
    const float n = send->convertTo0to1 (recommendedDb);

    // On the 66 dB send range the threshold is about 0.033 dB, less than the 0.1 dB step, so every
    // step change moves the marker.
    if (std::abs (n - lastLevelGhost) > kChangeThreshold)
    {
        lastLevelGhost = n;
        sendSlider.getProperties().set (ghostProperty(), static_cast<double> (n));
        sendSlider.repaint();
    }

    // Under Auto Follow the processor takes its gain from the recommendation directly. This write
    // keeps the parameter and knob in step with what is heard.
    if (isOn (autoFollow) && differsFromParameter (*send, n))
        writeRecommendation (*send, n);
}

void TaviSendAudioProcessorEditor::updateToneRecommendations()
{
    auto& tree = sendProcessor.apvts;
    auto* distance = tree.getParameter ("distance");
    if (distance == nullptr)
        return;

    const float distancePercent = distance->convertFrom0to1 (distance->getValue());
    const auto tone = tavisend::recommendedTone (distancePercent);
    // The values follow kToneIds, gain before frequency in each band, to match knobs[] and
    // lastToneGhost.
    const float values[6] = { tone.lowGain, tone.lowFreq, tone.midGain, tone.midFreq, tone.highGain, tone.highFreq };
    const bool autoFollowOn = isOn (tree.getParameter ("autofollow"));
    juce::Slider* knobs[6] = { &lowGainSlider, &lowFreqSlider, &midGainSlider, &midFreqSlider, &highGainSlider, &highFreqSlider };

    for (int j = 0; j < 6; ++j)
    {
        auto* parameter = tree.getParameter (kToneIds[j]);
        // A missing parameter is skipped and its marker left as it was.
        if (parameter == nullptr)
            continue;

        // The frequency ranges are skewed. Low frequency 120 Hz maps to ((120 − 30) / 770)^0.35 ≈
        // 0.47, while near 800 Hz a 1 Hz step moves the normalised value by only about 0.00045.
        // That is under kChangeThreshold, so a one-step change there can leave the marker in place
        // while Auto Follow still writes it.
        const float n = parameter->convertTo0to1 (values[j]);
        if (std::abs (n - lastToneGhost[j]) > kChangeThreshold)
        {
            lastToneGhost[j] = n;
            knobs[j]->getProperties().set (ghostProperty(), static_cast<double> (n));
            knobs[j]->repaint();
        }

        // Independent of the marker: a value moved away from the recommendation is written back.
        if (autoFollowOn && differsFromParameter (*parameter, n))
            writeRecommendation (*parameter, n);
    }
}

void TaviSendAudioProcessorEditor::updateToneModeUi()
{
    auto& tree = sendProcessor.apvts;
    const bool cut = isOn (tree.getParameter ("tonecut"));
    const bool autoFollowOn = isOn (tree.getParameter ("autofollow"));

    // The texts are taken from the parameters, not from the buttons' toggle states, so they are
    // right even before an attachment has updated its button.
    toneModeButton.setButtonText (cut ? "CUT" : "SHELF");
    autoButton.setButtonText (autoFollowOn ? "AUTO ON" : "AUTO OFF");

    // Cut mode has no shelf gains: grey those two knobs out.
    for (auto* knob : { &lowGainSlider, &highGainSlider })
    {
        // Only the shelf gains are greyed out. In cut mode the processor ignores the low and high
        // gains but still runs the mid bell.
        knob->setEnabled (! cut);
        knob->setAlpha (cut ? 0.42f : 1.0f);
    }
}

void TaviSendAudioProcessorEditor::sliderDragStarted (juce::Slider* slider)
{
    // The gate is not a recommended value, so taking hold of it leaves Auto Follow alone. The
    // level and all six tone knobs reach the check below.
    if (applyingRecommendation || slider == &gateSlider)
        return;

    auto* autoFollow = sendProcessor.apvts.getParameter ("autofollow");
    if (! isOn (autoFollow))
        return;

    // Taking hold of the level or a tone knob hands control back to the user.
    autoFollow->beginChangeGesture();
    autoFollow->setValueNotifyingHost (0.0f);
    autoFollow->endChangeGesture();
    // Called directly so the button text reads "AUTO OFF" straight away.
    updateToneModeUi();
}

//==============================================================================
void TaviSendAudioProcessorEditor::updateReadout (const juce::String& title, const juce::String& value)
{
    readoutTitle.setText (title, juce::dontSendNotification);
    readoutValue.setText (value, juce::dontSendNotification);
}

void TaviSendAudioProcessorEditor::resetReadout()
{
    updateReadout ("TAVI SEND", "ready");
}

void TaviSendAudioProcessorEditor::mouseEnter (const juce::MouseEvent& e)
{
    // The editor's own mouse events and those of non-slider children leave the ID empty and show
    // nothing.
    juce::String id;
    if (e.eventComponent == &sendSlider)
        id = "send";
    else if (e.eventComponent == &gateSlider)
        id = "gate";
    else if (auto* slider = dynamic_cast<juce::Slider*> (e.eventComponent))
        id = slider->getComponentID();

    if (id.isEmpty())
        return;
    if (auto* parameter = sendProcessor.apvts.getParameter (id))
        updateReadout (parameter->getName (20).toUpperCase(), parameter->getCurrentValueAsText());
}

void TaviSendAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    // Leaving any knob restores the "TAVI SEND" / "ready" line.
    if (dynamic_cast<juce::Slider*> (e.eventComponent) != nullptr)
        resetReadout();
}

void TaviSendAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &sendSlider || slider == &gateSlider)
    {
        // The send and gate keep short fixed titles and use the slider's own value text.
        updateReadout (slider == &sendSlider ? "SEND" : "GATE", slider->getTextFromValue (slider->getValue()));
        return;
    }

    if (auto* parameter = sendProcessor.apvts.getParameter (slider->getComponentID()))
        updateReadout (parameter->getName (24).toUpperCase(), parameter->getCurrentValueAsText());
}
