/*
 * Keeps typed data in named pasteboards and carries it to and from Qt's mime data. A pasteboard is
 * read from one of two sides: types declared here, with their stored data and owner, or foreign
 * mime data, which is consulted only while nothing is declared. Going out, declareTypes puts a
 * PasteboardMimeData on the clipboard, and Qt's questions to it come back through types() and
 * dataForType, so an owner may produce data late. Coming in, clipboardChanged and
 * LMPasteboardForMimeData set the foreign side. A type must be declared before setData accepts its
 * data.
 */
#include "platform/loom/views/LMPasteboard.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/views/internal/PasteboardPrivate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <map>
#include <random>

namespace {

// Formats of the editor's own types: one private format per type name.
const QString kPrivatePrefix = QStringLiteral("application/x-torvel-pasteboard;type=");
const QString kText = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");
const QString kUriList = QStringLiteral("text/uri-list");

std::map<std::string, LMRef<LMPasteboard>, std::less<>>& pasteboards()
{
    // The table holds a reference to each pasteboard, which is what keeps the plain pointers from
    // pasteboardWithName valid. The transparent comparison lets find take a string_view without
    // building a string.
    static std::map<std::string, LMRef<LMPasteboard>, std::less<>> table;
    return table;
}

bool isGeneral(const LMPasteboard* pasteboard)
{
    return pasteboard->name() == LMGeneralPboard;
}

// Paths and URLs as a URI list, and back.
QByteArray uriListFor(std::string_view type, const LMData* data)
{
    if (!data)
        return {};
    LMPropertyList list;
    try {
        list = LMPropertyList::fromXML(std::string_view(reinterpret_cast<const char*>(data->bytes()), data->length()));
    } catch (const LMException&) {
        // Malformed data becomes an empty list, so the exception does not travel out into Qt,
        // which calls this through retrieveData.
        return {};
    }
    if (list.type() != LMPropertyList::Type::Array)
        return {};
    QByteArray result;
    for (const auto& entry : list.asArray()) {
        if (entry.type() != LMPropertyList::Type::String)
            continue;
        QString text = QString::fromStdString(entry.asString());
        QUrl url = type == LMFilenamesPboardType ? QUrl::fromLocalFile(text) : QUrl(text);
        result += url.toEncoded() + "\r\n";
    }
    return result;
}

LMRef<LMData> dataFromUriList(std::string_view type, const QByteArray& bytes)
{
    LMPropertyList::Array entries;
    for (const QByteArray& line : bytes.split('\n')) {
        // Another program's list may end in a NUL byte.
        QByteArray trimmed = QByteArray(line).replace('\0', "").trimmed();
        // The split is at the line feed only, so trimming also removes the carriage return of a
        // CRLF ending. Lines starting with '#' are comments in a URI list.
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        QUrl url = QUrl::fromEncoded(trimmed);
        if (type == LMFilenamesPboardType) {
            // An address that is no local file has no path to give and is left out. A list of web
            // addresses alone therefore ends as nil for the file names type.
            if (url.isLocalFile())
                entries.emplace_back(url.toLocalFile().toStdString());
        } else {
            entries.emplace_back(url.toString().toStdString());
        }
    }
    if (entries.empty())
        return nullptr;
    std::string xml = LMPropertyList(entries).toXML();
    return LMData::dataWithBytes(xml.data(), xml.size());
}

void clipboardChanged();

void watchClipboard()
{
    static bool watching = false;
    // The flag is set only once an application exists, so a call that comes too early leaves the
    // connection to a later one. A second connection would run clipboardChanged twice for each
    // change.
    if (watching || !QGuiApplication::instance())
        return;
    watching = true;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] { clipboardChanged(); });
}

// Another program (or another declaration) took the clipboard.
void clipboardChanged()
{
    LMPasteboard* general = LMPasteboard::generalPasteboard();
    auto* d = general->privateData();
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    // The change is this pasteboard's own offer arriving on the clipboard; its types and owner
    // must stay.
    if (d->offered && now == d->offered.data())
        return;
    if (!d->offered && d->foreign == now)
        return;
    // The owner is taken out before declareTypes runs, which would otherwise notify it while the
    // foreign data is not yet set. It is told once, at the end, when the pasteboard already shows
    // the new contents.
    LMPasteboardOwner* owner = d->owner;
    d->offered = nullptr;
    d->owner = nullptr;
    // An empty declaration clears the old types and data without putting an offer on the
    // clipboard, so the other program's contents stay there. It also resets the foreign data,
    // which is why that is assigned afterwards.
    general->declareTypes({}, nullptr);
    d->foreign = now;
    if (owner)
        owner->pasteboardChangedOwner(general);
}

} // namespace

