/*
 * Draws a plug-in's preview into a movie view and keeps a short record of what appeared.
 * KXInstallLivePreviewer registers PreviewInView with the pane controller; when called, it finds
 * the movie view, wraps it in a MovieViewScreen and passes that to RKPreviewEffect. Each showFrame
 * call on the screen then updates the shared record, which KXLastLivePreview returns as a copy.
 */
#include "panes/KXLivePreview.h"

#include "effects/RKEffectPreview.h"
#include "media/KXKSMovie.h"
#include "panes/KXPluginController.h"
#include "platform/loom/views/LMImage.h"
#include "timeline/KXMonitor.h"
#include "timeline/KXMovieView.h"

namespace {

KXLivePreviewRecord gLast;

// The share of pixels on a coarse grid that are not black.
double NonBlackShare(const LMImage* picture)
{
    if (!picture || picture->pixelsWide() < 1 || picture->pixelsHigh() < 1)
        return 0;
    int lit = 0;
    int all = 0;
    // One pixel in sixteen is read, so a 320 x 240 picture takes 80 x 60 = 4800 reads. The mask
    // drops the low four bits of each colour channel: a pixel counts as lit once a channel reaches
    // 16, and near-black counts as black.
    for (int32_t y = 0; y < picture->pixelsHigh(); y += 4)
        for (int32_t x = 0; x < picture->pixelsWide(); x += 4, ++all)
            if ((picture->pixelAt(x, y) & 0x00F0F0F0u) != 0)
                ++lit;
    return all ? static_cast<double>(lit) / all : 0;
}

// A movie view as the preview's screen.
class MovieViewScreen final : public RKPreviewScreen {
public:
    MovieViewScreen(KXMovieView* view, bool monitor) : mView(view), mMonitor(monitor) {}
    LMSize size() override { return mView->frame().size; }
    bool isMainMonitor() override { return mMonitor; }
    LMRef<KXKSMovie> movie() override { return LMRef<KXKSMovie>(mView->movie()); }
    void setMovie(KXKSMovie* movie) override { mView->setMovie(movie); }
    void showFrame() override
    {
        mView->showCurrentFrame();
        mView->display();
        ++gLast.pictures;
        gLast.nonBlackShare = NonBlackShare(mView->picture());
    }

private:
    KXMovieView* mView;
    bool mMonitor;
};

bool PreviewInView(_PluginRec* plugin, LMView* view, int32_t type, int32_t quality, bool activeClick)
{
    KXMovieView* movieView = LMCast<KXMovieView>(view);
    bool monitor = false;
    // The monitor may be named by its outer view or its inner movie view; both lead to the inner
    // one, which a plain cast of the outer view would not give.
    if (KXMonitor* main = KXMonitor::instance();
        main && view && (view == main->view() || view == main->movieView())) {
        movieView = main->movieView();
        monitor = true;
    }
    if (!movieView)
        return false;
    if (movieView->isPlaying())
        movieView->stop(nullptr);
    // Reset before the screen is used, so showFrame counts from zero. A view refused above leaves
    // the previous record standing.
    gLast = KXLivePreviewRecord{movieView};
    MovieViewScreen screen(movieView, monitor);
    RKPreviewEffect(plugin, screen, static_cast<int16_t>(type), static_cast<int16_t>(quality), activeClick);
    return true;
}

} // namespace

KXLivePreviewRecord KXLastLivePreview()
{
    return gLast;
}

void KXInstallLivePreviewer()
{
    KXSetPluginPreviewer(&PreviewInView);
}
