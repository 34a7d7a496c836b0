#include "engine/compressor/codec_table.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/ffmpeg/holders.h"

namespace kest::engine {
namespace {

using enum ColourCoding;
using enum QualityControl;
using enum ConfigurationAtom;

// Component ids count from 'kq' so they never look like 0 ("any") or a code.
constexpr Component Id(int n) { return (Component(FourCC("kq\0\0")) & 0xFFFF0000u) | Component(n); }

// ProRes and DNxHR are sized by their profile, so they take no quality. Cinepak has no quality control.
// Photo-JPEG, MPEG-4 Video and DNxHR code any size, whatever their chroma subsampling. Cinepak
// and Hap code 4×4 blocks, which their decoders crop to the description's size. The others that
// subsample are padded to whole chroma samples: H.264 and HEVC crop 4:2:0 pictures only in steps
// of 2, prores_ks mis-codes the last columns of an odd width (the format itself holds any
// width), and svq1 the last columns or rows of many sizes that are not multiples of 4 (321 wide,
// 65 high), though not all.
// 'raw ', 'rle ', 'png ' and 'tiff' keep alpha at depth 32 (ARGB, ARGB, RGBA, RGBA: the orders
// each format stores), and are 24-bit RGB otherwise.
// The size limits are the encoders' own (found by opening them): H.264 up to 16384 a side; MPEG-4
// Video and Sorenson Video store their sizes in 13 and 12 bits; DNxHR starts at 256×120; x265
// takes 16 a side at least, and below 32 a side its blocks are too small for the levels that
// allow more than 4216 pixels the other way.
const std::array theFullTable{
    CodecEntry{.type = FourCC("raw "), .id = Id(1), .name = "None", .encoder = "rawvideo",
               .pixelFormat = AV_PIX_FMT_RGB24, .alphaPixelFormat = AV_PIX_FMT_ARGB, .uncompressed = true,
               .lossless = true},
    CodecEntry{.type = FourCC("rle "), .id = Id(2), .name = "Animation", .encoder = "qtrle",
               .pixelFormat = AV_PIX_FMT_RGB24, .alphaPixelFormat = AV_PIX_FMT_ARGB, .temporal = true,
               .codedInBands = true, .lossless = true},
    CodecEntry{.type = FourCC("png "), .id = Id(3), .name = "PNG", .encoder = "png",
               .pixelFormat = AV_PIX_FMT_RGB24, .alphaPixelFormat = AV_PIX_FMT_RGBA, .lossless = true},
    CodecEntry{.type = FourCC("tiff"), .id = Id(4), .name = "TIFF", .encoder = "tiff",
               .pixelFormat = AV_PIX_FMT_RGB24, .alphaPixelFormat = AV_PIX_FMT_RGBA, .lossless = true},
    CodecEntry{.type = FourCC("jpeg"), .id = Id(5), .name = "Photo - JPEG", .encoder = "mjpeg",
               .pixelFormat = AV_PIX_FMT_YUVJ420P, .colour = Yuv601Full, .quality = QScale, .anySize = true},
    // Lossless (qp 0) would need the High 4:4:4 profile, which Apple's players refuse, and gains
    // nothing after 4:2:0: lossless asks for max. The High profile plays everywhere.
    CodecEntry{.type = FourCC("avc1"), .id = Id(6), .name = "H.264", .encoder = "libx264",
               .pixelFormat = AV_PIX_FMT_YUV420P, .colour = Yuv709Video, .quality = X264Crf,
               .configuration = Avcc, .temporal = true,
               .options = {{{"tune", "zerolatency"}, {"profile", "high"}}}, .frameThreads = true,
               .size = {.maxWidth = 16384, .maxHeight = 16384}},
    // Where there is no x264 (the LGPL DLLs), H.264 is OpenH264's, in its own profile; it takes a
    // thread count but no frame threads.
    CodecEntry{.type = FourCC("avc1"), .id = Id(6), .name = "H.264", .encoder = "libopenh264",
               .pixelFormat = AV_PIX_FMT_YUV420P, .colour = Yuv709Video, .quality = H264Qp,
               .configuration = Avcc, .temporal = true, .options = {{{"allow_skip_frames", "0"}}},
               .size = {.maxWidth = 16384, .maxHeight = 16384}},
    CodecEntry{.type = FourCC("hvc1"), .id = Id(7), .name = "HEVC", .encoder = "libx265",
               .pixelFormat = AV_PIX_FMT_YUV420P, .colour = Yuv709Video, .quality = X265Crf,
               .configuration = Hvcc, .temporal = true, .options = {{{"tune", "zerolatency"}}},
               .size = {.minWidth = 16, .minHeight = 16, .narrowSide = 32, .narrowLongest = 4216}},
    // Rate-distortion decisions and trellis quantisation: at a fixed quantiser they buy about a
    // decibel for little time, whatever the slices.
    CodecEntry{.type = FourCC("mp4v"), .id = Id(8), .name = "MPEG-4 Video", .encoder = "mpeg4",
               .pixelFormat = AV_PIX_FMT_YUV420P, .colour = Yuv709Video, .quality = QScale,
               .configuration = Esds, .temporal = true, .anySize = true,
               .options = {{{"mbd", "rd"}, {"trellis", "1"}}},
               .exactKeyFrames = {"sc_threshold", "1000000000"},
               .size = {.maxWidth = 8191, .maxHeight = 8191}},
    // prores_ks takes its profile from an option of its own and ignores the context's: left
    // alone it codes every 4:2:2 picture as HQ, half as many bytes again as Standard (and the
    // time to make them) under whatever tag the sample description gives.
    CodecEntry{.type = FourCC("apco"), .id = Id(9), .name = "Apple ProRes 422 Proxy", .encoder = "prores_ks",
               .pixelFormat = AV_PIX_FMT_YUV422P10LE, .colour = Yuv709Video, .profile = av::kProResProxy,
               .cropping = Cropping::FrameHeaderWidth, .profileAsOption = true},
    CodecEntry{.type = FourCC("apcs"), .id = Id(10), .name = "Apple ProRes 422 LT", .encoder = "prores_ks",
               .pixelFormat = AV_PIX_FMT_YUV422P10LE, .colour = Yuv709Video, .profile = av::kProResLT,
               .cropping = Cropping::FrameHeaderWidth, .profileAsOption = true},
    CodecEntry{.type = FourCC("apcn"), .id = Id(11), .name = "Apple ProRes 422", .encoder = "prores_ks",
               .pixelFormat = AV_PIX_FMT_YUV422P10LE, .colour = Yuv709Video, .profile = av::kProResStandard,
               .cropping = Cropping::FrameHeaderWidth, .profileAsOption = true},
    CodecEntry{.type = FourCC("apch"), .id = Id(12), .name = "Apple ProRes 422 HQ", .encoder = "prores_ks",
               .pixelFormat = AV_PIX_FMT_YUV422P10LE, .colour = Yuv709Video, .profile = av::kProResHQ,
               .cropping = Cropping::FrameHeaderWidth, .profileAsOption = true},
    CodecEntry{.type = FourCC("ap4h"), .id = Id(13), .name = "Apple ProRes 4444", .encoder = "prores_ks",
               .pixelFormat = AV_PIX_FMT_YUV444P10LE, .alphaPixelFormat = AV_PIX_FMT_YUVA444P10LE,
               .colour = Yuv709Video, .profile = av::kProRes4444, .profileAsOption = true},
    CodecEntry{.type = FourCC("AVdn"), .id = Id(14), .name = "Avid DNxHR SQ", .encoder = "dnxhd",
               .pixelFormat = AV_PIX_FMT_YUV422P, .colour = Yuv709Video, .anySize = true,
               .options = {{{"profile", "dnxhr_sq"}}},
               .size = {.minWidth = 256, .minHeight = 120}},
    CodecEntry{.type = FourCC("cvid"), .id = Id(15), .name = "Cinepak", .encoder = "cinepak",
               .pixelFormat = AV_PIX_FMT_RGB24, .temporal = true, .blockWidth = 4, .blockHeight = 4,
               .cropping = Cropping::DecoderCrops},
    CodecEntry{.type = FourCC("SVQ1"), .id = Id(16), .name = "Sorenson Video", .encoder = "svq1",
               .pixelFormat = AV_PIX_FMT_YUV410P, .colour = Yuv709Video, .quality = QScale, .temporal = true,
               .size = {.maxWidth = 4095, .maxHeight = 4095}},
    CodecEntry{.type = FourCC("Hap1"), .id = Id(17), .name = "Hap", .encoder = "hap",
               .pixelFormat = AV_PIX_FMT_RGBA, .blockWidth = 4, .blockHeight = 4,
               .cropping = Cropping::DecoderCrops},
};

// A codec offered by the first of its rows whose encoder is there.
std::vector<CodecEntry> Filter() {
    std::vector<CodecEntry> available;
    for (const CodecEntry& entry : theFullTable) {
        const bool offered = std::any_of(available.begin(), available.end(),
                                         [&](const CodecEntry& other) { return other.id == entry.id; });
        if (!offered && avcodec_find_encoder_by_name(entry.encoder) != nullptr) available.push_back(entry);
    }
    return available;
}

const std::vector<CodecEntry>& Available() {
    static const std::vector<CodecEntry> theAvailable = Filter();
    return theAvailable;
}

// Plays everywhere: H.264 when an H.264 encoder is there, else Photo-JPEG, which every FFmpeg has.
const CodecEntry& FindDefault() {
    if (const CodecEntry* h264 = FindCodec(FourCC("avc1"), 0)) return *h264;
    if (const CodecEntry* jpeg = FindCodec(FourCC("jpeg"), 0)) return *jpeg;
    return theFullTable[0];
}

}  // namespace

std::span<const CodecEntry> AvailableCodecs() { return Available(); }

const CodecEntry* FindCodec(CodecType type, Component id) {
    for (const CodecEntry& entry : Available()) {
        if (id != 0 ? entry.id == id && (type == 0 || entry.type == type) : entry.type == type) return &entry;
    }
    return nullptr;
}

const CodecEntry& DefaultCodec() {
    static const CodecEntry& theDefault = FindDefault();
    return theDefault;
}

}  // namespace kest::engine
