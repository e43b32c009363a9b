#pragma once
// The video clip record and the operations on clip lists.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "platform/flint/FLTypes.h"

#include <cstdint>

enum RKClipKind : uint8_t {
    kRKFileClip = 1,
    kRKTransitionClip = 2,
    kRKTitleClip = 3,
    kRKStillClip = 4,
    kRKBlackClip = 5,   // a colour clip is a black clip with the colour flag
    kRKPanZoomClip = 6, // a still's pan-and-zoom move rendered to a file
};

// Bits of `clipFlags`.
enum : uint32_t {
    kRKClipEatenByFilter = 0x04,
    kRKClipSingleFieldRendered = 0x08,
    kRKClipNonInterlaced = 0x10,
    kRKClipNeedsFwdRerender = 0x20,
    kRKClipIsFullColorClip = 0x40,
};

// Bits of the runtime `flags`.
enum : uint32_t {
    kRKClipReadingFrame = 0x04,
    kRKClipDeinterlaceBeforeExport = 0x20,
    kRKClipRendering = 0x80,
    kRKClipPiecesRestored = 0x200,
};

// A clip is rendering while its media are being made by an effect, a title
// or a transition: the rendering flag set, and not a still or a
// pan-and-zoom clip (whose flag means their own render).
inline bool RKIsRenderingClip(const _RKClip* clip);

// Generated clips (black, colour, still) have no media length of their own.
inline constexpr int64_t kRKMaxGeneratedClipLength = 108000;
inline constexpr int64_t kRKGeneratedClipRoom = 54000;

struct _RKClipRuntimeState {
    uint32_t flags;
    int64_t fadeInFrames;
    int64_t fadeOutFrames;
};

struct _RKClipColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

struct _RKClip : _RKListBaseItem {
    LMString* name;                  // owned (retained private copy)
    uint64_t uniqueID;               // 0 for clips made without one
    int64_t inPoint;
    int64_t outPoint;                // the media frame after the last one used
    int64_t mediaDuration;           // media time units; -1 while unknown
    int64_t mediaTimeScale;          // -1 while unknown
    RKClipKind kind;
    _RKClipRuntimeState runtimeState;
    uint32_t clipFlags;
    uint8_t mediaFormat;
    int16_t volume;                  // 256 is unity
    uint8_t reverseDirection;
    float clipSpeed;                 // 0 plays at normal speed
    int32_t thumb;
    _RKClipFileRef* clipFileRef;     // not owned: the clip-file list owns it
    RKEffectRecord* effect;          // owned
    RKEffectRecord* filterEffect;    // owned
    uint32_t reserved;
    Handle effectHandle;             // shared: see RKSetClipEffectDescription
    GWorldPtr thumbnailWorld;        // owned
    _RKFormatSequence* formatSequence; // owned
    int16_t shelfX;
    int16_t shelfY;
    int32_t framesTakenBefore;
    int32_t framesTakenAfter;
    _RKClip* replacedClips;          // owned list
    _RKClip* filteredClips;          // owned list
    float stillStartX;
    float stillStartY;
    float stillEndX;
    float stillEndY;
    float stillStartZoom;
    float stillEndZoom;
    LMObject* clipCell;              // not owned
    LMMutableArray* disposalWatchers; // owned
    LMMutableArray* volumeMarkers;   // owned
    LMMutableArray* chapterMarkers;  // owned
    double creationTime;             // seconds since 1 January 2001
    uint32_t recordDate;             // 0 not known yet, 1 no date
    _RKClipColor color;
};

