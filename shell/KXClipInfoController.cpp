/*
 * Shows the one selected clip in a modal panel and writes the edited name, colour and length back
 * to its record. runForSelection picks the clip, setClip fills the fields, and the modal loop runs
 * until OK leads to updateClipInfo or Cancel and Escape lead to cancel; both finish in endModal.
 * Between filling and applying, mClip holds the clip and mInspector the name as shown, which
 * updateClipInfo compares with the typed one. A selection change while the panel is visible fills
 * it again.
 */
#include "shell/KXClipInfoController.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKClipThumbnails.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMEvent.h"
#include "shell/FilePath.h"
#include "shell/ImprovedView.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXNotifications.h"
#include "shell/LMStringTruncator.h"
#include "shell/StringUtil.h"

#include <cstring>
#include <filesystem>

namespace {

constexpr uint8_t kClipInfoUndoKind = 40;
// Used both when setClip shows the length and when updateClipInfo formats it again for comparison;
// with different flags an untouched field could look edited.
constexpr int32_t kDurationFlags = 8;

class KXClipInfoPanel : public LMPanel {
public:
    using LMPanel::LMPanel;
    void keyDown(LMEvent* event) override
    {
        if (event && event->firstCharacterIgnoringModifiers() == LMEscapeCharacter) {
            KXClipInfoController::sharedInstance().cancel(this);
            return;
        }
        LMPanel::keyDown(event);
    }
};

// Builds the window and stores its controls in the owner, where setClip uses them without checks.
// The button handlers hold the controller as a plain pointer, so it has to outlive the window.
LMRef<LMWindow> buildClipInfoWindow(LMObject* owner)
{
    auto* controller = dynamic_cast<KXClipInfoController*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the clip info window's layout needs its controller");
    auto window = LMMake<KXClipInfoPanel>(LMMakeRect(0, 0, 420, 250), LMTitledWindowMask);
    window->setTitle(StringUtil::localizedString("ClipInfoTitle")->utf8());
    LMView* content = window->contentView();
    float y = 210;
    // Adds a label and its field, then moves y down by 30: the rows stand at 210, 180, 150, 120
    // and 90, which leaves 60 for the colour row.
    auto row = [&](const char* key, bool editable) {
        content->addSubview(LMTextField::labelWithString(StringUtil::localizedString(key)->utf8(),
                                                         LMMakeRect(14, y, 110, 22)).get());
        auto field = editable ? LMMake<LMTextField>(LMMakeRect(130, y, 270, 22))
                              : LMTextField::labelWithString("", LMMakeRect(130, y, 270, 22));
        content->addSubview(field.get());
        y -= 30;
        return field;
    };
    controller->mNameTextField = row("ClipInfoName", true);
    controller->mSizeTextField = row("ClipInfoSize", false);
    controller->mCaptureDateField = row("ClipInfoDate", false);
    controller->mMediaFileTextField = row("ClipInfoMediaFile", false);
    // Read-only and without a bezel until a still is shown.
    controller->mDurationTextField = row("ClipInfoDuration", false);
    // The colour label and well are made here but not added to the content; setClip puts them in
    // for a colour clip and takes them out by tag for other items.
    controller->mColorText = LMTextField::labelWithString(StringUtil::localizedString("ClipInfoColor")->utf8(),
                                                          LMMakeRect(14, y, 110, 22));
    controller->mColorText->setTag(KXClipInfoController::kColorTextTag);
    controller->mClipColorWell = LMMake<LMColorWell>(LMMakeRect(130, y - 4, 52, 28));
    controller->mClipColorWell->setTag(KXClipInfoController::kColorWellTag);
    auto cancel = LMMake<LMButton>(LMMakeRect(220, 12, 90, 30));
    cancel->setTitle(StringUtil::localizedString("Cancel")->utf8());
    cancel->setKeyEquivalent("\x1b");
    cancel->setActionHandler([controller](LMObject* sender) { controller->cancel(sender); });
    content->addSubview(cancel.get());
    auto ok = LMMake<LMButton>(LMMakeRect(316, 12, 90, 30));
    ok->setTitle(StringUtil::localizedString("OK")->utf8());
    ok->setKeyEquivalent("\r");
    ok->setActionHandler([controller](LMObject* sender) { controller->updateClipInfo(sender); });
    content->addSubview(ok.get());
    return window;
}

_RKClip* videoClip(_RKListBaseItem* item)
{
    return item && item->itemType == kRKVideoClipItem ? static_cast<_RKClip*>(item) : nullptr;
}

_RKAudioClip* audioClip(_RKListBaseItem* item)
{
    return item && item->itemType == kRKAudioClipItem ? static_cast<_RKAudioClip*>(item) : nullptr;
}

// Clips whose media the program renders itself name no file of the user's.
bool hasRenderedMedia(const _RKClip* clip)
{
    return clip->kind == kRKTitleClip || clip->kind == kRKTransitionClip || clip->kind == kRKPanZoomClip;
}

// The played length as the core reports it to the panel.
int32_t playedLength(_RKListBaseItem* item)
{
    RKClipInspectorInfo info{};
    RKGetClipInspectorInfo(item, &info);
    return info.length;
}

// The first count characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t count)
{
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut does not
        // split one. For "aéb" and count 2 the loop stops at the b, index 3, and the three bytes
        // of "aé" are returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            break;
    }
    return text.substr(0, i);
}

