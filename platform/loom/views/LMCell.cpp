#include "platform/loom/views/LMCell.h"

#include "platform/loom/views/LMFont.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QFont fontOf(const LMCell& cell)
{
    QFont font = QApplication::font();
    // An empty family or a size of 0 leaves that part of the application's font as it is.
    if (!cell.fontFamily().empty())
        font.setFamily(QString::fromStdString(cell.fontFamily()));
    // Points are taken as pixels and rounded, but held to at least 1 because Qt refuses a pixel
    // size of 0: 12.4 gives 12, and 0.3 gives 1 instead of 0.
    if (cell.fontSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(cell.fontSize()))));
    font.setBold(cell.isBold());
    return font;
}

Qt::Alignment alignmentOf(LMTextAlignment alignment)
{
    switch (alignment) {
    case LMRightTextAlignment: return Qt::AlignRight;
    case LMCenterTextAlignment: return Qt::AlignHCenter;
    // Natural alignment ends up here too and is treated as left.
    default: return Qt::AlignLeft;
    }
}

} // namespace

LMCell::LMCell() = default;

LMCell::LMCell(std::string_view text) : mValue(LMString::string(text)) {}

// The base object is built afresh instead of copied. A field added to the class must be added to
// this list as well, or copies silently get its default.
LMCell::LMCell(const LMCell& other)
    : LMObject(), mValue(other.mValue), mImage(other.mImage), mFormatter(other.mFormatter),
      mAlignment(other.mAlignment), mFontFamily(other.mFontFamily), mFontSize(other.mFontSize), mBold(other.mBold),
      mTextColor(other.mTextColor), mEnabled(other.mEnabled), mEditable(other.mEditable),
      mHighlighted(other.mHighlighted), mState(other.mState)
{
}

LMCell::~LMCell() = default;

// A subclass has to override this with its own type, as the two below do; otherwise its copy would
// be cut down to a plain LMCell.
LMRef<LMCell> LMCell::copy() const
{
    return LMAdopt<LMCell>(new LMCell(*this));
}

void LMCell::setObjectValue(const LMObject* value)
{
    mValue = const_cast<LMObject*>(value);
}

LMRef<LMString> LMCell::stringValue() const
{
    if (!mValue)
        return LMString::string();
    // A string is answered as it is and bypasses the formatter, which only sees other kinds of
    // value.
    if (auto* string = LMCast<LMString>(mValue))
        return LMRef<LMString>(string);
    // A formatter that answers null is not an error: the value's own description is used instead.
    if (LMFormatter* f = formatter())
        if (LMRef<LMString> text = f->stringForObjectValue(mValue.get()))
            return text;
    return LMString::string(mValue->description());
}

void LMCell::setStringValue(std::string_view text)
{
    // Goes through the virtual setter, so a subclass that overrides setObjectValue sees strings as
    // well.
    setObjectValue(LMString::string(text).get());
}

LMImage* LMCell::image() const
{
    return LMCast<LMImage>(mImage);
}

void LMCell::setImage(LMImage* image)
{
    mImage = LMRef<LMObject>(image);
}

LMFormatter* LMCell::formatter() const
{
    return LMCast<LMFormatter>(mFormatter);
}

void LMCell::setFormatter(LMFormatter* formatter)
{
    mFormatter = LMRef<LMObject>(formatter);
}

void LMCell::setFont(std::string_view family, float size)
{
    mFontFamily = std::string(family);
    mFontSize = size;
}

void LMCell::setFont(const LMFont* font)
{
    if (!font) {
        setFont("", 0);
        // The family and size overload leaves the weight alone, so bold has to be cleared
        // separately.
        mBold = false;
        return;
    }
    // The system family is stored as an empty name, so fontOf keeps the application's family for
    // this cell instead of looking one up by name.
    const bool system = font->familyName() == LMFont::systemFontOfSize(0)->familyName();
    setFont(system ? std::string() : font->familyName(), font->pointSize());
    mBold = font->isBold();
}

void LMCell::drawWithFrame(LMRect cellFrame, LMView* controlView)
{
    drawInteriorWithFrame(cellFrame, controlView);
}

