/*
 * Draws a four-arrow direction picker and turns presses on it into the direction of the title or
 * transition effect. A mouse event's point is tested against one pie-shaped wedge per arrow, on
 * the supported axes alone; a hit stores the direction and redraws. The press only selects and
 * shows the arrow as held, while the release selects again and runs the preview. Which effect
 * receives the direction depends on the tab pane that directly holds the view. The held arrow and
 * the changed flag live outside the views and must be set before a redraw, because drawing chooses
 * its images from them.
 */
#include "shell/KXPluginDirectionView.h"

#include "core/RKEffectsServices.h"
#include "core/RKInterfaceState.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXAppController.h"
#include "shell/KXImageUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <cmath>

namespace {

// Shared by both pickers: only one is pressed at a time.
struct PickerState {
    uint8_t heldArrow = KXPluginDirectionView::kNone;
    // Read only while an arrow is held, so a value left over after the release does not affect
    // drawing.
    bool changedByPress = false;
    LMRef<LMImage> bevel;
};

PickerState& Picker()
{
    static PickerState state;
    return state;
}

struct ArrowNames {
    // The tables below fill these fields by position, so a reordering here must be repeated in all
    // four.
    std::string_view justSelectedHeld, heldGraphite, heldBlue, graphite, blue, notSelected, notAvailable;
};

const ArrowNames& NamesOf(uint8_t arrow)
{
    static const ArrowNames up{"dctrl_up0H.tiff",     "dctrl_up1Hgraphite.tiff", "DirUpSelectedBlue.tiff",
                               "DirUpSelected.tiff",  "dctrl_up1Nblue.tiff",     "DirUpNotSelected",
                               "DirUpNA"};
    static const ArrowNames down{"dctrl_down0H.tiff",    "dctrl_down1Hgraphite.tiff", "DirDownSelectedBlue.tiff",
                                 "DirDownSelected.tiff", "dctrl_down1Nblue.tiff",     "DirDownNotSelected",
                                 "DirDownNA"};
    static const ArrowNames left{"dctrl_left0H.tiff",    "dctrl_left1Hgraphite.tiff", "DirLeftSelectedBlue.tiff",
                                 "DirLeftSelected.tiff", "dctrl_left1Nblue",          "DirLeftNotSelected",
                                 "DirLeftNA"};
    static const ArrowNames right{"dctrl_right0H.tiff",    "dctrl_right1Hgraphite.tiff", "DirRightSelectedBlue.tiff",
                                  "DirRightSelected.tiff", "dctrl_right1Nblue",          "DirRightNotSelected",
                                  "DirRightNA"};
    switch (arrow) {
    case KXPluginDirectionView::kUp: return up;
    case KXPluginDirectionView::kDown: return down;
    case KXPluginDirectionView::kLeft: return left;
    // Any value other than up, down or left, kNone included, gets the right arrow's names.
    default: return right;
    }
}

float NormalisedDegrees(float degrees)
{
    // fmod keeps the sign of its input, so negative angles need a turn added: -45 becomes 315,
    // while 405 becomes 45.
    float angle = std::fmod(degrees, 360.0f);
    return angle < 0 ? angle + 360.0f : angle;
}

} // namespace

// Both edges and the rim count as inside. With centre (20, 20), radius 15 and a wedge from 315 to
// 45, the point (30, 10) gives a squared distance of 200 against 225 and an angle of -45,
// normalised to 315, so it is inside.
bool KXDirectionWedge::containsPoint(LMPoint point) const
{
    const float dx = point.x - centre.x, dy = point.y - centre.y;
    if (dx * dx + dy * dy > radius * radius)
        return false;
    // The centre has no angle of its own; it belongs to every wedge, whatever its limits.
    if (dx == 0 && dy == 0)
        return true;
    const float angle = NormalisedDegrees(std::atan2(dy, dx) * 180.0f / static_cast<float>(M_PI));
    const float from = NormalisedDegrees(fromAngle), to = NormalisedDegrees(toAngle);
    // A wedge through 0 degrees (315 to 45) wraps round.
    return from <= to ? angle >= from && angle <= to : angle >= from || angle <= to;
}

