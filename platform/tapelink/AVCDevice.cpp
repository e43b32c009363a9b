/*
 * Runs AV/C devices on top of interchangeable bus backends. A controller gathers devices by
 * scanning or by being handed them, and each device passes commands and stream starts and stops to
 * its backend under its own mutex. A stream is created idle, then started, and ends in a destroy
 * call that stops it first. Attachment changes travel from the rescan through the device to its
 * command interfaces, then to the controller's handler. Frame, message and reset callbacks run
 * after the local mutex is released, so they can call back into the object that raised them.
 */
#include "platform/tapelink/AVCDevice.h"

#include <algorithm>
#include <cstring>

namespace Tapelink {

// Allocates every buffer at full size up front. None of the three vectors changes size afterwards,
// which keeps the data pointers and the DVFrame addresses given to callbacks valid for the
// receiver's whole life.
DVReceiver::DVReceiver(DVFrameReceivedProc frameProc, void* frameRefCon, DVReceiverMessageProc messageProc,
                       void* messageRefCon, uint32_t frameBufferCount)
    : frameProc_(frameProc), frameRefCon_(frameRefCon), messageProc_(messageProc), messageRefCon_(messageRefCon)
{
    // A request for 0 buffers becomes 1, as a receiver without buffers would drop every frame.
    const uint32_t count = std::max<uint32_t>(frameBufferCount, 1);
    buffers_.resize(count);
    frames_.resize(count);
    out_.assign(count, false);
    for (uint32_t i = 0; i < count; ++i) {
        buffers_[i].resize(kMaxFrameBytes);
        frames_[i] = DVFrame{buffers_[i].data(), 0, i};
    }
}

IOReturn DVReceiver::releaseFrame(DVFrame* frame)
{
    std::lock_guard lock(mutex_);
    // The index is range-checked before it is used to look up the slot. The address must match
    // too, so a caller's copy of a DVFrame is refused, and a second release of the same frame
    // fails on the out flag.
    if (frame == nullptr || frame->index >= frames_.size() || frame != &frames_[frame->index] ||
        !out_[frame->index])
        return kIOReturnBadArgument;
    out_[frame->index] = false;
    return kIOReturnSuccess;
}

bool DVReceiver::deliverFrame(const uint8_t* bytes, uint32_t length)
{
    DVFrame* frame = nullptr;
    {
        // The lock covers only the claiming of a slot. Once its flag is set no other delivery
        // picks that slot, so the copy and the callback run unlocked, and the callback may call
        // releaseFrame, which takes this same non-recursive mutex.
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < out_.size(); ++i) {
            if (!out_[i]) {
                out_[i] = true;
                frame = &frames_[i];
                break;
            }
        }
    }
    if (frame == nullptr) {
        // The loss is only counted here; the frame callback gets no kDVFrameDropped from this
        // path. With 2 buffers both out, a third frame raises the count by one and returns false.
        ++dropped_;
        return false;
    }
    // Input longer than a buffer is cut, and the frame reports the cut length: 170000 bytes arrive
    // as 160000.
    frame->length = std::min(length, kMaxFrameBytes);
    std::memcpy(frame->data, bytes, frame->length);
    // Without a frame callback the answer counts as an error, so the buffer returns to the pool
    // below instead of staying out with no owner to release it.
    const IOReturn answer = frameProc_ != nullptr ? frameProc_(kDVFrameReceivedSuccessfully, frame, frameRefCon_)
                                                  : kIOReturnError;
    if (answer != kIOReturnSuccess) {
        std::lock_guard lock(mutex_);
        out_[frame->index] = false;
    }
    // True even when the callback refused the frame: false is kept for the case where no buffer
    // was free.
    return true;
}

void DVReceiver::deliverMessage(uint32_t message)
{
    // Messages reach the frame callback with a null frame, so it must look at the message before
    // touching the frame. Its answer is ignored here, since no buffer is involved.
    if (frameProc_ != nullptr)
        frameProc_(message, nullptr, frameRefCon_);
    if (messageProc_ != nullptr)
        messageProc_(message, 0, 0, messageRefCon_);
}

uint32_t DVReceiver::framesOut() const
{
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(std::count(out_.begin(), out_.end(), true));
}

AVCDevice::AVCDevice(std::string name, std::unique_ptr<AVCDeviceBackend> backend,
                     const AVCDeviceCapabilities& capabilities)
    : name_(std::move(name)), backend_(std::move(backend)), capabilities_(capabilities)
{
}

