#pragma once
// The clip info panel: the facts of one selected clip (name, size of its
// media file, recording date, media file name, length) in a modal window
// that renames the clip, changes the length of a still, black or colour
// clip and picks the colour of a black or colour clip. Confirming applies
// the edits as one undo step; cancelling applies nothing.
#include "core/RKClipInspector.h"
#include "platform/loom/views/LMColorWell.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"

class KXClipInfoController : public LMWindowController {
public:
    static constexpr int32_t kColorWellTag = 101;
    static constexpr int32_t kColorTextTag = 102;

    static KXClipInfoController& sharedInstance();
    // The clip the panel describes: the only selected clip of the shelf,
    // else of the timeline, else of the voice track, else of the music track;
    // null when none of them has exactly one.
    static _RKListBaseItem* clipForInfoPanel();

    KXClipInfoController();
    ~KXClipInfoController() override;

    // Shows the clip (a video or an audio clip record), or clears the panel.
    void setClip(_RKListBaseItem* clip);
    _RKListBaseItem* clip() const noexcept { return mClip; }
    // Runs the panel modally for the clip the menus' selection names;
    // nothing without one.
    void runForSelection();
    // The confirm and cancel buttons.
    void updateClipInfo(LMObject* sender);
    void cancel(LMObject* sender);
    void setClipNameFieldEditable(bool editable);
    void addControlWithTag(LMView* view, int32_t tag);
    void removeControlWithTag(int32_t tag);

    // Outlets of the layout.
    LMRef<LMTextField> mNameTextField;
    LMRef<LMTextField> mSizeTextField;
    LMRef<LMTextField> mCaptureDateField;
    LMRef<LMTextField> mMediaFileTextField;
    LMRef<LMTextField> mDurationTextField;
    LMRef<LMColorWell> mClipColorWell;
    LMRef<LMTextField> mColorText;

private:
    void selectionChanged(LMNotification*);
    void endModal(bool applied);
    // The length field's bezel, put on or taken off with its 2-point move.
    void setDurationBezeled(bool bezeled);
    bool mDurationBezeled = false;
    _RKListBaseItem* mClip = nullptr;
    RKClipInspectorInfo mInspector{};
};
