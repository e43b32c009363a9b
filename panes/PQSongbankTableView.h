#pragma once
// The song list of the music library browser: its Delete keys (Delete,
// Backspace, Forward Delete) go to the browser, which never removes a song;
// every other key is the table's.
#include "platform/loom/views/LMTableView.h"

class PQSongbankTableView : public LMTableView {
public:
    using LMTableView::LMTableView;
    void keyDown(LMEvent* event) override;
};
