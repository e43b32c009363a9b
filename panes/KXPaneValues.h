#pragma once
// The numbers behind the plug-in panes' controls: slider positions and the
// durations, fades and speeds they stand for, the effects' slider memory,
// and the texts the titles pane stores.
#include "support/PluginInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Transition durations: the slider's 0 is one frame (minSeconds), its 1 is
// 10 seconds.
float KXTransitionSecondsForSlider(float value, float minSeconds);
float KXTransitionSliderForSeconds(float seconds, float minSeconds);

// A slider spanning 0 to 10 seconds set from frames at the rate: false (the
// slider keeps its value) for a negative count or one above 10 × rate + 1.
bool KXSliderValueForFrames(int32_t frames, double rate, bool invert, float* value);

// The fades: the fade-in slider's v is v × 10 seconds, the fade-out
// slider's v is (1 − v) × 10 seconds; the frames are even.
int32_t KXFadeInFramesForSlider(float value, double rate);
int32_t KXFadeOutFramesForSlider(float value, double rate);

// The speed effect: slider −4 (five times faster) to 4 (five times slower);
// the rate negated when reversed.
float KXSpeedPreviewRate(float slider, bool reverse);

// A typed duration's place between a style's least and greatest duration,
// clamped to 0..1; 0 when the range is a single value (or none).
float KXFractionOfRange(float seconds, float minSeconds, float maxSeconds);

// The slider values last set for each effect, by the effect's menu name.
class KXEffectSliderMemory {
public:
    // The remembered values into settings; false when none are kept.
    bool recall(std::string_view effect, RKPluginFilterInfo* settings) const;
    // Slider index 0..2 of the settings kept for the effect; an effect not
    // kept yet keeps a copy of all the settings.
    void remember(std::string_view effect, int32_t sliderIndex, const RKPluginFilterInfo& settings);

private:
    std::map<std::string, RKPluginFilterInfo, std::less<>> mValues;
};

// A title or subtitle as typed, its lines joined (white space and line
// breaks before each line dropped) and cut at a character boundary to fit
// limit − 1 bytes of UTF-8.
std::string KXJoinTitleLines(std::string_view text, size_t limit = 255);
// A text block as stored: its line feeds as carriage returns.
std::string KXTextBlockForStorage(std::string_view text);
