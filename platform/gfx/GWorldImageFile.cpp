#include "platform/gfx/GWorldImageFile.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/internal/PixelImage.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

bool GWorldWriteJPEGFile(GWorldPtr world, const std::string& path, std::string* error)
{
    const auto failed = [error](const QString& reason) {
        if (error)
            *error = reason.toStdString();
        return false;
    };
    PixMapHandle pixels = GetGWorldPixMap(world);
    if (!pixels || GetPixDepth(pixels) != 32)
        return failed(QStringLiteral("not a 32-bit world"));
    const QImage picture = gfx_internal::imageOverPixMap(**pixels).convertToFormat(QImage::Format_RGB888);
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(100);
    if (!writer.write(picture)) {
        file.cancelWriting();
        const QString reason = writer.errorString();
        file.commit();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}