// The only selected record of a list (of one audio track when given).
_RKListBaseItem* onlySelected(_RKListBaseItem* list, int track = -1)
{
    _RKListBaseItem* found = nullptr;
    for (_RKListBaseItem* item = list; item; item = item->next) {
        if (!item->selected)
            continue;
        if (track >= 0 && static_cast<_RKAudioClip*>(item)->track != track)
            continue;
        if (found)
            return nullptr;
        found = item;
    }
    return found;
}

void truncateInto(LMTextField& field, const LMString* text)
{
    field.setStringValue(LMStringTruncator::centerTruncateString(text, field.frame().size.width - 10).get());
}

// Answers the address of the project's list head, not of its first clip. Needs a project; for
// video the core's shelf selection decides between the two lists, not the clip itself.
const void* listHoldingSelection(bool video)
{
    _RKProject* project = RKGetProject();
    if (!video)
        return &project->audioClips;
    return RKIsShelfSelection() ? static_cast<const void*>(&project->shelfClips) : &project->timelineClips;
}

} // namespace

KXClipInfoController& KXClipInfoController::sharedInstance()
{
    // The reference is allocated and never freed, so the controller is not destroyed at program
    // exit. The layout is registered first because the constructor already loads the window built
    // from it.
    static const LMRef<KXClipInfoController>& controller = *new LMRef<KXClipInfoController>([] {
        LMLayout::registerLayout("KXClipInfo", buildClipInfoWindow);
        return LMMake<KXClipInfoController>();
    }());
    return *controller;
}

// Tries the shelf, the timeline, the voice track and the music track in that order. A list with
// none or several selected clips gives null and the next is tried: two selected on the shelf and
// one on the timeline give the timeline clip.
_RKListBaseItem* KXClipInfoController::clipForInfoPanel()
{
    _RKProject* project = RKGetProject();
    if (!project || !RKIsProjectOpen())
        return nullptr;
    if (_RKListBaseItem* clip = onlySelected(project->shelfClips))
        return clip;
    if (_RKListBaseItem* clip = onlySelected(project->timelineClips))
        return clip;
    if (_RKListBaseItem* clip = onlySelected(project->audioClips, kRKVoiceTrack))
        return clip;
    return onlySelected(project->audioClips, kRKMusicTrack);
}

KXClipInfoController::KXClipInfoController()
{
    setWindowLayoutName("KXClipInfo");
    // Called for its effect: it loads the window and so fills the control members before setClip,
    // which uses them unchecked, can run.
    window();
    LMNotificationCenter::defaultCenter().addObserver(this, &KXClipInfoController::selectionChanged,
                                                      KXNotifications::RKSelectionChangedNotification);
}

KXClipInfoController::~KXClipInfoController()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

void KXClipInfoController::selectionChanged(LMNotification*)
{
    if (isWindowLoaded() && window()->isVisible())
        setClip(clipForInfoPanel());
}

void KXClipInfoController::setClipNameFieldEditable(bool editable)
{
    mNameTextField->setEnabled(editable);
}

void KXClipInfoController::addControlWithTag(LMView* view, int32_t tag)
{
    LMView* content = window()->contentView();
    if (view && !content->viewWithTag(tag))
        content->addSubview(view);
}

void KXClipInfoController::removeControlWithTag(int32_t tag)
{
    if (LMView* view = window()->contentView()->viewWithTag(tag)) {
        LMRef<LMView> keep(view);
        view->removeFromSuperview();
    }
}

void KXClipInfoController::setDurationBezeled(bool bezeled)
{
    // The shift below is relative, so it must happen once per change. From the layout's 90 the
    // field goes to 92 with a bezel and back to 90 without; a repeated call would otherwise move
    // it on to 94.
    if (bezeled == mDurationBezeled)
        return;
    // A bezelled field sits 2 points higher, so that its text stays in line
    // with the label beside it.
    LMRect frame = mDurationTextField->frame();
    frame.origin.y += bezeled ? 2 : -2;
    mDurationBezeled = bezeled;
    mDurationTextField->setBezeled(bezeled);
    improvedSetFrame(mDurationTextField.get(), frame, true);
}