// Creation, disposal, copy.
_RKClip* RKCreateClip(uint8_t mediaFormat, bool withUniqueID);
_RKClip* RKCreateBlackClip(int32_t length);
void DisposeClip(_RKClip* clip);
_RKClip* RKCopyClip(_RKClip* clip);
// The clip's effect description (an atom container). The clips given one
// share it: a copy of a clip shares it too, and it is disposed of with the
// last clip that holds it, so removing or undoing one clip frees nothing
// another still shows. NULL takes the clip's away. A handle put into the
// field directly is not the clips' to free.
void RKSetClipEffectDescription(_RKClip* clip, Handle description);
// How many clips hold a description given through the call above (0 for
// any other handle).
int32_t RKCountEffectDescriptionHolders(Handle description);
_RKClip* RKDuplicateClip(_RKClip* clip);

// Accessors.
LMString* RKGetClipName(_RKClip* clip);
void RKSetClipName(LMString* name, _RKClip* clip);
int64_t RKGetClipInPoint(_RKClip* clip);
int64_t RKGetClipOutPoint(_RKClip* clip);
int64_t RKGetClipDuration(_RKClip* clip);
void RKSetClipInPoint(_RKClip* clip, int64_t inPoint);
void RKSetClipOutPoint(_RKClip* clip, int64_t outPoint);
void RKOffsetClipInPoint(_RKClip* clip, int64_t count);
void RKOffsetClipOutPoint(_RKClip* clip, int64_t count);
int32_t RKGetMinimumClipLength();
void RKSetClipSpeedFactor(_RKClip* clip, double rate);
int64_t RKGetClipMediaDuration(_RKClip* clip);
void RKSetClipMediaDuration(_RKClip* clip, int64_t duration);
int64_t RKGetClipMediaTimeScale(_RKClip* clip);
void RKSetClipMediaTimeScale(_RKClip* clip, int64_t timeScale);
int64_t RKGetClipMediaFrames(_RKClip* clip);
int64_t RKUpdateClipMediaTime(_RKClip* clip);
void RKSetClipMediaFrameCount(_RKClip* clip, int64_t frames);
void RKSetClipMediaLengthFrames(_RKClip* clip, int64_t frames);
void RKRereadClipMediaFrameCount(_RKClip* clip);
void RKSetClipToWholeMedia(_RKClip* clip);
void RKRefreshGrowingClip(_RKClip* clip);
int64_t RKGetClipMaxLength(_RKClip* clip);
int64_t RKGetClipFramesAfterOut(_RKClip* clip);
int64_t RKGetClipFramesBeforeIn(_RKClip* clip);
bool RKClipHasTrimRoom(_RKClip* clip);
void RKClampClipToMedia(_RKClip* clip);

// Kind tests.
bool RKIsBlackClip(const _RKClip* clip);
bool RKClipIsBlack(const _RKClip* clip);
bool RKIsColorClip(const _RKClip* clip);
bool RKClipHasColorFlag(const _RKClip* clip);
bool RKSelectionIsAllBlackClips();
void RKMakeColorClip(_RKClip* clip);

// In/out changes that keep the volume and chapter markers in step.
void RKChangeClipInPoint(_RKClip* clip, int64_t inPoint);
void RKChangeClipOutPoint(_RKClip* clip, int64_t outPoint);
void RKChangeClipInOutPoints(_RKClip* clip, int64_t inPoint, int64_t outPoint);

// Clip lists.
// With a tail kept by the caller, in constant time (RKAppendListItemAfterTail).
void RKAppendClip(_RKClip** list, _RKClip* clip, _RKListBaseItem** tail = nullptr);
void RKRemoveClipFromList(_RKClip** list, _RKClip* clip);
_RKClip* RKFindClipByUniqueID(_RKClip* first, uint64_t uniqueID);
_RKClip* RKFindClipByName(_RKClip* first, LMString* name);
bool RKIsFrameInSelectedClips(int32_t frame);
void RKDisposeClipList(_RKClip** list);
void RKDisposeClipListExceptIWClips(_RKClip** list);
void RKDisposeClipListAndRenders(_RKClip** list);

inline bool RKIsRenderingClip(const _RKClip* clip)
{
    return (clip->runtimeState.flags & kRKClipRendering) && clip->kind != kRKStillClip &&
           clip->kind != kRKPanZoomClip;
}
