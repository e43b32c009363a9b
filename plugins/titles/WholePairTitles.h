/*
 * Splits the work between a base style, which owns the order of the steps, and small hooks that
 * derived styles override. A request for information calls the timing hook and then UpdateParams;
 * a frame calls the timing hook, the pair hook, the subtitle hooks and finally AdjustTitles. The
 * positions are handed on from one hook to the next, so AdjustTitles sees what AdjustSubtitleY
 * returned.
 */
#pragma once
// Titles that show a whole pair at once and fade it in and out: centred
// (optionally at a picked point), every pair in turn, or drifting past each
// other. No per-effect record: every frame comes from the block and the
// settings.
#include "plugins/titles/Title.h"

class NonFrameTitle : public Title {
public:
    using Title::EffectGetInfo;
    std::int32_t EffectGetInfo(short index, _PluginParams* params) override;
    std::int32_t EffectBegin(_PluginParams*) override { return kRKPluginResultSuccess; }
    std::int32_t EffectDrive(_PluginParams* params) override;
    std::int32_t EffectEnd(_PluginParams*) override { return kRKPluginResultSuccess; }

    virtual void UpdateParams(const _RKPluginTitleInfo* info, _PluginParams* params);
    // Gives the length of one pair, not of the whole title. EffectDrive passes null for both frame
    // counts, so an override must not write through them unchecked.
    virtual std::int16_t ComputeDurationOneTitle(float speed, float hangTime, _PluginParams* params,
                                                 const _RKPluginTitleInfo* info, std::int32_t* motionFrames,
                                                 std::int32_t* pauseFrames);
    // Affects only how the subtitle is measured; the drawing call gets 2.0 for both lines whatever
    // this returns.
    virtual float GetSubtitleShadow() { return 0.0f; }
    virtual double AdjustSubtitleY(std::int32_t height, double subtitleY, double titleY, Rect subtitleBounds,
                                   _PluginParams* params);
    // Takes whole pairs off frame and counts them in pairIndex. The base leaves both alone, so
    // such a style stays on its first pair.
    virtual void IncrementPairIndex(std::int32_t* frame, std::int16_t framesPerPair, std::int16_t* pairIndex);
    virtual void AdjustTitles(_PluginParams* params, const _RKPluginTitleInfo* info, double* titleX, double* titleY,
                              double* subtitleX, double* subtitleY, float scale, float speed, Rect titleBounds,
                              Rect subtitleBounds, float titleSize);
    // The size at which the line fits, in pixels, at most 150.
    float ComputeTextSize(_PluginParams* params, const _RKPluginTitleInfo* info, const unsigned char* text);
};

class Centered : public NonFrameTitle {
public:
    void UpdateParams(const _RKPluginTitleInfo* info, _PluginParams* params) override;
    float GetSubtitleShadow() override { return 2.0f; }
    double AdjustSubtitleY(std::int32_t height, double subtitleY, double titleY, Rect subtitleBounds,
                           _PluginParams* params) override;
    void AdjustTitles(_PluginParams* params, const _RKPluginTitleInfo* info, double* titleX, double* titleY,
                      double* subtitleX, double* subtitleY, float scale, float speed, Rect titleBounds,
                      Rect subtitleBounds, float titleSize) override;
};

// Keeps the placement of Centered and changes only the timing and the choice of pair.
class CenteredMultiple : public Centered {
public:
    void UpdateParams(const _RKPluginTitleInfo* info, _PluginParams* params) override;
    void IncrementPairIndex(std::int32_t* frame, std::int16_t framesPerPair, std::int16_t* pairIndex) override;
};

// Uses its own length formula and moves the lines in AdjustTitles, keeping the base's default
// subtitle position.
class Drifting : public NonFrameTitle {
public:
    void UpdateParams(const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int16_t ComputeDurationOneTitle(float speed, float hangTime, _PluginParams* params,
                                         const _RKPluginTitleInfo* info, std::int32_t* motionFrames,
                                         std::int32_t* pauseFrames) override;
    void AdjustTitles(_PluginParams* params, const _RKPluginTitleInfo* info, double* titleX, double* titleY,
                      double* subtitleX, double* subtitleY, float scale, float speed, Rect titleBounds,
                      Rect subtitleBounds, float titleSize) override;
};
