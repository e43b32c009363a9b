#pragma once
// What an exporter writes, decided from its settings and the movie, and
// the engine that writes it (over libavcodec and libavformat in ffmpeg/).
#include "platform/media/internal/MovieModel.h"

#include <string>

namespace ksexport {

struct ExportPlan {
    std::string container; // libavformat's muxer: "mov", "dv", "mp4", "3gp", "aiff"
    bool video = false;
    CodecType codec = 0;
    int width = 0;  // the picture's size
    int height = 0;
    int rateNum = 0; // frames a second, rateNum / rateDen
    int rateDen = 1;
    long keyFrameRate = 0; // frames between key frames; 0 the codec's own
    CodecQ quality = codecNormalQuality;
    long dataRate = 0; // bytes a second; 0 none
    bool sound = false;
    OSType soundFormat = 0;
    int soundRate = 0;
    int soundChannels = 0;
    int soundBits = 16;
};

// Writes the movie into the file as the plan says, drawing and mixing it
// frame by frame, with the movie's progress procedure told as it goes. On
// failure or cancel the file is removed. The movie's time, graphics world
// and box are as before afterwards.
OSErr RunMovieExport(MovieRecord* movie, const std::string& path, const ExportPlan& plan);

} // namespace ksexport
