/*
 * Each scope swaps the calling thread's locale through uselocale and restores the one it replaced,
 * so nested scopes must end in reverse order.
 */
#include "platform/flint/FLNumberLocale.h"

#include <clocale>
#include <locale.h>

namespace {

locale_t cNumberLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

} // namespace

FLCNumberScope::FLCNumberScope() : mPrevious(uselocale(cNumberLocale())) {}

FLCNumberScope::~FLCNumberScope()
{
    uselocale(static_cast<locale_t>(mPrevious));
}
