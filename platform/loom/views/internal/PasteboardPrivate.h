#pragma once
#include "platform/loom/views/LMPasteboard.h"

#include <QMimeData>
#include <QPointer>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The pasteboard's data as Qt sees it, given as it is asked for.
class PasteboardMimeData final : public QMimeData {
public:
    explicit PasteboardMimeData(LMPasteboard* pasteboard) : pasteboard(pasteboard) {}
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }
    LMRef<LMPasteboard> pasteboard;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;
};

struct LMPasteboard::Private {
    std::vector<std::string> types;
    std::map<std::string, LMRef<LMData>, std::less<>> data;
    LMPasteboardOwner* owner = nullptr;
    // The general pasteboard's offer on the clipboard, while it is ours.
    QPointer<QMimeData> offered;
    // Data read from outside (another program's clipboard, a drop).
    const QMimeData* foreign = nullptr;
};

// A pasteboard over Qt data of a drop (read only).
LMRef<LMPasteboard> LMPasteboardForMimeData(const QMimeData* data);
// The formats a type travels as, and the type a format stands for.
QStringList LMMimeFormatsForType(std::string_view type);
std::optional<std::string> LMTypeForMimeFormat(const QString& format);
