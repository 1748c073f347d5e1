// gui: the processor's editor embedded into the host's X11 window.

#include "ClapPlugin.h"

#include <cstring>

namespace taviclap
{
namespace
{
bool isX11 (const char* api) { return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0; }
} // namespace

bool ClapPlugin::guiApiSupported (const char* api, bool floating) const
{
    return isX11 (api) && ! floating && processor != nullptr && processor->hasEditor() && hostTimers != nullptr;
}

bool ClapPlugin::guiCreate (const char* api, bool floating)
{
    if (! guiApiSupported (api, floating) || holder != nullptr)
        return false;

    auto* editor = processor->createEditorIfNeeded();
    if (editor == nullptr)
        return false;

    holder = std::make_unique<EditorHolder> (*this, editor);
    holder->applyScale (guiScale);
    return true;
}

void ClapPlugin::guiDestroy() { destroyEditor(); }

void ClapPlugin::destroyEditor()
{
    if (holder != nullptr)
    {
        juce::PopupMenu::dismissAllActiveMenus();
        holder.reset();
    }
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
    if (holder == nullptr || window == nullptr || ! isX11 (window->api))
        return false;

    holder->setOpaque (true);
    holder->addToDesktop (0, (void*) window->x11);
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

void ClapPlugin::editorSizeChanged (int width, int height)
{
    if (hostGui != nullptr)
        hostGui->request_resize (host, (uint32_t) width, (uint32_t) height);
}

void ClapPlugin::editorBeingDeleted (juce::AudioProcessorEditor* editor)
{
    if (processor != nullptr)
        processor->editorBeingDeleted (editor);
}

const clap_plugin_gui_t ClapPlugin::guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p).guiApiSupported (api, floating); },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p).guiCreate (api, floating); },
    [] (const clap_plugin_t* p) { self (p).guiDestroy(); },
    [] (const clap_plugin_t* p, double scale) { return self (p).guiSetScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return self (p).guiGetSize (w, h); },
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
    [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    [] (const clap_plugin_t* p, uint32_t w, uint32_t h) { return self (p).guiSetSize (w, h); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return self (p).guiSetParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return self (p).guiShow(); },
    [] (const clap_plugin_t* p) { return self (p).guiHide(); },
};

//==================================================================================================
EditorHolder::EditorHolder (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn)
    : owner (ownerIn), editor (editorIn)
{
    setOpaque (true);
    addAndMakeVisible (editor.get());
    editor->setTopLeftPosition (0, 0);
    fitToEditor();
}

EditorHolder::~EditorHolder()
{
    if (editor != nullptr)
    {
        owner.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

juce::Rectangle<int> EditorHolder::editorArea() const
{
    return editor != nullptr ? getLocalArea (editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>();
}

void EditorHolder::applyScale (float scale)
{
    if (editor != nullptr)
        editor->setScaleFactor (scale);
    fitToEditor();
}

void EditorHolder::fitToEditor()
{
    const juce::ScopedValueSetter<bool> guard (fitting, true);
    setSize (editorArea().getWidth(), editorArea().getHeight());
}

void EditorHolder::childBoundsChanged (juce::Component*)
{
    if (fitting || editor == nullptr)
        return;

    const auto area = editorArea();
    if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
        return;

    fitToEditor();
    owner.editorSizeChanged (getWidth(), getHeight());
}
} // namespace taviclap