AVCDevice::~AVCDevice()
{
    if (opened_)
        backend_->close();
}

IOReturn AVCDevice::openDevice()
{
    std::lock_guard lock(mutex_);
    if (!attached_)
        return kIOReturnNoDevice;
    // Opening is a flag and not a count: after two successful opens, a single closeDevice closes
    // the device for both callers.
    if (opened_)
        return kIOReturnSuccess;
    const IOReturn status = backend_->open();
    if (status == kIOReturnSuccess)
        opened_ = true;
    return status;
}

IOReturn AVCDevice::closeDevice()
{
    std::lock_guard lock(mutex_);
    // Attachment is not checked, so a device that has left the bus can still be closed.
    if (!opened_)
        return kIOReturnNotOpen;
    backend_->close();
    opened_ = false;
    return kIOReturnSuccess;
}

IOReturn AVCDevice::discoverAVCDeviceCapabilities()
{
    if (!attached_)
        return kIOReturnNoDevice;
    // Sends nothing to the node: the capabilities were fixed at construction, and this only marks
    // them as discovered.
    discovered_ = true;
    return kIOReturnSuccess;
}

IOReturn AVCDevice::AVCCommand(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                               uint32_t* responseLength)
{
    // An AV/C frame starts with three bytes (command type, subunit address, opcode), so anything
    // shorter is refused. The response length is read as the room available, hence the refusal of
    // 0.
    if (command == nullptr || commandLength < 3 || response == nullptr || responseLength == nullptr ||
        *responseLength == 0)
        return kIOReturnBadArgument;
    // Held for the whole transaction, so commands from several threads go out one after another,
    // and a slow node also delays opening, closing and stream changes.
    std::lock_guard lock(mutex_);
    if (!attached_)
        return kIOReturnNoDevice;
    if (!opened_)
        return kIOReturnNotOpen;
    return backend_->command(command, commandLength, response, responseLength);
}

AVCDeviceStream* AVCDevice::CreateDVReceiverForDevicePlug(uint32_t, DVFrameReceivedProc frameProc, void* frameRefCon,
                                                          DVReceiverMessageProc messageProc, void* messageRefCon,
                                                          StringLogger*, uint32_t, uint32_t, uint8_t,
                                                          uint32_t numFrameBuffers)
{
    // The plug, logger, segment geometry and DV mode are accepted but unused; only the callbacks
    // and the buffer count shape the receiver. The caller owns the returned stream and gives it
    // back through DestroyAVCDeviceStream.
    if (!attached_ || capabilities_.isMPEGDevice)
        return nullptr;
    auto* stream = new AVCDeviceStream;
    stream->device = this;
    stream->pDVReceiver =
        std::make_unique<DVReceiver>(frameProc, frameRefCon, messageProc, messageRefCon, numFrameBuffers);
    return stream;
}

AVCDeviceStream* AVCDevice::CreateMPEGTransmitterForDevicePlug(uint32_t, MPEG2TransmitterPullProc pullProc,
                                                               void* pullRefCon,
                                                               MPEG2TransmitterMessageProc messageProc,
                                                               void* messageRefCon, StringLogger* logger,
                                                               uint32_t segmentMicroseconds, uint32_t packetsPerCycle,
                                                               uint32_t segmentsAhead, uint32_t programCycles)
{
    // Unlike the DV receiver, which accepts a null frame callback, a transmitter is refused
    // without a pull callback.
    if (!attached_ || !capabilities_.isMPEGDevice || pullProc == nullptr)
        return nullptr;
    auto* stream = new AVCDeviceStream;
    stream->device = this;
    stream->pMPEGTransmitter =
        std::make_unique<MPEG2Transmitter>(pullProc, pullRefCon, messageProc, messageRefCon, logger,
                                           segmentMicroseconds, packetsPerCycle, segmentsAhead, programCycles);
    return stream;
}

IOReturn AVCDevice::StartAVCDeviceStream(AVCDeviceStream* stream)
{
    if (stream == nullptr || stream->device != this)
        return kIOReturnBadArgument;
    std::lock_guard lock(mutex_);
    if (stream->running)
        return kIOReturnSuccess;
    if (!attached_)
        return kIOReturnNoDevice;
    // Each create method fills just one of the two pointers, so testing the transmitter is enough
    // to tell the stream's direction.
    const IOReturn status = stream->pMPEGTransmitter ? backend_->startMPEGInput(stream->pMPEGTransmitter.get())
                                                     : backend_->startDVOutput(stream->pDVReceiver.get());
    if (status == kIOReturnSuccess)
        stream->running = true;
    return status;
}

