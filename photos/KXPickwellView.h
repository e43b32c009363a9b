#pragma once
// The photos pane's photo browser: the library's albums in a pop-up, the
// chosen album's pictures as a grid of thumbnails that the user selects
// (a click selects one, Shift or Command extends), and a button that picks
// the library's folder. The last browser made is the shared one. It tells
// the still preview when the photos pane is selected and when its
// selection changes.
#include "photos/KXPhotoLibrary.h"
#include "platform/loom/views/LMView.h"

#include <functional>
#include <memory>
#include <vector>

class LMButton;
class LMPopUpButton;
class LMScrollView;
class LMNotification;
class KXPhotoGrid;

class KXPickwellView : public LMView {
public:
    // The library at the folder (the preference's, else the desktop's
    // pictures folder when empty).
    KXPickwellView(LMRect frame, std::string root);
    ~KXPickwellView() override;
    static KXPickwellView* sharedInstance();

    KXPhotoLibrary& library() { return *mLibrary; }
    // Another library folder: the albums and grid are made again and the
    // choice is kept in the preferences.
    void setLibraryFolder(const std::string& root);
    void selectAlbum(std::size_t index);

    // The pictures of the shown album, and the selected ones in order.
    const std::vector<LMRef<PWSnapvaultPicture>>& pictures() const noexcept { return mPictures; }
    std::vector<LMRef<PWSnapvaultPicture>> selectedObjects() const;
    // Selects one picture (extend: added to the selection); none with
    // nullptr clears it. Tells the still preview.
    void selectObject(PWSnapvaultPicture* picture, bool extend);
    void deselectAll();
    // Selects picture i alone; an index outside the album raises
    // LMRangeException.
    void selectImageAtIndex(int32_t index);

    // The selection changed (the still preview's hook).
    void setSelectionHandler(std::function<void(KXPickwellView*)> handler) { mSelectionChanged = std::move(handler); }
    void pickwellSelectionDidChange();
    void tabViewDidChange(LMNotification* notification);
    void setEnteringPaneHandler(std::function<void()> handler) { mEnteringPane = std::move(handler); }

    // The grid shows the thumbnails made so far; the handler hears of them.
    void thumbnailsChanged();
    void setThumbnailsHandler(std::function<void()> handler) { mThumbnailsChanged = std::move(handler); }

private:
    friend class KXPhotoGrid;
    void chooseFolder();
    void relayout();

    std::unique_ptr<KXPhotoLibrary> mLibrary;
    std::vector<LMRef<PWSnapvaultPicture>> mPictures;
    std::vector<bool> mSelected;
    std::vector<std::size_t> mSelectionOrder;
    LMRef<LMPopUpButton> mAlbums;
    LMRef<LMButton> mChoose;
    LMRef<LMScrollView> mScroll;
    LMRef<KXPhotoGrid> mGrid;
    std::function<void(KXPickwellView*)> mSelectionChanged;
    std::function<void()> mEnteringPane;
    std::function<void()> mThumbnailsChanged;
    std::shared_ptr<bool> mAlive;
};
