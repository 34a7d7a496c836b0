/*
 * Walks a file's top-level atoms to the first movie atom, loads its body whole and parses it into
 * a MovieHeader with one TrackHeader per track atom. Parsing descends through nested ForEachChild
 * calls, and the readers at the bottom each fill their own fields of the one track passed down by
 * reference, so the order of sibling atoms does not matter. They test for overrun or count the
 * remaining bytes before trusting a table, so a damaged table counts as absent. ReadMovieHeader
 * also records the file's size, which ClaimsMoreThanTheFileHolds needs for its comparison.
 */
#include "engine/import/movie_header.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "engine/import/atom_reader.h"

namespace kest::engine::import {
namespace {

// A movie atom larger than this is not one we would trust with memory.
constexpr uint64_t kLargestMovieAtom = uint64_t(256) << 20;

void ReadTrackHeaderAtom(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    const uint8_t version = in.U8();
    const uint32_t flags = uint32_t(in.Big(3));
    // Version 1 stores each time in 8 bytes instead of 4, which moves all that follows: the track
    // id sits at body offset 12 in version 0 and 20 in version 1.
    in.Skip(version == 1 ? 16 : 8);  // creation, modification
    track.id = in.U32();
    in.Skip(4);
    in.Skip(version == 1 ? 8 : 4);  // duration
    in.Skip(8 + 2 + 2 + 2 + 2);     // reserved, layer, alternate group, volume, reserved
    int32_t matrix[9];
    for (int32_t& value : matrix) value = int32_t(in.U32());
    const auto width = Fixed(in.U32());
    const auto height = Fixed(in.U32());
    // One check covers all the reads above. Matrix, size and enabled flag wait in locals until
    // then, so a short atom leaves those fields as they were.
    if (in.Overrun()) return;
    track.enabled = (flags & 0x1) != 0;
    std::copy(std::begin(matrix), std::end(matrix), std::begin(track.matrix));
    track.width = width;
    track.height = height;
}

void ReadEditListAtom(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    const uint8_t version = in.U8();
    in.Skip(3);
    const uint32_t count = in.U32();
    const size_t entrySize = version == 1 ? 20 : 12;
    // Dividing keeps a huge count from overflowing a product and bounds the reserve below by bytes
    // really present. In version 0, 3 entries need 36 bytes; with 35 left the division gives 2 and
    // the list is refused, leaving hasEdits as it was.
    if (in.Overrun() || count > in.Remaining() / entrySize) return;
    std::vector<movie::Edit> edits;
    edits.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        movie::Edit edit{};
        if (version == 1) {
            edit.trackDuration = int64_t(in.U64());
            edit.mediaTime = int64_t(in.U64());
        } else {
            edit.trackDuration = in.U32();
            // Signed, so that 0xFFFFFFFF becomes −1, the mark of an empty edit. The duration above
            // stays unsigned, so only version 1 can give a negative one.
            edit.mediaTime = int32_t(in.U32());
        }
        edit.rate = Fixed(in.U32());
        // One bad entry spoils only itself: a duration no time can hold is left
        // out, a media time before the media shows nothing for its duration.
        if (edit.trackDuration < 0) continue;
        if (edit.mediaTime < -1) edit.mediaTime = -1;
        edits.push_back(edit);
    }
    // Set even when the list has no entries: ImportMovie then takes the file's list as it stands
    // instead of making an edit of the whole media.
    track.hasEdits = true;
    track.edits = std::move(edits);
}

void ReadMediaHeaderAtom(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    const uint8_t version = in.U8();
    in.Skip(3);
    in.Skip(version == 1 ? 16 : 8);
    const auto scale = TimeScale(in.U32());
    const int64_t duration = version == 1 ? int64_t(in.U64()) : int64_t(in.U32());
    if (in.Overrun()) return;
    track.mediaTimeScale = scale;
    track.mediaDuration = duration;
}

void ReadHandlerAtom(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    in.Skip(4 + 4);  // version and flags, component type
    const OSType subtype = in.U32();
    if (!in.Overrun()) track.handler = subtype;
}

void ReadSampleDescriptionAtom(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    in.Skip(4);
    const uint32_t count = in.U32();
    if (in.Overrun()) return;
    // The entries start after version, flags and count. `at` cannot pass atom.size, since each
    // size is checked against what is left, so the subtractions do not wrap.
    size_t at = 8;
    for (uint32_t i = 0; i < count && atom.size - at >= 8; ++i) {
        Reader entry(atom.body + at, atom.size - at);
        const uint32_t size = entry.U32();
        // Size, type, reserved bytes and data reference index already take 16 bytes. A bad size
        // hides where the next entry starts, so reading stops, but the entries before it are kept.
        if (size < 16 || size > atom.size - at) return;
        // Kept with its size and type fields: HasCleanAperture counts its 86 bytes from the
        // entry's very start.
        track.descriptionEntries.emplace_back(atom.body + at, atom.body + at + size);
        at += size;
    }
}

// stts (unsigned durations) or ctts (offsets: signed in version 1, and read
// signed in version 0 too, as writers put negative offsets there).
void ReadTimingAtom(const Atom& atom, std::vector<TrackHeader::TimingRun>& runs) {
    Reader in(atom.body, atom.size);
    in.Skip(4);
    const uint32_t count = in.U32();
    if (in.Overrun() || count > in.Remaining() / 8) return;
    runs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t samples = in.U32();
        const uint32_t value = in.U32();
        // Widened without a sign, as durations need; ReadMediaAtom turns composition offsets
        // signed afterwards. Runs of zero samples are kept, and IndexFromSampleTable steps over
        // them.
        runs.push_back({samples, int64_t(value)});
    }
}

