#pragma once
// The media framework's own video effects beside the plug-ins: giving the
// selected clips an effect description, the movie that previews a clip
// under an effect (the speed effect included) and the first video track of
// a movie, which an effect works on.
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSEffects.h"
#include "platform/media/KSMovies.h"

#include <functional>
#include <string>
#include <vector>

struct _RKClip;
struct _PluginRec;

// Whether the plug-in record is one of the framework's own effects, which
// the effects list offers under their names beside the speed effect.
bool KXIsFrameworkEffectPlugin(const _PluginRec* plugin);
// The names of the framework's effects of one source, in name order.
std::vector<std::string> KXFrameworkEffectNames();

// The framework's standard parameter dialog for the effects list's selected
// entry, filling the container: noErr for OK, userCanceledErr for Cancel,
// another status when the framework fails. An entry that is not built in or
// matches no framework effect shows no dialog and answers noErr with the
// container as it was.
OSErr KXRunEffectParameterDialog(KSAtomContainer* container);
// A new description from the dialog (the caller's); NULL on Cancel or a
// failure.
Handle KXGetEffectParameters();
// Keeps the framework effect whose name is the wanted one as the effect
// the dialog is for, and answers whether it is.
bool KXEffectNameFilter(const KSEffectInfo& effect, const char* wantedName);

// The movie's first enabled track that can send video; invalidTrack (and no
// track) when there is none.
OSErr KXGetFirstVideoTrack(Movie movie, Track* track);

// Asks for the description (the effect's parameter dialog; NULL when the user
// cancels or it fails) once there are selected timeline clips, and gives it
// to every one of them: they hold it together, each cell drops its movie,
// and the viewer's movie is rebuilt once. Nothing changes without selected
// clips or without a description.
void KXApplyEffectToSelectedClips(const std::function<Handle()>& askForDescription);

// What the effects pane shows for the speed effect.
struct KXSpeedPreviewSettings {
    float slider = 0.0f; // the pane's first slider
    bool reverse = false;
};

// A new movie (the caller's) of the clip as the effect previews it. For the
// speed effect the clip's movie is made at the pane's speed and direction
// and copied whole; the clip gets its own speed and direction back however
// the copy ends. Otherwise the clip's range of its movie is copied. NULL for
// no clip or a clip without a movie.
Movie KXNewEffectPreviewMovieForClip(_RKClip* clip, const _PluginRec* plugin, KXSpeedPreviewSettings speed);

// Adds to the movie a copy of its first video track and an effect track fed
// by that copy, whose one sample is the description (which gains the source
// name the effect reads its input by), at 600 units a second or the movie's
// own finer scale. The movie draws into the monitor's world when one is
// given. Each step that fails ends it; the tracks added so far stay.
void KXAddEffectTrackToMovie(Handle description, Movie movie, CGrafPtr monitorWorld = nullptr);
