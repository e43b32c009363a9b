#pragma once
// A text field that draws its text etched: a white copy one point lower,
// then the text in its own colour. Etched from creation; the bold look is
// the bold trait of the field's font.
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMTextField.h"

class EtchedText : public LMTextField {
public:
    explicit EtchedText(LMRect frame);

    bool hasEtching() const noexcept { return mHasEtching; }
    void setHasEtching(bool hasEtching);
    bool hasBoldFont() const;
    void setHasBoldFont(bool bold);
    // Where the etched text starts across the field for its alignment.
    float etchedTextStartX() const;

    bool isFlipped() const override { return true; }
    void drawRect(LMRect dirtyRect) override;

private:
    bool mHasEtching = false;
};
