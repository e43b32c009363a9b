/*
 * Shows one album of a photo library as a grid and records which pictures are selected, in the
 * order they were picked. The constructor builds the controls and ends in setLibraryFolder, which
 * makes the library, fills the pop-up and calls selectAlbum; that refills mPictures and resets the
 * selection. The grid holds no pictures of its own: it draws from its owner's lists and sends
 * clicks back through selectObject. mSelected and mSelectionOrder both hold indices into
 * mPictures, so the three have to change together. News of finished thumbnails is passed to the
 * main thread before it touches the view.
 */
#include "photos/KXPickwellView.h"

#include "photos/PQPhoto.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMSavePanel.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXNotifications.h"
#include "shell/StringUtil.h"

#include <cmath>
#include <map>
#include <set>

namespace {

KXPickwellView* gSharedBrowser = nullptr;
constexpr float kCell = 76;      // a grid cell's side
constexpr float kThumb = 64;     // the thumbnail's box in it
// chooseFolder writes this preference; the constructor reads it when it is given an empty root.
constexpr const char* kLibraryFolderKey = "PhotoLibraryFolder";

// Thumbnails read once for the grid, by path: those of the album shown.
std::map<std::string, LMRef<LMImage>>& GridImages()
{
    // Made on the first call and shared by all grids. An entry erased while its picture is still
    // on show is simply loaded again at the next draw.
    static std::map<std::string, LMRef<LMImage>> images;
    return images;
}

} // namespace

// The grid of the album's thumbnails: a flipped view, rows from the top.
class KXPhotoGrid : public LMView {
public:
    KXPhotoGrid(LMRect frame, KXPickwellView* owner) : LMView(frame), mOwner(owner) {}
    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }
    bool acceptsFirstMouse(LMEvent*) override { return true; }

    // At least 1, because cellRect divides by it. A width of 300 gives 300 / 76 = 3.9, so 3
    // columns.
    int32_t columns() const { return std::max(1, int32_t(frame().size.width / kCell)); }
    // Cells fill from left to right, then downwards. With 3 columns, index 7 is column 1 of row 2,
    // at (76, 152). Drawing and hit testing both use this, so they agree.
    LMRect cellRect(std::size_t i) const
    {
        const int32_t c = columns();
        return LMMakeRect(float(i % c) * kCell, float(i / c) * kCell, kCell, kCell);
    }
    // Needs mPictures to be up to date. Ten pictures in 3 columns take 4 rows, 304 points; a
    // taller visible area wins, so the grid also receives the clicks made below the last row.
    void fitHeight(float visibleHeight)
    {
        const std::size_t n = mOwner->mPictures.size();
        const float rows = std::ceil(float(n) / float(columns()));
        setFrameSize(LMMakeSize(frame().size.width, std::max(visibleHeight, rows * kCell)));
        setNeedsDisplay(true);
    }

    void drawRect(LMRect dirty) override
    {
        LMColor::colorWithDeviceWhite(0.18f, 1.0f)->set();
        LMRectFill(dirty);
        const auto& pictures = mOwner->mPictures;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const LMRect cell = cellRect(i);
            // Skipping cells outside the dirty area also puts off reading their thumbnails until
            // they are first drawn.
            if (!LMIntersectsRect(cell, dirty))
                continue;
            // The box has 6 points free on each side, (76 - 64) / 2, and ends 68 points down the
            // cell; the caption starts one point below it.
            const LMRect box = LMMakeRect(cell.origin.x + (kCell - kThumb) / 2, cell.origin.y + 4, kThumb, kThumb);
            PWSnapvaultPicture* picture = pictures[i].get();
            LMRef<LMImage> image;
            if (picture->thumbnailReady()) {
                // Looking up a new path adds a null entry, which the load then fills. If the load
                // gives nothing the entry stays null, and the next draw tries again.
                LMRef<LMImage>& kept = GridImages()[picture->thumbnailPath()];
                if (!kept)
                    kept = LMImage::imageWithContentsOfFile(picture->thumbnailPath());
                image = kept;
            }
            const LMRect fitted = image ? PQFitAndCenterSizeInRect(image->size(), box) : box;
            // Painted before the picture and 3 points larger on each side, so that it shows as a
            // border around it.
            if (mOwner->mSelected[i]) {
                LMColor::colorWithDeviceRed(0.4f, 0.6392157f, 0.8745098f, 1.0f)->set();
                LMRectFill(LMInsetRect(fitted, -3, -3));
            }
            if (image) {
                // The flipped grid's context already draws pictures upright.
                image->drawInRect(fitted, LMZeroRect, LMCompositeSourceOver, 1.0f);
            } else {
                LMColor::colorWithDeviceWhite(picture->isMovieClip() ? 0.05f : 0.3f, 1.0f)->set();
                LMRectFill(box);
            }
            LMStringAttributes text;
            text.font = LMFont::systemFontOfSize(9);
            text.foregroundColor = LMColor::whiteColor();
            text.alignment = LMCenterTextAlignment;
            LMStringDrawInRect(picture->caption(), LMMakeRect(cell.origin.x, cell.origin.y + kThumb + 5, kCell, 12), text);
        }
    }

    void mouseDown(LMEvent* event) override
    {
        const LMPoint p = convertPointFromView(event->locationInWindow(), nullptr);
        const auto& pictures = mOwner->mPictures;
        // Control extends the selection just as Shift and Command do.
        const bool extend = (event->modifierFlags() & (LMShiftKeyMask | LMCommandKeyMask | LMControlKeyMask)) != 0;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (LMPointInRect(p, cellRect(i))) {
                mOwner->selectObject(pictures[i].get(), extend);
                return;
            }
        }
        // A plain click between or below the cells clears the selection; with a modifier held, a
        // miss leaves it alone.
        if (!extend)
            mOwner->selectObject(nullptr, false);
    }

