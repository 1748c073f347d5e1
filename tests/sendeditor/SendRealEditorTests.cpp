// The checks both real editors share, run on the Send editor.

#include "RealEditorTests.h"
#include "SendEditorTestSupport.h"

namespace
{
struct SendEditorTraits
{
    using Processor = TaviSendProcessor;
    using Editor = TaviSendAudioProcessorEditor;
    static constexpr const char* prefix = "send";
    static constexpr const char* name = "send";
    static TaviUpdateButton& updateButton (Editor& e) { return TaviSendEditorInspector (e).update(); }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return TaviSendEditorInspector (e).tooltipWindow(); }
    static juce::Image backplate() { return Editor::backplate(); }
};
} // namespace

namespace realeditortest
{
INSTANTIATE_TYPED_TEST_SUITE_P (Send, RealEditor, SendEditorTraits);
} // namespace realeditortest