// Formats come in order of preference, and dataForType tries them in that order. File names and
// URLs share one format. Other type names are percent-encoded behind the private prefix, so "My
// Type" ends in "type=My%20Type".
QStringList LMMimeFormatsForType(std::string_view type)
{
    if (type == LMStringPboardType)
        return {kText, kPlainText};
    if (type == LMFilenamesPboardType || type == LMURLPboardType)
        return {kUriList};
    return {kPrivatePrefix + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()))))};
}

// The way back from a format to a type. A URI list is reported as file names, and the callers that
// must tell files from other addresses correct that themselves. Formats with no counterpart give
// nullopt.
std::optional<std::string> LMTypeForMimeFormat(const QString& format)
{
    if (format == kText || format == kPlainText)
        return std::string(LMStringPboardType);
    if (format == kUriList)
        return std::string(LMFilenamesPboardType);
    if (format.startsWith(kPrivatePrefix))
        return QUrl::fromPercentEncoding(format.mid(kPrivatePrefix.size()).toUtf8()).toStdString();
    return std::nullopt;
}

QStringList PasteboardMimeData::formats() const
{
    QStringList result;
    // Reads the types at each call, so types added after the offer was made are included. The
    // check for duplicates matters when both file names and URLs are declared, since both give the
    // URI list.
    for (const auto& type : pasteboard->types())
        for (const QString& format : LMMimeFormatsForType(type))
            if (!result.contains(format))
                result << format;
    return result;
}

QVariant PasteboardMimeData::retrieveData(const QString& mimeType, QMetaType) const
{
    std::optional<std::string> type = LMTypeForMimeFormat(mimeType);
    if (!type)
        return {};
    if (*type == LMFilenamesPboardType) {
        // The format does not say which of the two types was declared. File names win when both
        // are; otherwise the URL type is asked for.
        std::vector<std::string> types = pasteboard->types();
        bool files = std::find(types.begin(), types.end(), std::string(LMFilenamesPboardType)) != types.end();
        std::string chosen = files ? std::string(LMFilenamesPboardType) : std::string(LMURLPboardType);
        return uriListFor(chosen, pasteboard->dataForType(chosen).get());
    }
    LMRef<LMData> data = pasteboard->dataForType(*type);
    if (!data)
        return {};
    // This constructor copies the bytes, so the result does not depend on the LMData staying
    // alive.
    return QByteArray(reinterpret_cast<const char*>(data->bytes()), static_cast<qsizetype>(data->length()));
}

LMPasteboard::LMPasteboard(std::string name) : d(std::make_unique<Private>()), mName(std::move(name)) {}

LMPasteboard::~LMPasteboard() = default;

LMPasteboard* LMPasteboard::generalPasteboard()
{
    return pasteboardWithName(LMGeneralPboard);
}

LMPasteboard* LMPasteboard::pasteboardWithName(std::string_view name)
{
    LMApplication::sharedApplication();
    auto& table = pasteboards();
    auto it = table.find(name);
    if (it == table.end())
        it = table.emplace(std::string(name), LMMake<LMPasteboard>(std::string(name))).first;
    // Tried at each lookup of the general pasteboard, because an earlier one may have come before
    // the application existed.
    if (name == LMGeneralPboard)
        watchClipboard();
    return it->second.get();
}

// The pasteboard is not entered in the table, so it lives only as long as references to it do.
// Looking up its name, "LMPasteboard-1" for the first, would create a different one.
LMRef<LMPasteboard> LMPasteboard::pasteboardWithUniqueName()
{
    static std::atomic<uint64_t> counter{0};
    return LMMake<LMPasteboard>("LMPasteboard-" + std::to_string(++counter));
}

