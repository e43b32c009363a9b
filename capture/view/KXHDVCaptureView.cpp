/*
 * Turns the HDV decoder's 4:2:2 frames into a small ARGB picture, draws it letterboxed, and draws
 * a status line with an overrun mark below it. The decoder calls the static procs with the view as
 * client: the init proc sizes the picture, the draw proc fills it through takeFrame, and the end
 * proc hides the view again. Those procs leave showing, hiding and redrawing to blocks posted to
 * the main thread without waiting. The picture and its size are shared under mOGLChildSafetyLock,
 * while the hidden, redraw-pending and deinterlace flags are atomics. awakeFromLayout must run
 * first on both views, since it installs the call-backs and the text handler.
 */
#include "capture/view/KXHDVCaptureView.h"

#include "capture/KXHDVBufferStatus.h"
#include "capture/RKHDVPacketIO.h"
#include "capture/RKVideoCaptor1394.h"
#include "capture/view/KXSeqGrabberView.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "shell/KXAppController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"
#include "strandel/display/ogl_display.h"

#include <algorithm>
#include <cstdio>

namespace {

// The widest picture the view keeps of a frame: enough for the camera
// view, a fraction of the work of a whole HD frame.
constexpr int kHdvPictureWidth = 480;

// Set while the display call-backs are installed. It is changed with exchange, so a second
// awakeFromLayout does not install them again and they are removed once.
std::atomic<bool> sHdvCallbacksInstalled{false};

// The matrix sums can leave the byte range: y 255 with neutral chroma gives (298 * 239 + 128) >> 8
// = 278, which must become 255 rather than wrap to 22.
uint8_t HdvClamp255(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// One packed 4:2:2 pixel pair's pixel (Cb Y0 Cr Y1), as 32-bit ARGB of
// video range.
uint32_t HdvArgbOf(int y, int cb, int cr)
{
    // Fixed point with 8 fraction bits, where the + 128 below rounds before the shift. Luma 16
    // gives 0 and luma 235 gives (298 * 219 + 128) >> 8 = 255; with cb and cr at 128 both chroma
    // terms vanish and the pixel is grey.
    const int c = 298 * (y - 16);
    const int d = cb - 128;
    const int e = cr - 128;
    const uint8_t r = HdvClamp255((c + 409 * e + 128) >> 8);
    const uint8_t g = HdvClamp255((c - 100 * d - 208 * e + 128) >> 8);
    const uint8_t b = HdvClamp255((c + 516 * d + 128) >> 8);
    return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

} // namespace

// --- The picture -------------------------------------------------------------

KXHDVCaptureView::KXHDVCaptureView(LMRect frame) : LMView(frame) { LMView::setHidden(true); }

KXHDVCaptureView::~KXHDVCaptureView()
{
    // The call-backs carry a plain pointer to the view, so they are taken out before the picture
    // is disposed of.
    if (sHdvCallbacksInstalled.exchange(false))
        setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard lock(mOGLChildSafetyLock);
    if (mPicture != nullptr)
        DisposeGWorld(mPicture);
}

void KXHDVCaptureView::awakeFromLayout(KXSeqGrabberView* grabberView, KXHDVBufferView* bufferView)
{
    mDVGrabberView = grabberView;
    mHDVBufferView = bufferView;
    if (!sHdvCallbacksInstalled.exchange(true))
        setOGLCallbacks(KXHDVInitDisplayProc, KXHDVDrawFrameProc, KXHDVEndDisplayProc, KXHDVInitGLProc, this);
}

void KXHDVCaptureView::unhideOnMainThread()
{
    // Cleared before the views change, so that frames arriving from here on stop posting further
    // unhide blocks. Running this twice does no harm, as each step sets a fixed state.
    mHidden = false;
    if (mDVGrabberView != nullptr)
        mDVGrabberView->setHidden(true);
    LMView::setHidden(false);
    if (mHDVBufferView != nullptr)
        mHDVBufferView->setStatusHidden(false);
    setNeedsDisplay(true);
}

void KXHDVCaptureView::finishHidingOnMainThread()
{
    // Set again so that a frame arriving after the display ended brings the view back through
    // KXHDVDrawFrameProc.
    mHidden = true;
    if (mDVGrabberView != nullptr) {
        mDVGrabberView->setHidden(false);
        mDVGrabberView->setNeedsDisplay(true);
    }
    if (mHDVBufferView != nullptr)
        mHDVBufferView->setStatusHidden(true);
    LMView::setHidden(true);
}

void KXHDVCaptureView::KXHDVInitDisplayProc(int, int, int width, int height, int rowBytes, void** buffers, int count,
                                            void* view)
{
    KXHDVInitGLProc(width, height, rowBytes, buffers, count, view);
}

void KXHDVCaptureView::KXHDVInitGLProc(int width, int height, int, void**, int, void* client)
{
    auto* view = static_cast<KXHDVCaptureView*>(client);
    if (view == nullptr)
        return;
    // Stays 0 when the format cannot be read, which counts as not interlaced, so every source line
    // may then be used.
    uint8_t format = 0;
    try {
        format = RKMediaLayer().KXGetVideoFormatId();
    } catch (const RKException&) {
    }
    // 1080i is shown one field at a time unless the view is as large as the
    // frame or the playback quality preference asks for whole frames.
    const LMSize size = view->frame().size;
    const bool interlaced = format == 7 || format == 10;
    view->setShouldDeinterlace(interlaced && KXPreferences::hdvPlaybackQuality() != 1 &&
                               (size.width < 1920 || size.height < 1080));
    {
        // The display thread may replace the picture here while the main thread is drawing it.
        std::lock_guard lock(view->mOGLChildSafetyLock);
        const int pictureWidth = std::min(kHdvPictureWidth, std::max(width, 2));
        // Keeps the stored proportions: 1920x1080 becomes 480x270 and 1440x1080 becomes 480x360,
        // which drawRect then stretches to 16:9. The product is taken in 64 bits, and the bounds
        // on width and height avoid a division by zero and an empty picture.
        const int pictureHeight = std::max(1, static_cast<int>(static_cast<int64_t>(height) * pictureWidth / std::max(width, 1)));
        if (view->mPicture == nullptr || view->mPictureWidth != pictureWidth || view->mPictureHeight != pictureHeight) {
            if (view->mPicture != nullptr)
                DisposeGWorld(view->mPicture);
            view->mPicture = nullptr;
            // A Rect lists top, left, bottom, right, so the height comes before the width.
            const Rect bounds{0, 0, static_cast<int16_t>(pictureHeight), static_cast<int16_t>(pictureWidth)};
            // Without a picture, takeFrame returns at once and drawRect leaves the view black; the
            // next init call tries again because mPicture is null.
            if (QTNewGWorld(&view->mPicture, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0) != noErr)
                view->mPicture = nullptr;
            view->mPictureWidth = pictureWidth;
            view->mPictureHeight = pictureHeight;
        }
        // HDV pictures are shown at 16:9 whatever their stored width.
        view->mAspect = 16.0f / 9.0f;
    }
    // Not waited for: the main thread may itself be waiting for the
    // capture thread to end.
    LMPerformOnMainThread([view] { view->unhideOnMainThread(); }, false);
}

// Scales by picking the nearest source pixel at or before each position, without averaging. It
// holds the lock for the whole copy, so drawRect never reads a half-filled picture.
void KXHDVCaptureView::takeFrame(const uint8_t* pixels, int width, int height, int rowBytes)
{
    std::lock_guard lock(mOGLChildSafetyLock);
    if (mPicture == nullptr || width <= 0 || height <= 0)
        return;
    PixMapHandle map = GetGWorldPixMap(mPicture);
    LockPixels(map);
    auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(map));
    const int32_t targetRowBytes = GetPixRowBytes(map);
    const bool oneField = mShouldDeinterlace.load();
    for (int row = 0; row < mPictureHeight; ++row) {
        int sourceRow = static_cast<int>(static_cast<int64_t>(row) * height / mPictureHeight);
        if (oneField)
            sourceRow &= ~1; // the first field's lines only
        const uint8_t* line = pixels + static_cast<int64_t>(sourceRow) * rowBytes;
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<int64_t>(row) * targetRowBytes);
        for (int column = 0; column < mPictureWidth; ++column) {
            const int x = static_cast<int>(static_cast<int64_t>(column) * width / mPictureWidth);
            // Two pixels share four bytes, so x is rounded down to even and doubled to find the
            // pair. For x = 5 the pair starts at byte 8 and the odd pixel takes its luma from byte
            // 3 of it.
            const uint8_t* pair = line + (x & ~1) * 2;
            out[column] = HdvArgbOf(pair[(x & 1) ? 3 : 1], pair[0], pair[2]);
        }
    }
    UnlockPixels(map);
}

