/*
 * Builds the Sum's editor: a type selector, the room display, two rows of parameter knobs, a
 * pre-delay knob, a bypass toggle, an output meter and a two-label readout, all laid out on a
 * fixed design grid and scaled by scaleFactor(). The knobs are made from the static row specs, and
 * three vectors (knobs, attachments, labels) are filled in step, so one index names the same knob
 * in each. resized() then fills knobBounds and groupBoxes in that same order, and paint() draws
 * the frames and captions from them. The timer polls the processor's atomics for the meter and for
 * own-input detection. Slider changes and mouse hovers write the readout.
 */
#include "TaviSumEditor.h"

#include "TaviSumBackplate.h"


#include <NQProperties.h>
#include <TaviFonts.h>
#include <TaviPalette.h>

#include <atomic>

namespace
{
using KSpec = TaviSumAudioProcessorEditor::KSpec;
using GSpec = TaviSumAudioProcessorEditor::GSpec;

// The parameter IDs must match the processor's layout. The order of the knobs here fixes their
// indices in the editor's parallel vectors, and accent 0 picks this row's colour.
const std::vector<GSpec> kShapeRow {
    { "Shape", 0, { { "decay", "Decay" }, { "damping", "Damping" }, { "width", "Width" }, { "fullness", "Fullness" } } }
};

// The "wet" parameter is captioned Output. Accent 1 gives this row a colour different from
// Shape's.
const std::vector<GSpec> kOutputRow {
    { "Output", 1, { { "lowcut", "Low Cut" }, { "highcut", "High Cut" }, { "wet", "Output" } } }
};

// Design rectangles on the 1900 x 1280 grid.
const juce::Rectangle<int> kTypeSelectorArea { 420, 68, 460, 70 };
const juce::Rectangle<int> kBypassArea { 920, 68, 140, 70 };
const juce::Rectangle<int> kReadoutArea { 1080, 68, 560, 70 };
// paint() draws the "OUT" caption at y 66 with a height of 14, so it ends at y 80, exactly on top
// of this meter and with the same x and width.
const juce::Rectangle<int> kMeterArea { 1656, 80, 116, 46 };
const juce::Rectangle<int> kSettingsArea { 1786, 68, 70, 70 };
// This is the only control above the y 68 line that the other top-row controls share.
const juce::Rectangle<int> kUpdateArea { 1600, 14, 186, 28 };
const juce::Rectangle<int> kDisplayArea { 64, 150, 1772, 710 };
// A 100 x 100 knob at x 900 has its centre at 950, which is the middle of the SPACE box that
// paint() draws from 730 to 1170.
const juce::Rectangle<int> kPreDelayArea { 900, 930, 100, 100 };

// This is module-wide and read on every paint. It is atomic because the test hook may set it from
// another thread.
std::atomic<bool> g_backplateSuppressed { false };

// A negative height, which can come from a tiny scale, is clamped to 0 before the font is made.
juce::Font boldFont (float height, int extraStyle = 0)
{
    return tavi::makeFont (juce::jmax (0.0f, height), juce::Font::bold | extraStyle);
}

// An area from design values already multiplied by the factor; negative sizes become 0.
juce::Rectangle<float> area (float x, float y, float w, float h)
{
    return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
}

// With no text box, a value shows only in the readout, which sliderValueChanged fills.
void configureKnob (juce::Slider& knob, juce::LookAndFeel& lookAndFeel)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob.setLookAndFeel (&lookAndFeel);
}

// If the decode fails, the image is invalid and paintBackground draws the vector face instead.
const juce::Image& backplate()
{
    // Decoded once per module and owned by this static alone (no image cache holds it) for the
    // module's life: released with the module's static objects, before JUCE's leak counters.
    static const juce::Image image = juce::ImageFileFormat::loadFrom (BinaryData::backplate_sum_png,
                                                                      BinaryData::backplate_sum_pngSize);
    return image;
}
} // namespace

namespace tavisum::testing
{
void setBackplateSuppressed (bool suppressed) { g_backplateSuppressed = suppressed; }
} // namespace tavisum::testing

