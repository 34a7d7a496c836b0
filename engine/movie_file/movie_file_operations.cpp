#include "engine/movie_file/movie_file_operations.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>

#include "engine/files/native_path.h"
#include "engine/memory/handles.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie/sample_description_records.h"
#include "engine/movie_file/open_movie_files.h"
#include "engine/samples/samples_in_making.h"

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

namespace {

// Puts the bytes in the file and enters the samples in the media.
OSErr FileSamples(Media media, const void* bytes, uint32_t size, uint32_t count, TimeValue duration,
                  movie::SampleDescription taken, int16_t sampleFlags) {
    MovieFileWriter* writer = movie_file::FindOpenFile(media->track->movie->dataFile);
    if (writer == nullptr) return fnOpnErr;
    // Room for a new description before the bytes go out, so a sample in
    // the file is always one the media knows.
    media->descriptions.reserve(media->descriptions.size() + 1);
    movie_file::Placement placement;
    if (OSErr err = writer->LandSamples(*media, bytes, size, &placement); err != noErr) return err;
    const uint32_t descriptionIndex = DescriptionIndex(*media, std::move(taken));
    const bool sync = (sampleFlags & mediaSampleNotSync) == 0;
    media->samples.Append(count, size / count, uint32_t(duration), sync, descriptionIndex, placement.offset,
                          placement.continuesChunk);
    return noErr;
}

// Samples the compressor is still making, in the order they were added. They
// land in the file in that order as they are made; anything that reads a
// media's samples or finishes a movie lands the rest first.
struct PendingSample {
    Media media;
    SampleInMaking sample;
    TimeValue duration;
    movie::SampleDescription description;
};

struct PendingSamples {
    std::deque<PendingSample> queue;
    OSErr failure = noErr;  // the first sample that could not be made or filed
};

PendingSamples& ThePending() {
    static PendingSamples pending;
    return pending;
}

void LandFront(PendingSamples& pending) {
    PendingSample front = std::move(pending.queue.front());
    pending.queue.pop_front();
    MadeSample made = front.sample.get();
    OSErr err = made.result;
    if (err == noErr && made.bytes.empty()) err = paramErr;
    if (err == noErr) {
        try {
            err = FileSamples(front.media, made.bytes.data(), uint32_t(made.bytes.size()), 1, front.duration,
                              std::move(front.description), made.sync ? 0 : mediaSampleNotSync);
        } catch (...) {
            err = memFullErr;
        }
    }
    if (err != noErr && pending.failure == noErr) pending.failure = err;
}

// Lands the samples at the front of the queue that are made already, or all of them.
void Land(bool all) {
    PendingSamples& pending = ThePending();
    while (!pending.queue.empty() &&
           (all || pending.queue.front().sample.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        LandFront(pending);
    }
}

OSErr TakeFailure() {
    const OSErr failure = ThePending().failure;
    ThePending().failure = noErr;
    return failure;
}

}  // namespace

void LandSamplesInMaking() { Land(true); }

OSErr AddMediaSample(Media media, Handle dataIn, int32_t inOffset, uint32_t size,
                     TimeValue durationPerSample, SampleDescriptionHandle description,
                     int32_t numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime) {
    if (media == nullptr || media->track == nullptr || media->track->movie == nullptr) return invalidMedia;
    if (numberOfSamples < 0 || durationPerSample < 0) return paramErr;
    std::optional<SampleInMaking> inMaking = TakeSampleInMaking(dataIn);
    // Anything not in the making goes after what is, so the file keeps the order of the calls.
    Land(!inMaking.has_value());
    if (const OSErr failure = TakeFailure(); failure != noErr) return failure;

    const uint32_t count = uint32_t(numberOfSamples);
    int64_t pendingDuration = 0;
    for (const PendingSample& pending : ThePending().queue) {
        if (pending.media == media) pendingDuration += pending.duration;
    }
    const auto startTime = TimeValue(std::min<int64_t>(media->samples.Duration() + pendingDuration,
                                                       std::numeric_limits<TimeValue>::max()));
    if (count == 0) {
        if (size != 0) return paramErr;
        if (sampleTime != nullptr) *sampleTime = startTime;
        return noErr;
    }
    if (size % count != 0) return paramErr;
    if (uint64_t(media->samples.SampleCount()) + count > std::numeric_limits<uint32_t>::max()) return paramErr;
    if (const OSErr err = CheckSampleData(dataIn, inOffset, size); err != noErr) return err;
    if (movie_file::FindOpenFile(media->track->movie->dataFile) == nullptr) return fnOpnErr;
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
        if (inMaking) {
            // One sample still being made: its own bytes and sync flag replace the placeholders.
            if (count != 1) return paramErr;
            ThePending().queue.push_back(PendingSample{media, std::move(*inMaking), durationPerSample, std::move(taken)});
            if (sampleTime != nullptr) *sampleTime = startTime;
            return noErr;
        }
        if (OSErr err = FileSamples(media, *dataIn + inOffset, size, count, durationPerSample, std::move(taken),
                                    sampleFlags);
            err != noErr) {
            return err;
        }
        if (sampleTime != nullptr) *sampleTime = startTime;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr AddMovieResource(Movie movie, int16_t resRefNum, int16_t* resId, ConstStr255Param) {
    if (movie == nullptr) return invalidMovie;
    LandSamplesInMaking();
    if (const OSErr failure = TakeFailure(); failure != noErr) return failure;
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
    LandSamplesInMaking();
    const std::unique_ptr<MovieFileWriter> writer = movie_file::UnregisterOpenFile(resRefNum);
    if (writer == nullptr) return fnOpnErr;
    return writer->Close();
}

}  // namespace kest::engine
