/*
 * Gathers drawing and query helpers for the shell's views; they keep no state of their own and
 * work on the current graphics context, the application or the view passed in. Three-part widgets
 * go through scaledWidgetParts, which computes the rects, and then drawWidgetParts, which paints
 * them. Bars, bevels and frames are layered from one-unit fills, so later fills cover earlier ones
 * and their order matters. The theme tests all rest on currentTheme, and the remaining helpers
 * guard against a missing window, string, slider or menu before they act.
 */
#include "shell/UserInterfaceUtil.h"

#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXImageUtil.h"

#include <cmath>
#include <cstdio>

namespace {

LMRect wholeImage(const LMImage* image)
{
    return image ? LMMakeRect(0, 0, image->size().width, image->size().height) : LMZeroRect;
}

// Leaves the colour set in the context afterwards. With no colour the rect is still filled, in
// whatever colour the context holds at that moment.
void fillRectInColor(LMRect rect, const LMColor* color)
{
    if (color)
        color->set();
    LMRectFillUsingOperation(rect, LMCompositeSourceOver);
}

} // namespace

UserInterfaceUtil::WidgetParts UserInterfaceUtil::scaledWidgetParts(LMRect rect, const LMImage* left,
                                                                    const LMImage* right, const LMImage* symbol,
                                                                    bool reduceAntiAliasing, bool capsFullHeight)
{
    // Rounding the whole rect first gives both caps whole edges to start from. Widgets with
    // full-height caps skip this, and only their parts are rounded.
    if (reduceAntiAliasing && !capsFullHeight)
        rect = LMIntegralRect(rect);
    // Each cap may take at most half the width, so the two never overlap. In a rect 100 wide at x
    // 0, caps of 12 cover 0 to 12 and 88 to 100 and leave 76 for the centre; in one 10 wide they
    // shrink to 5 each and leave no centre.
    const float half = rect.size.width * 0.5f;
    // Zeroed so that an absent symbol keeps a width of 0, which drawWidgetParts tests.
    WidgetParts parts{};
    auto capSize = [&](const LMImage* image) {
        LMSize size = image->size();
        size.width = std::min(size.width, half);
        if (capsFullHeight)
            size.height = rect.size.height;
        return size;
    };
    if (left) {
        const LMSize size = capSize(left);
        parts.left = LMIntegralRect(LMMakeRect(LMMinX(rect), LMMidY(rect) - size.height / 2, size.width, size.height));
    } else {
        // A missing cap becomes a strip of no width at the edge, so the centre can be measured
        // from it in the same way as from a real cap.
        parts.left = LMMakeRect(LMMinX(rect), LMMinY(rect), 0, rect.size.height);
    }
    if (right) {
        const LMSize size = capSize(right);
        parts.right =
            LMIntegralRect(LMMakeRect(LMMaxX(rect) - size.width, LMMidY(rect) - size.height / 2, size.width, size.height));
    } else {
        parts.right = LMMakeRect(LMMaxX(rect), LMMinY(rect), 0, rect.size.height);
    }
    // Spans the gap between the rounded caps, so it meets their final edges. Its y and height come
    // from the left part: the left cap's own height, or the whole rect's height when there is no
    // left cap. The right cap's height has no say.
    parts.center = LMIntegralRect(LMMakeRect(LMMaxX(parts.left), LMMinY(parts.left), LMMinX(parts.right) - LMMaxX(parts.left),
                                             parts.left.size.height));
    if (symbol) {
        LMSize size = symbol->size();
        // The symbol narrows to fit the centre part but is placed around the middle of the whole
        // rect, so caps of unequal width do not shift it.
        size.width = std::min(size.width, parts.center.size.width);
        parts.symbol = LMIntegralRect(
            LMMakeRect(LMMidX(rect) - size.width / 2, LMMidY(rect) - size.height / 2, size.width, size.height));
    }
    return parts;
}