IOReturn AVCDevice::StopAVCDeviceStream(AVCDeviceStream* stream)
{
    if (stream == nullptr || stream->device != this)
        return kIOReturnBadArgument;
    std::lock_guard lock(mutex_);
    // Stopping an idle stream succeeds without reaching the backend, which lets the destroy call
    // stop unconditionally. Attachment is not required either.
    if (stream->running) {
        if (stream->pMPEGTransmitter)
            backend_->stopMPEGInput(stream->pMPEGTransmitter.get());
        else
            backend_->stopDVOutput(stream->pDVReceiver.get());
    }
    stream->running = false;
    return kIOReturnSuccess;
}

IOReturn AVCDevice::DestroyAVCDeviceStream(AVCDeviceStream* stream)
{
    if (stream == nullptr || stream->device != this)
        return kIOReturnBadArgument;
    // Must come before the delete, because the backend was given a raw pointer to the receiver or
    // transmitter that the stream owns. The stop takes the device mutex itself, so it must not be
    // held here.
    StopAVCDeviceStream(stream);
    delete stream;
    return kIOReturnSuccess;
}

void AVCDevice::setAttached(bool attached)
{
    // The exchange makes one thread the owner of each change: when two report the same loss
    // together, only the one that saw the old value posts the message.
    const bool wasAttached = attached_.exchange(attached);
    if (wasAttached == attached)
        return;
    postMessage(attached ? kIOMessageServiceIsResumed : kIOMessageServiceIsTerminated);
}

void AVCDevice::postMessage(uint32_t messageType)
{
    // Works on a copy, so that a callback can add or remove an interface, which needs the same
    // mutex, without deadlock or disturbing the loop.
    std::vector<AVCDeviceCommandInterface*> told;
    {
        std::lock_guard lock(interfacesMutex_);
        told = interfaces_;
    }
    for (AVCDeviceCommandInterface* interface : told)
        interface->deliverMessage(messageType);
    // Null until a controller takes the device; before that only the interfaces are told.
    if (controller_ != nullptr)
        controller_->deviceMessage(this, messageType);
}

void AVCDevice::addCommandInterface(AVCDeviceCommandInterface* interface)
{
    std::lock_guard lock(interfacesMutex_);
    interfaces_.push_back(interface);
}

void AVCDevice::removeCommandInterface(AVCDeviceCommandInterface* interface)
{
    std::lock_guard lock(interfacesMutex_);
    interfaces_.erase(std::remove(interfaces_.begin(), interfaces_.end(), interface), interfaces_.end());
}

AVCDeviceCommandInterface::~AVCDeviceCommandInterface() { deactivate(); }

IOReturn AVCDeviceCommandInterface::activateWithMessageCallback(AVCDeviceMessageProc proc, void* refCon)
{
    if (device_ == nullptr || !device_->isAttached())
        return kIOReturnNoDevice;
    // The interface holds the device open for its commands.
    if (const IOReturn status = device_->openDevice(); status != kIOReturnSuccess)
        return status;
    {
        std::lock_guard lock(mutex_);
        // Activating again succeeds but keeps the first callback and refCon; to change them,
        // deactivate first. The early return also keeps the interface from being listed twice and
        // hearing each message twice.
        if (active_)
            return kIOReturnSuccess;
        proc_ = proc;
        refCon_ = refCon;
        active_ = true;
    }
    device_->addCommandInterface(this);
    return kIOReturnSuccess;
}

void AVCDeviceCommandInterface::deactivate()
{
    {
        std::lock_guard lock(mutex_);
        if (!active_)
            return;
        // Only the messages end here: the device stays open, as other users may share its single
        // open flag.
        active_ = false;
    }
    if (device_ != nullptr)
        device_->removeCommandInterface(this);
}

void AVCDeviceCommandInterface::deliverMessage(uint32_t messageType)
{
    AVCDeviceMessageProc proc = nullptr;
    void* refCon = nullptr;
    {
        std::lock_guard lock(mutex_);
        // postMessage walks a copy of the list, so a message can still arrive after deactivate has
        // removed this interface; the flag drops it.
        if (!active_)
            return;
        proc = proc_;
        refCon = refCon_;
    }
    if (proc != nullptr)
        proc(this, messageType, nullptr, refCon);
}