void KXClipInfoController::setClip(_RKListBaseItem* item)
{
    mClip = item;
    auto readOnlyDuration = [this] {
        setDurationBezeled(false);
        mDurationTextField->setEditable(false);
        mDurationTextField->setSelectable(false);
        mDurationTextField->setDrawsBackground(false);
    };
    if (!item) {
        mNameTextField->setStringValue("");
        mNameTextField->setEnabled(false);
        for (LMTextField* field : {mSizeTextField.get(), mCaptureDateField.get(), mMediaFileTextField.get(),
                                   mDurationTextField.get()})
            field->setStringValue("");
        readOnlyDuration();
        return;
    }
    _RKClip* video = videoClip(item);
    _RKAudioClip* audio = audioClip(item);
    const bool colour = video && video->kind == kRKBlackClip;
    if (colour) {
        addControlWithTag(mClipColorWell.get(), kColorWellTag);
        addControlWithTag(mColorText.get(), kColorTextTag);
    } else {
        removeControlWithTag(kColorWellTag);
        removeControlWithTag(kColorTextTag);
    }
    if (!video && !audio)
        return;
    mNameTextField->setEnabled(true);
    // updateClipInfo later hands this record to RKSetClipNameFromUTF8, so it starts from zeros,
    // and its last name byte is cleared after the call so that the text always ends.
    std::memset(&mInspector, 0, sizeof mInspector);
    RKGetClipInspectorInfo(item, &mInspector);
    mInspector.name[sizeof mInspector.name - 1] = 0;
    mNameTextField->setStringValue(mInspector.name);
    mDurationTextField->setStringValue(KXMiscUtils::framesToTimeCode(playedLength(item), kDurationFlags).get());
    const bool editableLength = colour || (video && video->kind == kRKStillClip && !hasRenderedMedia(video));
    if (editableLength) {
        // A colour clip's field keeps its bezel as it is; a still's gets one.
        if (!colour)
            setDurationBezeled(true);
        mDurationTextField->setEditable(true);
        mDurationTextField->setSelectable(true);
        mDurationTextField->setDrawsBackground(true);
        mDurationTextField->setBezeled(mDurationBezeled);
    } else {
        readOnlyDuration();
    }
    // Stays null for clips with rendered media and for audio without a clip file; the file name
    // and size are then blank.
    const FLRef* file = nullptr;
    if (video && !hasRenderedMedia(video))
        file = RKGetClipFLRef(video);
    else if (audio && audio->clipFile)
        file = &audio->clipFile->fileRef;
    if (colour) {
        mSizeTextField->setStringValue("");
        mCaptureDateField->setStringValue("");
        mMediaFileTextField->setStringValue("");
        const RGBColor rgb{video->color.red, video->color.green, video->color.blue};
        const KXDeviceRGBColor c = KXMiscUtils::colorFromRGBColor(rgb);
        mClipColorWell->setColor(LMColor::colorWithDeviceRed(c.red, c.green, c.blue, 1).get());
    } else {
        if (LMRef<LMString> name = file ? FilePath::fullFileNameFromFLRef(file) : nullptr)
            truncateInto(*mMediaFileTextField, name.get());
        else
            mMediaFileTextField->setStringValue("");
        if (video) {
            char date[256] = {};
            if (RKGetClipRecordingDate(video, 0, 0, date) != 0 && date[0])
                truncateInto(*mCaptureDateField, LMString::string(date).get());
            else
                mCaptureDateField->setStringValue(StringUtil::localizedString("captureDateUnknown").get());
        } else {
            mCaptureDateField->setStringValue(StringUtil::localizedString("captureDateNA").get());
        }
    }
    uint64_t bytes = 0;
    if (file) {
        std::error_code error;
        LMRef<LMString> path = FilePath::pathForFLRef(file);
        if (path)
            bytes = std::filesystem::file_size(path->utf8(), error);
        // On failure file_size answers the largest value of its type, not 0, which would show as a
        // huge size. A 0 leaves the field blank, as it also does for an empty file.
        if (error)
            bytes = 0;
    }
    mSizeTextField->setStringValue(bytes ? StringUtil::fileSizeStringFromBytes(static_cast<double>(bytes)).get()
                                         : LMString::string("").get());
}

