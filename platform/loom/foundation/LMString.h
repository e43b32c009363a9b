#pragma once
// Immutable text object, stored as UTF-8, with the framework's formatting:
// printf conversions plus "%@", which prints an object's description.

#include "platform/loom/foundation/LMObject.h"

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class LMString;

// One argument of a formatted string. Arguments keep their kind, so that a
// conversion that does not fit its argument ("%s" given an object, "%f"
// given an integer, too few arguments) raises instead of reading garbage.
struct LMFormatArg {
    enum class Kind { Signed, Unsigned, Real, CString, Object, Pointer };
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char* s;
        const LMObject* o;
        const void* p;
    };

    template <std::integral T>
    LMFormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            kind = Kind::Signed;
            i = v;
        } else {
            kind = Kind::Unsigned;
            u = v;
        }
    }
    template <std::floating_point T>
    LMFormatArg(T v) : kind(Kind::Real), d(static_cast<double>(v)) {}
    template <class T>
    requires std::is_enum_v<T>
    LMFormatArg(T v) : LMFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    LMFormatArg(std::nullptr_t) : kind(Kind::Object), o(nullptr) {}
    LMFormatArg(const std::string& text) : kind(Kind::CString), s(text.c_str()) {}
    template <class T>
    LMFormatArg(T* pointer) {
        using Bare = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<Bare, char>) {
            kind = Kind::CString;
            s = pointer;
        } else if constexpr (std::is_base_of_v<LMObject, Bare>) {
            kind = Kind::Object;
            o = pointer;
        } else {
            kind = Kind::Pointer;
            p = pointer;
        }
    }
    template <class T>
    LMFormatArg(const LMRef<T>& object) : kind(Kind::Object), o(object.get()) {}
};

class LMString : public LMObject {
public:
    explicit LMString(std::string utf8 = {}) : mText(std::move(utf8)) {}

    // A string holding these bytes as they are.
    static LMRef<LMString> string(std::string_view utf8 = {});
    // Nil for a null pointer or bytes that are not UTF-8.
    static LMRef<LMString> stringWithUTF8String(const char* utf8);

    // The framework's formatting. Supported conversions: d i u o x X c C s p
    // f F e E g G a A, "%@" (an object's description, "(null)" for nil) and
    // "%%", with flags, width, precision ("*" too) and the length modifiers
    // hh h l ll q L z t j. Numbers are written the same in every locale.
    // Widths and precisions of text ("%s", "%@", "%c") count whole
    // characters, so a cut never splits one; "%c" is a byte taken as the
    // character of that number, "%lc" a code point and "%C" a UTF-16 unit,
    // a surrogate becoming U+FFFD. Raises LMInvalidArgumentException for an
    // unknown conversion, "%n", a missing argument, an argument of the wrong
    // kind, a value that does not fit its conversion (a 64-bit value under
    // "%d" or "%u"; "h" and "hh" convert as C does) and a width or precision
    // past 1 MiB.
    template <class... Args>
    static LMRef<LMString> stringWithFormat(const char* format, const Args&... args) {
        const LMFormatArg list[] = {LMFormatArg(args)..., LMFormatArg(0)};
        return LMMake<LMString>(formatText(format, std::span<const LMFormatArg>(list, sizeof...(Args))));
    }
    // The same for C-style variadic callers: "%@" reads an LMObject*.
    static LMRef<LMString> stringWithFormatList(const char* format, va_list args);

    static std::string formatText(const char* format, std::span<const LMFormatArg> args);
    static std::string formatTextList(const char* format, va_list args);

    const std::string& utf8() const noexcept { return mText; }
    const char* UTF8String() const noexcept { return mText.c_str(); }
    // Length in UTF-16 units, as the framework counts characters.
    size_t length() const noexcept;
    bool empty() const noexcept { return mText.empty(); }
    bool isEqualToString(const LMString* other) const noexcept { return other && other->mText == mText; }

    std::string description() const override { return mText; }
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

    static bool isValidUTF8(std::string_view bytes) noexcept;

private:
    std::string mText;
};
