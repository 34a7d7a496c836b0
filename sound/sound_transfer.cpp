/*
 * Moves sound in and out of a movie context by way of QuickTime's toolbox. ReadAudio opens a
 * second movie, picks its sound track, and has CopySound build a matching track in the context's
 * movie, closing the source again whatever came of it. WriteAudio goes the other way, handing the
 * context's sound track to a WAVE exporter. The two meet in the context's sound fields, which
 * CopySound fills only once everything has worked.
 */
#include "sound/sound_transfer.h"

#include "quicktime/operations.h"
#include "writing/sound_description.h"

namespace {

// The source movie, open for the length of one call.
struct SourceMovie {
    int16_t refNum = 0;
    Movie movie = nullptr;
};

bool OpenSource(const char* path, SourceMovie* source) {
    FSSpec spec;
    NativePathNameToFSSpec(path, &spec, 0);
    if (OpenMovieFile(&spec, &source->refNum, fsRdPerm) != noErr) return false;
    if (NewMovieFromFile(&source->movie, source->refNum, nullptr, nullptr, newMovieActive, nullptr) != noErr) {
        // On false the caller never reaches CloseSource, so the file opened above must be closed
        // here.
        CloseMovieFile(source->refNum);
        return false;
    }
    return true;
}

void CloseSource(const SourceMovie& source) {
    DisposeMovie(source.movie);
    CloseMovieFile(source.refNum);
}

// Copies the source's sound into a new track of the movie. The segment's
// length is the source track's, in the source movie's time scale, which is
// what a track segment is measured in.
bool CopySound(QTMovieContext* context, Track sourceTrack) {
    Media sourceMedia = GetTrackMedia(sourceTrack);
    const TimeValue length = GetTrackDuration(sourceTrack);
    auto description = reinterpret_cast<SoundDescriptionHandle>(NewHandle(0));
    if (description == nullptr) return false;
    GetMediaSampleDescription(sourceMedia, 1, reinterpret_cast<Handle>(description));
    const TimeScale timeScale = SoundTimeScale(description);
    // Refused before any track is made, so the description is all there is to free.
    if (timeScale <= 0) {
        DisposeHandle(reinterpret_cast<Handle>(description));
        return false;
    }
    Track track = NewMovieTrack(context->movie, 0, 0, kFullVolume);
    Media media = track != nullptr ? NewTrackMedia(track, SoundMediaType, timeScale, nullptr, 0) : nullptr;
    if (media == nullptr || InsertTrackSegment(sourceTrack, track, 0, length, 0) != noErr) {
        // Takes the half-made track out of the movie again; the context's fields have not been set
        // yet.
        if (track != nullptr) DisposeMovieTrack(track);
        DisposeHandle(reinterpret_cast<Handle>(description));
        return false;
    }
    // The context now holds the handle, so it is not disposed here; being non-null, it also makes
    // a second ReadAudio return 0.
    context->soundDesc = description;
    context->soundTrack = track;
    context->soundMedia = media;
    return true;
}

}  // namespace

int32_t ReadAudio(QTMovieContext* context, const char* sourcePath) {
    if (!IsWritingContext(context) || sourcePath == nullptr) return 0;
    if (context->soundDesc != nullptr) return 0;
    SourceMovie source;
    if (!OpenSource(sourcePath, &source)) return 0;
    Track sourceTrack = GetMovieIndTrackType(source.movie, 1, AudioMediaCharacteristic,
                                             kEnabledTrackOfCharacteristic);
    const bool copied = sourceTrack != nullptr && CopySound(context, sourceTrack);
    // Comes after the copy, because sourceTrack belongs to the source movie and goes with it.
    CloseSource(source);
    return copied ? 1 : 0;
}

int32_t WriteAudio(QTMovieContext* context, const char* wavePath) {
    if (!IsOpenContext(context) || wavePath == nullptr) return 0;
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, kQTFileTypeWave);
    if (exporter == nullptr) return 0;
    // A null track would tell ConvertMovieToFile to convert the whole movie.
    if (context->soundTrack == nullptr) {
        CloseComponent(exporter);
        return 0;
    }
    FSSpec spec;
    NativePathNameToFSSpec(wavePath, &spec, 0);
    // Must come before the conversion, which is given this same exporter and takes the output
    // sound format from it.
    MovieExportSetSampleDescription(exporter, context->exportDesc, SoundMediaType);
    const OSErr result = ConvertMovieToFile(context->movie, context->soundTrack, &spec, kQTFileTypeWave,
                                            kMovieCreator, smSystemScript, nullptr, 0, exporter);
    CloseComponent(exporter);
    return result == noErr ? 1 : 0;
}
