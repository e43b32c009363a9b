// The formatting engine behind LMString::stringWithFormat: printf conversions
// plus "%@". Each conversion is checked against the kind of its argument.

#include "platform/loom/LMException.h"
#include "platform/flint/FLNumberLocale.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/LMString.h"

#include <cstdio>
#include <string>

namespace {

// The length modifier of a conversion. It tells a va_list source which C type to fetch and the
// truncate functions how many bits to keep; the checked source ignores it, since its arguments
// carry their own kind.
enum class FormatLength { None, HH, H, L, LL, LongDouble, Size };

// Where the arguments come from: a checked list or a C va_list.
class FormatArgumentSource {
public:
    virtual ~FormatArgumentSource() = default;
    // The index counts arguments from zero. A va_list can only move forward, so the next calls
    // must come once per argument and in argument order.
    virtual int64_t nextSigned(FormatLength length, int index) = 0;
    virtual uint64_t nextUnsigned(FormatLength length, int index) = 0;
    virtual double nextReal(FormatLength length, int index) = 0;
    virtual const char* nextCString(int index) = 0;
    virtual const LMObject* nextObject(int index) = 0;
    virtual const void* nextPointer(int index) = 0;
};

// Positions count from zero inside the engine and from one in the message, so index 0 is reported
// as argument 1.
[[noreturn]] void raiseFormatError(const char* format, const char* problem, int index) {
    throw LMException(LMInvalidArgumentException,
                      std::string("format \"") + format + "\": " + problem + " (argument " + std::to_string(index + 1) + ")");
}

// Reads arguments by position and raises when the kind does not suit the conversion. It keeps only
// the format pointer and a span, so the caller's format and arguments must outlive it.
class CheckedArgumentSource final : public FormatArgumentSource {
public:
    CheckedArgumentSource(const char* format, std::span<const LMFormatArg> args) : mFormat(format), mArgs(args) {}

