/*
 * Stands in for the clip cell services while an instance is alive: the constructor installs it and
 * the destructor installs null. The property list writers and the matching readers share their
 * keys, so a clip written by one can be rebuilt by the other with the same field values. The
 * readers fetch fields through number and text, which turn a value they cannot get into 0 or an
 * empty string, so an incomplete record still makes a clip unless its name is refused.
 */
#pragma once
// A double of the timeline's clip cells for the project-file tests: it writes
// and reads the record fields the tests compare (class, name, identifier,
// kind, in and out points, audio start and track), and bookmarks as
// {"location"}. Records it is told to refuse make no clip.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/KXClipCellServices.h"

#include <string>

namespace ShellTest {

// The least a bookmark needs for a round trip. A negative location marks one that
// bookmarkPropertyList declines to write.
class TestBookmark : public LMObject {
public:
    explicit TestBookmark(int32_t location) : location(location) {}
    int32_t location;
};

class ClipCellDouble : public KXClipCellServices {
public:
    ClipCellDouble() { KXInstallClipCellServices(this); }
    // Installs null rather than whatever was installed before, so keep one double alive at a time;
    // otherwise the first to go leaves the other uninstalled.
    ~ClipCellDouble() override { KXInstallClipCellServices(nullptr); }

    float zoom = 2.5f;
    float relative = 0.25f;
    // Compared with what text returns, so while this is empty a record without a name is refused
    // as well.
    std::string refuseName; // records with this name make no clip

    // Callers narrow the result with plain casts and no range check, so a test must supply values
    // that fit the field.
    static int64_t number(LMDictionary* record, std::string_view key)
    {
        auto* value = record->objectForKeyOfClass<LMNumber>(key);
        return value ? value->integerValue() : 0;
    }
    static LMRef<LMString> text(LMDictionary* record, std::string_view key)
    {
        auto* value = record->objectForKeyOfClass<LMString>(key);
        return value ? LMRef<LMString>(value) : LMString::string();
    }

    // Kind 2 is written with the class "transition" and every other kind with "video". The reader
    // takes the kind from "kind" and does not look at the class.
    LMRef<LMDictionary> videoClipPropertyList(_RKClip* clip) override
    {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(LMString::string(clip->kind == 2 ? "transition" : "video"), "class");
        record->setObject(clip->name ? LMRef<LMString>(clip->name) : LMString::string(), "name");
        record->setObject(LMNumber::numberWithUnsignedInteger(clip->uniqueID), "uniqueID");
        record->setObject(LMNumber::numberWithInteger(clip->kind), "kind");
        record->setObject(LMNumber::numberWithInteger(clip->inPoint), "in");
        record->setObject(LMNumber::numberWithInteger(clip->outPoint), "out");
        return record;
    }
    LMRef<LMDictionary> audioClipPropertyList(_RKAudioClip* clip) override
    {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(LMString::string("audio"), "class");
        record->setObject(clip->name ? LMRef<LMString>(clip->name) : LMString::string(), "name");
        record->setObject(LMNumber::numberWithUnsignedInteger(clip->uniqueID), "uniqueID");
        record->setObject(LMNumber::numberWithInteger(clip->track), "track");
        record->setObject(LMNumber::numberWithInteger(clip->startFrame), "start");
        record->setObject(LMNumber::numberWithInteger(clip->inPoint), "in");
        record->setObject(LMNumber::numberWithInteger(clip->outPoint), "out");
        record->setObject(LMNumber::numberWithDouble(clip->durationSeconds), "seconds");
        return record;
    }
    _RKClip* videoClipFromPropertyList(KXClipCellClass, LMDictionary* record, _RKProject*,
                                       LMRef<LMString>* name) override
    {
        // Refusing before the clip is created leaves nothing to dispose of, and the caller's name
        // stays unset.
        if (text(record, "name")->utf8() == refuseName)
            return nullptr;
        _RKClip* clip = RKCreateClip(1, false);
        RKSetClipName(text(record, "name").get(), clip);
        // Replaces whatever identifier creation gave the clip, so that it matches the record.
        clip->uniqueID = static_cast<uint64_t>(number(record, "uniqueID"));
        clip->kind = static_cast<RKClipKind>(number(record, "kind"));
        clip->inPoint = number(record, "in");
        clip->outPoint = number(record, "out");
        *name = text(record, "name");
        return clip;
    }
    _RKAudioClip* audioClipFromPropertyList(LMDictionary* record, _RKProject*, LMRef<LMString>* name) override
    {
        if (text(record, "name")->utf8() == refuseName)
            return nullptr;
        // Made the way a cell remakes a clip: the record's identifier, the
        // project's counter untouched.
        _RKProject* project = RKGetProject();
        // Saved around the creation call and put back: a counter of 7 is 7 again afterwards,
        // whatever RKCreateAudioClip did to it.
        const uint64_t counter = project->lastClipUniqueID;
        _RKAudioClip* clip = RKCreateAudioClip();
        project->lastClipUniqueID = counter;
        RKSetAudioClipName(text(record, "name").get(), clip);
        clip->uniqueID = static_cast<uint64_t>(number(record, "uniqueID"));
        clip->track = static_cast<RKAudioTrack>(number(record, "track"));
        clip->startFrame = static_cast<int32_t>(number(record, "start"));
        clip->inPoint = number(record, "in");
        clip->outPoint = number(record, "out");
        // Unlike the fields above, a missing duration does not become 0; the clip keeps the one it
        // was created with.
        if (auto* seconds = record->objectForKeyOfClass<LMNumber>("seconds"))
            clip->durationSeconds = seconds->doubleValue();
        *name = text(record, "name");
        return clip;
    }
    // A location of 12 gives a record holding 12; a location of -1, or an object that is not a
    // TestBookmark, gives null.
    LMRef<LMDictionary> bookmarkPropertyList(LMObject* bookmark) override
    {
        auto* mark = LMCast<TestBookmark>(bookmark);
        if (!mark || mark->location < 0)
            return nullptr;
        return LMDictionary::dictionaryWithObjects({{"location", LMNumber::numberWithInt(mark->location)}});
    }
    LMRef<LMObject> bookmarkWithPropertyList(LMObject* record) override
    {
        auto* dictionary = LMCast<LMDictionary>(record);
        if (!dictionary)
            return nullptr;
        // A dictionary without a location still makes a bookmark, at 0.
        return LMMake<TestBookmark>(static_cast<int32_t>(number(dictionary, "location")));
    }
    float timelineZoom() override { return zoom; }
    float relativePlayHeadPosition() override { return relative; }
};

} // namespace ShellTest
