// The compression settings dialog shown for real: a window the user answers,
// modal to the caller, who waits for it. On Windows it is a dialog of the
// library's own; on other systems a program beside the library shows it, on
// the desktop DISPLAY or WAYLAND_DISPLAY names, so the host's process loads
// no toolkit.
#pragma once

#include "engine/dialog/preview.h"
#include "quicktime/types.h"

namespace kest::engine::dialog {

enum class DialogOutcome {
    Confirmed,  // the settings hold the user's choice
    Cancelled,  // the settings are as they were
    NotShown,   // no window could be shown, or it closed without an answer: settings as they were
};

// Shows the dialog on the settings, with the image as its preview (null: none), and waits for
// the user's answer.
DialogOutcome ShowSettingsDialog(SCTemporalSettings& temporal, SCSpatialSettings& spatial, const TestImage* image);

}  // namespace kest::engine::dialog
