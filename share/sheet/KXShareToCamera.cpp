/*
 * Offers the tab that sends the movie to a camera: fields for the seconds of black before and
 * after it, and three radio buttons for an HDV project. The view has to be built before the rest
 * can run, because the sharing and checking code uses its fields directly. Opening the sheet fills
 * those fields from the preferences, edits are checked as they come in, and sharing writes the
 * values back and passes them to the installed export. The mIsHDV test picks the preference, the
 * options and the help text throughout.
 */
#include "share/sheet/KXShareToCamera.h"

#include "media/KXKSMovie.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "platform/loom/views/LMApplication.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

namespace {

// The option tags of the HDV radio buttons: record to tape, save the
// stream as a file, record a stream file to tape.
constexpr std::array<int32_t, 3> kOptionTags = {0, 2, 1};

} // namespace

// DV and HDV projects each keep a preroll of their own, and shareMovie stores under the same test;
// the postroll is one preference for both.
int32_t KXShareToCamera::preferredPreroll() const
{
    return mIsHDV() ? KXPreferences::exportToTapeHDVPrerollDuration() : KXPreferences::exportToTapePrerollDuration();
}

bool KXShareToCamera::isHDVProject()
{
    // Before any format is set up (no project yet) the project is DV.
    const KXVideoFormat* format = KXVideoFactory::format();
    return format && format->getCodecType() == FourCC("twnc");
}

// The help text set here depends on whether an export is installed at this moment;
// shareWindowWillOpen works it out again, so an export installed later still shows properly.
LMRef<LMView> KXShareToCamera::makeTabView(LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    const float h = frame.size.height;
    const std::string help = StringUtil::localizedString(
        mExport ? "ShareToCamera_HelpText" : "ShareToCamera_NotAvailable")->utf8();
    mHelpBox = LMMake<LMView>(LMMakeRect(20, h - 96, frame.size.width - 40, 76));
    mExportCameraText = LMTextField::labelWithString(help, LMMakeRect(10, 0, frame.size.width - 60, 76));
    mHelpBox->addSubview(mExportCameraText.get());
    mOrigHelpText = help;
    auto beforeLabel = LMTextField::labelWithString(StringUtil::localizedString("ShareToCamera_BlackBefore")->utf8(),
                                                    LMMakeRect(30, h - 128, 260, 20));
    mExportCameraBlackBefore = LMMake<LMTextField>(LMMakeRect(300, h - 130, 50, 22));
    auto afterLabel = LMTextField::labelWithString(StringUtil::localizedString("ShareToCamera_BlackAfter")->utf8(),
                                                   LMMakeRect(30, h - 158, 260, 20));
    mExportCameraBlackAfter = LMMake<LMTextField>(LMMakeRect(300, h - 160, 50, 22));
    // Either field's handler checks both fields, so the check needs no sender.
    for (LMTextField* field : {mExportCameraBlackBefore.get(), mExportCameraBlackAfter.get()})
        field->setActionHandler([this](LMObject*) { controlTextDidChange(); });
    const char* optionKeys[] = {"ShareToCamera_OptionTape", "ShareToCamera_OptionStream",
                                "ShareToCamera_OptionSendStream"};
    // Titles and tags are matched by row, and the tags do not follow the row order: row 0 has tag
    // 0, row 1 tag 2 and row 2 tag 1. Reordering one array means reordering the other.
    for (size_t i = 0; i < mHDVShareOptions.size(); ++i) {
        mHDVShareOptions[i] = LMMake<LMButton>(LMMakeRect(30, h - 190 - 24 * static_cast<float>(i), 360, 20),
                                               LMRadioButton);
        mHDVShareOptions[i]->setTitle(StringUtil::localizedString(optionKeys[i])->utf8());
        mHDVShareOptions[i]->setTag(kOptionTags[i]);
        mHDVShareOptions[i]->setState(i == 0 ? LMOnState : LMOffState);
        mHDVShareOptions[i]->setActionHandler([this, i](LMObject*) {
            for (size_t j = 0; j < mHDVShareOptions.size(); ++j)
                mHDVShareOptions[j]->setState(j == i ? LMOnState : LMOffState);
            // This comes after the loop because the selected tag is read from the button states,
            // which must already show the new choice.
            matrixDidChange();
        });
    }
    for (LMView* sub : {mHelpBox.get(), static_cast<LMView*>(beforeLabel.get()),
                        static_cast<LMView*>(mExportCameraBlackBefore.get()), static_cast<LMView*>(afterLabel.get()),
                        static_cast<LMView*>(mExportCameraBlackAfter.get()),
                        static_cast<LMView*>(mHDVShareOptions[0].get()),
                        static_cast<LMView*>(mHDVShareOptions[1].get()),
                        static_cast<LMView*>(mHDVShareOptions[2].get())}) {
        sub->setAutoresizingMask(LMViewMinYMargin);
        view->addSubview(sub);
    }
    return view;
}

