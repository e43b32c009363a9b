/*
 * Shows progress on a Qt progress bar. The setters here and the two animation calls only record
 * new state and then call sync, which sets up the bar from the fields together, so no setter
 * touches the bar itself.
 */
#include "platform/loom/views/LMProgressIndicator.h"

#include "platform/loom/views/internal/ViewPrivate.h"

#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBarSteps = 10000;

QProgressBar* barOf(const LMProgressIndicator* view)
{
    return dynamic_cast<QProgressBar*>(LMWidgetOfView(view));
}

} // namespace

LMProgressIndicator::LMProgressIndicator(LMRect frame) : LMView(frame, new BridgedWidget<QProgressBar>())
{
    barOf(this)->setTextVisible(false);
    sync();
}

void LMProgressIndicator::setDoubleValue(double value)
{
    // NaN would pass through std::clamp unchanged and has no meaningful rounding to an integer, so
    // the minimum stands in for it.
    mValue = std::isnan(value) ? mMin : value;
    sync();
}

void LMProgressIndicator::setMinValue(double value)
{
    mMin = value;
    sync();
}

void LMProgressIndicator::setMaxValue(double value)
{
    mMax = value;
    sync();
}

void LMProgressIndicator::setIndeterminate(bool indeterminate)
{
    mIndeterminate = indeterminate;
    sync();
}

void LMProgressIndicator::startAnimation(LMObject*)
{
    mAnimating = true;
    sync();
}

void LMProgressIndicator::stopAnimation(LMObject*)
{
    mAnimating = false;
    sync();
}

void LMProgressIndicator::sync()
{
    QProgressBar* bar = barOf(this);
    if (!bar)
        return;
    if (mIndeterminate) {
        // Qt animates a bar whose range is empty; a stopped one stands still.
        if (mAnimating)
            bar->setRange(0, 0);
        else {
            bar->setRange(0, 1);
            bar->setValue(0);
        }
        return;
    }
    bar->setRange(0, kBarSteps);
    const double span = mMax - mMin;
    // With minimum 0, maximum 200 and value 50 the share is 0.25, which is step 2500 of 10000. An
    // empty or reversed range gives 0.
    const double share = span > 0 ? std::clamp((mValue - mMin) / span, 0.0, 1.0) : 0.0;
    bar->setValue(static_cast<int>(std::lround(share * kBarSteps)));
}
