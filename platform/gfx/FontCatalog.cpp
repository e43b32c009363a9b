/*
 * Gives the drawing code numbers for font families and Qt fonts for names, with fontconfig
 * choosing which installed family stands in for a requested one. A single Catalog hangs on the
 * application object as a property; the functions below reach it through catalog(), which creates
 * it on first use and throws when no application can be had. Callers that cannot take an exception
 * ask textReady() first, which sets a drawing error instead. The catalog's maps share one lock,
 * and numbers handed out stay fixed for the life of the catalog. InstalledFonts() stands apart: it
 * lists fonts straight from fontconfig and needs no application.
 */
#include "platform/gfx/internal/FontCatalog.h"

#include "platform/gfx/InkText.h"
#include "platform/gfx/TextLayout.h"
#include "platform/gfx/internal/PortRecord.h"
#include "platform/loom/views/LMApplication.h"

#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QVariant>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace gfx_internal {
namespace {

constexpr char kCatalogProperty[] = "torvel.gfx.fontCatalog";
constexpr std::int16_t kFirstOwnNumber = 1024;

// Held by the application object, so that every copy of this library in the
// process hands out the same numbers.
class Catalog final : public QObject {
public:
    Catalog() {
        for (const auto& [name, number] : std::initializer_list<std::pair<const char*, std::int16_t>>{
                 {"Geneva", 3}, {"Monaco", 4}, {"Times", 20}, {"Helvetica", 21}, {"Courier", 22}, {"Symbol", 23}}) {
            mByName[name] = number;
            mByNumber[number] = name;
        }
        // Numbers 0 and 1 are entered in this direction only, so asking for the number of
        // "sans-serif" by name does not give 0 but a fresh number from kFirstOwnNumber on.
        mByNumber[0] = "sans-serif";
        mByNumber[1] = "sans-serif";
    }

    std::int16_t numberFor(const std::string& family) {
        // An empty name means number 0, which familyFor turns back into "sans-serif"; it takes up
        // no new number.
        if (family.empty())
            return 0;
        std::lock_guard guard(mLock);
        auto found = mByName.find(family);
        if (found != mByName.end())
            return found->second;
        // The first unknown family gets 1024, the next 1025. Both maps are filled under the same
        // lock, so a number is known to familyFor as soon as it is returned. Names are compared
        // exactly: "geneva" gets a number of its own, not Geneva's 3.
        const std::int16_t number = mNext++;
        mByName[family] = number;
        mByNumber[number] = family;
        return number;
    }

    std::string familyFor(std::int16_t number) {
        std::lock_guard guard(mLock);
        auto found = mByNumber.find(number);
        // A number that was not handed out gives an empty string, which resolve() then treats as
        // "sans-serif".
        return found == mByNumber.end() ? std::string() : found->second;
    }

    std::string resolve(const std::string& family) {
        std::lock_guard guard(mLock);
        auto found = mResolved.find(family);
        if (found != mResolved.end())
            return found->second;
        // The match runs with the lock held, so a family is looked up in fontconfig once and later
        // calls take the stored answer. The result is kept under the name as asked, the empty one
        // included.
        std::string chosen = matchWithFontconfig(family.empty() ? "sans-serif" : family);
        mResolved[family] = chosen;
        return chosen;
    }

private:
    static std::string matchWithFontconfig(const std::string& family) {
        std::string chosen = family;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern)
            return chosen;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        // Both substitutions must come before FcFontMatch, which expects a pattern with the
        // configuration's rules and the defaults filled in.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* name = nullptr;
            // The name points into the match pattern, so it is copied into chosen before the
            // pattern is destroyed. If anything fails, the requested name is returned unchanged.
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
                chosen = reinterpret_cast<const char*>(name);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        return chosen;
    }

    std::mutex mLock;
    std::map<std::string, std::int16_t> mByName;
    std::map<std::int16_t, std::string> mByNumber;
    std::map<std::string, std::string> mResolved;
    std::int16_t mNext = kFirstOwnNumber;
};

