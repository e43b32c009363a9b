/*
 * Shows the trash as rows of picture, name and size, and hands clicks, keys and drops to
 * KXNewTrashController, which holds the selection. The view keeps no copy of the rows: each draw
 * asks the controller again by row number. Its height is set only in reloadData, which therefore
 * has to run after the number of rows changes. A press is remembered in mouseDown, may become one
 * drag in mouseDragged and is dropped in mouseUp. At the end, buildTrashWindow lays out the window
 * and connects its views to the controller.
 */
#include "shell/KXTrashListView.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXImageUtil.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXTrashPreview.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPreviewWidth = 64.0f;
constexpr float kPreviewHeight = 44.0f;

// Fills the caller's two pointers as well as giving the name, so one call serves both the text and
// the picture of a row. A row with neither clip, or a clip without a name, gives an empty string.
std::string nameOfRow(int32_t row, _RKClip** video, _RKAudioClip** audio)
{
    KXNewTrashController::getClipAtRow(row, video, audio);
    LMString* name = *video ? RKGetClipName(*video) : *audio ? RKGetAudioClipName(*audio) : nullptr;
    return name ? name->utf8() : std::string();
}

// The picture at its own shape, as large as fits, centred in the box.
void drawThumbnailFitted(const LMImage* image, LMRect box)
{
    // An empty image would make the divisions below divide by zero.
    const LMSize size = image->size();
    if (size.width <= 0 || size.height <= 0)
        return;
    // The smaller ratio wins, so neither side leaves the box: a 120 by 90 picture in the 64 by 44
    // box is scaled by 44/90 to about 58.7 by 44, with about 2.7 free on the left and right.
    const float scale = std::min(box.size.width / size.width, box.size.height / size.height);
    const float width = size.width * scale, height = size.height * scale;
    const LMRect fitted = LMMakeRect(box.origin.x + (box.size.width - width) / 2,
                                     box.origin.y + (box.size.height - height) / 2, width, height);
    image->drawInRect(fitted, LMMakeRect(0, 0, size.width, size.height), LMCompositeSourceOver, 1.0f);
}

} // namespace

KXTrashListView::KXTrashListView(LMRect frame, KXNewTrashController* controller)
    : LMView(frame), mController(controller)
{
    // Only drags that carry one of these two types reach the dragging methods below.
    registerForDraggedTypes({std::string(KXVideoClipPointerPboardType), std::string(KXAudioClipPointerPboardType)});
}

int32_t KXTrashListView::rowAtPoint(LMPoint point) const
{
    // -1 stands for no row, here as for the empty space below the last one.
    if (point.y < 0)
        return -1;
    // Rows start at y 0 and are kRowHeight tall, just as drawRect places them; the two have to
    // agree or clicks would select the wrong row.
    const auto row = static_cast<int32_t>(std::floor(point.y / kRowHeight));
    return row < KXNewTrashController::numberOfRows() ? row : -1;
}

void KXTrashListView::reloadData()
{
    float height = KXNewTrashController::numberOfRows() * kRowHeight;
    // With few rows the view still fills the visible area, so the space below them is painted
    // white and takes clicks and drops too.
    if (LMView* clip = superview())
        height = std::max(height, clip->bounds().size.height);
    setFrameSize(LMMakeSize(frame().size.width, height));
    setNeedsDisplay(true);
}

