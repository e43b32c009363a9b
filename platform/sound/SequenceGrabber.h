#pragma once
// The sequence grabber: a component ('barg', maker 'vndr') that records the
// sound of an input device and the pictures of a camera into a movie file.
// A sound channel picks its input device by name (the default input device
// for an empty name); a video channel picks a camera (a video digitizer
// device) and its input, and draws the camera's pictures into the grabber's
// graphics world at its bounds while previewing. Recording writes a movie
// with a sound track of 16-bit big-endian samples at 48 kHz and a video
// track of pictures compressed with the channel's codec, one every frame
// time of the channel's frame rate, growing with each idle call, and made
// complete when the grabber stops. The component is registered when the
// library loads. Every call is made on one thread, the one that idles it.
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLTypes.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSCompressionSequences.h"

#include <string>
#include <vector>

inline constexpr OSType SeqGrabComponentType = FourCC("barg");
inline constexpr OSType SGSoundChannelType = FourCC("soun");
inline constexpr OSType SGVideoChannelType = FourCC("vide");
// Channel usage and data reference flags.
inline constexpr long seqGrabRecord = 1;
inline constexpr long seqGrabPreview = 2;
inline constexpr long seqGrabPlayDuringRecord = 8;
inline constexpr long seqGrabToDisk = 1;
inline constexpr long seqGrabAppendToFile = 8;
// Statuses: a recording reached its maximum time (the grabber stopped it),
// a grabber not ready for the call, no device of a channel's name.
inline constexpr OSErr kSGRecordTimeLimitErr = -9401;
inline constexpr OSErr kSGNotReadyErr = -9400;
inline constexpr OSErr kSGNoDeviceErr = -9405;
// The creator of the movie files the grabber writes.
inline constexpr OSType kSGMovieCreator = FourCC("TVOD");

using SeqGrabComponent = ComponentInstance;
struct SGChannelRecord;
using SGChannel = SGChannelRecord*;

// The recording data callback: called from SGIdle with each compressed
// picture the video channel adds to the movie (its bytes, their length,
// the offset in the file, the movie time of the picture).
using SGDataProcPtr = OSErr (*)(SGChannel channel, Ptr data, long length, long* offset, long channelRefCon,
                                TimeValue time, short writeType, long refCon);

// The devices a channel can use, with their inputs.
struct SGDeviceInput {
    std::string name;
    std::int16_t number = 0;
    bool available = true;
};
struct SGDevice {
    std::string name;
    bool available = true;
    std::vector<SGDeviceInput> inputs;
};
using SGDeviceList = std::vector<SGDevice>;

ComponentResult SGInitialize(SeqGrabComponent grabber);
ComponentResult SGNewChannel(SeqGrabComponent grabber, OSType channelType, SGChannel* channel);
ComponentResult SGDisposeChannel(SeqGrabComponent grabber, SGChannel channel);
// name: length-prefixed UTF-8, the input device's name.
ComponentResult SGSetSoundInputDriver(SGChannel channel, ConstStringPtr name);
ComponentResult SGSetChannelUsage(SGChannel channel, long usage);
// The channel's device by name (length-prefixed UTF-8), and its input.
ComponentResult SGSetChannelDevice(SGChannel channel, ConstStringPtr name);
ComponentResult SGSetChannelDeviceInput(SGChannel channel, short input);
// The devices of the channel's kind present now (video: the cameras; sound:
// the input devices).
ComponentResult SGGetChannelDeviceList(SGChannel channel, SGDeviceList* list);
// The port the grabber draws its preview into (a graphics world).
ComponentResult SGSetGWorld(SeqGrabComponent grabber, CGrafPtr port);
// The rectangle of the port the video channel draws into.
ComponentResult SGSetChannelBounds(SGChannel channel, const Rect* bounds);
ComponentResult SGGetChannelBounds(SGChannel channel, Rect* bounds);
// The camera's picture size (0, 0, 480, 640 until a picture has come).
ComponentResult SGGetSrcVideoBounds(SGChannel channel, Rect* bounds);
ComponentResult SGSetVideoCompressorType(SGChannel channel, OSType compressorType);
ComponentResult SGSetVideoCompressor(SGChannel channel, short depth, CompressorComponent compressor,
                                     CodecQ spatialQuality, CodecQ temporalQuality, long keyFrameRate);
// Frames a second of the recorded video (29.97 until set).
ComponentResult SGSetFrameRate(SGChannel channel, double framesPerSecond);
// 8.8 fixed-point playback volume of a sound channel.
ComponentResult SGSetChannelVolume(SGChannel channel, short volume);
// The image description of the recorded pictures (a new handle).
ComponentResult SGGetChannelSampleDescription(SGChannel channel, Handle description);
ComponentResult SGSetDataProc(SeqGrabComponent grabber, SGDataProcPtr proc, long refCon);
// Ticks (1/60 s) a recording may last; 0: no limit.
ComponentResult SGSetMaximumRecordTime(SeqGrabComponent grabber, unsigned long ticks);
ComponentResult SGStartPreview(SeqGrabComponent grabber);
ComponentResult SGPause(SeqGrabComponent grabber, std::uint8_t pause);
ComponentResult SGGetPause(SeqGrabComponent grabber, std::uint8_t* paused);
ComponentResult SGSetDataRef(SeqGrabComponent grabber, Handle dataRef, OSType dataRefType, long flags);
ComponentResult SGStartRecord(SeqGrabComponent grabber);
// Writes what arrived since the last call.
ComponentResult SGIdle(SeqGrabComponent grabber);
ComponentResult SGStop(SeqGrabComponent grabber);
// The frames of the last recording (or the one running).
struct SGRecordedFrameCounts {
    std::int64_t frames = 0;   // written
    std::int64_t repeated = 0; // the frame before again: the camera had no new picture
    std::int64_t late = 0;     // the frame before again: no idle call came while they were due
    std::int64_t missed = 0;   // the camera's pictures never recorded (newer ones came first)
    // Pictures of the camera that the recording does not hold (repeated
    // and late frames only stretch the pictures it has over their time).
    std::int64_t lost() const { return missed; }
};
ComponentResult SGGetRecordedFrameCounts(SeqGrabComponent grabber, SGRecordedFrameCounts* counts);