// The application, made when missing only on the process's main thread.
QGuiApplication* application() {
    static std::mutex creation;
    std::lock_guard guard(creation);
    // On Linux a thread's id equals the process id just for the main thread. On another thread
    // nothing is created, and the caller gets null if there is no QGuiApplication yet.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && ::gettid() == ::getpid())
        LMApplication::sharedApplication();
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

Catalog& catalog() {
    static std::mutex creation;
    std::lock_guard guard(creation);
    QGuiApplication* app = application();
    if (!app)
        throw std::logic_error("text used before the application exists");
    // The pointer travels as void*, found by the property's name, so another copy of the library
    // finds the same object without sharing a static variable or a registered Qt type.
    if (auto* existing = static_cast<Catalog*>(app->property(kCatalogProperty).value<void*>()))
        return *existing;
    auto* made = new Catalog;
    // The order matters: Qt refuses to move an object that has a parent, and a parent must live in
    // the same thread as its child. Once parented, the catalog is deleted with the application.
    made->moveToThread(app->thread());
    made->setParent(app);
    app->setProperty(kCatalogProperty, QVariant::fromValue<void*>(made));
    return *made;
}

} // namespace

std::int16_t fontNumberForFamily(const std::string& family) {
    return catalog().numberFor(family);
}

std::string familyForFontNumber(std::int16_t number) {
    return catalog().familyFor(number);
}

std::string resolvedFamily(const std::string& family) {
    return catalog().resolve(family);
}

bool familyInstalled(const std::string& family) {
    if (family.empty())
        return false;
    // Fontconfig answers with the nearest family even when the requested one is missing, so a
    // family counts as installed when the answer carries its own name, letter case aside.
    return QString::fromStdString(resolvedFamily(family)).compare(QString::fromStdString(family), Qt::CaseInsensitive) ==
           0;
}

bool textReady() {
    if (application())
        return true;
    setDrawingError(threadProtocolErr);
    return false;
}

QFont fontFor(const std::string& family, double pixelSize, unsigned face) {
    QFont font(QString::fromStdString(resolvedFamily(family)));
    // Clamped before the conversion: below a pixel is a pixel, and sizes
    // past any texture are refused by nothing else.
    constexpr double kLargestPixelSize = 16384;
    // 0.4 becomes 1 pixel and 12.5 becomes 13; zero, negative and not-a-number sizes fail the
    // comparison and give 12.
    const int pixels = pixelSize > 0 ? static_cast<int>(std::lround(std::clamp(pixelSize, 1.0, kLargestPixelSize))) : 12;
    font.setPixelSize(pixels);
    // The face is a set of bits: 1 bold, 2 italic, 4 underline, so 3 is bold italic.
    font.setBold(face & 1);
    font.setItalic(face & 2);
    font.setUnderline(face & 4);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace gfx_internal

std::vector<InstalledFont> InstalledFonts() {
    std::vector<InstalledFont> fonts;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_FAMILY, FC_STYLE, nullptr);
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const auto text = [](FcPattern* face, const char* object) {
        FcChar8* value = nullptr;
        // The text is copied because the value belongs to the font set, which is destroyed before
        // the list is returned. A missing field gives an empty string.
        return FcPatternGetString(face, object, 0, &value) == FcResultMatch && value
                   ? std::string(reinterpret_cast<const char*>(value))
                   : std::string();
    };
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* face = set->fonts[i];
        InstalledFont font{text(face, FC_POSTSCRIPT_NAME), text(face, FC_FULLNAME), text(face, FC_FAMILY)};
        if (font.postScriptName.empty())
            continue;
        // Without a full name, family and style are joined, as "Times" and "Bold" to "Times Bold";
        // with neither to go on, the PostScript name is shown.
        if (font.displayName.empty()) {
            const std::string style = text(face, FC_STYLE);
            font.displayName = style.empty() ? font.family : font.family + " " + style;
        }
        if (font.displayName.empty())
            font.displayName = font.postScriptName;
        fonts.push_back(std::move(font));
    }
    if (set)
        FcFontSetDestroy(set);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return fonts;
}
