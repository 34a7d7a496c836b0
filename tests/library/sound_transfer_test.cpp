// Sound between contexts and files: another movie's sound taken into a movie
// being written, all or nothing, with the source released on every path; and
// a context's sound track written out through the WAVE exporter.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library/library_test.h"

namespace {

using Names = std::vector<std::string>;

constexpr const char* kSource = "/source.mov";

// Recorded call arguments are int64_t, so a pointer or handle has to become one before it can be
// compared with them. The step through intptr_t keeps the cast valid at whatever width pointers
// have.
int64_t Address(const void* pointer) { return int64_t(reinterpret_cast<intptr_t>(pointer)); }

// The record's bytes, to show a call left the context exactly as it was.
std::vector<uint8_t> Bytes(const QTMovieContext* context) {
    // This copies the record itself, not what its handles and pointers lead to, so equal bytes
    // mean the same fields and the same addresses. The context must not be null; callers that may
    // hold null test for it first.
    const auto* first = reinterpret_cast<const uint8_t*>(context);
    return std::vector<uint8_t>(first, first + sizeof *context);
}

// A version-2 description, as a source above 65535 Hz carries: the rate is a double.
std::vector<uint8_t> SoundDescriptionV2Bytes(double rate) {
    std::vector<uint8_t> bytes(sizeof(SoundDescriptionV2), 0);
    SoundDescriptionV2 d{};
    d.descSize = int32_t(sizeof d);
    d.dataFormat = FourCC("lpcm");
    d.version = 2;
    d.always65536 = 65536;
    d.sizeOfStructOnly = 72;
    // 96000 would need 17 bits in the whole part of a 16.16 field, which ends at 65535, so the
    // rate travels in this field instead.
    d.audioSampleRate = rate;
    d.numAudioChannels = 2;
    std::memcpy(bytes.data(), &d, sizeof d);
    return bytes;
}

// 2 s of sound: 88200 units of its media at 44100 Hz, 1200 of the movie's at 600.
fake::TrackScript SourceSound(std::vector<uint8_t> description = fake::SoundDescriptionBytes(44100u << 16)) {
    fake::TrackScript sound;
    sound.characteristic = AudioMediaCharacteristic;
    sound.mediaTimeScale = 44100;
    // Four samples of 22050 make the 88200 media units. They differ from the 1200 movie units on
    // purpose: a segment measured on the wrong clock shows up as a wrong number.
    sound.sampleDurations = fake::Durations(4, 22050);
    sound.description = std::move(description);
    sound.trackDuration = 1200;
    return sound;
}

// The characteristic is left at the script's default, so a movie holding this track alone counts
// as one without sound.
fake::TrackScript SourceVideo() {
    fake::TrackScript video;
    video.sampleDurations = fake::Durations(10, 20);
    video.description = fake::ImageDescriptionBytes(24);
    return video;
}

class SoundTransferTest : public LibraryTest {
protected:
    void SetUp() override {
        ConfirmSettings();
        fake::MovieScript& source = qt.files[kSource];
        source.timeScale = 600;
        // The order matters: the failure cases below reach the sound track as tracks[1].
        source.tracks = {SourceVideo(), SourceSound()};
    }
    // The source movie the last import opened: the movie it searched for sound.
    int64_t SourceMovie() const { return qt.Find("GetMovieIndTrackType").back()->args[0]; }
    // This search is recorded like one made by the library, so SourceMovie() and
    // Only("GetMovieIndTrackType") have to be used before it in a test; afterwards the last search
    // is this one, on the context's movie. The result is null when the movie has no enabled sound
    // track.
    Track SoundTrackOf(QTMovieContext* context) {
        return GetMovieIndTrackType(context->movie, 1, AudioMediaCharacteristic,
                                    movieTrackCharacteristic | movieTrackEnabledOnly);
    }
};

// ---- taking sound in -----------------------------------------------------------------------

TEST_F(SoundTransferTest, TheSourcesSoundBecomesANewTrackOfTheMovie) {
    QTMovieContext* context = Create();
    ASSERT_NE(context, nullptr);
    // Creating the context makes calls of its own; dropping them lets the full list and the Only()
    // lookups below speak of the import alone.
    qt.ClearCalls();
    ASSERT_EQ(QTReadAudio(context, kSource, 0, 0), 1);
    // The order carries the all-or-nothing rule. The description is read and measured before
    // NewMovieTrack, so a bad one leaves no track to take back, and the source is released after
    // InsertTrackSegment, which still needs the source track.
    EXPECT_EQ(qt.Names(), (Names{"NativePathNameToFSSpec", "OpenMovieFile", "NewMovieFromFile",
                                 "GetMovieIndTrackType", "GetTrackMedia", "GetTrackDuration", "NewHandle",
                                 "GetMediaSampleDescription", "GetHandleSize", "NewMovieTrack", "NewTrackMedia",
                                 "InsertTrackSegment", "DisposeMovie", "CloseMovieFile"}));
    EXPECT_EQ(qt.Only("NativePathNameToFSSpec").text, kSource);
    EXPECT_EQ(qt.Only("OpenMovieFile").args[2], fsRdPerm);
    EXPECT_EQ(qt.Only("NewMovieFromFile").args[4], newMovieActive);
    const fake::Call& search = qt.Only("GetMovieIndTrackType");
    // The first argument, the movie searched, is skipped here; it is checked through SourceMovie()
    // further down.
    EXPECT_EQ((std::vector<int64_t>(search.args.begin() + 1, search.args.end())),
              (std::vector<int64_t>{1, AudioMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly}));
    // One source track has to run through the whole import: the track whose media is read is also
    // the one measured and the one inserted from.
    const int64_t sourceTrack = qt.Only("GetTrackMedia").args[0];
    EXPECT_EQ(qt.Only("GetTrackDuration").args[0], sourceTrack);
    // The handle starts empty because GetMediaSampleDescription sizes it to fit the description;
    // GetHandleSize then tells how much arrived.
    EXPECT_EQ(qt.Only("NewHandle").args[0], 0);
    // Sample descriptions are numbered from 1, so this is the first one.
    EXPECT_EQ(qt.Only("GetMediaSampleDescription").args[1], 1);
    // A sound track has no picture, hence the zero width and height; the volume must be given for
    // it to be heard.
    EXPECT_EQ(qt.Only("NewMovieTrack").args,
              (std::vector<int64_t>{Address(context->movie), 0, 0, kFullVolume}));
    EXPECT_EQ(qt.Only("NewTrackMedia").args,
              (std::vector<int64_t>{Address(context->soundTrack), SoundMediaType, 44100, 0, 0}));
    // The segment is measured in the source movie's time: 1200 units at 600, not
    // the 88200 units of its media.
    EXPECT_EQ(qt.Only("InsertTrackSegment").args,
              (std::vector<int64_t>{sourceTrack, Address(context->soundTrack), 0, 1200, 0}));
    EXPECT_EQ(qt.Count("GetMediaDuration"), 0);
    // The source movie is released as well as closed.
    EXPECT_EQ(qt.Only("DisposeMovie").args[0], SourceMovie());

    EXPECT_EQ(SoundTrackOf(context), context->soundTrack);
    EXPECT_EQ(qt.TrackOf(context->soundTrack).duration, 1200);
    // The fake hands out the address of its own media record as the Media, so the context's field
    // can be compared with the record directly.
    EXPECT_EQ(context->soundMedia, reinterpret_cast<Media>(qt.TrackOf(context->soundTrack).media.get()));
    EXPECT_EQ(qt.MediaOf(context->soundMedia).type, SoundMediaType);
    // The handle the context keeps is the very one that was filled, not a second copy, so it must
    // outlive the import and be released at the close.
    EXPECT_EQ(qt.Only("GetMediaSampleDescription").args[2], Address(context->soundDesc));
    EXPECT_EQ((*context->soundDesc)->sampleRate, 44100u << 16);
    // Importing does not turn the context into one that takes samples: channels stays 0, and the
    // QTSaveAudio call below gives 0.
    EXPECT_EQ(context->channels, 0);

    // Only what the context now holds is new: the source is gone.
    const auto held = qt.Unreleased();
    // The one movie still held is the context's own; a second would be the source left behind.
    EXPECT_EQ(std::count(held.begin(), held.end(), "movie"), 1);
    EXPECT_EQ(std::count(held.begin(), held.end(), "file " + std::string(kSource)), 0);

    // The host's own samples still go nowhere: the context was made without sound.
    const uint8_t samples[8] = {};
    EXPECT_EQ(QTSaveAudio(context, samples, 8), 0);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_F(SoundTransferTest, TheHostsOtherSlotsAreNotRead) {
    QTMovieContext* plain = Create();
    QTMovieContext* junk = Create();
    qt.ClearCalls();
    ASSERT_EQ(QTReadAudio(plain, kSource, 0, 0), 1);
    const std::vector<std::string> plainCalls = qt.Names();
    const std::vector<int64_t> plainSegment = qt.Only("InsertTrackSegment").args;
    qt.ClearCalls();
    // Both extra arguments get values that would disturb the segment's start or length if they
    // were used.
    ASSERT_EQ(QTReadAudio(junk, kSource, -1, 0x5A5A5A5A), 1);
    EXPECT_EQ(qt.Names(), plainCalls);
    const std::vector<int64_t> junkSegment = qt.Only("InsertTrackSegment").args;
    // The first two arguments are the source and destination tracks, which are different objects
    // in each import. From the third on come the start, duration and insertion point, 0, 1200 and
    // 0, which must agree.
    EXPECT_EQ(std::vector<int64_t>(junkSegment.begin() + 2, junkSegment.end()),
              std::vector<int64_t>(plainSegment.begin() + 2, plainSegment.end()));
    QTSaveClose(plain);
    QTSaveClose(junk);
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_F(SoundTransferTest, TheImportedSoundIsNotPlacedAgainWhenTheMovieIsClosed) {
    QTMovieContext* context = Create();
    ASSERT_EQ(QTReadAudio(context, kSource, 0, 0), 1);
    // Both are copied out before the close, since the context cannot be read after it. Later they
    // serve as addresses to compare and are not followed.
    const Track track = context->soundTrack;
    const Media media = context->soundMedia;
    qt.ClearCalls();
    EXPECT_EQ(QTSaveClose(context), 1);
    // Only the video media is ended and placed; the sound is in its track already.
    EXPECT_EQ(qt.Count("EndMediaEdits"), 1);
    EXPECT_NE(qt.Only("EndMediaEdits").args[0], Address(media));
    EXPECT_EQ(qt.Count("InsertMediaIntoTrack"), 1);
    EXPECT_NE(qt.Only("InsertMediaIntoTrack").args[0], Address(track));
    EXPECT_EQ(qt.Count("AddMovieResource"), 1);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// One source description and the whole rate expected from it; the name becomes the test's suffix.
struct RateCase {
    const char* name;
    std::vector<uint8_t> description;
    TimeScale timeScale;
};

class ImportedRateTest : public SoundTransferTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ImportedRateTest, TheNewMediasTimeScaleIsTheWholeSampleRate) {
    // The sound track stands alone here, which also shows that the import does not depend on a
    // video track in the source.
    qt.files[kSource].tracks = {SourceSound(GetParam().description)};
    QTMovieContext* context = Create();
    qt.ClearCalls();
    ASSERT_EQ(QTReadAudio(context, kSource, 0, 0), 1);
    EXPECT_EQ(qt.Only("NewTrackMedia").args[2], GetParam().timeScale);
    // The argument passed and the scale the media really has are both checked, through the handle
    // the context kept.
    EXPECT_EQ(qt.MediaOf(context->soundMedia).timeScale, GetParam().timeScale);
    QTSaveClose(context);
}

// The 16.16 rate is reduced to its upper 16 bits. 32768 << 16 is 0x80000000, which a signed
// reading would turn into -32768; 0xFFFF0000 gives 65535, the largest whole rate the field holds;
// 44100 << 16 with 0x8000 added is 44100.5 and gives 44100. The version 2 case takes 96000 from
// the double instead.
INSTANTIATE_TEST_SUITE_P(
    Rates, ImportedRateTest,
    ::testing::Values(RateCase{"Rate8000", fake::SoundDescriptionBytes(8000u << 16), 8000},
                      // From 32768 on the 16.16 field's top bit is set; it is read unsigned.
                      RateCase{"Rate32768", fake::SoundDescriptionBytes(32768u << 16), 32768},
                      RateCase{"Rate65535", fake::SoundDescriptionBytes(0xFFFF0000u), 65535},
                      RateCase{"FractionDropped", fake::SoundDescriptionBytes((44100u << 16) | 0x8000u), 44100},
                      RateCase{"Version2At96000", SoundDescriptionV2Bytes(96000.0), 96000}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadAudioRefusalTest : public SoundTransferTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Builds the context each refusal starts from. "NullPath" has no branch and gets a plain
    // writing context that would accept the sound, so the path the test passes is the sole reason
    // for its refusal.
    QTMovieContext* Make(const std::string& kind) {
        qt.files["/silent.mov"].tracks = {SourceVideo()};
        if (kind == "Null") return nullptr;
        // Reading contexts come with and without sound, to show that they are refused for being
        // open for reading and not for having a sound track already.
        if (kind == "ReadingWithSound") return QTOpenMovie(kSource);
        if (kind == "ReadingWithoutSound") return QTOpenMovie("/silent.mov");
        if (kind == "WritingWithAudio") return Create(30.0, 2, 44100, 16);
        QTMovieContext* context = Create();
        if (kind == "AlreadyImported") {
            // EXPECT is used because ASSERT returns without a value, which a function with a
            // result does not allow.
            EXPECT_EQ(QTReadAudio(context, kSource, 0, 0), 1);
        }
        return context;
    }
};

TEST_P(ReadAudioRefusalTest, GivesZeroOpensNothingAndLeavesTheContextAsItWas) {
    const std::string kind = GetParam();
    QTMovieContext* context = Make(kind);
    const char* path = kind == "NullPath" ? nullptr : kSource;
    // A null context has no record to copy, so the snapshot stays empty and the comparison below
    // is skipped.
    const std::vector<uint8_t> before = context != nullptr ? Bytes(context) : std::vector<uint8_t>{};
    qt.ClearCalls();
    EXPECT_EQ(QTReadAudio(context, path, 0, 0), 0);
    // The streamed name is evaluated only when the check fails, that is when there is a call, so
    // front() is not reached on an empty list.
    EXPECT_TRUE(qt.calls.empty()) << qt.calls.front().name;
    if (context != nullptr) {
        EXPECT_EQ(Bytes(context), before);
        QTSaveClose(context);  // ends either kind
    }
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Contexts, ReadAudioRefusalTest,
                         ::testing::Values("Null", "ReadingWithSound", "ReadingWithoutSound", "WritingWithAudio",
                                           "AlreadyImported", "NullPath"));

TEST_F(SoundTransferTest, AClosedContextIsRefusedWithoutBeingLookedInto) {
    QTMovieContext* context = Create();
    QTSaveClose(context);
    qt.ClearCalls();
    EXPECT_EQ(QTReadAudio(context, kSource, 0, 0), 0);
    EXPECT_TRUE(qt.calls.empty());
}

// Failures of the source itself: nothing of the context is touched, and what
// was opened of the source is released.
struct SourceFailure {
    const char* name;
    // A case either edits the source's script or arms a single failure in the fake.
    std::function<void(fake::MovieScript&, fake::FakeQuickTime&)> arrange;
    // These tell how far the import gets, and so which releases are due: an opened file needs one
    // CloseMovieFile, a movie made from it one DisposeMovie. A movie is never made without an
    // opened file.
    bool fileOpened, movieMade;
};

// The cases follow the import's steps: opening the file, making the movie, searching it for sound.
// "Missing" erases the entry its first parameter refers to and so leaves that parameter unnamed.
// "SoundTrackDisabled" keeps the track but fails the search, which asks for enabled tracks only.
const SourceFailure kSourceFailures[] = {
    {"Missing", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.files.erase(kSource); }, false, false},
    {"OpenRefused", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("OpenMovieFile", ioErr); }, false,
     false},
    {"NotAMovie", [](fake::MovieScript& s, fake::FakeQuickTime&) { s.makesMovie = false; }, true, false},
    {"MovieRefused", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("NewMovieFromFile", invalidMovie); },
     true, false},
    {"NoSoundTrack", [](fake::MovieScript& s, fake::FakeQuickTime&) { s.tracks = {SourceVideo()}; }, true, true},
    {"SoundTrackDisabled", [](fake::MovieScript& s, fake::FakeQuickTime&) { s.tracks[1].enabled = false; }, true,
     true},
};

class SourceFailureTest : public SoundTransferTest, public ::testing::WithParamInterface<SourceFailure> {};

TEST_P(SourceFailureTest, GivesZeroAndReleasesTheSource) {
    QTMovieContext* context = Create();
    // The failure is arranged after Create(), so that it is met by the import and not by the
    // making of the context. It has to outlast the ClearCalls below.
    GetParam().arrange(qt.files[kSource], qt);
    const std::vector<uint8_t> before = Bytes(context);
    // The context holds objects of its own by now, so the import must bring the list back to this
    // state rather than to empty.
    const auto heldBefore = qt.Unreleased();
    qt.ClearCalls();
    EXPECT_EQ(QTReadAudio(context, kSource, 0, 0), 0);
    EXPECT_EQ(Bytes(context), before);
    EXPECT_EQ(qt.Unreleased(), heldBefore);
    EXPECT_EQ(qt.Count("CloseMovieFile"), GetParam().fileOpened ? 1 : 0);
    EXPECT_EQ(qt.Count("DisposeMovie"), GetParam().movieMade ? 1 : 0);
    // The search comes before anything is made in the destination, so there is no track to take
    // back in these cases.
    EXPECT_EQ(qt.Count("NewMovieTrack"), 0);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceFailureTest, ::testing::ValuesIn(kSourceFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures once the source is open: the sound is not in the movie, so the
// result is 0, the half-made track goes again and the context is as it was.
struct CopyFailure {
    const char* name;
    std::function<void(fake::MovieScript&, fake::FakeQuickTime&)> arrange;
    // True when the failure comes after NewMovieTrack has succeeded, so that a track in the
    // destination has to be disposed of.
    bool trackMade;
};

// The first three cases stop at the description, before a destination track exists. A rate of 0
// belongs with them: it would be the time scale of the new media, and it is refused before
// NewMovieTrack. "NoMedia" and "SegmentRefused" fail with the track already in the movie.
const CopyFailure kCopyFailures[] = {
    {"NoHandle", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("NewHandle", 0); }, false},
    {"DescriptionUnreadable",
     [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("GetMediaSampleDescription", 0); }, false},
    {"RateZero",
     [](fake::MovieScript& s, fake::FakeQuickTime&) { s.tracks[1].description = fake::SoundDescriptionBytes(0); },
     false},
    {"NoTrack", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("NewMovieTrack", 0); }, false},
    {"NoMedia", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("NewTrackMedia", 0); }, true},
    {"SegmentRefused", [](fake::MovieScript&, fake::FakeQuickTime& qt) { qt.Once("InsertTrackSegment", memFullErr); },
     true},
};

