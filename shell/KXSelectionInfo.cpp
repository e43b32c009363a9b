// The selection line under the monitor: what is selected in the timeline
// or on the shelf, with its length and the movie's.
#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/gfx/TextLayout.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/EtchedText.h"
#include "shell/KXAppController.h"
#include "shell/KXNotifications.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXTextUnits.h"
#include "shell/LMStringTruncator.h"
#include "shell/StringUtil.h"

#include <cstdlib>

namespace {

// The localized text found under the key serves as the format string, so the arguments must match
// its placeholders in number, type and order.
LMRef<LMString> format(const char* key, auto... args)
{
    return LMString::stringWithFormat(StringUtil::localizedString(key)->UTF8String(), args...);
}

LMRef<LMString> emptyString()
{
    return LMString::string("");
}

// A video clip's or an audio clip's name; the empty string for any other
// item, nil when there is none.
LMRef<LMString> nameOfItem(_RKListBaseItem* item)
{
    // Nil and the empty string stay distinct: nil says there is no item, empty says the item has
    // no name to show.
    if (!item)
        return nullptr;
    // The item type is tested before each cast, since the name getters take different structures.
    LMString* name = nullptr;
    if (item->itemType == kRKVideoClipItem)
        name = RKGetClipName(reinterpret_cast<_RKClip*>(item));
    else if (item->itemType == kRKAudioClipItem)
        name = RKGetAudioClipName(reinterpret_cast<_RKAudioClip*>(item));
    return name ? LMRef<LMString>(name) : emptyString();
}

// Measures the text as a single line, converted to UTF-16 for the layout call.
float widthOf(const LMString* text, const TextAttributes& attributes)
{
    return TextWidthOfLine(KXTextUnits::toUTF16(text->utf8()), attributes);
}

} // namespace

// Picks one text by three questions in order: is there a selection, is it in the timeline or on
// the shelf, and is it a frame range, one clip or several. Three timeline clips without a range
// give Selection_Timeline_Multiple with 3, their span and the movie's length. It reads no
// controller state, so updateSelectionInfo can call it again with a shorter name.
LMRef<LMString> KXAppController::stringForSelection(const _RKSelection* selection, bool haveTimelineSelection,
                                                    bool haveFrameSelection, int32_t selectionCount,
                                                    const LMString* selectedClipsDurationString,
                                                    const LMString* selectedFramesDurationString,
                                                    const LMString* movieDurationString,
                                                    const LMString* nameOfFirstSelectedClip, const LMString*)
{
    // No caller has a date to add: the texts carry none.
    const LMString* span = selectedClipsDurationString;
    const LMString* frames = selectedFramesDurationString;
    const LMString* movie = movieDurationString;
    const LMString* name = nameOfFirstSelectedClip;
    if (!selection) {
        // Without a movie length there is nothing to report, so the line stays empty.
        if (!movie || movie->utf8().empty())
            return emptyString();
        return format("Selection_None", movie);
    }
    if (haveTimelineSelection) {
        // The range is tested before the count, so a single clip with marked frames shows the
        // frames' length and not its name.
        if (haveFrameSelection)
            return format("Selection_Timeline_Frames", frames, movie);
        if (selectionCount == 1)
            return format("Selection_Timeline_Single", name, span, movie);
        return format("Selection_Timeline_Multiple", selectionCount, span, movie);
    }
    // From here on the selection is on the shelf, and the texts leave out the movie's length.
    if (haveFrameSelection)
        return format("Selection_Shelf_Frames", frames);
    if (selectionCount == 1)
        return format("Selection_Shelf_Single", name, span);
    return format("Selection_Shelf_Multiple", selectionCount, span);
}

void KXAppController::setSelectionInfoText(const LMString* text)
{
    // A null text clears the field; without a field the call does nothing.
    if (mSelectionInfoText)
        mSelectionInfoText->setStringValue(text ? text->utf8() : std::string());
}

// Gathers everything afresh from the core and ignores the notification, so any sender may trigger
// it. The text is built once in full, measured, and built again with a shortened name if it is too
// wide for the field.
void KXAppController::updateSelectionInfo(LMNotification*)
{
    const int32_t movieLength = RKGetMovieLength(true);
    // A length of zero or less becomes the empty string, which stringForSelection takes as no
    // movie.
    LMRef<LMString> movie = movieLength > 0 ? KXMiscUtils::framesToTimeCode(movieLength, 0) : emptyString();
    const _RKSelection* selection = RKGetCurrentSelection();
    const bool inTimeline = !RKIsShelfSelection();
    const int32_t count = RKCountSelectedItems();
    const bool frameRange = RKSelectionHasFrameRange();
    LMRef<LMString> span = KXMiscUtils::framesToTimeCode(RKGetSelectedAudioSpan(), 0);
    LMRef<LMString> frames = emptyString();
    // The range may run backwards, so its absolute length is used: start 90 and end 30 give 60
    // frames. Subtracting in 64 bits keeps extreme frame numbers from overflowing.
    if (frameRange && selection)
        frames = KXMiscUtils::framesToTimeCode(
            static_cast<int32_t>(std::abs(int64_t{selection->frameSel.endFrame} - selection->frameSel.startFrame)), 0);
    LMRef<LMString> name = nameOfItem(selection ? selection->firstSelectedItem : nullptr);

    LMRef<LMString> text = stringForSelection(selection, inTimeline, frameRange, count, span.get(), frames.get(),
                                              movie.get(), name.get(), nullptr);
    // Only the name can be shortened, so without one, or without a field to measure against, the
    // full text stands.
    if (name && !name->utf8().empty() && mSelectionInfoText) {
        TextAttributes attributes;
        attributes.fontName = mSelectionInfoText->fontFamily();
        attributes.pointSize = mSelectionInfoText->fontSize();
        attributes.red = attributes.green = attributes.blue = 0;
        const float fieldWidth = mSelectionInfoText->bounds().size.width;
        const float textWidth = widthOf(text.get(), attributes);
        if (textWidth > fieldWidth) {
            // The whole excess is taken from the name. With a field 200 wide, a text of 260 and a
            // name of 100, the excess is 60 and the name keeps 40.
            const float room = widthOf(name.get(), attributes) - (textWidth - fieldWidth);
            // When the excess is as wide as the name or wider, the name is dropped altogether; the
            // rest of the text is not cut.
            if (room <= 0)
                name = emptyString();
            else
                name = LMStringTruncator::centerTruncateString(name.get(), room, &attributes,
                                                               StringUtil::localizedString("PQEllipsis").get());
            // Texts that carry no name, such as those for a frame range or several clips, come out
            // the same as before.
            text = stringForSelection(selection, inTimeline, frameRange, count, span.get(), frames.get(), movie.get(),
                                      name.get(), nullptr);
        }
    }
    setSelectionInfoText(text.get());
}

void KXAppController::observeSelection()
{
    // Registers once only; a second call returns here before adding the same observers again.
    if (mObservingSelection)
        return;
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // All three notifications lead to the same method, which looks up the current state itself.
    center.addObserver(this, &KXAppController::updateSelectionInfo, RKSelectionChangedNotification);
    center.addObserver(this, &KXAppController::updateSelectionInfo, KXVideoClipCellSelectionStateDidChangeNotification);
    // The scrubber's marked range, also when an edit empties it.
    center.addObserver(this, &KXAppController::updateSelectionInfo, KXNotifications::KXFrameSelectionChangedNotification);
    mObservingSelection = true;
}
