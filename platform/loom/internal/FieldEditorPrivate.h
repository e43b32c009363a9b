/*
 * Keeps a field editor's line edit in a QPointer, which becomes null when the widget is destroyed.
 */
#pragma once
#include "platform/loom/LMTextField.h"

#include <QLineEdit>
#include <QPointer>

struct LMFieldEditor::Private {
    QPointer<QLineEdit> edit;
};

LMRef<LMFieldEditor> LMMakeFieldEditor(QLineEdit* edit, LMView* controlView);
