// The chapter pane: its table of the movie's chapters, the add, delete and
// send buttons, the add and delete menu items, and the two questions the
// automatic movie maker and the pane ask of the chapter list.
#include "timeline/KXChapterMarkerController.h"

#include "timeline/KXAdvancedMenuItems.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerOverlay.h"
#include "timeline/KXChapterReference.h"
#include "timeline/KXTimelineView.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieManager.h"
#include "shell/FlexibleImageCache.h"
#include "shell/KXImageUtil.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXNotifications.h"
#include "shell/StringUtil.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/media/KSMovies.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// handlerForAction compares these two selectors by address and KXAddChapterMenuItems hands out the
// same addresses. A second object with the same text would not match.
const LMSelectorName KXAddChapterMarkerAction{"addChapterMarker:"};
const LMSelectorName KXDeleteChapterMarkerViaMenuAction{"deleteChapterMarkerViaMenu:"};

namespace {

// Replaceable hooks for the controller's surroundings. Each one is tested before use: without
// alert a beep and a panel appear, without framesPerPixel the timeline view is asked, and without
// sendMovieToDiscAuthoring the send button does nothing.
KXChapterMarkerController::Neighbours gChapterNeighbours;
constexpr float kPaneButtonHeight = 28.0f;
constexpr float kPaneMargin = 8.0f;
constexpr float kMinimumRowSpacing = 6.0f;

// The "number" column: the chapter picture, then the row's number.
class KXChapterNumberCell final : public LMTextFieldCell {
public:
    KXChapterNumberCell() = default;
    // Returns the subclass rather than a plain text cell, so a copied cell still draws the chapter
    // picture.
    LMRef<LMCell> copy() const override { return LMAdopt<LMCell>(new KXChapterNumberCell(*this)); }
    void drawWithFrame(LMRect frame, LMView* view) override
    {
        LMRef<LMImage> picture = KXChapterMarkerOverlay::chapterMarkerImage();
        float width = 0.0f;
        if (picture) {
            // In a flipped view y grows downwards, so adding 2 lowers the picture; otherwise
            // subtracting 2 does. With a frame from 0 to 66 and a picture 16 high, a flipped view
            // gives 33 - 8 + 2 = 27.
            const LMSize size = picture->size();
            // The picture sits 2 points below the text's middle line.
            const float y = std::floor(LMMidY(frame) - size.height / 2.0f + (view && view->isFlipped() ? 2.0f : -2.0f));
            picture->drawInRect(LMMakeRect(frame.origin.x + 2.0f, y, size.width, size.height), LMZeroRect,
                                LMCompositeSourceOver, 1.0f);
            width = size.width + 2.0f;
        }
        // The text gets what the picture leaves over. A picture 16 wide moves the text 18 to the
        // right, and without a picture the text keeps the full frame. The clamp stops a very
        // narrow column from giving a negative width.
        LMRect rest = frame;
        rest.origin.x += width;
        rest.size.width = std::max(0.0f, rest.size.width - width);
        LMTextFieldCell::drawWithFrame(rest, view);
    }

private:
    KXChapterNumberCell(const KXChapterNumberCell& other) = default;
};

// The chapter table: its keys go to the controller first.
class KXChapterTableView final : public LMTableView {
public:
    KXChapterTableView(LMRect frame, KXChapterMarkerController* controller)
        : LMTableView(frame), mController(controller)
    {
    }
    void keyDown(LMEvent* event) override
    {
        // Only keys the controller reports as handled stop here; the others go on to the table's
        // own key handling.
        if (event && mController && mController->tableViewKeyDown(this, event->firstCharacterIgnoringModifiers()))
            return;
        LMTableView::keyDown(event);
    }

private:
    // A plain pointer, because the controller already holds the table and a counted reference back
    // would make a cycle.
    KXChapterMarkerController* mController;
};

LMRef<LMTableColumn> makeChapterColumn(std::string_view identifier, std::string_view titleKey, float width, bool editable)
{
    auto column = LMMake<LMTableColumn>(identifier);
    column->setHeaderTitle(StringUtil::localizedString(titleKey)->utf8());
    column->setWidth(width);
    column->setEditable(editable);
    return column;
}

// Removes by object identity, so two chapters with equal titles are never confused. Callers pass
// the whole doomed list to each clip's array in turn, and a clip without an array is skipped.
void removeChaptersFromArray(const LMArray* markers, LMMutableArray* array)
{
    if (!markers || !array)
        return;
    for (const LMRef<LMObject>& element : markers->objects())
        array->removeObjectIdenticalTo(element.get());
}

int32_t chapterToleranceFrames(double frames)
{
    // Written as a negated comparison so that NaN gives 0 as well as negative values do. The upper
    // bound is tested before the cast, because converting a double that does not fit in int32_t is
    // undefined.
    if (!(frames >= 0.0))
        return 0;
    return frames > 2147483647.0 ? 2147483647 : static_cast<int32_t>(frames);
}

} // namespace

