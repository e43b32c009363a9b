/*
 * Draws buttons whose picture follows their state. Image names are registered in a map under theme
 * plus state key (plus part, for the composed buttons), with gaps filled in before storing. State,
 * window, pointer and frame changes load nothing themselves: they set the rebuild flag and ask for
 * a redraw, and drawRect then calls the virtual rebuildImages, which picks the keys, finds the
 * images and hands them to LMButton. The same drawing renews the tracking rectangle that brings
 * the mouse events, so rollover depends on the button having been drawn in a key, visible window.
 */
#include "shell/GraphicalButton.h"

#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/ImprovedView.h"
#include "shell/KXImageUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <array>
#include <cmath>

namespace {

constexpr std::string_view kPushCenterNormal = "HorzPushButton-Center-Normal";

std::string themeText(const LMString* theme)
{
    return theme ? theme->utf8() : std::string();
}

// The centre is the default case, so part 1 and an out-of-range number such as 7 both give
// ".center".
std::string partSuffix(int32_t part)
{
    switch (part) {
    case 0: return ".left";
    case 2: return ".right";
    default: return ".center";
    }
}

// The names in the order of the state keys.
std::array<std::pair<std::string_view, const std::string*>, 9> keyedNames(const KXStateImageNames& n)
{
    // The pointers lead into the caller's struct, so the array must not outlive it.
    return {{{KXOffKey, &n.off},
             {KXOffRolloverKey, &n.offRollover},
             {KXOffPressedKey, &n.offPressed},
             {KXOffBackgroundKey, &n.offBackground},
             {KXOnKey, &n.on},
             {KXOnRolloverKey, &n.onRollover},
             {KXOnPressedKey, &n.onPressed},
             {KXOnBackgroundKey, &n.onBackground},
             {KXDisabledKey, &n.disabled}}};
}

} // namespace

GraphicalButton::GraphicalButton(LMRect frame) : LMButton(frame)
{
    // Whole images are the button's look: it draws them without a bezel.
    setBordered(false);
    graphicalButtonPrivateInit();
}

GraphicalButton::~GraphicalButton()
{
    // The tracking rectangle and the observers were both given this object's address; left in
    // place, they could call into a destroyed button.
    if (mTrackingTag != 0)
        removeTrackingRect(mTrackingTag);
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

void GraphicalButton::graphicalButtonPrivateInit()
{
    // Composed images are made to the frame's width, so a resize has to be reported for them to be
    // made again.
    setPostsFrameChangedNotifications(true);
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &GraphicalButton::frameDidChange, LMViewFrameDidChangeNotification, this);
    center.addObserver(this, &GraphicalButton::windowDidBecomeKey, LMWindowDidBecomeKeyNotification, window());
    center.addObserver(this, &GraphicalButton::windowDidResignKey, LMWindowDidResignKeyNotification, window());
}

std::string GraphicalButton::nameForKey(std::string_view dictionaryKey) const
{
    const auto found = mImageNameDict.find(dictionaryKey);
    return found == mImageNameDict.end() ? std::string() : found->second;
}

void GraphicalButton::storeName(std::string_view name, std::string dictionaryKey)
{
    mImageNameDict[std::move(dictionaryKey)] = std::string(name);
}

LMRef<LMImage> GraphicalButton::imageForTheme(std::string_view theme, std::string_view key) const
{
    std::string name = nameForKey(std::string(theme) + std::string(key));
    // The fallback turns on a missing name, not a missing picture: if the theme has a name
    // registered but imageNamed finds nothing for it, the blue theme is not tried.
    if (name.empty())
        name = nameForKey(std::string(LMAppearanceBlueThemeIdentifier) + std::string(key));
    return name.empty() ? nullptr : KXImageUtil::imageNamed(name);
}

void GraphicalButton::setImageName(std::string_view name, std::string_view theme, std::string_view key)
{
    // An empty name is ignored; it does not erase one stored earlier.
    if (name.empty())
        return;
    storeName(name, std::string(theme) + std::string(key));
    setNeedsRebuild(true);
}

void GraphicalButton::setImageNamesForTheme(std::string_view theme, KXStateImageNames names)
{
    // names is this call's own copy, so filling the gaps does not alter the caller's struct.
    handleMissingImageNames(names);
    for (const auto& [key, name] : keyedNames(names))
        setImageName(*name, theme, key);
    setNeedsRebuild(true);
}

