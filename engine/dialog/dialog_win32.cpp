// The dialog on Windows.
#ifdef _WIN32
#include "engine/dialog/settings_dialog.h"

namespace kest::engine::dialog {

DialogOutcome ShowSettingsDialog(SCTemporalSettings&, SCSpatialSettings&, const TestImage*) {
    return DialogOutcome::NotShown;
}

}  // namespace kest::engine::dialog
#endif
