#pragma once
// The cell over one of the core's video clip records (a clip, still, title,
// black or colour clip, filter clip or transition): the shared base of the
// shelf and clip viewer's video cell and of the transition cell. It keeps
// the record's back pointer and disposal watch in step with its binding,
// makes the clip's movie on first use and lets it go with the binding or the
// cell, saves and restores the clip's volume envelope around a drag, and
// reads and writes the video clip record.
//
// While bound: the record's back pointer names the cell, and the cell is in
// the record's disposal observer array exactly once (the array keeps it
// alive as long as the record lives).
#include "timeline/KXClipCell.h"

#include "core/RKClip.h"

class LMView;
class LMEvent;

class KXCommonVideoClipCell : public KXClipCell {
public:
    ~KXCommonVideoClipCell() override;

    // Binds the cell to a record (none unbinds): the old record's repository
    // entry, disposal watch and back pointer go; the new record is watched
    // and names the cell; the movie is dropped unless the new record is
    // still rendering and is neither a still nor a filter clip. The cell is
    // not entered in the repository here.
    void setRKClip(_RKClip* clip);
    _RKClip* rkClip() const noexcept { return mRKClip; }

    _RKListBaseItem* legacyClip() const override;
    LMRef<LMString> name() const override;
    void setName(const LMString* name) override;
    int64_t uniqueID() const override;
    void setUniqueID(int64_t uniqueID) override;
    _RKClipFileRef* clipFile() const override;
    int64_t inPoint() const override;
    void setInPoint(int64_t frame) override;
    int64_t outPoint() const override;
    void setOutPoint(int64_t frame) override;
    // The core's media duration, derived from the file when unknown.
    int64_t getDuration() override;
    void setDuration(int64_t duration) override;
    int64_t getTimeScale() const override;
    void setTimeScale(int64_t timeScale) override;
    LMMutableArray* volumeMarkers() const override;
    LMMutableArray* chapterMarkers() const override;
    int32_t audioStartFrame() const override { return 0; }
    // Out point minus in point, the low 32 bits.
    int32_t audioEndFrame() const override;
    float volume() const override;
    void setVolume(float volume) override;

    // None while unbound; else made on first call through the media layer
    // and kept (a failure answers none and keeps none).
    LMObject* movie() override;
    // The frame at which the clip starts in its list: the played lengths of
    // the clips before it; 0 while unbound.
    int32_t startPos() const;

    // The subclasses give these their behaviour.
    virtual void setEditMode(bool on);
    virtual void endEditMode();
    virtual void updateRenderProgress();
    virtual bool isPointInClipLabel(LMPoint point) const;
    virtual void drawWithFrame(LMRect frame, LMView* view);
    virtual void drawWithFrame(LMRect frame, LMView* view, float alpha, float modeRatio);

    // Keeps copies of the clip's volume markers and its in and out points
    // (or clears the saved state when there are none), and puts them back
    // after a drag, re-fitted once to the final in and out points.
    void saveVolumeStateBeforeEdit();
    void restoreVolumeStateAfterEdit();
    LMArray* savedMarkerArray() const noexcept { return mSavedMarkerArray.get(); }
    int32_t savedInPoint() const noexcept { return mSavedInPoint; }
    int32_t savedOutPoint() const noexcept { return mSavedOutPoint; }

    // The disposal watch: joining (once) and leaving the record's observer
    // array, and the core's call before it frees a watched record.
    void watchForDisposalOfClip(_RKClip* clip);
    void stopWatchingForDisposalOfClip(_RKClip* clip);
    void willDisposeOfRKClip(_RKClip* clip);

    // The effects renderer's per-clip render state, made by the renderer on
    // first need and kept here; the cell never touches it.
    LMObject* renderHelper() const noexcept { return mRenderHelper.get(); }
    void setRenderHelper(LMObject* helper) { mRenderHelper = helper; }

    // Colours: an array of red, green, blue as unsigned 16-bit numbers.
    // Reading refuses anything but an array of at least three elements with
    // LMGenericException "could not decode color; it's not an array, or has
    // less than 3 elements", leaving the colour as it was.
    static LMRef<LMArray> colorAsPropertyList(const _RKClipColor& color);
    static void colorWithPropertyList(_RKClipColor* color, const LMObject* plist);

    // The video record: the base keys and the video keys.
    LMRef<LMMutableDictionary> objectAsPropertyList() override;

protected:
    KXCommonVideoClipCell() = default;

    // The video record reader: makes a new core record, runs the base
    // reader, binds the cell, finds the media file and reads the video keys.
    // False when the record's media file is missing (the record is gone,
    // the report made); raises for a refused record, after disposing of the
    // new core record (the cell is then unbound).
    bool readVideoPropertyList(const LMObject* plist, _RKProject* project);

private:
    void readVideoKeys(const LMDictionary* record, _RKProject* project);
    void readPlugin(const LMDictionary* record);

    _RKClip* mRKClip = nullptr;
    LMRef<LMMutableArray> mSavedMarkerArray;
    int32_t mSavedInPoint = 0;
    int32_t mSavedOutPoint = 0;
    LMRef<LMObject> mRenderHelper;
};