namespace {

// The parts in drawing order; a cap or symbol that is absent draws nothing.
void drawWidgetParts(const UserInterfaceUtil::WidgetParts& parts, const LMImage* left, const LMImage* center,
                     const LMImage* right, const LMImage* symbol, LMCompositingOperation operation, float fraction)
{
    if (left)
        left->drawInRect(parts.left, wholeImage(left), operation, fraction);
    // Narrow widgets may be all caps, and then there is no centre to stretch.
    if (parts.center.size.width > 0)
        KXImageUtil::drawImageInRect(center, parts.center, wholeImage(center), operation, fraction, true);
    if (right)
        right->drawInRect(parts.right, wholeImage(right), operation, fraction);
    if (symbol && parts.symbol.size.width > 0)
        symbol->drawInRect(parts.symbol, wholeImage(symbol), operation, fraction);
}

} // namespace

void UserInterfaceUtil::drawHorzScaledWidgetInRect(LMRect rect, const LMImage* left, const LMImage* center,
                                                   const LMImage* right, const LMImage* symbol,
                                                   LMCompositingOperation operation, float fraction,
                                                   bool reduceAntiAliasing)
{
    drawWidgetParts(scaledWidgetParts(rect, left, right, symbol, reduceAntiAliasing, false), left, center, right,
                    symbol, operation, fraction);
}

void UserInterfaceUtil::drawScaledWidgetInRect(LMRect rect, const LMImage* left, const LMImage* center,
                                               const LMImage* right, const LMImage* symbol,
                                               LMCompositingOperation operation, float fraction)
{
    drawWidgetParts(scaledWidgetParts(rect, left, right, symbol, false, true), left, center, right, symbol,
                    operation, fraction);
}

LMRect UserInterfaceUtil::drawStringInRect(const LMString* string, LMRect rect, const LMFont* font, bool horzCentered,
                                           bool vertCentered)
{
    if (!string)
        return LMZeroRect;
    LMStringAttributes attributes;
    // The attributes hold a reference to a non-const font, hence the cast.
    attributes.font = LMRef<LMFont>(const_cast<LMFont*>(font));
    const LMSize size = LMStringSize(string->utf8(), attributes);
    // Starts at the rect's origin with the text's own size; each centring flag then moves one
    // axis. The rect only positions the text and does not limit it: for x 10 and width 100, text
    // 40 wide starts at 60 - 20 = 40, while text wider than the rect sticks out equally on both
    // sides.
    LMRect place{rect.origin, size};
    if (horzCentered)
        place.origin.x = LMMidX(rect) - size.width / 2;
    if (vertCentered)
        place.origin.y = LMMidY(rect) - size.height / 2;
    LMStringDrawAtPoint(string->utf8(), place.origin, attributes);
    return place;
}

LMRect UserInterfaceUtil::drawStringCenteredOverPoint(const LMString* string, LMPoint point, const LMFont* font,
                                                      const LMColor* foreColor, const LMColor* backColor)
{
    LMStringAttributes attributes;
    attributes.font = LMRef<LMFont>(const_cast<LMFont*>(font));
    attributes.foregroundColor = LMRef<LMColor>(const_cast<LMColor*>(foreColor));
    attributes.alignment = LMCenterTextAlignment;
    const std::string_view text = string ? std::string_view(string->utf8()) : std::string_view();
    const LMSize size = LMStringSize(text, attributes);
    // The negative inset adds 2 units on the left and right, so the background shows beside the
    // text. Text of 40 by 14 gives a place of 44 by 14, which over the point (100, 50) starts at
    // (78, 43). The returned rect includes this margin.
    LMRect place = LMInsetRect(LMMakeRect(0, 0, size.width, size.height), -2.0f, 0.0f);
    place.origin = LMMakePoint(point.x - place.size.width / 2, point.y - place.size.height / 2);
    if (backColor) {
        // Saved and restored so that the background colour does not stay current for later
        // drawing.
        LMGraphicsContext::saveGraphicsState();
        backColor->set();
        LMRectFill(place);
        LMGraphicsContext::restoreGraphicsState();
    }
    LMStringDrawInRect(text, place, attributes);
    return place;
}

