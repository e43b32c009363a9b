/*
 * Reads and writes icon family files and gives a folder its own icon. IconFamilyFromData walks the
 * members, decodes PNG ones at once and sets the older packed colours and masks aside until the
 * walk is over, then hands out one picture per size, smallest first. IconFamilyData does the
 * reverse and writes PNG members. IconFamilySetFolderIcon picks one picture, saves it as a PNG
 * inside the folder, points the folder's desktop entry at it and then sets the folder's custom
 * icon flag. Pictures pass between these steps as square-sized or free arrays of 0xAARRGGBB words,
 * row after row without gaps.
 */
#include "platform/gfx/IconFamily.h"

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/flint/FourCharCode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPNGSignature{"\x89PNG\r\n\x1a\n", 8};
// Members larger than this many points on a side are not decoded.
constexpr int kMaxSide = 1024;

// The caller makes sure that four bytes are there. The step through unsigned char matters: a byte
// such as 0x89 would otherwise be extended with its sign and spoil the higher bits.
std::uint32_t readBE32(const std::string& bytes, std::size_t at)
{
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void appendBE32(std::string* bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->push_back(static_cast<char>((value >> shift) & 0xFF));
}

GfxPicture pictureFromImage(const QImage& decoded)
{
    // Format_ARGB32 keeps colours unmultiplied by alpha, one 0xAARRGGBB word per pixel, which is
    // the layout of picture.words.
    const QImage image = decoded.convertToFormat(QImage::Format_ARGB32);
    GfxPicture picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.words.resize(std::size_t(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + picture.width, picture.words.begin() + std::ptrdiff_t(y) * picture.width);
    }
    return picture;
}

// Expects words to hold width times height entries; both callers check this first, since the copy
// does not.
QImage imageFromPicture(const GfxPicture& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(picture.words.begin() + std::ptrdiff_t(y) * picture.width, picture.width,
                    reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

std::optional<GfxPicture> decodePNG(const char* data, std::size_t length)
{
    // The bytes are wrapped, not copied, so the data must outlive the decoding, which ends within
    // this function.
    QByteArray bytes = QByteArray::fromRawData(data, static_cast<qsizetype>(length));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    // The size is read from the header before any pixels are decoded, so an oversized picture
    // costs no memory for its pixels. Only square ones pass, because the caller files pictures
    // under a single side length.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kMaxSide || size.height() > kMaxSide ||
        size.width() != size.height())
        return std::nullopt;
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return pictureFromImage(image);
}

// One channel of an older member: a count byte below 0x80 is followed by
// count + 1 plain bytes, one at or above by a byte repeated count - 0x80 + 3
// times. False when the packed bytes end early or give too many.
bool unpackChannel(const std::string& bytes, std::size_t* at, std::size_t end, std::vector<std::uint8_t>* channel,
                   std::size_t count)
{
    channel->clear();
    // The bytes 02 A B C give A B C, and 80 X gives X three times; FF is the longest repeat, 130.
    // The loop ends when exactly count values are there.
    while (channel->size() < count) {
        if (*at >= end)
            return false;
        const auto head = static_cast<unsigned char>(bytes[(*at)++]);
        if (head < 0x80) {
            const std::size_t run = head + 1u;
            // Both the remaining input and the room left in the channel are checked before
            // copying. On failure the position may have moved already, so the caller must give up
            // the whole member.
            if (*at + run > end || channel->size() + run > count)
                return false;
            channel->insert(channel->end(), bytes.begin() + std::ptrdiff_t(*at), bytes.begin() + std::ptrdiff_t(*at + run));
            *at += run;
        } else {
            const std::size_t run = head - 0x80u + 3u;
            if (*at >= end || channel->size() + run > count)
                return false;
            channel->insert(channel->end(), run, static_cast<std::uint8_t>(bytes[(*at)++]));
        }
    }
    return true;
}

// Ties a colour member's type to the type of its separate mask and to the side both share, as the
// colour data carries no size of its own.
struct OlderForm {
    OSType colours;
    OSType mask;
    int side;
};
constexpr std::array<OlderForm, 4> kOlderForms{{
    {FourCC("is32"), FourCC("s8mk"), 16},
    {FourCC("il32"), FourCC("l8mk"), 32},
    {FourCC("ih32"), FourCC("h8mk"), 48},
    {FourCC("it32"), FourCC("t8mk"), 128},
}};

// Used for writing, where the side picks the member type; a side not in the table cannot be
// stored. Reading goes by the PNG signature instead.
struct PNGType {
    int side;
    OSType type;
};
constexpr std::array<PNGType, 7> kPNGTypes{{
    {16, FourCC("icp4")},
    {32, FourCC("icp5")},
    {64, FourCC("icp6")},
    {128, FourCC("ic07")},
    {256, FourCC("ic08")},
    {512, FourCC("ic09")},
    {1024, FourCC("ic10")},
}};

// The 24-bit colours of an older member (planar red, green, blue; packed,
// or plain when exactly three planes long), opaque until a mask is laid on.
std::optional<GfxPicture> decodeOlder(const std::string& bytes, std::size_t at, std::size_t end, const OlderForm& form)
{
    const std::size_t count = std::size_t(form.side) * form.side;
    if (form.colours == FourCC("it32")) {
        // The largest form begins with four bytes of zero.
        if (end - at < 4)
            return std::nullopt;
        // The four bytes are skipped without a look at their value, and before the length test
        // below, which must count colour data alone.
        at += 4;
    }
    std::array<std::vector<std::uint8_t>, 3> planes;
    // At side 16 a plane has 256 bytes, so exactly 768 bytes are taken as three plain planes and
    // any other length as packed.
    if (end - at == 3 * count) {
        for (std::size_t p = 0; p < 3; ++p)
            planes[p].assign(bytes.begin() + std::ptrdiff_t(at + p * count), bytes.begin() + std::ptrdiff_t(at + (p + 1) * count));
    } else {
        // No lengths separate the channels: each one starts where the last stopped, which is why
        // the position is passed by pointer.
        for (auto& plane : planes)
            if (!unpackChannel(bytes, &at, end, &plane, count))
                return std::nullopt;
        // Bytes left over after the third channel mean that the member was misread, so it is
        // refused.
        if (at != end)
            return std::nullopt;
    }
    GfxPicture picture;
    picture.width = picture.height = form.side;
    picture.words.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        picture.words[i] = 0xFF000000u | std::uint32_t(planes[0][i]) << 16 | std::uint32_t(planes[1][i]) << 8 | planes[2][i];
    return picture;
}

} // namespace

const GfxPicture* IconFamily::folderPicture() const
{
    const GfxPicture* best = nullptr;
    // Relies on the pictures standing in rising size, as IconFamilyFromData leaves them, so the
    // last one that fits is the largest. Sides 16, 128 and 512 give 128; a family with just 512
    // falls back to that one. The pointer is good as long as the pictures are not changed.
    for (const GfxPicture& picture : pictures)
        if (picture.width <= 256)
            best = &picture;
    return best ? best : pictures.empty() ? nullptr : &pictures.front();
}

IconFamilyRead IconFamilyFromData(const std::string& bytes, IconFamily* family)
{
    family->pictures.clear();
    if (bytes.size() < 8 || bytes.compare(0, 4, "icns") != 0)
        return IconFamilyRead::Damaged;
    const std::uint32_t total = readBE32(bytes, 4);
    // The total includes the 8-byte header. It may be less than the data's size, and bytes past it
    // are ignored, but it may not be more.
    if (total < 8 || total > bytes.size())
        return IconFamilyRead::Damaged;
    // Keyed by side, so that sizes are unique and come out in rising order, which folderPicture
    // depends on.
    std::map<int, GfxPicture> bySide;
    std::map<OSType, std::pair<std::size_t, std::size_t>> masks; // type → data start, end
    std::vector<std::pair<OlderForm, std::pair<std::size_t, std::size_t>>> older;
    std::size_t at = 8;
    while (at < total) {
        if (total - at < 8)
            return IconFamilyRead::Damaged;
        const OSType type = readBE32(bytes, at);
        const std::uint32_t length = readBE32(bytes, at + 4);
        // A member's length counts its own 8-byte header, so a smaller one is invalid and zero
        // would keep the loop in place. Comparing with what is left, rather than adding to the
        // position, cannot overflow.
        if (length < 8 || length > total - at)
            return IconFamilyRead::Damaged;
        const std::size_t start = at + 8, end = at + length;
        at = end;
        // The contents decide, not the type: a member that starts with the signature is decoded as
        // PNG whatever its type says.
        if (end - start >= kPNGSignature.size() && bytes.compare(start, kPNGSignature.size(), kPNGSignature) == 0) {
            std::optional<GfxPicture> picture = decodePNG(bytes.data() + start, end - start);
            if (!picture)
                return IconFamilyRead::Damaged;
            const int side = picture->width;
            // The first PNG of a given side is kept and later ones are dropped. The side is read
            // out beforehand because the picture is moved from here.
            bySide.try_emplace(side, std::move(*picture));
            continue;
        }
        // Members of other types are passed over without an error. Colours are only noted here,
        // since their mask may come later in the file.
        for (const OlderForm& form : kOlderForms) {
            if (type == form.colours)
                older.push_back({form, {start, end}});
            else if (type == form.mask)
                masks[type] = {start, end};
        }
    }
    for (const auto& [form, span] : older) {
        std::optional<GfxPicture> picture = decodeOlder(bytes, span.first, span.second, form);
        if (!picture)
            return IconFamilyRead::Damaged;
        // Colours without a mask member stay fully opaque, as decodeOlder made them.
        if (auto mask = masks.find(form.mask); mask != masks.end()) {
            const auto [start, end] = mask->second;
            // The mask is unpacked, one byte per pixel, so side 16 needs exactly 256 bytes.
            if (end - start != picture->words.size())
                return IconFamilyRead::Damaged;
            // The mask byte replaces the alpha: 0x80 over 0xFF112233 gives 0x80112233.
            for (std::size_t i = 0; i < picture->words.size(); ++i)
                picture->words[i] = (picture->words[i] & 0x00FFFFFFu) |
                                    std::uint32_t(static_cast<unsigned char>(bytes[start + i])) << 24;
        }
        // A PNG member of the same size is the better picture.
        bySide.try_emplace(form.side, std::move(*picture));
    }
    // The file was well formed but held no member that can be shown, which is told apart from
    // damage.
    if (bySide.empty())
        return IconFamilyRead::NoPicture;
    for (auto& [side, picture] : bySide)
        family->pictures.push_back(std::move(picture));
    return IconFamilyRead::Read;
}

IconFamilyRead IconFamilyFromFile(const std::string& path, IconFamily* family)
{
    family->pictures.clear();
    std::string bytes;
    const OSErr status = FLReadRegularFile(path, kIconFamilyMaxBytes, &bytes);
    // A file past the size limit is treated as a bad icon family, while other errors mean that it
    // could not be read at all.
    if (status == fsDataTooBigErr)
        return IconFamilyRead::Damaged;
    if (status != noErr)
        return IconFamilyRead::Unreadable;
    return IconFamilyFromData(bytes, family);
}

bool IconFamilyData(const IconFamily& family, std::string* bytes)
{
    // Members are gathered apart from the result, so *bytes is left as it was when a picture
    // cannot be written.
    std::string members;
    for (const GfxPicture& picture : family.pictures) {
        const auto kind = std::find_if(kPNGTypes.begin(), kPNGTypes.end(), [&](const PNGType& t) {
            return t.side == picture.width && t.side == picture.height;
        });
        if (kind == kPNGTypes.end() || picture.words.size() != std::size_t(picture.width) * picture.height)
            return false;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!imageFromPicture(picture).save(&buffer, "PNG"))
            return false;
        appendBE32(&members, kind->type);
        // The stored length includes the 8 bytes of type and length, as the reader expects; the
        // same holds for the total below.
        appendBE32(&members, static_cast<std::uint32_t>(png.size() + 8));
        members.append(png.constData(), static_cast<std::size_t>(png.size()));
    }
    bytes->assign("icns");
    appendBE32(bytes, static_cast<std::uint32_t>(members.size() + 8));
    bytes->append(members);
    return true;
}

