/*
 * Writes numbers with std::to_chars, which ignores the process locale. It reads typed text as a
 * leading number plus a trimmed unit, and it builds the framework parameters that read their own
 * texts. A typed text goes through readTypedNumber and then numberFromText, which scales it by a
 * matching unit factor; TypedParameter then turns that value into 0..1. The store and text
 * functions reach the framework's private members through the member pointers that memberOf
 * returns, applied with `.*`.
 */
#include "TaviValueText.h"

#include "TaviFrameworkMember.h"

#include <charconv>
#include <cmath>

// The framework keeps a parameter's value and its value-to-text function in private members that
// only the parameter class's own setValue and getText use, and a class that overrides those
// cannot call the framework's (a call through a pointer to one comes back to the override).
// What is done with the members below is exactly what the framework's setValue and getText of
// each class do.
TAVI_FRAMEWORK_MEMBER (FloatValue, juce::AudioParameterFloat, std::atomic<float>, value)
TAVI_FRAMEWORK_MEMBER (BoolValue, juce::AudioParameterBool, std::atomic<float>, value)
TAVI_FRAMEWORK_MEMBER (ChoiceValue, juce::AudioParameterChoice, std::atomic<float>, value)
TAVI_FRAMEWORK_MEMBER (FloatText, juce::AudioParameterFloat, std::function<juce::String (float, int)>, stringFromValueFunction)
TAVI_FRAMEWORK_MEMBER (BoolText, juce::AudioParameterBool, std::function<juce::String (bool, int)>, stringFromBoolFunction)
TAVI_FRAMEWORK_MEMBER (ChoiceText, juce::AudioParameterChoice, std::function<juce::String (int, int)>, stringFromIndexFunction)

