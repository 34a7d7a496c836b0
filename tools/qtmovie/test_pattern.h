// A moving test pattern and a tone, for trying the library without inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "images.h"

namespace qtmovie {

// Colour bars that slide one step a frame, a gradient with alpha along the
// bottom, and the frame's index as large blocks at the top left.
void DrawTestPattern(Image& image, int64_t frameIndex);

// A 440 Hz sine, 16-bit stereo, `frames` sample frames from sample frame `from`.
std::vector<uint8_t> Tone(int32_t sampleRate, int64_t from, int64_t frames);

}  // namespace qtmovie