void KXChapterMarkerController::installNeighbours(Neighbours neighbours)
{
    gChapterNeighbours = std::move(neighbours);
}

KXChapterMarkerController::KXChapterMarkerController() : mThumbnailCache(FlexibleImageCache::flexibleImageCache()) {}

KXChapterMarkerController::~KXChapterMarkerController()
{
    // The observer lists, the timer's handler and the table all point back at this controller, so
    // each link is cut before the object goes. Anything new that registers the controller
    // elsewhere needs its counterpart here.
    if (mObserving) {
        LMNotificationCenter::defaultCenter().removeObserver(this);
        KXPlayHeadMgr::removeObserver(this);
    }
    if (mPlayHeadChangedTimer)
        mPlayHeadChangedTimer->invalidate();
    if (mMarkerTableView) {
        mMarkerTableView->setDataSource(nullptr);
        mMarkerTableView->setDelegate(nullptr);
    }
}

KXChapterMarkerController* KXChapterMarkerController::sharedInstance()
{
    // Created on the first call and held by the static until the program ends. Callers get a
    // borrowed pointer.
    static LMRef<KXChapterMarkerController> shared = LMMake<KXChapterMarkerController>();
    return shared.get();
}

LMView* KXChapterMarkerController::makePaneView(LMRect frame)
{
    // The pane is built once. Later calls return the same view and ignore their frame argument.
    if (mPaneView)
        return mPaneView.get();
    mPaneView = LMMake<LMView>(frame);
    mPaneView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    const float width = frame.size.width;
    const float height = frame.size.height;
    const float buttonsTop = kPaneMargin + kPaneButtonHeight;
    // The table fills the space above the buttons. For a pane of 400 by 300, buttonsTop is 36, so
    // the table starts at y 44 and measures 384 by 248. The lower bound of 40 keeps the sizes
    // positive in a tiny pane.
    const LMRect tableFrame = LMMakeRect(kPaneMargin, buttonsTop + kPaneMargin, std::max(40.0f, width - 2 * kPaneMargin),
                                         std::max(40.0f, height - buttonsTop - 2 * kPaneMargin));
    mTableScrollView = LMMake<LMScrollView>(tableFrame);
    mTableScrollView->setHasVerticalScroller(true);
    mTableScrollView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    mMarkerTableView = LMMake<KXChapterTableView>(LMMakeRect(0, 0, tableFrame.size.width - 16, tableFrame.size.height), this);
    mMarkerTableView->setAllowsMultipleSelection(true);
    // Rows as high as a thumbnail, with at least 6 points between them.
    mMarkerTableView->setRowHeight(kThumbnailHeight + kMinimumRowSpacing);
    // The identifiers tie the columns to the code below: objectValueForTableColumn,
    // shouldEditTableColumn, willDisplayCell and startEditingTitleOfRow all compare against these
    // strings, so a rename has to be made in each of them.
    auto number = makeChapterColumn("number", "ChapterColumn_Number", 58.0f, false);
    auto numberCell = LMMake<KXChapterNumberCell>();
    numberCell->setDrawsBackground(false);
    number->setDataCell(numberCell.get());
    auto picture = makeChapterColumn("frame", "ChapterColumn_Frame", kThumbnailWidth + 8.0f, false);
    picture->setDataCell(LMMake<LMImageCell>().get());
    auto title = makeChapterColumn("title", "ChapterColumn_Title", std::max(70.0f, tableFrame.size.width - 58 - 88 - 64 - 24), true);
    auto time = makeChapterColumn("time", "ChapterColumn_Time", 64.0f, false);
    for (LMTableColumn* column : {number.get(), picture.get(), title.get(), time.get()}) {
        if (auto* text = dynamic_cast<LMTextFieldCell*>(column->dataCell()))
            text->setDrawsBackground(false);
        mMarkerTableView->addTableColumn(column);
    }
    mMarkerTableView->setDelegate(this);
    mMarkerTableView->setDataSource(this);
    mTableScrollView->setDocumentView(mMarkerTableView.get());
    mPaneView->addSubview(mTableScrollView.get());

    // Three buttons of one width along the bottom; the send button keeps
    // to the right edge.
    struct Button {
        LMRef<LMButton>* slot;
        const char* titleKey;
        void (KXChapterMarkerController::*action)(LMObject*);
    };
    const Button buttons[] = {
        {&mAddMarkerButton, "ChapterPane_AddChapter", &KXChapterMarkerController::addChapterMarker},
        {&mDeleteMarkerButton, "ChapterPane_DeleteChapter", &KXChapterMarkerController::deleteChapterMarker},
        {&mSendToPlatterlyButton, "ChapterPane_SendToPlatterly", &KXChapterMarkerController::sendMovieToPlatterly},
    };
    // Three buttons and four margins share the width. At 400 this gives floor((400 - 32) / 3) =
    // 122, with the buttons at x 8, 138 and 268. Below 212 the minimum of 60 applies and the row
    // becomes wider than the pane.
    const float buttonWidth = std::floor(std::max(60.0f, (width - 4 * kPaneMargin) / 3.0f));
    float x = kPaneMargin;
    for (const Button& b : buttons) {
        auto button = LMMake<LMButton>(LMMakeRect(x, kPaneMargin, buttonWidth, kPaneButtonHeight), LMMomentaryLightButton);
        button->setTitle(StringUtil::localizedString(b.titleKey)->utf8());
        // The member pointer is copied because the handler outlives both the loop variable and the
        // local array it refers to.
        auto action = b.action;
        button->setActionHandler([this, action](LMObject* sender) { (this->*action)(sender); });
        if (b.slot == &mSendToPlatterlyButton)
            button->setAutoresizingMask(LMViewMinXMargin);
        mPaneView->addSubview(button.get());
        *b.slot = button;
        x += buttonWidth + kPaneMargin;
    }
    // Comes after the loop because adjustControls skips buttons whose slots are still empty, and
    // this call gives them their first enabled state.
    adjustControls(true);
    return mPaneView.get();
}

