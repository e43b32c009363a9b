#pragma once
// What the share sheet knows of a destination, and nothing more: each tab
// of the sheet stands for one object of this kind. The sheet calls these on
// the main thread, in the order KXShareWindowController describes.
#include "platform/loom/views/LMView.h"

class KXKSMovie;

class KXShareTabController {
public:
    virtual ~KXShareTabController() = default;
    // Each time the sheet is prepared, for every destination.
    virtual void shareWindowWillOpen() = 0;
    // Each time its tab is selected and when the selected-clips check box
    // changes while it is.
    virtual void updateEstimatedSizeText() = 0;
    // YES enables the Share button (the sheet may still disable it for an
    // empty timeline).
    virtual bool canEnableShareButton() = 0;
    // NO disables and clears the selected-clips check box.
    virtual bool supportsSharingSelection() = 0;
    // YES lets the sheet ask the slow-motion question before it builds the
    // movie.
    virtual bool wantsDeinterlace() = 0;
    // Read after shareMovie answered YES: keep the sheet open on its
    // progress tab until the destination calls one of the sheet's two
    // finishing services.
    virtual bool shouldKeepWindowOpenAfterSharing() = 0;
    // YES: done (or started, when kept open); NO: failed, and the
    // destination has told the user. The movie object is never changed.
    virtual bool shareMovie(KXKSMovie* movie) = 0;
    // Cancel while this destination keeps the sheet open.
    virtual void requestAbort() = 0;
    // The contents of its tab, made once with the sheet's window.
    virtual LMRef<LMView> makeTabView(LMRect frame) = 0;
};
