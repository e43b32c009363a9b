/*
 * Draws a colour swatch and ties it to one Qt colour dialog shared by the whole application. A
 * single static record names the active well, so at most one is active and activating another
 * replaces it. A change in the dialog sets that well's colour, sends its action and then posts the
 * notification, which goes out even when no well is active.
 */
#include "platform/loom/views/LMColorWell.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"

#include <QColorDialog>
#include <QPointer>

namespace {

// The one colour panel of the application and the well it serves.
struct ColorPanel {
    // Becomes null by itself if Qt deletes the dialog, and colorDialog then builds a new one.
    QPointer<QColorDialog> dialog;
    // Does not own the well, so the well's destructor has to clear it.
    LMColorWell* well = nullptr;
};

ColorPanel& panel()
{
    static ColorPanel p;
    return p;
}

QColor qColor(const LMColor* color)
{
    return color ? LMQColorOf(color) : QColor(Qt::black);
}

QColorDialog* colorDialog()
{
    ColorPanel& p = panel();
    if (!p.dialog) {
        p.dialog = new QColorDialog();
        p.dialog->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog | QColorDialog::ShowAlphaChannel);
        p.dialog->setWindowTitle(QStringLiteral("Colors"));
        QObject::connect(p.dialog.data(), &QColorDialog::currentColorChanged, [](const QColor& c) {
            auto colour = LMColor::colorWithDeviceRed(static_cast<float>(c.redF()), static_cast<float>(c.greenF()),
                                                      static_cast<float>(c.blueF()), static_cast<float>(c.alphaF()));
            if (LMColorWell* well = panel().well) {
                // The action may drop the last other reference to the well; this one keeps it
                // alive until the call is over.
                LMRef<LMColorWell> keep(well);
                well->setColor(colour.get());
                well->sendAction();
            }
            LMNotificationCenter::defaultCenter().postNotificationName(LMColorPanelColorDidChangeNotification, colour);
        });
    }
    return p.dialog;
}

} // namespace

LMColorWell::LMColorWell(LMRect frame) : LMControl(frame), mColor(LMColor::whiteColor()) {}

LMColorWell::~LMColorWell()
{
    if (panel().well == this)
        panel().well = nullptr;
}

void LMColorWell::setColor(LMColor* color)
{
    // Null turns into black, so the member is never null and drawRect can use it unchecked.
    mColor = color ? LMRef<LMColor>(color) : LMColor::blackColor();
    setNeedsDisplay(true);
}

bool LMColorWell::isActive() const
{
    return panel().well == this;
}

void LMColorWell::activate(bool)
{
    panel().well = this;
    QColorDialog* dialog = colorDialog();
    // Signals are blocked while the well's own colour is loaded; otherwise it would come back as a
    // change by the user and send the action.
    dialog->blockSignals(true);
    dialog->setCurrentColor(qColor(mColor.get()));
    dialog->blockSignals(false);
    dialog->show();
    dialog->raise();
    setNeedsDisplay(true);
}

void LMColorWell::deactivate()
{
    // The test keeps an inactive well from switching off another one that is active. The dialog
    // itself stays open.
    if (panel().well == this)
        panel().well = nullptr;
    setNeedsDisplay(true);
}

void LMColorWell::mouseDown(LMEvent*)
{
    if (!isEnabled())
        return;
    if (isActive())
        deactivate();
    else
        activate(true);
}

void LMColorWell::drawRect(LMRect)
{
    LMRect b = bounds();
    LMColor::colorWithDeviceWhite(isActive() ? 0.35f : 0.6f, 1)->set();
    LMFrameRectWithWidth(b, isActive() ? 2 : 1);
    LMColor::whiteColor()->set();
    // The insets of 3 and 4 leave a white ring 1 wide around the colour: a 40 by 20 well shows a
    // 32 by 12 swatch.
    LMRectFill(LMInsetRect(b, 3, 3));
    mColor->set();
    LMRectFill(LMInsetRect(b, 4, 4));
}