// The frame grows by 1 on every side (made so at once: a view cannot be
// kept alive by a reference from its own constructor).
KXPluginDirectionView::KXPluginDirectionView(LMRect frame)
    : LMView(LMMakeRect(frame.origin.x - 1, frame.origin.y - 1, frame.size.width + 2, frame.size.height + 2))
{
    // Fixed offsets in the view's own coordinates, used by drawRect; they do not scale with the
    // frame.
    mUpPosition = LMMakePoint(8, 24);
    mDownPosition = LMMakePoint(7, 2);
    mRightPosition = LMMakePoint(23, 8);
    mLeftPosition = LMMakePoint(2, 8);
}

uint8_t KXPluginDirectionView::heldArrow() { return Picker().heldArrow; }

bool KXPluginDirectionView::changedByPress() { return Picker().changedByPress; }

KXDirectionWedge KXPluginDirectionView::pathFromAngleToAngle(float fromAngle, float toAngle) const
{
    // Only the frame's size is used, since hitWedges receives points already converted to this
    // view's coordinates.
    const LMRect box = frame();
    return KXDirectionWedge{LMMakePoint(box.size.width / 2, box.size.height / 2), kWedgeRadius, fromAngle, toAngle};
}

std::string_view KXPluginDirectionView::selectedImageName(uint8_t arrow, uint8_t heldArrow, bool changedByPress,
                                                          bool graphite)
{
    const ArrowNames& names = NamesOf(arrow);
    if (heldArrow == arrow) {
        // An arrow newly chosen by this press has one held image for both themes; the theme
        // matters only when it was already selected.
        if (changedByPress)
            return names.justSelectedHeld;
        return graphite ? names.heldGraphite : names.heldBlue;
    }
    return graphite ? names.graphite : names.blue;
}

LMRef<LMImage> KXPluginDirectionView::selectedImage(uint8_t arrow) const
{
    const PickerState& state = Picker();
    return KXImageUtil::imageNamed(
        selectedImageName(arrow, state.heldArrow, state.changedByPress, UserInterfaceUtil::isGraphiteTheme()));
}

LMRef<LMImage> KXPluginDirectionView::bevelImage() const
{
    PickerState& state = Picker();
    if (!state.bevel) {
        // Made once, scaled to the first asking view's size; the named image
        // itself is left as it is for its other users.
        LMRef<LMImage> named = KXImageUtil::imageNamed("bevel");
        const LMSize size = frame().size;
        // Nothing is stored on this path, so the next draw tries again.
        if (!named || size.width < 1 || size.height < 1)
            return named;
        state.bevel = LMImage::imageWithSize(size);
        state.bevel->lockFocus();
        named->drawInRect(LMMakeRect(0, 0, size.width, size.height), LMZeroRect, LMCompositeSourceOver, 1.0f);
        state.bevel->unlockFocus();
    }
    return state.bevel;
}

void KXPluginDirectionView::drawRect(LMRect)
{
    auto draw = [](const LMRef<LMImage>& image, LMPoint at) {
        if (image)
            image->compositeToPoint(at, LMCompositeSourceOver);
    };
    auto named = [](std::string_view name) { return KXImageUtil::imageNamed(name); };
    // The bevel goes first because the arrows are composited over it.
    draw(bevelImage(), LMMakePoint(0, 0));
    if (mVerticalSupported) {
        draw(mDirection == kUp ? upSelected() : named(NamesOf(kUp).notSelected), mUpPosition);
        draw(mDirection == kDown ? downSelected() : named(NamesOf(kDown).notSelected), mDownPosition);
    } else {
        draw(named(NamesOf(kUp).notAvailable), mUpPosition);
        draw(named(NamesOf(kDown).notAvailable), mDownPosition);
    }
    if (mHorizontalSupported) {
        draw(mDirection == kRight ? rightSelected() : named(NamesOf(kRight).notSelected), mRightPosition);
        draw(mDirection == kLeft ? leftSelected() : named(NamesOf(kLeft).notSelected), mLeftPosition);
    } else {
        draw(named(NamesOf(kRight).notAvailable), mRightPosition);
        draw(named(NamesOf(kLeft).notAvailable), mLeftPosition);
    }
}

