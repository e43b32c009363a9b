#pragma once
// The cell over an audio clip record of the voice or music track: its record
// ("class" "audio") adds "startFrame", its own "duration", "track",
// "trimmedStartFrame", "trimmedEndFrame" and "pushPins" to the base keys.
// The cell watches its record's disposal like the video cells.
#include "timeline/KXClipCell.h"

#include "core/RKAudioClip.h"

class LMView;

class KXTimelineAudioClipCell : public KXClipCell {
public:
    ~KXTimelineAudioClipCell() override;

    // A cell over an existing record (not entered in the repository); the
    // view may be none.
    static LMRef<KXTimelineAudioClipCell> cellWithAudioClip(_RKAudioClip* clip, LMView* view);
    // A cell read from a clip record, with a new audio record, entered in
    // the repository; none when the media file is missing. Raises
    // LMGenericException for a refused record, after disposing of the new
    // audio record.
    static LMRef<KXTimelineAudioClipCell> cellWithPropertyList(const LMObject* plist, _RKProject* project);

    _RKAudioClip* audioClip() const noexcept { return mAudioClip; }
    LMView* view() const noexcept { return mView; }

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
    int64_t getDuration() override;
    void setDuration(int64_t duration) override;
    int64_t getTimeScale() const override;
    void setTimeScale(int64_t timeScale) override;
    LMMutableArray* volumeMarkers() const override;
    LMMutableArray* chapterMarkers() const override;
    // In and out point minus the trimmed start frame.
    int32_t audioStartFrame() const override;
    int32_t audioEndFrame() const override;
    float volume() const override;
    void setVolume(float volume) override;
    const char* clipClassNameForArchiving() const override { return "audio"; }

    // The clip's movie, made on first call through the media layer.
    LMObject* movie() override;

    LMRef<LMMutableDictionary> objectAsPropertyList() override;

    // The core's call before it frees the watched record.
    void willDisposeOfRKAudioClip(_RKAudioClip* clip);
    // Leaves the record's disposal watch and unbinds (a cell made only to
    // write a record).
    void unbind();

private:
    KXTimelineAudioClipCell() = default;
    void bind(_RKAudioClip* clip);

    _RKAudioClip* mAudioClip = nullptr;
    LMView* mView = nullptr;
};
