#include "panes/PQSongbankTableView.h"

#include "panes/PQSongbankDataSource.h"

#include "platform/loom/views/LMEvent.h"

void PQSongbankTableView::keyDown(LMEvent* event)
{
    const char16_t key = event ? event->firstCharacterIgnoringModifiers() : 0;
    auto* browser = dynamic_cast<PQSongbankDataSource*>(dataSource());
    if (browser && (key == 0x7F || key == 0x08 || key == 0xF728)) {
        browser->removeSelectedSong();
        return;
    }
    LMTableView::keyDown(event);
}
