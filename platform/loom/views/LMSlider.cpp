/*
 * Maps a double value onto a Qt slider that counts in whole steps. mValue is the value that
 * counts: setters change it and push it to the widget through syncWidget, while the user's moves
 * come back through widgetMoved and widgetReleased. Whether the action is sent during the move or
 * at its end depends on isContinuous.
 */
#include "platform/loom/views/LMSlider.h"

#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QSlider>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Qt's slider counts in whole steps: this many across the range.
constexpr int kSliderSteps = 100000;

// Null when the view's widget isn't a QSlider, so callers outside the constructor check it.
QSlider* sliderOf(const LMSlider* slider)
{
    return dynamic_cast<QSlider*>(LMWidgetOfView(slider));
}

} // namespace

LMSlider::LMSlider(LMRect frame) : LMControl(frame, new BridgedWidget<QSlider>(Qt::Horizontal))
{
    mTracksMouse = true;
    QSlider* slider = sliderOf(this);
    slider->setRange(0, kSliderSteps);
    slider->setFocusPolicy(Qt::TabFocus);
    slider->setOrientation(isVertical() ? Qt::Vertical : Qt::Horizontal);
    QObject::connect(slider, &QSlider::sliderMoved, [this](int position) {
        // The action may drop the last reference to the slider; this one keeps it alive until the
        // handler returns.
        LMRef<LMSlider> keep(this);
        widgetMoved(position);
    });
    QObject::connect(slider, &QSlider::sliderReleased, [this] {
        LMRef<LMSlider> keep(this);
        widgetReleased();
    });
    // Qt emits this with sliderPosition already moved but value not yet, so the position is what
    // is read. With no thumb held there will be no release signal, so the move is finished here.
    QObject::connect(slider, &QSlider::actionTriggered, [this, slider](int action) {
        // Page and step moves from a click on the groove or the keys.
        if (action == QAbstractSlider::SliderMove || mSyncing)
            return;
        LMRef<LMSlider> keep(this);
        widgetMoved(slider->sliderPosition());
        if (!slider->isSliderDown())
            widgetReleased();
    });
    syncWidget();
}

void LMSlider::setMinValue(double value)
{
    mMin = value;
    // The limits are sorted because the minimum may pass the maximum for a moment. Going from 0..1
    // to 5..10 with the value 0, the new minimum gives 1 and the new maximum then gives 5.
    mValue = std::clamp(mValue, std::min(mMin, mMax), std::max(mMin, mMax));
    syncWidget();
}

void LMSlider::setMaxValue(double value)
{
    mMax = value;
    mValue = std::clamp(mValue, std::min(mMin, mMax), std::max(mMin, mMax));
    syncWidget();
}

bool LMSlider::isVertical() const
{
    return frame().size.height > frame().size.width;
}

void LMSlider::setNumberOfTickMarks(int32_t count)
{
    mTicks = std::max(0, count);
    if (QSlider* slider = sliderOf(this)) {
        slider->setTickPosition(mTicks > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
        // Five marks have four gaps, so the interval is 25000 steps.
        slider->setTickInterval(mTicks > 1 ? kSliderSteps / (mTicks - 1) : 0);
    }
}

double LMSlider::tickMarkValueAtIndex(int32_t index) const
{
    if (mTicks <= 1)
        return mMin;
    return mMin + (mMax - mMin) * index / (mTicks - 1);
}

// Rounds to the nearest mark: with five marks from 0 to 1, 0.6 lies at index 2.4 and gives 0.5.
// Values beyond the ends get the end marks.
double LMSlider::closestTickMarkValueToValue(double value) const
{
    if (mTicks <= 0)
        return value;
    if (mTicks == 1 || mMax == mMin)
        return mMin;
    double index = std::round((value - mMin) / (mMax - mMin) * (mTicks - 1));
    index = std::clamp(index, 0.0, double(mTicks - 1));
    return tickMarkValueAtIndex(static_cast<int32_t>(index));
}

LMRef<LMObject> LMSlider::objectValue() const
{
    return LMNumber::numberWithDouble(mValue);
}

// Takes a number or a string that starts with one; anything else counts as 0. The value isn't
// moved to a tick mark, and no action is sent.
void LMSlider::setObjectValue(const LMObject* value)
{
    double v = 0;
    if (auto* number = LMCast<LMNumber>(value))
        v = number->doubleValue();
    else if (auto* string = LMCast<LMString>(value))
        std::from_chars(string->utf8().data(), string->utf8().data() + string->utf8().size(), v);
    // std::clamp would let NaN through, as its comparisons with NaN are false.
    if (std::isnan(v))
        v = mMin;
    mValue = std::clamp(v, std::min(mMin, mMax), std::max(mMin, mMax));
    syncWidget();
}

void LMSlider::setFrame(LMRect frame)
{
    LMControl::setFrame(frame);
    if (QSlider* slider = sliderOf(this))
        slider->setOrientation(isVertical() ? Qt::Vertical : Qt::Horizontal);
}

void LMSlider::syncWidget()
{
    QSlider* slider = sliderOf(this);
    if (!slider)
        return;
    mSyncing = true;
    const double span = mMax - mMin;
    // From 0 to 10, the value 2.5 becomes step 25000. An empty range has no scale to divide by and
    // uses step 0.
    const int position = span != 0 ? static_cast<int>(std::lround((mValue - mMin) / span * kSliderSteps)) : 0;
    slider->setValue(std::clamp(position, 0, kSliderSteps));
    mSyncing = false;
}

// Leaves the widget alone, so the thumb follows the mouse even while the value jumps from mark to
// mark; widgetReleased then puts the thumb on the mark.
void LMSlider::widgetMoved(int position)
{
    double value = mMin + (mMax - mMin) * position / kSliderSteps;
    if (mTicksOnly)
        value = closestTickMarkValueToValue(value);
    mValue = value;
    if (isContinuous())
        userChangedValue();
}

void LMSlider::widgetReleased()
{
    syncWidget();
    if (!isContinuous())
        userChangedValue();
}
