/*
 * Keeps, for each named state of one view, a list of arguments and an action in two maps that
 * share their keys, and replays them when the state changes. Arguments pair by position with the
 * message names in mEffectiveSelectors, so those names must be in place before a state is added. A
 * change runs from setState through sendParameters to the setters in messageTable, which cast the
 * view to the class that takes the message. The rollover helpers build such states from images.
 */
#include "shell/UIElement.h"

#include "platform/loom/views/LMButton.h"
#include "shell/LMImageMatrix.h"
#include "shell/RolloverButton.h"
#include "shell/UserInterfaceUtil.h"

#include <functional>

namespace {

using Setter = std::function<void(LMView*, LMObject*)>;

// The messages a driven view takes, by name.
const std::map<std::string, Setter, std::less<>>& messageTable()
{
    // Built once, on first use. A view or value of another class than the setter expects is no
    // error: a view that fails the cast is passed over.
    static const std::map<std::string, Setter, std::less<>> table = {
        {std::string(KXSetImageMessage),
         [](LMView* view, LMObject* value) {
             if (auto* button = LMCast<LMButton>(view))
                 button->setImage(LMCast<LMImage>(value));
         }},
        {std::string(KXSetRolloverImageMessage),
         [](LMView* view, LMObject* value) {
             if (auto* button = LMCast<RolloverButton>(view))
                 button->setRolloverImage(LMCast<LMImage>(value));
         }},
        {std::string(KXSetAlternateImageMessage),
         [](LMView* view, LMObject* value) {
             if (auto* button = LMCast<LMButton>(view))
                 button->setAlternateImage(LMCast<LMImage>(value));
         }},
    };
    return table;
}

} // namespace

UIElement::UIElement(LMView* view) : mView(view) {}

LMRef<UIElement> UIElement::elementWithView(LMView* view)
{
    return LMMake<UIElement>(view);
}

void UIElement::addState(std::string_view state, LMSelector action, std::vector<LMRef<LMObject>> parameters)
{
    // The counts must match because sendParameters pairs by index. With three message names a list
    // of two images is dropped, and a state already stored under that name stays as it was.
    if (state.empty() || parameters.size() != mEffectiveSelectors.size())
        return;
    mStateMessageParameterArrays.insert_or_assign(std::string(state), std::move(parameters));
    // Adding a name again replaces its arguments and action but sends nothing. If that state is
    // current, the view keeps the old images until imagesDidChange runs.
    mStateActions.insert_or_assign(std::string(state), action);
    if (mCurrentState.empty())
        setState(state);
}

LMSelector UIElement::actionForState(std::string_view state) const
{
    const auto found = mStateActions.find(state);
    return found == mStateActions.end() ? nullptr : found->second;
}

const std::vector<LMRef<LMObject>>* UIElement::parametersForState(std::string_view state) const
{
    const auto found = mStateMessageParameterArrays.find(state);
    return found == mStateMessageParameterArrays.end() ? nullptr : &found->second;
}

void UIElement::sendParameters(const std::vector<LMRef<LMObject>>& parameters)
{
    const auto& table = messageTable();
    for (size_t i = 0; i < parameters.size() && i < mEffectiveSelectors.size(); ++i) {
        const auto setter = table.find(mEffectiveSelectors[i]);
        if (setter != table.end())
            setter->second(mView.get(), parameters[i].get());
    }
}

void UIElement::setState(std::string_view state)
{
    if (state.empty() || state == mCurrentState)
        return;
    const std::vector<LMRef<LMObject>>* parameters = parametersForState(state);
    if (!parameters)
        return;
    // A copy: the messages may not change the stored arguments under us.
    const std::vector<LMRef<LMObject>> arguments = *parameters;
    sendParameters(arguments);
    mCurrentState = std::string(state);
    // Only a control has an action to set; other views just get the messages.
    if (auto* control = LMCast<LMControl>(mView.get()))
        control->setAction(actionForState(state));
    if (mView)
        mView->setNeedsDisplay(true);
}

void UIElement::useRolloverSelectors()
{
    if (mEffectiveSelectors.empty())
        mEffectiveSelectors = {std::string(KXSetImageMessage), std::string(KXSetRolloverImageMessage),
                               std::string(KXSetAlternateImageMessage)};
}

void UIElement::configureRolloverState(std::string_view state, LMSelector action, LMImage* defaultImage,
                                       LMImage* rolloverImage, LMImage* pressedImage)
{
    std::vector<LMRef<LMObject>> arguments;
    for (LMImage* image : {defaultImage, rolloverImage, pressedImage}) {
        // A nil image cuts the list short, so addState then refuses the state as a whole instead
        // of pairing images with the wrong messages.
        if (!image)
            break;
        arguments.emplace_back(image);
    }
    useRolloverSelectors();
    addState(state, action, std::move(arguments));
}

void UIElement::configureRolloverWith2By3(LMImageMatrix* matrix, LMSelector normalAction, LMSelector selectedAction)
{
    if (!matrix)
        return;
    const bool graphite = UserInterfaceUtil::isGraphiteTheme();
    useRolloverSelectors();
    // Any theme but graphite, an unknown one included, takes row 1. The row is fixed here, so a
    // theme change needs this method to run again.
    const float selectedRow = graphite ? 2.0f : 1.0f;
    configureRolloverState("Normal", normalAction, matrix->imageAtPoint(LMMakePoint(0, 0)),
                           matrix->imageAtPoint(LMMakePoint(0, 0)), matrix->imageAtPoint(LMMakePoint(1, 0)));
    configureRolloverState("Selected", selectedAction, matrix->imageAtPoint(LMMakePoint(0, selectedRow)),
                           matrix->imageAtPoint(LMMakePoint(0, selectedRow)),
                           matrix->imageAtPoint(LMMakePoint(1, selectedRow)));
    // Moves an element that was "Selected" back to "Normal", so a caller that reconfigures must
    // select again. If "Normal" is already current this does nothing, and new images need
    // imagesDidChange.
    setState("Normal");
}

void UIElement::imagesDidChange()
{
    if (mCurrentState.empty() || mEffectiveSelectors.empty())
        return;
    if (const std::vector<LMRef<LMObject>>* parameters = parametersForState(mCurrentState)) {
        const std::vector<LMRef<LMObject>> arguments = *parameters;
        sendParameters(arguments);
    }
}
