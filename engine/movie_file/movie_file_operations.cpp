#include "engine/movie_file/movie_file_operations.h"

#include <algorithm>
#include <limits>

#include "engine/files/native_path.h"
#include "engine/memory/handles.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie/sample_description_records.h"
#include "engine/movie_file/open_movie_files.h"

namespace kest::engine {
namespace {

using movie_file::MovieFileWriter;

// The index (1-based) of the media's description equal to `wanted`, adding it
// when there is none yet.
uint32_t DescriptionIndex(MediaRecord& media, movie::SampleDescription&& wanted) {
    const auto& held = media.descriptions;
    const auto found = std::find_if(held.begin(), held.end(),
                                    [&](const auto& d) { return d.record == wanted.record; });
    if (found != held.end()) return uint32_t(found - held.begin()) + 1;
    media.descriptions.push_back(std::move(wanted));
    return uint32_t(media.descriptions.size());
}

OSErr CheckSampleData(Handle dataIn, int32_t inOffset, uint32_t size) {
    if (dataIn == nullptr || *dataIn == nullptr || inOffset < 0) return paramErr;
    if (uint64_t(inOffset) + size > uint64_t(GetHandleSize(dataIn))) return paramErr;
    return noErr;
}

}  // namespace

OSErr CreateMovieFile(const FSSpec* file, OSType, ScriptCode, int32_t createFlags, int16_t* resRefNum,
                      Movie* newMovie) {
    if (resRefNum != nullptr) *resRefNum = 0;
    if (newMovie != nullptr) *newMovie = nullptr;
    if (file == nullptr || resRefNum == nullptr || newMovie == nullptr) return paramErr;
    try {
        const std::string path = OpenablePath(*file);
        if (path.empty()) return bdNamErr;
        std::unique_ptr<MovieRecord> movie(NewEmptyMovie());
        if (movie == nullptr) return memFullErr;

        std::unique_ptr<MovieFileWriter> writer;
        const bool replace = (createFlags & createMovieFileDeleteCurFile) != 0;
        if (const OSErr err = MovieFileWriter::Create(path, replace, &writer); err != noErr) return err;
        const int16_t refNum = movie_file::RegisterOpenFile(writer);
        if (refNum == 0) {
            writer->Discard();
            return ioErr;  // every reference number is in use
        }
        movie->dataFile = refNum;
        *resRefNum = refNum;
        *newMovie = movie.release();
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr AddMediaSample(Media media, Handle dataIn, int32_t inOffset, uint32_t size,
                     TimeValue durationPerSample, SampleDescriptionHandle description,
                     int32_t numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime) {
    if (media == nullptr || media->track == nullptr || media->track->movie == nullptr) return invalidMedia;
    if (numberOfSamples < 0 || durationPerSample < 0) return paramErr;
    const uint32_t count = uint32_t(numberOfSamples);
    const TimeValue startTime = GetMediaDuration(media);
    if (count == 0) {
        if (size != 0) return paramErr;
        if (sampleTime != nullptr) *sampleTime = startTime;
        return noErr;
    }
    if (size % count != 0) return paramErr;
    if (uint64_t(media->samples.SampleCount()) + count > std::numeric_limits<uint32_t>::max()) return paramErr;
    if (const OSErr err = CheckSampleData(dataIn, inOffset, size); err != noErr) return err;

    MovieFileWriter* writer = movie_file::FindOpenFile(media->track->movie->dataFile);
    if (writer == nullptr) return fnOpnErr;
    try {
        movie::SampleDescription taken;
        if (description != nullptr) {
            if (OSErr err = movie::TakeSampleDescription(media->mediaType, description, &taken); err != noErr) {
                return err;
            }
        } else if (media->descriptions.empty()) {
            return paramErr;  // nothing says what the bytes are
        } else {
            taken = media->descriptions.back();
        }
        // Room for a new description before the bytes go out, so a sample in
        // the file is always one the media knows.
        media->descriptions.reserve(media->descriptions.size() + 1);

        movie_file::Placement placement;
        if (OSErr err = writer->LandSamples(*media, *dataIn + inOffset, size, &placement); err != noErr) {
            return err;
        }
        const uint32_t descriptionIndex = DescriptionIndex(*media, std::move(taken));
        const bool sync = (sampleFlags & mediaSampleNotSync) == 0;
        media->samples.Append(count, size / count, uint32_t(durationPerSample), sync, descriptionIndex,
                              placement.offset, placement.continuesChunk);
        if (sampleTime != nullptr) *sampleTime = startTime;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr AddMovieResource(Movie movie, int16_t resRefNum, int16_t* resId, ConstStr255Param) {
    if (movie == nullptr) return invalidMovie;
    MovieFileWriter* writer = movie_file::FindOpenFile(resRefNum);
    if (writer == nullptr) return fnOpnErr;
    // Chunk offsets point into the movie's own file; a movie atom anywhere
    // else would point at nothing.
    if (resRefNum != movie->dataFile) return paramErr;
    try {
        movie->modificationTime = movie::CurrentMacTime();
        if (const OSErr err = writer->WriteMovie(*movie); err != noErr) return err;
        if (resId != nullptr) *resId = movieInDataForkResID;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr CloseMovieFile(int16_t resRefNum) {
    const std::unique_ptr<MovieFileWriter> writer = movie_file::UnregisterOpenFile(resRefNum);
    if (writer == nullptr) return movie_file::UnregisterReadOnlyFile(resRefNum) ? noErr : fnOpnErr;
    return writer->Close();
}

}  // namespace kest::engine
