#pragma once
// Plug-in frame records: one video frame carried between the host and a
// plug-in as a picture in an offscreen world and as the frame's DV data, with
// the conversions between the two, the rendered frame's audio and the test
// whether a render works on DV data directly.
#include "core/RKListItem.h"
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSSampleDescriptions.h"

#include <cstdint>

struct _RKClip;
struct _PluginRec;
struct RKEffectRecord;
struct RKSoundOutput;

// What a frame record holds: 1 DV data only (or cleared), 2 picture and DV
// data agree, 3 handed out by getFrame (the picture may change).
enum : std::int16_t {
    kRKPluginFrameDVOnly = 1,
    kRKPluginFrameInSync = 2,
    kRKPluginFramePictureNewer = 3,
};

inline constexpr std::uint32_t kRKPluginFrameTag = 0x636F6F6B; // "cook"

struct RKPluginFrame : _RKListBaseItem {
    _RKClip* clip;                       // the source clip (not owned); none for the scratch record
    std::uint8_t* dvData;                // one frame of the project format (owned)
    GWorldPtr world;                     // the picture (owned)
    Rect bounds;                         // (0, 0, height, width)
    std::uint8_t formatID;               // the project's format when the record was made
    std::int16_t state;
    ImageSequence decompressSequence;    // begun on the first decompression, kept
    ImageDescriptionHandle decompressDesc;
    CodecFlags decompressFlags;          // the codec's output flags of the last decompression
    ImageSequence compressSequence;      // none: every compression is one call
    ImageDescriptionHandle compressDesc; // filled by every compression
    std::uint32_t tag;                   // "cook"
};

// A record of width × height pixels at the depth, with its DV buffer and two
// image descriptions of the project format. Failures free what was made.
RKPluginFrame* RKNewPluginFrame(std::int16_t width, std::int16_t height, std::int16_t depth);
void RKEnsurePluginFrameBuffer(RKPluginFrame* frame);
void RKFreePluginFrameBuffer(RKPluginFrame* frame);
// A missing record or one without its tag throws failure mode 16 and frees
// nothing.
void RKDisposePluginFrame(RKPluginFrame* frame);
// Picture → DV data.
void RKCompressPluginFrame(RKPluginFrame* frame, bool highQuality);
// DV data → picture; quality 0 normal, 1 and 2 high; single field decodes one
// field. The current port and device are as they were afterwards.
void RKDecompressPluginFrame(RKPluginFrame* frame, std::int16_t quality, bool singleField);
// Writes the output frame's audio: the sound output's mix when the plug-in
// handed source frames back in this step, else silence; the count restarts.
void RKWriteRenderedFrameAudio(RKPluginFrame* frame, RKEffectRecord* effect, RKSoundOutput* output);
// A DV project ('dvc ' or 'dvcp') and not the built-in speed effect.
bool RKUsesDVFramesDirectly(const _PluginRec* plugin);
// The clip carries the built-in speed effect: its frames are not the DV data
// of its file.
bool RKClipHasSpeedEffect(const _RKClip* clip);
