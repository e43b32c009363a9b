// Strings and their formatting, collections, numbers, data, dates and exceptions.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/loom/foundation/LMValue.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <functional>

namespace {

// Arguments lose their types in the ellipsis, so a caller must pass exactly what the conversion
// reads: a raw LMObject pointer for %@ instead of an LMRef, and a long for %ld. The text is made
// between va_start and va_end because the list is valid only there.
LMRef<LMString> formatThroughVaList(const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto text = LMString::stringWithFormatList(format, args);
    va_end(args);
    return text;
}

// The rows are formatted while the table is being built, so an exception from one of them ends the
// test before the loop compares anything. Some results need working out: 65537 under %hu keeps its
// low 16 bits, 65537 - 65536 = 1; 2.25 with one decimal is an exact tie and rounds to the even
// digit, 2.2; 3.14159 under %5.2f is four characters long and gets one leading space.
TEST(LMStringFormat, ConversionsFollowTheFramework) {
    auto message = LMString::string("Error calling EndMediaEdits()");
    auto number = LMNumber::numberWithInteger(42);
    struct Case {
        LMRef<LMString> got;
        const char* want;
    } cases[] = {
        {LMString::stringWithFormat("%@ (Error code = %ld)", message, -50L), "Error calling EndMediaEdits() (Error code = -50)"},
        {LMString::stringWithFormat("OpenGL error: %s, %@", "invalid enumerant", message),
         "OpenGL error: invalid enumerant, Error calling EndMediaEdits()"},
        {LMString::stringWithFormat("%d|%u|%x|%X|%o", -7, 4000000000u, 255, 255, 8), "-7|4000000000|ff|FF|10"},
        {LMString::stringWithFormat("%5.2f|%-4d|%04d|%%|%c", 3.14159, 7, 42, 'A'), " 3.14|7   |0042|%|A"},
        {LMString::stringWithFormat("%@ and %@", number, nullptr), "42 and (null)"},
        {LMString::stringWithFormat("%s", static_cast<const char*>(nullptr)), "(null)"},
        {LMString::stringWithFormat("%*d|%.*f", 4, 9, 1, 2.25), "   9|2.2"},
        // "h" converts as C does; 64 bits need a length modifier.
        {LMString::stringWithFormat("%lld %hu", int64_t{-5000000000}, 65537), "-5000000000 1"},
        {LMString::stringWithFormat("%ld|%llu|%x", int64_t{5000000000}, uint64_t{5000000000}, -1),
         "5000000000|5000000000|ffffffff"},
        {LMString::stringWithFormat("%3.1f", 1.5f), "1.5"},
        {formatThroughVaList("%@ %ld %s %d", static_cast<LMObject*>(message.get()), -50L, "x", 3),
         "Error calling EndMediaEdits() -50 x 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.got->utf8(), c.want);
    }
}

// A German locale writes 1.5 with a decimal comma, which would show up here if the formatter
// followed LC_NUMERIC.
TEST(LMStringFormat, NumbersIgnoreTheUserLocale) {
    // setlocale answers the name of the locale it has just set, or null with nothing changed when
    // the system lacks it. With the fallback the decimal sign is a point anyway, so the check
    // below then proves little.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!previous)
        previous = std::setlocale(LC_NUMERIC, "C.UTF-8");
    EXPECT_EQ(LMString::stringWithFormat("%.2f", 1.5)->utf8(), "1.50");
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one. EXPECT_EQ does not leave the function when it fails, so this line is still reached.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(LMStringFormat, MismatchedArgumentsRaise) {
    auto object = LMString::string("x");
    // ADD_FAILURE records the failure without throwing, so the remaining calls are still tried. An
    // exception of another type is not caught here and ends the test.
    auto expectRaise = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const LMException& e) {
            EXPECT_EQ(e.name(), LMInvalidArgumentException);
        }
    };
    // The second %d has no argument left to read.
    expectRaise([] { LMString::stringWithFormat("%d %d", 1); });
    expectRaise([&] { LMString::stringWithFormat("%s", object); });
    // %@ takes objects; a plain C string is refused, just as %s refuses an object in the call
    // before.
    expectRaise([] { LMString::stringWithFormat("%@", "text"); });
    expectRaise([] { LMString::stringWithFormat("%f", 3); });
    // In C, %n writes through its pointer. Here it is refused even with the int pointer that C
    // would accept.
    expectRaise([] { int n; LMString::stringWithFormat("%n", &n); });
    expectRaise([] { LMString::stringWithFormat("%k", 1); });
    expectRaise([] { LMString::stringWithFormat("trailing %", 1); });
}

// Text conversions cut and pad by whole characters and write only UTF-8, so
// what they make can always be saved; values that do not fit their
// conversion and absurd widths raise instead of printing something else.
TEST(LMStringFormat, TextIsCutAndPaddedByCharactersAndNumbersMustFit) {
    // Six characters in ten bytes: é takes two bytes and the clapper board four. A precision of 4
    // therefore has to end after the whole é, where four bytes would split it, and a width of 8
    // adds 8 - 6 = 2 spaces.
    const char* cafe = "caf\xC3\xA9\xF0\x9F\x8E\xAC!"; // "café🎬!"
    auto name = LMString::string(cafe);
    // The call is stored and run later inside the loop, so an exception is reported under its
    // row's label. Among the rows, a negative * width pads on the right, the single byte 0xE9 is
    // read as the character U+00E9, and half a surrogate pair becomes U+FFFD (EF BF BD), since
    // UTF-8 cannot carry it.
    struct Case {
        const char* label;
        std::function<LMRef<LMString>()> format;
        const char* want;
    } cases[] = {
        {"%.4s", [&] { return LMString::stringWithFormat("%.4s", cafe); }, "caf\xC3\xA9"},
        {"%.5@", [&] { return LMString::stringWithFormat("%.5@", name); }, "caf\xC3\xA9\xF0\x9F\x8E\xAC"},
        {"%8s", [&] { return LMString::stringWithFormat("%8s|", cafe); }, "  caf\xC3\xA9\xF0\x9F\x8E\xAC!|"},
        {"%-7.3s", [&] { return LMString::stringWithFormat("%-7.3s|", cafe); }, "caf    |"},
        {"%.*s", [&] { return LMString::stringWithFormat("%.*s", 0, cafe); }, ""},
        {"%*s negative", [&] { return LMString::stringWithFormat("%*s|", -3, "a"); }, "a  |"},
        {"%c byte", [] { return LMString::stringWithFormat("%c%c", 'A', static_cast<char>(0xE9)); }, "A\xC3\xA9"},
        {"%3c", [] { return LMString::stringWithFormat("%3c", static_cast<unsigned char>(0xE9)); }, "  \xC3\xA9"},
        {"%lc", [] { return LMString::stringWithFormat("%lc%lc", L'\u00E9', char32_t{0x1F3AC}); },
         "\xC3\xA9\xF0\x9F\x8E\xAC"},
        {"%C", [] { return LMString::stringWithFormat("%C", char16_t{0x20AC}); }, "\xE2\x82\xAC"},
        {"%C lone surrogate", [] { return LMString::stringWithFormat("%C|%lc", char16_t{0xD83C}, char32_t{0xDC00}); },
         "\xEF\xBF\xBD|\xEF\xBF\xBD"},
        {"va_list %lc", [] { return formatThroughVaList("%lc %.2s", static_cast<unsigned>(0x20AC), "\xC3\xA9\xC3\xA9x"); },
         "\xE2\x82\xAC \xC3\xA9\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const LMRef<LMString> got = c.format();
        EXPECT_EQ(got->utf8(), c.want);
        EXPECT_TRUE(LMString::isValidUTF8(got->utf8()));
    }

    // Several values are chosen because cutting them down would give a believable wrong number:
    // the low 32 bits of 0x100000001 are 1, and 2^64-1 read as signed is -1. 3000000000u fits 32
    // bits but is past the largest int, 2147483647. The width of twenty nines does not even fit 64
    // bits, so the parser must notice the overflow while it reads the digits.
    struct Refused {
        const char* label;
        std::function<void()> format;
    } refused[] = {
        {"%d of 5000000000", [] { LMString::stringWithFormat("%d", int64_t{5000000000}); }},
        {"%u of 5000000000", [] { LMString::stringWithFormat("%u", uint64_t{5000000000}); }},
        {"%d of 0x100000001", [] { LMString::stringWithFormat("%d", int64_t{0x100000001}); }},
        {"%d of 3000000000u", [] { LMString::stringWithFormat("%d", 3000000000u); }},
        {"%ld of 2^64-1", [] { LMString::stringWithFormat("%ld", UINT64_MAX); }},
        {"%c of 300", [] { LMString::stringWithFormat("%c", 300); }},
        {"%C of 0x10000", [] { LMString::stringWithFormat("%C", 0x10000); }},
        {"width past 1 MiB", [] { LMString::stringWithFormat("%2000000d", 1); }},
        {"precision past 1 MiB", [] { LMString::stringWithFormat("%.2000000f", 1.0); }},
        {"huge width", [] { LMString::stringWithFormat("%99999999999999999999s", "x"); }},
        {"* width past 1 MiB", [] { LMString::stringWithFormat("%*s", 1 << 30, "x"); }},
        {"* width past an int", [] { LMString::stringWithFormat("%*d", int64_t{1} << 40, 5); }},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        try {
            r.format();
            ADD_FAILURE() << "no exception";
        } catch (const LMException& e) {
            EXPECT_EQ(e.name(), LMInvalidArgumentException);
        }
    }
    // A width just under the cap is honoured.
    EXPECT_EQ(LMString::stringWithFormat("%1048576s", "x")->utf8().size(), 1048576u);
}

TEST(LMString, LengthCountsUTF16UnitsAndInvalidBytesAreRefused) {
    // Length is neither bytes nor characters: été is five bytes but three units, and the clapper
    // board is one character stored as a surrogate pair, so it counts two.
    EXPECT_EQ(LMString::string("abc")->length(), 3u);
    EXPECT_EQ(LMString::string("\xC3\xA9t\xC3\xA9")->length(), 3u); // été
    EXPECT_EQ(LMString::string("\xF0\x9F\x8E\xAC")->length(), 2u);  // one character outside the basic plane
    // A lead byte with nothing after it. Malformed input and a null pointer give an empty
    // reference instead of an exception, so callers have to test the result.
    EXPECT_FALSE(LMString::stringWithUTF8String("\xC3"));
    EXPECT_FALSE(LMString::stringWithUTF8String("\xED\xA0\x80")); // a lone surrogate
    EXPECT_FALSE(LMString::stringWithUTF8String("\xC0\xAF"));     // an overlong slash
    EXPECT_FALSE(LMString::stringWithUTF8String(nullptr));
    // Two strings made separately are equal by their text, not by being the same object.
    EXPECT_TRUE(LMIsEqual(LMString::stringWithUTF8String("abc").get(), LMString::string("abc").get()));
}

TEST(LMCollections, ValueEqualityAndNilRefusal) {
    auto a = LMArray::arrayWithObjects({LMString::string("x"), LMNumber::numberWithInteger(1)});
    // The integer 1 and the double 1.0 count as equal, so the arrays match although their numbers
    // were made from different types.
    auto b = LMArray::arrayWithObjects({LMString::string("x"), LMNumber::numberWithDouble(1.0)});
    EXPECT_TRUE(a->isEqual(b.get()));
    // The search uses value equality: the string passed in is a new object, not the one stored.
    EXPECT_EQ(a->indexOfObject(LMString::string("x").get()), 0u);
    EXPECT_EQ(a->indexOfObject(LMString::string("y").get()), LMNotFound);
    // The array holds two objects, so 2 is the first index out of range.
    EXPECT_THROW(a->objectAtIndex(2), LMException);

    // The copy has its own list: removing from it leaves the original's count at 2.
    auto m = a->mutableCopy();
    EXPECT_THROW(m->addObject(nullptr), LMException);
    m->removeObject(LMString::string("x").get());
    EXPECT_EQ(m->count(), 1u);
    EXPECT_EQ(a->count(), 2u);

    auto d = LMDictionary::dictionaryWithObjects({{"b", LMNumber::numberWithBool(true)}, {"a", a}});
    // Keys come back sorted, although "b" was given first.
    EXPECT_EQ(d->allKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d->objectForKey("zzz"), nullptr);
    EXPECT_TRUE(LMCast<LMNumber>(d->objectForKey("b"))->boolValue());
    auto md = d->mutableCopy();
    // A mutable dictionary and an immutable one are equal when their entries are, here including a
    // nested array.
    EXPECT_TRUE(md->isEqual(d.get()));
    md->setObject(LMData::dataWithBytes("\x01\x02", 2), "c");
    EXPECT_FALSE(md->isEqual(d.get()));
    EXPECT_THROW(md->setObject(nullptr, "d"), LMException);
    EXPECT_EQ(LMString::stringWithFormat("%@", md->objectForKey("c"))->utf8(), "<0102>");
}

TEST(LMObjects, NumbersDatesAndValues) {
    // A value beyond the 64-bit range is clamped to the largest integer; a plain C++ cast of 1e300
    // would be undefined behaviour.
    EXPECT_EQ(LMNumber::numberWithDouble(1e300)->integerValue(), INT64_MAX);
    EXPECT_EQ(LMNumber::numberWithDouble(0.5)->description(), "0.5");
    EXPECT_EQ(LMDate::dateWithTimeIntervalSinceReferenceDate(0)->description(), "2001-01-01 00:00:00 +0000");
    // The reference date is 11323 days after 1970 began, and 11323 * 86400 = 978307200 seconds.
    EXPECT_DOUBLE_EQ(LMDate::dateWithTimeIntervalSince1970(978307200.0)->timeIntervalSinceReferenceDate(), 0.0);
    int record = 0;
    EXPECT_EQ(LMValue::valueWithPointer(&record)->pointerValue(), &record);
    EXPECT_TRUE(LMValue::valueWithPointer(&record)->isEqual(LMValue::valueWithPointer(&record).get()));
}

TEST(LMException, CarriesNameReasonAndUserInfo) {
    try {
        // raise formats the reason itself, with the same conversions as stringWithFormat, and
        // throws an exception that has no user information.
        LMException::raise(LMGenericException, "%@ (Error code = %ld)", LMString::string("m"), -43L);
    } catch (const LMException& e) {
        EXPECT_EQ(e.name(), LMGenericException);
        EXPECT_EQ(e.reason()->utf8(), "m (Error code = -43)");
        EXPECT_EQ(e.userInfo(), nullptr);
        EXPECT_STREQ(e.what(), "LMGenericException: m (Error code = -43)");
    }
    auto info = LMDictionary::dictionaryWithObjects({{"k", LMString::string("v")}});
    LMException e = LMException::exceptionWithName(LMInvalidArgumentException, nullptr, info);
    // A null reason becomes an empty string, so reason() can be dereferenced without a check.
    EXPECT_TRUE(e.reason()->empty());
    // The exception refers to the very dictionary it was given, not to a copy.
    EXPECT_EQ(e.userInfo(), info.get());
}

TEST(LMRef, CountsReferences) {
    LMRef<LMString> a = LMString::string("x");
    EXPECT_EQ(a->retainCount(), 1u);
    {
        // A reference to the base class shares the object's one count, so it goes from 1 to 2 and
        // drops back when the block ends.
        LMRef<LMObject> b = a;
        EXPECT_EQ(a->retainCount(), 2u);
    }
    EXPECT_EQ(a->retainCount(), 1u);
    // A move hands the reference over: the source is left empty and the count stays at 1.
    LMRef<LMObject> moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(moved->retainCount(), 1u);
}

// An object not made by LMMake belongs to its maker: references taken to it
// (as a handler keeps its target while it runs) never free it, and a
// release or a destruction that breaks that rule stops the program.
struct Owned : LMObject {
    // Set by the destructor when a test wants to know about it, so the flag must outlive the
    // object; null means nobody is watching.
    bool* freed = nullptr;
    ~Owned() override {
        if (freed)
            *freed = true;
    }
};

TEST(LMRef, ObjectsOfTheirMakerAreNeverFreedByReferences) {
    Owned local;
    {
        LMRef<Owned> kept(&local);
        LMRef<LMObject> again = kept;
        // The maker's own count of 1, plus one each for kept and again, makes 3. Both are gone by
        // the end of the block, which leaves the 1 that a local object must have when it is
        // destroyed.
        EXPECT_EQ(local.retainCount(), 3u);
    }
    EXPECT_EQ(local.retainCount(), 1u);

    bool freed = false;
    // LMAdopt takes over the count that the new object starts with instead of adding another. That
    // is why the count is 1 here and clearing the single reference frees the object.
    LMRef<Owned> made = LMAdopt(new Owned);
    made->freed = &freed;
    EXPECT_EQ(made->retainCount(), 1u);
    made = nullptr;
    EXPECT_TRUE(freed) << "the last reference frees an adopted object";
}

TEST(LMRefDeathTest, BrokenOwnershipStopsTheProgram) {
    // A death test runs its block in a child process and matches the text against what that
    // process writes to stderr, so the stop does not end this program. Here the only count is the
    // maker's own, which release() may not give up.
    EXPECT_DEATH(
        {
            Owned local;
            local.release();
        },
        "released by a holder that never retained it");
    // held raises the count to 2, so the delete finds one reference besides the maker's.
    EXPECT_DEATH(
        {
            auto* local = new Owned;
            LMRef<Owned> held(local);
            delete local;
        },
        "destroyed while 1 other reference");
}

} // namespace

TEST(LMURL, PathComponentsOfFileURLs) {
    // A trailing slash does not count as a component, so "/a/b/" ends in "b". The root has an
    // empty last component and is its own parent. The "#" in a file name stays part of the path
    // and does not start a URL fragment.
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
    };
    const Case cases[] = {
        {"/wont/be/used/Clip", "Clip", "/wont/be/used"},
        {"/a/b/", "b", "/a"},
        {"/top", "top", "/"},
        {"/", "", "/"},
        {"/x/My Song #1.aiff", "My Song #1.aiff", "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LMRef<LMURL> url = LMURL::fileURLWithPath(c.path);
        // Stops the test here, because the next lines dereference the URL.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->lastPathComponent(), c.last);
        EXPECT_EQ(url->URLByDeletingLastPathComponent()->path()->utf8(), c.parent);
    }
    // Appending to a folder that already ends in a slash, or to the root, must not double the
    // slash.
    LMRef<LMURL> folder = LMURL::fileURLWithPath("/media/");
    EXPECT_EQ(folder->URLByAppendingPathComponent("Clip 01.mov")->path()->utf8(), "/media/Clip 01.mov");
    EXPECT_EQ(LMURL::fileURLWithPath("/")->URLByAppendingPathComponent("x")->path()->utf8(), "/x");
    // What is appended must be a single name: a climb through ".." and an empty name both give an
    // empty reference.
    EXPECT_FALSE(folder->URLByAppendingPathComponent("../x/y"));
    EXPECT_FALSE(folder->URLByAppendingPathComponent(""));
    LMRef<LMURL> web = LMURL::URLWithString("http://example.com/a/b");
    ASSERT_TRUE(web);
    // A web address has no file components: the last one is empty and there is no parent URL, even
    // though its path is /a/b.
    EXPECT_EQ(web->lastPathComponent(), "");
    EXPECT_FALSE(web->URLByDeletingLastPathComponent());
}
