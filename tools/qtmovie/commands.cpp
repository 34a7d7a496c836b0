#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "images.h"
#include "progress.h"
#include "test_pattern.h"
#include "wave_file.h"

namespace qtmovie {

int Fail(const std::string& message) {
    std::fprintf(stderr, "qtmovie: %s\n", message.c_str());
    return 1;
}

namespace {

// ---- arguments ------------------------------------------------------------

// Positional arguments and --name VALUE options, checked against what the command takes.
struct Parsed {
    Arguments positional;
    std::map<std::string, std::string> options;
    std::string error;

    std::optional<std::string> Option(const std::string& name) const {
        auto found = options.find(name);
        if (found == options.end()) return std::nullopt;
        return found->second;
    }
};

Parsed Parse(const Arguments& arguments, const std::vector<std::string>& valueOptions,
             const std::vector<std::string>& flags = {}) {
    Parsed parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(argument);
            continue;
        }
        const std::string name = argument.substr(2);
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            parsed.options[name] = "1";
        } else if (std::find(valueOptions.begin(), valueOptions.end(), name) != valueOptions.end()) {
            if (i + 1 >= arguments.size()) {
                parsed.error = "--" + name + " needs a value";
                return parsed;
            }
            parsed.options[name] = arguments[++i];
        } else {
            parsed.error = "unknown option " + argument;
            return parsed;
        }
    }
    return parsed;
}

