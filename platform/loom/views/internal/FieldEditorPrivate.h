#pragma once
#include "platform/loom/views/LMTextField.h"

#include <QLineEdit>
#include <QPointer>

#include <functional>

struct LMFieldEditor::Private {
    QPointer<QLineEdit> edit;
    // From the control view's coordinates to the editor's parent widget's
    // (a table maps its cells its own way); empty: through the view's widget.
    std::function<QRect(LMRect)> mapFrame;
};

LMRef<LMFieldEditor> LMMakeFieldEditor(QLineEdit* edit, LMView* controlView);
