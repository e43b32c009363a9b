/*
 * Ties a timeline cell to a clip record of the core and turns that record into a property list and
 * back. The tie has three parts that must agree: the cell's mRKClip, the record's clipCell and the
 * record's disposalWatchers list, which setRKClip, willDisposeOfRKClip and the reader keep in
 * step. Most accessors pass straight through to the record and need one to be bound. Loading
 * starts in readVideoPropertyList, which creates the record and lets readVideoKeys and readPlugin
 * fill it. The writer and those readers share their key names and units, so a change to one needs
 * the same change in the other.
 */
#include "timeline/KXCommonVideoClipCell.h"

#include "timeline/KXCellRepository.h"
#include "timeline/KXClipRecordValues.h"
#include "timeline/KXMarker.h"
#include "timeline/KXMarkerController.h"

#include "core/KXObjectBridge.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKClipTiming.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/KXProject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Plug-in kinds, as stored under pluginType. 102 to 104 share the transition list, and 103 is the
// one assumed for a transition clip whose plug-in can't be found.
constexpr uint8_t kTitleKind = 101;
constexpr uint8_t kBetweenClipsKind = 103;
constexpr uint8_t kFilterKind = 105;

// Settings fractions are stored as 255ths, truncated, kept to 16 bits.
int16_t fractionUnits(float fraction)
{
    // For example 1.0 becomes 255, and 0.5 gives 127.5 and is kept as 127, which the reader turns
    // into 127 / 255, about 0.498.
    return static_cast<int16_t>(static_cast<int32_t>(fraction * 255.0f));
}

// A template because clip colours and title colours are separate types with the same three fields.
// The order red, green, blue is what readColor relies on.
template <class Color>
LMRef<LMArray> colorArray(const Color& color)
{
    return LMArray::arrayWithObjects({LMNumber::numberWithUnsignedInt(color.red),
                                      LMNumber::numberWithUnsignedInt(color.green),
                                      LMNumber::numberWithUnsignedInt(color.blue)});
}

// Raises for anything but an array of three or more, so a missing key is an error here and not
// black. Elements after the third are ignored, and each value is cut to 16 bits.
template <class Color>
void readColor(Color* color, const LMObject* plist)
{
    auto* array = LMCast<LMArray>(plist);
    if (!array || array->count() < 3)
        LMException::raise(LMGenericException,
                           "could not decode color; it's not an array, or has less than 3 elements");
    color->red = static_cast<uint16_t>(KXRecordInteger(array->objectAtIndex(0)));
    color->green = static_cast<uint16_t>(KXRecordInteger(array->objectAtIndex(1)));
    color->blue = static_cast<uint16_t>(KXRecordInteger(array->objectAtIndex(2)));
}

