// gui: the processor's editor embedded into the host's X11 window.

#include "ClapPlugin.h"

#include <algorithm>
#include <cstring>

namespace taviclap
{
namespace
{
bool isX11 (const char* api) { return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0; }
} // namespace

// What the plug-in offers, whatever the host: an X11 editor embedded into the host's window.
bool ClapPlugin::guiApiSupported (const char* api, bool floating) const
{
    return isX11 (api) && ! floating && processor != nullptr && processor->hasEditor();
}

namespace
{
class CallbackTimer final : public juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> callbackIn) : callback (std::move (callbackIn)) {}
    void timerCallback() override { callback(); }

private:
    std::function<void()> callback;
};

constexpr int kEditorRelayHz = 30;
constexpr int kPopupWatchHz = 20;
constexpr int kPopupWatchesAfterInput = 2; // a pop-up opened on a later message still counts

// The module's open editors' holders (main thread only).
std::vector<EditorHolder*>& openHolders()
{
    static std::vector<EditorHolder*> holders;
    return holders;
}
} // namespace

bool ClapPlugin::guiCreate (const char* api, bool floating)
{
    if (! guiApiSupported (api, floating) || holder != nullptr)
        return false;

    // An editor needs JUCE's message loop, which runs only from the host's timer or its watch
    // of file descriptors. Without either the host shows its own controls.
    if (! hostRunsTheLoop())
        return false;

    // The editor reads the values as it is built; a host change from here on reaches it.
    anyHostChanged = false;
    for (size_t i = 0; i < parameters.size(); ++i)
        hostChanged[i] = false;

    auto* editor = processor->createEditorIfNeeded();
    if (editor == nullptr)
        return false;

    holder = std::make_unique<EditorHolder> (*this, editor);
    editorOpened();
    holder->applyScale (guiScale);
    editorRelay = std::make_unique<CallbackTimer> ([this] { tellEditorOfHostChanges(); });
    editorRelay->startTimerHz (kEditorRelayHz);
    return true;
}

void ClapPlugin::guiDestroy() { destroyEditor(); }

// Pop-up menus of this editor close with it; those of the module's other editors stay open.
void ClapPlugin::destroyEditor()
{
    editorRelay.reset();
    if (holder == nullptr)
        return;
    holder->dismissOwnPopups();
    holder.reset();
    parentWindow = 0;
    editorClosed();
}

bool ClapPlugin::guiSetScale (double scale)
{
    if (! (scale > 0.0))
        return false;
    guiScale = (float) scale;
    if (holder != nullptr)
        holder->applyScale (guiScale);
    return true;
}

bool ClapPlugin::guiGetSize (uint32_t* width, uint32_t* height) const
{
    if (holder == nullptr || width == nullptr || height == nullptr)
        return false;
    *width = (uint32_t) holder->getWidth();
    *height = (uint32_t) holder->getHeight();
    return true;
}

bool ClapPlugin::guiSetSize (uint32_t width, uint32_t height) const
{
    // The editor cannot be resized by the host; only its own size is accepted.
    return holder != nullptr && (int) width == holder->getWidth() && (int) height == holder->getHeight();
}

bool ClapPlugin::guiSetParent (const clap_window_t* window)
{
    if (holder == nullptr || window == nullptr || ! isX11 (window->api) || window->x11 == 0)
        return false;

    // A new parent: the editor moves there.
    if (holder->isOnDesktop() && parentWindow != window->x11)
        holder->removeFromDesktop();

    if (! holder->isOnDesktop())
    {
        holder->setOpaque (true);
        holder->addToDesktop (0, (void*) window->x11);
        parentWindow = window->x11;
    }
    holder->setVisible (true);
    return true;
}

bool ClapPlugin::guiShow()
{
    if (holder == nullptr)
        return false;
    holder->setVisible (true);
    return true;
}

bool ClapPlugin::guiHide()
{
    if (holder == nullptr)
        return false;
    holder->setVisible (false);
    return true;
}

bool ClapPlugin::editorWantsSize (int width, int height)
{
    return hostGui == nullptr || hostGui->request_resize (host, (uint32_t) width, (uint32_t) height);
}

void ClapPlugin::editorBeingDeleted (juce::AudioProcessorEditor* editor)
{
    if (processor != nullptr)
        processor->editorBeingDeleted (editor);
}

