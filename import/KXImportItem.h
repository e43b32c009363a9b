#pragma once
// One entry of an import request: a path (a file, or a folder whose entries
// are imported), a URL (a file URL, or a web address that is downloaded
// first), a picture of the photo library with its ready-made thumbnail, or
// the bytes of a classic file specification record from a drag.
#include <cstdint>
#include <string>
#include <vector>

struct KXImportItem {
    enum class Kind : uint8_t { Path, URL, Picture, FileSpecification };
    Kind kind = Kind::Path;
    std::string text;      // the path or the URL text
    std::string thumbnail; // a picture's JPEG thumbnail, or empty
    std::vector<uint8_t> specification;

    static KXImportItem path(std::string path) { return {Kind::Path, std::move(path), {}, {}}; }
    static KXImportItem url(std::string url) { return {Kind::URL, std::move(url), {}, {}}; }
    static KXImportItem picture(std::string path, std::string thumbnail)
    {
        return {Kind::Picture, std::move(path), std::move(thumbnail), {}};
    }
    static KXImportItem fileSpecification(std::vector<uint8_t> bytes) { return {Kind::FileSpecification, {}, {}, std::move(bytes)}; }
    // A text that starts with a scheme ("name:") is a URL, anything else a path.
    static KXImportItem fromText(const std::string& text);
    static std::vector<KXImportItem> fromTexts(const std::vector<std::string>& texts);

    bool operator==(const KXImportItem&) const = default;
};