// The order of steps matters: on is settled before it is compared with off, and the off names are
// filled before the on names borrow from them. With just off "A" and offPressed "B", onPressed
// becomes "B" and the other names "A"; adding on "C" makes onRollover, onPressed and onBackground
// "C" as well. The highlight and dimming settings belong to the whole button, not to one theme or
// part, so the last call decides them.
void GraphicalButton::handleMissingImageNames(KXStateImageNames& n)
{
    if (n.offRollover.empty())
        n.offRollover = n.off;
    // Without pressed artwork both images are the same, so the press has to show through the gray
    // and background highlight instead of the contents.
    if (!n.offPressed.empty()) {
        setHighlightsBy(LMContentsCellMask);
    } else {
        n.offPressed = n.off;
        setHighlightsBy(LMChangeGrayCellMask | LMChangeBackgroundCellMask);
    }
    if (n.offBackground.empty())
        n.offBackground = n.off;
    if (n.on.empty())
        n.on = n.off;
    const bool onIsOff = n.on == n.off;
    if (n.onRollover.empty())
        n.onRollover = onIsOff ? n.offRollover : n.on;
    if (n.onPressed.empty())
        n.onPressed = onIsOff ? n.offPressed : n.on;
    if (n.onBackground.empty())
        n.onBackground = onIsOff ? n.offBackground : n.on;
    if (!n.disabled.empty()) {
        setImageDimsWhenDisabled(false);
    } else {
        n.disabled = n.off;
        setImageDimsWhenDisabled(true);
    }
}

void GraphicalButton::setTitleCenterPoint(LMPoint point)
{
    // The push button sets its point during a drawing; returning on an equal point keeps that from
    // asking for yet another redraw.
    if (point == mTitleCenterPoint)
        return;
    mTitleCenterPoint = point;
    setNeedsDisplay(true);
}

void GraphicalButton::setEnabled(bool enabled)
{
    LMButton::setEnabled(enabled);
    setNeedsRebuild(true);
}

void GraphicalButton::setState(int32_t state)
{
    LMButton::setState(state);
    setNeedsRebuild(true);
}

void GraphicalButton::mouseEntered(LMEvent*)
{
    setNeedsRebuild(true);
}

void GraphicalButton::mouseExited(LMEvent*)
{
    setNeedsRebuild(true);
}

void GraphicalButton::windowDidBecomeKey(LMNotification*)
{
    setNeedsRebuild(true);
}

void GraphicalButton::windowDidResignKey(LMNotification*)
{
    setNeedsRebuild(true);
}

void GraphicalButton::frameDidChange(LMNotification*)
{
    setNeedsRebuild(true);
}

void GraphicalButton::setNeedsRebuild(bool needsRebuild)
{
    // Passing false clears the flag alone and does not withdraw a redraw already asked for.
    mNeedsRebuild = needsRebuild;
    if (needsRebuild)
        setNeedsDisplay(true);
}

void GraphicalButton::getAppropriateKey(std::string* key, std::string* alternateKey) const
{
    // Mixed counts as on.
    const bool on = LMButton::state() != 0;
    std::string_view shown, pressed;
    LMWindow* window = this->window();
    // Having no window counts the same as being in a window that is not key.
    const bool isKey = window && window->isKeyWindow();
    if (!isEnabled()) {
        shown = pressed = KXDisabledKey;
    } else if (isKey) {
        // The pointer's place is read afresh here, which is why the mouse events need do no more
        // than set the flag. For an enabled button that is on, a pointer outside gives ".on" and
        // ".onPressed"; a pointer inside changes the first to ".onRollover".
        const LMPoint inWindow = window->mouseLocationOutsideOfEventStream();
        const bool over = LMMouseInRect(convertPointFromView(inWindow, nullptr), bounds(), isFlipped());
        shown = over ? (on ? KXOnRolloverKey : KXOffRolloverKey) : (on ? KXOnKey : KXOffKey);
        pressed = on ? KXOnPressedKey : KXOffPressedKey;
    } else {
        shown = on ? KXOnBackgroundKey : KXOffBackgroundKey;
        pressed = on ? KXOnPressedKey : KXOffPressedKey;
    }
    if (key)
        *key = std::string(shown);
    if (alternateKey)
        *alternateKey = std::string(pressed);
}

void GraphicalButton::rebuildImages()
{
    // The theme is read at each rebuild, so a new theme shows from the next rebuild on.
    const std::string theme = themeText(UserInterfaceUtil::currentTheme().get());
    std::string key, alternateKey;
    getAppropriateKey(&key, &alternateKey);
    LMRef<LMImage> shown = imageForTheme(theme, key);
    LMRef<LMImage> pressed = imageForTheme(theme, alternateKey);
    if (shown.get() != image())
        setImage(shown.get());
    if (pressed.get() != alternateImage())
        setAlternateImage(pressed.get());
    // The flag is cleared even when no image was found, whereas HorzGraphicalButton keeps it set
    // to try again.
    mNeedsRebuild = false;
}