private:
    KXPickwellView* mOwner;
};

KXPickwellView::KXPickwellView(LMRect frame, std::string root) : LMView(frame), mAlive(std::make_shared<bool>(true))
{
    const float w = frame.size.width, h = frame.size.height;
    mAlbums = LMMake<LMPopUpButton>(LMMakeRect(4, h - 26, w - 96, 24));
    mAlbums->setAutoresizingMask(LMViewWidthSizable | LMViewMinYMargin);
    // The index is raised to 0 before the cast, since a negative one would become a huge unsigned
    // number.
    mAlbums->setActionHandler([this](LMObject*) { selectAlbum(std::size_t(std::max(0, mAlbums->indexOfSelectedItem()))); });
    addSubview(mAlbums.get());
    mChoose = LMMake<LMButton>(LMMakeRect(w - 88, h - 26, 84, 24));
    mChoose->setTitle(StringUtil::localizedString("PhotoLibraryChoose")->utf8());
    mChoose->setAutoresizingMask(LMViewMinXMargin | LMViewMinYMargin);
    mChoose->setActionHandler([this](LMObject*) { chooseFolder(); });
    addSubview(mChoose.get());
    mScroll = LMMake<LMScrollView>(LMMakeRect(0, 0, w, h - 30));
    mScroll->setHasVerticalScroller(true);
    mScroll->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    mGrid = LMMake<KXPhotoGrid>(LMMakeRect(0, 0, mScroll->contentSize().width, h - 30), this);
    mScroll->setDocumentView(mGrid.get());
    addSubview(mScroll.get());
    // The handler holds a bare pointer to this view, so the destructor has to remove the observer.
    LMNotificationCenter::defaultCenter().addObserver(
        this, [this](LMNotification* note) { tabViewDidChange(note); },
        KXNotifications::KXSelectedMainTabViewItemDidChangeNotification);
    gSharedBrowser = this;
    if (root.empty())
        if (LMRef<LMString> kept = LMUserDefaults::standardUserDefaults().stringForKey(kLibraryFolderKey))
            root = kept->utf8();
    // Comes last because it fills the pop-up and sizes the grid, which must exist by then.
    setLibraryFolder(root.empty() ? KXPhotoLibrary::defaultRoot() : root);
}

// Clearing mAlive turns thumbnail calls still queued for the main thread into no-ops. The shared
// pointer is reset only if it still points here, as a later browser may have replaced it.
KXPickwellView::~KXPickwellView()
{
    *mAlive = false;
    LMNotificationCenter::defaultCenter().removeObserver(this);
    if (gSharedBrowser == this)
        gSharedBrowser = nullptr;
}

KXPickwellView* KXPickwellView::sharedInstance() { return gSharedBrowser; }

void KXPickwellView::setLibraryFolder(const std::string& root)
{
    mLibrary = std::make_unique<KXPhotoLibrary>(root, KXPhotoLibrary::defaultThumbnailFolder());
    // The worker's news comes to the main thread, while the view lives.
    std::weak_ptr<bool> alive = mAlive;
    mLibrary->setThumbnailReadyHandler([this, alive] {
        // The view is checked inside the queued call, not before queuing it, because it may go
        // away between the two.
        LMPerformOnMainThread([this, alive] {
            if (auto live = alive.lock(); live && *live)
                thumbnailsChanged();
        }, false);
    });
    mAlbums->removeAllItems();
    // Items keep the library's order, since the pop-up's index is handed to selectAlbum as the
    // album's index. An album without a name is listed under the folder's path.
    for (const KXPhotoAlbum& album : mLibrary->albums())
        mAlbums->addItemWithTitle(album.name.empty() ? root : album.name);
    selectAlbum(0);
}

