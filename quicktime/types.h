// QuickTime's types, records and constants, declared in our own words.
//
// These are the shapes the library and the engine agree on. Records that the
// library fills or reads byte by byte (the compression settings, the sample
// descriptions) keep QuickTime's field order and 2-byte packing; static
// assertions below hold their sizes. Fields of a record in memory are native
// integers; only the engine turns them into a file's big-endian form.
#pragma once

#include <cstdint>

// ---- scalars -------------------------------------------------------------

using OSErr = int16_t;            // 0 is success; only these 16 bits are tested
using ComponentResult = int32_t;  // compression and export component results, tested whole
using OSType = uint32_t;          // four-character code, first character in the top byte
using CodecType = OSType;
using CodecQ = uint32_t;
using Fixed = int32_t;            // signed 16.16
using TimeValue = int32_t;        // a count of time scale units
using TimeScale = int32_t;        // units per second
using ScriptCode = int16_t;
using Boolean = uint8_t;
using Ptr = char*;
using Handle = char**;            // a pointer to the pointer to the block
using StringPtr = unsigned char*;
using ConstStr255Param = const unsigned char*;

// A 32-bit reference to a registered component. It lives inside the 14-byte
// spatial settings record, so it is 32 bits on every target.
using Component = uint32_t;

// ---- opaque objects --------------------------------------------------------

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
struct GWorldRecord;
struct GDeviceRecord;
struct ColorTableRecord;
struct ComponentInstanceRecord;

using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;
using GWorldPtr = GWorldRecord*;
using GDHandle = GDeviceRecord**;
using CTabHandle = ColorTableRecord**;
using ComponentInstance = ComponentInstanceRecord*;
using MovieExportComponent = ComponentInstance;

constexpr OSType FourCC(const char (&code)[5]) {
    return (OSType(uint8_t(code[0])) << 24) | (OSType(uint8_t(code[1])) << 16) |
           (OSType(uint8_t(code[2])) << 8) | OSType(uint8_t(code[3]));
}

// ---- records -----------------------------------------------------------------

struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// The pixel map of an offscreen world. The library takes its size from
// `bounds`; rows of a "BGRA" world lie `bounds.right` × 4 bytes apart.
struct PixMap {
    Ptr baseAddr;
    int32_t rowBytes;
    Rect bounds;
    OSType pixelFormat;
    int16_t pixelSize;
    int16_t lockCount;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

// Names a file. QuickTime's record holds a volume, a folder and a short name;
// ours holds the host's native path whole, so long paths survive the trip.
constexpr int kNativePathCapacity = 4104;
struct FSSpec {
    int16_t vRefNum;
    int32_t parID;
    unsigned char name[64];             // Pascal string: the file's own name
    char nativePath[kNativePathCapacity];  // zero-terminated
};
using AliasHandle = Handle;

#pragma pack(push, 2)

struct SCTemporalSettings {
    CodecQ temporalQuality;
    Fixed frameRate;
    int32_t keyFrameRate;
};

struct SCSpatialSettings {
    CodecType codecType;
    Component codec;
    int16_t depth;
    CodecQ spatialQuality;
};

struct ImageDescription {
    int32_t idSize;
    CodecType cType;
    int32_t resvd1;
    int16_t resvd2;
    int16_t dataRefIndex;
    int16_t version;
    int16_t revisionLevel;
    int32_t vendor;
    CodecQ temporalQuality;
    CodecQ spatialQuality;
    int16_t width;
    int16_t height;
    Fixed hRes;
    Fixed vRes;
    int32_t dataSize;
    int16_t frameCount;
    unsigned char name[32];  // Pascal string
    int16_t depth;
    int16_t clutID;
    // extension atoms follow, in file byte order, counted in idSize
};
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;

// Version 0 is the first 36 bytes; version 1 adds the four packet fields.
struct SoundDescription {
    int32_t descSize;
    OSType dataFormat;
    int32_t resvd1;
    int16_t resvd2;
    int16_t dataRefIndex;
    int16_t version;
    int16_t revlevel;
    int32_t vendor;
    int16_t numChannels;
    int16_t sampleSize;
    int16_t compressionID;
    int16_t packetSize;
    uint32_t sampleRate;  // unsigned 16.16
    int32_t samplesPerPacket;
    int32_t bytesPerPacket;
    int32_t bytesPerFrame;
    int32_t bytesPerSample;
    // extension atoms follow, in file byte order, counted in descSize
};
using SoundDescriptionPtr = SoundDescription*;
using SoundDescriptionHandle = SoundDescription**;

// Version 2: any rate, as a 64-bit float; the layout of the samples in flags.
struct SoundDescriptionV2 {
    int32_t descSize;
    OSType dataFormat;
    int32_t resvd1;
    int16_t resvd2;
    int16_t dataRefIndex;
    int16_t version;  // 2
    int16_t revlevel;
    int32_t vendor;
    int16_t always3;
    int16_t always16;
    int16_t alwaysMinus2;
    int16_t always0;
    uint32_t always65536;
    uint32_t sizeOfStructOnly;  // 72
    double audioSampleRate;
    uint32_t numAudioChannels;
    int32_t always7F000000;
    uint32_t constBitsPerChannel;
    uint32_t formatSpecificFlags;
    uint32_t constBytesPerAudioPacket;
    uint32_t constLPCMFramesPerAudioPacket;
};

#pragma pack(pop)

using SampleDescriptionHandle = Handle;

static_assert(sizeof(SCTemporalSettings) == 12);
static_assert(sizeof(SCSpatialSettings) == 14);
static_assert(sizeof(ImageDescription) == 86);
static_assert(sizeof(SoundDescription) == 52);
static_assert(sizeof(SoundDescriptionV2) == 72);
static_assert(sizeof(Rect) == 8);

// ---- constants -----------------------------------------------------------------

constexpr OSErr noErr = 0;
constexpr OSErr unimpErr = -4;    // the operation is not implemented
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;
constexpr OSErr fnfErr = -43;     // file not found
constexpr OSErr bdNamErr = -37;   // bad file name
constexpr OSErr ioErr = -36;
constexpr OSErr eofErr = -39;     // the file ended before what was to be read
constexpr OSErr dskFulErr = -34;
constexpr OSErr wrPermErr = -61;
constexpr OSErr dupFNErr = -48;   // a file of that name exists already
constexpr OSErr fnOpnErr = -38;   // the file is not open
constexpr OSErr invalidMovie = -2010;
constexpr OSErr invalidTrack = -2009;
constexpr OSErr invalidMedia = -2008;
constexpr OSErr badImageDescription = -2001;
constexpr OSErr noMovieFound = -2048;
constexpr OSErr couldNotResolveDataRef = -2000;
constexpr OSErr cantFindHandler = -2003;

constexpr ComponentResult scUserCancelled = 1;
constexpr OSErr codecErr = -8960;    // the codec failed on this picture or these settings
constexpr OSErr noCodecErr = -8961;  // no codec of the type asked for
constexpr ComponentResult badComponentInstance = int32_t(0x80008001u);
constexpr ComponentResult badComponentSelector = int32_t(0x80008002u);  // info type not served

constexpr OSType k32BGRAPixelFormat = FourCC("BGRA");
constexpr OSType StandardCompressionType = FourCC("scdi");
constexpr OSType StandardCompressionSubType = FourCC("imag");
constexpr OSType scTemporalSettingsType = FourCC("tprl");
constexpr OSType scSpatialSettingsType = FourCC("sptl");
constexpr OSType MovieExportType = FourCC("spit");
constexpr OSType kQTFileTypeWave = FourCC("WAVE");
constexpr OSType VideoMediaType = FourCC("vide");
constexpr OSType SoundMediaType = FourCC("soun");
constexpr OSType VisualMediaCharacteristic = FourCC("eyes");
constexpr OSType AudioMediaCharacteristic = FourCC("ears");
constexpr OSType rAliasType = FourCC("alis");
constexpr OSType kMovieCreator = FourCC("TVOD");

constexpr CodecQ codecMinQuality = 0x000;
constexpr CodecQ codecLowQuality = 0x100;
constexpr CodecQ codecNormalQuality = 0x200;
constexpr CodecQ codecHighQuality = 0x300;
constexpr CodecQ codecMaxQuality = 0x3FF;
constexpr CodecQ codecLosslessQuality = 0x400;

constexpr ScriptCode smSystemScript = -1;
constexpr int8_t fsRdPerm = 1;
constexpr int16_t newMovieActive = 1;
constexpr int16_t movieInDataForkResID = -1;
constexpr int16_t kFullVolume = 0x100;
constexpr Fixed fixed1 = 0x10000;

constexpr int32_t createMovieFileDeleteCurFile = int32_t(0x80000000u);
constexpr int32_t createMovieFileDontCreateResFile = 0x10000000;

constexpr int32_t movieTrackMediaType = 1 << 0;
constexpr int32_t movieTrackCharacteristic = 1 << 1;
constexpr int32_t movieTrackEnabledOnly = 1 << 2;
// GetMovieIndTrackType's flags for "the enabled tracks that have this characteristic".
constexpr int32_t kEnabledTrackOfCharacteristic = movieTrackCharacteristic | movieTrackEnabledOnly;

constexpr int32_t kGetMovieImporterDontConsiderGraphicsImporters = 1 << 2;

// What GetTrackNextInterestingTime looks for: the next media sample (a new
// frame shown), and whether a sample starting at the given time itself counts.
constexpr int16_t nextTimeMediaSample = 1 << 0;
constexpr int16_t nextTimeEdgeOK = 1 << 14;

constexpr int16_t mediaSampleNotSync = 1 << 0;
