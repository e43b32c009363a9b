#include "media/tests/DVFixtures.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

std::string DVFixturePath(const std::string& name)
{
    return (std::filesystem::path(TORVEL_DV_FIXTURES) / (name + ".dv")).string();
}

bool MakeDVFixtures(std::string* failedCommand)
{
    namespace fs = std::filesystem;
    // Test processes run side by side: each file is written under a name of
    // its own and renamed into place, so no process sees half a file.
    fs::create_directories(TORVEL_DV_FIXTURES);
    for (const DVFixture& f : kDVFixtures) {
        const std::string path = DVFixturePath(f.name);
        if (fs::exists(path))
            continue;
        const std::string partial = path + ".part-" + std::to_string(getpid()) + ".dv";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x" + std::to_string(f.height) + ":rate=" + f.rate +
            " -f lavfi -i sine=f=440:r=" + std::to_string(f.sampleRate) + " -t 0.24 -pix_fmt " + f.pixels +
            " -c:v dvvideo" + (f.wide ? " -aspect 16:9" : "") + " -c:a pcm_s16le -ac 2 -ar " +
            std::to_string(f.sampleRate) + " -metadata creation_time=2004-05-05T12:34:56Z -f dv " + partial;
        if (std::system(command.c_str()) != 0) {
            *failedCommand = command;
            return false;
        }
        fs::rename(partial, path);
    }
    return true;
}