void KXPickwellView::selectAlbum(std::size_t index)
{
    mPictures = mLibrary->picturesOfAlbum(index);
    // The grid keeps the thumbnails of the album shown only.
    std::set<std::string> shown;
    for (const auto& picture : mPictures)
        shown.insert(picture->thumbnailPath());
    std::erase_if(GridImages(), [&shown](const auto& entry) { return !shown.count(entry.first); });
    // The old indices belong to the previous album and could lie beyond the new one, so both lists
    // are reset before anything draws or asks for the selection.
    mSelected.assign(mPictures.size(), false);
    mSelectionOrder.clear();
    // Brings the pop-up into line when the album was chosen from code. The count check covers an
    // empty pop-up, where even index 0 has no item.
    if (mAlbums->indexOfSelectedItem() != int32_t(index) && index < std::size_t(mAlbums->numberOfItems()))
        mAlbums->selectItemAtIndex(int32_t(index));
    mGrid->fitHeight(mScroll->contentSize().height);
    // Sent last, so that a handler calling selectedObjects already sees the new album.
    pickwellSelectionDidChange();
}

void KXPickwellView::thumbnailsChanged()
{
    // The news does not say which picture is ready, so the whole grid is redrawn and drawRect asks
    // each picture again.
    mGrid->setNeedsDisplay(true);
    if (mThumbnailsChanged)
        mThumbnailsChanged();
}

// Gives the pictures in the order they were picked: choosing picture 4 and then 1 returns 4 first.
std::vector<LMRef<PWSnapvaultPicture>> KXPickwellView::selectedObjects() const
{
    std::vector<LMRef<PWSnapvaultPicture>> selected;
    for (std::size_t i : mSelectionOrder)
        selected.push_back(mPictures[i]);
    return selected;
}

// With extend, a picture already selected is taken out again. From the order 2, 5, 7, extending
// with 5 leaves 2, 7; doing it once more gives 2, 7, 5. A null picture matches nothing, so without
// extend it just clears. The handler is told even when nothing changed.
void KXPickwellView::selectObject(PWSnapvaultPicture* picture, bool extend)
{
    if (!extend) {
        mSelected.assign(mPictures.size(), false);
        mSelectionOrder.clear();
    }
    for (std::size_t i = 0; i < mPictures.size(); ++i) {
        if (mPictures[i].get() != picture)
            continue;
        if (extend && mSelected[i]) {
            mSelected[i] = false;
            // The search finds i because a set flag goes with an entry in the order list; erasing
            // end() would be undefined.
            mSelectionOrder.erase(std::find(mSelectionOrder.begin(), mSelectionOrder.end(), i));
        } else if (!mSelected[i]) {
            mSelected[i] = true;
            mSelectionOrder.push_back(i);
        }
    }
    mGrid->setNeedsDisplay(true);
    pickwellSelectionDidChange();
}

void KXPickwellView::deselectAll() { selectObject(nullptr, false); }

void KXPickwellView::selectImageAtIndex(int32_t index)
{
    if (index < 0 || std::size_t(index) >= mPictures.size())
        LMException::raise("LMRangeException", "no picture at that index of the album");
    selectObject(mPictures[std::size_t(index)].get(), false);
}

void KXPickwellView::pickwellSelectionDidChange()
{
    if (mSelectionChanged)
        mSelectionChanged(this);
}

void KXPickwellView::tabViewDidChange(LMNotification* notification)
{
    // A missing notification, an object that is no tab view and a tab view without a selected item
    // all end up as a null item, which is ignored.
    auto* tabView = notification ? LMCast<LMTabView>(notification->object()) : nullptr;
    LMTabViewItem* item = tabView ? tabView->selectedTabViewItem() : nullptr;
    if (item && item->identifier() == "photos" && mEnteringPane)
        mEnteringPane();
}

void KXPickwellView::chooseFolder()
{
    LMRef<LMOpenPanel> panel = LMOpenPanel::openPanel();
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(false);
    // Cancelling leaves both the library and the saved preference as they were.
    if (panel->runModalForDirectory(mLibrary->root(), "", {}) != LMOKButton || panel->filenames().empty())
        return;
    const std::string root = panel->filenames().front();
    LMUserDefaults::standardUserDefaults().setObject(LMString::string(root).get(), kLibraryFolderKey);
    setLibraryFolder(root);
}
