#include "platform/loom/foundation/LMStringCompare.h"

#include <QString>

int LMCaseInsensitiveCompare(const LMString* a, const LMString* b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    const int order = QString::fromUtf8(a->utf8()).compare(QString::fromUtf8(b->utf8()), Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
