// Value texts and typed values of both plug-ins as hosts see them, through both formats: a text
// that a parameter shows reads back to a value that shows the same text, a typed text means what
// the plug-in would show for it while a bare number keeps its plain meaning, a text that names no
// value changes nothing, and no text depends on the locale of the host's process.

#include "ClapTestHost.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using claptest::ClapModule;
using claptest::ClapTestHost;

namespace
{
enum class Format
{
    vst3,
    clap
};

struct Product
{
    const char* label;
    const char* vst3Path;
    const char* clapPath;
};

const Product kSend { "Send", TAVI_SEND_VST3, TAVI_SEND_CLAP };
const Product kSum { "Sum", TAVI_SUM_VST3, TAVI_SUM_CLAP };

// Points across a parameter's range, as proportions of it: the ends and the middle, next to
// them (where "Off", "Center" and "Flat" give way to numbers), and between.
const double kPoints[] = { 0.0, 0.001, 0.02, 0.1, 0.23, 0.37, 0.4997, 0.5, 0.5003, 0.61, 0.74, 0.88, 0.97, 0.999, 1.0 };

// One format's view of a plug-in's parameters, addressed by display name. Values are in the
// format's own terms: normalised for VST3, plain (the parameter's own unit) for CLAP.
class Parameters
{
public:
    virtual ~Parameters() = default;

    virtual std::vector<std::string> names() const = 0;
    virtual double valueAt (const std::string& name, double proportion) const = 0;
    virtual void set (const std::string& name, double value) = 0;
    virtual std::string text (const std::string& name, double value) const = 0;
    // The value that a typed text names; nothing when the plug-in refuses the text.
    virtual std::optional<double> valueForText (const std::string& name, const std::string& text) const = 0;
};

class Vst3Parameters final : public Parameters
{
public:
    explicit Vst3Parameters (const Product& product)
    {
        juce::String error;
        plugin = tavihost::HostedPlugin::load (product.vst3Path, error);
        EXPECT_NE (plugin, nullptr) << error;
    }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> result;
        for (const auto& info : plugin->parameters())
            if (! info.isHostBypass)
                result.push_back (info.name.toStdString());
        return result;
    }

    double valueAt (const std::string&, double proportion) const override { return proportion; }

    void set (const std::string& name, double value) override
    {
        parameter (name).setValueNotifyingHost (static_cast<float> (value));
    }

    std::string text (const std::string& name, double value) const override
    {
        return parameter (name).getText (static_cast<float> (value), 1024).toStdString();
    }

    std::optional<double> valueForText (const std::string& name, const std::string& text) const override
    {
        return parameter (name).getValueForText (juce::String::fromUTF8 (text.c_str()));
    }

private:
    juce::AudioProcessorParameter& parameter (const std::string& name) const
    {
        auto* p = plugin->parameter (name);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + name);
        return *p;
    }

    std::unique_ptr<tavihost::HostedPlugin> plugin;
};

class ClapParameters final : public Parameters
{
public:
    explicit ClapParameters (const Product& product) : host (module (product.clapPath))
    {
        EXPECT_NE (host.plugin, nullptr) << product.clapPath;
        for (const auto& info : host.parameterInfos())
            infos[info.name] = info;
    }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> result;
        for (const auto& info : host.parameterInfos())
            result.push_back (info.name);
        return result;
    }

    double valueAt (const std::string& name, double proportion) const override
    {
        const auto& info = infos.at (name);
        return info.min_value + proportion * (info.max_value - info.min_value);
    }

    void set (const std::string& name, double value) override
    {
        host.queueParameter (infos.at (name).id, value);
        host.flush();
    }

    std::string text (const std::string& name, double value) const override { return host.text (infos.at (name).id, value); }

    std::optional<double> valueForText (const std::string& name, const std::string& text) const override
    {
        double value = 0.0;
        if (! host.params()->text_to_value (host.plugin, infos.at (name).id, text.c_str(), &value))
            return std::nullopt;
        return value;
    }

private:
    // A module file is loaded once per process and stays loaded.
    static const ClapModule& module (const char* path)
    {
        static std::map<std::string, std::unique_ptr<ClapModule>> modules;
        auto& m = modules[path];
        if (m == nullptr)
            m = std::make_unique<ClapModule> (path);
        return *m;
    }

    ClapTestHost host;
    std::map<std::string, clap_param_info_t> infos;
};

// Switches the whole process, C library and C++ streams, to the comma-decimal locale
// de_DE.UTF-8 for its lifetime, as Qt and GTK hosts do with the user's locale. Uses the
// system's locale or the one that the test script generates into the build tree.
class ScopedCommaDecimalLocale
{
public:
    ScopedCommaDecimalLocale()
    {
        available = std::setlocale (LC_ALL, kName) != nullptr;
        if (! available)
        {
            setenv ("LOCPATH", TAVI_LOCALE_DIR, 1);
            locPathSet = true;
            available = std::setlocale (LC_ALL, kName) != nullptr;
        }
        if (available)
            std::locale::global (std::locale (kName));
    }

