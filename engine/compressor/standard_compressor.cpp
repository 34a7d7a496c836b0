#include "engine/compressor/standard_compressor.h"

#include <cstring>
#include <new>
#include <optional>

#include "engine/components/component_instance.h"
#include "engine/compressor/codec_abilities.h"
#include "engine/compressor/codec_table.h"
#include "engine/compressor/encoding_pool.h"
#include "engine/compressor/image_description.h"
#include "engine/dialog/settings_dialog.h"
#include "engine/dialog/windowless_choice.h"
#include "engine/memory/handles.h"
#include "engine/samples/samples_in_making.h"

namespace kest::engine {
namespace {

// What a frame call reports as the size of a sample still being made: the handle it hands out
// holds this many bytes, so a caller that checks the size against the handle is satisfied. The
// made sample's own bytes are what the movie gets.
constexpr int32_t kPlaceholderSize = 1;

// A sequence in progress: its encoder threads, and the data handle every frame's sample to come
// is handed out in. Ending the sequence waits for the frames still being coded; their samples
// stay with whoever took their marks.
struct Sequence {
    ~Sequence() {
        pool.reset();
        if (data) ForgetSampleInMaking(data.get());
    }

    std::unique_ptr<EncodingPool> pool;
    OwnedHandle data;
    int64_t nextIndex = 0;
};

struct StandardCompressor final : ComponentInstanceRecord {
    static constexpr OSType kType = StandardCompressionType;
    static constexpr OSType kSubType = StandardCompressionSubType;

    StandardCompressor() : ComponentInstanceRecord(kType, kSubType) {
        const CodecEntry& codec = DefaultCodec();
        temporal = SCTemporalSettings{codecNormalQuality, 0, 0};
        spatial = SCSpatialSettings{codec.type, 0, 24, codecNormalQuality};
    }

    SCTemporalSettings temporal{};
    SCSpatialSettings spatial{};
    PixMapHandle testImage = nullptr;  // the host's: the dialog's preview, read while it is shown
    std::unique_ptr<Sequence> sequence;
};

// The settings as held name a codec this FFmpeg has, or none.
const CodecEntry* ChosenCodec(const StandardCompressor& compressor) {
    return FindCodec(compressor.spatial.codecType, compressor.spatial.codec);
}

// Whether the rectangle is not empty and lies inside the pixel map's bounds.
bool RectInside(const Rect& rect, const PixMap& map) {
    return rect.left >= map.bounds.left && rect.top >= map.bounds.top && rect.right <= map.bounds.right &&
           rect.bottom <= map.bounds.bottom && rect.right > rect.left && rect.bottom > rect.top;
}

// The source rectangle: the one given, or the whole pixel map.
bool SourceRect(PixMapHandle src, const Rect* srcRect, Rect& rect) {
    if (src == nullptr || *src == nullptr || (*src)->baseAddr == nullptr) return false;
    if ((*src)->pixelFormat != k32BGRAPixelFormat) return false;
    rect = srcRect != nullptr ? *srcRect : (*src)->bounds;
    return RectInside(rect, **src);
}

// The first row of the rectangle in the host's pixel map (rows lie rowBytes apart).
const uint8_t* FirstRow(const PixMap& map, const Rect& rect) {
    return reinterpret_cast<const uint8_t*>(map.baseAddr) + ptrdiff_t(rect.top - map.bounds.top) * map.rowBytes +
           ptrdiff_t(rect.left - map.bounds.left) * 4;
}

// Whether the frame at `index` will be a key frame, as far as the settings say: what a frame
// call reports before the sample is made. Frames that stand alone always are.
bool ExpectedKey(const SequenceSettings& settings, int64_t index) {
    if (!settings.codec->temporal || index == 0) return true;
    return settings.keyFrameRate > 0 && index % settings.keyFrameRate == 0;
}

template <class Body>
ComponentResult Guarded(ComponentInstance ci, Body body) {
    try {
        StandardCompressor* compressor = InstanceAs<StandardCompressor>(ci);
        if (compressor == nullptr) return badComponentInstance;
        return body(*compressor);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return codecErr;
    }
}

}  // namespace

std::unique_ptr<ComponentInstanceRecord> MakeStandardCompressor() { return std::make_unique<StandardCompressor>(); }

ComponentResult SCGetInfo(ComponentInstance ci, OSType infoType, void* info) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        if (info == nullptr) return paramErr;
        if (infoType == scTemporalSettingsType) {
            std::memcpy(info, &compressor.temporal, sizeof compressor.temporal);
        } else if (infoType == scSpatialSettingsType) {
            std::memcpy(info, &compressor.spatial, sizeof compressor.spatial);
        } else {
            return badComponentSelector;
        }
        return noErr;
    });
}