void KXHDVCaptureView::KXHDVDrawFrameProc(void* pixels, int width, int height, int rowBytes, int, void* client)
{
    auto* view = static_cast<KXHDVCaptureView*>(client);
    if (view == nullptr || pixels == nullptr || !KXAppController::isInCameraMode())
        return;
    if (view->mHidden.load())
        LMPerformOnMainThread([view] { view->unhideOnMainThread(); }, false);
    // A frame that comes while the last one waits to be drawn replaces it
    // later; the decoder never waits for the interface.
    if (!view->mRedrawPending.load()) {
        view->takeFrame(static_cast<const uint8_t*>(pixels), width, height, rowBytes);
        // Set before the block is posted: set afterwards, it could overwrite the block's clearing
        // and stay true, and no later frame would be copied.
        view->mRedrawPending = true;
        LMPerformOnMainThread(
            [view] {
                // Cleared before the drawing itself, so a newer frame may replace the picture
                // before drawRect runs; the view then shows the newer one.
                view->mRedrawPending = false;
                view->setNeedsDisplay(true);
            },
            false);
    }
    // Counts frames that were skipped because a redraw was pending as well as those copied.
    ++view->mFramesShown;
    RKDVCountPreviewFrame();
}

int KXHDVCaptureView::KXHDVEndDisplayProc(int, void* client)
{
    auto* view = static_cast<KXHDVCaptureView*>(client);
    if (view != nullptr)
        LMPerformOnMainThread([view] { view->finishHidingOnMainThread(); }, false);
    return 0;
}