std::string_view UserInterfaceUtil::badgeImageNameForCount(int32_t count)
{
    // Counts decimal digits: log10 of 99 is just under 2, which gives 1 + 1 = 2, and log10 of 100
    // is 2, which gives 3. The test on count keeps log10 away from zero and negative numbers. Five
    // digits and more share the last name.
    const double digits = count > 0 ? std::floor(std::log10(static_cast<double>(count))) + 1 : 0;
    if (digits == 1 || digits == 2)
        return "clip_badge-count1-99";
    if (digits == 3)
        return "clip_badge-count100-999";
    if (digits == 4)
        return "clip_badge-count1000-9999";
    return "clip_badge-count10000";
}

void UserInterfaceUtil::drawNumericBadgeForCount(int32_t count, LMRect rect)
{
    if (count == 0)
        return;
    LMRef<LMImage> badge = KXImageUtil::imageNamed(badgeImageNameForCount(count));
    if (!badge)
        return;
    const LMSize size = badge->size();
    // Uses only the rect's width, not its origin, so the badge sits 5 units in from the right edge
    // of a rect that starts at zero. With a width of 120 and a badge 30 wide, x is 120 - 5 - 30 =
    // 85.
    const LMPoint origin = LMMakePoint(rect.size.width - 5.0f - size.width, 5.0f);
    badge->drawAtPoint(origin, LMZeroRect, LMCompositeSourceOver, 0.75f);

    // Room enough for the ten digits of the largest 32-bit number and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(count));
    LMStringAttributes attributes;
    attributes.font = LMFont::fontWithName("Helvetica-Bold", 12.0f);
    attributes.foregroundColor = LMColor::whiteColor();
    const LMPoint centre = LMMakePoint(origin.x + size.width / 2, origin.y + size.height / 2);
    // Truncated to whole units twice, before and after halving: a text width of 21.6 becomes 21
    // and then 10.
    const auto halfWidth = static_cast<int32_t>(attributes.font->widthOfString(text)) / 2;
    const auto halfHeight = static_cast<int32_t>(attributes.font->defaultLineHeightForFont()) / 2;
    LMStringDrawAtPoint(text, LMMakePoint(centre.x - static_cast<float>(halfWidth), centre.y - static_cast<float>(halfHeight)),
                        attributes);
}

void UserInterfaceUtil::drawFancyRenderProgressInRect(LMRect rect, float percentComplete)
{
    const float x = LMMinX(rect), y = LMMinY(rect), width = rect.size.width;
    // The empty track is painted first over the full width, with its two highlight rows; the bar
    // then covers the finished part with brighter versions of the same rows.
    fillRectInColor(rect, LMColor::colorWithDeviceRed(0.298f, 0.0f, 0.0f, 1.0f).get());
    fillRectInColor(LMMakeRect(x, y + 1, width, 1), LMColor::colorWithDeviceRed(0.498f, 0.0f, 0.0f, 1.0f).get());
    fillRectInColor(LMMakeRect(x, y + 2, width, 1), LMColor::colorWithDeviceRed(0.498f, 0.2f, 0.2f, 1.0f).get());
    // percentComplete is a fraction, not a number up to 100: 0.25 of a width of 200 gives a bar of
    // 50. Nothing clamps it, so callers must keep it between 0 and 1 for the bar to stay inside
    // the rect.
    const LMRect bar = LMIntegralRect(LMMakeRect(x, y, width * percentComplete, rect.size.height));
    fillRectInColor(bar, LMColor::colorWithDeviceRed(0.6f, 0.0f, 0.0f, 1.0f).get());
    fillRectInColor(LMMakeRect(LMMinX(bar), LMMinY(bar) + 1, bar.size.width, 1),
                    LMColor::colorWithDeviceRed(1.0f, 0.0f, 0.0f, 1.0f).get());
    fillRectInColor(LMMakeRect(LMMinX(bar), LMMinY(bar) + 2, bar.size.width, 1),
                    LMColor::colorWithDeviceRed(1.0f, 0.4f, 0.4f, 1.0f).get());
}