// The three checks of adding.

void KXChapterMarkerController::alert(std::string_view titleKey, std::string_view messageKey)
{
    if (gChapterNeighbours.alert) {
        gChapterNeighbours.alert(titleKey, messageKey);
        return;
    }
    LMBeep();
    LMRunAlertPanel(StringUtil::localizedString(titleKey).get(),
                    messageKey.empty() ? LMString::string("").get() : StringUtil::localizedString(messageKey).get(),
                    nullptr, nullptr, nullptr);
}

int32_t KXChapterMarkerController::roundedFrameRate()
{
    // Rounds to whole frames, so 29.97 gives 30. The chapter checks use the result as the length
    // of one second in frames.
    return static_cast<int32_t>(std::lround(RKMediaLayer().KXGetVideoFrameRate()));
}

int32_t KXChapterMarkerController::menuTolerance()
{
    float framesPerPixel = 0.0f;
    if (gChapterNeighbours.framesPerPixel) {
        framesPerPixel = gChapterNeighbours.framesPerPixel();
    } else if (KXTimelineView* timeline = KXTimelineView::instance()) {
        framesPerPixel = timeline->framesPerPixel();
    }
    // Ten pixels expressed in whole frames: at 0.25 frames per pixel the product 2.5 is cut to 2.
    // The tolerance is 0 if there is neither a hook nor a timeline view. The menu's delete action
    // and its validation both call this, so they agree on which chapter is in reach.
    return chapterToleranceFrames(std::trunc(static_cast<double>(framesPerPixel) * 10.0));
}

bool KXChapterMarkerController::isClipUnderPlayHead()
{
    if (!RKIsProjectOpen())
        return false;
    const int32_t head = KXPlayHeadMgr::playHead();
    int32_t offset = 0;
    // Looks in the same two places as addChapterMarker, timeline clips first and then audio clips,
    // so the add button is enabled where there is a clip to carry the chapter. The offset is not
    // needed here.
    return RKFindClipAtFrame(RKGetProject()->timelineClips, head, &offset) || RKFindAudioClipAtFrame(head, &offset);
}

bool KXChapterMarkerController::warnIfMarkerNearPlayHead()
{
    // As in the other two checks, true means that adding may go on. The search excludes a distance
    // equal to the tolerance: at 30 frames per second a chapter 29 frames away refuses the new
    // one, and one 30 frames away does not.
    if (findMarkerNearFrame(KXPlayHeadMgr::playHead(), roundedFrameRate())) {
        alert("PlatterlyChapterNearby-title", "PlatterlyChapterNearby-msg");
        return false;
    }
    return true;
}

