// What the compression settings dialog takes as the user's choice where no
// window can be shown: the KEST_QT_COMPRESSION environment variable, e.g.
//
//     KEST_QT_COMPRESSION="codec=avc1,quality=high,keyframes=30"
//
// codec: a four-character code of a codec the compressor offers (trailing
// spaces may be left out: "png", "raw"); quality: min, low, normal, high, max
// or lossless (the spatial and the temporal quality alike); keyframes: a key
// frame every this many frames (0: the codec's own choice). Anything left out
// keeps the value the dialog was given. A host that sets the variable before
// calling QTConfig picks its settings without a window; so does a user who
// sets it when starting a host.
#pragma once

#include <optional>
#include <string>

#include "quicktime/types.h"

namespace kest::engine {

constexpr const char* kWindowlessChoiceVariable = "KEST_QT_COMPRESSION";
// A file the choice confirmed is written to, in the form the variable above takes: how a
// host (qtmovie config) learns what the user chose in the window, to keep it for later runs.
constexpr const char* kChoiceReportVariable = "KEST_QT_COMPRESSION_REPORT";

struct WindowlessChoice {
    std::optional<CodecType> codecType;
    std::optional<CodecQ> quality;
    std::optional<int32_t> keyFrameRate;
};

// Whether the variable is set at all (even empty): the dialog then never shows a window.
bool WindowlessChoiceNamed();

// The choice a text states; empty (no value) when it is malformed, names an
// unknown setting, or an unknown quality.
std::optional<WindowlessChoice> ParseWindowlessChoice(const std::string& text);

// The choice the environment states: an empty choice when the variable is
// not set or empty; no value when it is malformed.
std::optional<WindowlessChoice> WindowlessChoiceFromEnvironment();

// Puts the environment's choice into the settings, as a user choosing in the
// dialog would. False, with the settings unchanged, when the choice is malformed.
bool ApplyWindowlessChoice(SCTemporalSettings& temporal, SCSpatialSettings& spatial);

// The settings in the form the variable takes: "codec=avc1,quality=high,keyframes=30".
std::string ChoiceText(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial);

// Writes the settings confirmed to the file the report variable names, if it names one.
void ReportChoice(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial);

}  // namespace kest::engine