void GraphicalButton::rebuildTrackingRect()
{
    LMWindow* window = this->window();
    if (window && window->isKeyWindow() && window->isVisible()) {
        const LMRect inWindow = convertRectToView(bounds(), nullptr);
        // The comparison uses window coordinates because moving the button leaves its bounds
        // unchanged yet makes the old rectangle stale. Tag 0 means none is set. The old rectangle
        // is removed first, since its tag is about to be overwritten.
        if (mTrackingTag == 0 || inWindow != mLastRect) {
            if (mTrackingTag != 0)
                removeTrackingRect(mTrackingTag);
            mTrackingTag = addTrackingRect(bounds(), this, nullptr, false);
        }
        mLastRect = inWindow;
    } else if (mTrackingTag != 0) {
        // In a window that is not key, getAppropriateKey ignores the pointer, so enter and exit
        // events are not needed.
        removeTrackingRect(mTrackingTag);
        mTrackingTag = 0;
    }
}

void GraphicalButton::drawRect(LMRect dirtyRect)
{
    // Rebuilding comes before the base class draws, so that this drawing already shows the new
    // images.
    if (mNeedsRebuild)
        rebuildImages();
    rebuildTrackingRect();
    LMRef<LMString> text = title();
    // A centre point of (0, 0) stands for none set, and the base class then places the title
    // itself.
    if (!text || text->empty() || mTitleCenterPoint == LMPoint{}) {
        LMButton::drawRect(dirtyRect);
        return;
    }
    // The title is blanked so that LMButton draws without it, then restored and drawn over the
    // centre point. The reference in text keeps the string alive through the swap.
    setTitle(std::string_view());
    LMButton::drawRect(dirtyRect);
    setTitle(text.get());
    LMRef<LMColor> grey = isEnabled() ? nullptr : LMColor::colorWithDeviceRed(0.5f, 0.5f, 0.5f, 1.0f);
    UserInterfaceUtil::drawStringCenteredOverPoint(text.get(), mTitleCenterPoint, font().get(), grey.get(),
                                                   nullptr);
}

std::string HorzGraphicalButton::finalKeyForTheme(std::string_view theme, std::string_view key, int32_t part)
{
    return std::string(theme) + std::string(key) + partSuffix(part);
}

LMRef<LMImage> HorzGraphicalButton::imageForTheme(std::string_view theme, std::string_view key, int32_t part) const
{
    std::string name = nameForKey(finalKeyForTheme(theme, key, part));
    if (name.empty())
        name = nameForKey(finalKeyForTheme(LMAppearanceBlueThemeIdentifier, key, part));
    return name.empty() ? nullptr : KXImageUtil::imageNamed(name);
}

void HorzGraphicalButton::setImageName(std::string_view name, std::string_view theme, std::string_view key,
                                       int32_t part)
{
    if (!name.empty())
        storeName(name, finalKeyForTheme(theme, key, part));
    setNeedsRebuild(true);
}

void HorzGraphicalButton::setImageNamesForTheme(std::string_view theme, int32_t part, KXStateImageNames names)
{
    handleMissingImageNames(names);
    for (const auto& [key, name] : keyedNames(names))
        setImageName(*name, theme, key, part);
    setNeedsRebuild(true);
}

