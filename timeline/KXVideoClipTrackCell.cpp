/*
 * Draws a clip in two forms, a slide with name, duration, badges and thumbnail, or a bare
 * thumbnail in a timeline strip, and lets the slide's name be edited in place. A mode ratio above
 * 0 selects the strip. Drawing also drives the editing: a slide draw first closes the editor of a
 * deselected clip, then draws and records where the label lies, and only then opens an editor over
 * that place. The host's flipped state is stored at the start of a draw and read by the layout
 * helpers, so these depend on drawWithFrame having run. Thumbnails are made on demand while
 * drawing and belong to the shared clip cell.
 */
#include "timeline/KXVideoClipTrackCell.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXClipRenderProgress.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVideoClipCell.h"

#include "core/RKClip.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKClipCopies.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXImageUtil.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXPreferences.h"
#include "shell/LMStringTruncator.h"
#include "shell/RectUtils.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <cmath>

namespace {

constexpr int32_t kUndoRename = 40;

LMRect cellRectFromKX(KXRect r)
{
    return LMMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

KXRect cellRectToKX(LMRect r)
{
    return KXMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

double displayAspectRatio()
{
    const double ratio = RKMediaLayer().getDisplayAspectRatio();
    // A ratio of 0 or less becomes 4:3, so the layouts can divide by the result.
    return ratio > 0 ? ratio : 4.0 / 3.0;
}

// The first `units` UTF-16 units of UTF-8 text, cut between whole characters.
std::string firstUTF16Units(const std::string& text, size_t units)
{
    size_t counted = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how long the UTF-8 sequence is, which lets the loop step over whole
        // characters.
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Characters of four bytes lie outside the basic plane and take a surrogate pair, two
        // units, in UTF-16.
        const size_t width = bytes == 4 ? 2 : 1;
        // Stops before a character that would not fit: with 3 units allowed, two letters and an
        // emoji need 4, so only the two letters are kept.
        if (counted + width > units)
            break;
        counted += width;
        i += bytes;
    }
    return text.substr(0, i);
}

} // namespace

KXVideoClipTrackCell::KXVideoClipTrackCell(KXCommonVideoClipCell* cell) : mCell(cell) {}

KXVideoClipTrackCell::~KXVideoClipTrackCell()
{
    // The open field has this cell as its delegate and sits in another view, so both ties are cut
    // before the cell goes.
    if (mTextField) {
        mTextField->setDelegate(nullptr);
        mTextField->removeFromSuperview();
    }
}

LMRef<LMString> KXVideoClipTrackCell::toolTipString() const
{
    if (!rkClip())
        return nullptr;
    // An unnamed clip gives an empty string; null means that there is no clip.
    return rkClip()->name ? LMString::string(rkClip()->name->utf8()) : LMString::string("");
}

bool KXVideoClipTrackCell::isWidePicture()
{
    // An exact comparison: a ratio other than 16:9 counts as not wide and gets the 4:3 backing.
    return RKMediaLayer().getDisplayAspectRatio() == 16.0 / 9.0;
}

LMSize KXVideoClipTrackCell::standardCellSize()
{
    LMRef<LMImage> image = KXImageUtil::imageNamed(isWidePicture() ? "clip_16x9-N" : "clip_4x3-N");
    // Without the image the size is zero, and the height test for badges then lets them be drawn
    // on a slide of any height.
    return image ? image->size() : LMZeroSize;
}

LMStringAttributes KXVideoClipTrackCell::lucidaGrandeBlackWithSize(float size, float alpha)
{
    LMStringAttributes attributes;
    attributes.font = LMFont::fontWithName("SystemSans", size);
    attributes.foregroundColor = LMColor::colorWithDeviceRed(0, 0, 0, alpha);
    return attributes;
}

// Trimming.

bool KXVideoClipTrackCell::trimWorthy() const
{
    KXTimelineView* view = KXTimelineView::instance();
    // Trimming needs the full timeline form, a ratio of exactly 1, a clip that is not rendering,
    // and volume editing switched off.
    return rkClip() && !(rkClip()->runtimeState.flags & kRKClipRendering) && view && view->modeRatio() == 1.0f &&
           !KXPreferences::shouldEditVolumeLevels();
}

bool KXVideoClipTrackCell::trimmableOnRight() const
{
    if (!trimWorthy())
        return false;
    auto* next = static_cast<_RKClip*>(rkClip()->next);
    // A following transition that has taken frames from the clip before it is using this clip's
    // end, so that edge is fixed. One that took none leaves it free.
    return !(next && next->kind == kRKTransitionClip && next->framesTakenBefore != 0);
}

bool KXVideoClipTrackCell::trimmableOnLeft() const
{
    if (!trimWorthy())
        return false;
    auto* previous = static_cast<_RKClip*>(rkClip()->prev);
    // The mirror case: a preceding transition that took frames from the clip after it holds this
    // clip's start.
    return !(previous && previous->kind == kRKTransitionClip && previous->framesTakenAfter != 0);
}

// Renaming.

bool KXVideoClipTrackCell::isPointInClipLabel(LMPoint point) const
{
    return LMPointInRect(point, mLabelRect);
}

void KXVideoClipTrackCell::beginEditModeIfRequested(LMView* view)
{
    // Called at each slide draw; the test for an existing field makes sure that only the first
    // draw after the request opens one.
    if (!mIsInEditMode || mTextField || !rkClip() || !view)
        return;
    LMRect frame = mLabelRect;
    // The editor is a little larger than the label: a label at y 100, 13 high, gives a field at y
    // 98, 19 high.
    frame.origin.y -= 2.0f;
    frame.size.height += 6.0f;
    mTextField = LMMake<LMTextField>(frame);
    const bool hasName = rkClip()->name && !rkClip()->name->empty();
    mTextField->setStringValue(hasName ? std::string_view(rkClip()->name->utf8()) : std::string_view(" "));
    mTextField->setFont("SystemSans", 11.0f);
    mTextField->setAlignment(LMCenterTextAlignment);
    mTextField->setEditable(true);
    mTextField->setDelegate(this);
    view->addSubview(mTextField.get());
    mTextField->selectText(nullptr);
    mTextField->display();
}

void KXVideoClipTrackCell::controlTextDidChange()
{
    if (!mTextField)
        return;
    LMRef<LMString> text = mTextField->stringValue();
    // A name that is too long is cut in the field while it is being typed, so the user sees what
    // will be kept.
    if (text && text->length() > kMaxNameLength) {
        mTextField->setStringValue(firstUTF16Units(text->utf8(), kMaxNameLength));
        LMBeep();
    }
}

void KXVideoClipTrackCell::controlTextDidChange(LMNotification*)
{
    controlTextDidChange();
}

void KXVideoClipTrackCell::controlTextDidEndEditing(LMNotification*)
{
    endEditMode();
}

void KXVideoClipTrackCell::endEditModeIfRequested()
{
    // Losing the selection is what ends the editing here; the next slide draw notices it and
    // commits the name.
    if (mIsInEditMode && rkClip() && !rkClip()->selected)
        endEditMode();
}

void KXVideoClipTrackCell::endEditMode()
{
    // Makes a second call harmless, since ending may be asked for both by the field and by a draw.
    if (!mTextField)
        return;
    // Applies the length limit once more, so the name stored below is within it whatever the field
    // last reported.
    controlTextDidChange();
    LMRef<LMString> text = mTextField->stringValue();
    // An emptied field leaves the old name in place and records no undo step.
    if (rkClip() && text && !text->empty()) {
        // Recorded before the name is set, so that the step can hold the old name.
        RKRecordUndoStep(kUndoRename);
        RKSetClipName(text.get(), rkClip());
    }
    // Cleared before the removal, so that taking the field out of its view cannot report the end
    // of editing and enter this method again.
    mTextField->setDelegate(nullptr);
    mTextField->removeFromSuperview();
    // The field may still be answering its own event: it is let go 2 s later.
    LMPerformAfterDelay([field = mTextField] { (void)field; }, 2.0);
    // The delayed block holds its own reference, so the field outlives this line.
    mTextField = nullptr;
    mIsInEditMode = false;
}

// Drawing.

LMImage* KXVideoClipTrackCell::thumb() const noexcept
{
    // Only the video kind of cell carries a picture; for another kind, or no cell, the result is
    // null.
    auto* video = dynamic_cast<KXVideoClipCell*>(mCell.get());
    return video ? video->thumb() : nullptr;
}

void KXVideoClipTrackCell::makeThumbnail()
{
    // Asked once while the thumbnail stays as it is: a clip whose picture
    // cannot be made (its media unreadable, or no thumbnail service in this
    // program) shows an empty place rather than failing every draw; an edit
    // that forgets the picture lets it be made again.
    auto* video = dynamic_cast<KXVideoClipCell*>(mCell.get());
    // A video cell keeps the flag itself, where setThumb resets it; other cells fall back on this
    // track cell's own flag.
    if (video ? video->thumbnailTried() : mThumbnailTried)
        return;
    mThumbnailTried = true;
    try {
        RKMakeClipThumbnail(rkClip());
        RKDrawClipThumbnail(rkClip());
        // Marked after the two calls, because a setThumb made during them would clear the flag
        // again.
        if (video)
            video->setThumbnailTried();
    } catch (...) {
        // A failure is marked as well, or the next draw would try again.
        if (video)
            video->setThumbnailTried();
        // Said once per run: every clip of a program without the service
        // would repeat it.
        static bool said = false;
        if (!said)
            std::fprintf(stderr, "Torvel: clip thumbnails cannot be made here; their places stay empty\n");
        said = true;
    }
}

void KXVideoClipTrackCell::drawWithFrame(LMRect frame, DynamicTrackHost* host)
{
    // Ratio 0 selects the slide, drawn fully opaque.
    if (rkClip())
        drawWithFrame(frame, host, 1.0f, 0.0f);
}

void KXVideoClipTrackCell::drawWithFrame(LMRect frame, DynamicTrackHost* host, float alpha, float modeRatio)
{
    // A fully transparent draw does nothing at all, so it neither opens nor closes an editor.
    if (alpha == 0.0f)
        return;
    mIsFlipped = host && host->isFlipped();
    // Every ratio above 0, even partway between the two forms, is drawn as a strip. Without a host
    // the whole frame counts as visible.
    if (modeRatio > 0.0f) {
        const LMRect visible = host ? host->visibleRect() : frame;
        drawTimelineInteriorWithFrame(frame, visible, modeRatio);
        return;
    }
    endEditModeIfRequested();
    bool drewSlide = false;
    LMRect thumbRect = frame;
    // A clip that is rendering and has an effect handle draws no slide, unless it is a still or a
    // pan and zoom clip. It then gets no play head either.
    if (!(rkClip() && (rkClip()->runtimeState.flags & kRKClipRendering) && rkClip()->kind != kRKStillClip &&
          rkClip()->kind != kRKPanZoomClip && rkClip()->effectHandle)) {
        thumbRect = drawInteriorWithFrame(frame, alpha);
        drewSlide = true;
    }
    // Follows the interior, which has just updated the label rectangle that the editor is placed
    // over.
    if (auto* view = dynamic_cast<LMView*>(host))
        beginEditModeIfRequested(view);
    if (modeRatio == 0.0f && drewSlide)
        drawPlayHeadInRect(thumbRect, host);
}

std::string KXVideoClipTrackCell::backingImageName(bool selected, bool wide, bool blueTheme)
{
    const std::string base = wide ? "clip_16x9-" : "clip_4x3-";
    if (!selected)
        return base + "N";
    // The theme matters only for a selected clip: selected, wide and blue gives
    // "clip_16x9-H-blue", while an unselected wide one is "clip_16x9-N" in either theme.
    return base + (blueTheme ? "H-blue" : "H-graphite");
}

LMRect KXVideoClipTrackCell::drawClipViewerBackingInRect(LMRect rect, float alpha)
{
    if (!rkClip())
        return rect;
    LMRef<LMImage> image = KXImageUtil::imageNamed(
        backingImageName(rkClip()->selected != 0, isWidePicture(), UserInterfaceUtil::isBlueTheme()));
    if (image)
        image->drawInRect(rect, DynamicMatrixGeometry::fullImageRect(image.get()), LMCompositeSourceOver, alpha);
    return rect;
}

LMRect KXVideoClipTrackCell::drawInteriorWithFrame(LMRect frame, float alpha)
{
    LMRect f = LMIntegralRect(frame);
    if (mIsFlipped)
        f.origin.y -= 2.0f;
    mLabelRect = drawClipLabelWithFrame(f, alpha);
    drawDurationLabelWithFrame(f, alpha);
    // The picture is inset 3 at each side: a slide 86 wide has a picture 80 wide, and at 4:3 that
    // is 60 high, starting 17 above the slide's lower edge.
    const float thumbWidth = f.size.width - 6.0f;
    LMRect t = LMIntegralRect(LMMakeRect(f.origin.x + 3.0f, f.origin.y + 17.0f, thumbWidth,
                                         static_cast<float>(std::rint(thumbWidth / displayAspectRatio()))));
    if (mIsFlipped)
        t.origin.y -= 1.0f;
    // During a capture only clips without a format sequence get a thumbnail made here; the others
    // wait until the capture state is 0 again.
    if (rkClip() && !thumb() && (RKGetCaptureState() == 0 || !rkClip()->formatSequence))
        makeThumbnail();
    // The picture goes down first, so the badges and the progress bar are drawn over it.
    drawThumbAt(t, alpha);
    drawClipBadgesWithFrame(f, alpha);
    drawRenderProgressWithFrame(f, 0.0f);
    return t;
}

LMRect KXVideoClipTrackCell::drawClipLabelWithFrame(LMRect f, float alpha)
{
    // The name belongs at the visible bottom of the slide, which is the high end of y in a flipped
    // view and the low end otherwise.
    const LMRect label = mIsFlipped ? LMMakeRect(f.origin.x, f.origin.y + f.size.height - 15.0f, f.size.width, 17.0f)
                                    : LMMakeRect(f.origin.x, f.origin.y + 4.0f, f.size.width, 13.0f);
    if (!rkClip())
        return f;
    // Too narrow for text, but the rectangle is still returned and stored, so a point in it still
    // counts as being in the label.
    if (label.size.width < 24.0f)
        return label;
    const LMStringAttributes attributes = lucidaGrandeBlackWithSize(10.0f, alpha);
    std::string name = rkClip()->name ? rkClip()->name->utf8() : std::string();
    float width = LMStringSize(name, attributes).width;
    // Between 24 and 30 wide, a name wider than 30 is not drawn and the label shrinks to a strip 3
    // high. A shorter name is still drawn.
    if (label.size.width < 30.0f && width > 30.0f)
        return LMMakeRect(f.origin.x, f.origin.y, f.size.width, 3.0f);
    // A long name loses its middle, keeping both ends. It is measured again afterwards, because
    // the centring below needs the width of the shortened text.
    if (width > label.size.width) {
        TextAttributes truncation;
        truncation.fontName = "SystemSans";
        truncation.pointSize = 10.0f;
        LMRef<LMString> shortened = LMStringTruncator::centerTruncateString(
            LMString::string(name).get(), label.size.width - 3.0f, &truncation,
            StringUtil::localizedString("PQEllipsis").get());
        name = shortened ? shortened->utf8() : name;
        width = LMStringSize(name, attributes).width;
    }
    // Centred by hand: a text 40 wide in a label 86 wide starts 43 - 20 = 23 from its left edge.
    LMStringDrawAtPoint(name, LMMakePoint(label.origin.x + label.size.width / 2 - width / 2, label.origin.y),
                        attributes);
    return label;
}

LMRect KXVideoClipTrackCell::drawDurationLabelWithFrame(LMRect f, float alpha)
{
    if (!rkClip())
        return f;
    // Placed at the edge opposite the name, so the two swap with the view's orientation. Below a
    // width of 25 nothing is drawn.
    const LMRect d = mIsFlipped ? LMMakeRect(f.origin.x, f.origin.y + 4.0f, f.size.width, 17.0f)
                                : LMMakeRect(f.origin.x, f.origin.y + f.size.height - 15.0f, f.size.width, 17.0f);
    if (d.size.width < 25.0f)
        return d;
    const auto played = static_cast<int32_t>(RKGetClipPlaybackDuration(rkClip()) & 0xFFFFFFFF);
    LMRef<LMString> text = KXMiscUtils::framesToTimeCode(played, 8);
    LMStringDrawAtPoint(text ? text->utf8() : std::string(), LMMakePoint(d.origin.x + 6.0f, d.origin.y),
                        lucidaGrandeBlackWithSize(10.0f, alpha));
    return d;
}

int32_t KXVideoClipTrackCell::effectDepth() const
{
    int32_t depth = 0;
    // Walks from the clip to the source its effect was made from, counting layers: a filtered clip
    // made from a filtered clip made from a plain one gives 2. The cap of 1000 ends the walk even
    // if the chain loops.
    for (const _RKClip* clip = rkClip(); clip && clip->filterEffect && depth < 1000; ++depth) {
        if (!RKEffects().RKClipHasFilterEffect(const_cast<_RKClip*>(clip)))
            break;
        clip = RKEffects().effectSourceClips(clip->filterEffect);
    }
    return depth;
}

std::vector<std::string> KXVideoClipTrackCell::badgeImageNames() const
{
    std::vector<std::string> names;
    if (!rkClip())
        return names;
    // The order of the names is the order of drawing from left to right: effect, kind, speed.
    if (effectDepth() >= 1)
        names.emplace_back("clip_badge-effect");
    switch (rkClip()->kind) {
    case kRKTitleClip:
        names.emplace_back("clip_badge-title");
        break;
    case kRKPanZoomClip:
        names.emplace_back("clip_badge-panzoom");
        break;
    case kRKStillClip:
        names.emplace_back("clip_badge-photo");
        break;
    default:
        break;
    }
    const float s = rkClip()->clipSpeed;
    // The sign of the speed picks the badge: above 0 is fast, below 0 slow, and a forward clip at
    // 0 gets none.
    if (!rkClip()->reverseDirection) {
        if (s > 0)
            names.emplace_back("clip_badge-fastforward");
        else if (s < 0)
            names.emplace_back("clip_badge-slowforward");
    } else {
        // A reversed clip at speed 0 still gets a badge, the slow one, so the reversal does not go
        // unmarked.
        names.emplace_back(s > 0 ? "clip_badge-fastreverse" : "clip_badge-slowreverse");
    }
    return names;
}

void KXVideoClipTrackCell::drawClipBadgesWithFrame(LMRect f, float alpha)
{
    if (!rkClip() || f.size.height < standardCellSize().height)
        return;
    LMPoint p = LMMakePoint(f.origin.x + 53.0f, mIsFlipped ? f.origin.y + 15.0f : f.origin.y + f.size.height - 13.0f);
    // One point towards the visible top, whichever way y runs.
    const float step = mIsFlipped ? -1.0f : 1.0f;
    auto draw = [&](const std::string& name, float dy) {
        LMRef<LMImage> image = KXImageUtil::imageNamed(name);
        if (!image)
            return;
        image->drawAtPoint(LMMakePoint(p.x, p.y + dy), DynamicMatrixGeometry::fullImageRect(image.get()),
                           LMCompositeSourceOver, alpha);
        // Moves on by the image's width and a gap of 2: after a badge 12 wide at 53 the next
        // starts at 67. A missing image returns earlier and leaves no hole.
        p.x += image->size().width + 2.0f;
    };
    const int32_t depth = effectDepth();
    // The number shows only from two layers up. It ends where the first badge starts, so it has to
    // be drawn before the badges move p.x.
    if (depth >= 2) {
        const std::string number = std::to_string(depth);
        const LMStringAttributes attributes = lucidaGrandeBlackWithSize(10.0f, 1.0f);
        const float width = LMStringSize(number, attributes).width;
        LMStringDrawAtPoint(number, LMMakePoint(p.x - width, p.y + (mIsFlipped ? -11.0f : -2.0f)), attributes);
    }
    bool movedForSpeed = false;
    for (const std::string& name : badgeImageNames()) {
        const bool kindBadge = name == "clip_badge-panzoom" || name == "clip_badge-photo";
        const bool speedBadge = name.find("forward") != std::string::npos || name.find("reverse") != std::string::npos;
        if (speedBadge && !movedForSpeed) {
            // This raise stays in p.y, whereas the one for a photo or pan and zoom badge goes in
            // as dy and affects that badge alone.
            p.y += step;
            movedForSpeed = true;
        }
        draw(name, kindBadge ? step : 0.0f);
    }
}

void KXVideoClipTrackCell::drawThumbAt(LMRect rect, float alpha)
{
    if (rect.size.width < 10.0f)
        return;
    // The picture's own aspect inside the rectangle.
    const float aspect = static_cast<float>(displayAspectRatio());
    LMRect r = rect;
    // Fits the picture and centres it. At 4:3, a rectangle 80 by 40 is too wide and gives a
    // picture about 53 wide, moved 13 right; one 80 by 80 gives a picture 60 high, moved 10 along
    // y.
    if (r.size.width / r.size.height > aspect) {
        const float width = r.size.height * aspect;
        r.origin.x += (r.size.width - width) / 2;
        r.size.width = width;
    } else {
        const float height = r.size.width / aspect;
        r.origin.y += (r.size.height - height) / 2;
        r.size.height = height;
    }
    // A rendering clip with no picture yet shows a plain brown block, which ignores alpha. A clip
    // that is not rendering leaves its place empty.
    if (rkClip() && (rkClip()->runtimeState.flags & kRKClipRendering) && !thumb()) {
        LMColor::colorWithDeviceRed(0.6f, 0.4f, 0.2f, 1.0f)->setFill();
        LMRectFill(r);
        return;
    }
    if (thumb())
        thumb()->drawInRect(r, DynamicMatrixGeometry::fullImageRect(thumb()), LMCompositeSourceOver, alpha);
}

LMRect KXVideoClipTrackCell::timelineThumbRect(LMRect f, LMRect v)
{
    LMRect r = f;
    // Starts as a 4:3 box of the strip's width and shrinks to the strip's height: a strip 200 by
    // 50 gives 200 by 150, scaled to about 66.7 by 50, then inset to about 58.7 by 44.
    r.size.height = 0.75f * f.size.width;
    if (r.size.width > f.size.width || r.size.height > f.size.height) {
        const float scale = std::min(f.size.width / r.size.width, f.size.height / r.size.height);
        r.size.width *= scale;
        r.size.height *= scale;
    }
    r = cellRectFromKX(KXCenterRectInRect(cellRectToKX(r), cellRectToKX(f)));
    r = LMInsetRect(r, 4.0f, 3.0f);
    // At most 10 of space is kept at each side, less in a tight strip. In the example above,
    // needed is about 78.7.
    const float margin = std::min((f.size.width - r.size.width) / 2.0f, 10.0f);
    const float needed = r.size.width + 2.0f * margin;
    const LMRect visible = LMIntersectionRect(f, v);
    float x, y;
    if (needed > visible.size.width) {
        // When the visible part is too narrow, the picture holds to the clip's left edge if that
        // is in view, and otherwise to the right end of the visible part, so it slides out of
        // sight with the clip.
        x = visible.origin.x == f.origin.x ? visible.origin.x : visible.origin.x + visible.size.width - needed;
        y = visible.origin.y + (visible.size.height - r.size.height) / 2.0f;
    } else {
        x = DynamicMatrixGeometry::centerXForRectOfSize(LMMakeSize(needed, r.size.height), visible, f) - needed / 2.0f;
        y = f.origin.y + (f.size.height - r.size.height) / 2.0f;
    }
    // x was worked out for the picture with its margins, so the left margin is added back here.
    r.origin = LMMakePoint(x + margin, y);
    return r;
}

LMRect KXVideoClipTrackCell::drawTimelineInteriorWithFrame(LMRect f, LMRect v, float modeRatio)
{
    if (f.size.width <= 2.0f || !rkClip())
        return f;
    // A black clip is a plain black strip: no thumbnail is made for it and no progress is drawn.
    if (RKIsBlackClip(rkClip())) {
        LMColor::blackColor()->setFill();
        LMRectFill(f);
        return f;
    }
    if (!thumb() && RKGetCaptureState() == 0)
        makeThumbnail();
    const LMRect r = timelineThumbRect(f, v);
    KXTimelineView* view = KXTimelineView::instance();
    // The picture is drawn at half strength while the volume markers are on show.
    drawThumbAt(r, view && view->shouldDisplayClipVolumeMarkers() ? 0.5f : 1.0f);
    // The strip has no name label, so a rectangle left from an earlier slide draw must not go on
    // answering label hits.
    mLabelRect = LMZeroRect;
    drawRenderProgressWithFrame(f, modeRatio);
    return r;
}

LMRect KXVideoClipTrackCell::getProgressBarRect(LMRect frame, float modeRatio) const
{
    const LMRect f = LMIntegralRect(frame);
    if (mIsFlipped)
        return LMMakeRect(f.origin.x + 7.0f, f.origin.y + f.size.height - 23.0f, f.size.width - 14.0f, 4.0f);
    // On an unflipped slide the bar sits 17 up, level with the picture's lower edge. In the strip
    // it runs along the bottom, 1 in from each side.
    if (modeRatio == 0.0f)
        return LMMakeRect(f.origin.x + 7.0f, f.origin.y + 17.0f, f.size.width - 14.0f, 4.0f);
    return LMMakeRect(f.origin.x + 1.0f, f.origin.y, f.size.width - 2.0f, 4.0f);
}

void KXVideoClipTrackCell::drawRenderProgressWithFrame(LMRect frame, float modeRatio)
{
    // No bar is drawn while the view is partway between its two forms.
    if ((modeRatio > 0.0f && modeRatio < 1.0f) || !rkClip() || !(rkClip()->runtimeState.flags & kRKClipRendering))
        return;
    const float length = static_cast<float>(RKGetClipDuration(rkClip()));
    // With 30 of 120 frames rendered the bar is at 0.25. A clip of length 0 counts as done, which
    // avoids dividing by zero.
    const float done = length > 0 ? static_cast<float>(KXClipFramesRendered(rkClip())) / length : 1.0f;
    UserInterfaceUtil::drawFancyRenderProgressInRect(getProgressBarRect(frame, modeRatio), done);
}

void KXVideoClipTrackCell::drawPlayHeadInRect(LMRect r, DynamicTrackHost* host)
{
    auto* view = dynamic_cast<KXTimelineView*>(host);
    if (!rkClip() || !view || view->modeRatio() == 1.0f || RKIsShelfSelection())
        return;
    int32_t offset = -1;
    // The lookup also fills in how far into the clip the play head stands; only the clip under it
    // goes on to draw the marker.
    if (RKFindClipAtFrame(RKGetProject()->timelineClips, KXPlayHeadMgr::playHead(), &offset) != rkClip())
        return;
    const int64_t played = RKGetClipPlaybackDuration(rkClip());
    if (played == 0)
        return;
    // Places the marker by the played fraction: 30 of 120 frames over a picture at x 3, 80 wide,
    // gives 23, then 23.5. The half point centres a line one point wide on a pixel column.
    const float x = std::floor(r.origin.x + r.size.width * static_cast<float>(offset) / static_cast<float>(played)) +
                    0.5f;
    // While the clip renders, the marker moves by 6 to clear the progress bar, which is 4 high and
    // on an unflipped slide starts at the picture's lower edge.
    const float shift = (rkClip()->runtimeState.flags & kRKClipRendering) ? 6.0f : 0.0f;
    // The line spans a third of the picture's height, 20 for a picture 60 high, and the triangle
    // below marks its other end.
    const LMPoint top = LMMakePoint(x, r.origin.y + r.size.height / 3.0f + shift);
    const LMPoint end = LMMakePoint(x, r.origin.y + shift);
    LMColor::colorWithDeviceRed(1, 0, 0, 1.0f - view->modeRatio())->set();
    LMRef<LMBezierPath> line = LMBezierPath::bezierPath();
    line->moveToPoint(top);
    line->lineToPoint(end);
    line->stroke();
    LMRef<LMBezierPath> triangle = LMBezierPath::bezierPath();
    triangle->moveToPoint(LMMakePoint(x - 4.0f, end.y));
    triangle->lineToPoint(LMMakePoint(x, end.y + 4.0f));
    triangle->lineToPoint(LMMakePoint(x + 4.0f, end.y));
    triangle->closePath();
    triangle->fill();
}