// The display gets the handles of six parameters, including the pre-delay parameter, which has its
// own knob below.
TaviSumAudioProcessorEditor::TaviSumAudioProcessorEditor (TaviSumProcessor& p)
    : TaviEditorBase (p, "sum", kDesignWidth, kDesignHeight),
      sumProcessor (p),
      typeSelector (p.apvts.getParameter ("type")),
      characterSwitch (p.apvts.getParameter ("character")),
      display (p.apvts.getParameter ("type"), p.apvts.getParameter ("character"),
               p.apvts.getParameter ("decay"), p.apvts.getParameter ("damping"),
               p.apvts.getParameter ("width"), p.apvts.getParameter ("maxpredelay"))
{
    setLookAndFeel (&mainLookAndFeel);
    setOpaque (true);

    addAndMakeVisible (typeSelector);
    addAndMakeVisible (display);

    // Shape must be added before Output, because resized() walks the rows in that order to match
    // knobBounds[k] to knobs[k].
    addKnobRow (kShapeRow);
    addKnobRow (kOutputRow);

    configureKnob (preDelaySlider, knobLookAndFeel);
    nq::setAccentColour (preDelaySlider, tavi::kViolet);
    // The ID equals the parameter ID, so mouseEnter can find the parameter and sliderValueChanged
    // has a title.
    preDelaySlider.setComponentID ("maxpredelay");
    preDelaySlider.addListener (this);
    watchKnobDrags (preDelaySlider);
    // As a mouse listener on the knob, the editor gets mouseEnter and mouseExit events for it.
    preDelaySlider.addMouseListener (this, false);
    addAndMakeVisible (preDelaySlider);
    // The attachment is made after the listener was added, so its first value already reaches
    // sliderValueChanged.
    preDelayAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        sumProcessor.apvts, "maxpredelay", preDelaySlider);

    // The toggle state is the value that the ButtonAttachment gives to "bypass".
    bypassButton.setClickingTogglesState (true);
    bypassButton.setLookAndFeel (&buttonLookAndFeel);
    nq::setAccentColour (bypassButton, tavi::kPink);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        sumProcessor.apvts, "bypass", bypassButton);
    bypassButton.setTooltip ("Bypass: mutes the wet contribution, ring-out included.");

    outputMeter.setTooltip ("Output level (final wet + bus input).");
    addAndMakeVisible (outputMeter);

    // The gear and update buttons come from the base, which creates them first; keep them above
    // the editor's own controls.
    settingsButton.toFront (false);
    // toFront (false) raises these buttons without taking keyboard focus.
    updateButton.toFront (false);

    readoutTitle.setJustificationType (juce::Justification::centredLeft);
    readoutTitle.setColour (juce::Label::textColourId, tavi::kCreamDim);
    addAndMakeVisible (readoutTitle);
    // Both labels start at the same point. The title is narrow and left-justified, while the value
    // spans the full inner width and is right-justified, so the two share one box.
    readoutValue.setJustificationType (juce::Justification::centredRight);
    readoutValue.setColour (juce::Label::textColourId, tavi::kViolet);
    addAndMakeVisible (readoutValue);
    // Attaching the knobs has already reported their values; the editor opens idle.
    resetReadout();

    // This runs after every child exists, so the sizing it triggers lays them all out.
    loadPreferencesAndSize();
    startTimerAndUpdateCheck();
}

TaviSumAudioProcessorEditor::~TaviSumAudioProcessorEditor()
{
    // TaviEditorBase cancels the module's update check and stops the timer.
    endKnobDragGestures (sumProcessor.apvts);

    // The warning goes with its editor, here on the message thread: left open, it would pile up
    // over later openings and be destroyed with the module on whatever thread the host uses.
    delete inputWarning.getComponent();

    // The look-and-feel objects are members of this editor. Every reference to them, on the editor
    // and on its children, is cleared here, before the members are destroyed.
    setLookAndFeel (nullptr);
    for (auto& knob : knobs)
        knob->setLookAndFeel (nullptr);
    preDelaySlider.setLookAndFeel (nullptr);
    bypassButton.setLookAndFeel (nullptr);
}

