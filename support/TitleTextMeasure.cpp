#include "support/TitleTextMeasure.h"

#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::int16_t kTitleMeasureSize = 24;
constexpr int kProportionalAttempts = 5;

std::int16_t roundedSize(float size) {
    return static_cast<std::int16_t>(size + 0.5f);
}

// The lowest point of the text's glyphs in the current port's font and size.
std::int16_t CalculateBaselineShift(const unsigned char* text) {
    std::int16_t yMax = 0, yMin = 0;
    OutlineMetrics(text[0], text + 1, Point{1, 1}, Point{1, 1}, &yMax, &yMin, nullptr, nullptr, nullptr);
    return yMin;
}

// Puts the current port's font and size back when it goes.
class SavedPortText {
public:
    SavedPortText() {
        GetPort(&mPort);
        mFont = GetPortTextFont(mPort);
        mSize = GetPortTextSize(mPort);
    }
    ~SavedPortText() {
        if (!mPort)
            return;
        TextFont(mFont);
        TextSize(mSize);
    }
    SavedPortText(const SavedPortText&) = delete;
    SavedPortText& operator=(const SavedPortText&) = delete;

private:
    CGrafPtr mPort = nullptr;
    std::int16_t mFont = 0;
    std::int16_t mSize = 0;
};

// The host's width of a zero-terminated string in the current font and size.
// The host's conversions work in place and keep at most 255 bytes, so they
// work on a copy: the caller's string stays whole.
float hostWidth(const _RKProcs& procs, const char* text) {
    char buffer[256];
    std::strncpy(buffer, text, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    procs.cToPString(buffer);
    const float width = procs.textWidth(reinterpret_cast<const unsigned char*>(buffer));
    procs.pToCString(reinterpret_cast<unsigned char*>(buffer));
    return width;
}

} // namespace

std::int16_t StringLength(const char* text, std::int16_t fontNumber) {
    if (!text)
        return 0;
    const ScriptCode script = FontToScript(fontNumber);
    std::int32_t count = 0;
    for (std::int32_t i = 0; text[i] != '\0' && count < std::numeric_limits<std::int16_t>::max(); ++i) {
        // Offsets past 16 bits are classified from the byte itself.
        const char* at = text + i;
        const std::int16_t type = CharacterByteType(at, 0, script);
        if (type == smSingleByte || type == smFirstByte)
            ++count;
    }
    return static_cast<std::int16_t>(count);
}

std::int16_t CalculateTextSize(const _RKProcs* procs, const unsigned char* text, std::int16_t, float startSize,
                               std::int16_t maxWidth, std::int16_t& baselineShift) {
    auto measure = [&](float size) { return procs->textWidthInFont(text, roundedSize(size)); };
    const float limit = maxWidth;
    float size = startSize;
    float width = measure(startSize);
    if (width > limit) {
        for (int attempt = 0; attempt < kProportionalAttempts; ++attempt) {
            size = startSize * (limit / width) - 0.5f;
            width = measure(size);
            if (width <= limit)
                break;
        }
        // Climb one point at a time to the largest size that fits. Widths at
        // or above the start size were too wide, so a host whose widths do
        // not grow with the size cannot keep it climbing for ever.
        do {
            width = measure(size);
            if (width <= limit)
                size += 1;
        } while (width < limit && size < startSize + 1);
        size -= 1;
    }
    const std::int16_t result = roundedSize(size);
    TextSize(result);
    baselineShift = CalculateBaselineShift(text);
    return result;
}

void FindLongestTitleInfo(const _RKProcs* procs, const _RKPluginTitleInfo* titleInfo, std::int32_t& widestTitle,
                          std::int32_t& widestSubtitle, std::int32_t& widestPair) {
    widestTitle = widestSubtitle = widestPair = 0;
    // Without a callback table or pairs there is nothing to measure.
    if (!procs || !titleInfo || (titleInfo->pairCount > 0 && !titleInfo->pairs))
        return;
    SavedPortText saved;
    TextFont(titleInfo->fontID);
    TextSize(kTitleMeasureSize);
    float titleWidth = 0, subtitleWidth = 0;
    float bestTitle = 0, bestSubtitle = 0, bestPair = 0;
    for (std::int32_t i = 0; i < titleInfo->pairCount; ++i) {
        const RKTitlePair& pair = titleInfo->pairs[i];
        // A missing title or subtitle keeps the width measured last.
        if (pair.title)
            titleWidth = hostWidth(*procs, pair.title);
        if (pair.subTitle)
            subtitleWidth = hostWidth(*procs, pair.subTitle);
        if (titleWidth > bestTitle) {
            bestTitle = titleWidth;
            widestTitle = i;
        }
        if (subtitleWidth > bestSubtitle) {
            bestSubtitle = subtitleWidth;
            widestSubtitle = i;
        }
        if (titleWidth + subtitleWidth > bestPair) {
            bestPair = titleWidth + subtitleWidth;
            widestPair = i;
        }
    }
}
