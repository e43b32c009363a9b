#pragma once
// The graphics context that drawing goes to: a view's own while it draws
// (its drawRect), an image's while it is focused, or one over a caller's
// 32-bit pixels. Coordinates are the view's: y grows upwards unless the view
// is flipped. Colours set with LMColor::set() and the compositing operation
// apply to what is drawn next; saveGraphicsState/restoreGraphicsState keep
// them, the clip and the coordinate changes.

#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class LMColor;

enum LMCompositingOperation : int32_t {
    LMCompositeClear = 0,
    LMCompositeCopy = 1,
    LMCompositeSourceOver = 2,
    LMCompositeSourceIn = 3,
    LMCompositeSourceOut = 4,
    LMCompositeSourceAtop = 5,
    LMCompositeDestinationOver = 6,
    LMCompositeDestinationIn = 7,
    LMCompositeDestinationOut = 8,
    LMCompositeDestinationAtop = 9,
    LMCompositeXOR = 10,
    LMCompositePlusDarker = 11,
    LMCompositeHighlight = 12,
    LMCompositePlusLighter = 13,
};

class LMGraphicsContext : public LMObject {
public:
    // The context of the calling thread that drawing goes to; nil outside
    // drawing.
    static LMGraphicsContext* currentContext();
    static void setCurrentContext(LMGraphicsContext* context);
    // On the current context (nothing without one).
    static void saveGraphicsState();
    static void restoreGraphicsState();

    // A context drawing into the caller's pixels (native 0xAARRGGBB words,
    // straight alpha, top row first; not copied, they must outlive the
    // context). Flipped: y grows downwards from the top row.
    static LMRef<LMGraphicsContext> contextWithPixels(uint32_t* pixels, int32_t width, int32_t height,
                                                      size_t rowBytes, bool flipped);

    // Makes a context current for its lifetime, then the previous one again.
    class Scope {
    public:
        explicit Scope(LMGraphicsContext* context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LMRef<LMGraphicsContext> mPrevious;
    };

    bool isFlipped() const;
    void saveState();
    void restoreState();
    void setFillColor(const LMColor* color);
    void setStrokeColor(const LMColor* color);
    void setCompositingOperation(LMCompositingOperation operation);
    LMCompositingOperation compositingOperation() const;
    void setShouldAntialias(bool antialias);
    void translate(float dx, float dy);
    void scale(float sx, float sy);
    // Narrows the clip to the rectangle.
    void clipToRect(LMRect rect);
    void fillRect(LMRect rect);
    void strokeRect(LMRect rect, float lineWidth);
    void strokeLine(LMPoint from, LMPoint to, float lineWidth);
    // Draws part of a 32-bit pixel buffer (top row first; source in pixels
    // from the top left) into the destination, upright in either flip.
    void drawPixels(const uint32_t* pixels, int32_t width, int32_t height, size_t rowBytes, LMRect source,
                    LMRect destination, LMCompositingOperation operation, float fraction);
    // Finishes what was drawn (an offscreen context's pixels are then
    // complete).
    void flushGraphics();

    struct Private;
    Private* privateData() const noexcept { return d.get(); }
    explicit LMGraphicsContext(std::unique_ptr<Private> data);
    ~LMGraphicsContext() override;

private:
    std::unique_ptr<Private> d;
};

// Drawing in the current context, in its fill colour and compositing
// operation; nothing happens without a context.
void LMRectFill(LMRect rect);
void LMRectFillUsingOperation(LMRect rect, LMCompositingOperation operation);
void LMFrameRect(LMRect rect);
void LMFrameRectWithWidth(LMRect rect, float width);
void LMRectClip(LMRect rect);