void ReadSampleSizeHeader(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    in.Skip(4);
    const uint32_t constant = in.U32();
    const uint32_t count = in.U32();
    if (in.Overrun()) return;
    track.constantSampleSize = constant;
    track.sampleCount = count;
}

void ReadSyncSampleAtom(const Atom& atom, TrackHeader& track) {
    Reader in(atom.body, atom.size);
    in.Skip(4);
    const uint32_t count = in.U32();
    if (in.Overrun() || count > in.Remaining() / 4) return;
    std::vector<uint32_t> samples;
    samples.reserve(count);
    for (uint32_t i = 0; i < count; ++i) samples.push_back(in.U32());
    // IndexFromSampleTable looks samples up by binary search, which needs ascending order. The
    // numbers stay 1-based as in the file, so it searches for i + 1.
    std::sort(samples.begin(), samples.end());
    track.hasSyncTable = true;
    track.syncSamples = std::move(samples);
}

void ReadMediaAtom(const Atom& media, TrackHeader& track) {
    ForEachChild(media.body, media.size, [&](const Atom& child) {
        if (child.type == FourCC("mdhd")) ReadMediaHeaderAtom(child, track);
        // Only a handler directly under the media atom is read; QuickTime's data handler, inside
        // minf, would otherwise overwrite the media's type.
        if (child.type == FourCC("hdlr")) ReadHandlerAtom(child, track);
        if (child.type != FourCC("minf")) return;
        ForEachChild(child.body, child.size, [&](const Atom& info) {
            if (info.type != FourCC("stbl")) return;
            ForEachChild(info.body, info.size, [&](const Atom& table) {
                if (table.type == FourCC("stsd")) ReadSampleDescriptionAtom(table, track);
                if (table.type == FourCC("stts")) ReadTimingAtom(table, track.durations);
                if (table.type == FourCC("stsz")) ReadSampleSizeHeader(table, track);
                if (table.type == FourCC("stss")) ReadSyncSampleAtom(table, track);
                if (table.type == FourCC("ctts")) {
                    ReadTimingAtom(table, track.compositionOffsets);
                    // Cutting back to 32 bits restores the sign: 4294967295 becomes −1.
                    for (auto& run : track.compositionOffsets) run.value = int32_t(uint32_t(run.value));
                }
            });
        });
    });
}

TrackHeader ReadTrackAtom(const Atom& trak) {
    TrackHeader track;
    ForEachChild(trak.body, trak.size, [&](const Atom& child) {
        if (child.type == FourCC("tkhd")) ReadTrackHeaderAtom(child, track);
        if (child.type == FourCC("mdia")) ReadMediaAtom(child, track);
        if (child.type == FourCC("edts")) {
            ForEachChild(child.body, child.size, [&](const Atom& edit) {
                if (edit.type == FourCC("elst")) ReadEditListAtom(edit, track);
            });
        }
    });
    return track;
}

}  // namespace