// The settings are taken as given, even naming a codec this FFmpeg lacks: the call then says so,
// and a sequence begun on them fails instead of quietly using another codec.
ComponentResult SCSetInfo(ComponentInstance ci, OSType infoType, void* info) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        if (info == nullptr) return paramErr;
        if (infoType == scTemporalSettingsType) {
            std::memcpy(&compressor.temporal, info, sizeof compressor.temporal);
            return noErr;
        }
        if (infoType == scSpatialSettingsType) {
            std::memcpy(&compressor.spatial, info, sizeof compressor.spatial);
            return ChosenCodec(compressor) != nullptr ? noErr : noCodecErr;
        }
        return badComponentSelector;
    });
}

ComponentResult SCSetTestImagePixMap(ComponentInstance ci, PixMapHandle testPixMap, Rect*, int16_t) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        compressor.testImage = testPixMap;
        return noErr;
    });
}

// Whether the codec chosen codes the test image's size (with alpha at depth 32): a codec that
// cannot is not offered for it.
ComponentResult CodesTheTestImage(const StandardCompressor& compressor, const CodecEntry& codec) {
    Rect rect{};
    if (!SourceRect(compressor.testImage, nullptr, rect)) return noErr;
    const SizeCheck check =
        CheckCodedSize(codec, rect.right - rect.left, rect.bottom - rect.top, compressor.spatial.depth == 32);
    return check.codes ? noErr : codecErr;
}

// The test image as the dialog previews it; none when the pixel map is missing or not BGRA.
std::optional<dialog::TestImage> TestImageOf(PixMapHandle map) {
    Rect rect{};
    if (!SourceRect(map, nullptr, rect)) return std::nullopt;
    dialog::TestImage image;
    image.width = rect.right - rect.left;
    image.height = rect.bottom - rect.top;
    image.bgra.resize(size_t(image.width) * size_t(image.height) * 4);
    const size_t row = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.bgra.data() + size_t(y) * row, (*map)->baseAddr + ptrdiff_t(y) * (*map)->rowBytes, row);
    }
    return image;
}

// The dialog is shown where it can be (engine/dialog/settings_dialog.h), unless the environment
// names the user's choice. Where no window is shown the choice comes from the environment
// (engine/dialog/windowless_choice.h), and the settings are confirmed if a sequence can run on
// them, on the test image's size where there is one; a choice the compressor cannot follow is
// a cancel, with the settings as they were.
ComponentResult SCRequestSequenceSettings(ComponentInstance ci) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        if (!WindowlessChoiceNamed()) {
            const std::optional<dialog::TestImage> image = TestImageOf(compressor.testImage);
            SCTemporalSettings chosenTemporal = compressor.temporal;
            SCSpatialSettings chosenSpatial = compressor.spatial;
            switch (dialog::ShowSettingsDialog(chosenTemporal, chosenSpatial, image ? &*image : nullptr)) {
                case dialog::DialogOutcome::Confirmed:
                    compressor.temporal = chosenTemporal;
                    compressor.spatial = chosenSpatial;
                    ReportChoice(compressor.temporal, compressor.spatial);
                    return noErr;
                case dialog::DialogOutcome::Cancelled:
                    return scUserCancelled;
                case dialog::DialogOutcome::NotShown:
                    break;
            }
        }
        const SCTemporalSettings temporal = compressor.temporal;
        const SCSpatialSettings spatial = compressor.spatial;
        if (!ApplyWindowlessChoice(compressor.temporal, compressor.spatial)) return paramErr;
        const CodecEntry* codec = ChosenCodec(compressor);
        const ComponentResult result = codec == nullptr ? noCodecErr : CodesTheTestImage(compressor, *codec);
        if (result == noErr) {
            ReportChoice(compressor.temporal, compressor.spatial);
            return noErr;
        }
        compressor.temporal = temporal;
        compressor.spatial = spatial;
        return result;
    });
}

