#pragma once
// The base of every cell that stands for one of the core's clip records in
// the clip viewer, the timeline and the shelf: the clip's movie, the cell's
// volume-envelope overlay, the clip operations each concrete cell supplies
// over its own kind of record, and the part of a clip's project-file record
// that every kind shares.
//
// A clip record is a property-list dictionary of version "4"; its "class"
// ("video", "transition", "audio") chooses the cell class that reads it. The
// base writes, in order: "version", "name", "uniqueID", "class", "file"
// (only with a media file), "in", "out", "duration", "timeScale",
// "isSelected" (only when set), "volume" (only when not 1.0),
// "volumeMarkers" and "chapterMarkers" (only when not empty).
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>

struct _RKListBaseItem;
class ViewOverlay;

// The record version every cell writes.
inline constexpr const char* kKXClipRecordVersion = "4";

class KXClipCell : public LMObject {
public:
    // The overlay the cell keeps from its making to its end: the volume
    // envelope unless another maker is installed (null: none), attached to
    // the cell.
    using MarkerOverlayMaker = LMRef<ViewOverlay> (*)(KXClipCell* cell);
    static void setMarkerOverlayMaker(MarkerOverlayMaker maker);

    ~KXClipCell() override;

    // The clip operations over the cell's own kind of core record.
    virtual _RKListBaseItem* legacyClip() const = 0;
    virtual LMRef<LMString> name() const = 0;
    virtual void setName(const LMString* name) = 0;
    virtual int64_t uniqueID() const = 0;
    virtual void setUniqueID(int64_t uniqueID) = 0;
    virtual _RKClipFileRef* clipFile() const = 0;
    virtual int64_t inPoint() const = 0;
    virtual void setInPoint(int64_t frame) = 0;
    virtual int64_t outPoint() const = 0;
    virtual void setOutPoint(int64_t frame) = 0;
    virtual int64_t getDuration() = 0;
    virtual void setDuration(int64_t duration) = 0;
    virtual int64_t getTimeScale() const = 0;
    virtual void setTimeScale(int64_t timeScale) = 0;
    virtual LMMutableArray* volumeMarkers() const = 0;
    virtual LMMutableArray* chapterMarkers() const = 0;
    virtual int32_t audioStartFrame() const = 0;
    virtual int32_t audioEndFrame() const = 0;
    // A linear gain; kept by the record in units of 1/256.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual const char* clipClassNameForArchiving() const = 0;

    ViewOverlay* markerOverlay() const noexcept { return mMarkerOverlay.get(); }
    // The clip's movie (the media layer's movie object), none until set.
    virtual LMObject* movie();
    void setMovie(LMObject* movie);
    bool hasMovie() const noexcept { return mMovie != nullptr; }
    // Inset 2.0 left and right, 4.0 top and bottom.
    virtual LMRect markerRectFromCellRect(LMRect cellRect) const;

    // The base keys, in a new dictionary for the caller to extend.
    virtual LMRef<LMMutableDictionary> objectAsPropertyList();

protected:
    // Makes and attaches the overlay.
    KXClipCell();

    // The base reader, on a cell already bound to its new core record:
    // "name", "uniqueID" (else the project's next identifier), "in", "out",
    // "duration", "timeScale", "isSelected", "volume", "volumeMarkers",
    // "chapterMarkers". Raises LMGenericException "plist is not a dictionary,
    // or newProj==nil, can't make RKClip." for anything but a dictionary or
    // without a project; a marker element that is not a dictionary raises
    // the marker's own failure.
    void readBasePropertyList(const LMObject* plist, _RKProject* project);

    LMRef<LMObject> mMovie;

private:
    LMRef<ViewOverlay> mMarkerOverlay;
};

// A record's "volume" as the cells keep it: 16-bit units of 1/256, the
// product truncated toward zero and saturated to the 16-bit range; NaN is
// unity.
int16_t KXClipVolumeUnits(float gain);

// The media file a record names under "file", resolved in the project's
// Media folder (shared by the video, transition and audio readers). Names
// must be one plain component; an old name holding "/" is given its "-"
// form on disk when no file of that form is there already (on a failed
// rename the old name is kept). Answers false, after the core's
// missing-file report, when there is no such file; raises
// LMGenericException "can't parse project - unable to make FLRef. (%d)"
// when no reference can be made, and for a name that is not one plain
// component or leads out of the Media folder. An audio record's name that
// is not one plain component, leads out of the Media folder or names no
// plain file is reported as a missing file instead (its last component),
// so the project opens without that clip and nothing outside is touched.
enum class KXUnsafeRecordFile { Raise, ReportMissing };
bool KXResolveClipRecordFile(const LMString* fileName, _RKProject* project, FLRef* fileRef,
                             LMRef<LMString>* resolvedName,
                             KXUnsafeRecordFile unsafe = KXUnsafeRecordFile::Raise);