std::optional<int64_t> WholeNumber(const std::string& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> Number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

int UsageError(const Command& command, const std::string& message) {
    std::fprintf(stderr, "qtmovie %s: %s (usage: qtmovie %s)\n", command.name, message.c_str(), command.usage);
    return kUsageError;
}

// Why an input cannot be used, or empty when it can be read.
std::string InputProblem(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return path + ": is a folder";
    if (access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
}

struct MovieFacts {
    int32_t width = 0, height = 0, frames = 0, zero = 0;
    double rate = 0, unit = 0;
};

bool AskMovieFacts(const KestLibrary& kest, const std::string& path, MovieFacts& facts) {
    return kest.IsMovieSequence(path.c_str(), &facts.width, &facts.height, &facts.frames, &facts.zero, &facts.rate,
                                &facts.unit) == 1;
}

// ---- compression settings without a window --------------------------------

// The windowless settings dialog takes the host's choice from this variable.
constexpr const char* kCompressionVariable = "KEST_QT_COMPRESSION";

bool ConfirmCompression(const KestLibrary& kest, const Parsed& parsed, const QTFrame* preview, std::string& error) {
    const auto codec = parsed.Option("codec");
    const auto quality = parsed.Option("quality");
    if (!codec && !quality) return true;  // the movie's creation confirms the engine's defaults
    std::string choice;
    if (codec) choice += "codec=" + *codec;
    if (quality) choice += std::string(choice.empty() ? "" : ",") + "quality=" + *quality;
    setenv(kCompressionVariable, choice.c_str(), 1);
    const bool confirmed = kest.Config(preview) == 1;
    unsetenv(kCompressionVariable);
    if (!confirmed) error = "the compression settings '" + choice + "' were refused (see qtmovie codecs)";
    return confirmed;
}

// ---- info -----------------------------------------------------------------

int RunInfo(const Command& command, const KestLibrary& kest, const Arguments& arguments) {
    const Parsed parsed = Parse(arguments, {});
    if (!parsed.error.empty()) return UsageError(command, parsed.error);
    if (parsed.positional.empty()) return UsageError(command, "name at least one file");
    int status = 0;
    for (const std::string& path : parsed.positional) {
        if (std::string problem = InputProblem(path); !problem.empty()) {
            status = Fail(problem);
            continue;
        }
        if (kest.IsMovieSequence(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 1) {
            std::printf("%s: not a movie\n", path.c_str());
            status = 1;
            continue;
        }
        MovieFacts facts;
        if (!AskMovieFacts(kest, path, facts)) {
            std::printf("%s: a movie importer takes it, but it opens as no movie\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: movie %dx%d, %d frames, %.6g fps\n", path.c_str(), facts.width, facts.height, facts.frames,
                    facts.rate);
    }
    return status;
}

// ---- frames ---------------------------------------------------------------

int RunFrames(const Command& command, const KestLibrary& kest, const Arguments& arguments) {
    const Parsed parsed = Parse(arguments, {"from", "to", "every"});
    if (!parsed.error.empty()) return UsageError(command, parsed.error);
    if (parsed.positional.size() != 2) return UsageError(command, "name a movie and an output folder");
    const std::string& moviePath = parsed.positional[0];
    const std::string& folder = parsed.positional[1];
    if (std::string problem = InputProblem(moviePath); !problem.empty()) return Fail(problem);

    MovieFacts facts;
    if (!AskMovieFacts(kest, moviePath, facts) || facts.frames <= 0) return Fail(moviePath + ": not a movie with frames");
    int64_t from = 0, to = facts.frames - 1, every = 1;
    for (auto [name, target] : {std::pair{"from", &from}, std::pair{"to", &to}, std::pair{"every", &every}}) {
        if (auto text = parsed.Option(name)) {
            auto value = WholeNumber(*text);
            if (!value || *value < 0) return UsageError(command, std::string("--") + name + " takes a whole number");
            *target = *value;
        }
    }
    if (every < 1) return UsageError(command, "--every takes a number of 1 or more");
    if (from >= facts.frames) return Fail(moviePath + ": has " + std::to_string(facts.frames) + " frames");
    to = std::min<int64_t>(to, facts.frames - 1);

    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return Fail(folder + ": " + std::strerror(errno));
    QTMovieContext* movie = kest.OpenMovie(moviePath.c_str());
    if (movie == nullptr) return Fail(moviePath + ": cannot be opened as a movie");
    Image image;
    image.Resize(facts.width, facts.height);
    QTFrame frame{image.width, image.height, 0, image.bgra.data()};
    Progress progress("frames", (to - from) / every + 1);
    int64_t written = 0;
    int status = 0;
    for (int64_t index = from; index <= to; index += every) {
        if (kest.MovieGetFrame(movie, int32_t(index), &frame) != 1) {
            status = Fail(moviePath + ": frame " + std::to_string(index) + " could not be drawn");
            break;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", (long long)index);
        std::string error;
        if (!WritePng(folder + name, image, error)) {
            status = Fail(folder + name + ": " + error);
            break;
        }
        progress.Advance(++written);
    }
    kest.CloseMovie(movie);
    if (status == 0) std::printf("%lld frames of %s written to %s\n", (long long)written, moviePath.c_str(), folder.c_str());
    return status;
}

// ---- encode ---------------------------------------------------------------

// Where the frames of a new movie come from: image files, or the test pattern.
struct FrameSource {
    Arguments images;
    int64_t patternFrames = 0;

    int64_t Count() const { return images.empty() ? patternFrames : int64_t(images.size()); }
};

bool NextFrame(const FrameSource& source, int64_t index, Image& image, std::string& error) {
    if (source.images.empty()) {
        DrawTestPattern(image, index);
        return true;
    }
    Image read;
    const std::string& path = source.images[size_t(index)];
    if (!ReadImage(path, read, error)) {
        error = path + ": " + error;
        return false;
    }
    if (index > 0 && (read.width != image.width || read.height != image.height)) {
        error = path + ": is " + std::to_string(read.width) + "x" + std::to_string(read.height) + ", the movie " +
                std::to_string(image.width) + "x" + std::to_string(image.height);
        return false;
    }
    image = std::move(read);
    return true;
}

// Sound goes in alongside the frames, up to the end of the frame just added.
struct SoundFeed {
    std::vector<uint8_t> bytes;
    int64_t bytesPerFrame = 0;
    int32_t sampleRate = 0;
    int64_t framesGiven = 0;

    int64_t TotalFrames() const { return bytesPerFrame == 0 ? 0 : int64_t(bytes.size()) / bytesPerFrame; }

    bool GiveUntil(const KestLibrary& kest, QTMovieContext* movie, int64_t until) {
        until = std::min(until, TotalFrames());
        if (until <= framesGiven) return true;
        const int64_t count = until - framesGiven;
        const bool taken = kest.SaveAudio(movie, bytes.data() + framesGiven * bytesPerFrame,
                                          int32_t(count * bytesPerFrame)) == 1;
        framesGiven = until;
        return taken;
    }
};

int RunEncode(const Command& command, const KestLibrary& kest, const Arguments& arguments) {
    const Parsed parsed = Parse(arguments, {"pattern", "rate", "audio", "codec", "quality", "size"}, {"tone"});
    if (!parsed.error.empty()) return UsageError(command, parsed.error);
    if (parsed.positional.empty()) return UsageError(command, "name the movie to write");
    const std::string& output = parsed.positional[0];
    FrameSource source;
    source.images.assign(parsed.positional.begin() + 1, parsed.positional.end());

    double rate = 30.0;
    if (auto text = parsed.Option("rate")) {
        auto value = Number(*text);
        if (!value || *value <= 0) return UsageError(command, "--rate takes frames per second above 0");
        rate = *value;
    }
    Image image;
    if (auto seconds = parsed.Option("pattern")) {
        if (!source.images.empty()) return UsageError(command, "give images or --pattern, not both");
        auto value = Number(*seconds);
        if (!value || *value <= 0) return UsageError(command, "--pattern takes a length in seconds above 0");
        source.patternFrames = std::max<int64_t>(1, std::llround(*value * rate));
        int32_t width = 640, height = 360;
        if (auto size = parsed.Option("size")) {
            if (std::sscanf(size->c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1)
                return UsageError(command, "--size takes WIDTHxHEIGHT");
        }
        image.Resize(width, height);
    } else if (source.images.empty()) {
        return UsageError(command, "give images or --pattern SECONDS");
    } else if (parsed.Option("size")) {
        return UsageError(command, "--size is for --pattern; images keep their own size");
    }
    for (const std::string& path : source.images) {
        if (std::string problem = InputProblem(path); !problem.empty()) return Fail(problem);
    }

    SoundFeed sound;
    int32_t channels = 0, sampleRate = 0, bits = 0;
    if (auto wavePath = parsed.Option("audio")) {
        if (std::string problem = InputProblem(*wavePath); !problem.empty()) return Fail(problem);
        WaveSound wave;
        std::string error;
        if (!ReadWave(*wavePath, wave, error)) return Fail(*wavePath + ": " + error);
        channels = wave.channels;
        sampleRate = wave.sampleRate;
        bits = wave.bitsPerSample;
        sound.bytesPerFrame = wave.BytesPerFrame();
        sound.bytes = std::move(wave.samples);
    } else if (parsed.Option("tone")) {
        channels = 2;
        sampleRate = 48000;
        bits = 16;
        sound.bytesPerFrame = 4;
        sound.bytes = Tone(sampleRate, 0, int64_t(std::ceil(double(source.Count()) / rate * sampleRate)));
    }
    sound.sampleRate = sampleRate;

    std::string error;
    if (!NextFrame(source, 0, image, error)) return Fail(error);
    QTFrame frame{image.width, image.height, 0, image.bgra.data()};
    if (!ConfirmCompression(kest, parsed, &frame, error)) return Fail(error);
    QTMovieContext* movie = kest.FileCreate(output.c_str(), &frame, 0, 0, rate, 0, 0, 0, channels, sampleRate, bits);
    if (movie == nullptr) return Fail(output + ": the movie could not be created");

    Progress progress("encode", source.Count());
    int status = 0;
    for (int64_t index = 0; index < source.Count() && status == 0; ++index) {
        if (index > 0 && !NextFrame(source, index, image, error)) {
            status = Fail(error);
            break;
        }
        frame = QTFrame{image.width, image.height, 0, image.bgra.data()};
        if (kest.SaveFrame(movie, &frame) != 1) {
            status = Fail(output + ": frame " + std::to_string(index) + " did not get into the movie");
            break;
        }
        const int64_t soundUntil = int64_t(std::floor(double(index + 1) * sampleRate / rate));
        if (!sound.GiveUntil(kest, movie, soundUntil)) status = Fail(output + ": the sound did not get into the movie");
        progress.Advance(index + 1);
    }
    if (status == 0 && !sound.GiveUntil(kest, movie, sound.TotalFrames()))
        status = Fail(output + ": the sound did not get into the movie");
    if (kest.SaveClose(movie) != 1 && status == 0) status = Fail(output + ": the movie could not be finished");
    if (status == 0) {
        std::printf("%s written: %lld frames of %dx%d at %.6g fps", output.c_str(), (long long)source.Count(),
                    image.width, image.height, rate);
        if (channels != 0) std::printf(", sound %d channels at %d Hz, %d bits", channels, sampleRate, bits);
        std::printf("\n");
    }
    return status;
}

// ---- codecs ---------------------------------------------------------------

struct KnownCodec {
    const char* code;
    const char* name;
};

// Every codec the engine may offer; what this build offers is asked of it.
constexpr KnownCodec kKnownCodecs[] = {
    {"raw ", "None"},          {"rle ", "Animation"},         {"png ", "PNG"},
    {"jpeg", "Photo-JPEG"},    {"avc1", "H.264"},             {"hvc1", "HEVC"},
    {"mp4v", "MPEG-4 Video"},  {"apco", "Apple ProRes 422 Proxy"}, {"apcs", "Apple ProRes 422 LT"},
    {"apcn", "Apple ProRes 422"}, {"apch", "Apple ProRes 422 HQ"}, {"ap4h", "Apple ProRes 4444"},
    {"cvid", "Cinepak"},       {"SVQ1", "Sorenson Video"},    {"AVdn", "Avid DNxHD / DNxHR"},
    {"tiff", "TIFF"},          {"Hap1", "Hap"},               {"Hap5", "Hap Alpha"},
    {"HapY", "Hap Q"},         {"mjpa", "Motion JPEG A"},     {"dvc ", "DV NTSC"},
    {"dvcp", "DV PAL"},        {"v210", "Uncompressed 10-bit 4:2:2"}, {"2vuy", "Uncompressed 8-bit 4:2:2"},
    {"r210", "Uncompressed 10-bit RGB"}, {"8BPS", "Planar RGB"}, {"smc ", "Graphics"},
    {"rpza", "Video"},         {"h263", "H.263"},             {"FFV1", "FFV1"},
    {"VP80", "VP8"},           {"vp09", "VP9"},               {"av01", "AV1"},
};

int RunCodecs(const Command& command, const KestLibrary& kest, const Arguments& arguments) {
    if (!arguments.empty()) return UsageError(command, "takes no arguments");
    int offered = 0;
    for (const KnownCodec& codec : kKnownCodecs) {
        setenv(kCompressionVariable, (std::string("codec=") + codec.code).c_str(), 1);
        if (kest.Config(nullptr) == 1) {
            std::string shown = codec.code;
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
            std::printf("%-5s %s\n", shown.c_str(), codec.name);
            ++offered;
        }
    }
    unsetenv(kCompressionVariable);
    if (offered == 0) return Fail("the engine offers no codec");
    return 0;
}

// ---- audio ----------------------------------------------------------------

int RunAudio(const Command& command, const KestLibrary& kest, const Arguments& arguments) {
    const Parsed parsed = Parse(arguments, {});
    if (!parsed.error.empty()) return UsageError(command, parsed.error);
    if (parsed.positional.size() != 2) return UsageError(command, "name a movie and the WAVE file to write");
    const std::string& moviePath = parsed.positional[0];
    const std::string& wavePath = parsed.positional[1];
    if (std::string problem = InputProblem(moviePath); !problem.empty()) return Fail(problem);
    QTMovieContext* movie = kest.OpenMovie(moviePath.c_str());
    if (movie == nullptr) return Fail(moviePath + ": cannot be opened as a movie");
    const bool written = kest.WriteAudio(movie, wavePath.c_str()) == 1;
    kest.CloseMovie(movie);
    if (!written) return Fail(wavePath + ": no sound written (the movie has no sound, or the file cannot be written)");
    std::printf("the sound of %s written to %s\n", moviePath.c_str(), wavePath.c_str());
    return 0;
}

// ---- dub ------------------------------------------------------------------

int RunDub(const Command& command, const KestLibrary& kest, const Arguments& arguments) {
    const Parsed parsed = Parse(arguments, {"codec", "quality"});
    if (!parsed.error.empty()) return UsageError(command, parsed.error);
    if (parsed.positional.size() != 3) return UsageError(command, "name a movie, a sound source and the movie to write");
    const std::string& moviePath = parsed.positional[0];
    const std::string& soundPath = parsed.positional[1];
    const std::string& output = parsed.positional[2];
    for (const std::string& input : {moviePath, soundPath}) {
        if (std::string problem = InputProblem(input); !problem.empty()) return Fail(problem);
    }
    MovieFacts facts;
    if (!AskMovieFacts(kest, moviePath, facts) || facts.frames <= 0) return Fail(moviePath + ": not a movie with frames");
    QTMovieContext* source = kest.OpenMovie(moviePath.c_str());
    if (source == nullptr) return Fail(moviePath + ": cannot be opened as a movie");
    Image image;
    image.Resize(facts.width, facts.height);
    QTFrame frame{image.width, image.height, 0, image.bgra.data()};
    if (kest.MovieGetFrame(source, 0, &frame) != 1) {
        kest.CloseMovie(source);
        return Fail(moviePath + ": its first frame could not be drawn");
    }
    std::string error;
    if (!ConfirmCompression(kest, parsed, &frame, error)) {
        kest.CloseMovie(source);
        return Fail(error);
    }
    QTMovieContext* movie = kest.FileCreate(output.c_str(), &frame, 0, 0, facts.rate, 0, 0, 0, 0, 0, 0);
    if (movie == nullptr) {
        kest.CloseMovie(source);
        return Fail(output + ": the movie could not be created");
    }
    Progress progress("dub", facts.frames);
    int status = 0;
    for (int32_t index = 0; index < facts.frames && status == 0; ++index) {
        if (kest.MovieGetFrame(source, index, &frame) != 1)
            status = Fail(moviePath + ": frame " + std::to_string(index) + " could not be drawn");
        else if (kest.SaveFrame(movie, &frame) != 1)
            status = Fail(output + ": frame " + std::to_string(index) + " did not get into the movie");
        progress.Advance(index + 1);
    }
    kest.CloseMovie(source);
    if (status == 0 && kest.ReadAudio(movie, soundPath.c_str(), 0, 0) != 1)
        status = Fail(soundPath + ": its sound could not be taken into the movie");
    if (kest.SaveClose(movie) != 1 && status == 0) status = Fail(output + ": the movie could not be finished");
    if (status == 0)
        std::printf("%s written: the %d frames of %s with the sound of %s\n", output.c_str(), facts.frames,
                    moviePath.c_str(), soundPath.c_str());
    return status;
}

}  // namespace

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"info", "what the library says of movie files, one line a file", "info FILE...", RunInfo},
        {"frames", "a movie's frames as PNG files (alpha kept)",
         "frames MOVIE OUTDIR [--from N] [--to N] [--every K]", RunFrames},
        {"encode", "a movie from images (PNG, JPEG) or a test pattern, with sound from a WAVE file",
         "encode OUT.mov (IMAGES... | --pattern SECONDS [--size WxH] [--tone]) [--rate R] [--audio FILE.wav] "
         "[--codec CODE] [--quality min|low|normal|high|max|lossless]",
         RunEncode},
        {"codecs", "the codecs the movie engine offers", "codecs", RunCodecs},
        {"audio", "a movie's sound as a WAVE file", "audio MOVIE OUT.wav", RunAudio},
        {"dub", "a copy of a movie's frames with another file's sound",
         "dub MOVIE SOUNDSOURCE OUT.mov [--codec CODE] [--quality Q]", RunDub},
    };
    return commands;
}

}  // namespace qtmovie
