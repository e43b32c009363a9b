/*
 * Turns numeric settings into readable names and writes the settings of a run to the client's log
 * at level 2. The four name functions map codes they do not know to a fixed text, so a bad setting
 * still prints. dumpSettings sets requested values beside those the engine context holds, which is
 * why setUp calls it last, when the context has been filled, checked and adjusted.
 */
#include <string>

#include "encoder/run/EncoderImpl.h"

namespace M2V {

const char* StreamTypeName(uint32_t type) {
    static const char* const kNames[] = {
        "MPEG-1 Video Elementary", "MPEG-1 Systems",      "MPEG-2 Video Elementary",
        "MPEG-2 Transport",        "MPEG-1 Layer II Audio", "JVC HDV Elementary",
        "JVC HDV Transport",       "SONY HDV Elementary", "SONY HDV Transport"};
    // The limit matches the nine names; a larger type must not index the table.
    return type <= 8 ? kNames[type] : "<error>";
}

const char* VideoFormatName(uint32_t format) {
    // The known codes have gaps, so values such as 3 or 4 fall to the error text.
    switch (format) {
    case 0: return "Component";
    case 1: return "PAL / Rec. ITU-R BT.470)";
    case 2: return "NTSC / SMPTE 170M";
    case 5: return "Unspecified";
    case 16: return "Component / Rec. ITU-R BT.709";
    default: return "<error>";
    }
}

const char* FrameRateName(uint32_t index) {
    static const char* const kNames[] = {"<unspecified>", "23_976", "24", "25", "29_97", "30", "50", "59_94", "60"};
    // Codes above 8 share the text of code 0, so an invalid rate prints as unspecified.
    return kNames[index <= 8 ? index : 0];
}

const char* AspectRatioName(uint32_t aspect) {
    static const char* const kNames[] = {"<error>", "square-pixel", "4:3 DAR", "16:9 DAR"};
    return kNames[aspect <= 3 ? aspect : 0];
}

void MPEG2EncoderImpl::dumpSettings() {
    const M2X::EncoderContext& c = ctx();
    const EncoderSettings& s = settings;
    // For multiplexed stream types this is already the multiplexing client, since setUp exchanges
    // the pointer before it calls the dump.
    MPEG2EncoderClient& out = *client;
    static const char* const kPasses[] = {"1 of 1", "1 of 2", " 2 of 2"};
    out.log(2, "MPEG-2 Encoder Settings (v%s):\n", "416");
    out.log(2, "    Pass:               %s\n", kPasses[c.whichPass <= 2 ? c.whichPass : 0]);
    out.log(2, "    Frames:             %d\n", int(c.totalFrames));
    out.log(2, "    Stream Type:        %s\n", StreamTypeName(s.streamType));
    out.log(2, "    Video Format:       %s\n", VideoFormatName(s.videoFormat));
    // Both sizes are printed when the engine's picture size differs from the requested one.
    if (s.width == c.horizontalSize && s.height == c.verticalSize)
        out.log(2, "    Frame Dimensions:   %dx%d\n", int(s.width), int(s.height));
    else
        out.log(2, "    Frame Dimensions:   %dx%d requested, using %dx%d\n", int(s.width), int(s.height),
                int(c.horizontalSize), int(c.verticalSize));
    out.log(2, "    Frame Rate:         %s requested (using %f)\n", FrameRateName(s.frameRateIndex), c.frameRate);
    if (s.pulldownFrom != 0) out.log(2, "    Pulldown From:     %s\n", FrameRateName(s.pulldownFrom));
    // A code out of range is turned into 0 before the comparison, so 7 is treated and named like
    // 0, as an error.
    const uint32_t aspect = s.aspectRatio <= 3 ? s.aspectRatio : 0;
    if (aspect == c.aspectRatioCode)
        out.log(2, "    Aspect Ratio:       %s\n", AspectRatioName(aspect));
    else
        out.log(2, "    Aspect Ratio:       %s requested (using 0x%x)\n", AspectRatioName(aspect),
                unsigned(c.aspectRatioCode));
    const TimeCode& t = s.startTimeCode;
    // A semicolon before the picture number is the usual sign of drop-frame time code.
    out.log(2, "    Start Time Code:    %02d:%02d:%02d%c%02d\n", int(t.hours), int(t.minutes), int(t.seconds),
            t.dropFrame ? ';' : ':', int(t.pictures));
    out.log(2, "    Partial Sequence:   %s\n", s.partialSequence ? "Yes" : "No");
    out.log(2, "    Bit Rate:           %.1f (max=%.1f, accuracy=%.2f)\n", c.avgBitRate, c.maxBitRate, c.accuracy);
    out.log(2, "    GOP Pattern:        %d/%d %s %s\n", int(s.gopSize), int(s.anchorSpacing),
            s.closedGop ? "closed" : "open", s.leadingBPictures ? "BBI" : "");
    out.log(2, "    Motion Estimation:  -e%d%s -E%d\n", int(c.meSearchE), c.meFlag ? "s" : "", int(c.meSearchBigE));
    out.log(2, "    Rate Control:       -w%d\n", int(c.rateCtlMode));
    out.log(2, "    Filter:             %d,%d\n", int(c.filterA), int(c.filterB));
    out.log(2, "    Features:           0x%x\n", unsigned(c.features));
    // The number of markers has no fixed limit, so the line grows in a string: markers at 0 and
    // 300 print as { 0 300 }.
    if (!markers.markers.empty()) {
        std::string line = "    I-Frame Markers:      { ";
        for (const M2X::ChapterMarker& m : markers.markers) line += std::to_string(int(m.frame)) + " ";
        line += "}\n";
        out.log(2, "%s", line.c_str());
    }
    const uint32_t type = s.streamType;
    // These are the multiplexed types, which carry sound beside the picture, and type 4, which is
    // sound alone.
    if (type == 1 || type == 3 || type == 4 || type == 6 || type == 8) {
        const char* channels = s.audioChannels == 1 ? "mono" : s.audioChannels == 2 ? "stereo" : "<error>";
        out.log(2, "    Audio:              %ld Hz %s, %d bps\n", long(s.audioSampleRate), channels,
                int(s.audioBitRate));
    }
}

}  // namespace M2V
