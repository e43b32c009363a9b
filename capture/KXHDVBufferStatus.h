#pragma once
// The HDV capture's status line as the rest of the program sees it: the
// decoder's completion fraction, the frame rate the capture measures, and
// the rule that turns them into the line's text (whether the picture is
// captured or previewed, and how close to real time the decoder keeps up).
// The text changes at most once a second and not in the first 5 s after
// the line is shown. Any thread may set the values; the view that shows
// the line installs a handler that receives the text's keys.
#include <cstdint>
#include <functional>

// The decoder's progress; updates the line.
void KXHDVBufferSetPercentComplete(double fraction);
// Frames a second measured by the capture, 0 when none; updates the line.
void KXHDVBufferSetCaptureFrameRate(uint32_t rate);
uint32_t KXHDVBufferCaptureFrameRate();
// The line is shown or hidden: the measured rate is forgotten, and hiding
// restarts the first-5-s silence.
void KXHDVBufferSetShown(bool shown);
bool KXHDVBufferIsShown();
// 1.0 while the line is hidden, else the last progress value, but at most
// 0.98 while the decoder is still busy (a picture came in the last 3 s):
// the decoder's progress counts what
// its parser took, and the pictures behind it are still on their way to
// the movie.
double KXGetHDVCompletionFraction();
// Any thread: the decoder handed over a picture to be written.
void KXHDVBufferNotePicture();

// The speed text's key for a measured rate (0: none), the completion
// fraction and the format's whole frames a second.
const char* KXHDVBufferSpeedKey(uint32_t rate, double fraction, uint32_t fps);
// The mode text's key while the capture session records or not.
const char* KXHDVBufferModeKey(bool recording);

// Called on the setter's thread with the mode and speed keys whenever the
// rule lets the text change; null removes it.
using KXHDVBufferTextHandler = std::function<void(const char* modeKey, const char* speedKey)>;
void KXHDVBufferInstallTextHandler(KXHDVBufferTextHandler handler);
// The rule's clock in ticks of 1/60 s (tests move it); null: the system's.
void KXHDVBufferSetClock(uint32_t (*ticks)());
