/*
 * Builds the video format options and keeps their controls in step with the chosen format family
 * and the preferred frame rate. The class holds no state of its own: the choice lives in the
 * pop-up's selected item and in the preferences. A selected item tag leads to a row of kFamilies,
 * the frame rate picks one of that row's two format ids, and the id gives the frame size shown and
 * the value stored. Controls that a view lacks are skipped, so the operations also work on views
 * with fewer of them.
 */
#include "shell/KXVideoUI.h"

#include "platform/loom/views/LMBox.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMFont.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <cmath>
#include <typeinfo>

namespace {

constexpr int32_t kFormatMenu = 90;
constexpr int32_t kSecondMenu = 91;

// Ties a pop-up item to a format id and a description key for each of two rates. The 25 members
// apply when prefsAre25fps is true, the 2997 members at every other rate.
struct FamilyRow {
    int32_t itemTag;
    int32_t id2997;
    int32_t id25;
    const char* key2997;
    const char* key25;
};

// Rows with the same id twice, 3 and 8, do not depend on the rate. itemTagForFormat maps these ids
// back, so a change to an id or tag here has to be made there too.
constexpr FamilyRow kFamilies[] = {
    {KXVideoUI::kDV, 1, 2, "NTSCDescription", "PALDescription"},
    {KXVideoUI::kDVWide, 5, 6, "NTSCWideDescription", "PALWideDescription"},
    {KXVideoUI::kHDV1080i, 7, 10, "HDV1080i2997Description", "HDV1080i25Description"},
    {KXVideoUI::kHDV720p, 4, 9, "HDV720p2997Description", "HDV720p25Description"},
    {KXVideoUI::kMPEG4, 3, 3, "MPEGDescription", "MPEGDescription"},
    {KXVideoUI::kWebCamera, 8, 8, "OculetDescription", "OculetDescription"},
};

const FamilyRow* familyForTag(int32_t tag)
{
    for (const FamilyRow& row : kFamilies)
        if (row.itemTag == tag)
            return &row;
    return nullptr;
}

// The way back from a stored id to its pop-up item. Both ids of a family give the same item: a
// stored 9 selects kHDV720p, and getCurrentId then answers 9 at 25 frames and 4 otherwise. Zero,
// for an unknown id, makes the caller leave the selection alone.
int32_t itemTagForFormat(int32_t formatId)
{
    switch (formatId) {
    case 1: case 2: return KXVideoUI::kDV;
    case 5: case 6: return KXVideoUI::kDVWide;
    case 3: return KXVideoUI::kMPEG4;
    case 8: return KXVideoUI::kWebCamera;
    case 4: case 9: return KXVideoUI::kHDV720p;
    case 7: case 10: return KXVideoUI::kHDV1080i;
    default: return 0;
    }
}

LMRef<LMTextField> label(LMRect frame, int32_t tag)
{
    auto field = LMMake<LMTextField>(frame);
    field->setTag(tag);
    field->setEditable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    return field;
}

} // namespace

