#pragma once
// Named exceptions of the interface layer, thrown and caught by value. The
// framework's older "raise" style and its try/catch style both end here:
// LMException::raise builds the exception and throws it.

#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"

#include <exception>
#include <string>
#include <string_view>

// Exception names used across the system.
inline constexpr std::string_view LMGenericException = "LMGenericException";
inline constexpr std::string_view LMInvalidArgumentException = "LMInvalidArgumentException";
inline constexpr std::string_view LMImageCacheException = "LMImageCacheException";
inline constexpr std::string_view LMVendraScriptException = "LMVendraScriptException";
inline constexpr std::string_view LMVendraScriptCompileException = "LMVendraScriptCompileException";
inline constexpr std::string_view LMVendraScriptExecuteException = "LMVendraScriptExecuteException";
// Raised for a property list that cannot be read or written.
inline constexpr std::string_view LMPropertyListException = "LMPropertyListException";

class LMException : public std::exception {
public:
    LMException(std::string_view name, LMRef<LMString> reason, LMRef<LMDictionary> userInfo = nullptr);
    LMException(std::string_view name, std::string_view reason, LMRef<LMDictionary> userInfo = nullptr);

    // exceptionWithName:reason:userInfo:
    static LMException exceptionWithName(std::string_view name, LMRef<LMString> reason,
                                         LMRef<LMDictionary> userInfo = nullptr) {
        return LMException(name, std::move(reason), std::move(userInfo));
    }
    // raise:format: — the reason is the formatted text.
    template <class... Args>
    [[noreturn]] static void raise(std::string_view name, const char* format, const Args&... args) {
        throw LMException(name, LMString::stringWithFormat(format, args...));
    }

    const std::string& name() const noexcept { return mName; }
    // Never nil: an exception made without a reason has an empty one.
    LMString* reason() const noexcept { return mReason.get(); }
    // Nil when the exception carries no user information.
    LMDictionary* userInfo() const noexcept { return mUserInfo.get(); }

    // "name: reason"
    const char* what() const noexcept override { return mWhat.c_str(); }

private:
    std::string mName;
    LMRef<LMString> mReason;
    LMRef<LMDictionary> mUserInfo;
    std::string mWhat;
};
