#pragma once
// Colour wells: a swatch of a colour; a click makes the well active and
// opens the colour panel, whose changes set the well's colour, send its
// action and post LMColorPanelColorDidChangeNotification.

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMControl.h"

#include <string_view>

inline constexpr std::string_view LMColorPanelColorDidChangeNotification = "LMColorPanelColorDidChangeNotification";

class LMColorWell : public LMControl {
public:
    explicit LMColorWell(LMRect frame);
    ~LMColorWell() override;
    LMRef<LMColor> color() const { return mColor; }
    void setColor(LMColor* color);
    bool isActive() const;
    void activate(bool exclusive);
    void deactivate();

    void mouseDown(LMEvent* event) override;
    void drawRect(LMRect dirtyRect) override;

private:
    LMRef<LMColor> mColor;
};
