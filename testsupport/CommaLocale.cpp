/*
 * Compiles a German locale with localedef into a temporary folder, points LOCPATH there and makes
 * it the process's locale until destruction. A step that fails leaves its reason in mError, which
 * is what ready() tests.
 */
#include "testsupport/CommaLocale.h"

#include "testsupport/ToolRunner.h"

#include <clocale>
#include <cstdlib>

namespace torvel::testsupport {

namespace {

constexpr const char* kLocaleName = "de_DE.UTF-8";

} // namespace

CommaDecimalLocale::CommaDecimalLocale()
{
    // The definitions come with the locales package; localedef is libc's.
    const ToolResult made = RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", mFolder / kLocaleName});
    if (!made.started || made.status != 0) {
        mError = "localedef could not make " + std::string(kLocaleName) + ": " + made.err + made.out;
        return;
    }
    // The C library reads LOCPATH when it loads a locale, so it has to be set before setlocale.
    setenv("LOCPATH", mFolder.path().c_str(), 1);
    if (std::setlocale(LC_ALL, kLocaleName) == nullptr) {
        mError = "the process cannot use the locale made in " + mFolder.path();
        return;
    }
    const std::lconv* conventions = std::localeconv();
    if (conventions == nullptr || std::string(conventions->decimal_point) != ",")
        mError = "the locale's decimal separator is not a comma";
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

} // namespace torvel::testsupport