// Each entry adds one element to knobs, knobAttachments and knobLabels together, which keeps the
// three vectors the same length.
void TaviSumAudioProcessorEditor::addKnobRow (const std::vector<GSpec>& row)
{
    for (const auto& group : row)
    {
        for (const auto& k : group.knobs)
        {
            auto knob = std::make_unique<juce::Slider>();
            configureKnob (*knob, knobLookAndFeel);
            nq::setAccentColour (*knob, tavi::accentBase (group.accent));
            knob->setComponentID (k.paramId);
            // The editor listens to every knob so that each drag updates the readout.
            knob->addListener (this);
            watchKnobDrags (*knob);
            knob->addMouseListener (this, false);
            addAndMakeVisible (*knob);

            knobAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
                sumProcessor.apvts, k.paramId, *knob));
            knobLabels.push_back (k.label);
            knobs.push_back (std::move (knob));
        }
    }
}

//==============================================================================
void TaviSumAudioProcessorEditor::resized()
{
    // Each coordinate is rounded on its own. For example, at f = 0.5 the type selector area
    // becomes (210, 34, 230, 35).
    const float f = scaleFactor();
    auto scaled = [f] (float c) { return juce::roundToInt (c * f); };
    auto scaledRect = [&scaled] (juce::Rectangle<int> r)
    {
        return juce::Rectangle<int> (scaled ((float) r.getX()), scaled ((float) r.getY()),
                                     scaled ((float) r.getWidth()), scaled ((float) r.getHeight()));
    };

    typeSelector.setBounds (scaledRect (kTypeSelectorArea));
    bypassButton.setBounds (scaledRect (kBypassArea));
    readoutBounds = scaledRect (kReadoutArea);

    {
        const auto rb = readoutBounds;
        // At f = 1, the 560 x 70 readout gives innerW 524 and innerH 54. The title sits at (1098,
        // 76) and is 140 wide; the value spans all 524.
        const int u = scaled (18.0f), v = scaled (8.0f), t = scaled (140.0f);
        const int innerW = juce::jmax (0, rb.getWidth() - 2 * u);
        const int innerH = juce::jmax (0, rb.getHeight() - 2 * v);
        readoutTitle.setBounds (rb.getX() + u, rb.getY() + v, juce::jmin (t, innerW), innerH);
        readoutValue.setBounds (rb.getX() + u, rb.getY() + v, innerW, innerH);
    }

    outputMeter.setBounds (scaledRect (kMeterArea));
    readoutTitle.setFont (boldFont (static_cast<float> (scaled (18.0f))));
    readoutValue.setFont (boldFont (static_cast<float> (scaled (30.0f))));

    settingsButton.setBounds (scaledRect (kSettingsArea));
    updateButton.setBounds (scaledRect (kUpdateArea));
    display.setBounds (scaledRect (kDisplayArea));
    displayBounds = display.getBounds();
    preDelaySlider.setBounds (scaledRect (kPreDelayArea));

    // Knob rows: every knob gets an equal share of the row; each group is framed.
    groupBoxes.clear();
    // The knob bounds are re-sized to match the knob count, so that paint never reads stale
    // bounds.
    knobBounds.assign (knobs.size(), {});

    // The two rows hold 4 + 3 = 7 knobs.
    size_t total = 0;
    for (const auto* row : { &kShapeRow, &kOutputRow })
        for (const auto& g : *row)
            total += g.knobs.size();

    // Both rows share one strip from x 56 to 1844, so each knob gets 1788 / 7 ≈ 255.4 design
    // units.
    const float unit = 1788.0f / static_cast<float> (total);
    float cursor = 56.0f;
    size_t k = 0;

    for (const auto* row : { &kShapeRow, &kOutputRow })
    {
        for (const auto& g : *row)
        {
            // Shape gets 4 × 255.4 ≈ 1021.7 units, and its frame is inset by 6 on each side.
            const float gw = static_cast<float> (g.knobs.size()) * unit;
            groupBoxes.push_back ({ g.title,
                                    { scaled (cursor + 6.0f), scaled (1070.0f), scaled (gw - 12.0f), scaled (132.0f) },
                                    g.accent });

            // The knob is at most 62 units. Here min (0.55 × 255.4, 62) = 62, so ky is 1106, and a
            // smaller knob would be centred in the 62-unit slot.
            const float ks = juce::jmin (0.55f * unit, 62.0f);
            const float ky = 1106.0f + (62.0f - ks) / 2.0f;

            for (size_t j = 0; j < g.knobs.size(); ++j)
            {
                // This centres knob j in its share. For the first Shape knob: 0.5 × 255.4 + 56 −
                // 31 ≈ 152.7.
                const float x = (static_cast<float> (j) + 0.5f) * unit + cursor - ks / 2.0f;
                const juce::Rectangle<int> bounds (scaled (x), scaled (ky), scaled (ks), scaled (ks));
                if (k < knobBounds.size())
                    knobBounds[k] = bounds;
                if (k < knobs.size())
                    knobs[k]->setBounds (bounds);
                ++k;
            }
            // The Output group starts at 56 + 1021.7 ≈ 1077.7.
            cursor += gw;
        }
    }
}