void UserInterfaceUtil::drawBevelBoxInRect(LMRect rect, const LMColor* interiorColor, const LMImage* interiorImage,
                                           LMCompositingOperation interiorImageOperation, float interiorImageFraction)
{
    // The edges below are one unit thick, so the box starts from whole coordinates to keep them
    // crisp.
    rect = LMIntegralRect(rect);
    const float x = LMMinX(rect), y = LMMinY(rect), w = rect.size.width, h = rect.size.height;
    LMRef<LMColor> light = LMColor::colorWithDeviceWhite(0.8784f, 1.0f);
    fillRectInColor(LMMakeRect(x, y, 1, h), light.get());
    fillRectInColor(LMMakeRect(x, y, w, 1), light.get());
    fillRectInColor(LMMakeRect(x + w - 1, y, 1, h), light.get());
    // Drawn last of the outer ring, so this darker row also takes the two corners it shares with
    // the side edges.
    fillRectInColor(LMMakeRect(x, y + h - 1, w, 1), LMColor::colorWithDeviceWhite(0.5765f, 1.0f).get());
    const LMRect inner = LMInsetRect(rect, 1.0f, 1.0f);
    LMRef<LMColor> dark = LMColor::colorWithDeviceWhite(0.4f, 1.0f);
    fillRectInColor(LMMakeRect(LMMinX(inner), LMMinY(inner), 1, inner.size.height), dark.get());
    fillRectInColor(LMMakeRect(LMMinX(inner), LMMinY(inner), inner.size.width, 1), dark.get());
    fillRectInColor(LMMakeRect(LMMaxX(inner) - 1, LMMinY(inner), 1, inner.size.height), dark.get());
    fillRectInColor(LMMakeRect(LMMinX(inner), LMMaxY(inner) - 1, inner.size.width, 1), dark.get());
    // Lies inside both one-unit rings: a box of 40 by 20 leaves 36 by 16. The colour goes down
    // first, so the image is composited over it.
    const LMRect interior = LMInsetRect(rect, 2.0f, 2.0f);
    if (interiorColor)
        fillRectInColor(interior, interiorColor);
    if (interiorImage)
        interiorImage->drawInRect(interior, wholeImage(interiorImage), interiorImageOperation, interiorImageFraction);
}

void UserInterfaceUtil::frameRect(LMRect rect, const LMColor* leftColor, const LMColor* topColor,
                                  const LMColor* rightColor, const LMColor* bottomColor,
                                  const LMColor* topLeftCornerColor, const LMColor* topRightCornerColor,
                                  const LMColor* botRightCornerColor, const LMColor* botLeftCornerColor,
                                  bool reduceAntiAliasing)
{
    if (reduceAntiAliasing)
        rect = LMIntegralRect(rect);
    const float x = LMMinX(rect), y = LMMinY(rect), w = rect.size.width, h = rect.size.height;
    // The top edge is at the largest y, so the names fit a view whose y axis points up. In a
    // flipped view top and bottom trade places.
    fillRectInColor(LMMakeRect(x, y, 1, h), leftColor);
    fillRectInColor(LMMakeRect(x, y + h - 1, w, 1), topColor);
    fillRectInColor(LMMakeRect(x + w - 1, y, 1, h), rightColor);
    fillRectInColor(LMMakeRect(x, y, w, 1), bottomColor);
    // Corners come after the edges because each edge runs the full length and has already painted
    // them. Passing an edge colour for a corner gives a plain square corner.
    fillRectInColor(LMMakeRect(x, y + h - 1, 1, 1), topLeftCornerColor);
    fillRectInColor(LMMakeRect(x + w - 1, y + h - 1, 1, 1), topRightCornerColor);
    fillRectInColor(LMMakeRect(x + w - 1, y, 1, 1), botRightCornerColor);
    fillRectInColor(LMMakeRect(x, y, 1, 1), botLeftCornerColor);
}

LMRef<LMString> UserInterfaceUtil::currentTheme()
{
    return LMCopyThemeIdentifier();
}

bool UserInterfaceUtil::isCurrentThemeEqualTo(const LMString* theme)
{
    if (!theme)
        return false;
    LMRef<LMString> current = currentTheme();
    // Compares the text, not the objects. When the system gives no identifier the answer is false,
    // so isBlueTheme and isGraphiteTheme can both be false and neither may be taken as the
    // opposite of the other.
    return current && current->utf8() == theme->utf8();
}

