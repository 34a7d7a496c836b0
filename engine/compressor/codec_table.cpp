#include "engine/compressor/codec_table.h"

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
// Cinepak and Hap code 4×4 blocks, so their pictures are padded to multiples of 4.
// 'raw ', 'rle ', 'png ' and 'tiff' keep alpha at depth 32 (ARGB, ARGB, RGBA, RGBA: the orders
// each format stores), and are 24-bit RGB otherwise.
const std::array theFullTable{
    CodecEntry{FourCC("raw "), Id(1), "None", "rawvideo", AV_PIX_FMT_RGB24, AV_PIX_FMT_ARGB, Rgb, NoControl, -1,
               NoAtom, false, 1},
    CodecEntry{FourCC("rle "), Id(2), "Animation", "qtrle", AV_PIX_FMT_RGB24, AV_PIX_FMT_ARGB, Rgb, NoControl, -1,
               NoAtom, true, 1, true},
    CodecEntry{FourCC("png "), Id(3), "PNG", "png", AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, Rgb, NoControl, -1,
               NoAtom, false, 1},
    CodecEntry{FourCC("tiff"), Id(4), "TIFF", "tiff", AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, Rgb, NoControl, -1,
               NoAtom, false, 1},
    CodecEntry{FourCC("jpeg"), Id(5), "Photo - JPEG", "mjpeg", AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NONE,
               Yuv601Full, QScale, -1, NoAtom, false, 1},
    CodecEntry{FourCC("avc1"), Id(6), "H.264", "libx264", AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, Yuv709Video,
               X264Crf, -1, Avcc, true, 1},
    CodecEntry{FourCC("hvc1"), Id(7), "HEVC", "libx265", AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, Yuv709Video,
               X265Crf, -1, Hvcc, true, 1},
    CodecEntry{FourCC("mp4v"), Id(8), "MPEG-4 Video", "mpeg4", AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE,
               Yuv709Video, QScale, -1, Esds, true, 1},
    CodecEntry{FourCC("apco"), Id(9), "Apple ProRes 422 Proxy", "prores_ks", AV_PIX_FMT_YUV422P10LE,
               AV_PIX_FMT_NONE, Yuv709Video, NoControl, av::kProResProxy, NoAtom, false, 1},
    CodecEntry{FourCC("apcs"), Id(10), "Apple ProRes 422 LT", "prores_ks", AV_PIX_FMT_YUV422P10LE,
               AV_PIX_FMT_NONE, Yuv709Video, NoControl, av::kProResLT, NoAtom, false, 1},
    CodecEntry{FourCC("apcn"), Id(11), "Apple ProRes 422", "prores_ks", AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE,
               Yuv709Video, NoControl, av::kProResStandard, NoAtom, false, 1},
    CodecEntry{FourCC("apch"), Id(12), "Apple ProRes 422 HQ", "prores_ks", AV_PIX_FMT_YUV422P10LE,
               AV_PIX_FMT_NONE, Yuv709Video, NoControl, av::kProResHQ, NoAtom, false, 1},
    CodecEntry{FourCC("ap4h"), Id(13), "Apple ProRes 4444", "prores_ks", AV_PIX_FMT_YUV444P10LE,
               AV_PIX_FMT_YUVA444P10LE, Yuv709Video, NoControl, av::kProRes4444, NoAtom, false,
               1},
    CodecEntry{FourCC("AVdn"), Id(14), "Avid DNxHR SQ", "dnxhd", AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE,
               Yuv709Video, NoControl, -1, NoAtom, false, 1},
    CodecEntry{FourCC("cvid"), Id(15), "Cinepak", "cinepak", AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE, Rgb, NoControl, -1,
               NoAtom, true, 4},
    CodecEntry{FourCC("SVQ1"), Id(16), "Sorenson Video", "svq1", AV_PIX_FMT_YUV410P, AV_PIX_FMT_NONE,
               Yuv709Video, QScale, -1, NoAtom, true, 1},
    CodecEntry{FourCC("Hap1"), Id(17), "Hap", "hap", AV_PIX_FMT_RGBA, AV_PIX_FMT_NONE, Rgb, NoControl, -1,
               NoAtom, false, 4},
};

std::vector<CodecEntry> Filter() {
    std::vector<CodecEntry> available;
    for (const CodecEntry& entry : theFullTable) {
        if (avcodec_find_encoder_by_name(entry.encoder) != nullptr) available.push_back(entry);
    }
    return available;
}

const std::vector<CodecEntry>& Available() {
    static const std::vector<CodecEntry> theAvailable = Filter();
    return theAvailable;
}

// Plays everywhere: H.264 when libx264 is there, else Photo-JPEG, which every FFmpeg has.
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
