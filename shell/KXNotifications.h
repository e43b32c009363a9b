#pragma once
// The model-changed notifications of the application, posted on the default
// notification centre: the selection, the frame selection and the three
// keyed clip lists of the current project. While a capture runs, the many
// small changes of the clip being captured are coalesced into one
// list-changed notification every 0.1 second.
//
// Class operations only, main thread only. Records are the editing core's
// and travel as pointer values (LMValue) valid only inside the process and
// only while the core keeps the record; list heads are the addresses of the
// head fields of the current project record.
#include "platform/loom/foundation/LMString.h"

#include <string_view>

class LMTimer;

class KXNotifications {
public:
    KXNotifications() = delete;

    // Notification names; each name's value is the name itself.
    static constexpr std::string_view RKListChangedNotification = "RKListChangedNotification";
    static constexpr std::string_view RKSelectionChangedNotification = "RKSelectionChangedNotification";
    static constexpr std::string_view KXFrameSelectionChangedNotification = "KXFrameSelectionChangedNotification";
    static constexpr std::string_view KXCapturedClip = "KXCapturedClip";
    static constexpr std::string_view KXAboutToProcessShelfClick = "KXAboutToProcessShelfClick";
    static constexpr std::string_view KXAboutToProcessTimelineClick = "KXAboutToProcessTimelineClick";
    static constexpr std::string_view KXAboutToProcessMetalClick = "KXAboutToProcessMetalClick";
    static constexpr std::string_view JXCameraListDidChangeNotification = "JXCameraListDidChangeNotification";
    static constexpr std::string_view KXStopRecordingNotification = "KXStopRecordingNotification";
    static constexpr std::string_view KXSelectedMainTabViewItemDidChangeNotification =
        "KXSelectedMainTabViewItemDidChangeNotification";

    // User-information keys of RKListChangedNotification.
    static constexpr std::string_view RKListAddedItemKey = "RKListAddedItemKey";
    static constexpr std::string_view RKListChangedItemKey = "RKListChangedItemKey";

    // The list keys: one process-wide string object each, so observers can
    // filter on the notification's object by identity.
    static LMString* RKClipListKey();
    static LMString* RKShelfListKey();
    static LMString* RKMusicTrackKey();

    static void notifySelectionChanged(LMObject* object);
    static void notifyFrameSelectionChanged(LMObject* object);
    // notifyListChanged(list, nullptr), then the selection notification
    // (posted even for a list without a key).
    static void notifyListChanged(const void* listHead);
    static void notifyListChanged(const void* listHead, const void* addedItem);
    static void notifyListChangedItemChanged(const void* listHead, const void* changedItem);
    static void notifyRKClipChangedInTimeline(const void* clip);
    static void notifyRKClipChangedInShelf(const void* clip);
    // Nil for a list that is not one of the current project's three.
    static LMString* listKeyForList(const void* listHead);

    // Captured-clip tracking.
    static void setCapturedClip(const void* clip);
    static void updateCapturedClip(LMTimer* timer);
    static void finalUpdateCapturedClip();
    static void removeCapturedClipIfNecessary(const void* clip);
    // Whether a captured clip is tracked and its timer runs.
    static bool isTrackingCapturedClip();
};
