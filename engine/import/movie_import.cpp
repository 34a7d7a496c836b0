/*
 * Opens a movie in two steps, a file specification into a registered reference number and that
 * number into a movie record, then answers questions about the finished movie, such as its box and
 * its tracks by type. The number stands for a path, not for an open file, so NewMovieFromFile
 * needs one that OpenMovieFile has registered. The functions returning an OSErr clear their
 * results before checking their arguments, so a failed call leaves nothing stale behind.
 */
#include "engine/import/movie_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/files/file_open.h"
#include "engine/files/native_path.h"
#include "engine/import/format_input.h"
#include "engine/import/imported_movie.h"
#include "engine/import/movie_building.h"
#include "engine/memory/handles.h"
#include "engine/movie_file/open_movie_files.h"

namespace kest::engine {
namespace {

// Component ids count from 'ki' so they never look like 0 ("none").
constexpr Component kMovieImporter = (Component(FourCC("ki\0\0")) & 0xFFFF0000u) | 1u;

}  // namespace

OSErr OpenMovieFile(const FSSpec* file, int16_t* resRefNum, int8_t permission) {
    if (resRefNum != nullptr) *resRefNum = 0;
    if (file == nullptr || resRefNum == nullptr) return paramErr;
    if (permission != fsRdPerm) return wrPermErr;  // files are written only through CreateMovieFile
    try {
        const std::string path = OpenablePath(*file);
        // The probe only shows that the file can be opened. It is closed at once, since what gets
        // registered is the path.
        std::FILE* probe = OpenRegularFileForReading(path);
        if (probe == nullptr) return fnfErr;
        std::fclose(probe);
        const int16_t refNum = movie_file::RegisterReadOnlyFile(path);
        if (refNum == 0) return ioErr;
        *resRefNum = refNum;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr NewMovieFromFile(Movie* movie, int16_t resRefNum, int16_t*, StringPtr, int16_t, Boolean* dataRefWasChanged) {
    if (movie != nullptr) *movie = nullptr;
    if (dataRefWasChanged != nullptr) *dataRefWasChanged = 0;
    if (movie == nullptr) return paramErr;
    try {
        const std::optional<std::string> path = movie_file::FindReadOnlyFile(resRefNum);
        if (!path) return fnOpnErr;
        // The record stays owned here until release(), so an early return or an exception frees
        // it.
        std::unique_ptr<MovieRecord> imported = import::ImportMovie(*path);
        if (imported == nullptr) return noMovieFound;
        // Ownership crosses the C surface here and comes back in DisposeMovie.
        *movie = imported.release();
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr NewAliasMinimal(const FSSpec* target, AliasHandle* alias) {
    if (alias != nullptr) *alias = nullptr;
    if (target == nullptr || alias == nullptr) return paramErr;
    // The FSSpec goes in as raw bytes, which GetMovieImporterForDataRef copies back out. The
    // caller owns the handle.
    Handle made = NewHandle(int32_t(sizeof(FSSpec)));
    if (made == nullptr) return memFullErr;
    std::memcpy(*made, target, sizeof(FSSpec));
    *alias = made;
    return noErr;
}

OSErr GetMovieImporterForDataRef(OSType dataRefType, Handle dataRef, int32_t flags, Component* importer) {
    if (importer != nullptr) *importer = 0;
    if (importer == nullptr || dataRef == nullptr || *dataRef == nullptr) return paramErr;
    // The size check has to precede the copy below, which reads a whole FSSpec from the handle.
    if (dataRefType != rAliasType || GetHandleSize(dataRef) < int32_t(sizeof(FSSpec))) return cantFindHandler;
    try {
        FSSpec spec;
        std::memcpy(&spec, *dataRef, sizeof spec);
        // The bytes come from the caller's handle and may lack a terminator, so the last one is
        // forced to zero before the path is read as a string.
        spec.nativePath[kNativePathCapacity - 1] = '\0';
        const import::FormatContextPtr input = import::OpenMovieInput(OpenablePath(spec));
        if (input == nullptr) return cantFindHandler;
        if ((flags & kGetMovieImporterDontConsiderGraphicsImporters) != 0 && import::IsLoneStillImage(*input)) {
            return cantFindHandler;
        }
        *importer = kMovieImporter;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

void GetMovieBox(Movie movie, Rect* box) {
    if (box == nullptr) return;
    *box = Rect{0, 0, 0, 0};
    if (movie == nullptr) return;
    // The bounding box of every enabled track's rectangle under its matrix,
    // placed at the origin, as the offscreen it is drawn into will be.
    double right = 0;
    double bottom = 0;
    // Only sizes are compared; the offsets in m[6] and m[7] are not read. A 1920x1080 track turned
    // by 90 degrees has a = d = 0 and b, c = 1, -1, giving right = 1080 and bottom = 1920.
    for (const auto& track : movie->tracks) {
        if (!track->enabled || track->width <= 0 || track->height <= 0) continue;
        // Used for tracks that have no imported record, such as those of a movie being written.
        const int32_t identity[9] = {fixed1, 0, 0, 0, fixed1, 0, 0, 0, 0x40000000};
        const int32_t* m = identity;
        if (movie->imported != nullptr) {
            if (const import::ImportedTrack* imported = movie->imported->Find(track.get())) m = imported->matrix;
        }
        const double w = track->width / 65536.0;
        const double h = track->height / 65536.0;
        const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
        right = std::max(right, std::abs(a * w) + std::abs(c * h));
        bottom = std::max(bottom, std::abs(b * w) + std::abs(d * h));
    }
    // Rect holds 16-bit values, so anything beyond 32767 is held there instead of wrapping
    // negative.
    box->right = int16_t(std::clamp(std::lround(right), 0L, 32767L));
    box->bottom = int16_t(std::clamp(std::lround(bottom), 0L, 32767L));
}

TimeScale GetMovieTimeScale(Movie movie) { return movie == nullptr ? 0 : movie->timeScale; }

Track GetMovieIndTrackType(Movie movie, int32_t index, OSType trackType, int32_t flags) {
    if (movie == nullptr || index < 1) return nullptr;
    OSType wanted = trackType;
    if ((flags & movieTrackCharacteristic) != 0) {
        if (trackType == VisualMediaCharacteristic) {
            wanted = VideoMediaType;
        } else if (trackType == AudioMediaCharacteristic) {
            wanted = SoundMediaType;
        } else {
            return nullptr;
        }
    }
    // Only tracks that pass both tests are counted. With a sound track, a disabled video track and
    // an enabled one, index 1 for enabled video gives the third track.
    int32_t seen = 0;
    for (const auto& track : movie->tracks) {
        if (track->media == nullptr || track->media->mediaType != wanted) continue;
        if ((flags & movieTrackEnabledOnly) != 0 && !track->enabled) continue;
        if (++seen == index) return track.get();
    }
    return nullptr;
}

}  // namespace kest::engine
