// Atoms that only the QuickTime flavour of the format has, or has in its own
// form, kept apart from those it shares with the ISO family: the 'qt  '
// file type, the `wide` placeholder, handler references that name a
// component type ('mhlr' / 'dhlr') with a Pascal-string name, and the 'alis'
// data reference that says "the data is in this file".
#pragma once

#include "engine/movie_file/atom_buffer.h"

namespace kest::engine::movie_file {

constexpr OSType kMediaHandlerComponent = FourCC("mhlr");
constexpr OSType kDataHandlerComponent = FourCC("dhlr");
constexpr OSType kAliasDataReference = FourCC("alis");

void WriteFtyp(AtomBuffer& out);
// Eight bytes that become the first half of a 64-bit `mdat` header when the
// movie data outgrows a 32-bit size.
void WriteWide(AtomBuffer& out);
void WriteHdlr(AtomBuffer& out, OSType componentType, OSType componentSubType, const char* name);
// One 'alis' entry with flag 1: the media's data lies in the movie's own file.
void WriteDref(AtomBuffer& out);

}  // namespace kest::engine::movie_file
