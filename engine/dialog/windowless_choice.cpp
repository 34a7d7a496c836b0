/*
 * Reads a compression choice from an environment variable as comma-separated key=value items, lays
 * it over the caller's settings, and writes confirmed settings out in the same form. Parsing is
 * all or nothing: one bad item rejects the whole text, so ApplyWindowlessChoice returns before
 * touching either record. Settings travel as optionals, which keeps one left out distinct from one
 * given as zero.
 */
#include "engine/dialog/windowless_choice.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/files/output_file.h"

namespace kest::engine {
namespace {

struct NamedQuality {
    std::string_view name;
    CodecQ quality;
};

// Must stay lowest first, because ChoiceText takes the last entry not above the quality it is
// given.
constexpr NamedQuality kQualities[] = {
    {"min", codecMinQuality},   {"low", codecLowQuality}, {"normal", codecNormalQuality},
    {"high", codecHighQuality}, {"max", codecMaxQuality}, {"lossless", codecLosslessQuality},
};

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool Apply(std::string_view key, std::string_view value, WindowlessChoice& choice) {
    if (key == "codec") {
        // A code is four characters; a shorter one is padded with spaces, as "raw " and "png " are.
        if (value.empty() || value.size() > 4) return false;
        char code[4] = {' ', ' ', ' ', ' '};
        for (size_t i = 0; i < value.size(); ++i) code[i] = value[i];
        // Packed with the first character in the top byte: "png" becomes 0x706E6720, the 20 being
        // the padding space. Going through uint8_t keeps a character above 0x7F from
        // sign-extending over its neighbours.
        choice.codecType = CodecType(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                                     uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
        return true;
    }
    if (key == "quality") {
        for (const NamedQuality& named : kQualities) {
            if (named.name == value) {
                choice.quality = named.quality;
                return true;
            }
        }
        return false;
    }
    if (key == "keyframes") {
        int32_t frames = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), frames);
        // The whole value has to be the number: "30x" stops early, an empty value or one too large
        // for int32_t sets the error, and "-1" parses but is refused as negative.
        if (error != std::errc() || end != value.data() + value.size() || frames < 0) return false;
        choice.keyFrameRate = frames;
        return true;
    }
    return false;
}

}  // namespace

std::optional<WindowlessChoice> ParseWindowlessChoice(const std::string& text) {
    WindowlessChoice choice;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = Trimmed(rest.substr(0, comma));
        // The missing comma needs its own case: npos + 1 wraps to 0, which would yield the same
        // item forever.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // Empty items are skipped, so a trailing comma is accepted and an empty text gives an
        // empty choice. When a key is repeated, the later item wins.
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        if (!Apply(Trimmed(item.substr(0, equals)), Trimmed(item.substr(equals + 1)), choice)) return std::nullopt;
    }
    return choice;
}

std::string ChoiceText(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial) {
    std::string code;
    // Takes the code apart from the top byte down; the padding spaces are then dropped, so
    // 0x706E6720 reads "png" again.
    for (const int shift : {24, 16, 8, 0}) code += char(spatial.codecType >> shift & 0xFF);
    while (!code.empty() && code.back() == ' ') code.pop_back();
    std::string_view quality = kQualities[0].name;
    for (const NamedQuality& named : kQualities) {
        // A quality between two names is written as the lower one, so reading the text back can
        // give a lower value than the settings held.
        if (named.quality <= spatial.spatialQuality) quality = named.name;
    }
    return "codec=" + code + ",quality=" + std::string(quality) + ",keyframes=" +
           std::to_string(std::max<int32_t>(temporal.keyFrameRate, 0));
}

void ReportChoice(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial) {
    const char* path = std::getenv(kChoiceReportVariable);
    // An unset or empty variable means no report is wanted. The function returns nothing, so a
    // file that cannot be created goes unnoticed by the caller.
    if (path == nullptr || *path == '\0') return;
    const std::string text = ChoiceText(temporal, spatial) + "\n";
    std::unique_ptr<OutputFile> file;
    if (OutputFile::Create(path, true, &file) != noErr) return;
    file->WriteAt(0, text.data(), text.size());
    file->Close();
}

bool WindowlessChoiceNamed() { return std::getenv(kWindowlessChoiceVariable) != nullptr; }

std::optional<WindowlessChoice> WindowlessChoiceFromEnvironment() {
    const char* text = std::getenv(kWindowlessChoiceVariable);
    if (text == nullptr) return WindowlessChoice{};
    return ParseWindowlessChoice(text);
}

bool ApplyWindowlessChoice(SCTemporalSettings& temporal, SCSpatialSettings& spatial) {
    const std::optional<WindowlessChoice> choice = WindowlessChoiceFromEnvironment();
    if (!choice) return false;
    if (choice->codecType) {
        spatial.codecType = *choice->codecType;
        // The old id could belong to a codec of another type, so it must not outlive the type
        // change.
        spatial.codec = 0;  // whichever codec of that type is offered
    }
    if (choice->quality) {
        spatial.spatialQuality = *choice->quality;
        temporal.temporalQuality = *choice->quality;
    }
    if (choice->keyFrameRate) temporal.keyFrameRate = *choice->keyFrameRate;
    return true;
}

}  // namespace kest::engine