const clap_plugin_gui_t ClapPlugin::guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool floating) { return of (p).guiApiSupported (api, floating); },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) { return of (p).guiCreate (api, floating); },
    [] (const clap_plugin_t* p) { of (p).guiDestroy(); },
    [] (const clap_plugin_t* p, double scale) { return of (p).guiSetScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return of (p).guiGetSize (w, h); },
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
    [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    [] (const clap_plugin_t* p, uint32_t w, uint32_t h) { return of (p).guiSetSize (w, h); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return of (p).guiSetParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return of (p).guiShow(); },
    [] (const clap_plugin_t* p) { return of (p).guiHide(); },
};

//==================================================================================================
EditorHolder::EditorHolder (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn)
    : owner (ownerIn), editor (editorIn)
{
    setOpaque (true);
    addAndMakeVisible (editor.get());
    editor->setTopLeftPosition (0, 0);
    fitToEditor();
    addMouseListener (this, true);
    openHolders().push_back (this);
    startTimerHz (kPopupWatchHz);
}

EditorHolder::~EditorHolder()
{
    stopTimer();
    auto& holders = openHolders();
    holders.erase (std::remove (holders.begin(), holders.end(), this), holders.end());
    removeMouseListener (this);
    if (editor != nullptr)
    {
        owner.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

// A pop-up (a menu, an alert) is a modal window of its own on the desktop. A click in the editor
// reaches it only while no pop-up is modal (a click elsewhere closes a menu; an alert blocks it),
// so a pop-up that is there right after the editor's click or key, or that appears within the
// watch's next ticks, was opened by it. One that appears without a click here (another editor's,
// a processor's own warning) is never this editor's, whatever has the focus or the mouse.
void EditorHolder::noteInput()
{
    watchesSinceInput = 0;
    claimPopupsOpenedHere();
}

void EditorHolder::timerCallback()
{
    if (watchesSinceInput < 0)
        return;
    claimPopupsOpenedHere();
    if (++watchesSinceInput > kPopupWatchesAfterInput)
        watchesSinceInput = -1;
}

void EditorHolder::claimPopupsOpenedHere()
{
    popups.removeIf ([] (const auto& p) { return p == nullptr; });

    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
        if (auto* modal = juce::Component::getCurrentlyModalComponent (i))
            if (modal->isOnDesktop() && ! popups.contains (modal)
                && std::none_of (openHolders().begin(), openHolders().end(), [modal] (auto* h) { return h->claimed (modal); }))
                popups.add (modal);
}

void EditorHolder::dismissOwnPopups()
{
    if (watchesSinceInput >= 0)
        claimPopupsOpenedHere();
    for (auto& popup : popups)
        if (popup != nullptr)
        {
            popup->exitModalState (0);
            if (popup != nullptr)
                popup->setVisible (false);
        }
    popups.clear();
}

juce::Rectangle<int> EditorHolder::editorArea() const
{
    return editor != nullptr ? getLocalArea (editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>();
}

// A scale the host sets: the host asks for the size afterwards, so no request goes to it.
void EditorHolder::applyScale (float scale)
{
    const juce::ScopedValueSetter<bool> guard (fitting, true);
    if (editor != nullptr)
        editor->setScaleFactor (scale);
    fitToEditor();
}

void EditorHolder::fitToEditor()
{
    const juce::ScopedValueSetter<bool> guard (fitting, true);
    setSize (editorArea().getWidth(), editorArea().getHeight());
    if (editor != nullptr)
        grantedEditorSize = editor->getLocalBounds();
}

// The editor resized itself (its own size setting): the host is asked to follow. Where it
// refuses, the editor goes back to the size that fits the host's window.
void EditorHolder::childBoundsChanged (juce::Component*)
{
    if (fitting || editor == nullptr)
        return;

    const auto area = editorArea();
    if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
        return;

    if (owner.editorWantsSize (area.getWidth(), area.getHeight()))
    {
        fitToEditor();
        return;
    }

    const juce::ScopedValueSetter<bool> guard (fitting, true);
    editor->setSize (grantedEditorSize.getWidth(), grantedEditorSize.getHeight());
}
} // namespace taviclap
