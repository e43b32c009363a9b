#pragma once
// DV files made by ffmpeg once per build tree and shared by the DV layer's
// tests: 525/60 and 625/50, 4:3 and 16:9, 48 and 32 kHz, a 440 Hz tone.
#include <cstdint>
#include <string>

struct DVFixture {
    const char* name;
    std::uint8_t format;
    int height;
    const char* rate;
    const char* pixels;
    bool wide;
    int sampleRate;
};

inline constexpr DVFixture kDVFixtures[] = {
    {"525-4x3-48k", 1, 480, "30000/1001", "yuv411p", false, 48000},
    {"525-16x9-48k", 5, 480, "30000/1001", "yuv411p", true, 48000}, // ffmpeg writes 32 kHz DV only at 625/50
    {"625-4x3-32k", 2, 576, "25", "yuv420p", false, 32000},
    {"625-16x9-48k", 6, 576, "25", "yuv420p", true, 48000},
};

std::string DVFixturePath(const std::string& name);
// Makes the files that are missing; false (with the command in failedCommand)
// when ffmpeg could not make one.
bool MakeDVFixtures(std::string* failedCommand);
