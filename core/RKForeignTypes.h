#pragma once
// Records and handles of neighbouring subsystems that the core only holds or
// passes along; their layouts belong to the subsystems that make them.
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTypes.h"

#include <cstdint>

class LMObject;
class LMString;
class LMArray;
class LMMutableArray;
class LMDictionary;
class LMMutableDictionary;

// Core records defined with the operations that own them.
struct _RKClip;
struct _RKAudioClip;
struct _RKAudioPushPin;
struct _RKProject;
struct _RKSelection;
struct _RKFrameSelection;
struct _RKPlayList;
struct _RKClipFileRef;
struct _RKFrameRun;
struct RKUndoSnapshot;
struct RKInterfaceState;
struct RKClipInspectorInfo;
struct RKClipQueue;
struct RKExplodeState;
struct RKExtractionState;
struct RKMarkerReadState;
struct RKPendingFades;

// Effects engine records (item types 12 and 13) and their settings.
struct RKEffectRecord;
struct _PluginRec;
struct _RKPluginTitleInfo;
struct _RKPluginTransitionInfo;
struct RKPluginFilterInfo;
struct _RKTitlePair;

// Media layer records.
struct _RKFormatSequence;
struct RKDVDrawPort;
struct RKDVFileRecord;
struct _importableFile;

// Graphics and media framework handles.
// The graphics and media framework handles come from the stand-ins' own type
// headers (no host library behind them), so every layer names them alike.
struct MovieProgressRecord;
struct ControlRecord;
using ControlHandle = ControlRecord*;
struct NavReplyRecord;
struct NavCallbackRecord;
class LMBundle;
using BundleRef = LMBundle*;
class LMURL;
using URLRef = LMURL*;
struct FLRef;
struct FLSpec;

// Audio subsystem handles; the stream buffer's and the source data's
// layouts are in media/RKSoundStreamRecords.h.
struct RKSoundStream;
struct RKSoundOutput;
struct RKSoundStreamBuffer;
struct SoundComponentData;
using RKSoundSourceData = SoundComponentData;