IOReturn AVCDevice::StartDVTransmit(DVTransmitter* transmitter)
{
    if (transmitter == nullptr)
        return kIOReturnBadArgument;
    std::lock_guard lock(mutex_);
    if (!attached_)
        return kIOReturnNoDevice;
    // Needs an attached device but not an opened one, unlike AVCCommand.
    return backend_->startDVInput(transmitter);
}

IOReturn AVCDevice::StopDVTransmit(DVTransmitter* transmitter)
{
    if (transmitter == nullptr)
        return kIOReturnBadArgument;
    std::lock_guard lock(mutex_);
    backend_->stopDVInput(transmitter);
    return kIOReturnSuccess;
}

AVCBusBackend AVCBusBackendFromSetting(const std::string& setting)
{
    // The match is exact and case-sensitive, so "Raw1394" falls through to automatic.
    if (setting == "simulated")
        return AVCBusBackend::kSimulated;
    if (setting == "raw1394")
        return AVCBusBackend::kRaw1394;
    return AVCBusBackend::kAutomatic;
}

AVCDeviceController::AVCDeviceController(AVCBusBackend backend)
    : backend_(backend == AVCBusBackend::kAutomatic
                   ? (Raw1394AdapterPresent() ? AVCBusBackend::kRaw1394 : AVCBusBackend::kSimulated)
                   : backend)
{
    // The backend is already settled by the initializer, so the first scan runs against the real
    // choice and the device list is filled before the constructor returns.
    rescan();
}

AVCDeviceController::~AVCDeviceController() = default;

std::vector<AVCDevice*> AVCDeviceController::devices()
{
    std::lock_guard lock(mutex_);
    std::vector<AVCDevice*> list;
    for (auto& device : devices_)
        list.push_back(device.get());
    return list;
}

void AVCDeviceController::rescan()
{
    if (backend_ != AVCBusBackend::kRaw1394)
        return; // the simulated bus's camcorders plug themselves in
    // Held for the whole scan, so two rescans cannot both find the same new node and add it twice.
    // The list mutex is taken only briefly, leaving devices() usable while the bus is read.
    std::lock_guard scanning(scanMutex_);
    std::vector<uint64_t> known;
    {
        std::lock_guard lock(mutex_);
        // Detached devices are included, so a node that comes back gets its old AVCDevice again
        // and pointers held by callers stay meaningful.
        for (auto& device : devices_)
            known.push_back(device->capabilities().guid);
    }
    std::vector<uint64_t> present;
    auto found = Raw1394ScanBus(known, &present);
    std::vector<std::pair<AVCDevice*, bool>> seen;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the new devices are appended, as those start out attached and need no
        // notice. With A and B listed and B and C present, A is detached, B is unchanged and C is
        // added silently.
        for (auto& device : devices_)
            seen.emplace_back(device.get(), std::find(present.begin(), present.end(), device->capabilities().guid) !=
                                                present.end());
        for (auto& device : found) {
            device->controller_ = this;
            devices_.push_back(std::move(device));
        }
    }
    // Told outside the lock: whoever hears a device go may ask for the
    // device list. Devices are never freed before the controller.
    for (auto& [device, attached] : seen)
        device->setAttached(attached);
}

AVCDevice* AVCDeviceController::addDevice(std::unique_ptr<AVCDevice> device)
{
    std::lock_guard lock(mutex_);
    device->controller_ = this;
    devices_.push_back(std::move(device));
    // The list holds pointers, so this address stays good when the vector grows.
    return devices_.back().get();
}

void AVCDeviceController::setDeviceMessageHandler(DeviceMessageHandler handler)
{
    std::lock_guard lock(mutex_);
    deviceMessageHandler_ = std::move(handler);
}

void AVCDeviceController::deviceMessage(AVCDevice* device, uint32_t messageType)
{
    DeviceMessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so the handler runs unlocked and may call devices() or replace itself. A replaced
        // handler can therefore still finish a call already under way.
        handler = deviceMessageHandler_;
    }
    if (handler)
        handler(device, messageType);
}

void AVCDeviceController::setBusResetHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    busResetHandler_ = std::move(handler);
}

void AVCDeviceController::busReset()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = busResetHandler_;
    }
    // Nothing is rescanned here; refreshing the device list after a reset is left to the handler.
    if (handler)
        handler();
}

} // namespace Tapelink