void KXTrashListView::drawRect(LMRect)
{
    const LMRect all = bounds();
    LMColor::whiteColor()->setFill();
    LMRectFill(all);
    const int32_t rows = KXNewTrashController::numberOfRows();
    const auto& selected = mController->selectedRows();
    // One attribute set serves all rows, so both branches below must set the text colour, or a row
    // would inherit the colour of the one before it.
    LMStringAttributes nameText;
    nameText.font = LMFont::systemFontOfSize(12);
    LMStringAttributes sizeText;
    sizeText.font = LMFont::systemFontOfSize(11);
    sizeText.foregroundColor = LMColor::colorWithDeviceWhite(0.35f, 1);
    sizeText.alignment = LMRightTextAlignment;
    for (int32_t row = 0; row < rows; ++row) {
        const LMRect rect = LMMakeRect(0, row * kRowHeight, all.size.width, kRowHeight);
        const bool isSelected = std::find(selected.begin(), selected.end(), row) != selected.end();
        if (isSelected) {
            LMColor::colorWithDeviceRed(0.26f, 0.45f, 0.85f, 1)->setFill();
            LMRectFill(rect);
            nameText.foregroundColor = LMColor::whiteColor();
        } else {
            (row % 2 ? LMColor::colorWithDeviceWhite(0.95f, 1) : LMColor::whiteColor())->setFill();
            LMRectFill(rect);
            nameText.foregroundColor = LMColor::blackColor();
        }
        _RKClip* video = nullptr;
        _RKAudioClip* audio = nullptr;
        const std::string name = nameOfRow(row, &video, &audio);
        const LMRect preview = LMMakeRect(6, rect.origin.y + 4, kPreviewWidth, kPreviewHeight);
        // Audio clips get their image centred, while video pictures are scaled to fit. An audio
        // clip without an image leaves the box blank.
        if (audio) {
            if (LMRef<LMImage> image = KXNewTrashController::thumbnailForAudioClip(audio))
                KXImageUtil::drawImageCenteredInRect(image.get(), preview, LMCompositeSourceOver, 1.0f);
        } else if (LMRef<LMImage> thumb = KXNewTrashController::thumbnailForVideoClip(video)) {
            drawThumbnailFitted(thumb.get(), preview);
        } else {
            // A clip whose media gives no picture keeps a dark frame.
            LMColor::colorWithDeviceWhite(0.15f, 1)->setFill();
            LMRectFill(preview);
        }
        _RKClipFileRef* ref = video ? video->clipFileRef : audio ? audio->clipFile : nullptr;
        LMStringDrawAtPoint(name, LMMakePoint(kPreviewWidth + 16, rect.origin.y + 10), nameText);
        const std::string size = KXNewTrashController::sizeStringForClipFileRef(ref)->utf8();
        // The text box starts 80 from the left and ends 10 short of the right edge: in a view 380
        // wide it is 290 wide and runs from 80 to 370. The size is right-aligned in it.
        LMStringDrawInRect(size, LMMakeRect(kPreviewWidth + 16, rect.origin.y + 28, all.size.width - kPreviewWidth - 26, 16),
                           sizeText);
    }
}

void KXTrashListView::mouseDown(LMEvent* event)
{
    // As first responder the list receives the key presses that follow, which keyDown passes to
    // the controller.
    if (window())
        window()->makeFirstResponder(this);
    const LMPoint at = convertPointFromView(event->locationInWindow(), nullptr);
    const uint32_t flags = event->modifierFlags();
    const int32_t row = rowAtPoint(at);
    // Row -1 is passed on as well, so the controller also hears of clicks on empty space.
    mController->listClicked(row, (flags & LMShiftKeyMask) != 0, (flags & LMCommandKeyMask) != 0, event->clickCount());
    // Kept for mouseDragged, which measures the distance from this event and starts the drag with
    // it.
    mMouseDown = event;
    mDragged = false;
}

void KXTrashListView::mouseDragged(LMEvent* event)
{
    // One press starts at most one drag; mouseUp clears both fields for the next.
    if (!mMouseDown || mDragged)
        return;
    const LMPoint from = mMouseDown->locationInWindow();
    const LMPoint to = event->locationInWindow();
    // A small slip of the hand stays a click: a move of 3 by 2 is about 3.6 and is ignored, 3 by 3
    // is about 4.2 and starts the drag.
    if (std::hypot(to.x - from.x, to.y - from.y) < 4.0f)
        return;
    // A copy, so that the rows written and the name drawn stay the same even if the selection
    // changes meanwhile.
    const std::vector<int32_t> rows = mController->selectedRows();
    if (rows.empty())
        return;
    // Set before the pasteboard is written, so a failed write is not tried again at every further
    // move of the same press.
    mDragged = true;
    LMPasteboard* pasteboard = LMPasteboard::pasteboardWithName(LMDragPboard);
    if (!mController->writeRowsToPasteboard(rows, pasteboard))
        return;
    // The picture that travels: the first row's name on a pale strip.
    _RKClip* video = nullptr;
    _RKAudioClip* audio = nullptr;
    const std::string name = nameOfRow(rows.front(), &video, &audio);
    LMRef<LMImage> image = LMImage::imageWithSize(LMMakeSize(160, 24));
    // Drawing goes into the image until unlockFocus, so the two calls must stay paired.
    image->lockFocus();
    LMColor::colorWithDeviceRed(0.26f, 0.45f, 0.85f, 0.8f)->setFill();
    LMRectFill(LMMakeRect(0, 0, 160, 24));
    LMStringAttributes text;
    text.foregroundColor = LMColor::whiteColor();
    LMStringDrawAtPoint(name, LMMakePoint(6, 4), text);
    image->unlockFocus();
    const LMPoint origin = convertPointFromView(from, nullptr);
    // A reference of its own, since mMouseDown may be cleared before dragImage returns.
    LMRef<LMEvent> down = mMouseDown;
    // The offset of 12 is half the height of the strip. The controller is named as the source,
    // which is how draggingEntered recognises the trash's own rows and refuses them.
    dragImage(image.get(), LMMakePoint(origin.x - 20, origin.y + 12), LMZeroSize, down.get(), pasteboard, mController,
              true);
}

