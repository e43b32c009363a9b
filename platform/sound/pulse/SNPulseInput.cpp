// The default sound input device on the sound server: its default source,
// whose ports are the device's input sources.
#include "platform/sound/SoundInput.h"

#include "platform/sound/SoundManager.h"

#include <pulse/pulseaudio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One short conversation with the server: connect, ask, wait for the answer.
class SNPulseSession {
public:
    // Blocks until the connection settles: each pass reads the state, then turns the loop once so
    // that it can advance. Failure leaves mReady false, so callers check ready() before they use
    // context().
    SNPulseSession() : mLoop(pa_mainloop_new())
    {
        mContext = pa_context_new(pa_mainloop_get_api(mLoop), "Torvel");
        // PA_CONTEXT_NOAUTOSPAWN keeps the client library from starting a server, so where none
        // runs the connection fails.
        if (!mContext || pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(mContext);
            if (state == PA_CONTEXT_READY) {
                mReady = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(mLoop, 1, nullptr) < 0)
                return;
        }
    }
    ~SNPulseSession()
    {
        // The context is built on the loop's API, so it goes before the loop does.
        if (mContext) {
            pa_context_disconnect(mContext);
            pa_context_unref(mContext);
        }
        pa_mainloop_free(mLoop);
    }
    bool ready() const { return mReady; }
    pa_context* context() { return mContext; }
    // Runs the loop until the operation is done.
    bool wait(pa_operation* operation)
    {
        // A request that could not be issued yields null, so callers can pass its result straight
        // in; this method takes over the reference.
        if (!operation)
            return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(mLoop, 1, nullptr) < 0)
                break;
        // The state is read before the unref, which may free the operation. DONE means only that
        // the exchange finished: whether the server agreed is for the caller's callback to record.
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop* mLoop;
    pa_context* mContext = nullptr;
    bool mReady = false;
};

// A record made at opening; afterwards only activePort changes. The order of ports matters, as
// ports[i] is input source i + 1.
struct SNInputDevice {
    std::string source;              // the server's name of the source
    std::vector<std::string> ports;  // its input sources
    std::string activePort;
};

// Guards the table and the counter. It is not held while talking to the server, so a slow answer
// does not block calls on other devices.
std::mutex gSNInputLock;
std::map<long, SNInputDevice> gSNInputs;
// Starts at 1 because SPBOpenDevice stores 0 when it fails.
long gSNNextRefNum = 1;

// Fills device from the server's answer. The callback runs inside session.wait(), while answer is
// still on the stack.
bool SNReadSource(SNPulseSession& session, const std::string& name, SNInputDevice* device)
{
    struct Answer {
        SNInputDevice* device;
        bool found = false;
    } answer{device};
    auto got = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* a = static_cast<Answer*>(user);
        // The callback comes once with the source and again with eol set to end the list; an
        // unknown name brings only an eol, so found stays false.
        if (eol || !info)
            return;
        a->found = true;
        a->device->source = info->name;
        a->device->ports.clear();
        for (std::uint32_t i = 0; i < info->n_ports; ++i)
            a->device->ports.emplace_back(info->ports[i]->name);
        a->device->activePort = info->active_port ? info->active_port->name : "";
    };
    return session.wait(pa_context_get_source_info_by_name(session.context(), name.c_str(), got, &answer)) &&
           answer.found;
}

} // namespace

OSErr SPBOpenDevice(ConstStringPtr deviceName, std::int16_t permission, long* refNum)
{
    if (!refNum)
        return paramErr;
    *refNum = 0;
    // A Pascal string holds its length in the first byte, so null and an empty name both mean the
    // default device.
    if (deviceName && deviceName[0] != 0)
        return noHardwareErr; // only the default device is known by name here
    SNPulseSession session;
    if (!session.ready())
        return noHardwareErr;
    std::string defaultSource;
    auto got = [](pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_source_name)
            *static_cast<std::string*>(user) = info->default_source_name;
    };
    SNInputDevice device;
    // The order matters: the second query needs the name that the first one brings. The name is
    // then stored, so a later change of default does not move an open device.
    if (!session.wait(pa_context_get_server_info(session.context(), got, &defaultSource)) || defaultSource.empty() ||
        !SNReadSource(session, defaultSource, &device))
        return noHardwareErr;
    std::lock_guard<std::mutex> hold(gSNInputLock);
    *refNum = gSNNextRefNum++;
    gSNInputs[*refNum] = device;
    return noErr;
}

OSErr SPBCloseDevice(long refNum)
{
    std::lock_guard<std::mutex> hold(gSNInputLock);
    // erase returns the number of entries removed, so closing the same number twice gives
    // badChannel.
    return gSNInputs.erase(refNum) ? noErr : badChannel;
}

OSErr SPBGetDeviceInfo(long refNum, OSType infoType, void* infoData)
{
    std::lock_guard<std::mutex> hold(gSNInputLock);
    auto it = gSNInputs.find(refNum);
    if (it == gSNInputs.end())
        return badChannel;
    if (infoType != siInputSource || !infoData)
        return paramErr;
    // A source without ports has one input: itself.
    std::int16_t source = 1;
    // Answers from the stored record. With two ports and the second active, i is 1 and the result
    // 2; if none matches, it stays 1.
    for (std::size_t i = 0; i < it->second.ports.size(); ++i)
        if (it->second.ports[i] == it->second.activePort)
            source = static_cast<std::int16_t>(i + 1);
    *static_cast<std::int16_t*>(infoData) = source;
    return noErr;
}

OSErr SPBSetDeviceInfo(long refNum, OSType infoType, void* infoData)
{
    // Works on a copy, so the lock is released before the session starts.
    SNInputDevice device;
    {
        std::lock_guard<std::mutex> hold(gSNInputLock);
        auto it = gSNInputs.find(refNum);
        if (it == gSNInputs.end())
            return badChannel;
        device = it->second;
    }
    if (infoType != siInputSource || !infoData)
        return paramErr;
    const std::int16_t source = *static_cast<std::int16_t*>(infoData);
    const auto count = static_cast<std::int16_t>(device.ports.empty() ? 1 : device.ports.size());
    // Sources count from 1: with two ports, 1 and 2 pass, while 0 and 3 give paramErr.
    if (source < 1 || source > count)
        return paramErr;
    if (device.ports.empty())
        return noErr;
    SNPulseSession session;
    if (!session.ready())
        return noHardwareErr;
    // Stays false unless the server reports success, so a refused switch and an unfinished request
    // both end in notEnoughHardwareErr.
    bool ok = false;
    auto done = [](pa_context*, int success, void* user) { *static_cast<bool*>(user) = success != 0; };
    if (!session.wait(pa_context_set_source_port_by_name(session.context(), device.source.c_str(),
                                                          device.ports[static_cast<std::size_t>(source - 1)].c_str(),
                                                          done, &ok)) ||
        !ok)
        return notEnoughHardwareErr;
    // The record changes only after the server has accepted the port, so a failed switch leaves
    // the old one in place.
    std::lock_guard<std::mutex> hold(gSNInputLock);
    gSNInputs[refNum].activePort = device.ports[static_cast<std::size_t>(source - 1)];
    return noErr;
}