bool KXChapterMarkerController::warnIfPlayHeadToCloseToBeginningAndAdjust()
{
    // A position inside the first second, but not at 0, is pulled back to the start. At 30 frames
    // per second a play head at frame 12 (0.4 s) moves to frame 0 after an alert and adding goes
    // on there, unless frame 0 already has a chapter.
    if (KXPlayHeadMgr::playHead() > 0 && KXPlayHeadMgr::playHeadTime() < 1.0f) {
        if (doesProjectHaveBeginningChapterMarker()) {
            alert("PlatterlyChapterNearby-title", "PlatterlyChapterNearby-msg");
            return false;
        }
        alert("PlatterlyChapterAtStart-title", "PlatterlyChapterAtStart-msg");
        KXPlayHeadMgr::setPlayHead(0, this, KXPlayHeadFlagScrollModerate);
    }
    return true;
}

bool KXChapterMarkerController::warnIfTooManyMarkersBeforeAddingAtPlayHead()
{
    // One place is kept for a chapter at frame 0. Without one, 98 rows refuse another chapter
    // later in the movie but still allow one in the first second, which makes 99. Once frame 0 has
    // its chapter, the limit is 99 for every position.
    int32_t limit = 98;
    int32_t firstFrame = -1;
    // findMarker writes 0 to firstFrame even when it fails, so its result has to be tested too.
    // Otherwise an empty list would look like one with a chapter at the start.
    if (findMarker(nullptr, &firstFrame, 0) && firstFrame == 0) {
        limit = 99;
    } else if (KXPlayHeadMgr::playHeadTime() < 1.0f) {
        return true;
    }
    // Without a table the data source method is called directly; it ignores its table argument, so
    // null will do.
    const int32_t rows = mMarkerTableView ? mMarkerTableView->numberOfRows() : numberOfRowsInTableView(nullptr);
    if (rows < limit)
        return true;
    alert("PlatterlyChapterLimit-title", "");
    return false;
}

// Actions.

void KXChapterMarkerController::addChapterMarker(LMObject*)
{
    if (!RKIsProjectOpen())
        return;
    if (!warnIfMarkerNearPlayHead() || !warnIfPlayHeadToCloseToBeginningAndAdjust() ||
        !warnIfTooManyMarkersBeforeAddingAtPlayHead())
        return;
    // Read only after the checks, because the second one may have moved the play head to frame 0.
    const int32_t head = KXPlayHeadMgr::playHead();
    int32_t offset = 0;
    LMMutableArray* markers = nullptr;
    LMRef<LMString> prefix;
    int32_t location = 0;
    // A timeline clip wins over an audio clip at the same frame. The chapter is stored in the
    // clip's own array at a place relative to that clip, not at a movie frame: timeline clips
    // convert the played offset to a media location, audio clips keep the offset as it is. The
    // array is made when the first chapter needs it.
    if (_RKClip* clip = RKFindClipAtFrame(RKGetProject()->timelineClips, head, &offset)) {
        if (!clip->chapterMarkers)
            clip->chapterMarkers = KXNewMutableArray();
        markers = clip->chapterMarkers;
        location = mediaLocationForPlayedOffset(offset, clip);
        prefix = LMRef<LMString>(RKGetClipName(clip));
    } else if (_RKAudioClip* audio = RKFindAudioClipAtFrame(head, &offset)) {
        if (!audio->chapterMarkers)
            audio->chapterMarkers = KXNewMutableArray();
        markers = audio->chapterMarkers;
        location = offset;
        prefix = LMRef<LMString>(RKGetAudioClipName(audio));
    } else {
        return;
    }
    // Only this clip's array is passed, so the title is made unique among the chapters of one
    // clip, not across the movie.
    LMRef<LMString> title =
        KXChapterMarker::createUniqueTitleForMarkerWithPrefix(prefix ? prefix.get() : LMString::string("").get(), markers);
    // The undo step is recorded before the array changes, as in the other editing actions here, so
    // that undoing leads back to the list without this chapter.
    RKRecordUndoStep(kUndoKind);
    LMRef<KXChapterMarker> marker = KXChapterMarker::chapterMarkerAtLocation(location, title.get());
    KXChapterMarker::addMarkerToSortedArray(marker.get(), markers);
    adjustControls(true);
    if (mDVDTabIsSelected && mMarkerTableView) {
        // The reload in adjustControls must come first, so that the table knows the new row before
        // it is selected and edited. The row is looked up because a chapter placed between others
        // does not land at the end.
        const size_t row = findRowOfMarker(marker.get());
        if (row != LMNotFound) {
            mMarkerTableView->selectRow(static_cast<int32_t>(row), false);
            startEditingTitleOfRow(static_cast<int32_t>(row));
        }
    }
}

