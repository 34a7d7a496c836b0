// Sound for a new movie from any file FFmpeg decodes: integer PCM WAVE files
// as they are, anything else decoded to 16-bit (24-bit and deeper sources to
// 32-bit) interleaved PCM at its own rate and channels.
#pragma once

#include <string>

#include "wave_file.h"

namespace qtmovie {

bool ReadSoundFile(const std::string& path, WaveSound& sound, std::string& error);

}  // namespace qtmovie