LMRef<LMView> KXVideoUI::makeOptionsView(float width)
{
    // The controls have to be direct children of this view, since getNewProjectWidget looks no
    // deeper.
    auto view = LMMake<LMView>(LMMakeRect(0, 0, width, 101));
    // The check box that shows or folds away the rest: on the top 13 points,
    // all that stays of the view while the options are folded.
    auto advanced = LMMake<LMButton>(LMMakeRect(10, 88, width - 20, 13), LMSwitchButton);
    advanced->setTag(kAdvancedOptionsBox);
    advanced->setTitle(StringUtil::localizedString("NewProjectShowAdvancedOptions")->utf8());
    advanced->setFont(LMFont::systemFontOfSize(LMFont::smallSystemFontSize()).get());
    view->addSubview(advanced.get());
    auto formats = LMMake<LMPopUpButton>(LMMakeRect(10, 60, 200, 24));
    formats->setTag(kFormatMenu);
    const std::pair<int32_t, const char*> items[] = {
        {kDV, "DV"}, {kDVWide, "DV Widescreen"}, {kHDV1080i, "HDV 1080i"},
        {kHDV720p, "HDV 720p"}, {kMPEG4, "MPEG-4"}, {kWebCamera, "Web camera"}};
    for (const auto& [tag, title] : items) {
        formats->addItemWithTitle(title);
        formats->lastItem()->setTag(tag);
    }
    formats->selectItemAtIndex(0);
    // The view owns the pop-up, so the handler holds it as a plain pointer to avoid a cycle. Both
    // flags are false: reading the preference here would undo the user's choice, and storing is
    // left to a separate call.
    formats->setActionHandler([view = view.get()](LMObject*) { updateNewProjectFormatOptions(view, false, false); });
    view->addSubview(formats.get());
    auto second = LMMake<LMPopUpButton>(LMMakeRect(220, 60, 160, 24));
    second->setTag(kSecondMenu);
    second->addItemWithTitle(StringUtil::localizedString("NewProjectSecondMenuStandard")->utf8());
    second->lastItem()->setTag(kSecondMenuItem);
    second->selectItemAtIndex(0);
    view->addSubview(second.get());
    // The three labels have no text until updateNewProjectFormatOptions runs.
    auto description = label(LMMakeRect(10, 24, width - 20, 34), 93);
    view->addSubview(description.get());
    view->addSubview(label(LMMakeRect(10, 6, 80, 20), 96).get());
    view->addSubview(label(LMMakeRect(100, 6, 80, 20), 95).get());
    return view;
}

LMView* KXVideoUI::getNewProjectWidget(int32_t tag, LMView* view)
{
    if (!view)
        return nullptr;
    // The first match wins. The result is borrowed from the view, which keeps the reference.
    for (const LMRef<LMView>& subview : view->subviews())
        if (subview->tag() == tag)
            return subview.get();
    return nullptr;
}

int32_t KXVideoUI::getNewProjectMenusSelectedItemTag(int32_t tag, LMView* view)
{
    // A control with this tag but of another type fails the cast and is treated like a missing
    // one.
    auto* menu = dynamic_cast<LMPopUpButton*>(getNewProjectWidget(tag, view));
    LMMenuItem* item = menu ? menu->selectedItem() : nullptr;
    return item ? item->tag() : 0;
}

void KXVideoUI::setNewProjectMenusSelectedItemTag(int32_t tag, int32_t itemTag, LMView* view)
{
    if (auto* menu = dynamic_cast<LMPopUpButton*>(getNewProjectWidget(tag, view)))
        menu->selectItemWithTag(itemTag);
}

void KXVideoUI::setMenuEnabled(int32_t tag, bool enable, LMView* view)
{
    if (auto* control = dynamic_cast<LMControl*>(getNewProjectWidget(tag, view)))
        control->setEnabled(enable);
}

LMTextField* KXVideoUI::getCustomSaveViewTextField(LMView* view)
{
    if (!view)
        return nullptr;
    // The type must be exactly LMTextField: a subclass is passed over, and the search goes on to
    // later subviews with the same tag.
    for (const LMRef<LMView>& subview : view->subviews())
        if (subview->tag() == 93 && typeid(*subview) == typeid(LMTextField))
            return static_cast<LMTextField*>(subview.get());
    return nullptr;
}

bool KXVideoUI::prefsAre25fps()
{
    // Rounding accepts rates from 24.5 up to just under 25.5; 29.97 becomes 30 and 24 stays 24, so
    // both select the other set of ids.
    return std::lround(KXPreferences::defaultVideoFrameRate()) == 25;
}

int32_t KXVideoUI::getCurrentId(LMView* view)
{
    const FamilyRow* row = familyForTag(getNewProjectMenusSelectedItemTag(kFormatMenu, view));
    // Without a selection there is no row, and the answer is id 1 whatever the frame rate.
    if (!row)
        return 1;
    return prefsAre25fps() ? row->id25 : row->id2997;
}

void KXVideoUI::updatePictures(LMView* view)
{
    for (int32_t tag : {94, 97, 89})
        if (LMView* picture = getNewProjectWidget(tag, view))
            picture->setHidden(true);
}

