// The formatting engine behind LMString::stringWithFormat: printf conversions
// plus "%@". Each conversion is checked against the kind of its argument.

#include "platform/loom/foundation/LMException.h"
#include "platform/flint/FLNumberLocale.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMString.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

enum class FormatLength { None, HH, H, L, LL, LongDouble, Size };

// Where the arguments come from: a checked list or a C va_list.
class FormatArgumentSource {
public:
    virtual ~FormatArgumentSource() = default;
    virtual int64_t nextSigned(FormatLength length, int index) = 0;
    virtual uint64_t nextUnsigned(FormatLength length, int index) = 0;
    virtual double nextReal(FormatLength length, int index) = 0;
    virtual const char* nextCString(int index) = 0;
    virtual const LMObject* nextObject(int index) = 0;
    virtual const void* nextPointer(int index) = 0;
};

[[noreturn]] void raiseFormatError(const char* format, const char* problem, int index) {
    throw LMException(LMInvalidArgumentException,
                      std::string("format \"") + format + "\": " + problem + " (argument " + std::to_string(index + 1) + ")");
}

// How many bits a conversion's value has: the plain conversions take an
// int, h and hh a short and a char (C converts, so any integer goes), the
// rest 64 bits.
int conversionBits(FormatLength length) {
    switch (length) {
    case FormatLength::None: return 32;
    case FormatLength::H:
    case FormatLength::HH: return 0;
    default: return 64;
    }
}

class CheckedArgumentSource final : public FormatArgumentSource {
public:
    CheckedArgumentSource(const char* format, std::span<const LMFormatArg> args) : mFormat(format), mArgs(args) {}

    // A value that does not fit the conversion raises instead of being cut
    // to its low bits (5000000000 under "%d").
    int64_t nextSigned(FormatLength length, int index) override {
        const LMFormatArg& a = take(index);
        const int bits = conversionBits(length);
        if (a.kind == LMFormatArg::Kind::Signed) {
            if (bits == 32 && (a.i < INT32_MIN || a.i > INT32_MAX))
                raiseFormatError(mFormat, "the value does not fit the conversion (an int)", index);
            return a.i;
        }
        if (a.kind == LMFormatArg::Kind::Unsigned) {
            if ((bits == 32 && a.u > INT32_MAX) || (bits == 64 && a.u > INT64_MAX))
                raiseFormatError(mFormat, "the value does not fit the signed conversion", index);
            return static_cast<int64_t>(a.u);
        }
        raiseFormatError(mFormat, "integer conversion given a non-integer", index);
    }
    // An unsigned conversion shows a negative value in two's complement of
    // its width, as C does with an int.
    uint64_t nextUnsigned(FormatLength length, int index) override {
        const LMFormatArg& a = take(index);
        const bool narrow = conversionBits(length) == 32;
        if (a.kind == LMFormatArg::Kind::Signed) {
            if (narrow && (a.i < INT32_MIN || a.i > static_cast<int64_t>(UINT32_MAX)))
                raiseFormatError(mFormat, "the value does not fit the conversion (an unsigned int)", index);
            return static_cast<uint64_t>(a.i);
        }
        if (a.kind == LMFormatArg::Kind::Unsigned) {
            if (narrow && a.u > UINT32_MAX)
                raiseFormatError(mFormat, "the value does not fit the conversion (an unsigned int)", index);
            return a.u;
        }
        raiseFormatError(mFormat, "integer conversion given a non-integer", index);
    }
    double nextReal(FormatLength, int index) override {
        const LMFormatArg& a = take(index);
        if (a.kind != LMFormatArg::Kind::Real)
            raiseFormatError(mFormat, "real conversion given a non-real", index);
        return a.d;
    }
    const char* nextCString(int index) override {
        const LMFormatArg& a = take(index);
        if (a.kind == LMFormatArg::Kind::CString)
            return a.s;
        if (a.kind == LMFormatArg::Kind::Object && !a.o)
            return nullptr;
        raiseFormatError(mFormat, "%s given something other than a C string", index);
    }
    const LMObject* nextObject(int index) override {
        const LMFormatArg& a = take(index);
        if (a.kind != LMFormatArg::Kind::Object)
            raiseFormatError(mFormat, "%@ given something other than an object", index);
        return a.o;
    }
    const void* nextPointer(int index) override {
        const LMFormatArg& a = take(index);
        switch (a.kind) {
        case LMFormatArg::Kind::Pointer: return a.p;
        case LMFormatArg::Kind::CString: return a.s;
        case LMFormatArg::Kind::Object: return a.o;
        default: raiseFormatError(mFormat, "%p given something other than a pointer", index);
        }
    }

private:
    const LMFormatArg& take(int index) {
        if (static_cast<size_t>(index) >= mArgs.size())
            raiseFormatError(mFormat, "missing argument", index);
        return mArgs[static_cast<size_t>(index)];
    }
    const char* mFormat;
    std::span<const LMFormatArg> mArgs;
};

