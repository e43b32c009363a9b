#pragma once
// What the clip shelf and the matrix views ask of the program: the monitor,
// the camera switch, the clip pasteboard, the progress panel, the
// controller's refreshes and the files clips use; dropped files, web
// addresses and file specifications go to the import controller.
#include "timeline/DynamicMatrix.h"

class ShelfNeighbours final : public DynamicMatrixNeighbours {
public:
    ShelfNeighbours() { DynamicMatrixInstallNeighbours(this); }
    ~ShelfNeighbours() override { DynamicMatrixInstallNeighbours(nullptr); }
    ShelfNeighbours(const ShelfNeighbours&) = delete;
    ShelfNeighbours& operator=(const ShelfNeighbours&) = delete;

    bool monitorIsPlaying() override;
    void stopMonitor(LMObject* sender) override;
    bool isInCameraMode() override;
    void setCameraMode(bool on) override;
    _RKClip* videoListFromPasteboard(LMPasteboard* pasteboard) override;
    _RKAudioClip* audioListFromPasteboard(LMPasteboard* pasteboard) override;
    bool didPasteboardComeFromCurrentProject(LMPasteboard* pasteboard) override;
    bool audioFilesOnPasteboard(LMPasteboard* pasteboard) override;
    std::vector<std::string> filesUsedByClips(const std::vector<_RKClip*>& clips) override;
    void importFiles(const std::vector<std::string>& names, _RKClip** videoList, _RKAudioClip** audioList,
                     LMPoint location, bool afterDelay) override;
    void importFileSpecification(const LMData* specification, _RKClip** videoList, LMPoint location) override;
    void importAudioFiles(const std::vector<std::string>& names, uint8_t audioBar,
                          const std::vector<std::string>& titles, bool afterDelay) override;
    void importAudioFileSpecification(const LMData* specification, uint8_t audioBar) override;
    std::vector<std::string> songbankFilesOnPasteboard(LMPasteboard* pasteboard) override;
    bool openPasteProgress() override;
    void closePasteProgress() override;
    void updateEverything() override;
    void deselectAndUpdateEverything() override;
    // No titles or transitions panes yet: no update buttons to disable.
    void disableUpdateButtons() override {}
    // The shelf clip's contextual menu: the menu bar's edit commands.
    LMMenu* shelfClipMenu() override;
};
