#pragma once
// The HDV camera's picture and status line in camera mode. While an HDV
// camera is read, the decoder shows its pictures through display
// call-backs instead of its own surface: KXHDVCaptureView, laid over the
// camera-mode view, takes each decoded picture (packed 4:2:2) into a
// picture of its own, shows itself when pictures arrive and hides itself
// when the display ends. KXHDVBufferView, a text line under it, says
// whether the picture is captured or previewed and how close to real time
// the decoder keeps up, with an overrun mark when the reception lost data.
// Every view change is handed to the main thread.
#include "platform/gfx/GWorld.h"
#include "platform/loom/views/LMView.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class KXSeqGrabberView;
class KXHDVBufferView;

class KXHDVCaptureView final : public LMView {
public:
    explicit KXHDVCaptureView(LMRect frame);
    ~KXHDVCaptureView() override;
    // Installs the display call-backs (once for the process) and notes the
    // views it works with.
    void awakeFromLayout(KXSeqGrabberView* grabberView, KXHDVBufferView* bufferView);
    KXSeqGrabberView* grabberView() const { return mDVGrabberView; }
    KXHDVBufferView* bufferView() const { return mHDVBufferView; }
    bool shouldDeinterlace() const { return mShouldDeinterlace.load(); }
    void setShouldDeinterlace(bool on) { mShouldDeinterlace = on; }

    void unhideOnMainThread();
    void finishHidingOnMainThread();
    void drawRect(LMRect dirtyRect) override;

    // The display call-backs (the decoder's display thread).
    static void KXHDVInitDisplayProc(int x, int y, int width, int height, int rowBytes, void** buffers, int count,
                                     void* view);
    static void KXHDVInitGLProc(int width, int height, int rowBytes, void** buffers, int count, void* view);
    static void KXHDVDrawFrameProc(void* pixels, int width, int height, int rowBytes, int targetIndex, void* view);
    static int KXHDVEndDisplayProc(int count, void* view);

    // Frames taken into the picture since the view was made (tests).
    uint32_t framesShown() const { return mFramesShown.load(); }

private:
    void takeFrame(const uint8_t* pixels, int width, int height, int rowBytes);

    KXSeqGrabberView* mDVGrabberView = nullptr;
    KXHDVBufferView* mHDVBufferView = nullptr;
    std::atomic<bool> mShouldDeinterlace{false};
    std::atomic<bool> mHidden{true};
    std::atomic<bool> mRedrawPending{false};
    std::atomic<uint32_t> mFramesShown{0};
    // The picture the view draws, shrunk from the decoder's frame; the
    // display thread fills it while the main thread may draw it.
    std::mutex mOGLChildSafetyLock;
    GWorldPtr mPicture = nullptr;
    int mPictureWidth = 0;
    int mPictureHeight = 0;
    float mAspect = 16.0f / 9.0f;
};

class KXHDVBufferView final : public LMView {
public:
    explicit KXHDVBufferView(LMRect frame);
    ~KXHDVBufferView() override;
    // Installs the status line's text handler.
    void awakeFromLayout();
    // Shows or hides the line; hiding takes the overrun mark away and
    // restarts the status's first 5 s.
    void setStatusHidden(bool hidden);
    void drawRect(LMRect dirtyRect) override;
    // The line's current text (tests).
    std::string text() const;

private:
    void setTextOnMainThread(const char* modeKey, const char* speedKey);

    std::string mText;
    bool mDCLOverrunShowing = false;
    std::shared_ptr<std::atomic<bool>> mAlive;
};
