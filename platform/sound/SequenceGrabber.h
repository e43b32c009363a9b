#pragma once
// The sequence grabber for sound: a component ('barg', maker 'vndr') that
// records the sound of an input device into a movie file. A sound channel
// picks its input device by name (the default input device for an empty
// name); recording writes a movie with one sound track of 16-bit big-endian
// samples at 48 kHz, growing with each idle call, and made complete when
// the grabber stops. The component is registered when the library loads.
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLTypes.h"
#include "platform/flint/FourCharCode.h"
#include "platform/media/KSComponents.h"

inline constexpr OSType SeqGrabComponentType = FourCC("barg");
inline constexpr OSType SGSoundChannelType = FourCC("soun");
// Channel usage and data reference flags.
inline constexpr long seqGrabRecord = 1;
inline constexpr long seqGrabToDisk = 1;
inline constexpr long seqGrabAppendToFile = 8;
// The creator of the movie files the grabber writes.
inline constexpr OSType kSGMovieCreator = FourCC("TVOD");

using SeqGrabComponent = ComponentInstance;
struct SGChannelRecord;
using SGChannel = SGChannelRecord*;

ComponentResult SGInitialize(SeqGrabComponent grabber);
ComponentResult SGNewChannel(SeqGrabComponent grabber, OSType channelType, SGChannel* channel);
ComponentResult SGDisposeChannel(SeqGrabComponent grabber, SGChannel channel);
// name: length-prefixed UTF-8, the input device's name.
ComponentResult SGSetSoundInputDriver(SGChannel channel, ConstStringPtr name);
ComponentResult SGSetChannelUsage(SGChannel channel, long usage);
ComponentResult SGSetDataRef(SeqGrabComponent grabber, Handle dataRef, OSType dataRefType, long flags);
ComponentResult SGStartRecord(SeqGrabComponent grabber);
// Writes what arrived since the last call.
ComponentResult SGIdle(SeqGrabComponent grabber);
ComponentResult SGStop(SeqGrabComponent grabber);
