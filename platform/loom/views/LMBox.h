/*
 * Keeps the title, border type, margins and content view as the box's own state and derives the
 * content view's frame from them. The setters and the setFrame override refit the content view, so
 * callers place the box and not its content.
 */
#pragma once
// Boxes: a titled border around a content view.

#include "platform/loom/views/LMView.h"

#include <string>
#include <string_view>

enum LMTitlePosition : int32_t { LMNoTitle = 0, LMAboveTop = 1, LMAtTop = 2, LMBelowTop = 3 };
enum LMBorderType : int32_t { LMNoBorder = 0, LMLineBorder = 1, LMBezelBorder = 2, LMGrooveBorder = 3 };

class LMBox : public LMView {
public:
    explicit LMBox(LMRect frame);

    LMRef<LMString> title() const { return LMString::string(mTitle); }
    void setTitle(std::string_view title);
    LMTitlePosition titlePosition() const noexcept { return mTitlePosition; }
    void setTitlePosition(LMTitlePosition position);
    LMBorderType borderType() const noexcept { return mBorderType; }
    void setBorderType(LMBorderType type);
    LMView* contentView() const noexcept { return mContent.get(); }
    void setContentView(LMView* view);
    LMSize contentViewMargins() const noexcept { return mMargins; }
    void setContentViewMargins(LMSize margins);

    void setFrame(LMRect frame) override;
    void drawRect(LMRect dirtyRect) override;

private:
    LMRect contentRect() const;
    float titleHeight() const;
    std::string mTitle;
    LMTitlePosition mTitlePosition = LMAtTop;
    LMBorderType mBorderType = LMGrooveBorder;
    LMSize mMargins{5, 5};
    // Not null once the constructor has run: it makes a plain view, and setContentView ignores
    // null. Replacing the view drops this reference to the old one.
    LMRef<LMView> mContent;
};
