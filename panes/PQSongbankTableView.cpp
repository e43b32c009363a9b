/*
 * Sets up the song list's columns once they exist, routes its delete keys, and draws the picture
 * that follows a drag. The key and drag code both look for a PQSongbankDataSource behind the
 * table. Without one, keys take the table's ordinary path and a drag gets no picture. The drag
 * picture takes its songs from the browser's current playlist but its measurements from the table
 * itself.
 */
#include "panes/PQSongbankTableView.h"

#include "panes/PQSongbankDataSource.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "shell/ImageAndTextCell.h"

#include <algorithm>
#include <cmath>

void PQSongbankTableView::awakeFromLayout()
{
    setAutosaveName(kAutosaveName);
    setAutosaveTableColumns(true);
    if (LMTableColumn* song = tableColumnWithIdentifier("song")) {
        auto cell = LMMake<ImageAndTextCell>();
        if (LMRef<LMImage> icon = LMImage::imageNamed("shelf-audio_icon"))
            cell->setImage(icon.get());
        cell->setDrawsBackground(false);
        cell->setEditable(false);
        // The font is read from the old cell before the replacement below; with no old cell, the
        // new one keeps its own font.
        if (LMCell* former = song->dataCell())
            cell->setFont(former->fontFamily(), former->fontSize());
        song->setDataCell(cell.get());
    }
    for (const char* identifier : {"artist", "time"})
        if (LMTableColumn* column = tableColumnWithIdentifier(identifier))
            if (auto* text = dynamic_cast<LMTextFieldCell*>(column->dataCell()))
                text->setDrawsBackground(false);
}

void PQSongbankTableView::keyDown(LMEvent* event)
{
    // A null event yields 0, which matches none of the keys below, so it falls through to the base
    // class.
    const char16_t key = event ? event->firstCharacterIgnoringModifiers() : 0;
    auto* browser = dynamic_cast<PQSongbankDataSource*>(dataSource());
    if (browser && (key == 0x7F || key == 0x08 || key == 0xF728)) {
        browser->removeSelectedSong();
        return;
    }
    LMTableView::keyDown(event);
}

LMRef<LMImage> PQSongbankTableView::dragImageForRows(const std::vector<int32_t>& rows, LMPoint mouse, LMPoint* offset)
{
    LMStringAttributes text;
    text.font = LMFont::systemFontOfSize(11.0f);
    text.foregroundColor = LMColor::controlTextColor();
    LMRef<LMImage> icon = LMImage::imageNamed("shelf-audio_icon");
    const LMSize iconSize = icon ? icon->size() : LMMakeSize(16, 16);
    const float tableWidth = frame().size.width;
    // Only x is written, and it is written even when no picture is returned. A table 301 wide with
    // the mouse at 100 gives 315 / 2 = 157, less 100, so 57.
    if (offset)
        offset->x = static_cast<float>(static_cast<int32_t>(tableWidth + 14.0f) / 2) - mouse.x;

    // The dragged songs as the list shows them, rows past its end left out.
    auto* browser = dynamic_cast<PQSongbankDataSource*>(dataSource());
    PQSongbankPlaylist* playlist = browser ? browser->currentPlaylist() : nullptr;
    std::vector<LMRef<PQSongbankPlaylistItem>> tracks;
    for (int32_t row : rows)
        if (playlist && row >= 0 && static_cast<std::size_t>(row) < playlist->filteredCount())
            if (PQSongbankPlaylistItem* track = playlist->trackAtIndex(static_cast<std::size_t>(row)))
                tracks.emplace_back(track);
    // Selection moves to the dragged row even if no picture follows.
    if (browser)
        browser->selectSongAtIndex(browser->draggedRow());

    // As many rows as the visible height shows (less 10), at least one.
    const float rowStep = rowHeight();
    const float visibleHeight = visibleRect().size.height - 10.0f;
    std::size_t shown = rowStep > 0 ? static_cast<std::size_t>(std::max(0.0f, std::floor(visibleHeight / rowStep))) : 1;
    // A visible height of 200 with rows of 17 gives 190 / 17, so 11 rows, cut to the number of
    // songs found. The minimum of one comes first, so zero here means no songs.
    shown = std::min(std::max<std::size_t>(shown, 1), tracks.size());
    if (shown == 0)
        return nullptr;
    LMRect cell = numberOfRows() > 0 && numberOfColumns() > 0 ? frameOfCellAtColumn(0, 0) : LMZeroRect;
    // An empty table has no cell to measure, so the strip's size comes from the icon: 160 by 16
    // for a 16-point icon.
    if (LMIsEmptyRect(cell))
        cell = LMMakeRect(0, 0, iconSize.width * 10.0f, iconSize.height);
    const float width = std::max(cell.size.width, iconSize.width + 3.0f + tableWidth);
    const float band = cell.size.height;
    const LMSize size = LMMakeSize(width, band * static_cast<float>(shown));
    LMRef<LMImage> image = LMImage::imageWithSize(size);
    image->lockFocus();
    LMColor::colorWithDeviceWhite(1.0f, 0.37f)->setFill();
    LMRectFill(LMMakeRect(0, 0, size.width, size.height));
    LMColor::colorWithDeviceWhite(0.0f, 0.37f)->setStroke();
    LMFrameRectWithWidth(LMMakeRect(0, 0, size.width, size.height), 1.0f);
    // The first song at the top.
    for (std::size_t k = 0; k < shown; ++k) {
        // y grows upward: with three songs and a band of 17, the first sits at 34 and the last at
        // 0.
        const float bottom = static_cast<float>(shown - 1 - k) * band;
        if (icon)
            icon->compositeToPoint(LMMakePoint(3.0f, bottom + std::floor((band - iconSize.height) / 2)),
                                   LMCompositeSourceOver, 1.0f);
        LMString* title = tracks[k]->title();
        LMStringDrawAtPoint(title ? title->utf8() : std::string(), LMMakePoint(iconSize.width + 6.0f, bottom + 1.0f), text);
    }
    image->unlockFocus();
    return image;
}
