#include "writing/compression_settings.h"

#include <mutex>

#include "boundary/start_up.h"
#include "context/frame_transfer.h"
#include "quicktime/operations.h"

CompressionSettingsRecord CompressionSettings = {};

namespace {

// The record is guarded by one short lock; the dialog, which waits on the
// user, by another, so a movie can copy the settings while a dialog is shown.
std::mutex theSettingsLock;
std::mutex theDialogLock;

void StoreSettings(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial) {
    std::lock_guard guard(theSettingsLock);
    CompressionSettings.temporal = temporal;
    CompressionSettings.spatial = spatial;
    CompressionSettings.configured = 1;
}

// The first dialog starts from the component's defaults with these in place.
void ApplyFirstRunValues(SCTemporalSettings* temporal, SCSpatialSettings* spatial) {
    temporal->temporalQuality = codecNormalQuality;
    temporal->frameRate = 30 << 16;
    temporal->keyFrameRate = 10;
    spatial->spatialQuality = codecNormalQuality;
}

// A temporary offscreen holding the frame, or null when none could be made.
GWorldPtr NewPreviewWorld(const QTFrame* frame) {
    const Rect bounds{0, 0, int16_t(frame->height), int16_t(frame->width)};
    GWorldPtr preview = nullptr;
    if (QTNewGWorld(&preview, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0) != noErr) return nullptr;
    if (preview != nullptr) CopyFrameToOffscreen(preview, frame);
    return preview;
}

// The dialog itself; the caller holds the dialog lock.
int32_t ShowDialog(PixMapHandle testPixMap, const QTFrame* frame) {
    const CompressionSettingsRecord current = CopyCompressionSettings();
    SCTemporalSettings temporal = current.temporal;
    SCSpatialSettings spatial = current.spatial;
    if (EnsureQuickTime() <= 0) return 0;
    if (testPixMap == nullptr && frame != nullptr && frame->pixels == nullptr) return 0;
    ComponentInstance component = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
    if (component == nullptr) return 0;
    if (current.configured == 0) {
        SCGetInfo(component, scTemporalSettingsType, &temporal);
        SCGetInfo(component, scSpatialSettingsType, &spatial);
        ApplyFirstRunValues(&temporal, &spatial);
    }

    GWorldPtr preview = nullptr;
    if (testPixMap != nullptr) {
        SCSetTestImagePixMap(component, testPixMap, nullptr, 0);
    } else if (frame != nullptr) {
        preview = NewPreviewWorld(frame);
        if (preview != nullptr) SCSetTestImagePixMap(component, GetGWorldPixMap(preview), nullptr, 0);
    }
    SCSetInfo(component, scTemporalSettingsType, &temporal);
    SCSetInfo(component, scSpatialSettingsType, &spatial);

    // Only a plain confirmation counts: a dialog that failed has confirmed nothing.
    const ComponentResult result = SCRequestSequenceSettings(component);
    const bool confirmed = result == 0;
    if (confirmed) {
        SCGetInfo(component, scTemporalSettingsType, &temporal);
        SCGetInfo(component, scSpatialSettingsType, &spatial);
        StoreSettings(temporal, spatial);
    }
    // The component goes first: it was given the preview's pixel map.
    CloseComponent(component);
    if (preview != nullptr) DisposeGWorld(preview);
    return confirmed ? 1 : 0;
}

}  // namespace

int32_t RunCompressionDialog(PixMapHandle testPixMap, const QTFrame* frame) {
    std::lock_guard guard(theDialogLock);
    return ShowDialog(testPixMap, frame);
}

CompressionSettingsRecord CopyCompressionSettings() {
    std::lock_guard guard(theSettingsLock);
    return CompressionSettings;
}

int32_t EnsureCompressionSettings(GWorldPtr preview) {
    if (CopyCompressionSettings().configured != 0) return 1;
    std::lock_guard guard(theDialogLock);
    if (CopyCompressionSettings().configured != 0) return 1;
    ShowDialog(GetGWorldPixMap(preview), nullptr);
    return CopyCompressionSettings().configured;
}
