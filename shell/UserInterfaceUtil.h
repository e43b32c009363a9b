#pragma once
// The shared drawing and interface utilities from which panes, buttons,
// cells and panels draw themselves: three-part scaled widgets, centred
// strings, the count badge, the render-progress bar, the bevel box and the
// frame with a colour per side; the appearance theme in force; and small
// window, pop-up and slider operations. Class operations only; drawing goes
// to the current graphics context.
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string_view>
#include <vector>

class LMImage;
class LMPopUpButton;
class LMSlider;
class LMView;
class LMWindow;

// The string encoding every font here draws in.
inline constexpr uint32_t KXUTF8StringEncoding = 4;

class UserInterfaceUtil {
public:
    UserInterfaceUtil() = delete;

    // Where the parts of a three-part widget go.
    struct WidgetParts {
        LMRect left, center, right, symbol;
    };
    // The layout of drawHorzScaledWidgetInRect (capsFullHeight false) or
    // drawScaledWidgetInRect (true, the rectangle never rounded).
    static WidgetParts scaledWidgetParts(LMRect rect, const LMImage* left, const LMImage* right,
                                         const LMImage* symbol, bool reduceAntiAliasing, bool capsFullHeight);
    // Caps at their own height centred vertically, the centre tiled between
    // them, the symbol centred; each cap at most half the width.
    static void drawHorzScaledWidgetInRect(LMRect rect, const LMImage* left, const LMImage* center,
                                           const LMImage* right, const LMImage* symbol,
                                           LMCompositingOperation operation, float fraction, bool reduceAntiAliasing);
    // The same with the caps stretched to the rectangle's height.
    static void drawScaledWidgetInRect(LMRect rect, const LMImage* left, const LMImage* center, const LMImage* right,
                                       const LMImage* symbol, LMCompositingOperation operation, float fraction);
    // At the rectangle's origin, centred either way when asked; answers the
    // rectangle the text occupies.
    static LMRect drawStringInRect(const LMString* string, LMRect rect, const LMFont* font, bool horzCentered,
                                   bool vertCentered);
    // Centred over the point, on the background colour when one is given;
    // answers the rectangle drawn.
    static LMRect drawStringCenteredOverPoint(const LMString* string, LMPoint point, const LMFont* font,
                                              const LMColor* foreColor, const LMColor* backColor);
    // The badge image a count is drawn on.
    static std::string_view badgeImageNameForCount(int32_t count);
    // The count on its badge at the lower right of a rectangle whose origin
    // is (0, 0); nothing for 0.
    static void drawNumericBadgeForCount(int32_t count, LMRect rect);
    static void drawFancyRenderProgressInRect(LMRect rect, float percentComplete);
    static void drawBevelBoxInRect(LMRect rect, const LMColor* interiorColor, const LMImage* interiorImage,
                                   LMCompositingOperation interiorImageOperation, float interiorImageFraction);
    // A one-pixel frame: sides, then corners, each in its colour; a nil
    // colour leaves the colour set last in force.
    static void frameRect(LMRect rect, const LMColor* leftColor, const LMColor* topColor, const LMColor* rightColor,
                          const LMColor* bottomColor, const LMColor* topLeftCornerColor,
                          const LMColor* topRightCornerColor, const LMColor* botRightCornerColor,
                          const LMColor* botLeftCornerColor, bool reduceAntiAliasing);

    // The appearance theme.
    static LMRef<LMString> currentTheme();
    static bool isCurrentThemeEqualTo(const LMString* theme);
    static bool isBlueTheme();
    static bool isGraphiteTheme();

    // True when the current run loop runs in the modal-panel mode, the
    // application has a modal window, or the window has a sheet attached.
    static bool isWindowDisabledByModalDialogOrSheet(LMWindow* window);
    // The application's visible windows, front to back.
    static std::vector<LMWindow*> visibleWindows();
    static int32_t numberOfVisibleWindows();
    // Windows here have no toolbar: nothing to hide, a height of 0.
    static void hideToolbarButtonInWindow(LMWindow* window);
    static float toolbarHeightForWindow(LMWindow* window);
    // The font the text system draws the string's first character in.
    static LMRef<LMFont> mostCompatibleFontForString(const LMString* string);
    static uint32_t mostCompatibleEncodingForString(const LMString* string);
    static LMRect unionRectOfSubViewsWithinView(const LMView* view);
    static void selectItemWithTagInPopUpButton(int32_t tag, LMPopUpButton* popUp);
    // Sets the slider to the value when it lies within that many pixels of it.
    static void snapSliderToValue(LMSlider* slider, float value, float pixelDistance);
};