void KXChapterMarkerController::startEditingTitleOfRow(int32_t row)
{
    if (!mMarkerTableView)
        return;
    const int32_t column = mMarkerTableView->columnWithIdentifier("title");
    if (column >= 0)
        mMarkerTableView->editColumn(column, row, nullptr, true);
}

void KXChapterMarkerController::deleteChapterMarker(LMObject*)
{
    if (!mMarkerTableView || mMarkerTableView->numberOfSelectedRows() == 0 || !RKIsProjectOpen())
        return;
    const std::vector<int32_t> rows = mMarkerTableView->selectedRows();
    mMarkerTableView->reloadData();
    RKRecordUndoStep(kUndoKind);
    // All markers are collected before any is removed, since row numbers refer to a list that is
    // built anew for each lookup. With rows 2 and 3 selected, removing row 2 first would turn the
    // old row 3 into row 2, and the wrong chapter would go next.
    auto doomed = LMMutableArray::array();
    for (int32_t row : rows) {
        KXChapterMarker* marker = nullptr;
        if (findMarker(&marker, nullptr, row) && marker)
            doomed->addObject(marker);
    }
    // A row does not tell which clip holds its chapter, so both chains are searched with the full
    // list.
    removeChaptersInArray(doomed.get(), RKGetProject()->timelineClips);
    removeChaptersInArray(doomed.get(), RKGetProject()->audioClips);
    // The old row numbers now belong to other chapters or to none, so the selection is dropped
    // before the buttons are updated.
    mMarkerTableView->deselectAll(nullptr);
    adjustControls(true);
}

void KXChapterMarkerController::deleteChapterMarkerViaMenu(LMObject*)
{
    if (!RKIsProjectOpen())
        return;
    if (mMarkerTableView)
        mMarkerTableView->reloadData();
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    if (!references || references->count() == 0)
        return;
    // Goes by the play head and not by the table selection, and removes at most one chapter. It
    // therefore works without the pane having been built.
    KXChapterReference* found =
        KXChapterReference::findChapterReferenceInArray(references.get(), KXPlayHeadMgr::playHead(), menuTolerance());
    if (!found)
        return;
    RKRecordUndoStep(kUndoKind);
    auto doomed = LMMutableArray::array();
    doomed->addObject(found->chapterMarker());
    removeChaptersInArray(doomed.get(), RKGetProject()->timelineClips);
    removeChaptersInArray(doomed.get(), RKGetProject()->audioClips);
    adjustControls(true);
}

void KXChapterMarkerController::sendMovieToPlatterly(LMObject*)
{
    if (gChapterNeighbours.sendMovieToDiscAuthoring)
        gChapterNeighbours.sendMovieToDiscAuthoring();
}

void KXChapterMarkerController::removeChaptersInArray(const LMArray* markers, _RKClip* first)
{
    for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next))
        removeChaptersFromArray(markers, clip->chapterMarkers);
}

void KXChapterMarkerController::removeChaptersInArray(const LMArray* markers, _RKAudioClip* first)
{
    for (_RKAudioClip* clip = first; clip; clip = static_cast<_RKAudioClip*>(clip->next))
        removeChaptersFromArray(markers, clip->chapterMarkers);
}

LMResponder::ActionHandler KXChapterMarkerController::handlerForAction(LMSelector action)
{
    if (action == &KXAddChapterMarkerAction)
        return [this](LMObject* sender) { addChapterMarker(sender); };
    if (action == &KXDeleteChapterMarkerViaMenuAction)
        return [this](LMObject* sender) { deleteChapterMarkerViaMenu(sender); };
    return LMResponder::handlerForAction(action);
}

bool KXChapterMarkerController::validateMenuItem(LMMenuItem* item)
{
    if (!item)
        return false;
    const int32_t tag = item->tag();
    if (KXMenuValidator::shouldCurrentModeDisableMenuTag(tag))
        return false;
    if (!RKIsProjectOpen() || !isClipUnderPlayHead())
        return false;
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    if (!references)
        return false;
    const int32_t head = KXPlayHeadMgr::playHead();
    // Add is turned off only by a chapter exactly at the play head. A chapter merely nearby leaves
    // the item enabled, and addChapterMarker then explains the refusal in an alert. Delete uses
    // the same tolerance as its action, so an enabled item has a chapter to remove.
    switch (tag) {
    case KXChapterTag::kAdd:
        return !RKIsShelfSelection() && !KXChapterReference::findChapterReferenceInArray(references.get(), head, 0);
    case KXChapterTag::kDelete:
        return !RKIsShelfSelection() &&
               KXChapterReference::findChapterReferenceInArray(references.get(), head, menuTolerance());
    default:
        return KXMenuValidator::validateMenuItem(item);
    }
}