void KXTrashListView::mouseUp(LMEvent*)
{
    mMouseDown = nullptr;
    mDragged = false;
}

void KXTrashListView::keyDown(LMEvent* event)
{
    // A missing event counts as key 0 without modifiers.
    const char16_t key = event ? event->firstCharacterIgnoringModifiers() : 0;
    const uint32_t flags = event ? event->modifierFlags() : 0;
    // Keys the controller does not use go on to the base class.
    if (!mController->listKeyDown(key, (flags & LMCommandKeyMask) != 0, (flags & LMShiftKeyMask) != 0))
        LMView::keyDown(event);
}

LMDragOperation KXTrashListView::draggingEntered(LMDraggingInfo* info)
{
    // Clips from the program's tracks; never the trash's own rows.
    if (!info || info->draggingSource() == mController || !info->draggingSourceView())
        return LMDragOperationNone;
    return LMDragOperationMove;
}

LMDragOperation KXTrashListView::draggingUpdated(LMDraggingInfo* info)
{
    // The same test at each move, so the answer does not change between entering and dropping.
    return draggingEntered(info);
}

bool KXTrashListView::performDragOperation(LMDraggingInfo* info)
{
    return mController->moveDraggedObjectsIntoTrash(info);
}

LMRef<LMWindow> buildTrashWindow(LMObject* owner)
{
    // The cast gives null for a null owner as well as for one of another class; both raise before
    // any view is made.
    auto* controller = dynamic_cast<KXNewTrashController*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the trash window's layout needs its controller");
    auto window = LMMake<LMPanel>(LMMakeRect(0, 0, 680, 440),
                                  LMTitledWindowMask | LMClosableWindowMask | LMResizableWindowMask);
    window->setTitle(StringUtil::localizedString("trashWindow-title")->utf8());
    window->setContentMinSize(LMMakeSize(660, 300));
    LMView* content = window->contentView();
    // Heights count from the bottom: the list spans 84 to 428, and the preview below starts at 428
    // - 208 = 220, so their top edges line up. Sideways the list ends at 408 and the preview
    // begins at 420.
    auto scroll = LMMake<LMScrollView>(LMMakeRect(12, 84, 396, 344));
    scroll->setHasVerticalScroller(true);
    scroll->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    auto list = LMMake<KXTrashListView>(LMMakeRect(0, 0, 380, 344), controller);
    list->setAutoresizingMask(LMViewWidthSizable);
    scroll->setDocumentView(list.get());
    content->addSubview(scroll.get());
    // The preview of the selected row, right of the list at its top.
    LMRef<KXTrashPreview> preview = KXMakeTrashPreview(LMMakeRect(420, 428 - 208, 248, 208));
    // Flexible left and bottom margins hold the preview at the top right at its fixed size, while
    // the list takes up all the growth of the window.
    preview->setAutoresizingMask(LMViewMinXMargin | LMViewMinYMargin);
    content->addSubview(preview.get());
    auto count = LMTextField::labelWithString("", LMMakeRect(12, 56, 200, 18));
    auto size = LMTextField::labelWithString("", LMMakeRect(208, 56, 200, 18));
    // This label ends at 408 like the list and the empty button, and its flexible left margin
    // keeps it under the list's right edge when the window is widened.
    size->setAlignment(LMRightTextAlignment);
    size->setAutoresizingMask(LMViewMinXMargin);
    content->addSubview(count.get());
    content->addSubview(size.get());
    auto remove = LMMake<LMButton>(LMMakeRect(12, 14, 180, 30));
    // The Command key is read at the moment of the click, not when the window is built. Both
    // handlers capture the bare controller pointer, so the controller has to outlive the buttons.
    remove->setActionHandler([controller](LMObject*) { controller->deleteSelectedItems(KXKeyboardUtil::isCommandKeyDown()); });
    auto empty = LMMake<LMButton>(LMMakeRect(228, 14, 180, 30));
    empty->setTitle(StringUtil::localizedString("trashWindow-emptyButton")->utf8());
    empty->setAutoresizingMask(LMViewMinXMargin);
    empty->setActionHandler([controller](LMObject*) { controller->emptyTrash(KXKeyboardUtil::isCommandKeyDown()); });
    content->addSubview(remove.get());
    content->addSubview(empty.get());
    // From here on the controller reaches its views through these fields; they are set last, once
    // all the views exist and are in place.
    controller->mList = list.get();
    controller->mMovieView = preview.get();
    controller->mCountText = count.get();
    controller->mSizeText = size.get();
    controller->mDeleteButton = remove.get();
    controller->mEmptyButton = empty.get();
    return window;
}
