// Uncompressed sound as sample descriptions say it and as libavcodec names
// it: which PCM layout a description's bytes are in, and a description that
// says truly what bytes of a given layout are.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

#include "engine/movie/movie_records.h"

namespace kest::engine::sound {

// What a sound description says of its sound, whatever its version.
struct SoundFacts {
    OSType format = 0;
    int channels = 0;
    int bits = 0;          // bits per sample of one channel (0 when compressed)
    double rate = 0;
    bool littleEndian = false;  // an `enda` atom of value 1 among the extensions
    uint32_t lpcmFlags = 0;     // version 2 only
    int version = 0;
};

// False for a record too short for its version.
bool ReadSoundFacts(const movie::SampleDescription& description, SoundFacts* facts);

// The PCM codec that the description's bytes are, read as FFmpeg reads them;
// AV_CODEC_ID_NONE for compressed sound or a layout we do not know.
AVCodecID PcmCodecOf(const SoundFacts& facts);

// A description of sound in `codec` (a PCM codec): 'raw ' for unsigned 8 bit,
// 'twos' / 'sowt' for 16 bits and signed 8 bits, 'in24' / 'in32' / 'fl32' /
// 'fl64' with an `enda` atom when little-endian; above 65535 Hz a version-2
// 'lpcm' one with its layout in the flags. Empty for a codec that is not PCM.
movie::SampleDescription PcmDescription(AVCodecID codec, int channels, int rate);

// Whether libavcodec's PCM encoder and decoder of this codec exist and
// round-trip its samples: the layouts we write.
bool IsWritablePcm(AVCodecID codec);

}  // namespace kest::engine::sound