// The table.

int32_t KXChapterMarkerController::numberOfRowsInTableView(LMTableView*)
{
    if (!RKIsProjectOpen())
        return 0;
    // The table keeps no copy of the chapters: a row number is an index into a freshly built list,
    // here and in findMarker. Whatever changes the chapters must therefore reload the table.
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    return references ? static_cast<int32_t>(references->count()) : 0;
}

LMRef<LMObject> KXChapterMarkerController::objectValueForTableColumn(LMTableView*, LMTableColumn* column, int32_t row)
{
    KXChapterMarker* marker = nullptr;
    int32_t frame = 0;
    if (!column || !findMarker(&marker, &frame, row) || !marker)
        return nullptr;
    const std::string& identifier = column->identifier();
    if (identifier == "number") {
        // Sixteen bytes are enough for the space, the longest 32-bit number with its sign (11
        // characters) and the terminator.
        char text[16];
        std::snprintf(text, sizeof text, " %d", row + 1);
        return LMString::string(text);
    }
    if (identifier == "frame")
        return LMRef<LMObject>(thumbnailForLocation(frame));
    if (identifier == "title")
        return LMRef<LMObject>(marker->title());
    if (identifier == "time")
        return KXMiscUtils::framesToTimeCode(frame, 12);
    return nullptr;
}

void KXChapterMarkerController::setObjectValue(LMTableView*, LMObject* value, LMTableColumn*, int32_t row)
{
    KXChapterMarker* marker = nullptr;
    if (!findMarker(&marker, nullptr, row) || !marker)
        return;
    // A value that is not a string counts as empty text. An entry that is too long beeps and is
    // stored shortened. An empty one beeps, records no undo step and leaves the old title, which
    // the reload at the end puts back in the row.
    auto* typed = LMCast<LMString>(value);
    LMRef<LMString> text = typed ? LMRef<LMString>(typed) : LMString::string("");
    LMRef<LMString> cut = StringUtil::truncateString(text.get(), KXChapterMarker::kMaxTitleBytes);
    if (!cut)
        cut = LMString::string("");
    if (cut->utf8().size() < text->utf8().size())
        LMBeep();
    if (cut->empty()) {
        LMBeep();
    } else {
        RKRecordUndoStep(kUndoKind);
        marker->setTitle(cut.get());
    }
    adjustControls(true);
}

bool KXChapterMarkerController::shouldEditTableColumn(LMTableView*, LMTableColumn* column, int32_t)
{
    return column && column->identifier() == "title";
}

void KXChapterMarkerController::willDisplayCell(LMTableView*, LMCell* cell, LMTableColumn* column, int32_t)
{
    // The value is set even when it is null, so a row without a thumbnail does not keep an image
    // from an earlier use of the cell.
    if (cell && column && column->identifier() == "frame")
        cell->setImage(LMCast<LMImage>(cell->objectValue().get()));
}

void KXChapterMarkerController::tableViewSelectionDidChange(LMNotification*)
{
    if (!mMarkerTableView)
        return;
    KXChapterMarker* marker = nullptr;
    int32_t frame = 0;
    // A negative row, as when nothing is selected, is refused by findMarker, so the play head
    // stays put. The list itself has not changed, so the buttons are updated without a reload.
    if (findMarker(&marker, &frame, mMarkerTableView->selectedRow()) && marker)
        KXPlayHeadMgr::setPlayHead(frame, this, KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollModerate);
    adjustControls(false);
}

bool KXChapterMarkerController::tableViewKeyDown(LMTableView* table, char16_t character)
{
    // The first group opens the selected title for editing and returns the key to the table if no
    // row is selected. The second group always counts as handled, even when deleteChapterMarker
    // finds nothing selected and does nothing.
    switch (character) {
    case 3:
    case 13:
        if (!table || table->selectedRow() < 0)
            return false;
        startEditingTitleOfRow(table->selectedRow());
        return true;
    case 8:
    case 127:
    case 0xF728:
        deleteChapterMarker(table);
        return true;
    default:
        return false;
    }
}

// Following the project.

