/*
 * Reads a movie's container into plain structs, then writes those out as text lines or JSON.
 * ReadMovieReport opens the file and fills one TrackReport per stream, with ReadVideo or ReadSound
 * adding what belongs to that kind; DescribeTracks and MovieJson work only from the finished
 * report and never touch the file. Names the file doesn't give stay empty strings and unknown
 * durations stay 0, and the text writer depends on that to choose its fallback wording.
 */
#include "movie_report.h"

#include <cinttypes>
#include <cstdio>

#include "engine/ffmpeg/holders.h"

namespace qtmovie {
namespace {

// FFmpeg's name lookups return null for values they don't know, and a std::string must not be
// built from null.
std::string OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// 25/1 gives "25" and 30000/1001 gives "30000/1001"; a zero or negative part means the rate is
// unknown and gives an empty string.
std::string Ratio(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return "";
    return rate.den == 1 ? std::to_string(rate.num) : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// The tag's first character is in its lowest byte, so 0x31637661 reads 61 76 63 31 and gives
// "avc1". Bytes outside printable ASCII become dots, which keeps the text at four characters.
std::string Tag(uint32_t tag) {
    if (tag == 0) return "";
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((tag >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '.';
    }
    return text;
}

// Converts a count of time base units: 90000 at 1/30000 is 3 seconds. An unset or non-positive
// value gives 0, the report's mark for unknown.
double Seconds(int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE || value <= 0) return 0;
    return double(value) * av_q2d(base);
}

void ReadVideo(const AVStream* stream, TrackReport& track) {
    const AVCodecParameters* p = stream->codecpar;
    track.width = p->width;
    track.height = p->height;
    // The container's pixel shape wins over the codec's; when neither is usable, pixels are taken
    // as square, which also keeps a zero denominator out of the rescale below.
    AVRational aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : p->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
    // Only the width is stretched: 720x576 with 16:15 pixels is shown as 768x576.
    track.displayWidth = int(av_rescale(p->width, aspect.num, aspect.den));
    track.displayHeight = p->height;
    // The descriptor is null when the pixel format isn't known; the name then stays empty and
    // alpha false.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(p->format));
    track.pixelFormat = format != nullptr ? format->name : "";
    track.alpha = format != nullptr && (format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // The average rate is preferred, with r_frame_rate used only when there is no average.
    track.frameRate = Ratio(stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate);
    // FFmpeg has a name even for an unspecified value, so that case is filtered out here and for
    // the three fields below. Otherwise DescribeTracks could not tell an untagged movie by its
    // empty strings.
    track.matrix = p->color_space != AVCOL_SPC_UNSPECIFIED ? OrEmpty(av_color_space_name(p->color_space)) : "";
    track.range = p->color_range != AVCOL_RANGE_UNSPECIFIED ? OrEmpty(av_color_range_name(p->color_range)) : "";
    track.primaries =
        p->color_primaries != AVCOL_PRI_UNSPECIFIED ? OrEmpty(av_color_primaries_name(p->color_primaries)) : "";
    track.transfer = p->color_trc != AVCOL_TRC_UNSPECIFIED ? OrEmpty(av_color_transfer_name(p->color_trc)) : "";
}

void ReadSound(const AVStream* stream, TrackReport& track) {
    const AVCodecParameters* p = stream->codecpar;
    track.sampleRate = p->sample_rate;
    track.channels = p->ch_layout.nb_channels;
    char layout[128] = "";
    // A failed description returns a negative code and leaves the layout empty; DescribeTracks
    // then prints the channel count instead.
    if (av_channel_layout_describe(&p->ch_layout, layout, sizeof layout) > 0) track.channelLayout = layout;
    track.sampleFormat = OrEmpty(av_get_sample_fmt_name(AVSampleFormat(p->format)));
    // A sample size only where the sound has one: PCM, or what the decoder says it gives.
    const int pcmBits = av_get_bits_per_sample(p->codec_id);
    track.bitsPerSample = pcmBits > 0 ? pcmBits : p->bits_per_raw_sample;
}

// Text as a JSON string.
std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    // The bytes are taken as unsigned so that those of UTF-8 text, 0x80 and above, aren't negative
    // and mistaken for control characters; they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

std::string Number(double value) {
    char text[32];
    // Six significant digits, not six decimals: 30000/1001 is written 29.97 and 12345.678 is
    // written 12345.7.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A JSON object built key by key, in the order given.
class Object {
public:
    // `json` goes in exactly as given, so it must already be valid JSON; plain strings go through
    // Text, which quotes them. Keys aren't checked for duplicates. Returning the object is what
    // lets calls be chained.
    Object& Add(const std::string& key, const std::string& json) {
        text_ += (text_.empty() ? "" : ", ") + Quote(key) + ": " + json;
        return *this;
    }
    Object& Text(const std::string& key, const std::string& value) { return Add(key, Quote(value)); }
    Object& Whole(const std::string& key, long long value) { return Add(key, std::to_string(value)); }
    Object& Real(const std::string& key, double value) { return Add(key, Number(value)); }
    Object& Flag(const std::string& key, bool value) { return Add(key, value ? "true" : "false"); }
    std::string Json() const { return "{" + text_ + "}"; }

private:
    std::string text_;
};

std::string TrackJson(const TrackReport& track) {
    Object object;
    object.Whole("index", track.index).Text("type", track.type).Text("codec", track.codec);
    object.Text("codec_tag", track.codecTag).Text("profile", track.profile).Real("duration", track.duration);
    object.Whole("frames", track.frames);
    // Keys for one kind of track are left out for the others, so a subtitle or data track has only
    // the common ones above.
    if (track.type == "video") {
        object.Whole("width", track.width).Whole("height", track.height);
        object.Whole("display_width", track.displayWidth).Whole("display_height", track.displayHeight);
        object.Text("frame_rate", track.frameRate).Text("pixel_format", track.pixelFormat).Flag("alpha", track.alpha);
        // The nested object is finished JSON, so it goes through Add; Text would turn it into a
        // quoted string.
        object.Add("color", Object()
                                .Text("matrix", track.matrix)
                                .Text("range", track.range)
                                .Text("primaries", track.primaries)
                                .Text("transfer", track.transfer)
                                .Json());
    } else if (track.type == "audio") {
        object.Whole("sample_rate", track.sampleRate).Whole("channels", track.channels);
        object.Text("channel_layout", track.channelLayout).Text("sample_format", track.sampleFormat);
        object.Whole("bits_per_sample", track.bitsPerSample);
    }
    return object.Json();
}

}  // namespace

// Tracks are appended to `report`, so callers should pass a fresh one. On failure only `error` is
// changed.
bool ReadMovieReport(const std::string& path, MovieReport& report, std::string& error) {
    AVFormatContext* opened = nullptr;
    // On failure avformat_open_input frees the context itself, so nothing is left to close on this
    // path.
    if (int result = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); result < 0) {
        char message[AV_ERROR_MAX_STRING_SIZE] = "";
        av_strerror(result, message, sizeof message);
        error = message;
        return false;
    }
    kest::engine::av::FormatContextPtr input(opened);
    // The level is process-wide, so it stays in force after this call returns.
    av_log_set_level(AV_LOG_ERROR);
    // Reads ahead for details the header may lack, such as frame rate or pixel format. The result
    // doesn't end the report, which goes on with whatever is known.
    avformat_find_stream_info(input.get(), nullptr);
    report.format = OrEmpty(input->iformat->name);
    // The container's duration is in microseconds, so 12500000 gives 12.5; an unknown one is
    // negative and becomes 0.
    report.duration = input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0;
    report.bytes = input->pb != nullptr ? avio_size(input->pb) : 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        TrackReport track;
        track.index = int(i);
        track.type = OrEmpty(av_get_media_type_string(p->codec_type));
        track.codec = OrEmpty(avcodec_get_name(p->codec_id));
        track.codecTag = Tag(p->codec_tag);
        track.profile = OrEmpty(avcodec_profile_name(p->codec_id, p->profile));
        track.duration = Seconds(stream->duration, stream->time_base);
        track.frames = stream->nb_frames;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) ReadVideo(stream, track);
        if (p->codec_type == AVMEDIA_TYPE_AUDIO) ReadSound(stream, track);
        report.tracks.push_back(std::move(track));
    }
    return true;
}

std::string DescribeTracks(const MovieReport& report) {
    std::string text;
    char line[512];
    for (const TrackReport& track : report.tracks) {
        // An H.264 track with profile and tag reads: h264 (High) 'avc1'. Either part is dropped
        // when it is empty.
        std::string codec = track.codec + (track.profile.empty() ? "" : " (" + track.profile + ")");
        if (!track.codecTag.empty()) codec += " '" + track.codecTag + "'";
        if (track.type == "video") {
            std::string display;
            if (track.displayWidth != track.width || track.displayHeight != track.height)
                display = ", shown " + std::to_string(track.displayWidth) + "x" + std::to_string(track.displayHeight);
            // A partly tagged track keeps all four places, so with only the matrix known it reads
            // "colour bt709/?/?/?".
            std::string colour = track.matrix.empty() && track.range.empty() && track.primaries.empty() &&
                                         track.transfer.empty()
                                     ? "colour not tagged"
                                     : "colour " + (track.matrix.empty() ? "?" : track.matrix) + "/" +
                                           (track.range.empty() ? "?" : track.range) + "/" +
                                           (track.primaries.empty() ? "?" : track.primaries) + "/" +
                                           (track.transfer.empty() ? "?" : track.transfer);
            std::snprintf(line, sizeof line, "  track %d: video, %s, %dx%d%s, %s, %s, %s, %.3f s\n", track.index,
                          codec.c_str(), track.width, track.height, display.c_str(), track.pixelFormat.c_str(),
                          track.alpha ? "alpha" : "no alpha", colour.c_str(), track.duration);
        } else if (track.type == "audio") {
            // The temporary strings behind these c_str() calls live until the whole call ends.
            // Storing such a pointer in a variable first would leave it dangling.
            std::snprintf(line, sizeof line, "  track %d: sound, %s, %d Hz, %s, %s%s, %.3f s\n", track.index,
                          codec.c_str(), track.sampleRate,
                          track.channelLayout.empty() ? (std::to_string(track.channels) + " channels").c_str()
                                                      : track.channelLayout.c_str(),
                          track.sampleFormat.c_str(),
                          track.bitsPerSample > 0 ? (", " + std::to_string(track.bitsPerSample) + " bits").c_str() : "",
                          track.duration);
        } else {
            std::snprintf(line, sizeof line, "  track %d: %s, %s\n", track.index, track.type.c_str(), codec.c_str());
        }
        text += line;
    }
    return text;
}

// The three parts are independent: the size and rate appear only if the library opened the movie,
// the tracks only if there is a report, and the error only if it isn't empty.
std::string MovieJson(const std::string& path, const LibraryFacts& facts, const MovieReport* report,
                      const std::string& error) {
    Object object;
    object.Text("file", path).Flag("movie", facts.movie);
    if (facts.movie) {
        object.Whole("width", facts.width).Whole("height", facts.height).Whole("frames", facts.frames);
        object.Real("rate", facts.rate);
    }
    if (report != nullptr) {
        object.Text("format", report->format).Real("duration", report->duration).Whole("bytes", report->bytes);
        std::string tracks;
        // The array is joined by hand; a report without tracks gives [].
        for (const TrackReport& track : report->tracks) tracks += (tracks.empty() ? "" : ", ") + TrackJson(track);
        object.Add("tracks", "[" + tracks + "]");
    }
    if (!error.empty()) object.Text("error", error);
    return object.Json();
}

}  // namespace qtmovie
