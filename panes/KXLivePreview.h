#pragma once
// The panes' live previewer: a plug-in previewed in the monitor or in a
// pane's small preview (both movie views), installed by the program.

// Installs the previewer of the plug-in panes (KXSetPluginPreviewer).
void KXInstallLivePreviewer();

class LMView;

// What the last preview showed: in which view, how many pictures, and the
// share of the last picture's pixels that were not black.
struct KXLivePreviewRecord {
    LMView* view = nullptr;
    int pictures = 0;
    double nonBlackShare = 0;
};
KXLivePreviewRecord KXLastLivePreview();