void KXChapterMarkerController::dvdTabWasSelected(bool selected)
{
    mDVDTabIsSelected = selected;
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    if (selected) {
        // mObserving keeps registration and removal paired, so selecting the tab twice does not
        // register twice and the destructor knows whether anything is left to remove.
        if (!mObserving) {
            center.addObserver(this, &KXChapterMarkerController::trackDidChange,
                               KXNotifications::RKListChangedNotification);
            center.addObserver(this, &KXChapterMarkerController::selectionStateDidChange,
                               KXVideoClipCellSelectionStateDidChangeNotification);
            KXPlayHeadMgr::addObserver(this);
            mObserving = true;
        }
        adjustControls(true);
        return;
    }
    if (mObserving) {
        center.removeObserver(this);
        KXPlayHeadMgr::removeObserver(this);
        mObserving = false;
    }
    // Thumbnails are needed only while the tab shows, so they are dropped here and rendered again
    // on demand.
    mThumbnailCache->clearContents();
}

void KXChapterMarkerController::playHeadWasChangedBySender(LMObject*)
{
    // A pending timer absorbs further changes. A play head that moves 20 times within a second
    // causes one update, and that update reads the position current when the timer fires.
    if (mPlayHeadChangedTimer)
        return;
    mPlayHeadChangedTimer =
        LMTimer::scheduledTimerWithTimeInterval(1.0, [this](LMTimer*) { servicePlayHeadChangedTimer(); }, false);
}

void KXChapterMarkerController::servicePlayHeadChangedTimer()
{
    adjustControls(false);
    if (mPlayHeadChangedTimer)
        mPlayHeadChangedTimer->invalidate();
    // Clearing the timer lets the next play head change schedule a new one; otherwise
    // playHeadWasChangedBySender would keep returning early.
    mPlayHeadChangedTimer = nullptr;
}

void KXChapterMarkerController::trackDidChange(LMNotification*)
{
    // Thumbnails are stored by frame number, and after an edit the same frame can show another
    // picture. The cache is emptied before the reload so that rows do not pick up old images.
    mThumbnailCache->clearContents();
    adjustControls(true);
}

void KXChapterMarkerController::selectionStateDidChange(LMNotification*)
{
    adjustControls(true);
}

void KXChapterMarkerController::adjustControls(bool reload)
{
    // Pass true when chapters or titles may have changed: the table rereads its rows and the
    // timeline redraws its markers. False is enough when only the play head or the selection
    // moved. Each control is tested because the menu actions can run before the pane exists.
    if (reload) {
        if (mMarkerTableView)
            mMarkerTableView->reloadData();
        if (KXTimelineView* timeline = KXTimelineView::instance())
            timeline->setNeedsDisplay(true);
    }
    if (mAddMarkerButton)
        mAddMarkerButton->setEnabled(isClipUnderPlayHead());
    if (mDeleteMarkerButton)
        mDeleteMarkerButton->setEnabled(mMarkerTableView && mMarkerTableView->numberOfSelectedRows() > 0);
    if (mSendToPlatterlyButton)
        mSendToPlatterlyButton->setEnabled(RKIsProjectOpen() && RKGetProject()->timelineClips != nullptr);
}

// Lookups.

bool KXChapterMarkerController::findMarker(KXChapterMarker** marker, int32_t* frameInMovie, int32_t row)
{
    // Both outputs are optional and are cleared first, so they are null and 0 after every failure.
    // Since 0 is also a real frame, callers must go by the returned value.
    if (marker)
        *marker = nullptr;
    if (frameInMovie)
        *frameInMovie = 0;
    if (row < 0 || !RKIsProjectOpen())
        return false;
    try {
        LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
        if (!references || static_cast<size_t>(row) >= references->count())
            return false;
        KXChapterReference* reference = KXChapterReferenceAt(references.get(), static_cast<size_t>(row));
        // The list is released on return, so the marker handed out is borrowed and relies on its
        // clip's array to keep it.
        if (marker)
            *marker = reference->chapterMarker();
        if (frameInMovie)
            *frameInMovie = reference->globalLocation();
        return true;
    } catch (...) {
        // The marker may already be set when reading the location throws, so both outputs are
        // cleared again.
        if (marker)
            *marker = nullptr;
        if (frameInMovie)
            *frameInMovie = 0;
        return false;
    }
}

size_t KXChapterMarkerController::findRowOfMarker(const KXChapterMarker* marker)
{
    LMRef<LMArray> references =
        RKIsProjectOpen() ? KXChapterReference::chapterReferencesForProject() : nullptr;
    return KXChapterReference::indexOfChapter(marker, references.get());
}

