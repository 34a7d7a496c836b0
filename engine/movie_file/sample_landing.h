// Getting a movie's samples into its file in the order they were given,
// while some of them are still being made elsewhere.
//
// A sample whose bytes are at hand, with nothing waiting before it, lands at
// once. Anything else joins the movie's queue of unlanded samples, entered in
// its media's timing already; the front of the queue lands as soon as its
// bytes are ready. A sample that cannot be made or written fails its media
// (and the file): later samples of that media are dropped, not entered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/movie/movie_records.h"
#include "engine/movie_file/movie_file_writer.h"

namespace kest::engine::movie_file {

// What the caller waits for: nothing (land what is ready), the queue to be
// back within its bounds, or every sample to be in the file.
enum class Landing { kReadyOnly, kWithinBounds, kAll };

void LandUnlandedSamples(MovieRecord& movie, MovieFileWriter& writer, Landing wait);

// Writes the bytes of `count` equal samples and enters them in the media, a
// chunk at a time. A chunk whose write fails is not entered, and the error
// fails the media.
// Bytes that `keepAlive` keeps in place are written from there, later.
OSErr LandSamplesNow(MediaRecord& media, MovieFileWriter& writer, const uint8_t* bytes, size_t size,
                     uint32_t count, uint32_t durationPerSample, uint32_t descriptionIndex, bool sync,
                     std::shared_ptr<const void> keepAlive = {});

// About how many bytes the movie's unlanded samples will put in the file:
// those at hand exactly, those still being made as many as the samples of
// their media so far on average.
uint64_t UnlandedBytes(const MovieRecord& movie);
// The bytes `count` samples of the media still to be made will take, by the same average.
uint64_t ExpectedBytes(const MediaRecord& media, uint32_t count);

// Fails the media (keeping its first failure) and tells the file.
void FailMedia(MediaRecord& media, MovieFileWriter* writer, OSErr error);

// The first failure among the movie's media, noErr when there is none.
OSErr FirstMediaFailure(const MovieRecord& movie);

}  // namespace kest::engine::movie_file