int32_t LMPasteboard::declareTypes(const std::vector<std::string>& types, LMPasteboardOwner* owner)
{
    LMPasteboardOwner* previous = d->owner;
    d->types = types;
    d->data.clear();
    d->owner = owner;
    d->foreign = nullptr;
    ++mChangeCount;
    // Only the general pasteboard reaches the clipboard, and an empty declaration never does;
    // clipboardChanged relies on this when it clears the types.
    if (isGeneral(this) && !types.empty() && QGuiApplication::instance()) {
        auto* offer = new PasteboardMimeData(this);
        // Recorded before setMimeData, so that a change signal sent during that call is recognised
        // as our own. The clipboard takes ownership of the object.
        d->offered = offer;
        QGuiApplication::clipboard()->setMimeData(offer);
    }
    // The previous owner hears of the change only after the new state is in place. An owner that
    // declares again is not told that it lost the pasteboard to itself.
    if (previous && previous != owner)
        previous->pasteboardChangedOwner(this);
    return mChangeCount;
}

int32_t LMPasteboard::addTypes(const std::vector<std::string>& types, LMPasteboardOwner* owner)
{
    // Unlike declareTypes, this keeps the stored data and the change count. Types already declared
    // are not repeated, and a null owner leaves the present one in charge.
    for (const auto& type : types)
        if (std::find(d->types.begin(), d->types.end(), type) == d->types.end())
            d->types.push_back(type);
    if (owner)
        d->owner = owner;
    return mChangeCount;
}

std::vector<std::string> LMPasteboard::types()
{
    // Declared types hide foreign ones completely; the two are not merged.
    if (!d->types.empty() || !d->foreign)
        return d->types;
    std::vector<std::string> result;
    // A list of addresses none of which is a file (web addresses dragged
    // from a browser) holds no file names: it is offered as addresses only.
    const QList<QUrl> urls = d->foreign->urls();
    const bool anyFile =
        urls.isEmpty() || std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    for (const QString& format : d->foreign->formats())
        if (std::optional<std::string> type = LMTypeForMimeFormat(format)) {
            // A list with one web address gives the URL type alone, while a list with a file gives
            // file names followed by the URL type.
            if (*type == LMFilenamesPboardType && !anyFile)
                type = std::string(LMURLPboardType);
            // Several formats can mean one type: both plain text formats give the string type,
            // which is listed once.
            if (std::find(result.begin(), result.end(), *type) == result.end()) {
                result.push_back(*type);
                if (*type == LMFilenamesPboardType)
                    result.push_back(std::string(LMURLPboardType));
            }
        }
    return result;
}

std::string LMPasteboard::availableTypeFromArray(const std::vector<std::string>& wanted)
{
    std::vector<std::string> held = types();
    // The caller's order decides, not the pasteboard's: wanting A then B from a pasteboard that
    // holds B then A gives A.
    for (const auto& type : wanted)
        if (std::find(held.begin(), held.end(), type) != held.end())
            return type;
    return {};
}

bool LMPasteboard::setData(const LMData* data, std::string_view type)
{
    if (std::find(d->types.begin(), d->types.end(), type) == d->types.end())
        return false;
    // Replaces earlier data of the type and leaves the change count alone. Null data still makes
    // an entry, so dataForType then answers nil without asking the owner.
    d->data[std::string(type)] = const_cast<LMData*>(data);
    return true;
}

bool LMPasteboard::setString(const LMString* string, std::string_view type)
{
    if (!string)
        return false;
    return setData(LMData::dataWithBytes(string->utf8().data(), string->utf8().size()).get(), type);
}

bool LMPasteboard::setPropertyList(const LMObject* propertyList, std::string_view type)
{
    std::string xml = LMPropertyList::fromObject(propertyList).toXML();
    return setData(LMData::dataWithBytes(xml.data(), xml.size()).get(), type);
}

