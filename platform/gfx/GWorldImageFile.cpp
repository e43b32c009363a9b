/*
 * Writes the pixels of a 32-bit world to disk as JPEG or as a version 2 picture file. Both writers
 * first take a 24-bit copy through imageOverPixMap, so transparency is not stored. JPEG goes
 * through Qt's image writer straight into a QSaveFile; the picture file is built in memory from
 * big-endian fields, its rows split into colour planes and packed by packBits, and then handed to
 * writeAtomically. In either case the target changes only when commit succeeds.
 */
#include "platform/gfx/GWorldImageFile.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/internal/PixelImage.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <cstdint>
#include <vector>

namespace {

// High byte first, as the picture format wants it on any machine: 0x1234 is stored as 12 34.
void put16(QByteArray& out, uint16_t value)
{
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

void put32(QByteArray& out, uint32_t value)
{
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
}

// The order is top, left, bottom, right, so with the origin at zero the height comes before the
// width.
void putRect(QByteArray& out, int width, int height)
{
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(height));
    put16(out, static_cast<uint16_t>(width));
}

// The toolbox's run-length packing: runs of 2 to 128 equal bytes as a
// count byte of 1 - length and the byte; other bytes in groups of up to
// 128 after a count byte of length - 1.
QByteArray packBits(const std::vector<uint8_t>& row)
{
    QByteArray out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            // Five equal bytes give 1 - 5 = -4, stored as FC. The longest run, 128, gives 81, so
            // the count byte 80 does not occur.
            out.append(static_cast<char>(static_cast<int8_t>(1 - static_cast<int>(run))));
            out.append(static_cast<char>(row[i]));
            i += run;
            continue;
        }
        size_t literal = 1;
        // A group of plain bytes stops just before two equal ones, leaving them for a run. The row
        // 1 2 3 3 3 becomes 01 01 02, then FE 03.
        while (i + literal < row.size() && literal < 128 &&
               !(i + literal + 1 < row.size() && row[i + literal] == row[i + literal + 1]))
            ++literal;
        out.append(static_cast<char>(literal - 1));
        out.append(reinterpret_cast<const char*>(row.data() + i), static_cast<qsizetype>(literal));
        i += literal;
    }
    return out;
}

bool writeAtomically(const QByteArray& data, const std::string& path, std::string* error)
{
    QSaveFile file(QString::fromStdString(path));
    // The steps stop at the first failure, a short write included. A QSaveFile destroyed without a
    // commit throws its temporary file away, so the old file remains.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace

bool GWorldWriteJPEGFile(GWorldPtr world, const std::string& path, std::string* error)
{
    const auto failed = [error](const QString& reason) {
        if (error)
            *error = reason.toStdString();
        return false;
    };
    PixMapHandle pixels = GetGWorldPixMap(world);
    // A null world gives a null handle and is refused here along with the 16-bit and 4:2:2 worlds.
    if (!pixels || GetPixDepth(pixels) != 32)
        return failed(QStringLiteral("not a 32-bit world"));
    const QImage picture = gfx_internal::imageOverPixMap(**pixels).convertToFormat(QImage::Format_RGB888);
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(100);
    if (!writer.write(picture)) {
        // After cancelWriting, commit discards the temporary file instead of renaming it, so the
        // path is not touched.
        file.cancelWriting();
        const QString reason = writer.errorString();
        file.commit();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

bool GWorldWritePICTFile(GWorldPtr world, const std::string& path, std::string* error)
{
    PixMapHandle pixels = GetGWorldPixMap(world);
    if (!pixels || GetPixDepth(pixels) != 32) {
        if (error)
            *error = "not a 32-bit world";
        return false;
    }
    const QImage picture = gfx_internal::imageOverPixMap(**pixels).convertToFormat(QImage::Format_RGB888);
    const int width = picture.width();
    const int height = picture.height();
    if (width <= 0 || height <= 0 || width > 0x3FFF || height > 0x7FFF) {
        if (error)
            *error = "the picture's size does not fit the picture format";
        return false;
    }
    // The 512 zero bytes are the file's empty header; the picture itself, and its size field,
    // begin at offset 512.
    QByteArray data(512, '\0');
    put16(data, 0); // the picture's size, filled in below
    putRect(data, width, height);
    put16(data, 0x0011); // version 2
    put16(data, 0x02FF);
    put16(data, 0x0C00); // the extended header: 72 dpi, the source rectangle
    put16(data, 0xFFFE);
    put16(data, 0);
    put32(data, 0x00480000);
    put32(data, 0x00480000);
    putRect(data, width, height);
    put32(data, 0);
    put16(data, 0x0001); // the clip region: the whole picture
    // A rectangular region is 10 bytes long: this two-byte length and the eight of its rectangle.
    put16(data, 10);
    putRect(data, width, height);
    put16(data, 0x009A); // direct bits
    put32(data, 0x000000FF);
    const uint16_t rowBytes = static_cast<uint16_t>(width * 4);
    // The top bit marks a pixel map rather than a bitmap. The widest 32-bit world, 4095 pixels,
    // has 16380 bytes a row and stays below that bit.
    put16(data, static_cast<uint16_t>(rowBytes | 0x8000));
    putRect(data, width, height);
    put16(data, 0);          // pixel map version
    put16(data, 4);          // packed component by component
    put32(data, 0);          // packed size
    put32(data, 0x00480000); // 72 dpi
    put32(data, 0x00480000);
    put16(data, 16);         // direct RGB
    put16(data, 32);         // bits per pixel
    put16(data, 3);          // components
    put16(data, 8);          // bits per component
    put32(data, 0);          // plane bytes
    put32(data, 0);          // colour table
    put32(data, 0);          // reserved
    putRect(data, width, height); // source
    putRect(data, width, height); // destination
    put16(data, 0);               // copy mode
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const uchar* line = picture.constScanLine(y);
        // Each row is regrouped by colour, all reds, then greens, then blues: two pixels become R0
        // R1 G0 G1 B0 B1. Equal neighbours then stand side by side for packBits.
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(c * width + x)] = line[x * 3 + c];
        const QByteArray packed = packBits(row);
        // The width of the count depends on the unpacked row length, which counts four bytes a
        // pixel although three are stored. At 62 pixels (248) the count is one byte, at 63 (252)
        // it is two, and a reader decides by the same rule.
        if (rowBytes > 250)
            put16(data, static_cast<uint16_t>(packed.size()));
        else
            data.append(static_cast<char>(packed.size()));
        data.append(packed);
    }
    // Version 2 opcodes start on even offsets, so odd data is padded before the end opcode.
    if (data.size() % 2)
        data.append('\0');
    put16(data, 0x00FF); // the end
    // The field holds the low 16 bits of the picture's length, without the 512-byte header. It can
    // be filled in only now that all the data is there.
    const uint16_t size = static_cast<uint16_t>((data.size() - 512) & 0xFFFF);
    data[512] = static_cast<char>(size >> 8);
    data[513] = static_cast<char>(size & 0xFF);
    return writeAtomically(data, path, error);
}
