/*
 * Takes levels from one thread and draws the matching meter image on the main thread; the stored
 * level and the pending flag join the two sides, so a burst of levels costs one redraw.
 */
#include "audio/KXMicrophoneView.h"

#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMImage.h"

#include <cmath>
#include <cstdio>

KXMicrophoneView::KXMicrophoneView(LMRect frame)
    : LMView(frame), mSelf(std::make_shared<std::atomic<KXMicrophoneView*>>(this))
{
}

KXMicrophoneView::~KXMicrophoneView()
{
    mSelf->store(nullptr);
}

// A level of 0.5 gives 6.5, rounded to image 7; a level that is not a number counts as 0.
int32_t KXMicrophoneView::imageIndex(float level)
{
    return static_cast<int32_t>(std::lround(std::fmin(std::fmax(level, 0.0f), 1.0f) * 13.0f));
}

void KXMicrophoneView::setLevel(float level)
{
    if (mLevel.exchange(level) == level)
        return;
    // One redraw asked for at a time; it draws the latest level.
    if (mRedrawAsked.exchange(true))
        return;
    std::shared_ptr<std::atomic<KXMicrophoneView*>> self = mSelf;
    LMPerformOnMainThread(
        [self] {
            if (KXMicrophoneView* view = self->load()) {
                // Cleared before the view is marked, so that a level arriving from here on asks
                // for a redraw of its own.
                view->mRedrawAsked = false;
                view->setNeedsDisplay(true);
            }
        },
        false);
}

void KXMicrophoneView::drawRect(LMRect)
{
    char name[8];
    std::snprintf(name, sizeof name, "vu%02d", imageIndex(mLevel.load()));
    LMRef<LMImage> image = LMImage::imageNamed(name);
    if (image)
        image->compositeToPoint(bounds().origin, LMCompositeSourceOver);
}
