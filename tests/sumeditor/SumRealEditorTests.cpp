// The checks both real editors share, run on the Sum editor.

#include "RealEditorTests.h"
#include "SumEditorTestSupport.h"

namespace
{
struct SumEditorTraits
{
    using Processor = TaviSumProcessor;
    using Editor = TaviSumAudioProcessorEditor;
    static constexpr const char* prefix = "sum";
    static constexpr const char* name = "sum";
    static TaviUpdateButton& updateButton (Editor& e) { return TaviSumEditorTestAccess::updateButton (e); }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return TaviSumEditorTestAccess::tooltipWindow (e); }
};
} // namespace

namespace realeditortest
{
INSTANTIATE_TYPED_TEST_SUITE_P (Sum, RealEditor, SumEditorTraits);
} // namespace realeditortest
