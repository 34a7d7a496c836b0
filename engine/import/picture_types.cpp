/*
 * Tells B-pictures from others by running a codec's libavcodec parser over each packet and reading
 * the picture type it leaves behind. For builds the parser and the context it needs, and
 * IsBidirectional then uses both for each packet, so one object serves one stream.
 */
#include "engine/import/picture_types.h"

namespace kest::engine::import {

std::unique_ptr<PictureTypes> PictureTypes::For(const AVCodecParameters& parameters) {
    switch (parameters.codec_id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_VC1:
        case AV_CODEC_ID_WMV3:
            break;
        default:
            return nullptr;
    }
    std::unique_ptr<PictureTypes> types(new PictureTypes);
    types->parser_ = av_parser_init(parameters.codec_id);
    types->context_.reset(avcodec_alloc_context3(nullptr));
    // On failure the destructor closes whatever parser was already made.
    if (types->parser_ == nullptr || types->context_ == nullptr ||
        avcodec_parameters_to_context(types->context_.get(), &parameters) < 0) {
        return nullptr;
    }
    // Packets from a demuxer are whole pictures: nothing is held back to be joined.
    types->parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return types;
}

PictureTypes::~PictureTypes() {
    if (parser_ != nullptr) av_parser_close(parser_);
}

bool PictureTypes::IsBidirectional(const AVPacket& packet) {
    if (packet.data == nullptr || packet.size <= 0) return false;
    uint8_t* out = nullptr;
    int outSize = 0;
    // Cleared first, so that a packet whose header sets no type answers false rather than
    // repeating the previous packet's type.
    parser_->pict_type = AV_PICTURE_TYPE_NONE;
    av_parser_parse2(parser_, context_.get(), &out, &outSize, packet.data, packet.size, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, packet.pos);
    return parser_->pict_type == AV_PICTURE_TYPE_B;
}

}  // namespace kest::engine::import
