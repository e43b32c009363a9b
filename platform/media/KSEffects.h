#pragma once
// The framework's own video effects: picture effects of one source, each
// named by a four-character effect type, with a name the user reads and
// numeric parameters. They are drawn by libavfilter filters.
//
// An effect description is an atom container holding a 'what' atom (4
// bytes, the effect type, big-endian) and one atom per parameter, of the
// parameter's atom type and ID 1, whose 4 bytes are its value as a 16.16
// fixed-point number, big-endian. A movie shows an effect through an effect
// track: a video track whose one sample is the description, and in whose
// media input map a kTrackModifierInput atom names by its ID the index of
// the effect track's kTrackReferenceModifier reference to the track that
// feeds it. MoviesTask draws such a track as the effect run over its
// source track's picture.
#include "platform/media/KSAtomContainers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr KSAtomType kEffectWhatAtom = FourCC("what");

struct KSEffectParameter {
    KSAtomType atom;  // the parameter's atom in a description
    const char* name; // what the parameter dialog shows
    Fixed minimum;
    Fixed maximum;
    Fixed standard; // the value a new description holds
};

struct KSEffectInfo {
    OSType type;
    const char* name;
    int sources;
    std::vector<KSEffectParameter> parameters;
};

// The installed effects taking between minSources and maxSources sources,
// in name order, that the filter keeps (all of them without a filter).
OSErr KSGetEffectsListExtended(int minSources, int maxSources, const std::function<bool(const KSEffectInfo&)>& filter,
                               std::vector<KSEffectInfo>* list);
// The installed effect of that type; null for none.
const KSEffectInfo* KSFindEffect(OSType effectType);

// Puts the effect's parameter description into the container: its 'what'
// atom and every parameter at its standard value (atoms already there are
// set). paramErr for no container, noCodecErr for an effect not installed.
OSErr KSGetEffectParameterList(OSType effectType, KSAtomContainer container);
// The effect type of a description (its first 'what' atom of 4 bytes); 0
// when it has none.
OSType KSGetEffectType(KSAtomContainer description);
// A parameter's value in a description, clamped to its range; the standard
// value when the description lacks it or holds it in another size.
Fixed KSGetEffectParameterValue(KSAtomContainer description, const KSEffectParameter& parameter);
// Sets (or adds) a parameter's value, clamped to its range.
OSErr KSSetEffectParameterValue(KSAtomContainer description, const KSEffectParameter& parameter, Fixed value);

// The libavfilter filter chain that draws the description's effect, from
// its parameters. noCodecErr for an effect that is not installed.
OSErr KSGetEffectFilterText(KSAtomContainer description, std::string* text);
// Runs the description's effect over a picture of 0xAARRGGBB words in
// place (rowBytes apart). The result is opaque.
OSErr KSApplyEffectToPixels(KSAtomContainer description, std::uint32_t* pixels, int width, int height, long rowBytes);
// The same over a packed 4:2:2 picture (Cb Y0 Cr Y1, video range) of an
// even width: the chain runs over the picture turned to RGB, as over a
// 32-bit one, and the result comes back packed.
OSErr KSApplyEffectToPackedPixels(KSAtomContainer description, std::uint8_t* pixels, int width, int height,
                                  long rowBytes);

// The standard parameter dialog: a modal panel named for the effect of the
// description's 'what' atom (the first of the list when the description
// has none), a slider with its value for each parameter, OK (Return) and
// Cancel (Escape). Made on the effects list and the description, which must
// outlive it.
struct KSParameterDialogRecord;
using KSParameterDialog = KSParameterDialogRecord*;
// paramErr for no dialog pointer, no description or an empty list.
OSErr KSCreateStandardParameterDialog(const std::vector<KSEffectInfo>& effects, KSAtomContainer description,
                                      KSParameterDialog* dialog);
// Runs the dialog's modal loop: OK puts the sliders' values into the
// description and answers noErr; Cancel changes nothing and answers
// userCanceledErr.
OSErr KSRunStandardParameterDialog(KSParameterDialog dialog);
// Closes and frees the dialog.
OSErr KSDismissStandardParameterDialog(KSParameterDialog dialog);
