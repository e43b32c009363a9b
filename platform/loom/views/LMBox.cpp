/*
 * Lays out a content view inside an optional border and title, and paints both with Qt. The title,
 * border type, margins and frame all feed contentRect, so each setter that changes one of them
 * must fit the content view again. The title's height comes from the widget's font, the same one
 * drawRect paints with, which keeps layout and drawing in step.
 */
#include "platform/loom/views/LMBox.h"

#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QFontMetrics>
#include <QPainter>

LMBox::LMBox(LMRect frame) : LMView(frame)
{
    mContent = LMMake<LMView>(contentRect());
    mContent->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    addSubview(mContent.get());
}

float LMBox::titleHeight() const
{
    if (mTitlePosition == LMNoTitle || mTitle.empty())
        return 0;
    return static_cast<float>(QFontMetrics(LMWidgetOfView(this)->font()).height());
}

LMRect LMBox::contentRect() const
{
    LMRect b = bounds();
    const float border = mBorderType == LMNoBorder ? 0 : 1;
    const float top = titleHeight() + border;
    // The title takes its room from the height alone, leaving the origin in place. With bounds of
    // 100 by 50 at the origin, a border, margins of 5 and no title, the content is 88 by 38 at
    // (6,6); a title 16 high leaves a height of 22. A box too small for its edges gives a size of
    // zero, not a negative one.
    return LMMakeRect(b.origin.x + border + mMargins.width, b.origin.y + border + mMargins.height,
                      std::max(0.0f, b.size.width - 2 * (border + mMargins.width)),
                      std::max(0.0f, b.size.height - top - border - 2 * mMargins.height));
}

void LMBox::setTitle(std::string_view title)
{
    mTitle = std::string(title);
    // Setting the same frame again runs the override below, which refits the content to the new
    // title height.
    setFrame(frame());
    setNeedsDisplay(true);
}

void LMBox::setTitlePosition(LMTitlePosition position)
{
    mTitlePosition = position;
    setFrame(frame());
    setNeedsDisplay(true);
}

void LMBox::setBorderType(LMBorderType type)
{
    mBorderType = type;
    if (mContent)
        mContent->setFrame(contentRect());
    setNeedsDisplay(true);
}

void LMBox::setContentView(LMView* view)
{
    if (!view)
        return;
    // mContent still holds the old view while it is taken out, so passing the current content view
    // again is allowed.
    if (mContent)
        mContent->removeFromSuperview();
    mContent = view;
    view->setFrame(contentRect());
    addSubview(view);
}

void LMBox::setContentViewMargins(LMSize margins)
{
    mMargins = margins;
    if (mContent)
        mContent->setFrame(contentRect());
}

void LMBox::setFrame(LMRect frame)
{
    LMView::setFrame(frame);
    if (mContent)
        mContent->setFrame(contentRect());
}

void LMBox::drawRect(LMRect)
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    QPainter& painter = context->privateData()->paint();
    painter.save();
    // Draw in the widget's own (top-down) pixels.
    painter.resetTransform();
    QWidget* widget = LMWidgetOfView(this);
    const int title = static_cast<int>(titleHeight());
    // The top edge runs through the middle of the title, at 8 for a height of 16. The right and
    // bottom edges come in by one because Qt's outline reaches one pixel beyond the rectangle's
    // size.
    QRect border = widget->rect().adjusted(0, title / 2, -1, -1);
    if (mBorderType != LMNoBorder) {
        painter.setPen(QColor(0, 0, 0, mBorderType == LMLineBorder ? 200 : 70));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(border);
    }
    if (title > 0) {
        QFontMetrics metrics(widget->font());
        QString text = QString::fromStdString(mTitle);
        QRect place(10, 0, metrics.horizontalAdvance(text) + 8, title);
        // Covers the border line behind the title so that it doesn't run through the text.
        painter.fillRect(place, widget->palette().window());
        painter.setPen(widget->palette().color(QPalette::WindowText));
        painter.setFont(widget->font());
        painter.drawText(place, Qt::AlignCenter, text);
    }
    painter.restore();
}
