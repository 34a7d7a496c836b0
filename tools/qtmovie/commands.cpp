/*
 * Carries out the subcommands of a command-line tool that reads, writes and repairs movies, mostly
 * through a library reached as run.kest. Commands() hands out a table pairing a name, its help and
 * its options with a handler; a handler takes the parsed arguments, settles its checks first and
 * returns the process status, by way of Fail or UsageError when something is wrong. Encode and dub
 * share one path: the compression choice is read, adjusted for alpha, confirmed through an
 * environment variable, and then frames go one at a time into a pending file. That order matters,
 * because the movie's creation takes up the settings confirmed just before it.
 */
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/movie_file/movie_repair.h"
#include "image_writers.h"
#include "images.h"
#include "interrupt.h"
#include "movie_report.h"
#include "progress.h"
#include "sound_file.h"
#include "test_pattern.h"
#include "wave_file.h"

namespace qtmovie {

// Returns the failure status 1 so that a handler can end with "return Fail(...)". The progress
// line is cleared first so that the message does not run into it.
int Fail(const std::string& message) {
    ClearProgressLine();
    std::fprintf(stderr, "qtmovie: %s\n", message.c_str());
    return 1;
}

// For mistakes in how the command was typed, as opposed to files or the library failing: the
// status is kUsageError, and the message points to the command's own --help.
int UsageError(const std::string& commandName, const std::string& message) {
    ClearProgressLine();
    std::fprintf(stderr, "qtmovie %s: %s (qtmovie %s --help tells more)\n", commandName.c_str(), message.c_str(),
                 commandName.c_str());
    return kUsageError;
}

// The table is built on the first call and lives to the end of the program, so callers may keep
// the reference. A null third field marks an option without a value, and '\0' one without a short
// letter.
const std::vector<OptionSpec>& GlobalOptions() {
    static const std::vector<OptionSpec> options = {
        {"overwrite", 'y', nullptr, "replace output files that exist (default: ask on a terminal, else refuse)"},
        {"no-overwrite", 'n', nullptr, "never replace an output file that exists"},
        {"library", '\0', "PATH", "the Kest_QT library to load (default: $KEST_QT_LIBRARY, else Kest_QT.so beside qtmovie)"},
        {"help", 'h', nullptr, "what a command takes"},
        {"version", '\0', nullptr, "qtmovie's version"},
    };
    return options;
}

namespace {

// ---- arguments ------------------------------------------------------------

// Why an input cannot be used, or empty when it can be read.
std::string InputProblem(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return path + ": is a folder";
    // stat succeeds on a file the user may not read, since it needs no read permission on the file
    // itself, so reading is asked about separately. errno is turned into text before another call
    // can change it.
    if (access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
}

std::string Size(int32_t width, int32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// What a movie can hold: frames 1 to 32767 pixels a side, each lasting
// 1/600 s to 32766/600 s.
constexpr int32_t kLargestSide = 32767;
constexpr double kFastestRate = 600.0;
// One frame in 54.61 s, about 0.0183 fps.
constexpr double kSlowestRate = 600.0 / 32766.0;

// Empty when the size fits, like the other functions here that return a problem: callers test for
// a non-empty string and pass it on as the message.
std::string SizeProblem(int32_t width, int32_t height) {
    if (width >= 1 && height >= 1 && width <= kLargestSide && height <= kLargestSide) return {};
    return Size(width, height) + " is not a size a movie can hold (1 to " + std::to_string(kLargestSide) +
           " pixels wide and high)";
}

// The frame rate option's value; 30000/1001 is 29.97, the NTSC rate movies
// count exactly in 1/2997 s.
std::optional<double> FrameRate(const std::string& text, std::string& error) {
    // The error text is set only when nothing is returned. Text that is no rate and rates of 0 or
    // below share one message; a real rate outside the limits gets the other, which quotes what
    // was typed.
    const auto rate = Rate(text);
    if (!rate || *rate <= 0) {
        error = "--rate takes frames per second above 0, as 24, 29.97 or 30000/1001";
        return std::nullopt;
    }
    if (*rate > kFastestRate || *rate < kSlowestRate) {
        char limits[128];
        // Comes out as "at most 600 fps and at least 0.01831 fps".
        std::snprintf(limits, sizeof limits, "at most %.0f fps and at least %.4g fps", kFastestRate, kSlowestRate);
        error = "--rate " + text + " is outside what a movie can hold (" + limits + ")";
        return std::nullopt;
    }
    // 30000/1001 is 29.97002997..., about 0.00003 above 29.97, so the narrow tolerance catches the
    // fraction and leaves a typed 29.97 as it is. Other fractions, such as 24000/1001, go through
    // unchanged.
    if (std::fabs(*rate - 30000.0 / 1001.0) < 1e-9) return 29.97;
    return rate;
}

// What IsMovieSequence reports through its output pointers. The members start at 0, so a caller
// that also checks frames > 0 turns away a movie without pictures.
struct MovieFacts {
    int32_t width = 0, height = 0, frames = 0, zero = 0;
    double rate = 0, unit = 0;
};

// Only a result of exactly 1 counts as success, the convention for the library's calls throughout
// these commands.
bool AskMovieFacts(const KestLibrary& kest, const std::string& path, MovieFacts& facts) {
    return kest.IsMovieSequence(path.c_str(), &facts.width, &facts.height, &facts.frames, &facts.zero, &facts.rate,
                                &facts.unit) == 1;
}

// ---- codecs and compression settings ----------------------------------------

struct KnownCodec {
    // Four characters, filled up with trailing spaces where the name is shorter ("png ").
    // Comparisons with the full code must include the spaces; Trimmed removes them for display and
    // for the settings string.
    const char* code;
    const char* name;
    // FindCodec lowers the user's text but not this list, so a capital letter here would never
    // match.
    const char* aliases;  // other names users give it, space-separated, lower case
};

// Every codec the engine may offer; what this build offers is asked of it.
constexpr KnownCodec kKnownCodecs[] = {
    {"raw ", "None", "none raw rgb uncompressed"},
    {"rle ", "Animation", "animation qtrle"},
    {"png ", "PNG", "png"},
    {"jpeg", "Photo-JPEG", "jpeg jpg mjpeg photo-jpeg photojpeg"},
    {"avc1", "H.264", "h264 h.264 avc x264 libx264"},
    {"hvc1", "HEVC", "hevc h265 h.265 x265 libx265"},
    {"mp4v", "MPEG-4 Video", "mpeg4 mpeg-4"},
    {"apco", "Apple ProRes 422 Proxy", "prores_proxy prores-proxy"},
    {"apcs", "Apple ProRes 422 LT", "prores_lt prores-lt"},
    {"apcn", "Apple ProRes 422", "prores prores_422 prores-422 prores422"},
    {"apch", "Apple ProRes 422 HQ", "prores_hq prores-hq"},
    {"ap4h", "Apple ProRes 4444", "prores_4444 prores-4444 prores4444"},
    {"cvid", "Cinepak", "cinepak"},
    {"SVQ1", "Sorenson Video", "svq1 sorenson"},
    {"AVdn", "Avid DNxHD / DNxHR", "dnxhr dnxhd dnxhr_hq dnxhd_hr"},
    {"tiff", "TIFF", "tiff tif"},
    {"Hap1", "Hap", "hap"},
    {"Hap5", "Hap Alpha", "hap_alpha hap-alpha"},
    {"HapY", "Hap Q", "hap_q hap-q hapq"},
    {"mjpa", "Motion JPEG A", "mjpa"},
    {"dvc ", "DV NTSC", "dv dvvideo"},
    {"dvcp", "DV PAL", "dvcp"},
    {"v210", "Uncompressed 10-bit 4:2:2", "v210"},
    {"2vuy", "Uncompressed 8-bit 4:2:2", "2vuy uyvy"},
    {"r210", "Uncompressed 10-bit RGB", "r210"},
    {"8BPS", "Planar RGB", "8bps"},
    {"smc ", "Graphics", "smc graphics"},
    {"rpza", "Video", "rpza"},
    {"h263", "H.263", "h263 h.263"},
    {"FFV1", "FFV1", "ffv1"},
    {"VP80", "VP8", "vp8"},
    {"vp09", "VP9", "vp9"},
    {"av01", "AV1", "av1"},
};

// Compared letter for letter in ReadCompression, so "High" is refused although codec names are
// taken in either case.
constexpr const char* kQualities[] = {"min", "low", "normal", "high", "max", "lossless"};

std::string Trimmed(std::string code) {
    while (!code.empty() && code.back() == ' ') code.pop_back();
    return code;
}

// The cast matters: tolower is undefined for negative values, which a plain char holding a byte
// above 127 can be.
std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The codec a name means: its four-character code (trailing spaces may be
// left out), its name, or a common name for it.
const KnownCodec* FindCodec(const std::string& text) {
    // Codes are tried over the whole table before names and aliases, so an exact code wins
    // whatever an earlier row calls itself. This pass minds case: "SVQ1" matches here, "svq1" only
    // as an alias below.
    for (const KnownCodec& codec : kKnownCodecs) {
        if (text == codec.code || text == Trimmed(codec.code)) return &codec;
    }
    const std::string wanted = Lower(text);
    for (const KnownCodec& codec : kKnownCodecs) {
        if (wanted == Lower(codec.name)) return &codec;
        // Spaces at both ends make the search match whole words: "hap" finds " hap " in Hap's row,
        // while "hap_al" finds nothing in " hap_alpha hap-alpha ". Empty text finds nothing
        // either, as no list holds two spaces in a row.
        const std::string aliases = std::string(" ") + codec.aliases + " ";
        if (aliases.find(" " + wanted + " ") != std::string::npos) return &codec;
    }
    return nullptr;
}

// The windowless settings dialog takes the host's choice from this variable.
constexpr const char* kCompressionVariable = "KEST_QT_COMPRESSION";

// The compression the user asked for, checked; what the messages name it by.
struct CompressionChoice {
    // Points into kKnownCodecs, which lasts as long as the program, so copies of the choice need
    // no care about ownership.
    const KnownCodec* codec = nullptr;  // null: the engine's default
    std::string quality;
};

// The codecs whose movies keep the frames' alpha.
bool KeepsAlpha(const KnownCodec& codec) {
    // Full codes with their padding, compared as they stand in kKnownCodecs. A codec added there
    // that keeps alpha has to be added here too, or KeepAlpha warns that it drops it.
    for (const char* code : {"raw ", "rle ", "png ", "tiff", "ap4h", "Hap5"}) {
        if (std::string(codec.code) == code) return true;
    }
    return false;
}

// Pixels are four bytes with alpha last, hence the start at 3 and the step of 4. An alpha channel
// that is 255 throughout counts as none; the search ends at the first other value.
bool CarriesAlpha(const Image& image) {
    for (size_t i = 3; i < image.bgra.size(); i += 4) {
        if (image.bgra[i] != 255) return true;
    }
    return false;
}

// Frames with alpha keep it: with no codec named, in a codec that keeps it
// (ProRes 4444, else PNG), said on standard error; a codec named that drops
// it is warned of.
void KeepAlpha(const KestLibrary& kest, const Image& first, const std::string& what, CompressionChoice& choice) {
    // The first picture alone decides. Alpha that begins in a later frame neither changes the
    // codec nor brings a warning.
    if (!CarriesAlpha(first)) return;
    // A codec the user named is never replaced, only warned about.
    if (choice.codec != nullptr) {
        if (!KeepsAlpha(*choice.codec))
            std::fprintf(stderr, "qtmovie: warning: %s drops the alpha of %s\n", choice.codec->name, what.c_str());
        return;
    }
    // In order of preference. When neither is offered, the choice stays empty and the engine's
    // default codec is used.
    for (const char* code : {"ap4h", "png "}) {
        const KnownCodec* codec = FindCodec(code);
        setenv(kCompressionVariable, (std::string("codec=") + code).c_str(), 1);
        // A probe without a picture: it asks only whether the codec is offered at all.
        // ConfirmCompression asks again with the real frame, and that is where a size the codec
        // cannot take is turned down.
        const bool offered = kest.Config(nullptr) == 1;
        unsetenv(kCompressionVariable);
        if (offered) {
            choice.codec = codec;
            std::fprintf(stderr, "qtmovie: %s has alpha: %s keeps it (--codec names another)\n", what.c_str(),
                         codec->name);
            return;
        }
    }
}

// A usage error's message when --codec or --quality names nothing known.
std::string ReadCompression(const Parsed& parsed, CompressionChoice& choice) {
    // The choice is filled in as options are read, so after a non-empty return it may be half set
    // and should not be used.
    if (auto codec = parsed.Option("codec")) {
        choice.codec = FindCodec(*codec);
        if (choice.codec == nullptr) return "unknown codec '" + *codec + "' (qtmovie codecs lists them)";
    }
    if (auto quality = parsed.Option("quality")) {
        const bool known = std::find_if(std::begin(kQualities), std::end(kQualities), [&](const char* name) {
                               return *quality == name;
                           }) != std::end(kQualities);
        if (!known) {
            std::string names;
            for (const char* name : kQualities) names += std::string(names.empty() ? "" : ", ") + name;
            return "unknown quality '" + *quality + "' (one of " + names + ")";
        }
        choice.quality = *quality;
    }
    return {};
}

// Tells the library the choice by the environment variable and has Config confirm it without a
// window. "--codec prores --quality high" becomes "codec=apcn,quality=high". Call it after
// KeepAlpha, which may still pick the codec, and before FileCreate.
bool ConfirmCompression(const KestLibrary& kest, const CompressionChoice& choice, const QTFrame* preview,
                        std::string& error) {
    if (choice.codec == nullptr && choice.quality.empty()) return true;  // the movie's creation confirms the defaults
    std::string setting;
    if (choice.codec != nullptr) setting += std::string("codec=") + Trimmed(choice.codec->code);
    if (!choice.quality.empty()) setting += std::string(setting.empty() ? "" : ",") + "quality=" + choice.quality;
    // The variable belongs to the whole process, so it is set just around the call and removed
    // whether or not the setting was taken. Left in place, it would go on answering for later
    // calls of Config.
    setenv(kCompressionVariable, setting.c_str(), 1);
    const bool confirmed = kest.Config(preview) == 1;
    unsetenv(kCompressionVariable);
    if (!confirmed) {
        // The dialog offers no codec for a picture size it cannot code.
        const std::string size = preview != nullptr ? " for " + Size(preview->width, preview->height) + " pictures" : "";
        // With only a quality given there is no codec to blame, so the message quotes the setting
        // string instead.
        error = choice.codec != nullptr ? "the codec " + Trimmed(choice.codec->code) + " (" + choice.codec->name +
                                              ") is not offered here" + size + " (qtmovie codecs lists what is)"
                                        : "the compression settings '" + setting + "' were refused";
    }
    return confirmed;
}

// Why a frame did not get into the movie, as far as a host can tell.
std::string FrameRefused(const std::string& output, int64_t index, const CompressionChoice& choice, int32_t width,
                         int32_t height) {
    // SaveFrame's result does not tell a codec's refusal from a failed write, so the message names
    // both possibilities. The index counts from 0.
    std::string codec = choice.codec != nullptr ? std::string(choice.codec->name) : "the default codec";
    return output + ": frame " + std::to_string(index) + " did not get into the movie (" + codec + " could not code " +
           Size(width, height) + " frames, or the file could not take them)";
}

// ---- info -----------------------------------------------------------------

int RunInfo(const Command& command, const Invocation& run) {
    const Parsed& parsed = run.parsed;
    if (parsed.positional.empty()) return UsageError(command.name, "name at least one file");
    const bool json = parsed.Flag("json");
    // One bad file makes the status 1 but does not end the loop; the files after it are still
    // reported.
    int status = 0;
    std::vector<std::string> objects;
    for (const std::string& path : parsed.positional) {
        LibraryFacts facts;
        std::string problem = InputProblem(path);
        MovieReport report;
        std::string unreadable;
        // Read from the file by the tool itself, apart from the library's answer. If it fails, the
        // library's line is printed without the track details, and the JSON gets a null report.
        const bool reported = problem.empty() && ReadMovieReport(path, report, unreadable);
        if (problem.empty() &&
            run.kest.IsMovieSequence(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 1) {
            // The call above passed null pointers and was a plain yes or no; this one collects the
            // numbers. A file can pass the first and fail the second, which gets a message of its
            // own.
            MovieFacts movie;
            facts.movie = AskMovieFacts(run.kest, path, movie);
            facts.width = movie.width;
            facts.height = movie.height;
            facts.frames = movie.frames;
            facts.rate = movie.rate;
            if (!facts.movie) problem = "a movie importer takes it, but it opens as no movie";
        } else if (problem.empty()) {
            // This wording and the start of the one above are compared below to choose the stream:
            // these answers go to standard output as results, while files that cannot be read go
            // to standard error. Change the texts and the comparisons together.
            problem = "not a movie";
        }
        if (!facts.movie) status = 1;
        if (json) {
            // With --json a file that failed still gets its object, problem included, so the array
            // has one entry for each name given, in the same order.
            objects.push_back(MovieJson(path, facts, reported ? &report : nullptr, problem));
        } else if (facts.movie) {
            std::printf("%s: movie %dx%d, %s, %.6g fps\n", path.c_str(), facts.width, facts.height,
                        Count(facts.frames, "frame").c_str(), facts.rate);
            if (reported) {
                std::printf("  %s, %.3f s, %lld bytes\n", report.format.c_str(), report.duration, report.bytes);
                std::fputs(DescribeTracks(report).c_str(), stdout);
            }
        } else if (problem == "not a movie" || problem.rfind("a movie importer", 0) == 0) {
            std::printf("%s: %s\n", path.c_str(), problem.c_str());
        } else {
            Fail(problem);
        }
    }
    // Printed after the loop because the comma depends on whether another object follows; JSON
    // allows none after the last.
    if (json) {
        std::printf("[\n");
        for (size_t i = 0; i < objects.size(); ++i)
            std::printf("  %s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
        std::printf("]\n");
    }
    return status;
}

// ---- frames ---------------------------------------------------------------

// Removes what a failed command made: its files, and the folder when it made that too.
void RemoveMade(const std::vector<std::string>& files, const std::string& folder, bool madeFolder) {
    // Files go first because rmdir removes only an empty folder. If something else has been put
    // there meanwhile, the folder stays.
    for (const std::string& file : files) unlink(file.c_str());
    if (madeFolder) rmdir(folder.c_str());
}

// Whether `text` is a printf pattern for numbered files: one %d, %Nd or %0Nd
// (and %% for a per cent sign).
bool IsNumberPattern(const std::string& text) {
    // Numbered passes an accepted text to snprintf as its format with a single argument, so this
    // check is what keeps other conversions, such as %s or a second %d, away from that call.
    int conversions = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // j - i counts the per cent sign and the digits: 3 for "%06d". More than 4 means more than
        // three digits, which is refused, as is anything but a d after them.
        if (j >= text.size() || text[j] != 'd' || j - i > 4) return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

// Takes only a pattern that IsNumberPattern would accept. "frame_%06d.png" becomes
// "frame_%06lld.png", and number 12 gives "frame_000012.png".
std::string Numbered(const std::string& pattern, long long number) {
    // The one conversion becomes %lld for a long long; %% stays as it is.
    std::string converted;
    for (size_t i = 0; i < pattern.size(); ++i) {
        converted += pattern[i];
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            // Both signs are copied at once; otherwise the second would be taken for the start of
            // a conversion.
            converted += pattern[++i];
            continue;
        }
        while (++i < pattern.size() && pattern[i] != 'd') converted += pattern[i];
        // The loop before stopped at the d without copying it, so this stands in its place after
        // the width digits.
        converted += "lld";
    }
    std::vector<char> text(converted.size() + 32);
    std::snprintf(text.data(), text.size(), converted.c_str(), number);
    return text.data();
}

// Names compared as people sort them: runs of digits by their value, so f_2 comes before f_10.
bool NaturallyBefore(const std::string& a, const std::string& b) {
    // An order for std::stable_sort. Outside runs of digits the names are compared byte by byte,
    // so capitals come before small letters.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            std::string numberA = a.substr(i, endA - i), numberB = b.substr(j, endB - j);
            // Leading zeros go, but one digit always stays. For "000" nothing but zeros is found,
            // the search returns the largest size_t, and size - 1 = 2 wins, leaving "0".
            numberA.erase(0, std::min(numberA.find_first_not_of('0'), numberA.size() - 1));
            numberB.erase(0, std::min(numberB.find_first_not_of('0'), numberB.size() - 1));
            // Without leading zeros the longer number is the larger, and equal lengths compare as
            // text: "2" comes before "10" by length. Nothing is converted to an integer, so a run
            // of digits too long for one cannot overflow.
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (numberA != numberB) return numberA < numberB;
            // Equal values go on to what follows, so "f_01" and "f_1" end up neither before the
            // other and a stable sort keeps them as they were given.
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out: the one with less left comes first, as "f" before "f_1". Two names
    // used up together are equal, which must give false here.
    return a.size() - i < b.size() - j;
}

int RunFrames(const Command& command, const Invocation& run) {
    const Parsed& parsed = run.parsed;
    if (parsed.positional.size() != 2) return UsageError(command.name, "name a movie and an output folder");
    const std::string& moviePath = parsed.positional[0];
    // A folder (frame_000000.png on), or a pattern whose extension is the format.
    std::string folder = parsed.positional[1];
    std::string pattern = "frame_%06d.png";
    StillFormat format = StillFormat::kPng;
    if (folder.find('%') != std::string::npos) {
        if (!IsNumberPattern(folder))
            return UsageError(command.name, folder + " is not a pattern of numbered files (as stills/f_%04d.png)");
        if (!StillFormatOf(folder, format))
            return UsageError(command.name, folder + ": frames are written as .png, .tif, .jpg or .exr");
        const size_t slash = folder.rfind('/');
        pattern = slash == std::string::npos ? folder : folder.substr(slash + 1);
        // "stills/f_%04d.png" splits into "stills" and "f_%04d.png". Without a slash the folder is
        // the current one, and a pattern directly under the root keeps "/" instead of an empty
        // name.
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        // As in "shot_%d/f.png": frames go to one folder, so the number has to be in the file's
        // name.
        if (pattern.find('%') == std::string::npos) return UsageError(command.name, "the pattern is in the folder's name");
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A last frame of -1 stands for "not given"; it cannot come from the user, as negative values
    // are refused below.
    long long from = 0, to = -1, every = 1;
    for (auto [name, target] : {std::pair{"from", &from}, std::pair{"to", &to}, std::pair{"every", &every}}) {
        if (auto text = parsed.Option(name)) {
            auto value = WholeNumber(*text);
            if (!value || *value < 0) return UsageError(command.name, std::string("--") + name + " takes a whole number");
            *target = *value;
        }
    }
    if (every < 1) return UsageError(command.name, "--every takes a number of 1 or more");
    if (std::string problem = InputProblem(moviePath); !problem.empty()) return Fail(problem);

    MovieFacts facts;
    if (!AskMovieFacts(run.kest, moviePath, facts) || facts.frames <= 0)
        return Fail(moviePath + ": not a movie with frames");
    if (from >= facts.frames) return Fail(moviePath + " has " + Count(facts.frames, "frame"));
    // A last frame past the end is cut to the movie's last, so --to 500 on 100 frames means 99,
    // while a --from past the end was an error just above. Since from lies inside the movie by
    // now, to < from can come only from the user's own --to.
    if (to < 0 || to >= facts.frames) to = facts.frames - 1;
    if (to < from) return UsageError(command.name, "--to comes before --from");

    struct stat status {};
    const bool folderExists = stat(folder.c_str(), &status) == 0;
    if (folderExists && !S_ISDIR(status.st_mode)) return Fail(folder + " is not a folder");
    std::vector<std::string> paths;
    // The names are worked out before anything is drawn, so that existing files are dealt with up
    // front and not halfway through. From 0 to 9 with --every 4 gives frames 0, 4 and 8.
    for (long long index = from; index <= to; index += every) paths.push_back(folder + "/" + Numbered(pattern, index));
    if (!folderExists) {
        // A folder that does not exist cannot hold files in the way, so the folder's own path is
        // all there is to check.
        if (std::string problem = CheckOutput(folder, {}, run.overwrite); !problem.empty()) return Fail(problem);
    } else if (std::string problem = CheckOutputs(folder, paths, {moviePath}, run.overwrite); !problem.empty()) {
        return Fail(problem);
    }
    // mkdir makes just the last folder of the path; its parents must exist. folderExists keeps its
    // earlier value, so a later failure removes the folder only if it was made here.
    if (!folderExists && mkdir(folder.c_str(), 0777) != 0) return Fail(folder + ": " + std::strerror(errno));

    QTMovieContext* movie = run.kest.OpenMovie(moviePath.c_str());
    if (movie == nullptr) {
        RemoveMade({}, folder, !folderExists);
        return Fail(moviePath + ": cannot be opened as a movie");
    }
    Progress progress("frames", int64_t(paths.size()));
    int result = 0;
    std::vector<std::string> written;
    {
        ImageWriters writers(format);
        for (size_t i = 0; i < paths.size() && result == 0; ++i) {
            // A new picture each time round, because the writers take it over by move. The QTFrame
            // points into its buffer and is not used after that move.
            Image image;
            image.Resize(facts.width, facts.height);
            QTFrame frame{image.width, image.height, 0, image.bgra.data()};
            // Must step as the loop that built the paths did, since paths[i] is named after this
            // frame.
            const long long index = from + (long long)i * every;
            if (run.kest.MovieGetFrame(movie, int32_t(index), &frame) != 1) {
                result = Fail(moviePath + ": frame " + std::to_string(index) + " could not be drawn");
            } else if (!writers.Write(paths[i], std::move(image))) {
                // Leaves result at 0 on purpose: the reason for a failed write comes from Wait
                // below, which reports it once.
                break;
            }
            progress.Advance(int64_t(i + 1));
        }
        // Waits even after a drawing error, so that the list of written files is settled before it
        // is used to remove them. A write error is printed only if nothing was reported before it.
        if (std::string error = writers.Wait(); !error.empty() && result == 0) result = Fail(error);
        written = writers.Written();
    }
    run.kest.CloseMovie(movie);
    progress.Finish();
    if (result != 0) {
        RemoveMade(written, folder, !folderExists);
        return result;
    }
    std::printf("%s of %s written to %s\n", Count((long long)paths.size(), "frame").c_str(), moviePath.c_str(),
                folder.c_str());
    return 0;
}

// ---- encode ---------------------------------------------------------------

// Where the frames of a new movie come from: image files, or the test pattern.
struct FrameSource {
    // Empty means the test pattern; otherwise the images are the movie's frames in this order, and
    // patternFrames is not looked at.
    Arguments images;
    int64_t patternFrames = 0;

    int64_t Count() const { return images.empty() ? patternFrames : int64_t(images.size()); }
};

// Puts frame `index` into `image`. The test pattern is drawn at the size the image already has, so
// the caller sizes it first; for files, frame 0 sets the size and the later ones must match it.
bool NextFrame(const FrameSource& source, int64_t index, Image& image, std::string& error) {
    if (source.images.empty()) {
        DrawTestPattern(image, index);
        return true;
    }
    // Read apart from `image`, which still holds the previous frame and with it the movie's size
    // for the comparison.
    Image read;
    const std::string& path = source.images[size_t(index)];
    if (!ReadImage(path, read, error)) {
        error = path + ": " + error;
        return false;
    }
    if (index > 0 && (read.width != image.width || read.height != image.height)) {
        error = path + ": is " + Size(read.width, read.height) + ", the movie " + Size(image.width, image.height);
        return false;
    }
    // The buffer is replaced here, so a QTFrame made from the image before this call must be made
    // anew.
    image = std::move(read);
    return true;
}

// Sound goes in alongside the frames, up to the end of the frame just added.
struct SoundFeed {
    std::vector<uint8_t> bytes;
    // Bytes of one sample across the channels: 4 for 16-bit stereo. A "frame" in this struct is
    // such a sample group, not a picture.
    int64_t bytesPerFrame = 0;
    int32_t sampleRate = 0;
    int64_t framesGiven = 0;

    // Zero bytes per frame means there is no sound, and the test also keeps the division from
    // failing. Bytes at the end that do not fill a frame are not counted and so never given.
    int64_t TotalFrames() const { return bytesPerFrame == 0 ? 0 : int64_t(bytes.size()) / bytesPerFrame; }

    bool GiveUntil(const KestLibrary& kest, QTMovieContext* movie, int64_t until) {
        until = std::min(until, TotalFrames());
        // Nothing new to give is a success, which lets a movie without sound go through the same
        // calls.
        if (until <= framesGiven) return true;
        const int64_t count = until - framesGiven;
        // Passes just the part not given yet. At 48000 Hz 16-bit stereo and 25 fps that is 1920
        // sound frames, or 7680 bytes, for a picture.
        const bool taken = kest.SaveAudio(movie, bytes.data() + framesGiven * bytesPerFrame,
                                          int32_t(count * bytesPerFrame)) == 1;
        framesGiven = until;
        return taken;
    }
};

// True for names that end as still images do: encode's first name is the
// movie, and a forgotten one would make the first image the output.
bool LooksLikeAnImage(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "shots.png/movie", and
    // the name itself has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    const std::string extension = Lower(path.substr(dot + 1));
    for (const char* image : {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "tga", "dpx", "exr", "webp", "gif"}) {
        if (extension == image) return true;
    }
    return false;
}

int RunEncode(const Command& command, const Invocation& run) {
    const Parsed& parsed = run.parsed;
    const KestLibrary& kest = run.kest;
    if (parsed.positional.empty()) return UsageError(command.name, "name the movie to write");
    const std::string& output = parsed.positional[0];
    FrameSource source;
    source.images.assign(parsed.positional.begin() + 1, parsed.positional.end());
    // A file that really bears the pattern's name is taken as that file; only otherwise is the
    // name expanded.
    if (source.images.size() == 1 && IsNumberPattern(source.images[0]) && access(source.images[0].c_str(), F_OK) != 0) {
        // Numbered files from --start-number (else the first of 0 to 4 there is) to the last in a row.
        const std::string pattern = source.images[0];
        source.images.clear();
        // Stays -1 when none of the numbers 0 to 4 has a file, and the collecting loop below then
        // does not run.
        long long first = -1;
        if (auto start = parsed.Option("start-number")) {
            auto value = WholeNumber(*start);
            if (!value || *value < 0) return UsageError(command.name, "--start-number takes a whole number");
            first = *value;
        } else {
            for (long long n = 0; n <= 4 && first < 0; ++n)
                if (access(Numbered(pattern, n).c_str(), F_OK) == 0) first = n;
        }
        // Ends at the first missing number: with files 1, 2, 3 and 5, three images go in.
        for (long long n = std::max(first, 0LL); first >= 0 && access(Numbered(pattern, n).c_str(), F_OK) == 0; ++n)
            source.images.push_back(Numbered(pattern, n));
        if (source.images.empty())
            return Fail("no file matches " + pattern + " from " + Numbered(pattern, std::max(first, 0LL)));
    } else if (parsed.Option("start-number")) {
        return UsageError(command.name, "--start-number is for a pattern of numbered images");
    } else {
        // Images named on the command line are put in natural order too, so the order they were
        // typed in matters only between names that compare equal.
        std::stable_sort(source.images.begin(), source.images.end(), NaturallyBefore);
    }
    if (LooksLikeAnImage(output))
        return UsageError(command.name, output + " is an image's name: name the movie to write first");

    std::string error;
    double rate = 30.0;
    if (auto text = parsed.Option("rate")) {
        auto value = FrameRate(*text, error);
        if (!value) return UsageError(command.name, error);
        rate = *value;
    }
    CompressionChoice compression;
    if (std::string problem = ReadCompression(parsed, compression); !problem.empty())
        return UsageError(command.name, problem);
    Image image;
    if (auto seconds = parsed.Option("pattern")) {
        if (!source.images.empty()) return UsageError(command.name, "give images or --pattern, not both");
        auto value = Number(*seconds);
        if (!value || *value <= 0) return UsageError(command.name, "--pattern takes a length in seconds above 0");
        // Rounded to the nearest whole frame and at least one: 2.5 s at 29.97 fps is 74.925, so 75
        // frames, while 0.01 s at 30 fps would round to 0 and gives 1.
        source.patternFrames = std::max<int64_t>(1, std::llround(*value * rate));
        int32_t width = 640, height = 360;
        if (auto size = parsed.Option("size")) {
            char end = 0;
            // The extra %c catches text after the size: "640x360p" fills three fields, and only
            // exactly two are accepted.
            if (std::sscanf(size->c_str(), "%dx%d%c", &width, &height, &end) != 2)
                return UsageError(command.name, "--size takes WIDTHxHEIGHT, as 1920x1080");
            if (std::string problem = SizeProblem(width, height); !problem.empty())
                return UsageError(command.name, "--size " + problem);
        }
        image.Resize(width, height);
    } else if (source.images.empty()) {
        return UsageError(command.name, "give images or --pattern SECONDS");
    } else if (parsed.Option("size")) {
        return UsageError(command.name, "--size is for --pattern; images keep their own size");
    } else if (parsed.Flag("tone")) {
        return UsageError(command.name, "--tone is for --pattern; --audio gives images sound");
    }
    // Gathers the files the movie is made from, the sound file included, so that CheckOutput can
    // compare the output with them.
    std::vector<std::string> inputs = source.images;
    for (const std::string& path : source.images) {
        if (std::string problem = InputProblem(path); !problem.empty()) return Fail(problem);
    }

    SoundFeed sound;
    int32_t channels = 0, sampleRate = 0, bits = 0;
    if (auto wavePath = parsed.Option("audio")) {
        if (std::string problem = InputProblem(*wavePath); !problem.empty()) return Fail(problem);
        inputs.push_back(*wavePath);
        WaveSound wave;
        if (!ReadSoundFile(*wavePath, wave, error)) return Fail(*wavePath + ": " + error);
        channels = wave.channels;
        sampleRate = wave.sampleRate;
        bits = wave.bitsPerSample;
        sound.bytesPerFrame = wave.BytesPerFrame();
        sound.bytes = std::move(wave.samples);
    } else if (parsed.Flag("tone")) {
        channels = 2;
        sampleRate = 48000;
        bits = 16;
        sound.bytesPerFrame = 4;
        // Rounded up so that the tone reaches the end of the last frame: 75 frames at 29.97 fps
        // need 120120.12 samples at 48000 Hz, so 120121 are made.
        sound.bytes = Tone(sampleRate, 0, int64_t(std::ceil(double(source.Count()) / rate * sampleRate)));
    }
    sound.sampleRate = sampleRate;
    if (std::string problem = CheckOutput(output, inputs, run.overwrite); !problem.empty()) return Fail(problem);
    if (auto soundPath = parsed.Option("audio")) {
        // Said, not refused: the movie takes all the sound, and it may well be meant so.
        const double soundSeconds = double(sound.TotalFrames()) / sampleRate, frameSeconds = double(source.Count()) / rate;
        // A difference of up to one frame's length is ordinary rounding and is not mentioned.
        if (std::fabs(soundSeconds - frameSeconds) > 1.0 / rate) {
            ClearProgressLine();
            std::fprintf(stderr, "qtmovie: %s lasts %.3f s, the frames %.3f s: the sound %s\n", soundPath->c_str(),
                         soundSeconds, frameSeconds,
                         soundSeconds > frameSeconds ? "goes on after the last frame" : "ends before the last frame");
        }
    }

    // The first frame is needed before the movie exists: its size, its alpha and the settings'
    // confirmation all depend on it. The loop below therefore does not read it again.
    if (!NextFrame(source, 0, image, error)) return Fail(error);
    if (std::string problem = SizeProblem(image.width, image.height); !problem.empty())
        return Fail(source.images.front() + ": " + problem);
    QTFrame frame{image.width, image.height, 0, image.bgra.data()};
    if (!source.images.empty()) KeepAlpha(kest, image, source.images.front(), compression);
    if (!ConfirmCompression(kest, compression, &frame, error)) return Fail(error);
    PendingFile pending(output);
    // Without sound, channels, sampleRate and bits are all still 0 here. The movie goes to the
    // temporary path, and pending.Finish is reached only while status is 0.
    QTMovieContext* movie =
        kest.FileCreate(pending.TemporaryPath().c_str(), &frame, 0, 0, rate, 0, 0, 0, channels, sampleRate, bits);
    if (movie == nullptr) return Fail(output + ": the movie could not be created");

    // Made once there is a movie to close. Being declared after pending, from which it is built,
    // it is also destroyed before it.
    const InterruptibleWrite interruptible(pending);
    Progress progress("encode", source.Count());
    int status = 0;
    int64_t given = 0;
    // A stop is noticed between frames, so a frame and its sound are handed over whole before the
    // loop ends.
    for (int64_t index = 0; index < source.Count() && status == 0 && !InterruptibleWrite::Stopped(); ++index) {
        if (index > 0 && !NextFrame(source, index, image, error)) {
            status = Fail(error);
            break;
        }
        // Set again for each frame because NextFrame moves a new buffer into the image, and the
        // old pointer would refer to freed memory.
        frame = QTFrame{image.width, image.height, 0, image.bgra.data()};
        if (kest.SaveFrame(movie, &frame) != 1) {
            status = Fail(FrameRefused(output, index, compression, image.width, image.height));
            break;
        }
        given = index + 1;
        // Reckoned from the movie's start and not added up frame by frame, so rounding does not
        // build up. At 48000 Hz and 29.97 fps the ends are 1601, 3203 and 4804, so the frames get
        // 1601, 1602 and 1601 samples.
        const int64_t soundUntil = int64_t(std::floor(double(index + 1) * sampleRate / rate));
        if (!sound.GiveUntil(kest, movie, soundUntil)) status = Fail(output + ": the sound did not get into the movie");
        progress.Advance(index + 1);
    }
    // Stopped by the user, the movie ends with its last frame's sound.
    const bool stopped = InterruptibleWrite::Stopped();
    // Hands over what is left when the sound outlasts the pictures. After a stop it is skipped, or
    // the shortened movie would carry the full sound.
    if (status == 0 && !stopped && !sound.GiveUntil(kest, movie, sound.TotalFrames()))
        status = Fail(output + ": the sound did not get into the movie");
    // Called after a failure as well, since the movie is still open. Its own error is reported
    // only if no earlier one was.
    const bool closed = kest.SaveClose(movie) == 1;
    if (closed && status == 0) InterruptibleWrite::Closed();
    if (!closed && status == 0)
        status = Fail(output + ": the movie could not be finished (" + std::string(compression.codec != nullptr
                                                                                     ? compression.codec->name
                                                                                     : "the default codec") +
                      " may not take " + Size(image.width, image.height) + " frames, or the disk is full)");
    progress.Finish();
    // The order is Closed after a good SaveClose, then Finish, then Settled, which is called
    // whether or not the movie succeeded. Dub keeps the same order.
    if (status == 0 && !pending.Finish(error)) status = Fail(error);
    InterruptibleWrite::Settled();
    if (status == 0) {
        std::printf("%s written: %s of %s at %.6g fps", output.c_str(), Count(given, "frame").c_str(),
                    Size(image.width, image.height).c_str(), rate);
        if (channels != 0)
            std::printf(", sound %s at %d Hz, %d bits", Count(channels, "channel").c_str(), sampleRate, bits);
        if (stopped) std::printf(" (stopped by Ctrl-C, %lld frames short)", (long long)(source.Count() - given));
        std::printf("\n");
    }
    // A stopped movie is finished and kept, yet the status tells a script that it is short. A
    // failure takes precedence over the stop.
    return status == 0 && stopped ? kInterruptedStatus : status;
}

// ---- codecs ---------------------------------------------------------------

int RunCodecs(const Command& command, const Invocation& run) {
    if (!run.parsed.positional.empty()) return UsageError(command.name, "takes no arguments");
    int offered = 0;
    for (const KnownCodec& codec : kKnownCodecs) {
        // Overwritten on each round and removed once after the loop, so no codec tried here
        // remains set.
        setenv(kCompressionVariable, (std::string("codec=") + codec.code).c_str(), 1);
        // Asked without a picture, so a codec listed here may still be refused by encode or dub
        // for a particular frame size.
        if (run.kest.Config(nullptr) == 1) {
            std::printf("%-5s %s\n", Trimmed(codec.code).c_str(), codec.name);
            ++offered;
        }
    }
    unsetenv(kCompressionVariable);
    if (offered == 0) return Fail("the engine offers no codec");
    return 0;
}

// ---- config ---------------------------------------------------------------

// The dialog, shown where a window can be, with the test pattern or an image as its preview;
// what the user confirmed comes back through the file the engine reports it in.
int RunConfig(const Command& command, const Invocation& run) {
    const Parsed& parsed = run.parsed;
    const KestLibrary& kest = run.kest;
    if (!parsed.positional.empty()) return UsageError(command.name, "takes no file; --preview IMAGE names the preview");
    Image image;
    if (const auto preview = parsed.Option("preview")) {
        std::string error;
        if (!ReadImage(*preview, image, error)) return Fail(error);
    } else {
        image.Resize(640, 360);
        DrawTestPattern(image, 0);
    }
    // mkdtemp writes the final name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char folder[] = "/tmp/qtmovie-config.XXXXXX";
    if (mkdtemp(folder) == nullptr) return Fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    const std::string report = std::string(folder) + "/choice.txt";
    // Set only around the dialog. The folder is new, so a report found in it afterwards can only
    // belong to this call.
    setenv("KEST_QT_COMPRESSION_REPORT", report.c_str(), 1);
    QTFrame frame{image.width, image.height, 0, image.bgra.data()};
    const int32_t confirmed = kest.Config(&frame);
    unsetenv("KEST_QT_COMPRESSION_REPORT");
    std::string choice;
    if (FILE* file = std::fopen(report.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, file) != nullptr) choice = line;
        std::fclose(file);
        std::remove(report.c_str());
    }
    // Works only once the report is gone, hence the remove above. All of this comes before the
    // result is looked at, so a cancelled dialog cleans up too.
    rmdir(folder);
    while (!choice.empty() && (choice.back() == '\n' || choice.back() == '\r')) choice.pop_back();
    // Checked before the empty choice, so that cancelling is not reported as the library failing
    // to answer.
    if (confirmed != 1) return Fail("the dialog was cancelled; nothing was chosen");
    if (choice.empty()) return Fail("the library did not say what was chosen");
    std::printf("%s\n", choice.c_str());
    return 0;
}

// ---- audio ----------------------------------------------------------------

int RunAudio(const Command& command, const Invocation& run) {
    const Parsed& parsed = run.parsed;
    if (parsed.positional.size() != 2) return UsageError(command.name, "name a movie and the WAVE file to write");
    const std::string& moviePath = parsed.positional[0];
    const std::string& wavePath = parsed.positional[1];
    if (std::string problem = InputProblem(moviePath); !problem.empty()) return Fail(problem);
    if (std::string problem = CheckOutput(wavePath, {moviePath}, run.overwrite); !problem.empty()) return Fail(problem);
    QTMovieContext* movie = run.kest.OpenMovie(moviePath.c_str());
    if (movie == nullptr) return Fail(moviePath + ": cannot be opened as a movie");
    PendingFile pending(wavePath);
    const bool written = run.kest.WriteAudio(movie, pending.TemporaryPath().c_str()) == 1;
    // Closed before the result is looked at, so that success and failure both release the movie.
    run.kest.CloseMovie(movie);
    if (!written) return Fail(wavePath + ": no sound written (the movie has no sound, or the file cannot be written)");
    if (std::string error; !pending.Finish(error)) return Fail(error);
    std::printf("the sound of %s written to %s\n", moviePath.c_str(), wavePath.c_str());
    return 0;
}

// ---- repair ---------------------------------------------------------------

int RunRepair(const Command& command, const Invocation& run) {
    using kest::engine::movie_file::RepairOutcome;
    const Parsed& parsed = run.parsed;
    if (parsed.positional.size() != 2) return UsageError(command.name, "name the movie to repair and the movie to write");
    const std::string& damaged = parsed.positional[0];
    const std::string& output = parsed.positional[1];
    if (std::string problem = InputProblem(damaged); !problem.empty()) return Fail(problem);
    if (std::string problem = CheckOutput(output, {damaged}, run.overwrite); !problem.empty()) return Fail(problem);
    PendingFile pending(output);
    // The tool's own engine code does this, not the loaded library: run.kest is not used in this
    // command.
    const auto report = kest::engine::movie_file::RepairMovieFile(damaged, pending.TemporaryPath());
    if (report.outcome != RepairOutcome::kRepaired) {
        // Decides which file the message names: the output if writing failed, otherwise the
        // damaged movie.
        const bool theirs = report.outcome == RepairOutcome::kWriteFailed;
        return Fail((theirs ? output : damaged) + ": " + report.why);
    }
    if (std::string error; !pending.Finish(error)) return Fail(error);
    std::printf("%s: %u frames", output.c_str(), report.videoSamples);
    if (report.soundSeconds > 0) std::printf(" and %.2f s of sound", report.soundSeconds);
    std::printf(" from %s, %s", damaged.c_str(), Count(report.fragments, "whole fragment").c_str());
    if (report.bytesLeftOut > 0) std::printf(" (%lld bytes after the last left out)", (long long)report.bytesLeftOut);
    std::printf("\n");
    return 0;
}

// ---- dub ------------------------------------------------------------------

int RunDub(const Command& command, const Invocation& run) {
    const Parsed& parsed = run.parsed;
    const KestLibrary& kest = run.kest;
    if (parsed.positional.size() != 3)
        return UsageError(command.name, "name a movie, a sound source and the movie to write");
    const std::string& moviePath = parsed.positional[0];
    const std::string& soundPath = parsed.positional[1];
    const std::string& output = parsed.positional[2];
    CompressionChoice compression;
    if (std::string problem = ReadCompression(parsed, compression); !problem.empty())
        return UsageError(command.name, problem);
    for (const std::string& input : {moviePath, soundPath}) {
        if (std::string problem = InputProblem(input); !problem.empty()) return Fail(problem);
    }
    if (std::string problem = CheckOutput(output, {moviePath, soundPath}, run.overwrite); !problem.empty())
        return Fail(problem);
    MovieFacts facts;
    if (!AskMovieFacts(kest, moviePath, facts) || facts.frames <= 0)
        return Fail(moviePath + ": not a movie with frames");
    QTMovieContext* source = kest.OpenMovie(moviePath.c_str());
    if (source == nullptr) return Fail(moviePath + ": cannot be opened as a movie");
    Image image;
    image.Resize(facts.width, facts.height);
    // One buffer serves for the whole command. Unlike in encode, the image is never replaced, so
    // this frame stays valid through the loop.
    QTFrame frame{image.width, image.height, 0, image.bgra.data()};
    // Drawn ahead of the loop because the alpha check, the settings and the movie's creation need
    // a picture. The loop starts at 0 again and draws it a second time.
    if (kest.MovieGetFrame(source, 0, &frame) != 1) {
        kest.CloseMovie(source);
        return Fail(moviePath + ": its first frame could not be drawn");
    }
    std::string error;
    KeepAlpha(kest, image, moviePath, compression);
    if (!ConfirmCompression(kest, compression, &frame, error)) {
        // The source is a bare pointer with no owner to close it, so each early return from here
        // on has to do so itself.
        kest.CloseMovie(source);
        return Fail(error);
    }
    PendingFile pending(output);
    // The rate is the source movie's. The last three zeros announce no sound format, as the sound
    // is taken from its file after the frames.
    QTMovieContext* movie = kest.FileCreate(pending.TemporaryPath().c_str(), &frame, 0, 0, facts.rate, 0, 0, 0, 0, 0, 0);
    if (movie == nullptr) {
        kest.CloseMovie(source);
        return Fail(output + ": the movie could not be created");
    }
    const InterruptibleWrite interruptible(pending);
    Progress progress("dub", facts.frames);
    int status = 0;
    int32_t given = 0;
    for (int32_t index = 0; index < facts.frames && status == 0 && !InterruptibleWrite::Stopped(); ++index) {
        if (kest.MovieGetFrame(source, index, &frame) != 1)
            status = Fail(moviePath + ": frame " + std::to_string(index) + " could not be drawn");
        else if (kest.SaveFrame(movie, &frame) != 1)
            status = Fail(FrameRefused(output, index, compression, facts.width, facts.height));
        else
            given = index + 1;
        progress.Advance(index + 1);
    }
    const bool stopped = InterruptibleWrite::Stopped();
    kest.CloseMovie(source);
    // Comes after the last frame and before SaveClose, while the movie is still open. It is
    // skipped once something has failed, but not after a stop.
    if (status == 0 && kest.ReadAudio(movie, soundPath.c_str(), 0, 0) != 1)
        status = Fail(soundPath + ": its sound could not be taken into the movie");
    const bool closed = kest.SaveClose(movie) == 1;
    if (closed && status == 0) InterruptibleWrite::Closed();
    if (!closed && status == 0) status = Fail(output + ": the movie could not be finished");
    progress.Finish();
    if (status == 0 && !pending.Finish(error)) status = Fail(error);
    InterruptibleWrite::Settled();
    if (status == 0)
        std::printf("%s written: the %s%s of %s with the sound of %s\n", output.c_str(), Count(given, "frame").c_str(),
                    stopped ? " given before Ctrl-C" : "", moviePath.c_str(), soundPath.c_str());
    return status == 0 && stopped ? kInterruptedStatus : status;
}

// Shared by encode and dub, which both read it through ReadCompression; the name must stay the one
// asked for there.
const OptionSpec kCodecOption{"codec", '\0', "CODE",
                              "the codec, by four-character code or name: avc1, h264, hevc, jpeg, prores, ap4h, png, "
                              "rle... (qtmovie codecs; default: H.264)"};
const OptionSpec kQualityOption{"quality", '\0', "Q", "min, low, normal, high, max or lossless (default: normal)"};

}  // namespace

// Built on the first call and kept for the rest of the program. The fields are the name, the
// summary, the usage line, the command's own options and its handler. An option's name here must
// equal the string the handler passes to Option or Flag, and a handler that calls ReadCompression
// needs both shared options in its list.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"info",
         "what the library says of movie files (a line a file), then each track: codec, size, alpha, colour, sound",
         "info FILE... [--json]",
         {{"json", '\0', nullptr,
           "one JSON array, an object a file (keys in the README; default: text)"}},
         RunInfo},
        {"frames",
         "a movie's frames as images named by frame index: OUTDIR/frame_000000.png on, or by a pattern whose "
         "extension is the format (.png, .tif, .exr keep alpha; .jpg)",
         "frames MOVIE (OUTDIR | OUTDIR/NAME_%06d.EXT) [OPTIONS]",
         {
             {"from", '\0', "N", "the first frame to write (default: 0)"},
             {"to", '\0', "N", "the last frame to write (default: the movie's last)"},
             {"every", '\0', "K", "every K-th frame from --from (default: 1)"},
         },
         RunFrames},
        {"encode",
         "a movie from images (any still FFmpeg reads, in natural order: f_2 before f_10) or a test pattern, with "
         "sound from any sound file",
         "encode OUT.mov (IMAGES... | NAME_%04d.EXT | --pattern SECONDS) [OPTIONS]",
         {
             {"rate", '\0', "R", "frames per second: 24, 29.97, 30000/1001 (taken as 29.97)... (default: 30)"},
             {"start-number", '\0', "N", "the first number of a pattern of images (default: the first of 0 to 4 there is)"},
             {"pattern", '\0', "SECONDS", "a moving test pattern this long instead of images"},
             {"size", '\0', "WxH", "the test pattern's size (default: 640x360)"},
             {"tone", '\0', nullptr, "a 440 Hz tone with the test pattern (default: no sound)"},
             {"audio", '\0', "FILE", "the movie's sound, from any file FFmpeg decodes (default: no sound)"},
             kCodecOption,
             kQualityOption,
         },
         RunEncode},
        {"codecs", "the codecs the movie engine offers", "codecs", {}, RunCodecs},
        {"config", "the compression settings dialog; prints the choice as KEST_QT_COMPRESSION takes it",
         "config [OPTIONS]",
         {{"preview", '\0', "IMAGE", "the dialog's preview picture, PNG or JPEG (default: the test pattern)"}},
         RunConfig},
        {"audio", "a movie's sound as a WAVE file", "audio MOVIE OUT.wav", {}, RunAudio},
        {"repair",
         "a finished movie from one whose writer was stopped (killed, crashed, out of power): every frame and "
         "sound up to its last whole fragment",
         "repair DAMAGED.mov OUT.mov", {}, RunRepair},
        {"dub", "a copy of a movie's frames with another file's sound", "dub MOVIE SOUNDSOURCE OUT.mov [OPTIONS]",
         {kCodecOption, kQualityOption}, RunDub},
    };
    return commands;
}

}  // namespace qtmovie
