/*
 * Compares, searches, trims, splits and folds UTF-8 texts by converting them to QString, so that
 * Qt applies the Unicode rules. Results that are text go back to standard strings, which own their
 * data. The functions share no state.
 */
#include "platform/loom/foundation/LMStringCompare.h"

#include <QString>
#include <QTextBoundaryFinder>

int LMCaseInsensitiveCompare(const LMString* a, const LMString* b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    const int order = QString::fromUtf8(a->utf8()).compare(QString::fromUtf8(b->utf8()), Qt::CaseInsensitive);
    // Qt promises only the sign of the result, so it is reduced to -1, 0 or 1.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool LMCaseInsensitiveContains(const LMString* text, const LMString* other)
{
    if (!text || !other || other->empty())
        return false;
    return QString::fromUtf8(text->utf8()).contains(QString::fromUtf8(other->utf8()), Qt::CaseInsensitive);
}

std::string LMStringByTrimmingWhitespace(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::vector<std::string> LMComposedCharacterSequences(const LMString* text)
{
    std::vector<std::string> sequences;
    if (!text)
        return sequences;
    const QString string = QString::fromUtf8(text->utf8());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype start = 0;
    // The finder starts at 0 and returns -1 after the last boundary. "e", U+0301, "x" has
    // boundaries at 2 and 3, giving two sequences.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            sequences.push_back(string.mid(start, end - start).toStdString());
        start = end;
    }
    return sequences;
}

std::u16string LMCaseFoldedText(const LMString* text)
{
    if (!text)
        return {};
    const QString folded = QString::fromUtf8(text->utf8()).toCaseFolded();
    // The copy outlives the local QString, and the explicit size keeps embedded NULs.
    return std::u16string(reinterpret_cast<const char16_t*>(folded.utf16()), static_cast<std::size_t>(folded.size()));
}