    int64_t nextSigned(FormatLength, int index) override {
        const LMFormatArg& a = take(index);
        if (a.kind == LMFormatArg::Kind::Signed)
            return a.i;
        // The bits pass through unchanged, which lets nextUnsigned share this path: its cast back
        // restores even 2^64 - 1.
        if (a.kind == LMFormatArg::Kind::Unsigned)
            return static_cast<int64_t>(a.u);
        raiseFormatError(mFormat, "integer conversion given a non-integer", index);
    }
    uint64_t nextUnsigned(FormatLength length, int index) override {
        return static_cast<uint64_t>(nextSigned(length, index));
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
        // A null object is accepted as a null string, which formatWith prints as "(null)"; any
        // other object is refused.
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
    // Raises when the format asks for more arguments than were given. Arguments left over after
    // the last conversion are ignored.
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
    // Works on its own copy, so reading does not advance the caller's list; the destructor ends
    // that copy and the caller still ends the original.
    explicit VaListArgumentSource(va_list args) { va_copy(mArgs, args); }
    ~VaListArgumentSource() override { va_end(mArgs); }

    int64_t nextSigned(FormatLength length, int) override {
        switch (length) {
        case FormatLength::L: return va_arg(mArgs, long);
        case FormatLength::LL: return va_arg(mArgs, long long);
        case FormatLength::Size: return va_arg(mArgs, ptrdiff_t);
        // A char or short passed through an ellipsis is promoted to int, so HH and H fetch an int
        // too; formatWith narrows it afterwards.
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
        // A long double must be fetched as its own type, or this argument and the ones after it
        // would be misread. It is then narrowed to the double that formatWith prints.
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
    // snprintf returns the full length without the terminator, even when the text was cut. 127
    // characters still fit the small buffer, while 128 need a second pass into 129 bytes. A
    // negative result, which means failure, adds nothing.
    int needed = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
    } else if (needed > 0) {
        std::string big(static_cast<size_t>(needed) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec.c_str(), value);
        out.append(big.data(), static_cast<size_t>(needed));
    }
}

void appendCodePoint(std::string& out, uint32_t cp) {
    FLAppendUTF8(out, static_cast<char32_t>(cp));
}

// Cuts a 64-bit value to the width the conversion names: 4294967297 under %d gives 1, and 300
// under %hhd gives 44. The long lengths keep all 64 bits.
int64_t truncateSigned(int64_t v, FormatLength length) {
    switch (length) {
    case FormatLength::None: return static_cast<int32_t>(v);
    case FormatLength::H: return static_cast<int16_t>(v);
    case FormatLength::HH: return static_cast<int8_t>(v);
    default: return v;
    }
}

// A checked negative integer arrives here sign-extended to 64 bits. Without the cut, -1 under %x
// would print sixteen f digits instead of eight.
uint64_t truncateUnsigned(uint64_t v, FormatLength length) {
    switch (length) {
    case FormatLength::None: return static_cast<uint32_t>(v);
    case FormatLength::H: return static_cast<uint16_t>(v);
    case FormatLength::HH: return static_cast<uint8_t>(v);
    default: return v;
    }
}

// Walks the format once, copying plain text and handing snprintf one rebuilt conversion at a time.
// The index counts the arguments taken so far, those used up by "*" included, so it must advance
// with every one read from the source.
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
        while (*p && std::string_view("-+ #0'").find(*p) != std::string_view::npos)
            spec += *p++;
        auto readNumberOrStar = [&](bool precision) {
            if (*p == '*') {
                ++p;
                // A star takes its int ahead of the value to print: "%*d" with 5 and 42 builds
                // "%5lld". A negative width lands in the spec as a "-" flag followed by the width,
                // so the text is aligned left.
                int64_t v = source.nextSigned(FormatLength::None, index++);
                if (precision && v < 0)
                    v = -1;
                spec += std::to_string(static_cast<int32_t>(v));
                return;
            }
            while (*p >= '0' && *p <= '9')
                spec += *p++;
        };
        readNumberOrStar(false);
        if (*p == '.') {
            spec += *p++;
            readNumberOrStar(true);
        }
        // The digits of a form such as "%2$@" have been read as a width by now, so the "$" turns
        // up here.
        if (*p == '$')
            raiseFormatError(format, "positional arguments are not supported", index);
        FormatLength length = FormatLength::None;
        // The doubled letters are tested before the single ones; otherwise the second "h" of "hh"
        // would be taken for the conversion. Reading p[1] stays inside the string because p[0] is
        // then not the terminator.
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
        // A format may end in "%" or "%5". Without this test the step below would move past the
        // terminator and the loop would read on beyond the string.
        if (!conversion)
            raiseFormatError(format, "incomplete conversion at the end", index);
        ++p;
        switch (conversion) {
        case 'd':
        case 'i':
            // The value is passed as long long whatever the modifier was, so the spec ends in
            // "lld" and the narrowing happens beforehand: 70000 under %hd prints 4464.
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
            // No "L" goes into the spec, because nextReal returns a double even for a long double
            // argument.
            appendPrintf(out, spec + conversion, source.nextReal(length, index));
            ++index;
            break;
        case 'c':
            // Keeps one byte, so -23 is passed as 233. A zero still adds one NUL byte to the
            // output, since appendPrintf appends by length.
            appendPrintf(out, spec + "c", static_cast<int>(static_cast<unsigned char>(source.nextSigned(FormatLength::None, index))));
            ++index;
            break;
        case 'C': {
            // Keeps the low 16 bits as the code point. It is printed as UTF-8 through %s, so a
            // width counts bytes: U+00E9 takes two, and "%3C" puts one space before it.
            uint64_t cp = source.nextUnsigned(FormatLength::None, index) & 0xFFFF;
            ++index;
            std::string character;
            appendCodePoint(character, static_cast<uint32_t>(cp));
            appendPrintf(out, spec + "s", character.c_str());
            break;
        }
        case 's': {
            const char* text = source.nextCString(index);
            ++index;
            // The replacement text is needed because passing null to snprintf for %s is undefined.
            appendPrintf(out, spec + "s", text ? text : "(null)");
            break;
        }
        case '@': {
            const LMObject* object = source.nextObject(index);
            ++index;
            std::string text = object ? object->description() : "(null)";
            // The description goes through %s, so a width or precision on "%@" counts its bytes,
            // and a NUL inside it ends the text.
            appendPrintf(out, spec + "s", text.c_str());
            break;
        }
        case 'p':
            appendPrintf(out, spec + "p", source.nextPointer(index));
            ++index;
            break;
        // This conversion would make snprintf write through a pointer taken from the arguments.
        case 'n':
            raiseFormatError(format, "%n is refused", index);
        default:
            // By now p is past the conversion letter, so the quoted text is the whole conversion,
            // as in "%5y".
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

// Nothing in a va_list tells the number or types of its arguments, so the format must match them
// exactly; "%@" needs a pointer to an LMObject or null.
std::string LMString::formatTextList(const char* format, va_list args) {
    VaListArgumentSource source(args);
    return formatWith(format, source);
}