// A copy of the text in memory of the core's allocator, or null for none.
char* copyText(const std::string& text)
{
    // The extra byte takes the terminating zero, which the copy from c_str() includes.
    char* copy = RKNewPtr(static_cast<int32_t>(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The longest start of the text of at most max bytes that ends on a
// character boundary.
size_t utf8Cut(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text.size();
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
    // before a first byte. With "abcé" (5 bytes) and max 4, the byte at 4 is the second half of
    // the é, the one at 3 its first half, and the result is 3: "abc".
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

_PluginRec** pluginListForKind(uint8_t kind)
{
    if (kind == kTitleKind)
        return &gRKTitlePlugins;
    if (kind >= 102 && kind <= 104)
        return &gRKTransitionPlugins;
    if (kind == kFilterKind)
        return &gRKEffectPlugins;
    return nullptr;
}

// The plug-in's place in the list of its kind, as the lookup by kind and
// index counts it.
int16_t pluginIndexInKind(_PluginRec* plugin)
{
    _PluginRec** list = pluginListForKind(plugin->kind);
    // A kind outside 101 to 105 has no list, and its plug-in is saved with index -1.
    return list ? RKGetListItemIndex(*list, plugin) : -1;
}

_PluginRec* firstPluginOfKind(uint8_t kind)
{
    return RKGetPluginByKindAndIndex(kind, 0);
}

// Stores the plug-in by name and also by kind and index, so readPlugin has a second way to find
// it. The name key is written even for a plug-in without a name, because readVideoKeys calls
// readPlugin only where that key exists.
void putPluginKeys(LMMutableDictionary* record, _PluginRec* plugin)
{
    LMString* name = RKGetPluginProgrammerName(plugin);
    record->setObject(name ? LMRef<LMString>(name) : LMString::string(), "pluginName");
    record->setObject(LMNumber::numberWithInt(plugin->kind), "pluginType");
    record->setObject(LMNumber::numberWithInt(pluginIndexInKind(plugin)), "pluginIndex");
}

LMRef<LMArray> clipListRecords(_RKClip* first)
{
    return KXProject::clipsAsPropertyList(first, false);
}

} // namespace

KXCommonVideoClipCell::~KXCommonVideoClipCell()
{
    setMovie(nullptr);
    // Another cell may have taken over the record since, and its back pointer must stay.
    if (mRKClip && mRKClip->clipCell == this)
        mRKClip->clipCell = nullptr;
}

// Undoes the old tie completely before making the new one, so binding the same record again also
// works. Null only unbinds. The cell leaves the repository with its old record, but nothing here
// enters it for the new one.
void KXCommonVideoClipCell::setRKClip(_RKClip* clip)
{
    // Leaving the repository and the old record's watch may give up the
    // last references to the cell.
    LMRef<KXCommonVideoClipCell> keep(this);
    if (_RKClip* old = mRKClip) {
        KXCellRepository::sharedRepository()->removeCellForClip(old);
        stopWatchingForDisposalOfClip(old);
        if (old->clipCell == this)
            old->clipCell = nullptr;
    }
    mRKClip = clip;
    if (clip) {
        watchForDisposalOfClip(clip);
        clip->clipCell = this;
        // The cached movie was made for the earlier record and has to go, so that movie() makes
        // one for this clip. A clip that is being rendered keeps the movie the cell has.
        if (!RKIsRenderingClip(clip))
            setMovie(nullptr);
    }
}

_RKListBaseItem* KXCommonVideoClipCell::legacyClip() const
{
    return mRKClip;
}

LMRef<LMString> KXCommonVideoClipCell::name() const
{
    // The caller gets a new string made from the text, not the record's own object. Null means
    // that the clip has no name.
    LMString* text = RKGetClipName(mRKClip);
    return text ? LMString::string(text->utf8()) : nullptr;
}

void KXCommonVideoClipCell::setName(const LMString* name)
{
    RKSetClipName(const_cast<LMString*>(name), mRKClip);
}

int64_t KXCommonVideoClipCell::uniqueID() const
{
    // The record keeps the identifier unsigned. The casts here and in setUniqueID keep all 64
    // bits, so a value with the top bit set shows as negative and still comes back unchanged.
    return static_cast<int64_t>(mRKClip->uniqueID);
}

void KXCommonVideoClipCell::setUniqueID(int64_t uniqueID)
{
    mRKClip->uniqueID = static_cast<uint64_t>(uniqueID);
}

_RKClipFileRef* KXCommonVideoClipCell::clipFile() const
{
    return mRKClip ? mRKClip->clipFileRef : nullptr;
}

int64_t KXCommonVideoClipCell::inPoint() const
{
    return RKGetClipInPoint(mRKClip);
}

void KXCommonVideoClipCell::setInPoint(int64_t frame)
{
    RKSetClipInPoint(mRKClip, frame);
}

int64_t KXCommonVideoClipCell::outPoint() const
{
    return RKGetClipOutPoint(mRKClip);
}

void KXCommonVideoClipCell::setOutPoint(int64_t frame)
{
    RKSetClipOutPoint(mRKClip, frame);
}

// Three core lengths are in use and can't stand in for one another: the media duration here,
// RKGetClipDuration in audioEndFrame and the playback duration in startPos.
int64_t KXCommonVideoClipCell::getDuration()
{
    return RKGetClipMediaDuration(mRKClip);
}

void KXCommonVideoClipCell::setDuration(int64_t duration)
{
    RKSetClipMediaDuration(mRKClip, duration);
}

int64_t KXCommonVideoClipCell::getTimeScale() const
{
    return RKGetClipMediaTimeScale(mRKClip);
}

void KXCommonVideoClipCell::setTimeScale(int64_t timeScale)
{
    RKSetClipMediaTimeScale(mRKClip, timeScale);
}

// Hands out the record's own array, not a copy, so changes made through it change the clip. It can
// be null, as saveVolumeStateBeforeEdit allows for. The chapter markers are handed out in the same
// way.
LMMutableArray* KXCommonVideoClipCell::volumeMarkers() const
{
    return mRKClip->volumeMarkers;
}

LMMutableArray* KXCommonVideoClipCell::chapterMarkers() const
{
    return mRKClip->chapterMarkers;
}

int32_t KXCommonVideoClipCell::audioEndFrame() const
{
    return static_cast<int32_t>(RKGetClipDuration(mRKClip));
}

float KXCommonVideoClipCell::volume() const
{
    // The record counts volume in 256ths: 256 is 1.0 and 128 is 0.5.
    return static_cast<float>(mRKClip->volume) / 256.0f;
}

void KXCommonVideoClipCell::setVolume(float volume)
{
    mRKClip->volume = KXClipVolumeUnits(volume);
}

// Makes the movie on first use and keeps it in mMovie. A failure of either exception type ends as
// null and not as an exception, and since null is also the "not made yet" state, the next call
// tries again. The cell holds the reference, so the returned pointer is good only until the movie
// is replaced or dropped.
LMObject* KXCommonVideoClipCell::movie()
{
    if (!mRKClip)
        return nullptr;
    if (!mMovie) {
        try {
            mMovie = RKMediaLayer().createMovieForRKClip(mRKClip);
        } catch (const LMException&) {
            mMovie = nullptr;
        } catch (const RKException&) {
            mMovie = nullptr;
        }
    }
    return mMovie.get();
}

int32_t KXCommonVideoClipCell::startPos() const
{
    if (!mRKClip)
        return 0;
    // The played lengths of the clips before it, walked back once.
    int64_t sum = 0;
    // With clips of 100 and 50 frames before this one the result is 150; the first clip of a list
    // gets 0. The walk takes longer the further back the clip stands, so calling this for each
    // clip of a list costs quadratic time.
    for (const _RKListBaseItem* item = mRKClip->prev; item; item = item->prev)
        sum += RKGetClipPlaybackDuration(static_cast<const _RKClip*>(item));
    return static_cast<int32_t>(sum);
}

// The empty bodies from here to the second drawWithFrame accept calls about editing, rendering and
// drawing and change nothing; isPointInClipLabel finds no label to hit.
void KXCommonVideoClipCell::setEditMode(bool)
{
}

void KXCommonVideoClipCell::endEditMode()
{
}

void KXCommonVideoClipCell::updateRenderProgress()
{
}

bool KXCommonVideoClipCell::isPointInClipLabel(LMPoint) const
{
    return false;
}

void KXCommonVideoClipCell::drawWithFrame(LMRect, LMView*)
{
}

void KXCommonVideoClipCell::drawWithFrame(LMRect, LMView*, float, float)
{
}

// Takes a snapshot for restoreVolumeStateAfterEdit. Without markers the saved array is null, which
// the restore reads as nothing to put back. A second save replaces the first, so saves don't nest.
void KXCommonVideoClipCell::saveVolumeStateBeforeEdit()
{
    LMMutableArray* markers = mRKClip ? mRKClip->volumeMarkers : nullptr;
    if (markers && markers->count() > 0) {
        auto copies = LMMutableArray::array();
        // The markers themselves are copied, as an edit may change them in place and would
        // otherwise change the snapshot too.
        for (const LMRef<LMObject>& element : markers->objects())
            if (auto* marker = LMCast<KXMarker>(element.get()))
                copies->addObject(marker->copy());
        mSavedMarkerArray = copies;
        mSavedInPoint = static_cast<int32_t>(mRKClip->inPoint);
        mSavedOutPoint = static_cast<int32_t>(mRKClip->outPoint);
    } else {
        mSavedMarkerArray = nullptr;
        mSavedInPoint = 0;
        mSavedOutPoint = 0;
    }
}

void KXCommonVideoClipCell::restoreVolumeStateAfterEdit()
{
    if (!mSavedMarkerArray)
        return;
    if (mRKClip && mRKClip->volumeMarkers) {
        LMMutableArray* markers = mRKClip->volumeMarkers;
        // The record's array is emptied and refilled, not replaced, so pointers handed out by
        // volumeMarkers() still reach the current markers.
        markers->removeAllObjects();
        markers->addObjectsFromArray(mSavedMarkerArray.get());
        // The restored markers date from the saved in and out points. Where the record's point
        // differs by now, the controller adjusts them with the saved point at hand. This has to
        // follow the refill, or it would work on the markers of the edit.
        if (mRKClip->inPoint != static_cast<int64_t>(mSavedInPoint))
            KXMarkerController::adjustVolumeMarkersForNewInPoint(mRKClip, mSavedInPoint);
        if (mRKClip->outPoint != static_cast<int64_t>(mSavedOutPoint))
            KXMarkerController::adjustVolumeMarkersForNewOutPoint(mRKClip, mSavedOutPoint);
    }
    // With the snapshot gone, a second restore without a new save returns at once.
    mSavedMarkerArray = nullptr;
    mSavedInPoint = 0;
    mSavedOutPoint = 0;
}

// Puts the cell on the record's list of watchers, making the list on first use. The test by
// identity keeps the cell from being listed twice.
void KXCommonVideoClipCell::watchForDisposalOfClip(_RKClip* clip)
{
    if (!clip)
        return;
    if (!clip->disposalWatchers)
        clip->disposalWatchers = KXNewMutableArray();
    if (clip->disposalWatchers->indexOfObjectIdenticalTo(this) == LMNotFound)
        clip->disposalWatchers->addObject(LMRef<LMObject>(this));
}

void KXCommonVideoClipCell::stopWatchingForDisposalOfClip(_RKClip* clip)
{
    if (clip && clip->disposalWatchers)
        clip->disposalWatchers->removeObjectIdenticalTo(this);
}

// Cuts the cell loose from a record that is about to go. A call about another record is ignored,
// as the cell may have been bound anew since it began to watch. Unlike setRKClip, this leaves the
// cell in the record's watcher list.
void KXCommonVideoClipCell::willDisposeOfRKClip(_RKClip* clip)
{
    if (!clip || clip != mRKClip)
        return;
    // Leaving the repository may give up the last reference while this method still uses the cell.
    LMRef<KXCommonVideoClipCell> keep(this);
    setMovie(nullptr);
    KXCellRepository::sharedRepository()->removeCellForClip(clip);
    if (clip->clipCell == this)
        clip->clipCell = nullptr;
    mRKClip = nullptr;
}

LMRef<LMArray> KXCommonVideoClipCell::colorAsPropertyList(const _RKClipColor& color)
{
    return colorArray(color);
}

void KXCommonVideoClipCell::colorWithPropertyList(_RKClipColor* color, const LMObject* plist)
{
    // Reading into a copy means that a raise in readColor leaves the caller's colour as it was.
    _RKClipColor read = *color;
    readColor(&read, plist);
    *color = read;
}

// Adds the video keys to the record of the base class. Many values are written only when they
// differ from zero or none, and the reader has to give a missing key the same meaning. A clip must
// be bound.
LMRef<LMMutableDictionary> KXCommonVideoClipCell::objectAsPropertyList()
{
    LMRef<LMMutableDictionary> record = KXClipCell::objectAsPropertyList();
    _RKClip* clip = mRKClip;
    record->setObject(LMNumber::numberWithInt(clip->kind), "type");
    record->setObject(LMNumber::numberWithInt(clip->thumb), "thumb");
    // Both coordinates negative means no place on the shelf, and neither key is written. Otherwise
    // both are written, even if one is negative, so the reader needs to look for shelfX alone.
    if (clip->shelfX >= 0 || clip->shelfY >= 0) {
        record->setObject(LMNumber::numberWithInt(clip->shelfX), "shelfX");
        record->setObject(LMNumber::numberWithInt(clip->shelfY), "shelfY");
    }
    // Only set flags get a key, so a missing key stands for a clear flag.
    const auto putFlag = [&](bool set, const char* key) {
        if (set)
            record->setObject(LMNumber::numberWithBool(true), key);
    };
    putFlag(clip->clipFlags & kRKClipEatenByFilter, "clipEatenByFilter");
    putFlag(clip->clipFlags & kRKClipSingleFieldRendered, "singleFieldRendered");
    putFlag(clip->clipFlags & kRKClipNonInterlaced, "nonInterlaced");
    putFlag(clip->clipFlags & kRKClipNeedsFwdRerender, "needsFwdRerender");
    putFlag(clip->clipFlags & kRKClipIsFullColorClip, "isFullColorClip");
    putFlag(clip->runtimeState.flags & kRKClipDeinterlaceBeforeExport, "deinterlaceBeforeExport");
    // The pan and zoom values are saved only for a clip whose file has a still image name. For
    // other clips they are left out and read back as 0.
    if (clip->clipFileRef && clip->clipFileRef->stillImageName) {
        record->setObject(LMRef<LMString>(clip->clipFileRef->stillImageName), "stillImage");
        if (clip->clipFileRef->stillThumbName)
            record->setObject(LMRef<LMString>(clip->clipFileRef->stillThumbName), "stillThumb");
        record->setObject(LMNumber::numberWithFloat(clip->stillStartX), "stillStartX");
        record->setObject(LMNumber::numberWithFloat(clip->stillStartY), "stillStartY");
        record->setObject(LMNumber::numberWithFloat(clip->stillEndX), "stillEndX");
        record->setObject(LMNumber::numberWithFloat(clip->stillEndY), "stillEndY");
        record->setObject(LMNumber::numberWithFloat(clip->stillStartZoom), "stillStartZoom");
        record->setObject(LMNumber::numberWithFloat(clip->stillEndZoom), "stillEndZoom");
    }
    if (clip->recordDate != 0)
        record->setObject(LMNumber::numberWithUnsignedInt(clip->recordDate), "recordDate");
    // One count that isn't zero is enough to write both, so a stored 0 beside it is a real value.
    if (clip->framesTakenBefore != 0 || clip->framesTakenAfter != 0) {
        record->setObject(LMNumber::numberWithInt(clip->framesTakenBefore), "framesTakenBefore");
        record->setObject(LMNumber::numberWithInt(clip->framesTakenAfter), "framesTakenAfter");
    }
    putFlag(clip->reverseDirection != 0, "reverseDirection");
    if (clip->clipSpeed != 0.0f)
        record->setObject(LMNumber::numberWithFloat(clip->clipSpeed), "clipSpeed");
    if (clip->kind == kRKBlackClip)
        record->setObject(colorAsPropertyList(clip->color), "solidColorClipColor");
    if (RKEffectRecord* effect = clip->effect) {
        // An effect without a plug-in, or with neither kind of settings, leaves no keys, and the
        // clip comes back without it.
        if (effect->plugin && (effect->titleInfo || effect->transitionInfo)) {
            putPluginKeys(record.get(), effect->plugin);
            if (const _RKPluginTitleInfo* title = effect->titleInfo) {
                // The length is bounded by the array, so a name that fills it without a
                // terminating zero isn't read past its end.
                const size_t fontLength = strnlen(title->font, sizeof title->font);
                record->setObject(LMString::string(std::string(title->font, fontLength)), "titleFontName");
                record->setObject(colorArray(title->fore), "titleForegroundColor");
                record->setObject(colorArray(title->back), "titleBackgroundColor");
                putFlag(title->overBlack != 0, "titleOverBlack");
                putFlag(title->tvSafe != 0, "titleTVSafe");
                // Speed, size and hang time go through fractionUnits and lose a little precision;
                // titleSlider1 is stored as a float.
                record->setObject(LMNumber::numberWithInt(fractionUnits(title->speed)), "titleSpeed");
                record->setObject(LMNumber::numberWithInt(title->dir), "titleDirection");
                record->setObject(LMNumber::numberWithInt(fractionUnits(title->fontSizeScale)), "titleFontSize");
                record->setObject(LMNumber::numberWithInt(fractionUnits(title->hangTime)), "titleHangTime");
                record->setObject(LMNumber::numberWithFloat(title->slider1), "titleSlider1");
                if (title->pairCount > 0 && title->pairs) {
                    auto pairs = LMMutableArray::array();
                    for (int16_t i = 0; i < title->pairCount; ++i) {
                        auto pair = LMMutableDictionary::dictionary();
                        // A missing text leaves out its key, but the pair is added even if empty,
                        // so later pairs keep their index.
                        if (title->pairs[i].title)
                            pair->setObject(LMString::string(title->pairs[i].title), "pairTitle");
                        if (title->pairs[i].subTitle)
                            pair->setObject(LMString::string(title->pairs[i].subTitle), "pairSubtitle");
                        pairs->addObject(pair);
                    }
                    record->setObject(pairs, "titlePairs");
                }
                if (title->blockLength != 0 && title->block)
                    record->setObject(LMString::string(title->block), "titleBlock");
            } else {
                // Not null here: the test above asked for title or transition settings, and this
                // branch has no title settings.
                const RKPluginTransitionInfo* transition = effect->transitionInfo;
                record->setObject(LMNumber::numberWithInt(fractionUnits(transition->speed)), "transitionSpeed");
                record->setObject(LMNumber::numberWithInt(transition->direction), "transitionDirection");
            }
        }
    }
    // The pieces a clip keeps are written whether or not it has an effect:
    // a transition or title that lost its plug-in still holds the frames it
    // took from its neighbours.
    if (clip->replacedClips)
        if (LMRef<LMArray> replaced = clipListRecords(clip->replacedClips))
            record->setObject(replaced, "replacedClips");
    // The same condition as for the effect: a filter is saved only with both its plug-in and its
    // settings.
    if (RKEffectRecord* filter = clip->filterEffect; filter && filter->plugin && filter->filterInfo) {
        putPluginKeys(record.get(), filter->plugin);
        const RKPluginFilterInfo* info = filter->filterInfo;
        record->setObject(LMArray::arrayWithObjects({LMNumber::numberWithFloat(info->sliders[0]),
                                                     LMNumber::numberWithFloat(info->sliders[1]),
                                                     LMNumber::numberWithFloat(info->sliders[2])}),
                          "filterSliderValues");
        record->setObject(LMNumber::numberWithInt(info->fadeInFrames), "filterFadeinFrames");
        record->setObject(LMNumber::numberWithInt(info->fadeOutFrames), "filterFadeoutFrames");
    }
    if (clip->filteredClips)
        if (LMRef<LMArray> filtered = clipListRecords(clip->filteredClips))
            record->setObject(filtered, "filteredClips");
    return record;
}

// Creates the clip record and fills it from the property list. The result is false only when the
// named file can't be resolved, so a caller can tell that case from a damaged record, which
// raises. After either failure the new record is disposed of and the cell is unbound. mRKClip is
// overwritten without being released from an earlier clip, so this expects a cell that has none.
bool KXCommonVideoClipCell::readVideoPropertyList(const LMObject* plist, _RKProject* project)
{
    auto* record = LMCast<LMDictionary>(plist);
    if (!record || !project)
        LMException::raise(LMGenericException, "plist is not a dictionary, or newProj==nil, can't make RKClip.");
    // The project's format, no file, identifier 0, in and out 0.
    mRKClip = RKCreateClip(project->videoStandard, false);
    try {
        readBasePropertyList(record, project);
        watchForDisposalOfClip(mRKClip);
        mRKClip->clipCell = this;
        // A record without a file key is no failure; the clip is read on without a file.
        if (auto* fileName = record->objectForKeyOfClass<LMString>("file")) {
            FLRef file{};
            LMRef<LMString> resolved;
            if (!KXResolveClipRecordFile(fileName, project, &file, &resolved)) {
                _RKClip* clip = mRKClip;
                LMRef<KXCommonVideoClipCell> keep(this);
                // All three parts of the tie are undone before DisposeClip, so the disposal finds
                // no way back to this cell. The list of watchers may hold the last reference to
                // it, hence the one kept above.
                stopWatchingForDisposalOfClip(clip);
                clip->clipCell = nullptr;
                mRKClip = nullptr;
                DisposeClip(clip);
                return false;
            }
            RKSetClipFileFromFLRef(mRKClip, &file);
            // The resolved name is a fallback for a clip that has no name by now.
            if (!RKGetClipName(mRKClip))
                RKSetClipName(resolved.get(), mRKClip);
        }
        // Has to follow the setting of the file: the still image names are stored in the clip's
        // file reference and are skipped while there is none.
        readVideoKeys(record, project);
    } catch (...) {
        // The half-read record goes before the failure reaches the reader;
        // the watching cell is told and unbound.
        if (_RKClip* clip = mRKClip) {
            LMRef<KXCommonVideoClipCell> keep(this);
            if (clip->clipCell == this)
                clip->clipCell = nullptr;
            // Does nothing harmful if the failure came before the cell began to watch, as it only
            // removes an entry that is there.
            stopWatchingForDisposalOfClip(clip);
            mRKClip = nullptr;
            DisposeClip(clip);
        }
        throw;
    }
    return true;
}

void KXCommonVideoClipCell::readVideoKeys(const LMDictionary* record, _RKProject* project)
{
    _RKClip* clip = mRKClip;
    const uint8_t kind = static_cast<uint8_t>(KXRecordInteger(record, "type", 0));
    if (kind < kRKFileClip || kind > kRKPanZoomClip) {
        // The name can be null, and %@ needs an object, so an empty string takes its place.
        LMRef<LMString> clipName = name();
        LMException::raise(LMGenericException, "can't parse project - no/invalid clipType for %@",
                           clipName ? clipName.get() : LMString::string().get());
    }
    clip->kind = static_cast<RKClipKind>(kind);
    clip->thumb = static_cast<int32_t>(KXRecordInteger(record, "thumb", 0));
    if (record->objectForKey("shelfX")) {
        clip->shelfX = static_cast<int16_t>(KXRecordInteger(record, "shelfX", 0));
        clip->shelfY = static_cast<int16_t>(KXRecordInteger(record, "shelfY", 0));
    }
    // Sets or clears the bit, so whatever the record was created with doesn't survive the read.
    const auto readFlag = [&](uint32_t* word, uint32_t bit, const char* key) {
        if (KXRecordBool(record, key))
            *word |= bit;
        else
            *word &= ~bit;
    };
    readFlag(&clip->clipFlags, kRKClipEatenByFilter, "clipEatenByFilter");
    readFlag(&clip->clipFlags, kRKClipSingleFieldRendered, "singleFieldRendered");
    readFlag(&clip->clipFlags, kRKClipNonInterlaced, "nonInterlaced");
    readFlag(&clip->clipFlags, kRKClipNeedsFwdRerender, "needsFwdRerender");
    readFlag(&clip->clipFlags, kRKClipIsFullColorClip, "isFullColorClip");
    readFlag(&clip->runtimeState.flags, kRKClipDeinterlaceBeforeExport, "deinterlaceBeforeExport");
    if (_RKClipFileRef* file = clip->clipFileRef) {
        const auto keepName = [](LMString** field, LMString* value) {
            if (!value)
                return;
            // The field owns one reference, which detach() hands over. The copy is made before the
            // old string is released, and a missing value leaves the field as it is.
            LMString* copy = LMString::string(value->utf8()).detach();
            if (*field)
                (*field)->release();
            *field = copy;
        };
        keepName(&file->stillImageName, record->objectForKeyOfClass<LMString>("stillImage"));
        keepName(&file->stillThumbName, record->objectForKeyOfClass<LMString>("stillThumb"));
    }
    // These six are set to 0 when their key is missing. The values from recordDate to clipSpeed
    // are touched only when their key exists and otherwise keep what the new record holds.
    clip->stillStartX = KXRecordFloat(record, "stillStartX", 0.0f);
    clip->stillStartY = KXRecordFloat(record, "stillStartY", 0.0f);
    clip->stillEndX = KXRecordFloat(record, "stillEndX", 0.0f);
    clip->stillEndY = KXRecordFloat(record, "stillEndY", 0.0f);
    clip->stillStartZoom = KXRecordFloat(record, "stillStartZoom", 0.0f);
    clip->stillEndZoom = KXRecordFloat(record, "stillEndZoom", 0.0f);
    if (record->objectForKey("recordDate"))
        clip->recordDate = static_cast<uint32_t>(KXRecordInteger(record, "recordDate", 0));
    if (record->objectForKey("framesTakenBefore"))
        clip->framesTakenBefore = static_cast<int32_t>(KXRecordInteger(record, "framesTakenBefore", 0));
    if (record->objectForKey("framesTakenAfter"))
        clip->framesTakenAfter = static_cast<int32_t>(KXRecordInteger(record, "framesTakenAfter", 0));
    if (record->objectForKey("reverseDirection"))
        clip->reverseDirection = KXRecordBool(record, "reverseDirection") ? 1 : 0;
    if (record->objectForKey("clipSpeed"))
        clip->clipSpeed = KXRecordFloat(record, "clipSpeed", 0.0f);
    if (kind == kRKBlackClip) {
        // A black or colour clip whose colour is missing or has too few
        // values is still read: it is black, and the log says so.
        const auto* colour = LMCast<LMArray>(record->objectForKey("solidColorClipColor"));
        // The count is tested here because colorWithPropertyList raises for a short array, which
        // would lose the whole clip.
        if (colour && colour->count() >= 3) {
            colorWithPropertyList(&clip->color, colour);
        } else {
            clip->color = _RKClipColor{};
            std::fprintf(stderr, "Torvel: the clip \"%s\" has no usable colour; it is read as black\n",
                         clip->name ? clip->name->utf8().c_str() : "");
        }
    }
    if (record->objectForKey("pluginName"))
        readPlugin(record);
    // Both lists are read whether or not a plug-in was named, just as the writer stores them
    // without regard to the effect.
    if (LMObject* replaced = record->objectForKey("replacedClips"))
        KXProject::initCliplist(&clip->replacedClips, replaced, project);
    if (LMObject* filtered = record->objectForKey("filteredClips"))
        KXProject::initCliplist(&clip->filteredClips, filtered, project);
}

// Builds an effect from the plug-in keys and gives it to the clip, as its filter for kind 105 and
// as its effect otherwise. The plug-in is looked up by name, then by kind and index, and at last
// the first one of a kind that suits the clip is taken: a transition clip whose plug-in is unknown
// gets the first of kind 103.
void KXCommonVideoClipCell::readPlugin(const LMDictionary* record)
{
    _RKClip* clip = mRKClip;
    RKEffectRecord* effect = RKEffects().RKNewEffect();
    if (!effect)
        LMException::raise(LMGenericException, "couldn't allocate effect instance.");
    // Until the effect belongs to the record it is this reader's to free.
    struct Holder {
        RKEffectRecord* effect;
        ~Holder()
        {
            if (effect)
                RKEffects().RKDisposeEffect(effect);
        }
    } holder{effect};
    uint8_t kind = static_cast<uint8_t>(KXRecordInteger(record, "pluginType", 0));
    auto* pluginName = record->objectForKeyOfClass<LMString>("pluginName");
    // The name goes first because the index is only a place in a list and shifts when plug-ins are
    // added or removed.
    _PluginRec* plugin = pluginName ? RKFindPluginByName(pluginName->utf8().c_str()) : nullptr;
    if (!plugin)
        plugin = RKGetPluginByKindAndIndex(kind, static_cast<int16_t>(KXRecordInteger(record, "pluginIndex", 0)));
    if (!plugin) {
        kind = clip->kind == kRKTransitionClip ? kBetweenClipsKind
               : clip->kind == kRKTitleClip     ? kTitleKind
                                                 : kFilterKind;
        plugin = firstPluginOfKind(kind);
    }
    // Can still be null if the fallback found none. Filter values then stay at zero, while title
    // and transition settings are read all the same.
    effect->plugin = plugin;
    if (kind == kFilterKind) {
        auto* info = reinterpret_cast<RKPluginFilterInfo*>(RKNewPtrClear(sizeof(RKPluginFilterInfo)));
        if (!info)
            LMException::raise(LMGenericException, "couldn't allocate RKPluginFilterInfo.");
        // Attached before the values are read, so that a raise below finds the settings on the
        // effect that the holder disposes of.
        effect->filterInfo = info;
        if (plugin) {
            // The fade lengths are read only beside the slider values; the writer stores the three
            // keys together.
            if (auto* sliders = record->objectForKeyOfClass<LMArray>("filterSliderValues")) {
                // Fewer than three values refuse the record.
                for (size_t i = 0; i < 3; ++i)
                    info->sliders[i] = KXRecordReal(sliders->objectAtIndex(i));
                if (record->objectForKey("filterFadeinFrames"))
                    info->fadeInFrames = static_cast<int32_t>(KXRecordInteger(record, "filterFadeinFrames", 0));
                if (record->objectForKey("filterFadeoutFrames"))
                    info->fadeOutFrames = static_cast<int32_t>(KXRecordInteger(record, "filterFadeoutFrames", 0));
            }
        }
        if (clip->filterEffect)
            RKEffects().RKDisposeEffect(clip->filterEffect);
        clip->filterEffect = effect;
        // The record owns the effect from here on. Without this line the holder would dispose of
        // it on return and leave the clip with a dangling pointer.
        holder.effect = nullptr;
        return;
    }
    // The font name decides whether there are title settings at all, as the writer stores it with
    // every title.
    if (auto* fontName = record->objectForKeyOfClass<LMString>("titleFontName")) {
        auto* title = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
        effect->titleInfo = title;
        // At most 255 bytes and the terminating zero, cut on a character.
        const std::string& font = fontName->utf8();
        const size_t length = utf8Cut(font, sizeof title->font - 1);
        std::memcpy(title->font, font.data(), length);
        title->font[length] = '\0';
        // Both colours are required. A title without them raises, and readVideoPropertyList then
        // disposes of the half-read clip.
        readColor(&title->fore, record->objectForKey("titleForegroundColor"));
        readColor(&title->back, record->objectForKey("titleBackgroundColor"));
        title->overBlack = KXRecordBool(record, "titleOverBlack") ? 1 : 0;
        title->tvSafe = KXRecordBool(record, "titleTVSafe") ? 1 : 0;
        // Speed may be negative: -255 is read as -1.0. Size and hang time below are raised to at
        // least 0, so a stored -10 gives 0.
        title->speed = static_cast<float>(static_cast<int16_t>(KXRecordInteger(record, "titleSpeed", 0))) / 255.0f;
        title->dir = static_cast<uint8_t>(KXRecordInteger(record, "titleDirection", 0));
        // The size for records without the key; a stored 0 is kept as 0. The hang time works the
        // same way with 0.35.
        title->fontSizeScale = 0.5f;
        if (record->objectForKey("titleFontSize"))
            title->fontSizeScale =
                static_cast<float>(std::max<int16_t>(static_cast<int16_t>(KXRecordInteger(record, "titleFontSize", 0)), 0)) /
                255.0f;
        title->hangTime = 0.35f;
        if (record->objectForKey("titleHangTime"))
            title->hangTime =
                static_cast<float>(std::max<int16_t>(static_cast<int16_t>(KXRecordInteger(record, "titleHangTime", 0)), 0)) /
                255.0f;
        if (auto* pairs = record->objectForKeyOfClass<LMArray>("titlePairs"); pairs && pairs->count() > 0) {
            // pairCount has 16 bits, so the count stops at 32767 and pairs beyond that are
            // dropped.
            const auto count = static_cast<int16_t>(
                std::min<size_t>(pairs->count(), static_cast<size_t>(std::numeric_limits<int16_t>::max())));
            title->pairs = RKNewTitlePairs(count, nullptr);
            title->pairCount = count;
            for (int16_t i = 0; i < count; ++i) {
                auto* pair = LMCast<LMDictionary>(pairs->objectAtIndex(static_cast<size_t>(i)));
                // An entry that isn't a dictionary keeps the pair as RKNewTitlePairs made it, and
                // the following pairs keep their places.
                if (!pair)
                    continue;
                auto* pairTitle = pair->objectForKeyOfClass<LMString>("pairTitle");
                auto* pairSubtitle = pair->objectForKeyOfClass<LMString>("pairSubtitle");
                // A text the record lacks is passed as kRKKeepTitleText and not as null, matching
                // the writer, which leaves out the key of a missing text.
                RKSetTitlePairStrings(&title->pairs[i], pairTitle ? pairTitle->utf8().c_str() : kRKKeepTitleText,
                                      pairSubtitle ? pairSubtitle->utf8().c_str() : kRKKeepTitleText);
            }
        }
        if (auto* block = record->objectForKeyOfClass<LMString>("titleBlock")) {
            const std::string& text = block->utf8();
            title->block = copyText(text);
            // The length leaves out the terminating zero: "abc" takes 4 bytes and has length 3.
            title->blockLength = static_cast<int32_t>(text.size());
        }
        if (record->objectForKey("titleSlider1"))
            title->slider1 = KXRecordFloat(record, "titleSlider1", 0.0f);
    }
    // Tested apart from the title keys. If the record has neither, the effect still goes to the
    // clip with its plug-in and no settings.
    if (record->objectForKey("transitionSpeed")) {
        auto* transition =
            reinterpret_cast<RKPluginTransitionInfo*>(RKNewPtrClear(sizeof(RKPluginTransitionInfo)));
        effect->transitionInfo = transition;
        transition->speed =
            static_cast<float>(static_cast<int16_t>(KXRecordInteger(record, "transitionSpeed", 0))) / 255.0f;
        // A record that has a speed but no direction gets direction 4.
        transition->direction = static_cast<uint8_t>(KXRecordInteger(record, "transitionDirection", 4));
    }
    // The clip's earlier effect is disposed of only now, when nothing more can raise, so a failed
    // read never leaves the clip pointing at a freed one.
    if (clip->effect)
        RKEffects().RKDisposeEffect(clip->effect);
    clip->effect = effect;
    holder.effect = nullptr;
}