//==============================================================================
void TaviSumAudioProcessorEditor::paintBackground (juce::Graphics& g, juce::Rectangle<float> b, float s)
{
    using namespace tavi;
    const auto& image = backplate();
    if (image.isValid() && ! g_backplateSuppressed)
    {
        // stretchToFit fills the bounds without keeping the image's aspect ratio.
        g.drawImage (image, b, juce::RectanglePlacement::stretchToFit, false);
        return;
    }

    // Vector face: an outer bezel round a violet face.
    g.fillAll (kBezel2);
    g.setGradientFill (juce::ColourGradient (kBezel, b.getCentreX(), b.getY(), kBezel2, b.getCentreX(), b.getBottom(), false));
    g.fillRoundedRectangle (b, 26.0f * s);

    g.setColour (kInk);
    g.drawRoundedRectangle (b.reduced (1.5f * s), 26.0f * s, 3.0f * s);

    // The face is inset 20 scaled units inside the bezel, with its own gradient and outline.
    const auto face = b.reduced (20.0f * s);
    juce::ColourGradient faceFill (juce::Colour (0xff423aa0), face.getCentreX(), face.getY(),
                                   juce::Colour (0xff2c2670), face.getCentreX(), face.getBottom(), false);
    faceFill.addColour (0.3, kFace);
    g.setGradientFill (faceFill);
    g.fillRoundedRectangle (face, 16.0f * s);
    g.setColour (kInk);
    g.drawRoundedRectangle (face, 16.0f * s, 2.5f * s);
}