void LMCell::drawInteriorWithFrame(LMRect cellFrame, LMView*)
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context || LMIsEmptyRect(cellFrame))
        return;
    LMRef<LMString> text = stringValue();
    if (text->empty()) {
        // The image stands in only when the text is empty, and is given the whole frame;
        // LMImageCell is the one that keeps proportions.
        if (LMImage* image = this->image())
            image->drawInRect(cellFrame, LMZeroRect, LMCompositeSourceOver, 1.0f);
        return;
    }
    QPainter& painter = context->privateData()->paint();
    // Text is laid out in the device's own pixels, upright in either flip.
    QRectF place = painter.transform().mapRect(QRectF(cellFrame.origin.x, cellFrame.origin.y, cellFrame.size.width,
                                                      cellFrame.size.height));
    // The frame was mapped with the old transform, so the reset must come after that. From here
    // scaling affects the place of the text but not the size of its letters. The matching restore
    // also undoes the pen, font and clip.
    painter.save();
    painter.resetTransform();
    QColor colour = mHighlighted ? QApplication::palette().color(QPalette::HighlightedText)
                                 : QApplication::palette().color(mEnabled ? QPalette::Active : QPalette::Disabled,
                                                                QPalette::Text);
    // The cell's own colour replaces the palette's enabled and disabled colours, but a highlighted
    // cell keeps the palette's highlighted text colour.
    if (mTextColor && !mHighlighted)
        colour = LMQColorOf(mTextColor.get());
    painter.setPen(colour);
    painter.setFont(fontOf(*this));
    // Intersecting keeps the clip already in force, so long text spills neither out of the frame
    // nor out of the area being redrawn.
    painter.setClipRect(place, Qt::IntersectClip);
    painter.drawText(place.adjusted(2, 0, -2, 0), alignmentOf(mAlignment) | Qt::AlignVCenter, LMQString(text.get()));
    painter.restore();
}

// The 4 added to the width matches the margin of 2 on each side in the drawing: text 30.2 wide
// gives 31 + 4 = 35. With neither text nor image the answer is still 4 wide and one line high.
LMSize LMCell::cellSize() const
{
    QFontMetricsF metrics(fontOf(*this));
    LMRef<LMString> text = stringValue();
    if (text->empty() && image())
        return image()->size();
    return LMMakeSize(static_cast<float>(std::ceil(metrics.horizontalAdvance(LMQString(text.get())))) + 4,
                      static_cast<float>(std::ceil(metrics.height())));
}

void LMCell::editWithFrame(LMRect frame, LMView*, LMFieldEditor* editor, LMObject*, LMEvent*)
{
    if (editor)
        editor->setFrame(frame);
}

void LMCell::selectWithFrame(LMRect frame, LMView*, LMFieldEditor* editor, LMObject*, int32_t start, int32_t length)
{
    if (!editor)
        return;
    editor->setFrame(frame);
    editor->setSelectedRange(start, length);
}

LMRef<LMCell> LMTextFieldCell::copy() const
{
    return LMAdopt<LMCell>(new LMTextFieldCell(*this));
}

void LMTextFieldCell::drawWithFrame(LMRect cellFrame, LMView* controlView)
{
    // The fill comes first so that the text lands on top of it. The background stays the context's
    // fill and stroke colour afterwards; the text sets its own pen.
    if (mDrawsBackground && mBackground) {
        mBackground->set();
        LMRectFill(cellFrame);
    }
    LMCell::drawWithFrame(cellFrame, controlView);
}

LMRef<LMCell> LMImageCell::copy() const
{
    return LMAdopt<LMCell>(new LMImageCell(*this));
}

void LMImageCell::drawInteriorWithFrame(LMRect cellFrame, LMView*)
{
    LMImage* image = this->image();
    if (!image || LMIsEmptyRect(cellFrame))
        return;
    LMSize size = image->size();
    // The smaller ratio keeps the proportions, the 1 prevents enlarging, and the max calls avoid
    // dividing by zero. A 64 by 32 image in a 16 by 20 frame has ratios 0.25 and 0.625, so it is
    // shown at 16 by 8.
    float scale = std::min({1.0f, cellFrame.size.width / std::max(size.width, 1.0f),
                            cellFrame.size.height / std::max(size.height, 1.0f)});
    LMSize shown{size.width * scale, size.height * scale};
    // Only the corner is rounded down to whole coordinates; the scaled size may stay fractional.
    LMRect place = LMMakeRect(std::floor(LMMidX(cellFrame) - shown.width / 2),
                              std::floor(LMMidY(cellFrame) - shown.height / 2), shown.width, shown.height);
    image->drawInRect(place, LMZeroRect, LMCompositeSourceOver, 1.0f);
}

LMSize LMImageCell::cellSize() const
{
    return image() ? image()->size() : LMZeroSize;
}
