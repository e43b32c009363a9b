#pragma once
// The plug-in panes as the rest of the program reaches them: the effects
// engine's services with the panes' previews, placeholders and selected
// plug-ins, and the main window's pane services (the lists, a click, the
// selected effect and transition, the panes' buttons).
#include "effects/RKRenderTimer.h"
#include "platform/loom/views/LMView.h"
#include "shell/KXIdleMainWindowServices.h"

#include <string>

class KXPaneEffectsServices : public RKEffectsEngineServices {
public:
    _PluginRec* titleStyleList() override;
    _RKPluginTitleInfo* currentTitleSettings() override;
    LMObject* previewView(int32_t which) override;
    void resizePreviewsForCurrentVideoFormat() override;
    void pluginPickedPoint(float* x, float* y) override;
    void setPluginPickedPoint(float x, float y) override;
    void addBlackPreviewAndText() override;
    void addTitlePreview() override;
    void removeTitlePreview() override;
    void removeTransitionBlackPreview() override;
    void addTransitionBlackPreview() override;
    void displaySmallPreview(int32_t which) override;
    bool previewPluginQuick(_PluginRec* plugin, LMObject* view) override;
    _PluginRec* RKGetSelectedPluginOfCurrentTab() override;
    _PluginRec* RKGetSelectedTransitionPlugin() override;
    void RKSetTransitionDirection(uint8_t direction) override;
    void renderPlugins() override;
};

class KXPaneWindowServices : public KXIdleMainWindowServices {
public:
    void ensurePluginUserInterfaceInitialized() override;
    void insureItemSelected(KXPluginPane pane) override;
    void pluginsOutlineClicked(KXPluginPane pane, bool preview, bool activeClick) override;
    LMOutlineView* pluginOutlineView(KXPluginPane pane) override;
    _PluginRec* selectedEffectPlugin() override;
    _PluginRec* selectedTransitionPlugin() override;
    bool isSpeedPlugin(_PluginRec* plugin) override;
    uint8_t transitionKind(_PluginRec* plugin) override;
    bool selectionContainsSpeededClips() override;
    bool applySpeedEffectToSelection(_RKClip** list, bool reverse, float speedSlider) override;
    bool canApplyToSelectedCells(_PluginRec* transition) override;
    void setPaneButtonEnabled(KXPaneButton button, bool enabled) override;
    void setSongPreviewVolume(int16_t level) override;
};

// The page of a plug-in pane ("titles", "transitions" or "effects") at the
// frame; nil for any other pane.
LMView* KXMakePluginPane(const std::string& identifier, LMRect frame);
// The render timer's end reaches the panes.
void KXInstallPluginPanes();