namespace tavi
{
namespace
{
// Room for any double in fixed notation.
constexpr size_t kNumberTextLength = 400;

juce::String toText (double value, std::chars_format format, int precision)
{
    // std::to_chars writes no terminating zero, so the string is built from the length `end -
    // text` rather than read up to a terminator.
    char text[kNumberTextLength];
    const auto end = std::to_chars (text, text + sizeof (text), value, format, precision).ptr;
    return juce::String (text, static_cast<size_t> (end - text));
}

// The bounds check keeps the digit test inside the string. The plain `s[i]` comparisons below can
// reach `i == length`, where they read the terminating zero, which matches none of the characters
// tested.
bool isDigitAt (const juce::String& s, int i) { return i < s.length() && juce::CharacterFunctions::isDigit (s[i]); }

// Length of the number at the start of s (sign, digits with an optional point, optional
// exponent), or 0 when s does not start with one.
int numberLength (const juce::String& s)
{
    int i = 0;
    if (s[0] == '+' || s[0] == '-')
        ++i;

    // Digits on both sides of the point count together, so ".5" and "5." are numbers but ".", "+"
    // and "-" alone give 0. For example, "-.5e3 Hz" has a sign (i = 1), no leading digits, a point
    // and one digit (i = 3), then an exponent (i = 5), so its length is 5.
    int digits = 0;
    for (; isDigitAt (s, i); ++i)
        ++digits;
    if (s[i] == '.')
        for (++i; isDigitAt (s, i); ++i)
            ++digits;
    if (digits == 0)
        return 0;

    // The exponent joins the number only when at least one digit follows it. For "2e+", the length
    // stays 1, and the rest "e+" is left as the unit.
    if (s[i] == 'e' || s[i] == 'E')
    {
        int j = i + 1;
        if (s[j] == '+' || s[j] == '-')
            ++j;
        if (isDigitAt (s, j))
        {
            while (isDigitAt (s, j))
                ++j;
            i = j;
        }
    }
    return i;
}
} // namespace

juce::String decimalText (double value, int decimalPlaces)
{
    // Rounds to exactly `decimalPlaces` digits after the point, so 1.2 with 2 places gives "1.20".
    return toText (value, std::chars_format::fixed, decimalPlaces);
}

juce::String shortestText (double value) { return toText (value, std::chars_format::general, 6); }

std::function<juce::String (float, int)> stepDecimalsText (int decimalPlaces)
{
    return [decimalPlaces] (float value, int maximumLength)
    {
        const auto text = decimalText (value, decimalPlaces);
        // A maximumLength of zero or less means no limit; otherwise the text is cut at that
        // length, so "1234.50" with a limit of 4 becomes "1234".
        return maximumLength > 0 ? text.substring (0, maximumLength) : text;
    };
}

//==============================================================================
std::optional<TypedNumber> readTypedNumber (const juce::String& text)
{
    // Trimming first lets leading spaces pass numberLength. The unit is trimmed as well, so "1.2
    // kHz " yields the number 1.2 and the unit "kHz".
    const auto trimmed = text.trim();
    const int length = numberLength (trimmed);
    if (length == 0)
        return std::nullopt;

    // The framework reads numbers in the "C" locale whatever the process's locale is. A number
    // too large for a double is infinite; the parameter's range then holds it at an end.
    const double number = trimmed.substring (0, length).getDoubleValue();
    return TypedNumber { number, trimmed.substring (length).trim() };
}

bool isWord (const juce::String& text, const char* word)
{
    return text.trim().equalsIgnoreCase (word);
}

std::optional<float> numberFromText (const juce::String& text, std::initializer_list<Unit> units)
{
    const auto typed = readTypedNumber (text);
    if (! typed)
        return std::nullopt;
    // A bare number is taken as the value in the parameter's own unit.
    if (typed->unit.isEmpty())
        return static_cast<float> (typed->number);
    // Units are compared ignoring case, so "1.2 khz" gives 1200. A unit not in the list, such as
    // "5 ms" for a frequency, names no value.
    for (const auto& unit : units)
        if (typed->unit.equalsIgnoreCase (unit.name))
            return static_cast<float> (typed->number * unit.factor);
    return std::nullopt;
}

std::optional<float> plainNumberFromText (const juce::String& text) { return numberFromText (text, {}); }

std::optional<float> frequencyFromText (const juce::String& text)
{
    return numberFromText (text, { { "Hz", 1.0 }, { "kHz", 1000.0 } });
}

std::optional<float> decibelsFromText (const juce::String& text) { return numberFromText (text, { { "dB", 1.0 } }); }

//==============================================================================
void storeNormalisedValue (juce::AudioParameterFloat& parameter, float normalised) noexcept
{
    // The framework's float value holds the plain value, so the normalised value is mapped through
    // the range first. The bool value holds the normalised value itself.
    parameter.*memberOf (FloatValue {}) = parameter.convertFrom0to1 (normalised);
}

void storeNormalisedValue (juce::AudioParameterBool& parameter, float normalised) noexcept
{
    parameter.*memberOf (BoolValue {}) = normalised;
}

void storeNormalisedValue (juce::AudioParameterChoice& parameter, float normalised) noexcept
{
    parameter.*memberOf (ChoiceValue {}) = parameter.convertFrom0to1 (normalised);
}

juce::String textOfNormalisedValue (const juce::AudioParameterFloat& parameter, float normalised, int maximumLength)
{
    return (parameter.*memberOf (FloatText {})) (parameter.convertFrom0to1 (normalised), maximumLength);
}

juce::String textOfNormalisedValue (const juce::AudioParameterBool& parameter, float normalised, int maximumLength)
{
    // Any normalised value of 0.5 or more is shown as on.
    return (parameter.*memberOf (BoolText {})) (normalised >= 0.5f, maximumLength);
}

juce::String textOfNormalisedValue (const juce::AudioParameterChoice& parameter, float normalised, int maximumLength)
{
    // The float from convertFrom0to1 is cast to int, which truncates it to a choice index.
    return (parameter.*memberOf (ChoiceText {})) (static_cast<int> (parameter.convertFrom0to1 (normalised)), maximumLength);
}

//==============================================================================
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::ParameterID& id, const juce::String& name,
                                                      juce::NormalisableRange<float> range, float defaultValue,
                                                      const juce::AudioParameterFloatAttributes& attributes,
                                                      TextToValue toValue)
{
    // TypedParameter takes the reader first and forwards the remaining arguments to the framework
    // constructor.
    return std::make_unique<TypedParameter<juce::AudioParameterFloat>> (std::move (toValue), id, name, range,
                                                                        defaultValue, attributes);
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch (const juce::ParameterID& id, const juce::String& name,
                                                      bool defaultValue)
{
    auto read = [] (const juce::String& text) -> std::optional<float>
    {
        // Words are tried before numbers, case-insensitively and ignoring surrounding spaces.
        for (auto* on : { "On", "Yes", "True" })
            if (isWord (text, on))
                return 1.0f;
        for (auto* off : { "Off", "No", "False" })
            if (isWord (text, off))
                return 0.0f;
        if (const auto number = plainNumberFromText (text))
            return std::trunc (*number) != 0.0f ? 1.0f : 0.0f;
        return std::nullopt;
    };
    return std::make_unique<TypedParameter<juce::AudioParameterBool>> (read, id, name, defaultValue);
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const juce::ParameterID& id, const juce::String& name,
                                                        const juce::StringArray& choices, int defaultIndex)
{
    auto read = [choices] (const juce::String& text) -> std::optional<float>
    {
        // The name is matched ignoring case. The index is returned as the parameter's plain value,
        // which TypedParameter maps to 0..1 with convertTo0to1.
        const int index = choices.indexOf (text.trim(), true);
        if (index < 0)
            return std::nullopt;
        return static_cast<float> (index);
    };
    return std::make_unique<TypedParameter<juce::AudioParameterChoice>> (read, id, name, choices, defaultIndex);
}
} // namespace tavi
