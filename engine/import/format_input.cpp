#include "engine/import/format_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/import/movie_header.h"

namespace kest::engine::import {
namespace {

// What libavformat reads through: the source file from a place of the input's own.
struct SourceReader {
    std::shared_ptr<const SourceFile> file;
    int64_t position = 0;
    AVIOContext* io = nullptr;

    ~SourceReader() {
        if (io == nullptr) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

constexpr int kReadBuffer = 1 << 16;

int ReadSource(void* opaque, uint8_t* into, int size) {
    auto& reader = *static_cast<SourceReader*>(opaque);
    const int64_t read = reader.file->ReadAt(uint64_t(reader.position), into, size_t(std::max(size, 0)));
    if (read < 0) return AVERROR(EIO);
    if (read == 0) return AVERROR_EOF;
    reader.position += read;
    return int(read);
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    auto& reader = *static_cast<SourceReader*>(opaque);
    whence &= ~AVSEEK_FORCE;
    // The file's size only where it is asked for: a seek to a place needs none, and the
    // demuxer seeks once for every frame read out of order.
    if (whence == AVSEEK_SIZE) {
        const std::optional<uint64_t> size = reader.file->Size();
        return size ? int64_t(*size) : AVERROR(ENOSYS);
    }
    int64_t from = 0;
    if (whence == SEEK_CUR) {
        from = reader.position;
    } else if (whence == SEEK_END) {
        const std::optional<uint64_t> size = reader.file->Size();
        if (!size) return AVERROR(ENOSYS);
        from = int64_t(*size);
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if ((offset > 0 && from > INT64_MAX - offset) || from + offset < 0) return AVERROR(EINVAL);
    reader.position = from + offset;
    return reader.position;
}

bool NameIs(const char* names, const char* wanted) {
    // Demuxer names may be a comma-separated list ("mov,mp4,m4a,3gp,3g2,mj2").
    const size_t length = std::strlen(wanted);
    for (const char* at = names; at != nullptr && *at != '\0';) {
        const char* comma = std::strchr(at, ',');
        const size_t n = comma == nullptr ? std::strlen(at) : size_t(comma - at);
        if (n == length && std::strncmp(at, wanted, n) == 0) return true;
        at = comma == nullptr ? nullptr : comma + 1;
    }
    return false;
}

// Demuxers that turn what is not a movie into pictures: text shown as a
// terminal would, and the still image readers.
bool IsRefusedDemuxer(const AVInputFormat& format) {
    static const char* const kRefused[] = {"tty", "lavfi", "ffmetadata", "srt", "ass", "webvtt",
                                           "subviewer", "subviewer1", "microdvd", "sami", "lrc",
                                           "jacosub", "mpl2", "pjs", "realtext", "stl", "vplayer",
                                           "aqtitle", "bin", "idf", "xbin", "adf"};
    for (const char* name : kRefused) {
        if (NameIs(format.name, name)) return true;
    }
    return false;
}

bool IsImageDemuxer(const AVInputFormat& format) {
    const char* name = format.name;
    return NameIs(name, "image2") || std::strstr(name, "_pipe") != nullptr;
}

bool IsQuickTimeFamily(const AVFormatContext& context) {
    return context.iformat != nullptr && NameIs(context.iformat->name, "mov");
}

// A QuickTime file's sample descriptions usually say all a decoder needs; some
// (MPEG-4 video in 3GPP) leave the picture size to the bitstream.
bool DescribedByHeader(const AVFormatContext& context) {
    if (!IsQuickTimeFamily(context)) return false;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& p = *context.streams[i]->codecpar;
        if (p.codec_type == AVMEDIA_TYPE_VIDEO && (p.width <= 0 || p.height <= 0)) return false;
        if (p.codec_type == AVMEDIA_TYPE_AUDIO && (p.sample_rate <= 0 || p.ch_layout.nb_channels <= 0)) return false;
    }
    return true;
}

bool HasPicturesOrSound(const AVFormatContext& context) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& p = *context.streams[i]->codecpar;
        if (p.codec_id == AV_CODEC_ID_NONE) continue;
        if (p.codec_type == AVMEDIA_TYPE_VIDEO && p.width > 0 && p.height > 0 &&
            (context.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            return true;
        }
        if (p.codec_type == AVMEDIA_TYPE_AUDIO && p.sample_rate > 0 && p.ch_layout.nb_channels > 0) return true;
    }
    return false;
}

}  // namespace

bool IsQuickTimeLayout(const AVFormatContext& context) { return IsQuickTimeFamily(context); }

bool IsElementaryStream(const AVFormatContext& context) {
    static const char* const kRaw[] = {"h264", "hevc", "m4v", "mpegvideo", "vc1", "cavsvideo", "h261",
                                       "h263", "avs2", "avs3", "vvc", "dirac", "dnxhd"};
    if (context.iformat == nullptr) return false;
    if ((context.iformat->flags & AVFMT_NOTIMESTAMPS) != 0) return true;
    for (const char* name : kRaw) {
        if (NameIs(context.iformat->name, name)) return true;
    }
    return false;
}

namespace {

// The file opened by the demuxer named, or by the one libavformat finds for it when none is.
FormatContextPtr OpenWith(const std::shared_ptr<const SourceFile>& file, const AVInputFormat* format) {
    auto reader = std::make_shared<SourceReader>();
    reader->file = file;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
    if (buffer == nullptr) return nullptr;
    reader->io = avio_alloc_context(buffer, kReadBuffer, 0, reader.get(), ReadSource, nullptr, SeekSource);
    if (reader->io == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return nullptr;
    raw->pb = reader->io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    av::Dictionary options;
    // Raw media times: the edit list is applied by the importer, not by the demuxer.
    options.Set("ignore_editlist", "1");
    // Nothing in the file leads the demuxer to another file or protocol.
    options.Set("protocol_whitelist", "file");
    // The name only helps tell the format by its extension.
    const int opened = avformat_open_input(&raw, ("file:" + file->Path()).c_str(), format, options.Address());
    if (opened < 0) return nullptr;  // avformat_open_input frees the context on failure
    return FormatContextPtr(raw, av::FormatContextDeleter{reader});
}

}  // namespace

FormatContextPtr OpenMovieInput(const std::shared_ptr<const SourceFile>& file) {
    if (file == nullptr) return nullptr;
    const std::optional<MovieHeader> header = ReadMovieHeader(*file, true);
    if (header && ClaimsMoreThanTheFileHolds(*header)) return nullptr;
    // A file whose atoms lead to a movie atom is the QuickTime demuxer's: asking every
    // demuxer what it makes of the file's start took a twentieth of opening one and
    // showing its first frame (a 1080p Photo-JPEG thumbnail).
    FormatContextPtr context;
    if (header) context = OpenWith(file, av_find_input_format("mov"));
    if (context == nullptr) context = OpenWith(file, nullptr);
    if (context == nullptr) return nullptr;
    if (IsRefusedDemuxer(*context->iformat)) return nullptr;
    if (!DescribedByHeader(*context) && avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    if (!HasPicturesOrSound(*context)) return nullptr;
    return context;
}

FormatContextPtr OpenMovieInput(const std::string& path) { return OpenMovieInput(SourceFile::Open(path)); }

bool IsLoneStillImage(const AVFormatContext& context) {
    if (IsImageDemuxer(*context.iformat)) return true;
    // A single picture in a container of its own kind (a lone PNG read as APNG, a GIF of one frame).
    if (NameIs(context.iformat->name, "apng") || NameIs(context.iformat->name, "gif")) {
        for (unsigned i = 0; i < context.nb_streams; ++i) {
            if (context.streams[i]->nb_frames > 1) return false;
        }
        return true;
    }
    return false;
}

}  // namespace kest::engine::import
