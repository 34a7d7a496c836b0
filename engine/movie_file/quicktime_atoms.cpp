/*
 * Writes small QuickTime atoms into an AtomBuffer, each body filled in by a callback that runs
 * inside its atom.
 */
#include "engine/movie_file/quicktime_atoms.h"

namespace kest::engine::movie_file {
namespace {
constexpr OSType kQuickTimeBrand = FourCC("qt  ");
constexpr uint32_t kQuickTimeBrandVersion = 0x200;
constexpr uint32_t kSelfContained = 0x1;
}  // namespace

void WriteFtyp(AtomBuffer& out) {
    out.Atom(FourCC("ftyp"), [&] {
        out.Type(kQuickTimeBrand);
        out.U32(kQuickTimeBrandVersion);
        out.Type(kQuickTimeBrand);
    });
}

void WriteWide(AtomBuffer& out) {
    // The empty body leaves only the atom's size and type, which are the eight bytes to be reused.
    out.Atom(FourCC("wide"), [] {});
}

void WriteHdlr(AtomBuffer& out, OSType componentType, OSType componentSubType, const char* name) {
    out.FullAtom(FourCC("hdlr"), 0, 0, [&] {
        out.Type(componentType);
        out.Type(componentSubType);
        out.U32(0);  // manufacturer
        out.U32(0);  // component flags
        out.U32(0);  // component flags mask
        out.PascalString(name);
    });
}

void WriteDref(AtomBuffer& out) {
    out.FullAtom(FourCC("dref"), 0, 0, [&] {
        // The entry count, which must match the entries written below; sample descriptions refer
        // to this single entry as index 1.
        out.U32(1);
        out.FullAtom(kAliasDataReference, 0, kSelfContained, [] {});
    });
}

}  // namespace kest::engine::movie_file
