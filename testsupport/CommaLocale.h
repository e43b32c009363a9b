#pragma once
// A locale whose decimal separator is a comma, as a German user's: built at
// test time with localedef into a private folder (no system locale needs to
// be installed) and made the process's locale while the object lives, as
// the application object would make it from the environment.

#include "testsupport/TempFolder.h"

#include <string>

namespace torvel::testsupport {

class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // False, with the reason in error(), when the locale could not be made.
    bool ready() const { return mError.empty(); }
    const std::string& error() const { return mError; }

private:
    TempFolder mFolder{"torvel-locale"};
    std::string mError;
};

} // namespace torvel::testsupport
