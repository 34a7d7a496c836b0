/*
 * Measures and checks sample descriptions held as raw bytes, and builds version-2 sound records.
 * RecordSize turns a media type, and for sound the version stored in the bytes, into the length of
 * the fixed record, or 0 when it has no layout for them. ViewSampleDescription holds a handle
 * against that length and its own size field; TakeSampleDescription copies the resulting view.
 */
#include "engine/movie/sample_description_records.h"

#include <cstring>

#include "engine/memory/handles.h"

namespace kest::engine::movie {
namespace {

constexpr size_t kSoundVersionOffset = offsetof(SoundDescription, version);

size_t SoundRecordSize(const uint8_t* record, size_t available) {
    // The version takes two bytes, so a shorter buffer gives 0 before the read; memcpy also copes
    // with bytes not aligned for an int16_t.
    if (available < kSoundVersionOffset + 2) return 0;
    int16_t version;
    std::memcpy(&version, record + kSoundVersionOffset, sizeof version);
    switch (version) {
        case 0: return 36;
        case 1: return sizeof(SoundDescription);
        case 2: return sizeof(SoundDescriptionV2);
        default: return 0;
    }
}

size_t RecordSize(OSType mediaType, const uint8_t* record, size_t available) {
    if (mediaType == VideoMediaType) return sizeof(ImageDescription);
    if (mediaType == SoundMediaType) return SoundRecordSize(record, available);
    return 0;
}

}  // namespace

size_t RecordSizeOf(OSType mediaType, const std::vector<uint8_t>& record) {
    return RecordSize(mediaType, record.data(), record.size());
}

OSErr ViewSampleDescription(OSType mediaType, Handle description, std::span<const uint8_t>* out) {
    if (description == nullptr || *description == nullptr || out == nullptr) return paramErr;
    const auto available = size_t(GetHandleSize(description));
    const auto* bytes = reinterpret_cast<const uint8_t*>(*description);
    const OSErr refusal = mediaType == VideoMediaType ? badImageDescription : paramErr;
    const size_t recordSize = RecordSize(mediaType, bytes, available);
    if (recordSize == 0 || available < recordSize) return refusal;
    int32_t declared;
    std::memcpy(&declared, bytes, sizeof declared);
    // The signed test comes first, so a negative size is refused before the cast to size_t. An
    // 86-byte video record in a 100-byte handle passes with a declared 90, and the view leaves out
    // the last 10 bytes.
    if (declared < int32_t(recordSize) || size_t(declared) > available) return refusal;
    *out = std::span<const uint8_t>(bytes, size_t(declared));
    return noErr;
}

OSErr TakeSampleDescription(OSType mediaType, Handle description, SampleDescription* out) {
    if (out == nullptr) return paramErr;
    std::span<const uint8_t> bytes;
    if (const OSErr err = ViewSampleDescription(mediaType, description, &bytes); err != noErr) return err;
    out->record.assign(bytes.begin(), bytes.end());
    return noErr;
}

SoundDescriptionV2 Version2SoundRecord(OSType format, double sampleRate, uint32_t channels) {
    SoundDescriptionV2 record{};
    // The size covers the struct alone; extensions appended later must be added to it, or
    // ViewSampleDescription cuts them off.
    record.descSize = int32_t(sizeof record);
    record.dataFormat = format;
    record.dataRefIndex = 1;
    record.version = 2;
    record.always3 = 3;
    record.always16 = 16;
    record.alwaysMinus2 = -2;
    record.always65536 = 0x10000;
    record.sizeOfStructOnly = sizeof record;
    record.audioSampleRate = sampleRate;
    record.numAudioChannels = channels;
    record.always7F000000 = 0x7F000000;
    return record;
}

}  // namespace kest::engine::movie
