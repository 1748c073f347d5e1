#include "ClapValueText.h"

#include "TaviValueText.h"

#include <cmath>
#include <cstdlib>

namespace taviclap
{
namespace
{
bool endsWithDigit (const juce::String& text)
{
    return text.isNotEmpty() && juce::CharacterFunctions::isDigit (text.getLastCharacter());
}

juce::String withoutUnit (const juce::String& text, const juce::String& unit)
{
    const auto trimmed = text.trim();
    if (unit.isNotEmpty() && trimmed.endsWithIgnoreCase (unit))
    {
        const auto rest = trimmed.dropLastCharacters (unit.length()).trimEnd();
        if (rest.isNotEmpty())
            return rest;
    }
    return trimmed;
}

// For comparing names as a user types them: case and spaces do not matter.
juce::String squeezed (const juce::String& text)
{
    return text.removeCharacters (" \t").toLowerCase();
}

// The whole text is one number (what a host's own numeric entry gives).
bool isBareNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    std::strtod (utf8.c_str(), &end);
    return end != utf8.c_str() && *end == 0;
}

// A text as its numbers and words: "1.20 kHz" is 1.20 and "khz", "35 L" is 35 and "l".
struct Reading
{
    std::optional<double> firstNumber;
    int decimals = 0; // of the first number
    juce::StringArray words;
};

Reading read (const juce::String& text)
{
    Reading r;
    const auto s = text.toLowerCase().toStdString();
    size_t i = 0;
    auto isDigit = [&] (size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    while (i < s.size())
    {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',')
        {
            ++i;
            continue;
        }
        const bool signedNumber = (c == '-' || c == '+') && (isDigit (i + 1) || (i + 2 < s.size() && s[i + 1] == '.' && isDigit (i + 2)));
        if (isDigit (i) || signedNumber || (c == '.' && isDigit (i + 1)))
        {
            const size_t start = i;
            if (signedNumber)
                ++i;
            while (isDigit (i))
                ++i;
            int decimals = 0;
            if (i < s.size() && s[i] == '.')
                for (++i; isDigit (i); ++i)
                    ++decimals;
            if (! r.firstNumber)
            {
                r.firstNumber = std::strtod (s.substr (start, i - start).c_str(), nullptr);
                r.decimals = decimals;
            }
            continue;
        }
        const size_t start = i;
        while (i < s.size() && ! isDigit (i) && s[i] != ' ' && s[i] != '\t' && s[i] != '(' && s[i] != ')' && s[i] != ',')
            ++i;
        r.words.add (juce::String (s.substr (start, i - start)));
    }
    return r;
}

// Whether a typed text says what the parameter shows for the value read from it: the same words
// (some may be left out) and, where it has a number, the shown number to its shown precision.
bool saysTheSame (const juce::String& typed, const juce::String& shown)
{
    const auto t = read (typed);
    const auto s = read (shown);
    for (const auto& word : t.words)
        if (! s.words.contains (word))
            return false;
    if (t.firstNumber.has_value() != s.firstNumber.has_value())
        return false;
    if (! t.firstNumber)
        return true;
    const double tolerance = 0.5 * std::pow (10.0, -s.decimals) + 1e-9;
    return std::abs (*t.firstNumber - *s.firstNumber) <= tolerance;
}
} // namespace

juce::String textWithUnit (const juce::AudioProcessorParameter& parameter, float normalised, int maximumLength)
{
    auto text = parameter.getText (normalised, maximumLength);
    const auto unit = parameter.getLabel().trim();
    if (unit.isNotEmpty() && endsWithDigit (text))
        text << " " << unit;
    return text;
}

std::optional<float> valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // A parameter that reads its own texts (every parameter of our plug-ins) knows its units,
    // the one its CLAP text carries included, and which texts name no value.
    if (auto* reader = dynamic_cast<const tavi::TextReadingParameter*> (&parameter))
        return reader->normalisedValueForText (text.trim());

    const auto unit = parameter.getLabel().trim();
    const auto typed = withoutUnit (text, unit);
    if (typed.isEmpty())
        return std::nullopt;

    // A choice is named by one of its names.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (squeezed (choice->choices[i]) == squeezed (typed))
                return choice->convertTo0to1 ((float) i);
        return std::nullopt;
    }

    // A bare number means what it always meant; any other text must say what the parameter
    // shows for the value it reads from it ("35 L" read as 35 R names no value).
    const float normalised = parameter.getValueForText (typed);
    if (! std::isfinite (normalised))
        return std::nullopt;
    if (isBareNumber (typed) || saysTheSame (typed, withoutUnit (parameter.getText (normalised, 0), unit)))
        return normalised;
    return std::nullopt;
}
} // namespace taviclap
