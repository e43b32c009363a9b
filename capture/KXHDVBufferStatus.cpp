/*
 * Setters store the decoder's fraction and the measured rate in atomics, then run one shared rule
 * that decides whether the status text may change now. When it may, the rule picks a mode key and
 * a speed key and passes both to the installed handler on the setter's own thread. The completion
 * query reads the same fraction but holds it below 1 while pictures still arrive. Times are ticks
 * of 1/60 s, and a stored tick of 0 means that nothing has happened yet.
 */
#include "capture/KXHDVBufferStatus.h"

#include "capture/RKCaptureSession.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "platform/flint/FLTime.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::atomic<double> sHDVCompletionFraction{0.0};
std::atomic<uint32_t> sHDVCaptureFrameRate{0};
std::atomic<uint32_t> sBufferStartTick{0};
std::atomic<uint32_t> sBufferLastUpdateTick{0};
std::atomic<uint32_t> sLastPictureTick{0};
std::atomic<bool> sStatusShown{false};
std::atomic<uint32_t (*)()> sStatusClock{nullptr};
std::mutex sStatusHandlerLock;
KXHDVBufferTextHandler sStatusHandler;

uint32_t HdvStatusNow()
{
    uint32_t (*clock)() = sStatusClock.load();
    return clock != nullptr ? clock() : TickCount();
}

uint32_t HdvFormatFps()
{
    try {
        return static_cast<uint32_t>(std::nearbyint(RKMediaLayer().KXGetVideoFrameRate()));
    } catch (const RKException&) {
        return 30;
    }
}

void HdvStatusUpdate()
{
    uint32_t now = HdvStatusNow();
    if (now == 0)
        now = 1; // 0 means "not started"
    uint32_t start = sBufferStartTick.load();
    if (start == 0) {
        // Two threads may make the first update together: one start tick wins, and both go on with
        // the stored one.
        sBufferStartTick.compare_exchange_strong(start, now);
        start = sBufferStartTick.load();
    }
    // With a start at tick 1000, updates up to 1300 are dropped and 1301 passes; the next to pass
    // is 1362 or later. Unsigned differences stay right when the tick counter wraps.
    if (now - sBufferLastUpdateTick.load() <= 60 || now - start <= 300)
        return;
    const uint32_t fps = HdvFormatFps();
    sBufferLastUpdateTick = now;
    const char* mode = KXHDVBufferModeKey(gCaptureRecording.load() != 0);
    const char* speed = KXHDVBufferSpeedKey(sHDVCaptureFrameRate.load(), sHDVCompletionFraction.load(), fps);
    KXHDVBufferTextHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it may install another
        // handler without a deadlock.
        std::lock_guard lock(sStatusHandlerLock);
        handler = sStatusHandler;
    }
    if (handler)
        handler(mode, speed);
}

} // namespace

const char* KXHDVBufferModeKey(bool recording)
{
    return recording ? "HDVCaptureBuffer-Capturing" : "HDVCaptureBuffer-Previewing";
}

const char* KXHDVBufferSpeedKey(uint32_t rate, double f, uint32_t fps)
{
    const double full = static_cast<double>(fps);
    // The fraction counts only while no rate is measured. At 30 fps a rate of 28 is full speed,
    // and 22 is below 22.5 and so gives half speed.
    if (static_cast<double>(rate) >= full - 2 || (rate == 0 && f > 0.97))
        return "HDVCaptureBuffer-FullSpeed";
    if (static_cast<double>(rate) >= 0.75 * full || (rate == 0 && f > 0.7))
        return "HDVCaptureBuffer-ThreeQuarterSpeed";
    if (static_cast<double>(rate) >= 0.5 * full || (rate == 0 && f > 0.45))
        return "HDVCaptureBuffer-HalfSpeed";
    if (static_cast<double>(rate) >= 0.25 * full || (rate == 0 && f > 0.25))
        return "HDVCaptureBuffer-QuarterSpeed";
    return "HDVCaptureBuffer-SlowestSpeed";
}

void KXHDVBufferSetPercentComplete(double fraction)
{
    sHDVCompletionFraction = fraction;
    HdvStatusUpdate();
}

void KXHDVBufferSetCaptureFrameRate(uint32_t rate)
{
    sHDVCaptureFrameRate = rate;
    HdvStatusUpdate();
}

uint32_t KXHDVBufferCaptureFrameRate() { return sHDVCaptureFrameRate.load(); }

void KXHDVBufferSetShown(bool shown)
{
    sHDVCaptureFrameRate = 0;
    if (!shown)
        sBufferStartTick = 0;
    sStatusShown = shown;
}

bool KXHDVBufferIsShown() { return sStatusShown.load(); }

double KXGetHDVCompletionFraction()
{
    if (!sStatusShown.load())
        return 1.0;
    const double fraction = sHDVCompletionFraction.load();
    // A fraction of 1.0 reads as 0.98 up to 180 ticks after the last picture, and as 1.0 from tick
    // 181.
    const uint32_t last = sLastPictureTick.load();
    // Still busy: pictures came in the last 3 s.
    if (last != 0 && HdvStatusNow() - last <= 180)
        return std::min(fraction, 0.98);
    return fraction;
}

void KXHDVBufferNotePicture()
{
    const uint32_t now = HdvStatusNow();
    sLastPictureTick = now != 0 ? now : 1;
}

void KXHDVBufferInstallTextHandler(KXHDVBufferTextHandler handler)
{
    std::lock_guard lock(sStatusHandlerLock);
    sStatusHandler = std::move(handler);
}

void KXHDVBufferSetClock(uint32_t (*ticks)()) { sStatusClock = ticks; }
