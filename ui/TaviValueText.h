#pragma once

// The numbers in parameter value texts, written and read the same in every locale.
//
// Writing: the framework's number-to-text conversion follows the process's global C++ locale, so
// a host running under a comma-decimal locale would show "1,20 kHz"; these helpers always write
// a point.
//
// Reading: every parameter of both plug-ins reads back the texts it shows ("1.20 kHz", "35 L",
// "Off", "0.50 s"), so that a value typed into a host means what the plug-in itself would show
// for it; a bare number keeps the parameter's plain meaning (its value in its own unit). A text
// that names no value is told apart: the parameter keeps its value, and a host adapter can ask
// `TextReadingParameter` and refuse the text. Numbers are read with a point as the decimal
// separator, an optional sign and an optional exponent.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>

namespace tavi
{
// The value with exactly this many digits after the point ("3.0", "1.50", "-24.5"; "120" for none).
juce::String decimalText (double value, int decimalPlaces);

// The value with up to six significant digits and no trailing zeros ("16", "12.345").
juce::String shortestText (double value);

// The framework's own value text of a float parameter (its value with the decimals of its
// step, cut to the host's maximum length), written the same in every locale.
std::function<juce::String (float, int)> stepDecimalsText (int decimalPlaces);

//==============================================================================
// A typed text split into its leading number and whatever follows it (trimmed); nothing when
// the text does not start with a number.
struct TypedNumber
{
    double number = 0.0;
    juce::String unit;
};

std::optional<TypedNumber> readTypedNumber (const juce::String& text);

// True when the text is the word, ignoring case and surrounding spaces.
bool isWord (const juce::String& text, const char* word);

// A unit a typed number may carry, with the factor that turns a number in it into the value.
struct Unit
{
    const char* name;
    double factor;
};

// A number, bare (the value itself) or followed by one of the units (matched ignoring case).
std::optional<float> numberFromText (const juce::String& text, std::initializer_list<Unit> units);

// A bare number only.
std::optional<float> plainNumberFromText (const juce::String& text);

// Frequencies: "120 Hz", "1.20 kHz", or a bare number of hertz.
std::optional<float> frequencyFromText (const juce::String& text);

// Levels: "-6.0 dB" or a bare number of decibels.
std::optional<float> decibelsFromText (const juce::String& text);

// The value (in the parameter's own unit) that a typed text names, or nothing.
using TextToValue = std::function<std::optional<float> (const juce::String&)>;

// A parameter that reads its own texts.
class TextReadingParameter
{
public:
    virtual ~TextReadingParameter() = default;

    // The normalised value (0 to 1) that the text names, or nothing when it names none.
    virtual std::optional<float> normalisedValueForText (const juce::String& text) const = 0;
};

// What the framework's own setValue and getText of each parameter class do, which a class that
// overrides them cannot call: store a normalised value, and the text of a normalised value. The
// caller makes sure that the value is finite.
void storeNormalisedValue (juce::AudioParameterFloat& parameter, float normalised) noexcept;
void storeNormalisedValue (juce::AudioParameterBool& parameter, float normalised) noexcept;
void storeNormalisedValue (juce::AudioParameterChoice& parameter, float normalised) noexcept;
juce::String textOfNormalisedValue (const juce::AudioParameterFloat& parameter, float normalised, int maximumLength);
juce::String textOfNormalisedValue (const juce::AudioParameterBool& parameter, float normalised, int maximumLength);
juce::String textOfNormalisedValue (const juce::AudioParameterChoice& parameter, float normalised, int maximumLength);

// A framework parameter (float, switch or choice) with its own reading of typed text.
//
// Every value that reaches it from a host (a VST3 normalised value, a CLAP value event, a value of
// a restored state) arrives through setValue: a value that is no number (NaN, an infinity) leaves
// the parameter where it is, so nothing non-finite reaches the audio path or a saved state. A
// host asking for the text of such a value (VST3 hosts pass their own copy of the value) gets the
// text of the value the parameter holds.
template <typename Parameter>
class TypedParameter final : public Parameter, public TextReadingParameter
{
public:
    template <typename... Args>
    explicit TypedParameter (TextToValue toValue, Args&&... args)
        : Parameter (std::forward<Args> (args)...), textToValue (std::move (toValue))
    {
    }

    std::optional<float> normalisedValueForText (const juce::String& text) const override
    {
        if (const auto value = textToValue (text))
            return this->convertTo0to1 (*value);
        return std::nullopt;
    }

    // A text that names no value leaves the parameter where it is.
    float getValueForText (const juce::String& text) const override
    {
        const juce::AudioProcessorParameter& self = *this;
        return normalisedValueForText (text).value_or (self.getValue());
    }

    juce::String getText (float normalised, int maximumLength) const override
    {
        const juce::AudioProcessorParameter& self = *this;
        return textOfNormalisedValue (*this, std::isfinite (normalised) ? normalised : self.getValue(), maximumLength);
    }

    void setValue (float newValue) override
    {
        if (std::isfinite (newValue))
        {
            storeNormalisedValue (*this, newValue);
            this->valueChanged (current());
        }
    }

private:
    auto current() const
    {
        if constexpr (std::is_same_v<Parameter, juce::AudioParameterChoice>)
            return this->getIndex();
        else
            return this->get();
    }

    TextToValue textToValue;
};

// A float parameter whose typed texts `toValue` reads.
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::ParameterID& id, const juce::String& name,
                                                      juce::NormalisableRange<float> range, float defaultValue,
                                                      const juce::AudioParameterFloatAttributes& attributes,
                                                      TextToValue toValue);

// An on/off switch: reads "On" and "Off" (and yes/no, true/false), or a number whose whole part
// is non-zero for on.
std::unique_ptr<juce::AudioParameterBool> makeSwitch (const juce::ParameterID& id, const juce::String& name,
                                                      bool defaultValue);

// A choice: reads a choice's name, ignoring case.
std::unique_ptr<juce::AudioParameterChoice> makeChoice (const juce::ParameterID& id, const juce::String& name,
                                                        const juce::StringArray& choices, int defaultIndex);
} // namespace tavi