class CopyFailureTest : public SoundTransferTest, public ::testing::WithParamInterface<CopyFailure> {};

TEST_P(CopyFailureTest, GivesZeroLeavesTheContextAsItWasAndReleasesTheSource) {
    QTMovieContext* context = Create();
    // This is a copy, not a reference, because "RateZero" changes the entry in place and the
    // second import below needs the original.
    fake::MovieScript script = qt.files[kSource];
    GetParam().arrange(qt.files[kSource], qt);
    const std::vector<uint8_t> before = Bytes(context);
    const auto heldBefore = qt.Unreleased();
    qt.ClearCalls();
    EXPECT_EQ(QTReadAudio(context, kSource, 0, 0), 0);
    EXPECT_EQ(Bytes(context), before);
    EXPECT_EQ(qt.Unreleased(), heldBefore);
    // Exactly one movie is disposed of, and it is the source; the context's movie must survive.
    // This stands before SoundTrackOf(), whose own search would change what SourceMovie() gives.
    EXPECT_EQ(qt.Only("DisposeMovie").args[0], SourceMovie());
    EXPECT_EQ(qt.Count("CloseMovieFile"), 1);
    if (GetParam().trackMade) {
        // The context no longer names the half-made track, so it is recognised as the track the
        // media was requested for.
        EXPECT_EQ(qt.Only("DisposeMovieTrack").args[0], qt.Only("NewTrackMedia").args[0]);
    } else {
        EXPECT_EQ(qt.Count("DisposeMovieTrack"), 0);
    }
    // The bytes of the context cannot show a track left behind in its movie, so the movie itself
    // is searched.
    EXPECT_EQ(SoundTrackOf(context), nullptr);

    // As it was: the same context takes the sound once the source is sound again.
    qt.files[kSource] = script;
    EXPECT_EQ(QTReadAudio(context, kSource, 0, 0), 1);
    EXPECT_EQ(SoundTrackOf(context), context->soundTrack);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, CopyFailureTest, ::testing::ValuesIn(kCopyFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- writing sound out ---------------------------------------------------------------------

TEST_F(SoundTransferTest, AReadingContextsSoundIsConvertedByTheWaveExporter) {
    QTMovieContext* context = QTOpenMovie(kSource);
    ASSERT_NE(context, nullptr);
    const std::vector<uint8_t> before = Bytes(context);
    qt.ClearCalls();
    ASSERT_EQ(QTWriteAudio(context, "/out.wav"), 1);
    // The exporter is opened before the path is converted and closed last, after the conversion
    // that uses it.
    EXPECT_EQ(qt.Names(), (Names{"OpenDefaultComponent", "NativePathNameToFSSpec", "MovieExportSetSampleDescription",
                                 "ConvertMovieToFile", "CloseComponent"}));
    EXPECT_EQ(qt.Only("OpenDefaultComponent").args, (std::vector<int64_t>{MovieExportType, kQTFileTypeWave}));
    EXPECT_EQ(qt.Only("NativePathNameToFSSpec").text, "/out.wav");
    // The instance is taken from the closing call; finding it in the two calls below proves that
    // the exporter closed is the one set up and used.
    const int64_t exporter = qt.Only("CloseComponent").args[0];
    // No operation ever fills the export description: the exporter is given none.
    EXPECT_EQ(qt.Only("MovieExportSetSampleDescription").args, (std::vector<int64_t>{exporter, 0, SoundMediaType}));
    const fake::Call& convert = qt.Only("ConvertMovieToFile");
    EXPECT_EQ(convert.args[0], Address(context->movie));
    // Naming a track limits the conversion to it, so the movie's video stays out of the file.
    EXPECT_EQ(convert.args[1], Address(context->soundTrack));
    // The third argument is the address of the output file's specification, which the test cannot
    // know beforehand; it can only require that there is one.
    EXPECT_NE(convert.args[2], 0);
    EXPECT_EQ((std::vector<int64_t>(convert.args.begin() + 3, convert.args.end())),
              (std::vector<int64_t>{kQTFileTypeWave, kMovieCreator, smSystemScript, 0, 0, exporter}));
    EXPECT_EQ(Bytes(context), before);
    QTCloseMovie(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_F(SoundTransferTest, EachWriteHasAnExporterOfItsOwn) {
    QTMovieContext* context = QTOpenMovie(kSource);
    qt.ClearCalls();
    EXPECT_EQ(QTWriteAudio(context, "/a.wav"), 1);
    EXPECT_EQ(QTWriteAudio(context, "/b.wav"), 1);
    EXPECT_EQ(qt.Count("OpenDefaultComponent"), 2);
    EXPECT_EQ(qt.Count("ConvertMovieToFile"), 2);
    const auto converts = qt.Find("ConvertMovieToFile");
    const auto closes = qt.Find("CloseComponent");
    ASSERT_EQ(closes.size(), 2u);
    // Argument 8 is the last of ConvertMovieToFile's arguments, the exporter. Each close must
    // match the conversion of its own write, so nothing is carried over from the first to the
    // second.
    EXPECT_EQ(closes[0]->args[0], converts[0]->args[8]);
    EXPECT_EQ(closes[1]->args[0], converts[1]->args[8]);
    QTCloseMovie(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// A writing context's track is converted whether its sound is the host's own or imported.
class WritingContextWaveTest : public SoundTransferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WritingContextWaveTest, ConvertsItsSoundTrack) {
    const bool imported = GetParam();
    QTMovieContext* context = imported ? Create() : Create(30.0, 2, 44100, 16);
    if (imported) {
        ASSERT_EQ(QTReadAudio(context, kSource, 0, 0), 1);
    }
    qt.ClearCalls();
    EXPECT_EQ(QTWriteAudio(context, "/out.wav"), 1);
    EXPECT_EQ(qt.Only("ConvertMovieToFile").args[0], Address(context->movie));
    EXPECT_EQ(qt.Only("ConvertMovieToFile").args[1], Address(context->soundTrack));
    EXPECT_EQ(qt.Count("CloseComponent"), 1);
    // Writing the sound out in the middle of a movie must not end it: the context still closes
    // with success afterwards.
    EXPECT_EQ(QTSaveClose(context), 1);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Sound, WritingContextWaveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Imported" : "OwnSamples"; });

struct WriteFailure {
    const char* name;
    const char* kind;  // which context: "Silent" reading, "Writing" without audio, "Sound" reading with sound
    // Null when the context's lack of sound is itself the cause; result is then unused. Otherwise
    // the next call of this name gives result: 0 stands for no component, dskFulErr for the
    // conversion's error.
    const char* failing;
    int64_t result;
    // False only where opening the exporter is the step that fails, since there is then nothing to
    // close.
    bool exporterOpened;
};

class WriteAudioFailureTest : public SoundTransferTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteAudioFailureTest, GivesZeroClosesTheExporterAndLeavesTheContext) {
    const WriteFailure c = GetParam();
    qt.files["/silent.mov"].tracks = {SourceVideo()};
    const std::string kind = c.kind;
    QTMovieContext* context = kind == "Writing" ? Create() : QTOpenMovie(kind == "Silent" ? "/silent.mov" : kSource);
    ASSERT_NE(context, nullptr);
    // Armed after the context is made, so that the failure falls on the write.
    if (c.failing != nullptr) qt.Once(c.failing, c.result);
    const std::vector<uint8_t> before = Bytes(context);
    qt.ClearCalls();
    EXPECT_EQ(QTWriteAudio(context, "/out.wav"), 0);
    // The exporter is requested even for a context without sound, so that refusal too has to close
    // what it opened.
    EXPECT_EQ(qt.Count("OpenDefaultComponent"), 1);
    EXPECT_EQ(qt.Count("CloseComponent"), c.exporterOpened ? 1 : 0);
    // Without a sound track the conversion must not be reached. The "Sound" cases are left out
    // because they differ: one stops before the conversion, the other fails in it.
    if (kind != "Sound") {
        EXPECT_EQ(qt.Count("ConvertMovieToFile"), 0);
    }
    EXPECT_EQ(Bytes(context), before);
    QTSaveClose(context);  // ends either kind
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAudioFailureTest,
    ::testing::Values(WriteFailure{"ReadingWithoutSound", "Silent", nullptr, 0, true},
                      WriteFailure{"WritingWithoutSound", "Writing", nullptr, 0, true},
                      WriteFailure{"NoExporter", "Sound", "OpenDefaultComponent", 0, false},
                      WriteFailure{"ConversionFailed", "Sound", "ConvertMovieToFile", dskFulErr, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundTransferTest, WriteAudioRefusesANullOrClosedContextAndANullPath) {
    // This context has sound and is valid, so the null path alone can explain the refusal of the
    // third call.
    QTMovieContext* open = QTOpenMovie(kSource);
    QTMovieContext* closed = QTOpenMovie(kSource);
    QTCloseMovie(closed);
    qt.ClearCalls();
    EXPECT_EQ(QTWriteAudio(nullptr, "/out.wav"), 0);
    EXPECT_EQ(QTWriteAudio(closed, "/out.wav"), 0);
    EXPECT_EQ(QTWriteAudio(open, nullptr), 0);
    // None of the refusals gets as far as opening an exporter, unlike the failures above.
    EXPECT_TRUE(qt.calls.empty());
    QTCloseMovie(open);
}

}  // namespace
