#pragma once
// What an import asks of the window: the shelf making room at a drop, the
// clip viewer after an import and before sound clips, the play head, the
// timeline movie; and the import controller as the clip pasteboard's
// importer, made when first asked for.
#include "import/KXImporter.h"
#include "shell/KXPasteboardUtil.h"

class ImportNeighbours final : public KXImporterNeighbours, public KXClipImportServices {
public:
    ImportNeighbours()
    {
        KXInstallImporterNeighbours(this);
        KXInstallClipImportServices(this);
    }
    ~ImportNeighbours() override
    {
        KXInstallClipImportServices(nullptr);
        KXInstallImporterNeighbours(nullptr);
    }
    ImportNeighbours(const ImportNeighbours&) = delete;
    ImportNeighbours& operator=(const ImportNeighbours&) = delete;

    LMPoint shelfPushDisplaceAtPoint(LMPoint point, int32_t offset) override;
    void clipViewerTracksDidChange() override;
    void clipViewerToTimelineMode() override;
    void playHeadToMovieBegin() override;
    int64_t audioTrackDropStartFrame() override;
    void updateTimelineMovie() override;
    bool applyStillMove(_RKClip* clip, uint8_t panZoomSettings) override;
    void renderStillInBackground(_RKClip* clip, const std::string& imagePath, bool fromPhotoLibrary) override;
    std::map<std::string, _RKListBaseItem*> importFilenames(const std::vector<std::string>& paths, _RKClip** videoList,
                                                           _RKAudioClip** audioList) override;
};