bool UserInterfaceUtil::isBlueTheme()
{
    return isCurrentThemeEqualTo(LMString::string(LMAppearanceBlueThemeIdentifier).get());
}

bool UserInterfaceUtil::isGraphiteTheme()
{
    return isCurrentThemeEqualTo(LMString::string(LMAppearanceGraphiteThemeIdentifier).get());
}

bool UserInterfaceUtil::isWindowDisabledByModalDialogOrSheet(LMWindow* window)
{
    // This test and the next hold for the whole application and ignore which window was asked
    // about, so they can answer true even for a null window. Only the sheet test looks at the
    // window itself.
    if (LMRunLoop::currentRunLoop().currentMode() == LMModalPanelRunLoopMode)
        return true;
    if (LMApplication::sharedApplication().modalWindow())
        return true;
    return window && window->attachedSheet();
}

std::vector<LMWindow*> UserInterfaceUtil::visibleWindows()
{
    // A snapshot of plain pointers that keeps no window alive; use it at once and do not store it.
    std::vector<LMWindow*> visible;
    for (LMWindow* window : LMApplication::sharedApplication().windows())
        if (window->isVisible())
            visible.push_back(window);
    return visible;
}

int32_t UserInterfaceUtil::numberOfVisibleWindows()
{
    return static_cast<int32_t>(visibleWindows().size());
}

void UserInterfaceUtil::hideToolbarButtonInWindow(LMWindow* window)
{
    if (!window)
        return;
    // A window may have no such button, and then nothing happens.
    if (LMButton* button = window->standardWindowButton(LMWindowToolbarButton))
        button->setHidden(true);
}

float UserInterfaceUtil::toolbarHeightForWindow(LMWindow*)
{
    return 0.0f;
}

LMRef<LMFont> UserInterfaceUtil::mostCompatibleFontForString(const LMString* string)
{
    // Without a first character there is nothing to choose a font by, so the plain system font is
    // returned.
    if (!string || string->empty())
        return LMFont::systemFontOfSize(0.0f);
    return LMFont::fontForFirstCharacter(string->utf8(), LMFont::systemFontOfSize(0.0f).get());
}

uint32_t UserInterfaceUtil::mostCompatibleEncodingForString(const LMString*)
{
    // UTF-8 can encode any Unicode text, so the string need not be examined.
    return KXUTF8StringEncoding;
}

LMRect UserInterfaceUtil::unionRectOfSubViewsWithinView(const LMView* view)
{
    LMRect all = LMZeroRect;
    // Frames are in the view's own coordinates, and so is the result. Hidden subviews count too; a
    // null view or one without subviews gives the zero rect.
    if (view)
        for (const LMRef<LMView>& subview : view->subviews())
            all = LMUnionRect(all, subview->frame());
    return all;
}

void UserInterfaceUtil::selectItemWithTagInPopUpButton(int32_t tag, LMPopUpButton* popUp)
{
    if (!popUp)
        return;
    for (int32_t i = 0; i < popUp->numberOfItems(); ++i) {
        LMMenuItem* item = popUp->itemAtIndex(i);
        // The first item with the tag wins, even if others share it. With no match the current
        // selection stays.
        if (item && item->tag() == tag) {
            popUp->selectItemAtIndex(i);
            return;
        }
    }
}

void UserInterfaceUtil::snapSliderToValue(LMSlider* slider, float value, float pixelDistance)
{
    if (!slider)
        return;
    const double range = std::fabs(slider->maxValue() - slider->minValue());
    const double track = slider->isVertical() ? slider->bounds().size.height : slider->bounds().size.width;
    // Converts the pixel distance into slider units. A range of 0 to 100 over a track of 200
    // pixels is 0.5 a pixel, so a distance of 4 gives a tolerance of 2, and a value of 50 catches
    // the slider anywhere from 48 to 52. The track is the full length of the bounds along the
    // slider's direction.
    const double tolerance = range / track * pixelDistance;
    if (std::fabs(slider->doubleValue() - value) <= tolerance)
        slider->setDoubleValue(value);
}
