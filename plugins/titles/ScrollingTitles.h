/*
 * Declares the classes that size, time and draw these titles. Scrolling takes the host's calls,
 * opens the settings and hands the frame size to the style's GetInfoUpdateParams,
 * BeginUpdateParams or DriveUpdateParams. What the begin step works out is stored in a record on
 * params->privateData and read back for each frame, so begin has to succeed before anything is
 * drawn. Text sizes come from DesiredTextSize and MaxTextSize by way of ComputeTextSize, and
 * GetDelayAndComputeFrames lets a style put a stop into the movement that ComputeScrollPositions
 * calculates.
 */
#pragma once
// Titles that move text across or through the frame: the scrolling
// skeleton (clip frame underneath, then the style's drawing), the scroll
// positions, the family's text-size fitting and the widest pair, and the
// styles on it: rolling credits, the scrolling title, the stripe, the
// scrolling text block and the typewriters.
#include "plugins/titles/FrameTitle.h"
#include "plugins/titles/TitleText.h"

class TitleBlockLayout;

// Lives in cleared memory from the host's allocator, and no constructor runs on it. New members
// must therefore be plain data for which zero bytes are a valid start.
struct _ScrollData {
    TitlePString titleText;
    TitlePString subtitleText;
    // Widths at the final sizes, cut to whole pixels. ComputeScrollPositions uses them to centre
    // the lines and to start and end a sideways run outside the frame.
    std::int16_t titleWidth;
    std::int16_t subtitleWidth;
    // The text block's step from row to row, 1.75 times the size: a size of 20 gives 35.
    std::int16_t lineHeight;
    // Both sizes are already scaled to the frame height, so they hold only for the frame size
    // given to the begin step.
    float titleSize;
    float subtitleSize;
    // The four positions are worked out again for each frame and carry nothing over from the one
    // before.
    float titleX;
    float titleY;
    float subtitleX;
    float subtitleY;
    // For the scrolling title, the drop from title to subtitle; for the text block, the height of
    // all its rows. The upper end of a vertical run is raised by this much, so that the last line
    // leaves the frame too.
    float extent;
    // The frame at which the scrolling title stops, counted from the start of the effect.
    std::int32_t holdFrame;
    // The length of that stop in frames. The text block leaves it alone and reports a delay of 0
    // instead.
    std::int32_t delayFrames;
    // The text block laid out for this effect (the text-block title), made by
    // its first frame and freed at its end.
    TitleBlockLayout* layout;
};

// Another view of the same memory, which EffectBegin makes large enough for either struct. A style
// that keeps this one can't call ComputeScrollPositions, which would read the bytes as
// _ScrollData.
struct _TypewriterData {
    TitlePString titleText;
    TitlePString subtitleText;
    RKPluginColor foreColor;
    std::uint8_t overBlack;
    std::uint8_t tvSafe;
    std::int16_t charFrames;
    std::int16_t fontNumber;
    float fontSizeScale;
};

// Subclasses normally leave the three Effect calls alone and override the UpdateParams steps,
// which receive settings that are already open.
class Scrolling : public FrameTitle {
public:
    using Title::EffectGetInfo;
    std::int32_t EffectGetInfo(short index, _PluginParams* params) override;
    std::int32_t EffectBegin(_PluginParams* params) override;
    std::int32_t EffectDrive(_PluginParams* params) override;

    // The result code goes back to the host, and an error here hides any error from releasing the
    // settings.
    virtual std::int32_t GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                             _PluginParams* params);
    virtual std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                           const _RKPluginTitleInfo* info, _PluginParams* params);
    // Draws one frame and gives the settings back before it returns.
    virtual std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                           TitleSettings& settings, _PluginParams* params);
    // Returns a size in real pixels for one line of text. Scrolling's version also changes the
    // port's font, and neither it nor ScrollingTitle's looks at the direction.
    virtual float ComputeTextSize(std::int16_t fontNumber, std::uint8_t tvSafe, float factor, std::uint8_t direction,
                                  const unsigned char* text, std::int16_t width, std::int16_t height,
                                  _PluginParams* params);
    // The size at factor 1 in a frame 480 lines high. A style that uses ComputeTextSize must
    // override this and MaxTextSize, because a limit of 0 lets no positive size through.
    virtual float DesiredTextSize() { return 0; }
    virtual float MaxTextSize() { return 0; }
    // The delay is taken off the frame count to get the length of the run. The frame comes in as
    // the effect's current frame and goes out as the frame of movement, without the time spent
    // standing still.
    virtual void GetDelayAndComputeFrames(std::int32_t* delay, std::int32_t* frame, _PluginParams* params,
                                          _ScrollData* state);

    // The positions of the two lines for the block's frame; 0, or 3 without
    // a block, a length or a record.
    std::int32_t ComputeScrollPositions(std::uint8_t direction, _PluginParams* params, bool halfFrame);
    // The pair whose lines at 24 points are widest (summed, or the wider
    // line); the title's share of the sum.
    std::int16_t GetLongestTextPairIndex(_PluginParams* params, const _RKPluginTitleInfo* info, bool sum,
                                         float* titleShare);