void KXShareToCamera::shareWindowWillOpen()
{
    // Without a built tab there are no fields to fill.
    if (!mExportCameraBlackBefore)
        return;
    const bool hdv = mIsHDV();
    // The tab says why Share stays off, for the project it opens on.
    const char* help = !mExport ? "ShareToCamera_NotAvailable"
                       : hdv && !mHDVExportAvailable ? "ShareToCamera_HDVNotAvailable"
                                                     : "ShareToCamera_HelpText";
    // Kept as well as shown, so that matrixDidChange can put it back when the stream file option
    // is left.
    mOrigHelpText = StringUtil::localizedString(help)->utf8();
    mExportCameraText->setStringValue(mOrigHelpText);
    mExportCameraBlackBefore->setIntValue(preferredPreroll());
    // The options show for HDV projects only; a hidden view leaves the
    // tab's measured height, so the sheet fits the tab either way.
    for (const LMRef<LMButton>& option : mHDVShareOptions)
        option->setHidden(!hdv);
    mExportCameraBlackAfter->setIntValue(KXPreferences::exportToTapePostrollDuration());
}

// For example "abc" reads as 0 without being "0", so it beeps and the stored seconds return, while
// "12" stays. An empty field is left alone, which lets the user clear it before typing a new
// number.
void KXShareToCamera::controlTextDidChange()
{
    const struct {
        LMTextField* field;
        int32_t stored;
    } fields[] = {{mExportCameraBlackBefore.get(), preferredPreroll()},
                  {mExportCameraBlackAfter.get(), KXPreferences::exportToTapePostrollDuration()}};
    for (const auto& entry : fields) {
        const std::string text = entry.field->stringValue()->utf8();
        if (!text.empty() && entry.field->intValue() == 0 && text != "0") {
            LMBeep();
            entry.field->setIntValue(entry.stored);
        }
    }
}

// Returns 0, the tape option's tag, when the buttons are not built or none is on.
int32_t KXShareToCamera::selectedOptionTag() const
{
    for (const LMRef<LMButton>& option : mHDVShareOptions)
        if (option && option->state() == LMOnState)
            return option->tag();
    return 0;
}

void KXShareToCamera::matrixDidChange()
{
    mExportCameraText->setStringValue(selectedOptionTag() == 2
                                          ? StringUtil::localizedString("ShareToCamera_SaveStreamHelpText")->utf8()
                                          : mOrigHelpText);
}

bool KXShareToCamera::shareMovie(KXKSMovie* movie)
{
    uint32_t options = 0;
    if (mIsHDV()) {
        KXPreferences::setExportToTapeHDVPrerollDuration(mExportCameraBlackBefore->intValue());
        // The tag gives the low bits and 4 marks HDV, so the three rows yield 4, 6 and 5. A DV
        // project passes 0, whatever the hidden buttons hold.
        options = static_cast<uint32_t>(selectedOptionTag()) | 4u;
    } else {
        KXPreferences::setExportToTapePrerollDuration(mExportCameraBlackBefore->intValue());
    }
    KXPreferences::setExportToTapePostrollDuration(mExportCameraBlackAfter->intValue());
    // Calling an empty std::function would throw, hence the test.
    if (mExport)
        mExport(mExportCameraBlackBefore->intValue(), mExportCameraBlackAfter->intValue(),
                KXShareWindowController::sharedInstance()->selectedClipsOnly(), movie, options);
    return true;
}
