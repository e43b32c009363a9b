// Web items: downloaded over http or https (the peer verified) into a
// private folder of this run before they are examined, while the run waits
// and keeps reporting; the files go when the run ends.
#include "import/KXImporter.h"

#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/net/HTTPExchange.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <unistd.h>

namespace {

// A name that stays inside the folder: the last component, without
// separators or leading dots, never empty.
std::string cleanName(std::string name)
{
    const size_t query = name.find_first_of("?#");
    if (query != std::string::npos)
        name.erase(query);
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
    while (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    return name.empty() ? std::string("download") : name;
}

std::string lastComponent(const std::string& url)
{
    const size_t scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos)
        rest.erase(cut);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string path = rest.substr(slash);
    const size_t last = path.find_last_of('/');
    return path.substr(last + 1);
}

bool isWebScheme(const std::string& url)
{
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

} // namespace

LMRef<LMURL> KXImporter::downloadURL(const LMURL* url)
{
    if (!url)
        return nullptr;
    if (url->isFileURL())
        return const_cast<LMURL*>(url);
    const std::string text = url->absoluteString()->utf8();
    const std::string name = lastComponent(text);
    if (name.empty() || !isWebScheme(text))
        return nullptr;
    setProgress(KXImportProgressTitle, StringUtil::localizedString("progressImport-downloadingStart"));
    postProgress();
    if (mDownloadFolder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvel-import-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return nullptr;
        mDownloadFolder = pattern;
    }
    // A unique file made exclusively: nothing already there is replaced.
    const std::string base = cleanName(name);
    std::string path;
    int fd = -1;
    for (int n = 0; n < 1000 && fd < 0; ++n) {
        path = mDownloadFolder + "/" + (n == 0 ? base : std::to_string(n) + "_" + base);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return nullptr;
    // The answer's bytes go straight to the file as they arrive.
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> received{0};
    auto exchange = std::async(std::launch::async, [&] {
        torvel::net::HTTPRequest request("GET", text);
        torvel::net::HTTPResponse response;
        torvel::net::HTTPExchangeOptions options;
        options.followRedirects = true;
        options.shouldCancel = [&] { return cancel.load(); };
        options.receiveBody = [fd, &received](const uint8_t* data, size_t size) {
            size_t written = 0;
            while (written < size) {
                const ssize_t n = ::write(fd, data + written, size - written);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                written += static_cast<size_t>(n);
            }
            received += size;
            return true;
        };
        const torvel::net::HTTPOutcome outcome = torvel::net::PerformHTTPExchange(request, response, options);
        return std::make_pair(outcome, std::move(response));
    });
    // A failure while waiting stops the exchange before the wait for it.
    struct StopOnUnwind {
        std::atomic<bool>& cancel;
        ~StopOnUnwind() { cancel = true; }
    } stopOnUnwind{cancel};
    // Waits, reporting, until the answer is in or the run is cancelled; the
    // bytes received so far are shown each time more have come.
    std::uint64_t shown = 0;
    while (exchange.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const std::uint64_t now = received.load();
        if (now != shown && !mCancelRequested) {
            shown = now;
            setProgress(KXImportProgressTitle, StringUtil::localizedString("progressImport-downloading"));
            setProgress(KXImportProgressFilename, StringUtil::fileSizeStringFromBytes(static_cast<double>(now)));
            postProgress();
        } else {
            postProgress(false);
        }
        if (LMRunLoop::isMainThread())
            LMRunLoop::currentRunLoop().runMode(LMDefaultRunLoopMode, LMDate::date().get());
        if (mCancelRequested)
            cancel = true;
    }
    auto [outcome, response] = exchange.get();
    const bool closed = ::close(fd) == 0;
    // A cancelled, failed or refused download leaves nothing behind.
    if (mCancelRequested || !closed || outcome != torvel::net::HTTPOutcome::Completed || response.statusCode < 200 ||
        response.statusCode > 299) {
        ::unlink(path.c_str());
        return nullptr;
    }
    mDownloads.push_back(path);
    return LMURL::fileURLWithPath(path);
}
