// Opening a file with libavformat the way the importer and the renderer both
// need it: owned, with QuickTime files left unedited (the importer applies
// their edit lists itself, as QuickTime does), and refused when what opened
// is not a movie.
#pragma once

#include <memory>
#include <string>

#include "engine/ffmpeg/holders.h"
#include "engine/files/source_file.h"

namespace kest::engine::import {

using av::FormatContextPtr;

// The QuickTime family (mov, mp4, m4v, 3gp, ...): libavformat's one demuxer for them.
bool IsQuickTimeLayout(const AVFormatContext& context);

// A raw elementary stream (H.264, HEVC, MPEG-4, MPEG-2, VC-1 ...): packets
// the parser cuts from the bitstream, with no timestamps of the file's own
// and no index to seek by.
bool IsElementaryStream(const AVFormatContext& context);

// Opens the file; null for anything that fails or is not a movie (no
// picture or sound stream, a text file, a folder). Streams are looked at
// (avformat_find_stream_info, which decodes a little) only outside the
// QuickTime family, whose sample descriptions say all a decoder needs.
// Each input reads the file at a place of its own.
FormatContextPtr OpenMovieInput(const std::shared_ptr<const SourceFile>& file);
// The same for the file at a path.
FormatContextPtr OpenMovieInput(const std::string& path);

// Whether what opened is only a still picture (an image demuxer or a single
// frame of a picture codec), which QuickTime hands to a graphics importer.
bool IsLoneStillImage(const AVFormatContext& context);

}  // namespace kest::engine::import