namespace {

// The folder's desktop entry with its "Icon" key (of the "Desktop Entry"
// group) set to icon; other lines, groups and localized icons are kept.
std::string desktopEntryWithIcon(const std::string& old, const std::string& icon)
{
    std::istringstream lines(old);
    std::string line, out;
    bool inEntry = false, hasGroup = false, done = false;
    while (std::getline(lines, line)) {
        // Carriage returns are dropped, so a file with CR LF line ends comes out with plain LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // A new group starts and the entry group had no Icon line, so the key is added as the
            // last line of the entry group, before the new heading.
            if (inEntry && !done) {
                out += "Icon=" + icon + "\n";
                done = true;
            }
            inEntry = line == "[Desktop Entry]";
            hasGroup = hasGroup || inEntry;
            out += line + "\n";
            continue;
        }
        if (inEntry) {
            const std::size_t equals = line.find('=');
            // The key is what stands before the equals sign, less trailing blanks, so "Icon = x"
            // matches while "Icon[de]=x" has the key "Icon[de]" and is kept.
            std::string key = line.substr(0, equals);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
                key.pop_back();
            if (equals != std::string::npos && key == "Icon") {
                // The first Icon line is replaced where it stands; further ones in the group are
                // dropped.
                if (!done)
                    out += "Icon=" + icon + "\n";
                done = true;
                continue;
            }
        }
        out += line + "\n";
    }
    // The entry group was the last in the file, so no heading came after it to trigger the
    // insertion.
    if (inEntry && !done) {
        out += "Icon=" + icon + "\n";
        done = true;
    }
    // With no entry group, one is put in front and the old text follows after a blank line. Empty
    // input gives just the two new lines.
    if (!hasGroup)
        out = "[Desktop Entry]\nIcon=" + icon + "\n" + (out.empty() ? "" : "\n" + out);
    return out;
}

