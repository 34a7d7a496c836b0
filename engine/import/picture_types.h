// Which packets of a stream hold B-pictures, for the codecs whose pictures
// are reordered the MPEG way (MPEG-1 and MPEG-2 Video, MPEG-4 Part 2, VC-1):
// there a B-picture is shown as soon as it is decoded and nothing refers to
// it, and each I- or P-picture is shown once the next of them is decoded.
// Where a container gives no presentation times (raw streams, AVI), that is
// what tells the order the pictures are shown in. The codec's own parser
// reads each packet's picture header; nothing is decoded.
#pragma once

#include <memory>

#include "engine/ffmpeg/holders.h"

namespace kest::engine::import {

class PictureTypes {
public:
    // Null for a codec whose order is not told this way (H.264's B-pictures
    // may be referred to; others have none).
    static std::unique_ptr<PictureTypes> For(const AVCodecParameters& parameters);
    ~PictureTypes();
    PictureTypes(const PictureTypes&) = delete;
    PictureTypes& operator=(const PictureTypes&) = delete;

    // Whether the packet, one whole picture as the demuxer gives it, is a B-picture.
    bool IsBidirectional(const AVPacket& packet);

private:
    PictureTypes() = default;
    AVCodecParserContext* parser_ = nullptr;
    av::CodecContextPtr context_;  // the parser reads the stream's headers from it
};

}  // namespace kest::engine::import
