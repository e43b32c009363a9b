/*
 * Converts slider positions to and from durations, frame counts and playback rates, keeps slider
 * values per effect, and prepares title text for storage. The free functions depend on their
 * arguments alone; the one piece of state is the map inside KXEffectSliderMemory.
 */
#include "panes/KXPaneValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

constexpr float kLongestSeconds = 10.0f;

// Makes an odd count even, downwards up to 149 and upwards above it: 149 gives 148, 151 gives 152.
int32_t EvenFadeIn(int32_t frames)
{
    if (frames % 2 == 0)
        return frames;
    return frames <= 149 ? frames - 1 : frames + 1;
}

} // namespace

// With a minimum of 0.04 seconds, the slider's middle gives 0.04 + 0.5 * 9.96 = 5.02 seconds.
float KXTransitionSecondsForSlider(float value, float minSeconds)
{
    return minSeconds + value * (kLongestSeconds - minSeconds);
}

float KXTransitionSliderForSeconds(float seconds, float minSeconds)
{
    return KXFractionOfRange(seconds, minSeconds, kLongestSeconds);
}

// At 25 frames a second the full span is 250 frames, so 125 frames give 0.5. One extra frame is
// let through: 251 gives 1.004, or -0.004 when inverted, so the result can lie just outside 0..1.
// On false, value is not written.
bool KXSliderValueForFrames(int32_t frames, double rate, bool invert, float* value)
{
    if (frames < 0 || rate <= 0 || frames > kLongestSeconds * rate + 1)
        return false;
    const float share = static_cast<float>(frames / (kLongestSeconds * rate));
    *value = invert ? 1.0f - share : share;
    return true;
}

int32_t KXFadeInFramesForSlider(float value, double rate)
{
    return EvenFadeIn(static_cast<int32_t>(std::trunc(kLongestSeconds * value * rate)));
}

// Odd counts go up here, unlike the fade-in. At 0.5 and 25 frames a second both start from 125,
// but this returns 126 and the fade-in 124.
int32_t KXFadeOutFramesForSlider(float value, double rate)
{
    const auto frames = static_cast<int32_t>(std::trunc(kLongestSeconds * (1.0 - value) * rate));
    return frames % 2 == 0 ? frames : frames + 1;
}

// A slider at 4 gives 1 / 5 = 0.2, one at -4 gives 1 + 4 = 5, and 0 gives normal speed. Both
// formulas meet at 1, so there is no jump around the middle.
float KXSpeedPreviewRate(float slider, bool reverse)
{
    float rate = 1.0f;
    if (slider > 0)
        rate = 1.0f / (1.0f + slider);
    else if (slider < 0)
        rate = 1.0f - slider;
    return reverse ? -rate : rate;
}

float KXFractionOfRange(float seconds, float minSeconds, float maxSeconds)
{
    const float span = maxSeconds - minSeconds;
    // Written as a negated comparison so that a NaN span is refused along with zero and negative
    // ones.
    if (!(span > 0) || !std::isfinite(seconds))
        return 0.0f;
    return std::clamp((seconds - minSeconds) / span, 0.0f, 1.0f);
}

bool KXEffectSliderMemory::recall(std::string_view effect, RKPluginFilterInfo* settings) const
{
    const auto kept = mValues.find(effect);
    if (kept == mValues.end())
        return false;
    for (int i = 0; i < 3; ++i)
        settings->sliders[i] = kept->second.sliders[i];
    return true;
}

// The first call for an effect stores all its settings, whatever the index. Later calls change
// just the named slider, so the other two keep their earlier values even if settings differs; an
// index outside 0..2 then changes nothing.
void KXEffectSliderMemory::remember(std::string_view effect, int32_t sliderIndex, const RKPluginFilterInfo& settings)
{
    const auto kept = mValues.find(effect);
    if (kept == mValues.end()) {
        mValues.emplace(std::string(effect), settings);
        return;
    }
    if (sliderIndex >= 0 && sliderIndex < 3)
        kept->second.sliders[sliderIndex] = settings.sliders[sliderIndex];
}

// Nothing is put between joined lines, but blanks at the end of a line survive: "Big" and "Day" on
// two lines give "BigDay", while "Big " and "Day" give "Big Day".
std::string KXJoinTitleLines(std::string_view text, size_t limit)
{
    std::string joined;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) != 0))
            ++at;
        const size_t end = text.find_first_of("\r\n", at);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        joined.append(text.substr(at, stop - at));
        at = stop;
    }
    // Has to come before limit - 1, which would wrap round to a huge size for 0.
    if (limit == 0)
        return {};
    // With the default limit of 255, at most 254 bytes stay. The byte at cut is the first one
    // dropped; while it is a UTF-8 continuation byte the cut moves back, so no character is split.
    if (joined.size() > limit - 1) {
        size_t cut = limit - 1;
        // Back to the first byte of the character that does not fit.
        while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80)
            --cut;
        joined.resize(cut);
    }
    return joined;
}

std::string KXTextBlockForStorage(std::string_view text)
{
    std::string block(text);
    std::replace(block.begin(), block.end(), '\n', '\r');
    return block;
}
