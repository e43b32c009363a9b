/*
 * Keeps the open forks of the process in one map, whose mutex is held for the whole of each table
 * call. AddFork refuses conflicting writers before it picks a number; FindFork and RemoveFork hand
 * out shared pointers, so a fork that one caller is using outlives its removal by another. The
 * descriptor closes when the last owner lets go.
 */
#include "platform/flint/internal/ForkTable.h"

#include <unistd.h>

#include <map>

namespace flint::detail {

namespace {

struct ForkTable {
    std::mutex mutex;
    std::map<FLIORefNum, std::shared_ptr<OpenFork>> forks;
    FLIORefNum next = 1;
};

ForkTable& TheForkTable()
{
    static ForkTable table;
    return table;
}

bool Excludes(const OpenFork& open, const OpenFork& wanted)
{
    if (open.key != wanted.key || open.resource != wanted.resource)
        return false;
    // A reader conflicts with nobody. Two writers of the same fork get along when both set
    // sharedWrite; one with it and one without are refused.
    if (!open.writable || !wanted.writable)
        return false;
    return !(open.sharedWrite && wanted.sharedWrite);
}

} // namespace

OpenFork::~OpenFork()
{
    if (fd >= 0)
        ::close(fd);
}

OSErr AddFork(std::shared_ptr<OpenFork> fork, FLIORefNum* refNum)
{
    ForkTable& t = TheForkTable();
    std::lock_guard lock(t.mutex);
    for (const auto& entry : t.forks) {
        if (Excludes(*entry.second, *fork))
            return opWrErr;
    }
    // Numbers are reused only after a full round, so a stale number held by
    // a caller meets rfNumErr rather than someone else's fork.
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        const FLIORefNum candidate = t.next;
        // Wraps from 0x7FFF to 1, so 0 is never handed out.
        t.next = static_cast<FLIORefNum>(t.next == 0x7FFF ? 1 : t.next + 1);
        if (t.forks.find(candidate) == t.forks.end()) {
            t.forks.emplace(candidate, std::move(fork));
            *refNum = candidate;
            return noErr;
        }
    }
    return tmfoErr;
}

std::shared_ptr<OpenFork> FindFork(FLIORefNum refNum)
{
    ForkTable& t = TheForkTable();
    std::lock_guard lock(t.mutex);
    auto it = t.forks.find(refNum);
    return it == t.forks.end() ? nullptr : it->second;
}

std::shared_ptr<OpenFork> RemoveFork(FLIORefNum refNum)
{
    ForkTable& t = TheForkTable();
    std::lock_guard lock(t.mutex);
    auto it = t.forks.find(refNum);
    if (it == t.forks.end())
        return nullptr;
    // Taken out before the erase, so a last owner's close does not run under the table lock.
    std::shared_ptr<OpenFork> fork = std::move(it->second);
    t.forks.erase(it);
    return fork;
}

std::uint16_t OpenForkNodeFlags(NodeKey key)
{
    ForkTable& t = TheForkTable();
    std::lock_guard lock(t.mutex);
    std::uint16_t flags = 0;
    for (const auto& entry : t.forks) {
        if (entry.second->key == key)
            flags |= (entry.second->resource ? kFLNodeResOpenMask : kFLNodeDataOpenMask) | kFLNodeForkOpenMask;
    }
    return flags;
}

} // namespace flint::detail
