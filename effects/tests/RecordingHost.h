#pragma once
// A host for plug-in tests that records every callback a plug-in makes:
// text measured and drawn, rectangles painted, frames fetched and handed
// back. Drawing, painting and memory go on to the real host's table, so the
// destination world shows what the plug-in drew; title settings, frames and
// the project's format come from the test. Widths may be taken from a plain
// rule (half the size per character) so that fitted sizes are known.
#include "support/PluginInterface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RecordedCall {
    std::string slot;      // "drawText", "measureText", "paintRect", "getFrame", "putFrame", ...
    std::string text;      // the text drawn or measured
    float size = 0, x = 0, y = 0, shadowX = 0, shadowY = 0;
    int opacity = 0, mode = 0;
    RKPluginColor color{};
    bool shadowColorGiven = false;
    RKPluginColor shadowColor{};
    RKPluginRect rect{};
    std::int32_t frame = 0, level = 0, quality = 0, which = 0;
};

class RecordingHost {
public:
    RecordingHost(int width = 640, int height = 480);
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    _PluginParams params{};
    _RKPluginTitleInfo info{};
    std::vector<RecordedCall> calls;
    bool plainWidths = false;     // widths = characters * size / 2
    bool recordOnly = false;      // text and rectangles are recorded, not drawn
    RKPluginTransitionInfo transition{0.5f, 3};
    std::uint8_t standard = 1;    // answered by getFormatInfo, with the format's size
    std::int16_t formatWidth = 720, formatHeight = 480;
    std::int16_t frameLevel = 255; // the clip level getFrame answers
    // Fills the pixels of a fetched frame (the source pattern when unset).
    std::function<void(std::int32_t frame, std::uint32_t* pixels, int width, int height, std::ptrdiff_t rowBytes)>
        frameSource;
    std::int32_t failSlotResult = 0;
    std::string failSlot;         // a slot that answers failSlotResult

    void setPairs(const std::vector<std::pair<const char*, const char*>>& pairs);
    void setBlock(const std::string& text);
    // The entry of a loaded plug-in.
    void setEntry(RKPluginMain entry) { mEntry = entry; }
    std::int32_t send(short index, std::uint8_t message);
    // Begin, drive the frame, end; the drive's result (begin's when it fails).
    std::int32_t render(short index, std::int32_t frameOffset, std::int32_t frameCount);
    std::vector<RecordedCall> drawn() const; // the drawText calls
    std::vector<RecordedCall> of(const std::string& slot) const;
    // The destination's pixels, 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const;
    // Fills the destination with the source frame's pattern.
    void clear(std::uint32_t colour);
    // Pixels that differ from the source pattern or the colour the world was cleared to.
    int changedPixels(std::uint32_t background) const;
    // Saves the destination as a PNG; false when that failed.
    bool savePNG(const std::string& path) const;
    static std::uint32_t SourcePattern(int x, int y);
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    void* world() const { return mWorld; }

private:
    int mWidth, mHeight;
    void* mWorld = nullptr;
    RKPluginMain mEntry = nullptr;
    _RKProcs mProcs{};
    std::vector<std::string> mStrings;
    std::vector<RKTitlePair> mPairs;
    std::string mBlock;
};