// Each axis is tested separately, and the second arrow of an axis only if the first missed. A
// point in both a vertical and a horizontal wedge therefore selects twice and the horizontal one
// stays: at the shared centre, up is set and then right.
void KXPluginDirectionView::hitWedges(LMPoint point, bool preview, bool setHeld)
{
    auto test = [&](const KXDirectionWedge& wedge, uint8_t direction) {
        if (!wedge.containsPoint(point))
            return false;
        // Stored before the call below, whose redraw needs it to pick the held image.
        if (setHeld)
            Picker().heldArrow = direction;
        setDefaultDirectionPreview(direction, preview);
        return true;
    };
    if (mVerticalSupported && !test(upPath(), kUp))
        test(downPath(), kDown);
    if (mHorizontalSupported && !test(rightPath(), kRight))
        test(leftPath(), kLeft);
}

// If up is selected and right is pressed, right becomes held and changed, and is drawn with
// "dctrl_right0H.tiff". Releasing there clears both, which brings back the plain selected image
// and starts the preview.
void KXPluginDirectionView::mouseDown(LMEvent* event)
{
    if (!event)
        return;
    // Holds the view until the handler returns, whatever the redraw or preview sets off.
    LMRef<KXPluginDirectionView> keep(this);
    hitWedges(convertPointFromView(event->locationInWindow(), nullptr), false, true);
}

void KXPluginDirectionView::mouseUp(LMEvent* event)
{
    // Cleared even without an event, and before the hit test so that its redraw shows no held
    // arrow.
    Picker().heldArrow = kNone;
    if (!event)
        return;
    LMRef<KXPluginDirectionView> keep(this);
    // The release point decides, so dragging from one arrow to another selects the second.
    hitWedges(convertPointFromView(event->locationInWindow(), nullptr), true, false);
}

void KXPluginDirectionView::setDefaultDirectionPreview(uint8_t direction, bool preview)
{
    PickerState& state = Picker();
    // Must be compared before mDirection is overwritten. An unchanged direction still redraws and
    // previews.
    state.changedByPress = direction != mDirection;
    if (state.changedByPress)
        mDirection = direction;
    display();
    if (!preview)
        return;
    KXAppController* controller = KXAppController::sharedInstance();
    LMTabView* panes = controller ? controller->pluginsTabView() : nullptr;
    if (!panes)
        return;
    // A missing tab gives a negative index and then a null item, which simply cannot match below.
    const int32_t transitionsIndex = panes->indexOfTabViewItemWithIdentifier("transitions");
    const int32_t titlesIndex = panes->indexOfTabViewItemWithIdentifier("titles");
    LMTabViewItem* transitions = transitionsIndex >= 0 ? panes->tabViewItemAtIndex(transitionsIndex) : nullptr;
    LMTabViewItem* titles = titlesIndex >= 0 ? panes->tabViewItemAtIndex(titlesIndex) : nullptr;
    LMView* holder = superview();
    if (!holder)
        return;
    RKEffectsServices& effects = RKEffects();
    if (titles && holder == titles->view()) {
        RKSetEffectDirection(mDirection);
        // The title preview is in place only around the quick preview; for transitions the black
        // preview is instead taken away and put back afterwards.
        effects.addTitlePreview();
        effects.previewPluginQuick(RKGetSelectedTitle(), effects.previewView(kRKTitlePreview));
        effects.removeTitlePreview();
    } else if (transitions && holder == transitions->view()) {
        effects.RKSetTransitionDirection(mDirection);
        effects.removeTransitionBlackPreview();
        effects.previewPluginQuick(effects.RKGetSelectedTransitionPlugin(), effects.previewView(kRKTransitionPreview));
        effects.addTransitionBlackPreview();
    }
}
