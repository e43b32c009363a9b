#pragma once
// An import that starts on a later turn of the event loop: the items, the
// destination lists (not owned), the audio track, the titles and the drop
// location, held as they were when the import was asked for.
#include "core/RKForeignTypes.h"
#include "import/KXImportItem.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <optional>
#include <string>
#include <vector>

class KXImportFileList : public LMObject {
public:
    KXImportFileList(std::vector<KXImportItem> filenames, _RKClip** videoList, _RKAudioClip** audioList,
                     uint8_t audioBar, std::optional<std::vector<std::string>> audioTitles, LMPoint importLocation)
        : mFilenames(std::move(filenames)), mDestinationVideoList(videoList), mDestinationAudioList(audioList),
          mAudioBar(audioBar), mAudioTitles(std::move(audioTitles)), mImportLocation(importLocation)
    {
    }

    const std::vector<KXImportItem>& filenames() const noexcept { return mFilenames; }
    _RKClip** destinationVideoList() const noexcept { return mDestinationVideoList; }
    _RKAudioClip** destinationAudioList() const noexcept { return mDestinationAudioList; }
    uint8_t audioBar() const noexcept { return mAudioBar; }
    // None when the request was made without titles.
    const std::optional<std::vector<std::string>>& audioTitles() const noexcept { return mAudioTitles; }
    LMPoint importLocation() const noexcept { return mImportLocation; }

private:
    const std::vector<KXImportItem> mFilenames;
    _RKClip** const mDestinationVideoList;
    _RKAudioClip** const mDestinationAudioList;
    const uint8_t mAudioBar;
    const std::optional<std::vector<std::string>> mAudioTitles;
    const LMPoint mImportLocation;
};
