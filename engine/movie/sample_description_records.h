// QuickTime's sample description records as they arrive in handles: which
// layout a media type's record has, and how many bytes the record itself
// takes before its extension atoms.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "engine/movie/movie_records.h"
#include "quicktime/types.h"

namespace kest::engine::movie {

// The fixed part of a record: 86 for an ImageDescription; 36, 52 or 72 for a
// sound description of version 0, 1 or 2; 0 for a layout we do not know.
size_t RecordSizeOf(OSType mediaType, const std::vector<uint8_t>& record);

// Takes the description out of a handle for a media of the given type: the
// bytes its size field counts, which must hold the whole record and fit the
// handle. paramErr (badImageDescription for video) when they do not.
OSErr TakeSampleDescription(OSType mediaType, Handle description, SampleDescription* out);
// The same check, without the copy: `out` views the handle's bytes, valid
// while the handle is neither resized nor disposed of.
OSErr ViewSampleDescription(OSType mediaType, Handle description, std::span<const uint8_t>* out);

// A description holding exactly this record, in native order.
template <class Record>
SampleDescription FromRecord(const Record& record) {
    SampleDescription description;
    description.record.resize(sizeof record);
    std::memcpy(description.record.data(), &record, sizeof record);
    return description;
}

// A version-2 sound record with its fixed fields, the format, rate and channel
// count set; the caller adds what the format says of its samples (bits,
// flags, bytes and frames a packet).
SoundDescriptionV2 Version2SoundRecord(OSType format, double sampleRate, uint32_t channels);

}  // namespace kest::engine::movie
