// The MPEG-4 elementary stream descriptor (`esds`) of an 'mp4a' sound
// description: which codec the stream is and the configuration its decoder
// needs (for AAC, the AudioSpecificConfig). Read from the description's
// extension atoms, directly or inside its `wave` atom.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/movie/movie_records.h"

namespace kest::engine::sound {

struct StreamConfig {
    uint8_t objectType = 0;            // 0x40: MPEG-4 audio (AAC); 0x66–0x68: MPEG-2 AAC
    std::vector<uint8_t> decoderInfo;  // the decoder specific info, as stored
};

// Nothing when the description carries no well-formed `esds`.
std::optional<StreamConfig> ReadStreamConfig(const movie::SampleDescription& description);

bool IsAac(const StreamConfig& config);

}  // namespace kest::engine::sound
