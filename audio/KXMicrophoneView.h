#pragma once
// The input level meter: one of fourteen images ("vu00" to "vu13") by the
// level, 0.0 to 1.0. The level arrives on the hardware's input thread: it is
// stored atomically and the redraw is asked for on the main thread.
#include "platform/loom/views/LMView.h"

#include <atomic>
#include <memory>

class KXMicrophoneView : public LMView {
public:
    explicit KXMicrophoneView(LMRect frame);
    ~KXMicrophoneView() override;
    void setLevel(float level);
    float level() const { return mLevel.load(); }
    // The meter image's index for a level: round(level × 13).
    static int32_t imageIndex(float level);
    void drawRect(LMRect dirtyRect) override;

private:
    std::atomic<float> mLevel{0.0f};
    std::atomic<bool> mRedrawAsked{false};
    // Lets a redraw asked for from another thread find the view gone.
    std::shared_ptr<std::atomic<KXMicrophoneView*>> mSelf;
};