void HorzGraphicalButton::rebuildImages()
{
    const std::string theme = themeText(UserInterfaceUtil::currentTheme().get());
    std::string key, alternateKey;
    getAppropriateKey(&key, &alternateKey);
    // Slots 0 to 2 hold the parts of the shown image and 3 to 5 those of the pressed one; part 1,
    // for example, goes to slots 1 and 4.
    std::array<LMRef<LMImage>, 6> parts;
    for (int32_t part = 0; part < 3; ++part) {
        parts[static_cast<size_t>(part)] = imageForTheme(theme, key, part);
        parts[static_cast<size_t>(part) + 3] = imageForTheme(theme, alternateKey, part);
    }
    // Leaving here keeps the images set earlier and the rebuild flag as it is. The code below
    // dereferences the centre part, so this check has to come first.
    for (const LMRef<LMImage>& part : parts)
        if (!part)
            return; // tried again at the next drawing
    // The width is rounded down, 120.7 to 120, and the shown centre part's height serves for both
    // composed images.
    const LMSize size = LMMakeSize(std::floor(frame().size.width), parts[1]->size().height);
    auto compose = [&](size_t first) -> LMRef<LMImage> {
        LMRef<LMImage> composed = LMImage::imageWithSize(size);
        if (!composed)
            return nullptr;
        // Drawing goes into the new image between lockFocus and unlockFocus, so the two calls must
        // stay paired around it.
        composed->lockFocus();
        UserInterfaceUtil::drawHorzScaledWidgetInRect(LMRect{bounds().origin, size}, parts[first].get(),
                                                      parts[first + 1].get(), parts[first + 2].get(), nullptr,
                                                      LMCompositeSourceOver, 1.0f, true);
        composed->unlockFocus();
        return composed;
    };
    LMRef<LMImage> shown = compose(0);
    LMRef<LMImage> pressed = compose(3);
    setImage(shown.get());
    setAlternateImage(pressed.get());
    setNeedsRebuild(false);
}

namespace {

// A push button's frame: moved by (+4, +6), 8 narrower, as high as its
// centre artwork.
LMRect pushButtonFrame(LMRect frame)
{
    // A frame at (10, 20) of 100 by 32 with centre artwork 22 high becomes (14, 26) of 92 by 22.
    // Without the artwork the height stays 32.
    LMRef<LMImage> center = KXImageUtil::imageNamed(kPushCenterNormal);
    const float height = center ? center->size().height : frame.size.height;
    return LMMakeRect(frame.origin.x + 4, frame.origin.y + 6, frame.size.width - 8, height);
}

} // namespace

// The new frame is given to the base as it is made: a view being
// constructed has no owner yet to keep it alive through a frame change.
HorzGraphicalPushButton::HorzGraphicalPushButton(LMRect frame) : HorzGraphicalButton(pushButtonFrame(frame))
{
    initHorzGraphicalPushButton();
}

void HorzGraphicalPushButton::initHorzGraphicalPushButton()
{
    setBordered(false);
    setButtonType(LMMomentaryChangeButton);
    setNeedsDisplay(true);
    setImagePosition(LMImageAbove);
    // The base class already has the adjusted frame, so the bounds read here are the final ones.
    setTitleCenterPoint(computeTitleCenter());
    struct Row {
        std::string_view theme;
        int32_t part;
        std::string_view off, offPressed;
    };
    static constexpr std::array<Row, 6> kParts{{
        {LMAppearanceBlueThemeIdentifier, 0, "HorzPushButton-Left-Normal", "HorzPushButton-Left-Pressed-Blue"},
        {LMAppearanceGraphiteThemeIdentifier, 0, "HorzPushButton-Left-Normal", "HorzPushButton-Left-Pressed-Graphite"},
        {LMAppearanceBlueThemeIdentifier, 1, "HorzPushButton-Center-Normal", "HorzPushButton-Center-Pressed-Blue"},
        {LMAppearanceGraphiteThemeIdentifier, 1, "HorzPushButton-Center-Normal",
         "HorzPushButton-Center-Pressed-Graphite"},
        {LMAppearanceBlueThemeIdentifier, 2, "HorzPushButton-Right-Normal", "HorzPushButton-Right-Pressed-Blue"},
        {LMAppearanceGraphiteThemeIdentifier, 2, "HorzPushButton-Right-Normal", "HorzPushButton-Right-Pressed-Graphite"},
    }};
    // Each row supplies two of the nine names and handleMissingImageNames derives the rest: on
    // looks like off, and disabled is the normal artwork dimmed. The normal parts are the same in
    // both themes; the pressed ones differ.
    for (const Row& row : kParts) {
        KXStateImageNames names;
        names.off = std::string(row.off);
        names.offPressed = std::string(row.offPressed);
        setImageNamesForTheme(row.theme, row.part, names);
    }
}

void HorzGraphicalPushButton::rebuildImages()
{
    HorzGraphicalButton::rebuildImages();
    // The width may have changed since the last rebuild, so the title is centred anew, even if the
    // base class left early for want of a part.
    setTitleCenterPoint(computeTitleCenter());
}

LMPoint HorzGraphicalPushButton::computeTitleCenter() const
{
    LMRef<LMImage> center = KXImageUtil::imageNamed(kPushCenterNormal);
    // With bounds 92 wide and artwork 22 high the point is (46, 11). Without artwork it is (46,
    // 0), which still differs from the "none set" value.
    return LMMakePoint(bounds().size.width / 2, center ? center->size().height / 2 : 0);
}
