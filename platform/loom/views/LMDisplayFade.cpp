/*
 * Fades the screens by laying a borderless topmost window over each and moving its opacity between
 * 0 and 1. A caller first acquires the one reservation, passes its token to each fade and releases
 * it at the end; a timer ends the reservation when its time runs out. A second timer steps the
 * fade, either while the caller goes on or while it waits in a local event loop. Token, covers,
 * timers and blend share one state without a lock, so calls belong on the GUI thread.
 */
#include "platform/loom/views/LMDisplayFade.h"

#include "platform/loom/runloop/LMRunLoop.h"

#include "platform/loom/views/LMApplication.h"

#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct FadeState {
    LMDisplayFadeReservationToken token = 0;
    LMDisplayFadeReservationToken next = 1;
    std::vector<std::unique_ptr<QWidget>> covers;
    std::unique_ptr<QTimer> expiry;
    std::unique_ptr<QTimer> step;
    float blend = 0;
};

FadeState& fadeState()
{
    static FadeState fade;
    return fade;
}

void removeCovers()
{
    FadeState& s = fadeState();
    // The step timer goes together with the covers: a later tick would call showBlend() and build
    // them again.
    s.step.reset();
    s.covers.clear();
    s.blend = 0;
}

void showBlend(float blend, const QColor& colour)
{
    FadeState& s = fadeState();
    s.blend = blend;
    // At 0 the covers are hidden but kept, so the next fade can show them again without making new
    // windows.
    if (blend <= 0) {
        for (auto& cover : s.covers)
            cover->hide();
        return;
    }
    if (s.covers.empty()) {
        for (QScreen* screen : QGuiApplication::screens()) {
            auto cover = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                                Qt::Tool | Qt::X11BypassWindowManagerHint);
            // Mouse events pass through to the windows beneath, and showing a cover leaves the
            // active window active.
            cover->setAttribute(Qt::WA_TransparentForMouseEvents);
            cover->setAttribute(Qt::WA_ShowWithoutActivating);
            cover->setGeometry(screen->geometry());
            s.covers.push_back(std::move(cover));
        }
    }
    for (auto& cover : s.covers) {
        QPalette palette = cover->palette();
        palette.setColor(QPalette::Window, colour);
        cover->setPalette(palette);
        cover->setAutoFillBackground(true);
        cover->setWindowOpacity(blend);
        cover->show();
    }
}

} // namespace

LMDisplayFadeReservationToken LMAcquireDisplayFadeReservation(float seconds)
{
    LMApplication::sharedApplication();
    FadeState& s = fadeState();
    // Written as !(seconds > 0) so that NaN is refused too; seconds <= 0 would let it through.
    if (s.token != 0 || !(seconds > 0) || QGuiApplication::screens().isEmpty())
        return 0;
    s.token = s.next++;
    // The unsigned counter wraps to 0 after its largest value. 0 means no reservation, so it is
    // skipped.
    if (s.next == 0)
        s.next = 1;
    // The reservation gives itself up when its time is over, covers and all.
    s.expiry = std::make_unique<QTimer>();
    s.expiry->setSingleShot(true);
    QObject::connect(s.expiry.get(), &QTimer::timeout, [] {
        FadeState& f = fadeState();
        f.token = 0;
        removeCovers();
        QTimer::singleShot(0, [] { fadeState().expiry.reset(); });
    });
    // 1.5 seconds start a timer of 1500 ms. The cap of 3600 seconds keeps the product, 3600000,
    // within an int.
    s.expiry->start(static_cast<int>(std::min(seconds, 3600.0f) * 1000));
    return s.token;
}

bool LMDisplayFade(LMDisplayFadeReservationToken token, float seconds, float startBlend, float endBlend, float red,
                   float green, float blue, bool synchronous)
{
    FadeState& s = fadeState();
    if (token == 0 || token != s.token)
        return false;
    const float from = std::clamp(startBlend, 0.0f, 1.0f), to = std::clamp(endBlend, 0.0f, 1.0f);
    const QColor colour = QColor::fromRgbF(std::clamp(red, 0.0f, 1.0f), std::clamp(green, 0.0f, 1.0f),
                                           std::clamp(blue, 0.0f, 1.0f));
    const int total = std::max(0, static_cast<int>(seconds * 1000));
    showBlend(from, colour);
    s.step = std::make_unique<QTimer>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // A release, an expiry or a newer fade can delete the timer while a synchronous caller waits.
    // This pointer then turns null and ends the loop below.
    QPointer<QTimer> step(s.step.get());
    QObject::connect(s.step.get(), &QTimer::timeout, [=] {
        // Progress comes from elapsed time, not from counted ticks, so late ticks don't lengthen
        // the fade. From 1 to 0.2 over 400 ms, a tick at 100 ms gives 0.25 done and a blend of
        // 0.8. A zero duration is done at the first tick.
        const float done = total > 0 ? std::min(1.0f, static_cast<float>(clock->elapsed()) / static_cast<float>(total)) : 1.0f;
        showBlend(from + (to - from) * done, colour);
        if (done >= 1.0f && step)
            step->stop();
    });
    s.step->start(16);
    if (synchronous) {
        // The caller waits inside this loop: work that must not run in
        // the middle of a command (opening a project another copy handed
        // over) waits for the default mode.
        QEventLoop loop;
        LMRunLoop::ModeScope mode(LMRunLoop::currentRunLoop(), LMEventTrackingRunLoopMode);
        while (step && step->isActive())
            loop.processEvents(QEventLoop::AllEvents, 16);
    }
    return true;
}

bool LMReleaseDisplayFadeReservation(LMDisplayFadeReservationToken token)
{
    FadeState& s = fadeState();
    // A token whose time ran out no longer matches, because the expiry set the held token to 0.
    if (token == 0 || token != s.token)
        return false;
    s.token = 0;
    s.expiry.reset();
    removeCovers();
    return true;
}

float LMDisplayFadeBlend()
{
    return fadeState().blend;
}