// The first track with this id wins; null when there is none, which callers must check.
const TrackHeader* MovieHeader::TrackById(uint32_t id) const {
    for (const TrackHeader& track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

// Weighs each track by itself. In a 1000-byte file, 251 samples of 4 bytes claim 1004 bytes and
// give true for a picture track, while a sound track may claim up to 256,000.
bool ClaimsMoreThanTheFileHolds(const MovieHeader& header) {
    // Compressed sound counts sample frames: a few dozen to a byte at most.
    constexpr uint64_t kSoundFramesPerByte = 256;
    if (header.fileSize == 0) return false;
    for (const TrackHeader& track : header.tracks) {
        if (track.constantSampleSize == 0) continue;  // sizes in a table: the atom's own size bounds the count
        const uint64_t bytes = track.sampleCount * track.constantSampleSize;  // below 2^64: both are 32-bit
        const uint64_t holds = track.handler == SoundMediaType ? header.fileSize * kSoundFramesPerByte : header.fileSize;
        if (bytes > holds) return true;
    }
    return false;
}

namespace {

// The movie atom's body parsed; `sawHeader` says whether its movie header was usable.
MovieHeader ParseMovieAtom(const uint8_t* body, size_t size, bool& sawHeader) {
    MovieHeader movie;
    sawHeader = false;
    ForEachChild(body, size, [&](const Atom& child) {
        if (child.type == FourCC("mvhd")) {
            Reader in(child.body, child.size);
            const uint8_t version = in.U8();
            in.Skip(3);
            in.Skip(version == 1 ? 16 : 8);
            const auto scale = TimeScale(in.U32());
            const int64_t duration = version == 1 ? int64_t(in.U64()) : int64_t(in.U32());
            // Times cannot be converted with a scale of zero, so such a header counts as unseen.
            // Tracks are still collected, which is what `tracksAlone` relies on.
            if (!in.Overrun() && scale > 0) {
                movie.timeScale = scale;
                movie.duration = duration;
                sawHeader = true;
            }
        }
        if (child.type == FourCC("trak")) movie.tracks.push_back(ReadTrackAtom(child));
        // Its presence alone matters: ImportMovie then leaves packet durations aside and times
        // samples by when the next one shows.
        if (child.type == FourCC("mvex")) movie.fragmented = true;
    });
    return movie;
}

}  // namespace

// Takes the body without the atom's own size and type. No file size is recorded here.
std::optional<MovieHeader> ParseMovieAtomBody(const uint8_t* body, size_t size) {
    bool sawHeader = false;
    MovieHeader movie = ParseMovieAtom(body, size, sawHeader);
    if (!sawHeader) return std::nullopt;
    return movie;
}

// With `tracksAlone`, a movie atom lacking a usable movie header is still accepted. Whatever is
// thrown, running out of memory included, comes back as nullopt.
std::optional<MovieHeader> ReadMovieHeader(const SourceFile& file, bool tracksAlone) {
    try {
        const std::optional<uint64_t> knownSize = file.Size();
        if (!knownSize) return std::nullopt;
        const uint64_t fileSize = *knownSize;
        uint64_t at = 0;
        while (fileSize - at >= 8) {
            uint8_t header[16];
            if (!file.ReadExactly(at, header, 8)) return std::nullopt;
            Reader in(header, 8);
            uint64_t size = in.U32();
            const OSType type = in.U32();
            uint64_t headerSize = 8;
            // A size of 1 means the real size follows the type as 64 bits and counts all 16 header
            // bytes; 0 means the atom runs to the end of the file.
            if (size == 1) {
                if (fileSize - at < 16 || !file.ReadExactly(at + 8, header + 8, 8)) return std::nullopt;
                Reader large(header + 8, 8);
                size = large.U64();
                headerSize = 16;
            } else if (size == 0) {
                size = fileSize - at;
            }
            // The lower bound makes the walk always advance, and the upper keeps `at` within the
            // file so that `fileSize - at` cannot wrap. An atom of 100 bytes at offset 950 of a
            // 1000-byte file ends the search, even if it is not the movie atom.
            if (size < headerSize || size > fileSize - at) return std::nullopt;
            if (type == FourCC("moov")) {
                const uint64_t bodySize = size - headerSize;
                // Checked before the vector is made, since the size comes from the file.
                if (bodySize > kLargestMovieAtom) return std::nullopt;
                std::vector<uint8_t> body(bodySize);
                if (!file.ReadExactly(at + headerSize, body.data(), body.size())) return std::nullopt;
                bool sawHeader = false;
                MovieHeader movie = ParseMovieAtom(body.data(), body.size(), sawHeader);
                if (!sawHeader && !tracksAlone) return std::nullopt;
                movie.fileSize = fileSize;
                return movie;
            }
            at += size;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Opens the path itself; a caller already holding the file should use the other overload, so that
// everything is read from the same file.
std::optional<MovieHeader> ReadMovieHeader(const std::string& path, bool tracksAlone) {
    const std::shared_ptr<const SourceFile> file = SourceFile::Open(path);
    if (file == nullptr) return std::nullopt;
    return ReadMovieHeader(*file, tracksAlone);
}

}  // namespace kest::engine::import