LMRef<LMData> LMPasteboard::dataForType(std::string_view type)
{
    // Stored data comes first, then the owner's promise, then foreign data. Since the owner
    // answers through setData, a later request finds the data here and does not ask again.
    if (auto it = d->data.find(type); it != d->data.end())
        return it->second;
    if (std::find(d->types.begin(), d->types.end(), type) != d->types.end()) {
        if (d->owner) {
            // The owner's code may release the last reference to this pasteboard, which is still
            // used after the call.
            LMRef<LMPasteboard> keep(this);
            d->owner->provideDataForType(this, type);
            if (auto it = d->data.find(type); it != d->data.end())
                return it->second;
        }
        // A declared type whose owner gave nothing is absent; it does not fall through to foreign
        // data.
        return nullptr;
    }
    if (!d->foreign)
        return nullptr;
    if (type == LMFilenamesPboardType || type == LMURLPboardType) {
        if (!d->foreign->hasFormat(kUriList))
            return nullptr;
        // The window system's own reading of the list (another program's
        // drag hands it over as addresses); the raw list when that gives
        // none.
        QByteArray list;
        for (const QUrl& url : d->foreign->urls())
            if (url.isValid())
                list += url.toEncoded() + "\n";
        if (list.isEmpty())
            list = d->foreign->data(kUriList);
        return dataFromUriList(type, list);
    }
    for (const QString& format : LMMimeFormatsForType(type))
        if (d->foreign->hasFormat(format)) {
            QByteArray bytes = d->foreign->data(format);
            return LMData::dataWithBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    return nullptr;
}

LMRef<LMString> LMPasteboard::stringForType(std::string_view type)
{
    LMRef<LMData> data = dataForType(type);
    if (!data)
        return nullptr;
    std::string text(reinterpret_cast<const char*>(data->bytes()), data->length());
    // Bytes that are not UTF-8, which another program may supply, count as no string.
    if (!LMString::isValidUTF8(text))
        return nullptr;
    return LMString::string(text);
}

LMRef<LMObject> LMPasteboard::propertyListForType(std::string_view type)
{
    LMRef<LMData> data = dataForType(type);
    if (!data)
        return nullptr;
    try {
        return LMPropertyList::fromXML(std::string_view(reinterpret_cast<const char*>(data->bytes()), data->length()))
            .toObject();
    } catch (const LMException&) {
        return nullptr;
    }
}

uint64_t LMPasteboard::processToken()
{
    // Drawn once, on first use, and constant for the life of the process. A draw of 0 is replaced
    // by 1, so the token is never 0.
    static const uint64_t token = [] {
        std::random_device device;
        uint64_t value = (uint64_t(device()) << 32) ^ device();
        return value ? value : 1;
    }();
    return token;
}

bool LMPasteboard::setRecordAddresses(const std::vector<uint64_t>& addresses, std::string_view type)
{
    // The token takes the first 8 bytes and each address 8 more: two addresses make 24 bytes. An
    // empty list still writes the token.
    std::vector<uint8_t> bytes(8 * (addresses.size() + 1));
    const uint64_t token = processToken();
    std::memcpy(bytes.data(), &token, 8);
    if (!addresses.empty())
        std::memcpy(bytes.data() + 8, addresses.data(), 8 * addresses.size());
    return setData(LMMake<LMData>(std::move(bytes)).get(), type);
}

std::vector<uint64_t> LMPasteboard::recordAddressesForType(std::string_view type)
{
    LMRef<LMData> data = dataForType(type);
    // Data too short for a token, or not made of whole 8-byte values, is refused before anything
    // is read from it.
    if (!data || data->length() < 8 || data->length() % 8 != 0)
        return {};
    uint64_t token = 0;
    std::memcpy(&token, data->bytes(), 8);
    if (token != processToken())
        return {};
    // What follows the token: 24 bytes give (24 - 8) / 8 = 2 addresses, and 8 bytes give none.
    std::vector<uint64_t> addresses((data->length() - 8) / 8);
    if (!addresses.empty())
        std::memcpy(addresses.data(), data->bytes() + 8, 8 * addresses.size());
    return addresses;
}

LMRef<LMPasteboard> LMPasteboardForMimeData(const QMimeData* data)
{
    // A drag or clipboard offer made in this process leads straight back to its pasteboard, with
    // its owner and types intact and no conversion through formats.
    if (auto* ours = dynamic_cast<const PasteboardMimeData*>(data))
        return ours->pasteboard;
    auto pasteboard = LMPasteboard::pasteboardWithUniqueName();
    // The mime data is referred to, not copied, so it must outlive the reading of this pasteboard.
    pasteboard->privateData()->foreign = data;
    return pasteboard;
}