void KXClipInfoController::runForSelection()
{
    _RKListBaseItem* clip = clipForInfoPanel();
    if (!clip)
        return;
    setClip(clip);
    LMWindow* panel = window();
    panel->center();
    panel->makeKeyAndOrderFront(nullptr);
    panel->makeFirstResponder(mNameTextField.get());
    LMApplication::sharedApplication().runModalForWindow(panel);
    panel->orderOut(nullptr);
}

void KXClipInfoController::endModal(bool applied)
{
    LMApplication& app = LMApplication::sharedApplication();
    // The loop is ended only when this panel is the modal window, so that another window's modal
    // session is left running.
    if (app.modalWindow() == window()) {
        if (applied)
            app.stopModal();
        else
            app.abortModal();
    }
    window()->orderOut(nullptr);
}

void KXClipInfoController::cancel(LMObject*)
{
    endModal(false);
}

void KXClipInfoController::updateClipInfo(LMObject*)
{
    _RKClip* video = videoClip(mClip);
    _RKAudioClip* audio = audioClip(mClip);
    if (!video && !audio) {
        endModal(true);
        return;
    }
    const std::string typed = mNameTextField->stringValue()->utf8();
    if (typed != mInspector.name) {
        // The limit is in bytes, the cut in characters. 126 two-byte characters take 252 bytes and
        // fit; 126 three-byte ones take 378, so the second pass cuts to 62, which fit even at four
        // bytes each, 248 in all.
        std::string name = typed;
        // Too long for the record: cut to 126 characters, then to 62.
        for (const size_t characters : {size_t(126), size_t(62)})
            if (name.size() > 255)
                name = firstCharacters(name, characters);
        std::strncpy(mInspector.name, name.c_str(), sizeof mInspector.name - 1);
        mInspector.name[sizeof mInspector.name - 1] = 0;
        KXNotifications::notifyListChangedItemChanged(listHoldingSelection(video != nullptr), mClip);
    }
    // Recorded before the colour, name and length are written to the clip below, so that the step
    // comes ahead of the changes it covers.
    RKRecordUndoStep(kClipInfoUndoKind);
    bool updateMovie = false;
    bool madeColour = false;
    if (video && video->kind == kRKBlackClip) {
        KXDeviceRGBColor c;
        LMRef<LMColor> chosen = mClipColorWell->color();
        c.red = chosen->redComponent();
        c.green = chosen->greenComponent();
        c.blue = chosen->blueComponent();
        RGBColor rgb{};
        KXMiscUtils::rgbColor(&rgb, c);
        video->color = {rgb.red, rgb.green, rgb.blue};
        // The conversion is made only for a clip without the flag and a colour other than black;
        // madeColour then lets the default name follow below.
        if ((rgb.red || rgb.green || rgb.blue) && !RKClipHasColorFlag(video)) {
            RKMakeColorClip(video);
            madeColour = true;
        }
        RKDisposeClipThumbnail(video);
        KXMenu().clipCellDropMovie(video);
        KXNotifications::notifyListChangedItemChanged(listHoldingSelection(true), video);
        updateMovie = true;
    }
    RKSetClipNameFromUTF8(&mInspector, mClip);
    // A clip just turned from black to a colour and still named with the localized word for black
    // gets the word for colour instead; another name stays. The strncpy does not touch the last
    // byte, which is already 0, so the text ends.
    if (madeColour && mNameTextField->stringValue()->utf8() == StringUtil::localizedString("kInterfaceBlack")->utf8()) {
        std::strncpy(mInspector.name, StringUtil::localizedString("kInterfaceColor")->utf8().c_str(),
                     sizeof mInspector.name - 1);
        RKSetClipNameFromUTF8(&mInspector, mClip);
    }
    if (video && (video->kind == kRKStillClip || video->kind == kRKBlackClip)) {
        const std::string text = mDurationTextField->stringValue()->utf8();
        // Compared with the current length formatted afresh, so that an untouched field leaves the
        // in and out points alone.
        if (text != KXMiscUtils::framesToTimeCode(playedLength(mClip), kDurationFlags)->utf8()) {
            const int32_t frames = KXMenu().framesFromTimecode(text);
            // A text that gives no positive frame count only beeps: the length stays as it was,
            // the name and colour already written remain, and the panel still closes.
            if (frames > 0) {
                RKChangeClipInOutPoints(video, 0, frames);
                KXMenu().clipCellDropMovie(video);
                KXNotifications::notifyListChangedItemChanged(listHoldingSelection(true), video);
                updateMovie = true;
            } else {
                LMBeep();
            }
        }
    }
    // Colour and length changes share one update, made last when the record has its final values;
    // a new name alone asks for none.
    if (updateMovie)
        KXMainWindowNeighbours().updateMainMovie();
    endModal(true);
}