// Writes the file whole unless it already holds exactly these bytes: the
// icon is set again at every use of a folder, and rewriting costs a flush.
OSErr writeUnlessSame(const std::string& path, const std::string& bytes)
{
    std::string old;
    // One byte above the wanted size is limit enough, as a longer file cannot be equal. A file
    // that cannot be read counts as different and is written.
    if (FLReadRegularFile(path, bytes.size() + 1, &old) == noErr && old == bytes)
        return noErr;
    return FLWriteRegularFile(path, bytes);
}

bool failed(std::string* error, const std::string& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool IconFamilySetFolderIcon(const IconFamily& family, const std::string& folder, std::string* error)
{
    const GfxPicture* picture = family.folderPicture();
    // The word count is checked here because imageFromPicture copies whole rows without checking
    // it.
    if (!picture || picture->words.size() != std::size_t(picture->width) * picture->height || picture->width <= 0)
        return failed(error, "the icon family holds no picture");
    std::error_code code;
    // symlink_status does not follow links, so a link to a folder is refused, as is a missing
    // path.
    if (fs::symlink_status(folder, code).type() != fs::file_type::directory)
        return failed(error, folder + " is no folder");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!imageFromPicture(*picture).save(&buffer, "PNG"))
        return failed(error, "the icon's picture could not be made");
    const std::string picturePath = (fs::path(folder) / kIconFamilyFolderPictureName).string();
    OSErr status = writeUnlessSame(picturePath, std::string(png.constData(), static_cast<std::size_t>(png.size())));
    if (status != noErr)
        return failed(error, picturePath + " could not be written (status " + std::to_string(status) + ")");
    // The picture file is the folder's icon file: typed so, and out of sight.
    FLRef ref{};
    FLCatalogInfo info{};
    // The type and the flags are extras: if they cannot be read or set, the icon still counts as
    // set, because the desktop entry names the picture.
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(picturePath.c_str()), &ref, nullptr) == noErr &&
        FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr) {
        info.deskInfo.file.fileType = FourCC("icon");
        info.deskInfo.file.fileCreator = FourCC("MACS");
        // The flag is added to those just read, so the file's other flags survive.
        info.deskInfo.file.deskFlags |= kIsInvisible;
        FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info);
    }
    const std::string entryPath = (fs::path(folder) / kIconFamilyFolderEntryName).string();
    std::string old;
    // A link or anything else but a plain file in the entry's place is
    // replaced, never read or written through.
    if (FLReadRegularFile(entryPath, 64 * 1024, &old) != noErr)
        old.clear();
    // The path is relative to the folder, so the icon still resolves after the folder is moved or
    // renamed. The entry is written after the picture, so it does not name a file that has yet to
    // be made.
    status = writeUnlessSame(entryPath, desktopEntryWithIcon(old, std::string("./") + kIconFamilyFolderPictureName));
    if (status != noErr)
        return failed(error, entryPath + " could not be written (status " + std::to_string(status) + ")");
    // The folder's flag comes last, once both files are in place. ref and info are used again, but
    // both are filled afresh for the folder before anything is changed.
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(folder.c_str()), &ref, nullptr) == noErr &&
        FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr) {
        info.deskInfo.folder.deskFlags |= kHasCustomIcon;
        FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info);
    }
    return true;
}
