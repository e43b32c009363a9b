#pragma once
// The trash window's preview of the selected row: a movie view with a
// controller bar (play and pause, the position) under its picture. With no
// row it shows black and hides the bar; a row's clip is shown as a movie
// of its own (a copy of the clip's movie: an audio clip's sound over a
// black picture), which the bar or a double click plays. It plays only in
// the trash window: the main window's play controls and play head are left
// alone. The view comes from the subsystem that owns the movie views,
// installed by the program; asking for one while nothing is installed
// raises LMGenericException.
#include "core/RKForeignTypes.h"
#include "platform/loom/views/LMView.h"

#include <functional>

class KXTrashPreview : public LMView {
public:
    using LMView::LMView;

    // Black, the bar hidden (the picture keeps its size), stopped.
    virtual void showNothing() = 0;
    // The clip's movie, the bar shown; played at once with play. A clip
    // whose movie cannot be made shows black under the bar.
    virtual void showVideoClip(_RKClip* clip, bool play) = 0;
    virtual void showAudioClip(_RKAudioClip* clip, bool play) = 0;
    virtual void start(LMObject* sender) = 0;
    virtual void stop(LMObject* sender) = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isControllerVisible() const = 0;
};

using KXTrashPreviewMaker = std::function<LMRef<KXTrashPreview>(LMRect frame)>;
// Null uninstalls.
void KXInstallTrashPreviewMaker(KXTrashPreviewMaker maker);
LMRef<KXTrashPreview> KXMakeTrashPreview(LMRect frame);
