#include "engine/compressor/image_description.h"

#include <algorithm>
#include <cstring>

#include "engine/compressor/bitstream.h"
#include "engine/memory/handles.h"

namespace kest::engine {
namespace {

using bitstream::Bytes;
using bitstream::PutAtom;
using bitstream::PutBigEndian;

// 'nclc' (the QuickTime form) carries primaries, transfer and matrix but no range: the range
// travels in each codec's bitstream.
void PutColr(Bytes& atoms, const AVCodecContext& context) {
    Bytes payload;
    PutBigEndian(payload, FourCC("nclc"), 4);
    PutBigEndian(payload, uint16_t(context.color_primaries), 2);
    PutBigEndian(payload, uint16_t(context.color_trc), 2);
    PutBigEndian(payload, uint16_t(context.colorspace), 2);
    PutAtom(atoms, FourCC("colr"), payload);
}

// Progressive: one field.
void PutFiel(Bytes& atoms) {
    const uint8_t payload[] = {1, 0};
    PutAtom(atoms, FourCC("fiel"), payload);
}

void PutPasp(Bytes& atoms, AVRational aspect) {
    Bytes payload;
    PutBigEndian(payload, uint32_t(aspect.num > 0 ? aspect.num : 1), 4);
    PutBigEndian(payload, uint32_t(aspect.den > 0 ? aspect.den : 1), 4);
    PutAtom(atoms, FourCC("pasp"), payload);
}

// The host's picture is the top left of a larger coded one: its size, and its centre's offset
// from the coded picture's centre, as fractions.
void PutClap(Bytes& atoms, const FrameEncoder& encoder) {
    const SequenceSettings& settings = encoder.Settings();
    Bytes payload;
    for (const int64_t value : {int64_t(settings.width), int64_t(1), int64_t(settings.height), int64_t(1),
                                int64_t(settings.width - encoder.DescribedWidth()), int64_t(2),
                                int64_t(settings.height - encoder.DescribedHeight()), int64_t(2)}) {
        PutBigEndian(payload, uint32_t(int32_t(value)), 4);
    }
    PutAtom(atoms, FourCC("clap"), payload);
}

Bytes ExtensionAtoms(const FrameEncoder& encoder) {
    const SequenceSettings& settings = encoder.Settings();
    const CodecEntry& codec = *settings.codec;
    Bytes atoms;
    switch (codec.configuration) {
        case ConfigurationAtom::NoAtom:
            break;
        case ConfigurationAtom::Avcc:
            PutAtom(atoms, FourCC("avcC"), encoder.Configuration());
            break;
        case ConfigurationAtom::Hvcc:
            PutAtom(atoms, FourCC("hvcC"), encoder.Configuration());
            break;
        case ConfigurationAtom::Esds:
            PutAtom(atoms, FourCC("esds"), encoder.Configuration());
            break;
    }
    // A YUV picture says which matrix made it, so players turn it back into the host's colours.
    if (codec.colour != ColourCoding::Rgb) {
        PutColr(atoms, encoder.Context());
        PutFiel(atoms);
        PutPasp(atoms, encoder.Context().sample_aspect_ratio);
    }
    if (encoder.DescribedWidth() != settings.width || encoder.DescribedHeight() != settings.height) {
        PutClap(atoms, encoder);
    }
    return atoms;
}

void SetPascalName(unsigned char (&field)[32], const char* name) {
    const size_t length = std::min<size_t>(std::strlen(name), 31);
    field[0] = uint8_t(length);
    std::memcpy(field + 1, name, length);
}

}  // namespace

ComponentResult FillImageDescription(const FrameEncoder& encoder, ImageDescriptionHandle* description) {
    const SequenceSettings& settings = encoder.Settings();
    const Bytes atoms = ExtensionAtoms(encoder);

    ImageDescription record{};
    record.idSize = int32_t(sizeof(ImageDescription) + atoms.size());
    record.cType = settings.codec->type;
    record.dataRefIndex = 1;
    record.temporalQuality = settings.codec->temporal ? std::min(settings.temporalQuality, codecLosslessQuality) : 0;
    record.spatialQuality = std::min(settings.spatialQuality, codecLosslessQuality);
    record.width = int16_t(encoder.DescribedWidth());
    record.height = int16_t(encoder.DescribedHeight());
    record.hRes = 72 << 16;
    record.vRes = 72 << 16;
    record.dataSize = 0;
    record.frameCount = 1;
    SetPascalName(record.name, settings.codec->name);
    record.depth = settings.alpha ? 32 : 24;  // editing applications read 32 as "has alpha"
    record.clutID = -1;

    // The caller's handle is resized in place, so whatever holds it keeps a valid description;
    // a caller without one gets a new handle, which is then its own.
    Handle handle = reinterpret_cast<Handle>(*description);
    if (handle == nullptr) {
        handle = NewHandle(record.idSize);
        if (handle == nullptr) return memFullErr;
    } else if (!SetHandleSize(handle, record.idSize)) {
        return memFullErr;
    }
    std::memcpy(*handle, &record, sizeof record);
    if (!atoms.empty()) std::memcpy(*handle + sizeof record, atoms.data(), atoms.size());
    *description = reinterpret_cast<ImageDescriptionHandle>(handle);
    return noErr;
}

}  // namespace kest::engine