KXChapterMarker* KXChapterMarkerController::findMarkerNearFrame(int32_t frame, int32_t tolerance)
{
    if (!RKIsProjectOpen())
        return nullptr;
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    KXChapterMarker* best = nullptr;
    // Starting at the tolerance with a strict comparison leaves out a distance equal to it, and on
    // a tie the earlier entry stays. For frame 100 and tolerance 30, chapters at 75 and 120 give
    // 25 and then 20, so the second wins; a lone chapter at 130 is not found. A tolerance of 0
    // finds nothing. The 64-bit subtraction cannot overflow.
    int64_t bestDistance = tolerance;
    for (size_t i = 0; references && i < references->count(); ++i) {
        KXChapterReference* reference = KXChapterReferenceAt(references.get(), i);
        const int64_t distance = std::llabs(static_cast<int64_t>(frame) - reference->globalLocation());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = reference->chapterMarker();
        }
    }
    return best;
}

LMImage* KXChapterMarkerController::thumbnailForLocation(int32_t frame)
{
    LMRef<LMNumber> key = LMNumber::numberWithInt(frame);
    try {
        KXMovieManager* manager = KXMovieManager::instance();
        // The movie is brought up to date before the cache is asked, so without a movie even a
        // cached picture is not returned.
        KXKSMovie* movie = manager ? manager->updateTimelineMovie() : nullptr;
        if (!movie)
            return nullptr;
        if (LMImage* cached = mThumbnailCache->imageForNumber(key.get()))
            return cached;
        Movie platformMovie = movie->KSMovie();
        if (!platformMovie)
            LMException::raise(LMGenericException, "NULL kestrelMovie");
        // The poster time goes back on every path, so a failed render never
        // leaves a chapter's frame as the poster of later exports.
        struct PosterTimeKeeper {
            Movie movie;
            TimeValue time;
            ~PosterTimeKeeper() { SetMoviePosterTime(movie, time); }
        } keeper{platformMovie, GetMoviePosterTime(platformMovie)};
        // Each frame counts as 100 units of movie time, so frame 45 becomes 4500.
        SetMoviePosterTime(platformMovie, static_cast<TimeValue>(frame) * 100);
        LMRef<LMImage> image = KXKSUtils::posterImageForMovie(movie, LMMakeSize(kThumbnailWidth, kThumbnailHeight));
        if (!image)
            LMException::raise(LMGenericException, "Nil image. Unable to create chapter marker thumbnail");
        image->setSize(LMMakeSize(kThumbnailWidth, kThumbnailHeight));
        mThumbnailCache->setImageForNumber(image.get(), key.get());
        // Read back from the cache because the local reference ends here. The pointer is borrowed,
        // and a caller that keeps it must take its own reference, as objectValueForTableColumn
        // does.
        return mThumbnailCache->imageForNumber(key.get());
    } catch (...) {
        // Failures raised above end here as null and nothing is cached, so the next request for
        // this frame tries again.
        return nullptr;
    }
}

// The chapter list's questions.

bool KXChapterMarkerController::doesProjectHaveBeginningChapterMarker()
{
    if (!RKIsProjectOpen())
        return false;
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    // Looks at the first entry only, which relies on the list being in movie order.
    return references && references->count() > 0 && KXChapterReferenceAt(references.get(), 0)->globalLocation() == 0;
}

bool KXChapterMarkerController::canAutoreelAddChapterAtFrame(int32_t frame)
{
    const int32_t fps = roundedFrameRate();
    // The first second is refused outright: at 30 frames per second frame 29 fails and frame 30
    // goes on to the other checks.
    if (frame < fps || !RKIsProjectOpen())
        return false;
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    // With 97 chapters one more is allowed, which makes 98. That leaves room for a chapter at
    // frame 0 under the limit of 99 used when adding by hand.
    if (!references || references->count() > 97)
        return false;
    return KXChapterReference::findChapterReferenceInArray(references.get(), frame, fps) == nullptr;
}

void KXAddChapterMenuItems(LMMenu* mainMenu)
{
    // The tags are the ones validateMenuItem switches on, and the shared controller is passed as
    // the object that answers both actions.
    const KXAdvancedMenuEntry entries[] = {
        {"menuAddChapterMarker", &KXAddChapterMarkerAction, KXChapterTag::kAdd},
        {"menuDeleteChapterMarker", &KXDeleteChapterMarkerViaMenuAction, KXChapterTag::kDelete},
    };
    KXAddAdvancedMenuItems(mainMenu, entries, KXChapterMarkerController::sharedInstance());
}
