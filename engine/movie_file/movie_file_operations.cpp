#include "engine/movie_file/movie_file_operations.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "engine/files/native_path.h"
#include "engine/memory/handles.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie/sample_description_records.h"
#include "engine/movie_file/open_movie_files.h"
#include "engine/movie_file/sample_landing.h"
#include "engine/samples/samples_in_making.h"

namespace kest::engine {
namespace {

using movie_file::MovieFileWriter;

// The index (1-based) of the media's description equal to `wanted`, adding a
// copy of it when there is none yet.
uint32_t DescriptionIndex(MediaRecord& media, std::span<const uint8_t> wanted) {
    const auto& held = media.descriptions;
    const auto found = std::find_if(held.begin(), held.end(), [&](const auto& d) {
        return std::equal(d.record.begin(), d.record.end(), wanted.begin(), wanted.end());
    });
    if (found != held.end()) return uint32_t(found - held.begin()) + 1;
    media.descriptions.push_back(movie::SampleDescription{{wanted.begin(), wanted.end()}});
    return uint32_t(media.descriptions.size());
}

// The description the samples are of: the one handed over, else the last one given.
OSErr DescriptionIndexFor(MediaRecord& media, SampleDescriptionHandle description, uint32_t* index) {
    if (description == nullptr) {
        if (media.descriptions.empty()) return paramErr;  // nothing says what the bytes are
        *index = uint32_t(media.descriptions.size());
        return noErr;
    }
    std::span<const uint8_t> wanted;
    if (const OSErr err = movie::ViewSampleDescription(media.mediaType, description, &wanted); err != noErr) {
        return err;
    }
    *index = DescriptionIndex(media, wanted);
    return noErr;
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

        // Two movies written into one file would destroy each other: the second is refused.
        if (movie_file::IsBeingWritten(path)) return dupFNErr;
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
    // The mark comes off first, whatever happens next: a handle is marked for one call.
    uint64_t maker = 0;
    std::optional<SampleInMaking> making = dataIn != nullptr ? TakeSampleInMaking(dataIn, &maker) : std::nullopt;
    if (media == nullptr || media->track == nullptr || media->track->movie == nullptr) return invalidMedia;
    if (media->failure != noErr) return media->failure;
    if (numberOfSamples < 0 || durationPerSample < 0) return paramErr;
    const uint32_t count = uint32_t(numberOfSamples);
    const TimeValue startTime = GetMediaDuration(media);
    if (count == 0) {
        if (size != 0 || making) return paramErr;
        if (sampleTime != nullptr) *sampleTime = startTime;
        return noErr;
    }
    if (uint64_t(media->SampleCount()) + count > std::numeric_limits<uint32_t>::max()) return paramErr;
    // The size handed over with a sample in making stands in for the size to come.
    if (!making) {
        if (size % count != 0) return paramErr;
        if (const OSErr err = CheckSampleData(dataIn, inOffset, size); err != noErr) return err;
    }

    MovieRecord& movie = *media->track->movie;
    MovieFileWriter* writer = movie_file::FindOpenFile(movie.dataFile);
    if (writer == nullptr) return fnOpnErr;
    try {
        uint32_t descriptionIndex = 0;
        if (const OSErr err = DescriptionIndexFor(*media, description, &descriptionIndex); err != noErr) {
            return err;
        }
        // What is handed over must find room beside everything on its way to the disk already.
        const uint64_t coming = making ? movie_file::ExpectedBytes(*media, count) : size;
        if (const OSErr err = writer->CheckRoom(movie_file::UnlandedBytes(movie) + coming); err != noErr) {
            return err;
        }
        const bool sync = (sampleFlags & mediaSampleNotSync) == 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(*dataIn) + (making ? 0 : inOffset);
        if (!making && movie.unlanded.empty()) {
            const OSErr err = movie_file::LandSamplesNow(*media, *writer, bytes, size, count,
                                                         uint32_t(durationPerSample), descriptionIndex, sync);
            if (err != noErr) return err;
        } else {
            samples::UnlandedSamples waiting{media, count, uint32_t(durationPerSample), descriptionIndex, sync,
                                             std::move(making), {}, maker};
            if (!waiting.making) waiting.bytes.assign(bytes, bytes + size);
            movie.unlanded.push_back(std::move(waiting));
            media->unlandedCount += count;
            media->unlandedDuration += int64_t(count) * durationPerSample;
            movie_file::LandUnlandedSamples(movie, *writer, movie_file::Landing::kWithinBounds);
            if (media->failure != noErr) return media->failure;
        }
        if (const OSErr err = writer->HandedOver(*media); err != noErr) {
            movie_file::FailMedia(*media, writer, err);
            return err;
        }
        if (sampleTime != nullptr) *sampleTime = startTime;
        return noErr;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return ioErr;
    }
}

OSErr EndMediaEdits(Media media) {
    if (media == nullptr) return invalidMedia;
    media->editing = false;
    MovieRecord* movie = media->track != nullptr ? media->track->movie : nullptr;
    if (movie == nullptr) return media->failure;
    // The file keeps the order of the calls, so every sample before this
    // media's last one lands first, whatever its media.
    MovieFileWriter* writer = movie_file::FindOpenFile(movie->dataFile);
    if (writer != nullptr) {
        movie_file::LandUnlandedSamples(*movie, *writer, movie_file::Landing::kAll);
    } else if (!movie->unlanded.empty()) {
        // The file was closed under them: they can never land.
        for (const auto& waiting : movie->unlanded) movie_file::FailMedia(*waiting.media, nullptr, fnOpnErr);
        for (const auto& track : movie->tracks) {
            if (track->media == nullptr) continue;
            track->media->unlandedCount = 0;
            track->media->unlandedDuration = 0;
        }
        movie->unlanded.clear();
    }
    return media->failure;
}

OSErr AddMovieResource(Movie movie, int16_t resRefNum, int16_t* resId, ConstStr255Param) {
    if (movie == nullptr) return invalidMovie;
    MovieFileWriter* writer = movie_file::FindOpenFile(resRefNum);
    if (writer == nullptr) return fnOpnErr;
    // Chunk offsets point into the movie's own file; a movie atom anywhere
    // else would point at nothing.
    if (resRefNum != movie->dataFile) return paramErr;
    try {
        movie_file::LandUnlandedSamples(*movie, *writer, movie_file::Landing::kAll);
        movie->modificationTime = movie::CurrentMacTime();
        // A media that failed is still written with the samples it has, so
        // the file opens; the caller hears of the failure all the same.
        if (const OSErr err = writer->WriteMovie(*movie); err != noErr) return err;
        if (const OSErr failure = movie_file::FirstMediaFailure(*movie); failure != noErr) return failure;
        if (resId != nullptr) *resId = movieInDataForkResID;
        return noErr;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return ioErr;
    }
}

OSErr CloseMovieFile(int16_t resRefNum) {
    const std::unique_ptr<MovieFileWriter> writer = movie_file::UnregisterOpenFile(resRefNum);
    if (writer == nullptr) return movie_file::UnregisterReadOnlyFile(resRefNum) ? noErr : fnOpnErr;
    return writer->Close();
}

}  // namespace kest::engine