ComponentResult SCCompressSequenceBegin(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                        ImageDescriptionHandle* description) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        if (description == nullptr) return paramErr;
        Rect rect{};
        if (!SourceRect(src, srcRect, rect)) return paramErr;
        const CodecEntry* codec = ChosenCodec(compressor);
        if (codec == nullptr) return noCodecErr;

        SequenceSettings settings;
        settings.codec = codec;
        settings.width = rect.right - rect.left;
        settings.height = rect.bottom - rect.top;
        settings.alpha = compressor.spatial.depth == 32 && codec->alphaPixelFormat != AV_PIX_FMT_NONE;
        settings.spatialQuality = compressor.spatial.spatialQuality;
        settings.temporalQuality = compressor.temporal.temporalQuality;
        settings.frameRate = compressor.temporal.frameRate;
        settings.keyFrameRate = compressor.temporal.keyFrameRate;

        compressor.sequence.reset();  // a sequence begun again replaces the last
        auto sequence = std::make_unique<Sequence>();
        if (const ComponentResult result = EncodingPool::Open(settings, sequence->pool); result != noErr) {
            return result;
        }
        sequence->data.reset(NewHandleClear(kPlaceholderSize));
        if (!sequence->data) return memFullErr;
        if (const ComponentResult result = FillImageDescription(sequence->pool->Describer(), description);
            result != noErr) {
            return result;
        }
        compressor.sequence = std::move(sequence);
        return noErr;
    });
}

// The frame is copied and queued (or, uncompressed, made at once); the handle handed out stands
// for its sample until that is made (see samples_in_making.h). A frame that failed to code fails the sequence: the next
// frame call reports it, and so does the sample's own result.
ComponentResult SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle src, const Rect* srcRect, Handle* data,
                                        int32_t* dataSize, int16_t* notSyncFlag) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        if (data == nullptr) return paramErr;
        if (!compressor.sequence) return paramErr;
        Sequence& sequence = *compressor.sequence;
        if (const ComponentResult failure = sequence.pool->Failure(); failure != noErr) return failure;
        Rect rect{};
        if (!SourceRect(src, srcRect, rect)) return paramErr;
        const SequenceSettings& settings = sequence.pool->Describer().Settings();
        if (rect.right - rect.left != settings.width || rect.bottom - rect.top != settings.height) return paramErr;

        const int64_t index = sequence.nextIndex;
        MarkSampleInMaking(sequence.data.get(),
                           sequence.pool->SubmitRows(FirstRow(**src, rect), (*src)->rowBytes, index),
                           sequence.pool->Maker());
        ++sequence.nextIndex;
        *data = sequence.data.get();
        if (dataSize != nullptr) *dataSize = kPlaceholderSize;
        if (notSyncFlag != nullptr) *notSyncFlag = ExpectedKey(settings, index) ? 0 : mediaSampleNotSync;
        return noErr;
    });
}

ComponentResult SCCompressSequenceEnd(ComponentInstance ci) {
    return Guarded(ci, [&](StandardCompressor& compressor) -> ComponentResult {
        if (!compressor.sequence) return noErr;
        compressor.sequence->pool->Drain();
        const ComponentResult failure = compressor.sequence->pool->Failure();
        compressor.sequence.reset();
        return failure;
    });
}

}  // namespace kest::engine
