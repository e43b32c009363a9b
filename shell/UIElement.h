#pragma once
// A small state machine that drives a view through named states: each state
// is a list of arguments, one for each of the element's message names, sent
// to the view in order, and an action the view sends when clicked in that
// state. The messages a view takes are its image setters: "setImage:",
// "setRolloverImage:" and "setAlternateImage:".
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMResponder.h"
#include "platform/loom/views/LMView.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

class LMImageMatrix;

inline constexpr std::string_view KXSetImageMessage = "setImage:";
inline constexpr std::string_view KXSetRolloverImageMessage = "setRolloverImage:";
inline constexpr std::string_view KXSetAlternateImageMessage = "setAlternateImage:";

class UIElement : public LMObject {
public:
    explicit UIElement(LMView* view);
    static LMRef<UIElement> elementWithView(LMView* view);

    const std::vector<std::string>& effectiveSelectors() const noexcept { return mEffectiveSelectors; }
    void setEffectiveSelectors(std::vector<std::string> selectors) { mEffectiveSelectors = std::move(selectors); }
    // Ignored without a name or when the arguments do not match the
    // message names one for one; the first state added becomes current.
    void addState(std::string_view state, LMSelector action, std::vector<LMRef<LMObject>> parameters);
    LMSelector actionForState(std::string_view state) const;
    // nil for a state never added.
    const std::vector<LMRef<LMObject>>* parametersForState(std::string_view state) const;
    // Ignored for no name, the current state or an unknown one.
    void setState(std::string_view state);
    const std::string& state() const noexcept { return mCurrentState; }
    LMView* view() const noexcept { return mView.get(); }

    // For a rollover button: the default, rollover and pressed images (the
    // list ends at the first nil).
    void configureRolloverState(std::string_view state, LMSelector action, LMImage* defaultImage,
                                LMImage* rolloverImage, LMImage* pressedImage);
    // "Normal" from row 0, "Selected" from row 1 (blue) or 2 (graphite) of a
    // two-by-three artwork: the first column at rest, the second pressed.
    void configureRolloverWith2By3(LMImageMatrix* matrix, LMSelector normalAction, LMSelector selectedAction);
    // The current state's arguments sent again, action and display left alone.
    void imagesDidChange();

private:
    void sendParameters(const std::vector<LMRef<LMObject>>& parameters);
    void useRolloverSelectors();

    std::vector<std::string> mEffectiveSelectors;
    std::map<std::string, std::vector<LMRef<LMObject>>, std::less<>> mStateMessageParameterArrays;
    std::map<std::string, LMSelector, std::less<>> mStateActions;
    std::string mCurrentState;
    LMRef<LMView> mView;
};