void KXHDVCaptureView::drawRect(LMRect)
{
    const LMRect rect = bounds();
    LMColor::blackColor()->setFill();
    LMRectFill(rect);
    LMRef<LMImage> picture;
    float aspect = 16.0f / 9.0f;
    {
        // The lock covers making the image and reading the aspect, not the drawing, so the display
        // thread is held up only briefly.
        std::lock_guard lock(mOGLChildSafetyLock);
        if (mPicture != nullptr)
            picture = KXImageFromGWorldWithOptions(mPicture, false, false);
        aspect = mAspect;
    }
    if (!picture)
        return;
    // Fits the width first and falls back to the height. A 640x480 view gives 640x360 with
    // 60-point bars above and below; a 640x300 view would need 360, so the height becomes 300 and
    // the width about 533.
    float width = rect.size.width;
    float height = width / aspect;
    if (height > rect.size.height) {
        height = rect.size.height;
        width = height * aspect;
    }
    const LMRect target = LMMakeRect(rect.origin.x + (rect.size.width - width) / 2,
                                     rect.origin.y + (rect.size.height - height) / 2, width, height);
    picture->drawInRect(target, LMMakeRect(0, 0, picture->size().width, picture->size().height), LMCompositeCopy,
                        1.0f);
}

// --- The status line ------------------------------------------------------------

KXHDVBufferView::KXHDVBufferView(LMRect frame) : LMView(frame), mAlive(std::make_shared<std::atomic<bool>>(true))
{
    LMView::setHidden(true);
}

KXHDVBufferView::~KXHDVBufferView()
{
    *mAlive = false;
    KXHDVBufferInstallTextHandler(nullptr);
}

void KXHDVBufferView::awakeFromLayout()
{
    mText.clear();
    KXHDVBufferSetShown(false);
    // The block holds its own share of the flag, so it can still be read after the view is gone;
    // the destructor sets it false and a late block then does nothing.
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    KXHDVBufferInstallTextHandler([this, alive](const char* mode, const char* speed) {
        // The block keeps the two key pointers, not copies of their text, so the handler's caller
        // must pass strings that outlive the block, such as literals.
        LMPerformOnMainThread(
            [this, alive, mode, speed] {
                if (*alive)
                    setTextOnMainThread(mode, speed);
            },
            false);
    });
}

void KXHDVBufferView::setStatusHidden(bool hidden)
{
    mDCLOverrunShowing = false;
    KXHDVBufferSetShown(!hidden);
    LMView::setHidden(hidden);
    setNeedsDisplay(true);
}

// Puts the mode's text in place of the first "%@" of the speed's format; a format without one is
// shown unchanged. A key with no localized string stands in for its own text.
void KXHDVBufferView::setTextOnMainThread(const char* modeKey, const char* speedKey)
{
    LMRef<LMString> mode = StringUtil::localizedString(modeKey);
    LMRef<LMString> format = StringUtil::localizedString(speedKey);
    const std::string modeText = mode ? mode->utf8() : std::string(modeKey);
    std::string text = format ? format->utf8() : std::string(speedKey);
    if (const size_t at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, modeText);
    if (text != mText) {
        mText = text;
        if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
            std::fprintf(stderr, "camera: HDV status \"%s\"\n", mText.c_str());
    }
    // Redrawn even when the text is unchanged, because drawRect also reads the overrun count.
    setNeedsDisplay(true);
}

std::string KXHDVBufferView::text() const { return mText; }

void KXHDVBufferView::drawRect(LMRect)
{
    LMRect rect = bounds();
    const uint32_t overruns = CRKHDVPacketReader::GetDCLOverrunCount();
    if (overruns != 0) {
        // Room for the overrun mark at the line's end.
        mDCLOverrunShowing = true;
        // Takes a 22-point strip off the right end, so the text is centred in what remains. In a
        // 400-point line the mark's centre is at 389 and, with radius 7, it spans 382 to 396.
        rect.size.width -= 22;
        LMColor::colorWithDeviceRed(0.85f, 0.1f, 0.1f, 1.0f)->setFill();
        LMRef<LMBezierPath> mark = LMBezierPath::bezierPath();
        mark->appendArc(LMMakePoint(rect.origin.x + rect.size.width + 11, rect.origin.y + rect.size.height / 2), 7, 0,
                        360);
        mark->fill();
    }
    // Tested after the mark is drawn, so overruns show even while there is no text.
    if (mText.empty())
        return;
    LMStringAttributes attributes;
    attributes.font = LMFont::fontWithName("Helvetica", 12);
    attributes.foregroundColor = LMColor::whiteColor();
    const LMSize size = LMStringSize(mText, attributes);
    LMStringDrawAtPoint(mText,
                        LMMakePoint(rect.origin.x + (rect.size.width - size.width) / 2,
                                    rect.origin.y + (rect.size.height - size.height) / 2),
                        attributes);
}
