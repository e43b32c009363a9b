#pragma once
// Where the core finds the interface layer's plain entry points. The object
// layer installs one implementation of each service at start-up (tests
// install doubles); the core calls through the accessors below, which throw
// the programmer failure while nothing is installed.

class RKMediaLayerServices;
class RKShellServices;
class RKTimelineServices;
class RKAudioServices;
class RKEffectsServices;
class RKCaptureServices;
class RKShareServices;

// A service entry point that the installed implementation does not provide:
// the programmer failure, with the entry point's name as message.
[[noreturn]] void RKThrowServiceMissing(const char* entryPoint);

// Each installer keeps the pointer (not owned); NULL uninstalls.
void RKInstallMediaLayerServices(RKMediaLayerServices* services);
void RKInstallShellServices(RKShellServices* services);
void RKInstallTimelineServices(RKTimelineServices* services);
void RKInstallAudioServices(RKAudioServices* services);
void RKInstallEffectsServices(RKEffectsServices* services);
void RKInstallCaptureServices(RKCaptureServices* services);
void RKInstallShareServices(RKShareServices* services);

RKMediaLayerServices& RKMediaLayer();
RKShellServices& RKShell();
RKTimelineServices& RKTimeline();
RKAudioServices& RKAudio();
RKEffectsServices& RKEffects();
RKCaptureServices& RKCapture();
RKShareServices& RKShare();
