#pragma once
// The camera-tape destination (the "Camera" tab): seconds of black to record
// before and after the movie and, for an HDV project, whether to record to
// tape, save the HDV stream as a file or record a stream file. Sharing stores them as preferences
// and hands the movie to the camera export, which records it in a window of
// its own after the sheet has ended. Until a camera export is installed
// (setCameraExport) the tab says why and its Share button stays disabled;
// so it does for HDV projects until the HDV export is (setHDVExportAvailable).
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMTextField.h"
#include "share/sheet/KXShareTabController.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class KXShareToCamera : public KXShareTabController {
public:
    // The camera export: preroll and postroll seconds, selection only, the
    // movie and the option bits (4 HDTV, 2 to a file).
    using CameraExport = std::function<void(int32_t preroll, int32_t postroll, bool selectionOnly,
                                            KXKSMovie* movie, uint32_t options)>;
    void setCameraExport(CameraExport exporter) { mExport = std::move(exporter); }

    void shareWindowWillOpen() override;
    void updateEstimatedSizeText() override {}
    bool canEnableShareButton() override { return static_cast<bool>(mExport) && (mHDVExportAvailable || !mIsHDV()); }
    void setHDVExportAvailable(bool available) { mHDVExportAvailable = available; }
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return true; }
    bool shouldKeepWindowOpenAfterSharing() override { return false; }
    bool shareMovie(KXKSMovie* movie) override;
    void requestAbort() override {}
    LMRef<LMView> makeTabView(LMRect frame) override;

    // A typed value that does not begin with a non-zero number and is not
    // exactly "0" is refused: the stored preference comes back.
    void controlTextDidChange();
    // The selected option's help text (tag 2: the stream file's).
    void matrixDidChange();
    static bool isHDVProject();
    // Whether the project counts as HDV (isHDVProject unless told).
    void setProjectKind(std::function<bool()> isHDV) { mIsHDV = std::move(isHDV); }

    LMRef<LMTextField> mExportCameraText;
    LMRef<LMTextField> mExportCameraBlackBefore;
    LMRef<LMTextField> mExportCameraBlackAfter;
    std::array<LMRef<LMButton>, 3> mHDVShareOptions;
    LMRef<LMView> mHelpBox;
    std::string mOrigHelpText;

private:
    int32_t selectedOptionTag() const;
    int32_t preferredPreroll() const;
    CameraExport mExport;
    bool mHDVExportAvailable = false;
    std::function<bool()> mIsHDV = isHDVProject;
};
