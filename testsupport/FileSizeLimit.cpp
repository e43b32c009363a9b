/*
 * Lowers the process's soft file-size limit and ignores SIGXFSZ, then restores both on
 * destruction.
 */
#include "testsupport/FileSizeLimit.h"

#include <sys/resource.h>

#include <csignal>

namespace torvel::testsupport {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    mSoft = limit.rlim_cur;
    mHard = limit.rlim_max;
    mHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was, since an unprivileged process could not raise it again
    // afterwards.
    limit.rlim_cur = bytes;
    mActive = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (mActive) {
        rlimit limit{};
        limit.rlim_cur = mSoft;
        limit.rlim_max = mHard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, mHandler);
}

} // namespace torvel::testsupport
