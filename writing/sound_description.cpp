/*
 * Builds the description that tells the sound medium how to read the host's uncompressed samples,
 * and reads a time scale back out of such a description. The sample rate alone picks the layout:
 * version 1 keeps it as 16.16 fixed point, version 2 as a double. Both builders fill a cleared
 * handle, so fields they don't set stay zero, and return null when it can't be allocated;
 * otherwise the handle passes to the caller.
 */
#include "writing/sound_description.h"

#include <cmath>
#include <cstring>

#include "quicktime/operations.h"

namespace {

// wave { frma <format>, enda 1 (little-endian), terminator }: the samples'
// byte order for the 24- and 32-bit formats, which are big-endian without it.
constexpr size_t kWaveExtensionSize = 8 + 12 + 10 + 8;

void PutBigEndian32(unsigned char* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Writes exactly kWaveExtensionSize bytes at the given address. Atom sizes count their own 8-byte
// header: frma fills bytes 8 to 19, enda 20 to 29 and the terminator 30 to 37, 38 in all. A change
// to one atom must also change the offsets after it and the constant.
void WriteLittleEndianWaveExtension(unsigned char* at, OSType format) {
    PutBigEndian32(at, kWaveExtensionSize);
    PutBigEndian32(at + 4, FourCC("wave"));
    PutBigEndian32(at + 8, 12);
    PutBigEndian32(at + 12, FourCC("frma"));
    PutBigEndian32(at + 16, format);
    PutBigEndian32(at + 20, 10);
    PutBigEndian32(at + 24, FourCC("enda"));
    at[28] = 0;
    at[29] = 1;
    PutBigEndian32(at + 30, 8);
    PutBigEndian32(at + 34, 0);
}

OSType Version1Format(int32_t bitsPerSample) {
    switch (bitsPerSample) {
        case 16: return FourCC("sowt");
        case 24: return FourCC("in24");
        case 32: return FourCC("in32");
        default: return FourCC("raw ");  // 8-bit offset binary
    }
}

SoundDescriptionHandle NewVersion1Description(int32_t channels, int32_t sampleRate, int32_t bitsPerSample) {
    const OSType format = Version1Format(bitsPerSample);
    const bool needsByteOrder = bitsPerSample == 24 || bitsPerSample == 32;
    // The extension lies directly behind the struct in the same handle, so descSize has to cover
    // both.
    const int32_t size = int32_t(sizeof(SoundDescription) + (needsByteOrder ? kWaveExtensionSize : 0));
    auto description = reinterpret_cast<SoundDescriptionHandle>(NewHandleClear(size));
    if (description == nullptr) return nullptr;
    SoundDescription* d = *description;
    d->descSize = size;
    d->dataFormat = format;
    d->dataRefIndex = 1;
    d->version = 1;
    d->numChannels = int16_t(channels);
    d->sampleSize = int16_t(bitsPerSample);
    // 16.16 fixed point leaves 16 bits for whole hertz: 44100 becomes 0xAC440000, while 96000
    // would wrap to 30464.
    d->sampleRate = uint32_t(sampleRate) << 16;
    // Uncompressed sound: every sample is a packet of its own.
    const int32_t bytesPerSample = bitsPerSample / 8;
    d->samplesPerPacket = 1;
    d->bytesPerPacket = bytesPerSample;
    // Stereo at 24 bits gives 2 × 3 = 6, the same frame size by which SaveAudio cuts the host's
    // bytes.
    d->bytesPerFrame = channels * bytesPerSample;
    d->bytesPerSample = bytesPerSample;
    if (needsByteOrder) {
        WriteLittleEndianWaveExtension(reinterpret_cast<unsigned char*>(d) + sizeof(SoundDescription), format);
    }
    return description;
}

constexpr uint32_t kLinearPCMFlagSigned = 0x4;
constexpr uint32_t kLinearPCMFlagPacked = 0x8;

SoundDescriptionHandle NewVersion2Description(int32_t channels, int32_t sampleRate, int32_t bitsPerSample) {
    Handle block = NewHandleClear(int32_t(sizeof(SoundDescriptionV2)));
    if (block == nullptr) return nullptr;
    auto* d = reinterpret_cast<SoundDescriptionV2*>(*block);
    d->descSize = int32_t(sizeof(SoundDescriptionV2));
    d->dataFormat = FourCC("lpcm");
    d->dataRefIndex = 1;
    d->version = 2;
    d->always3 = 3;
    d->always16 = 16;
    d->alwaysMinus2 = -2;
    d->always0 = 0;
    d->always65536 = 0x10000;
    d->sizeOfStructOnly = uint32_t(sizeof(SoundDescriptionV2));
    d->audioSampleRate = double(sampleRate);
    d->numAudioChannels = uint32_t(channels);
    d->always7F000000 = 0x7F000000;
    d->constBitsPerChannel = uint32_t(bitsPerSample);
    // Little-endian (no big-endian flag); 8-bit samples are offset binary, as the host's are.
    d->formatSpecificFlags = kLinearPCMFlagPacked | (bitsPerSample == 8 ? 0 : kLinearPCMFlagSigned);
    d->constBytesPerAudioPacket = uint32_t(channels * bitsPerSample / 8);
    d->constLPCMFramesPerAudioPacket = 1;
    return reinterpret_cast<SoundDescriptionHandle>(block);
}

}  // namespace

SoundDescriptionHandle NewSoundDescription(int32_t channels, int32_t sampleRate, int32_t bitsPerSample) {
    if (sampleRate > kLargestVersion1Rate) return NewVersion2Description(channels, sampleRate, bitsPerSample);
    return NewVersion1Description(channels, sampleRate, bitsPerSample);
}

// Gives whole units per second, dropping any fraction, or 0 when no usable rate can be read.
TimeScale SoundTimeScale(SoundDescriptionHandle description) {
    const int32_t size = GetHandleSize(reinterpret_cast<Handle>(description));
    // The fixed-point rate ends at byte 36, so a shorter handle doesn't hold it.
    if (size < 36) return 0;
    const SoundDescription* d = *description;
    if (d->version == 2 && size >= int32_t(sizeof(SoundDescriptionV2))) {
        const double rate = reinterpret_cast<const SoundDescriptionV2*>(d)->audioSampleRate;
        // The range check comes before the cast because converting a NaN or a value beyond 32 bits
        // to an integer is undefined.
        return std::isfinite(rate) && rate >= 1.0 && rate < 2147483648.0 ? TimeScale(rate) : 0;
    }
    return TimeScale(d->sampleRate >> 16);
}