    ~ScopedCommaDecimalLocale()
    {
        std::setlocale (LC_ALL, "C");
        std::locale::global (std::locale::classic());
        if (locPathSet)
            unsetenv ("LOCPATH");
    }

    ScopedCommaDecimalLocale (const ScopedCommaDecimalLocale&) = delete;
    ScopedCommaDecimalLocale& operator= (const ScopedCommaDecimalLocale&) = delete;

    static constexpr const char* kName = "de_DE.UTF-8";
    bool available = false;

private:
    bool locPathSet = false;
};

struct Case
{
    const Product* product;
    Format format;
};

std::string caseName (const Case& c) { return std::string (c.product->label) + (c.format == Format::vst3 ? "Vst3" : "Clap"); }

void PrintTo (const Case& c, std::ostream* os) { *os << caseName (c); }

// Typed texts that name no value of a parameter: a few of each kind, and one for every parameter.
std::vector<std::pair<std::string, std::string>> refusedTexts (const Product& product, const Parameters& parameters)
{
    struct Refused
    {
        const Product* product;
        const char* parameter;
        const char* typed;
    };
    const Refused refused[] = {
        { &kSend, "Distance", "" },
        { &kSend, "Send", "loud" },
        { &kSend, "Tilt L/R", "35 X" },
        { &kSend, "Tilt L/R", "-35 L" },
        { &kSend, "Gate", "12 kHz" },
        { &kSend, "Mid Frequency", "1.2 kg" },
        { &kSend, "Mid Frequency", "kHz" },
        { &kSend, "Low Damp", "50 dB" },
        { &kSend, "High Shelf", "+" },
        { &kSend, "Bypass", "maybe" },
        { &kSum, "Type", "Cathedral" },
        { &kSum, "Decay", "3.5 ms" },
        { &kSum, "Damping", "0.5 s" },
        { &kSum, "Max Pre-Delay", "53 kg" },
        { &kSum, "High Cut", "nan kHz" },
        { &kSum, "Bypass", "." },
    };

    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& name : parameters.names())
        texts.emplace_back (name, "no value here");
    for (const auto& r : refused)
        if (r.product == &product)
            texts.emplace_back (r.parameter, r.typed);
    return texts;
}

class ValueTexts : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        tavihost::initialiseHost();
        if (GetParam().format == Format::vst3)
            parameters = std::make_unique<Vst3Parameters> (*GetParam().product);
        else
            parameters = std::make_unique<ClapParameters> (*GetParam().product);
        ASSERT_FALSE (parameters->names().empty());
    }

    bool isProduct (const char* label) const { return std::string (GetParam().product->label) == label; }

    // Every parameter's text at every point, in parameter order.
    std::vector<std::string> allTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& name : parameters->names())
            for (double p : kPoints)
                texts.push_back (name + ": " + parameters->text (name, parameters->valueAt (name, p)));
        return texts;
    }

    std::unique_ptr<Parameters> parameters;
};
} // namespace

TEST_P (ValueTexts, ReadBackToTheSameTextAcrossTheRange)
{
    for (const auto& name : parameters->names())
        for (double p : kPoints)
        {
            SCOPED_TRACE (name + " at " + std::to_string (p));
            const auto shown = parameters->text (name, parameters->valueAt (name, p));
            const auto value = parameters->valueForText (name, shown);
            ASSERT_TRUE (value.has_value()) << "refused its own text \"" << shown << "\"";
            EXPECT_EQ (parameters->text (name, *value), shown);
        }
}