// The caller of a C variadic function vouches for the argument types.
class VaListArgumentSource final : public FormatArgumentSource {
public:
    explicit VaListArgumentSource(va_list args) { va_copy(mArgs, args); }
    ~VaListArgumentSource() override { va_end(mArgs); }

    int64_t nextSigned(FormatLength length, int) override {
        switch (length) {
        case FormatLength::L: return va_arg(mArgs, long);
        case FormatLength::LL: return va_arg(mArgs, long long);
        case FormatLength::Size: return va_arg(mArgs, ptrdiff_t);
        default: return va_arg(mArgs, int);
        }
    }
    uint64_t nextUnsigned(FormatLength length, int) override {
        switch (length) {
        case FormatLength::L: return va_arg(mArgs, unsigned long);
        case FormatLength::LL: return va_arg(mArgs, unsigned long long);
        case FormatLength::Size: return va_arg(mArgs, size_t);
        default: return va_arg(mArgs, unsigned int);
        }
    }
    double nextReal(FormatLength length, int) override {
        if (length == FormatLength::LongDouble)
            return static_cast<double>(va_arg(mArgs, long double));
        return va_arg(mArgs, double);
    }
    const char* nextCString(int) override { return va_arg(mArgs, const char*); }
    const LMObject* nextObject(int) override { return va_arg(mArgs, const LMObject*); }
    const void* nextPointer(int) override { return va_arg(mArgs, const void*); }

private:
    va_list mArgs;
};

// Numbers are written with "." whatever locale the application set.
template <class T>
void appendPrintf(std::string& out, const std::string& spec, T value) {
    FLCNumberScope cNumbers;
    char small[128];
    int needed = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
    } else if (needed > 0) {
        std::string big(static_cast<size_t>(needed) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec.c_str(), value);
        out.append(big.data(), static_cast<size_t>(needed));
    }
    if (needed < 0)
        throw LMException(LMInvalidArgumentException, "conversion \"" + spec + "\" cannot be written");
}

int64_t truncateSigned(int64_t v, FormatLength length) {
    switch (length) {
    case FormatLength::None: return static_cast<int32_t>(v);
    case FormatLength::H: return static_cast<int16_t>(v);
    case FormatLength::HH: return static_cast<int8_t>(v);
    default: return v;
    }
}

uint64_t truncateUnsigned(uint64_t v, FormatLength length) {
    switch (length) {
    case FormatLength::None: return static_cast<uint32_t>(v);
    case FormatLength::H: return static_cast<uint16_t>(v);
    case FormatLength::HH: return static_cast<uint8_t>(v);
    default: return v;
    }
}

// Widths and precisions beyond this raise: no format builds strings of
// gigabytes from a number in its text.
constexpr int64_t kLargestWidth = 1 << 20;

// One character of text: a code point as UTF-8; surrogates, which UTF-8
// cannot carry, and values past U+10FFFF become U+FFFD.
void appendCodePoint(std::string& out, uint64_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    FLAppendUTF8(out, static_cast<char32_t>(cp));
}

// The length in bytes of the character that text starts with. Only the
// bytes the lead byte announces are looked at, and none past a NUL; a byte
// that starts no whole character counts as one.
size_t characterLength(const char* text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return 1;
    return length;
}

struct TextSpec {
    bool leftAlign = false;
    int64_t width = -1;     // characters, -1 none
    int64_t precision = -1; // characters, -1 none
};

// Text cut to the precision and padded to the width, both counted in whole
// characters, so that a cut never splits one. A C string is read no further
// than the characters it needs.
void appendText(std::string& out, const char* text, const TextSpec& spec) {
    size_t bytes = 0;
    int64_t characters = 0;
    while ((spec.precision < 0 || characters < spec.precision) && text[bytes] != '\0') {
        bytes += characterLength(text + bytes);
        ++characters;
    }
    const size_t padding = spec.width > characters ? static_cast<size_t>(spec.width - characters) : 0;
    if (!spec.leftAlign)
        out.append(padding, ' ');
    out.append(text, bytes);
    if (spec.leftAlign)
        out.append(padding, ' ');
}

