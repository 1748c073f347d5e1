// The checks both real editors share, run on the Sum editor.

#include "RealEditorTests.h"
#include "SumEditorTestSupport.h"

namespace
{
// Binds the shared RealEditor typed suite to the Sum editor: the Sum processor and editor types,
// the "sum" prefix and name, and accessors for the update button, tooltip window and backplate
// picture.
struct SumEditorTraits
{
    using Processor = TaviSumProcessor;
    using Editor = TaviSumAudioProcessorEditor;
    static constexpr const char* prefix = "sum";
    static constexpr const char* name = "sum";
    static TaviUpdateButton& updateButton (Editor& e) { return TaviSumEditorTestAccess::updateButton (e); }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return TaviSumEditorTestAccess::tooltipWindow (e); }
    // The picture is decoded from the embedded PNG bytes again on each call.
    static juce::Image backplate()
    {
        return juce::ImageFileFormat::loadFrom (BinaryData::backplate_sum_png, (size_t) BinaryData::backplate_sum_pngSize);
    }
};
} // namespace

namespace realeditortest
{
// Runs every test of the RealEditor suite once with SumEditorTraits, under the instance name Sum.
INSTANTIATE_TYPED_TEST_SUITE_P (Sum, RealEditor, SumEditorTraits);
} // namespace realeditortest