TEST_P (ValueTexts, TypedTextsMeanWhatThePlugInShows)
{
    struct Typed
    {
        const char* product;
        const char* parameter;
        const char* typed;
        const char* shows; // the plug-in's own text for the value
        double plain;      // the value in the parameter's own unit
    };
    const Typed cases[] = {
        { "Send", "Distance", "35 %", "35 %", 35 },
        { "Send", "Distance", "35", "35 %", 35 },
        { "Send", "Send", "-12 dB", "-12.0", -12 },
        { "Send", "Send", "-12", "-12.0", -12 },
        { "Send", "Tilt L/R", "100 L", "100 L", -100 },
        { "Send", "Tilt L/R", "35 r", "35 R", 35 },
        { "Send", "Tilt L/R", "center", "Center", 0 },
        { "Send", "Tilt L/R", "-35", "35 L", -35 },
        { "Send", "Tilt L/R", "0 L", "0 L", -0.1 },
        { "Send", "Gate", "Off", "Off", -60 },
        { "Send", "Gate", "-24.5 dB", "-24.5 dB", -24.5 },
        { "Send", "Gate", "-12", "-12.0 dB", -12 },
        { "Send", "Low Damp", "OFF", "Off", 0 },
        { "Send", "Low Damp", "50 %", "50 %", 50 },
        { "Send", "High Damp", "0 %", "0 %", 0.1 },
        { "Send", "High Damp", "25", "25 %", 25 },
        { "Send", "Low Frequency", "120 Hz", "120 Hz", 120 },
        { "Send", "Mid Frequency", "1.11 kHz", "1.11 kHz", 1110 },
        { "Send", "Mid Frequency", "2000", "2.00 kHz", 2000 },
        { "Send", "High Frequency", "  +15KHZ ", "15.0 kHz", 15000 },
        { "Send", "High Frequency", "1.5e4", "15.0 kHz", 15000 },
        { "Send", "High Frequency", "  +1.5e1KHZ ", "15.0 kHz", 15000 },
        { "Send", "Low Shelf", "Flat", "Flat", 0 },
        { "Send", "Mid Boost/Cut", "+3.5 dB", "+3.5 dB", 3.5 },
        { "Send", "High Shelf", "-6", "-6.0 dB", -6 },
        { "Send", "Bypass", "On", "On", 1 },
        { "Send", "Shelf/Cut Mode", "off", "Off", 0 },
        { "Send", "Auto Follow", "1", "On", 1 },
        { "Sum", "Type", "Reflections", "Reflections", 3 },
        { "Sum", "Type", "plate", "Plate", 1 },
        { "Sum", "Character", "Realism", "Realism", 1 },
        { "Sum", "Decay", "0.50 s", "0.50 s", 0 },
        { "Sum", "Decay", "3.5 s", "3.5 s", 0.5 },
        { "Sum", "Decay", "0.5", "3.5 s", 0.5 },
        { "Sum", "Damping", "0.25", "0.250", 0.25 },
        { "Sum", "Max Pre-Delay", "100 ms", "100 ms (max dist 113 ft)", 100 },
        { "Sum", "Max Pre-Delay", "100 ms (max dist 113 ft)", "100 ms (max dist 113 ft)", 100 },
        { "Sum", "Max Pre-Delay", "80", "80 ms (max dist 90 ft)", 80 },
        { "Sum", "Low Cut", "250 Hz", "250", 250 },
        { "Sum", "Low Cut", "0.25 kHz", "250", 250 },
        { "Sum", "High Cut", "3.5 kHz", "3.5 kHz", 3500 },
        { "Sum", "High Cut", "12.345 kHz", "12.345 kHz", 12345 },
        { "Sum", "High Cut", "5000", "5.0 kHz", 5000 },
        { "Sum", "Output", "-6 dB", "-6.0", -6 },
        { "Sum", "Output", "1e999", "12.0", 12 },
        { "Sum", "Bypass", "On", "On", 1 },
    };

    for (const auto& c : cases)
    {
        if (! isProduct (c.product))
            continue;
        SCOPED_TRACE (std::string (c.parameter) + " typed \"" + c.typed + "\"");
        const auto value = parameters->valueForText (c.parameter, c.typed);
        ASSERT_TRUE (value.has_value());
        // The VST3 host shows the plug-in's own text; the CLAP host's text must be that of the
        // plain value.
        if (GetParam().format == Format::vst3)
            EXPECT_EQ (parameters->text (c.parameter, *value), c.shows);
        else
            EXPECT_EQ (parameters->text (c.parameter, *value), parameters->text (c.parameter, c.plain));
    }
}

TEST_P (ValueTexts, TextsThatNameNoValueChangeNothing)
{
    for (const auto& [name, typed] : refusedTexts (*GetParam().product, *parameters))
    {
        SCOPED_TRACE (name + " typed \"" + typed + "\"");
        const auto value = parameters->valueAt (name, 0.37);
        parameters->set (name, value);
        const auto shown = parameters->valueForText (name, typed);
        if (shown.has_value())
            EXPECT_EQ (parameters->text (name, *shown), parameters->text (name, value)) << "the value must stay";
    }
}

TEST (ClapValueTexts, TextsThatNameNoValueAreRefused)
{
    // A CLAP host learns from text_to_value's result that a typed text names no value.
    tavihost::initialiseHost();
    for (const auto* product : { &kSend, &kSum })
    {
        SCOPED_TRACE (product->label);
        ClapParameters parameters (*product);
        for (const auto& [name, typed] : refusedTexts (*product, parameters))
            EXPECT_FALSE (parameters.valueForText (name, typed).has_value()) << name << " typed \"" << typed << "\"";
    }
}

TEST_P (ValueTexts, AreTheSameInACommaDecimalLocale)
{
    const auto inC = allTexts();

    ScopedCommaDecimalLocale locale;
    if (! locale.available)
        GTEST_SKIP() << "the locale " << ScopedCommaDecimalLocale::kName << " is neither installed nor generated in "
                     << TAVI_LOCALE_DIR << " (tools/test.sh generates it with Debian's locales package)";

    // The switch reaches the C library's number formatting, as in a host that set it.
    char probe[16];
    std::snprintf (probe, sizeof (probe), "%.1f", 6.0);
    ASSERT_STREQ (probe, "6,0");

    EXPECT_EQ (allTexts(), inC);
}

INSTANTIATE_TEST_SUITE_P (Formats, ValueTexts,
                          ::testing::Values (Case { &kSend, Format::vst3 }, Case { &kSend, Format::clap },
                                             Case { &kSum, Format::vst3 }, Case { &kSum, Format::clap }),
                          [] (const auto& info) { return caseName (info.param); });
