#pragma once
// The movie-file destination (the "Kestrel" tab): writes the movie to share
// into a movie file where the user chooses, in one of the export kinds of a
// pop-up menu, under which the kind's description and an estimate of the
// file's size are shown. Progress, the time left and Cancel come from the
// sheet. It writes nothing into "Shared Movies".
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTextField.h"
#include "share/sheet/KXShareTabController.h"

#include <cstdint>
#include <functional>
#include <string>

class KXShareToKestrel : public KXShareTabController {
public:
    void shareWindowWillOpen() override {}
    void updateEstimatedSizeText() override;
    bool canEnableShareButton() override { return true; }
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return false; }
    bool shouldKeepWindowOpenAfterSharing() override { return false; }
    // Shows "Share_CompressingMovie", asks for the file and exports; YES
    // whatever happened (failures are reported inside).
    bool shareMovie(KXKSMovie* movie) override;
    void requestAbort() override {}
    LMRef<LMView> makeTabView(LMRect frame) override;

    void changeFormatPopup() { updateEstimatedSizeText(); }
    // The export code of the selected pop-up item.
    int16_t selectedExportType() const;
    bool selectExportType(int16_t code);
    std::string estimatedSizeText() const;
    // The description with the estimates that are above 1000 bytes.
    static std::string estimateText(const std::string& description, double low, double high);

    // The save panel for the kind, then the export; nothing on Cancel.
    void askForFilenameAndExportToKestrelMovie(KXKSMovie* movie, int16_t exportType);
    // Writes a copy of the movie at the path as the kind, with chapters and
    // the sheet's progress; reports failures; a failed or cancelled write
    // leaves no file at the path. Answers the write's status (0 after a
    // cancel, with *cancelled set).
    int16_t exportMovie(KXKSMovie* movie, const std::string& path, int16_t exportType, bool* cancelled = nullptr);
    // The name suggested and the extension required for a kind.
    static std::string requiredExtension(int16_t exportType);
    static std::string suggestedFileName(int16_t exportType);
    // The path a save panel answers (tests put in their own chooser);
    // empty for Cancel.
    using PathChooser = std::function<std::string(const std::string& directory, const std::string& name,
                                                  const std::string& extension)>;
    void setPathChooser(PathChooser chooser) { mChooser = std::move(chooser); }

private:
    LMRef<LMPopUpButton> mKSFormatMenu;
    LMRef<LMTextField> mKSExportDescription;
    PathChooser mChooser;
};
