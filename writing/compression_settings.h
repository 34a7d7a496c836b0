// The video compression settings of the process, last confirmed in the
// standard compression dialog, and the routine that shows the dialog.
#pragma once

#include <cstdint>

#include "boundary/kest_qt.h"
#include "quicktime/types.h"

struct CompressionSettingsRecord {
    SCTemporalSettings temporal;
    SCSpatialSettings spatial;
    int32_t configured;  // 1 once a dialog was confirmed; all zero until then
};

extern CompressionSettingsRecord CompressionSettings;

// Shows the dialog with the test pixel map, or else the frame, as its preview.
// 1 when the user confirmed and the settings were stored; 0 when cancelled or
// when the dialog could not run (the settings are then unchanged).
int32_t RunCompressionDialog(PixMapHandle testPixMap, const QTFrame* frame);