void TaviSumAudioProcessorEditor::paint (juce::Graphics& g)
{
    using namespace tavi;
    const float s = scaleFactor();
    const auto b = getLocalBounds().toFloat();

    paintBackground (g, b, s);

    // Title in three passes: shadow, pink offset, gold.
    g.setFont (boldFont (64.0f * s, juce::Font::italic));
    const struct { juce::Colour colour; float offset; } titlePasses[] = {
        { kInk.withAlpha (0.78f), 4.0f * s }, { kPink.withAlpha (0.55f), 2.0f * s }, { kGold, 0.0f }
    };
    // The passes are drawn in array order, so gold lands on top. The offsets of 4s and 2s push the
    // shadow and the pink pass down and to the right.
    for (const auto& pass : titlePasses)
    {
        g.setColour (pass.colour);
        g.drawText ("Tavi Sum", area (72.0f * s + pass.offset, 36.0f * s + pass.offset, 520.0f * s, 94.0f * s),
                    juce::Justification::centredLeft, false);
    }

    g.setFont (boldFont (18.0f * s));
    g.setColour (kCream.withAlpha (0.9f));
    g.drawText ("SHARED REVERB", area (74.0f * s, 130.0f * s, 320.0f * s, 20.0f * s), juce::Justification::centredLeft, false);

    // Readout box.
    const auto readout = readoutBounds.toFloat();
    g.setColour (kDisplay);
    g.fillRoundedRectangle (readout, 11.0f * s);
    g.setColour (kInk);
    g.drawRoundedRectangle (readout, 11.0f * s, 2.5f * s);

    g.setFont (boldFont (15.0f * s));
    g.setColour (kCreamDim);
    g.drawText ("OUT", area (1656.0f * s, 66.0f * s, 116.0f * s, 14.0f * s), juce::Justification::centred, false);

    g.setColour (kInk);
    g.drawRoundedRectangle (displayBounds.toFloat(), 12.0f * s, 3.0f * s);

    // Each box is drawn in four layers: an accent-to-display body gradient, a cream highlight band
    // along the top, an accent outline, and a faint inner outline inset by 2s.
    auto drawGroupBox = [&g, s] (juce::Rectangle<float> r, juce::Colour accent)
    {
        juce::ColourGradient body (accent.withAlpha (0.16f), r.getCentreX(), r.getY(),
                                   kDisplay.withAlpha (0.30f), r.getCentreX(), r.getBottom(), false);
        body.addColour (0.48, kFace3.withAlpha (0.18f));
        g.setGradientFill (body);
        g.fillRoundedRectangle (r, 14.0f * s);

        const float u = 2.0f * s;
        // The highlight's height is min (42s, 0.42 × height). For a 132-high box at s = 1 that is
        // min (42, 55.4) = 42.
        const juce::Rectangle<float> q (r.getX() + u, r.getY() + u, juce::jmax (0.0f, r.getWidth() - 2.0f * u),
                                        juce::jmax (0.0f, juce::jmin (42.0f * s, 0.42f * r.getHeight())));
        g.setGradientFill (juce::ColourGradient (kCream.withAlpha (0.10f), q.getX(), q.getY(),
                                                 kCream.withAlpha (0.0f), q.getRight(), q.getBottom(), true));
        g.fillRoundedRectangle (q, 12.0f * s);

        g.setColour (accent.withAlpha (0.30f));
        g.drawRoundedRectangle (r, 14.0f * s, 1.5f * s);

        g.setColour (kCream.withAlpha (0.08f));
        g.drawRoundedRectangle (r.getX() + 2.0f * s, r.getY() + 2.0f * s, juce::jmax (0.0f, r.getWidth() - 4.0f * s),
                                juce::jmax (0.0f, r.getHeight() - 4.0f * s), 12.0f * s, s);
    };

    for (const auto& box : groupBoxes)
    {
        const auto c = accentBase (box.accent);
        const auto r = box.bounds.toFloat();
        drawGroupBox (r, c);
        g.setColour (c);
        g.setFont (boldFont (25.0f * s));
        g.drawText (box.title.toUpperCase(), area (r.getX(), r.getY() + 6.0f * s, r.getWidth(), 32.0f * s),
                    juce::Justification::centred, false);
    }

    g.setFont (boldFont (21.0f * s));
    // The loop stops at the shorter of the two vectors. A knob with zero-size bounds gets no
    // caption.
    for (size_t i = 0; i < knobBounds.size() && i < knobLabels.size(); ++i)
    {
        const auto kb = knobBounds[i].toFloat();
        if (! (kb.getWidth() > 0.0f && kb.getHeight() > 0.0f))
            continue;
        // The caption is widened by 24s on each side of the knob and starts 3s below it. At s = 1
        // a 62-wide knob gets a caption 110 wide.
        const auto caption = area (kb.getX() - 24.0f * s, kb.getY() + kb.getHeight() + 3.0f * s,
                                   kb.getWidth() + 48.0f * s, 24.0f * s);
        const auto text = knobLabels[i].toUpperCase();
        g.setColour (kInk.withAlpha (0.9f));
        // The dark copy, offset by 1.5s, is drawn first and acts as the cream text's shadow.
        g.drawText (text, caption.translated (1.5f * s, 1.5f * s), juce::Justification::centred, false);
        g.setColour (kCream);
        g.drawText (text, caption, juce::Justification::centred, false);
    }

    // The SPACE box runs from y 900 to 1060, so it holds the pre-delay knob (900 to 1030) and its
    // caption at 1034 to 1058.
    drawGroupBox (area (730.0f * s, 900.0f * s, 440.0f * s, 160.0f * s), kViolet);
    g.setColour (kViolet);
    g.setFont (boldFont (25.0f * s));
    g.drawText ("SPACE", area (730.0f * s, 900.0f * s + 6.0f * s, 440.0f * s, 32.0f * s), juce::Justification::centred, false);

    g.setFont (boldFont (20.0f * s));
    g.setColour (kCream);
    g.drawText ("MAX PRE-DELAY", area (820.0f * s, 1034.0f * s, 260.0f * s, 24.0f * s), juce::Justification::centred, false);
}