void KXVideoUI::updateNewProjectFormatOptions(LMView* view, bool updatePrefs, bool readFromPrefs)
{
    // Restoring comes before the tag is read below, so the description, size and stored id all
    // follow the restored item. An unknown stored id leaves the pop-up as it is.
    if (readFromPrefs)
        if (const int32_t itemTag = itemTagForFormat(KXPreferences::defaultVideoFormat()))
            setNewProjectMenusSelectedItemTag(kFormatMenu, itemTag, view);
    const int32_t tag = getNewProjectMenusSelectedItemTag(kFormatMenu, view);
    const bool at25 = prefsAre25fps();
    if (tag == kMPEG4 || tag == kWebCamera) {
        // These two families have no choice in the second menu, so it is put back on its standard
        // item before being disabled.
        setNewProjectMenusSelectedItemTag(kSecondMenu, kSecondMenuItem, view);
        setMenuEnabled(kSecondMenu, false, view);
    } else {
        setMenuEnabled(kSecondMenu, true, view);
    }
    if (LMView* hidden = getNewProjectWidget(92, view))
        hidden->setHidden(true);
    if (const FamilyRow* row = familyForTag(tag)) {
        LMRef<LMString> text = StringUtil::localizedString(at25 ? row->key25 : row->key2997);
        auto* field = dynamic_cast<LMControl*>(getNewProjectWidget(93, view));
        if (text && field)
            field->setStringValue(text.get());
    }
    // Asked by id and not by family, so the size is the one for the current frame rate.
    const LMSize size = KXNeighbours().frameSizeForFormatId(getCurrentId(view));
    if (auto* width = dynamic_cast<LMControl*>(getNewProjectWidget(96, view)))
        width->setStringValue(LMString::stringWithFormat("%d", static_cast<int>(std::lround(size.width))).get());
    if (auto* height = dynamic_cast<LMControl*>(getNewProjectWidget(95, view)))
        height->setStringValue(LMString::stringWithFormat("%d", static_cast<int>(std::lround(size.height))).get());
    updatePictures(view);
    if (updatePrefs)
        updateDefaultVideoFormatBasedOnUserChoices(view);
}

void KXVideoUI::updateDefaultVideoFormatBasedOnUserChoices(LMView* view)
{
    KXPreferences::setDefaultVideoFormat(getCurrentId(view));
}

// Visibility and the box border are set on every call, while the resizing is skipped when the view
// already has the target height, so repeated calls do not shrink the panel again.
void KXVideoUI::hideAdvancedOptionsGuts(bool hide, LMView* view, LMWindow* panel)
{
    if (!view)
        return;
    LMView* kept[2] = {nullptr, nullptr};
    for (const LMRef<LMView>& subview : view->subviews()) {
        const int32_t tag = subview->tag();
        if (tag == 7654 || tag == 7655) {
            subview->setHidden(false);
            // The index is the tag's distance from 7654, giving slots 0 and 1; a control that is
            // missing leaves its slot null.
            kept[tag - 7654] = subview.get();
        } else if (tag == 98 || tag == 99) {
            // Hidden even when the options unfold, unlike the controls handled by the last branch.
            subview->setHidden(true);
        } else {
            subview->setHidden(hide);
        }
    }
    // The box is looked for two levels up, and just an exact LMBox has its border changed.
    LMView* above = view->superview() ? view->superview()->superview() : nullptr;
    if (above && typeid(*above) == typeid(LMBox))
        static_cast<LMBox*>(above)->setBorderType(hide ? LMNoBorder : LMBezelBorder);
    // Unfolding has shown the picture controls along with the rest, so updatePictures must hide
    // them again afterwards.
    const float target = hide ? 13.0f : 101.0f;
    if (!hide)
        updatePictures(view);
    const float change = target - view->frame().size.height;
    if (change == 0)
        return;
    if (panel) {
        LMRect frame = panel->frame();
        // The origin is at the bottom, so it moves against the height. Folding from 101 to 13 is a
        // change of -88: a panel at 200 with height 300 goes to 288 with height 212, and its top
        // stays at 500.
        frame.size.height += change;
        frame.origin.y -= change;
        panel->setFrame(frame, false);
    }
    LMRect own = view->frame();
    own.size.height = target;
    view->setFrame(own);
    for (LMView* control : kept)
        if (control) {
            LMRect frame = control->frame();
            // The kept controls move with the view's top edge: the check box at 88 lands at 0 when
            // folded, filling the remaining 13 points, and returns to 88 when unfolded.
            frame.origin.y += change;
            control->setFrame(frame);
        }
}
