#pragma once
// The e-mail destination (the "Mail" tab): writes the movie to share,
// compressed for mail, into the "Email" folder of "Shared Movies", opens the
// mail application chosen on the tab and runs that application's script
// (a bundle resource of type "scpt", handler "mail_images"), which starts a
// new message with the movie attached. The applications are known by
// creator code (OtherApplicationUtil); the choice is kept by its title in
// "KXPreferredMailApplication". Names reach the mail program only as
// arguments of the script's handler, never as script source or a command
// line.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTextField.h"
#include "share/sheet/KXShareTabController.h"

#include <cstdint>
#include <string>

class KXShareToMail : public KXShareTabController {
public:
    // Above this many bytes (after the factor) the estimate warns that a
    // mail server may refuse the movie.
    static constexpr double kLargeMailBytes = 10'240'000.0;
    static constexpr double kMailEstimateFactor = 1.4;

    void shareWindowWillOpen() override;
    void updateEstimatedSizeText() override;
    bool canEnableShareButton() override { return true; }
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return false; }
    bool shouldKeepWindowOpenAfterSharing() override { return false; }
    // YES once the movie is exported, whatever the sending did.
    bool shareMovie(KXKSMovie* movie) override;
    void requestAbort() override {}
    LMRef<LMView> makeTabView(LMRect frame) override;

    void chooseMailApp();
    int32_t preferredMailAppMenuTag() const;
    void savePreferredMailApp();
    static uint32_t creatorForMenuTag(int32_t tag);
    static int32_t menuTagForCreator(uint32_t creator);
    static std::string scriptNameForMenuTag(int32_t tag);
    bool launchApplicationForMenuTag(int32_t tag);
    void sendEmailWithFile(const std::string& path);
    // The pop-up item's tag is enabled: it has a code and its application
    // is installed.
    static bool mailApplicationExists(int32_t tag);

    // The movie's file name from the field's text: bad characters out,
    // ".mov" unless it ends so already, the default name when nothing is
    // left.
    static std::string mailFileName(const std::string& fieldText);
    // The estimate text for the export's low and high estimates.
    static std::string estimateText(const std::string& description, double low, double high);

    LMPopUpButton* mailAppPopUp() const noexcept { return mMailAppPopUpButton.get(); }
    LMTextField* fileNameField() const noexcept { return mFileNameField.get(); }
    LMTextField* messageField() const noexcept { return mMessageField.get(); }

private:
    LMRef<LMPopUpButton> mMailAppPopUpButton;
    LMRef<LMTextField> mFileNameField;
    LMRef<LMTextField> mMessageField;
};