//==============================================================================
void TaviSumAudioProcessorEditor::timerCallback()
{
    // These two are repainted on every tick, whether or not anything changed.
    typeSelector.repaint();
    display.repaint();

    // The audio thread writes this single float. A relaxed load only needs the latest value.
    outputMeter.setLevelDb (sumProcessor.outputLevelDb.load (std::memory_order_relaxed));

    const bool detected = sumProcessor.inputDetected.load (std::memory_order_relaxed);
    // The warning is triggered only on the step from not detected to detected. Because
    // inputWarningShown follows detected on every tick, a warning can appear again after detection
    // clears and then returns.
    if (detected && ! inputWarningShown)
        showInputWarning();
    inputWarningShown = detected;
}

// The second part is read as UTF-8 so that its non-ASCII punctuation survives.
juce::String TaviSumAudioProcessorEditor::inputWarningMessage()
{
    return juce::String ("Tavi Sum is receiving audio on its own input.\n\n")
         + juce::String (juce::CharPointer_UTF8 (
               "Sum replaces whatever arrives here with its wet-only reverb return and discards everything else, "
               "every block. It needs to sit by itself on an isolated FX return or bus track, with every Tavi Send "
               "routed to that bus \xe2\x80\x94 not on a track carrying its own audio."));
}

void TaviSumAudioProcessorEditor::showInputWarning()
{
    // One box at a time: a box still open says it already.
    if (inputWarning != nullptr)
        return;

    // The framework's own asynchronous message box (default look, no associated component, no
    // callback, so the timer goes on at once), kept so that the editor can close it.
    auto* box = juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
        "Tavi Sum", inputWarningMessage(), TRANS ("OK"), {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr);
    // The box takes keyboard focus, has no callback, and deletes itself when dismissed. The
    // SafePointer then turns null.
    box->enterModalState (true, nullptr, true);
    inputWarning = box;
}

void TaviSumAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    if (slider == nullptr)
        return;
    // With the attachment in place, getTextFromValue gives the parameter's own text. The title
    // here is the upper-cased ID, such as "MAXPREDELAY".
    updateReadout (slider->getComponentID().toUpperCase(), slider->getTextFromValue (slider->getValue()));
}

void TaviSumAudioProcessorEditor::mouseEnter (const juce::MouseEvent& e)
{
    if (e.eventComponent == nullptr)
        return;
    // A hover shows the parameter's name (at most 20 characters) rather than its ID. Components
    // whose ID names no parameter leave the readout alone.
    if (auto* parameter = sumProcessor.apvts.getParameter (e.eventComponent->getComponentID()))
        updateReadout (parameter->getName (20).toUpperCase(), parameter->getCurrentValueAsText());
}

void TaviSumAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent == nullptr)
        return;
    // The readout is reset only when the pointer leaves a parameter control, so leaving any other
    // component keeps what it shows.
    if (sumProcessor.apvts.getParameter (e.eventComponent->getComponentID()) != nullptr)
        resetReadout();
}

void TaviSumAudioProcessorEditor::updateReadout (const juce::String& title, const juce::String& value)
{
    // dontSendNotification keeps label listeners from firing on each readout change.
    readoutTitle.setText (title, juce::dontSendNotification);
    readoutValue.setText (value, juce::dontSendNotification);
}

void TaviSumAudioProcessorEditor::resetReadout()
{
    updateReadout ("TAVI SUM", "ready");
}
