// The main window's neighbours for full-screen playback: the application
// controller keeps the player, the monitor hands it its movie and takes the
// movie back afterwards.
#include "app/IdleSubsystems.h"

#include "timeline/KXFullScreenMovieController.h"
#include "timeline/KXMovieView.h"

#include "shell/KXAppController.h"

bool IdleMainWindow::playMonitorFullScreen(int16_t volume, bool muteMovie, bool muteVoice, bool muteMusic,
                                           std::function<void()> completion)
{
    KXAppController* app = KXAppController::sharedInstance();
    KXMovieView* monitor = KXMovieView::monitor();
    if (!app || !monitor || !monitor->movie())
        return false;
    auto* player = dynamic_cast<KXFullScreenMovieController*>(app->fullScreenMovieController());
    if (!player) {
        LMRef<KXFullScreenMovieController> made = LMMake<KXFullScreenMovieController>();
        app->setFullScreenMovieController(made.get());
        player = made.get();
    }
    // The monitor's movie is held while the player has it.
    mMovieSentToFullScreen = monitor->movie();
    return player->playMovie(monitor->movie(), volume, muteMovie, muteVoice, muteMusic, std::move(completion));
}

void IdleMainWindow::monitorResumeAfterFullScreen()
{
    LMRef<KXKSMovie> movie = std::move(mMovieSentToFullScreen);
    KXMovieView* monitor = KXMovieView::monitor();
    if (!monitor)
        return;
    // Shown again from the time full-screen playback left it at.
    if (movie && monitor->movie() == movie.get()) {
        monitor->setMovie(nullptr);
        monitor->setMovie(movie.get());
    }
    monitor->stepForward(nullptr);
    monitor->setPlayHeadFromMovieTime();
}
