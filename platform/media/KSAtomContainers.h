#pragma once
// Atom containers: trees of typed, numbered atoms kept in one handle in the
// byte layout movie files use for them (a 12-byte container header, then
// the root atom 'sean'; every atom a 20-byte header of size, type, ID,
// reserved, child count and reserved, followed by its children or by its
// data). Tween samples and media input maps are atom containers.
//
// An atom is named by its byte offset in the container (KSAtom); the root
// is kParentAtomIsContainer. Inserting or removing atoms moves the ones
// after the change, so offsets are looked up again after every edit.
// Atom data are bytes as given: callers write multi-byte values big-endian.
#include "platform/media/KSTypes.h"

using KSAtomContainer = Handle;
using KSAtom = std::int32_t;
using KSAtomType = OSType;
using KSAtomID = std::int32_t;

inline constexpr KSAtom kParentAtomIsContainer = 0;

// A new container holding only the root atom.
OSErr KSNewAtomContainer(KSAtomContainer* container);
OSErr KSDisposeAtomContainer(KSAtomContainer container);

// Adds a child of the parent. id 0 picks the smallest ID not used by the
// parent's children of that type. index (1-based among the children of that
// type) places it before the atom that now has that index; 0 appends it.
// dataSize 0 with data NULL makes an atom that may hold children.
OSErr KSInsertChild(KSAtomContainer container, KSAtom parentAtom, KSAtomType type, KSAtomID id, short index,
                    long dataSize, const void* data, KSAtom* newAtom);

short KSCountChildrenOfType(KSAtomContainer container, KSAtom parentAtom, KSAtomType type);
// The index-th child of that type (1-based), or 0; its ID through id.
KSAtom KSFindChildByIndex(KSAtomContainer container, KSAtom parentAtom, KSAtomType type, short index, KSAtomID* id);
// The child of that type and ID, or 0; its index through index.
KSAtom KSFindChildByID(KSAtomContainer container, KSAtom parentAtom, KSAtomType type, KSAtomID id, short* index);

// The atom's data in place: valid while the container is locked (or not
// changed). A leaf's data only: an atom with children answers paramErr.
OSErr KSGetAtomDataPtr(KSAtomContainer container, KSAtom atom, long* dataSize, Ptr* atomData);
OSErr KSCopyAtomDataToPtr(KSAtomContainer container, KSAtom atom, Boolean sizeOrLessOK, long maxSize, void* data,
                          long* actualSize);
// Replaces a leaf's data.
OSErr KSSetAtomData(KSAtomContainer container, KSAtom atom, long dataSize, const void* data);
OSErr KSRemoveAtom(KSAtomContainer container, KSAtom atom);
OSErr KSLockContainer(KSAtomContainer container);
OSErr KSUnlockContainer(KSAtomContainer container);

// Whether the bytes are a well-formed container (every size, count and
// nesting checked); the check that readers of files run first.
bool KSIsValidAtomContainer(const std::uint8_t* bytes, std::size_t size);
