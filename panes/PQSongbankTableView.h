#pragma once
// The song list of the music library browser: three columns ("song",
// "artist", "time") whose widths the user's defaults remember, the audio
// icon ("shelf-audio_icon") before each song's title, its Delete keys
// (Delete, Backspace, Forward Delete) handed to the browser, which never
// removes a song, and a drag picture that lists the dragged songs' titles
// with the icon on a pale strip.
#include "platform/loom/views/LMTableView.h"

class PQSongbankTableView : public LMTableView {
public:
    static constexpr std::string_view kAutosaveName = "PQSongbankTable";

    using LMTableView::LMTableView;
    // Once its columns are in: their widths remembered, the icon cell in
    // "song", no cell backgrounds.
    void awakeFromLayout();
    void keyDown(LMEvent* event) override;
    LMRef<LMImage> dragImageForRows(const std::vector<int32_t>& rows, LMPoint mouse, LMPoint* offset) override;
};
