#include "TaviParameterState.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tavi
{
namespace
{
// A restored state holds its values as text ("0.37", or "nan" and "inf" as an older build wrote
// them), a tree changed in place holds numbers. The framework reads a text that is no number as
// 0, so such a text counts as not finite here too.
bool isFiniteNumber (const juce::var& value)
{
    if (! value.isString())
        return std::isfinite (static_cast<double> (value));

    auto text = value.toString().trim().toStdString();
    if (! text.empty() && text.front() == '+')
        text.erase (0, 1);
    double number = 0.0;
    const auto end = text.data() + text.size();
    const auto [stop, error] = std::from_chars (text.data(), end, number);
    return error == std::errc() && stop == end && std::isfinite (number);
}
} // namespace

void keepFiniteParameterValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters,
                                bool fillMissing)
{
    static const juce::Identifier idKey ("id"), valueKey ("value");

    for (auto child : state)
    {
        const auto* current = parameters.getRawParameterValue (child.getProperty (idKey).toString());
        if (current == nullptr)
            continue;

        const auto* value = child.getPropertyPointer (valueKey);
        const bool replace = value != nullptr ? ! isFiniteNumber (*value) : fillMissing;
        if (replace)
            child.setProperty (valueKey, current->load(), nullptr);
    }
}
} // namespace tavi