protected:
    // The family's fit without choosing the font first.
    float FitTextSize(std::uint8_t tvSafe, float factor, const unsigned char* text, std::int16_t width,
                      std::int16_t height, _PluginParams* params);
};

class Rolling : public Scrolling {
public:
    std::int32_t GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                     _PluginParams* params) override;
    std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                   const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
    float DesiredTextSize() override { return 18; }
    float MaxTextSize() override { return 150; }

protected:
    // Both sizes from the widest pair, each line given its share of width.
    std::int32_t SizeRows(_ScrollData* state, std::int16_t height, const _RKPluginTitleInfo* info,
                          _PluginParams* params, std::int16_t pair, float titleWidth, float subtitleWidth);
};

// Replaces only the begin and drive steps; timing, text sizes and SizeRows come from Rolling.
class RollingCentered : public Rolling {
public:
    std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                   const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
};

// Of the styles declared here, this is the one that uses GetDelayAndComputeFrames to make the text
// stand still for a while.
class ScrollingTitle : public Scrolling {
public:
    std::int32_t GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                     _PluginParams* params) override;
    std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                   const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
    float ComputeTextSize(std::int16_t fontNumber, std::uint8_t tvSafe, float factor, std::uint8_t direction,
                          const unsigned char* text, std::int16_t width, std::int16_t height,
                          _PluginParams* params) override;
    float DesiredTextSize() override { return 32; }
    // The limit doesn't grow with the frame, so it takes effect early in large ones: at 1080 lines
    // and factor 1 the desired 32 scales to 72 and is cut to 64.
    float MaxTextSize() override { return 64; }
    void GetDelayAndComputeFrames(std::int32_t* delay, std::int32_t* frame, _PluginParams* params,
                                  _ScrollData* state) override;
};

// Uses the record for its text and sizes but has no movement, so it keeps the inherited delay
// handling.
class Stripe : public Scrolling {
public:
    std::int32_t GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                     _PluginParams* params) override;
    std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                   const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
    float DesiredTextSize() override { return 24; }
    float MaxTextSize() override { return 150; }
};

// The record here owns something, the laid-out text, which is why this style has an EffectEnd of
// its own.
class ScrollingBlock : public Scrolling {
public:
    std::int32_t EffectEnd(_PluginParams* params) override;
    std::int32_t GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                     _PluginParams* params) override;
    std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                   const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
    float DesiredTextSize() override { return 18; }
    float MaxTextSize() override { return 150; }
    void GetDelayAndComputeFrames(std::int32_t* delay, std::int32_t* frame, _PluginParams* params,
                                  _ScrollData* state) override;

private:
    // Info and begin both size the text through this call, so the duration reported and the rows
    // counted rest on the same size.
    float BlockTextSize(const _RKPluginTitleInfo* info, std::int16_t width, std::int16_t height, _PluginParams* params);
};

// Offers further virtual steps for the frame count, the text size and the line positions, so that
// a variant can change one of them without replacing the whole style.
class Typewriter : public Scrolling {
public:
    std::int32_t GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                     _PluginParams* params) override;
    std::int32_t BeginUpdateParams(void* state, std::int16_t width, std::int16_t height,
                                   const _RKPluginTitleInfo* info, _PluginParams* params) override;
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
    // The count is passed by pointer, so an override can change it in place.
    virtual void AdjustFrames(std::int16_t* frames, std::int16_t framesPerCharacter, std::int16_t characters);
    virtual float ComputeTargetSize(_PluginParams* params, std::uint8_t tvSafe, float factor,
                                    const _TypewriterData* data, std::int16_t width, std::int16_t height,
                                    float baseSize);
    virtual void AdjustForPointPicker(_PluginParams* params, float* titleY, float* subtitleY, float size,
                                      std::int16_t lineHeight, float scale);

protected:
    // Where and how large the two lines are drawn in this frame.
    struct Layout {
        float size, x, titleY, subtitleY;
    };
    bool Prepare(_PluginParams* params, const _TypewriterData* data, Layout& layout);
    std::int32_t Finish(_PluginParams* params, TitleSettings& settings, const _TypewriterData* data,
                        std::int32_t result);
};

// Takes over the drawing and the frame adjustment, while info, begin and the text size stay with
// Typewriter.
class VideoTerminal : public Typewriter {
public:
    std::int32_t DriveUpdateParams(void* state, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                   _PluginParams* params) override;
    void AdjustFrames(std::int16_t* frames, std::int16_t framesPerCharacter, std::int16_t characters) override;
};
