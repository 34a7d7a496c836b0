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

// The process's settings. Threads reach them through the routines below; the
// record itself is for a single-threaded caller (a test, a benchmark) to set.
extern CompressionSettingsRecord CompressionSettings;

// Shows the dialog with the test pixel map, or else the frame, as its preview.
// 1 when the user confirmed and the settings were stored; 0 when cancelled or
// when the dialog could not run (the settings are then unchanged). One dialog
// shows at a time: a second thread asking waits for the first to end.
int32_t RunCompressionDialog(PixMapHandle testPixMap, const QTFrame* frame);

// The settings as they stand, whole even while another thread confirms new ones.
CompressionSettingsRecord CopyCompressionSettings();

// 1 when settings were confirmed; otherwise shows the dialog first, with the
// offscreen's pixel map as its preview. Threads that find none confirmed at
// once share one dialog.
int32_t EnsureCompressionSettings(GWorldPtr preview);