std::string formatWith(const char* format, FormatArgumentSource& source) {
    if (!format)
        throw LMException(LMInvalidArgumentException, "format is nil");
    std::string out;
    int index = 0;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* run = p;
            while (*p && *p != '%')
                ++p;
            out.append(run, static_cast<size_t>(p - run));
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Rebuild the conversion for snprintf, with "*" resolved and the
        // length modifier replaced by the one the value is passed as.
        std::string spec = "%";
        TextSpec text;
        while (*p && std::string_view("-+ #0'").find(*p) != std::string_view::npos) {
            text.leftAlign = text.leftAlign || *p == '-';
            spec += *p++;
        }
        auto readNumberOrStar = [&](bool precision) -> int64_t {
            int64_t v = 0;
            if (*p == '*') {
                ++p;
                v = source.nextSigned(FormatLength::None, index++);
                if (v < 0) {
                    if (precision)
                        return -1; // a negative precision is none
                    // A negative width is a width with the "-" flag.
                    text.leftAlign = true;
                    spec += '-';
                    v = -v;
                }
            } else if (*p >= '0' && *p <= '9') {
                while (*p >= '0' && *p <= '9') {
                    v = v * 10 + (*p++ - '0');
                    if (v > kLargestWidth)
                        break;
                }
            } else {
                return precision ? 0 : -1;
            }
            if (v > kLargestWidth)
                raiseFormatError(format, precision ? "precision past 1 MiB" : "width past 1 MiB", index);
            spec += std::to_string(v);
            return v;
        };
        text.width = readNumberOrStar(false);
        if (*p == '.') {
            spec += *p++;
            text.precision = readNumberOrStar(true);
            if (text.precision < 0)
                spec.pop_back(); // the "." of a precision that is none
        }
        if (*p == '$')
            raiseFormatError(format, "positional arguments are not supported", index);
        FormatLength length = FormatLength::None;
        if (p[0] == 'h' && p[1] == 'h') {
            length = FormatLength::HH;
            p += 2;
        } else if (*p == 'h') {
            length = FormatLength::H;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = FormatLength::LL;
            p += 2;
        } else if (*p == 'l') {
            length = FormatLength::L;
            ++p;
        } else if (*p == 'q') {
            length = FormatLength::LL;
            ++p;
        } else if (*p == 'L') {
            length = FormatLength::LongDouble;
            ++p;
        } else if (*p == 'z' || *p == 't' || *p == 'j') {
            length = *p == 'j' ? FormatLength::LL : FormatLength::Size;
            ++p;
        }
        char conversion = *p;
        if (!conversion)
            raiseFormatError(format, "incomplete conversion at the end", index);
        ++p;
        switch (conversion) {
        case 'd':
        case 'i':
            appendPrintf(out, spec + "lld", static_cast<long long>(truncateSigned(source.nextSigned(length, index), length)));
            ++index;
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            appendPrintf(out, spec + "ll" + conversion,
                         static_cast<unsigned long long>(truncateUnsigned(source.nextUnsigned(length, index), length)));
            ++index;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            appendPrintf(out, spec + conversion, source.nextReal(length, index));
            ++index;
            break;
        case 'c':
        case 'C': {
            // "%c" is a byte, taken as the character of that number (Latin 1,
            // as "%lc" takes it); "%lc" a wide character, "%C" a UTF-16 unit.
            std::string character;
            if (conversion == 'c' && length != FormatLength::L) {
                const int64_t byte = source.nextSigned(FormatLength::None, index);
                if (byte < -128 || byte > 255)
                    raiseFormatError(format, "%c given a value that is not a character", index);
                appendCodePoint(character, static_cast<unsigned char>(byte));
            } else {
                const uint64_t cp = source.nextUnsigned(FormatLength::None, index) & 0xFFFFFFFFu;
                if (conversion == 'C' && cp > 0xFFFF)
                    raiseFormatError(format, "%C given a value past 16 bits", index);
                appendCodePoint(character, cp);
            }
            ++index;
            text.precision = -1;
            appendText(out, character.c_str(), text);
            break;
        }
        case 's': {
            const char* value = source.nextCString(index);
            ++index;
            appendText(out, value ? value : "(null)", text);
            break;
        }
        case '@': {
            const LMObject* object = source.nextObject(index);
            ++index;
            const std::string description = object ? object->description() : "(null)";
            appendText(out, description.c_str(), text);
            break;
        }
        case 'p':
            appendPrintf(out, spec + "p", source.nextPointer(index));
            ++index;
            break;
        case 'n':
            raiseFormatError(format, "%n is refused", index);
        default:
            raiseFormatError(format, ("unknown conversion \"" + std::string(start, p) + "\"").c_str(), index);
        }
    }
    return out;
}

} // namespace

std::string LMString::formatText(const char* format, std::span<const LMFormatArg> args) {
    CheckedArgumentSource source(format, args);
    return formatWith(format, source);
}

std::string LMString::formatTextList(const char* format, va_list args) {
    VaListArgumentSource source(args);
    return formatWith(format, source);
}
