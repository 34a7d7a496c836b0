// The settings dialog: where each run starts from, what confirming and
// cancelling keep, and the preview it is given.
#include <cstring>

#include "library/library_test.h"

namespace {

// These tests run QTConfig against a fake compression component, where the userChoice callback
// plays the user by changing the settings in the dialog. Confirmed settings land in the global
// CompressionSettings, from which later dialogs start and new movies take theirs, so the tests
// compare that global before and after. Callbacks and injected results must be set before the call
// they are meant for. The last test follows the settings on into Create.
class CompressionSettingsTest : public LibraryTest {
protected:
    // What the component was given before the dialog showed.
    SCTemporalSettings givenTemporal{};
    SCSpatialSettings givenSpatial{};
    // The callback only copies the settings and changes nothing, so a dialog run with it confirms
    // exactly what it was given. It replaces any callback set earlier.
    void CaptureWhatTheDialogShows() {
        qt.userChoice = [this](SCTemporalSettings& t, SCSpatialSettings& s) {
            givenTemporal = t;
            givenSpatial = s;
        };
    }
};

TEST_F(CompressionSettingsTest, TheFirstDialogStartsFromTheComponentsDefaultsWithFourValuesSet) {
    // The three qualities and rates that QTConfig overrides here differ from the expected ones, so
    // a default left in place would fail the test. Frame rates are 16.16 fixed point: 15 << 16 is
    // 15 fps.
    qt.defaultTemporal = {codecLowQuality, 15 << 16, 99};
    qt.defaultSpatial = {FourCC("avc1"), 7, 24, codecMaxQuality};
    CaptureWhatTheDialogShows();
    EXPECT_EQ(QTConfig(nullptr), 1);
    EXPECT_EQ(givenTemporal.temporalQuality, codecNormalQuality);
    // 0x1e0000 is 30 fps in 16.16 fixed point, as 0x1e is 30.
    EXPECT_EQ(givenTemporal.frameRate, 0x1e0000);
    EXPECT_EQ(givenTemporal.keyFrameRate, 10);
    // Codec type, codec and depth are not among the four values set, so the component's own
    // defaults must come through.
    EXPECT_EQ(givenSpatial.codecType, FourCC("avc1"));
    EXPECT_EQ(givenSpatial.codec, 7u);
    EXPECT_EQ(givenSpatial.depth, 24);
    EXPECT_EQ(CodecQ(givenSpatial.spatialQuality), codecNormalQuality);
    // The first pair of SCGetInfo reads the defaults, the SCSetInfo pair writes them back with the
    // four values changed, and the last pair reads the user's choice, which must happen before the
    // component is closed.
    EXPECT_EQ(qt.Names(), (std::vector<std::string>{"InitializeQTML", "EnterMovies", "OpenDefaultComponent",
                                                     "SCGetInfo", "SCGetInfo", "SCSetInfo", "SCSetInfo",
                                                     "SCRequestSequenceSettings", "SCGetInfo", "SCGetInfo",
                                                     "CloseComponent"}));
    EXPECT_EQ(qt.Only("OpenDefaultComponent").args,
              (std::vector<int64_t>{StandardCompressionType, StandardCompressionSubType}));
    EXPECT_EQ(CompressionSettings.configured, 1);
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_F(CompressionSettingsTest, ConfirmedSettingsAreWhatTheUserChose) {
    qt.userChoice = [](SCTemporalSettings& t, SCSpatialSettings& s) {
        t.keyFrameRate = 25;
        s.codecType = FourCC("png ");
        s.spatialQuality = codecLosslessQuality;
    };
    ASSERT_EQ(QTConfig(nullptr), 1);
    EXPECT_EQ(CompressionSettings.temporal.keyFrameRate, 25);
    // The user did not touch the frame rate, so the 30 fps given to the dialog is what gets
    // stored.
    EXPECT_EQ(CompressionSettings.temporal.frameRate, 0x1e0000);
    EXPECT_EQ(CompressionSettings.spatial.codecType, FourCC("png "));
    EXPECT_EQ(CodecQ(CompressionSettings.spatial.spatialQuality), codecLosslessQuality);

    // The next dialog starts from them, not from the defaults.
    qt.userChoice = nullptr;
    CaptureWhatTheDialogShows();
    qt.ClearCalls();
    ASSERT_EQ(QTConfig(nullptr), 1);
    EXPECT_EQ(givenTemporal.keyFrameRate, 25);
    EXPECT_EQ(givenSpatial.codecType, FourCC("png "));
    // A first run reads the defaults with two SCGetInfo calls before it sets anything; here the
    // second call of the run is already a set.
    EXPECT_EQ(qt.Names()[1], "SCSetInfo");  // no defaults read
}

// Cancelling, and a dialog that failed, confirm nothing.
class NotConfirmedTest : public CompressionSettingsTest, public ::testing::WithParamInterface<ComponentResult> {};

// Settings are confirmed once first, so there is something to lose. The callback then picks a key
// frame rate of 1, unlike the 10 a first dialog starts from, and the byte-wise comparison covers
// every field of the record.
TEST_P(NotConfirmedTest, LeavesTheSettingsAsTheyWere) {
    EXPECT_EQ(QTConfig(nullptr), 1);
    const CompressionSettingsRecord before = CompressionSettings;
    qt.userChoice = [](SCTemporalSettings& t, SCSpatialSettings&) { t.keyFrameRate = 1; };
    qt.Once("SCRequestSequenceSettings", GetParam());
    EXPECT_EQ(QTConfig(&first.frame), 0);
    EXPECT_EQ(0, std::memcmp(&before, &CompressionSettings, sizeof before));
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_P(NotConfirmedTest, TheFirstTimeLeavesNothingConfigured) {
    qt.Once("SCRequestSequenceSettings", GetParam());
    EXPECT_EQ(QTConfig(nullptr), 0);
    const CompressionSettingsRecord zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &CompressionSettings, sizeof zero));
    // So the next run starts from the defaults again.
    qt.ClearCalls();
    EXPECT_EQ(QTConfig(nullptr), 1);
    // Two reads fetch the defaults and two fetch the confirmed choice; a run that started from
    // stored settings would make only the last two.
    EXPECT_EQ(qt.Count("SCGetInfo"), 4);
}

// Besides cancelling there are two negative results and a positive one, so testing only for
// negative errors or only for scUserCancelled would not be enough.
INSTANTIATE_TEST_SUITE_P(Results, NotConfirmedTest,
                         ::testing::Values(scUserCancelled, ComponentResult(-50), ComponentResult(-1),
                                           ComponentResult(2)));

TEST_F(CompressionSettingsTest, AFrameBecomesThePreviewInATemporaryOffscreen) {
    HostFrame preview(3, 2, 0x42);
    // Confirming and cancelling must both release the preview. QTConfig's return value differs
    // between the two, so it is not checked here.
    for (ComponentResult result : {ComponentResult(0), scUserCancelled}) {
        qt.ClearCalls();
        qt.Once("SCRequestSequenceSettings", result);
        QTConfig(&preview.frame);
        const auto& world = qt.Only("QTNewGWorld");
        EXPECT_EQ(world.args[1], k32BGRAPixelFormat);
        const auto& test = qt.Only("SCSetTestImagePixMap");
        EXPECT_NE(test.args[1], 0);
        // The preview is passed with no test rectangle and no flags.
        EXPECT_EQ(test.args[2], 0);
        EXPECT_EQ(test.args[3], 0);
        // Held in a variable because both iterators below must come from the same vector.
        const auto names = qt.Names();
        // The component, which holds the preview's pixel map, goes before the offscreen.
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"CloseComponent", "DisposeGWorld"}));
        EXPECT_TRUE(qt.Unreleased().empty());
    }
}

TEST_F(CompressionSettingsTest, NoFrameOrNoOffscreenMeansNoPreview) {
    QTConfig(nullptr);
    EXPECT_EQ(qt.Count("QTNewGWorld"), 0);
    EXPECT_EQ(qt.Count("SCSetTestImagePixMap"), 0);
    // A preview that cannot be made is not fatal: the dialog still runs and returns 1, only
    // without a test image.
    qt.Once("QTNewGWorld", memFullErr);
    EXPECT_EQ(QTConfig(&first.frame), 1);
    EXPECT_EQ(qt.Count("SCSetTestImagePixMap"), 0);
}

TEST_F(CompressionSettingsTest, WithoutQuickTimeOrTheComponentNothingIsShown) {
    qt.Fail("OpenDefaultComponent");
    EXPECT_EQ(QTConfig(&first.frame), 0);
    EXPECT_EQ(qt.Count("SCRequestSequenceSettings"), 0);
    // The preview's offscreen must not be made when the component cannot be opened.
    EXPECT_EQ(qt.Count("QTNewGWorld"), 0);
    // With this start state QTConfig must give up before making any QuickTime call, hence the
    // empty log.
    StartState = -1;
    qt.ClearCalls();
    EXPECT_EQ(QTConfig(&first.frame), 0);
    EXPECT_TRUE(qt.calls.empty());
    EXPECT_EQ(CompressionSettings.configured, 0);
}

TEST_F(CompressionSettingsTest, AMovieGetsACopyOfTheSettingsAsTheyWereWhenItWasCreated) {
    qt.userChoice = [](SCTemporalSettings& t, SCSpatialSettings& s) {
        t.keyFrameRate = 5;
        s.depth = 24;
    };
    ASSERT_EQ(QTConfig(nullptr), 1);
    qt.userChoice = nullptr;
    // The rate is cut to 16.16, not rounded: 29.97 * 65536 = 1964113.92 gives 1964113, while 30.0
    // gives exactly 0x1E0000.
    for (auto [rate, fixedRate] : {std::pair{29.97, 1964113}, std::pair{30.0, 0x1E0000}}) {
        qt.ClearCalls();
        QTMovieContext* context = Create(rate);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(qt.Count("SCRequestSequenceSettings"), 0);
        const auto sets = qt.Find("SCSetInfo");
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0]->args[1], scTemporalSettingsType);
        EXPECT_EQ(sets[1]->args[1], scSpatialSettingsType);
        SCTemporalSettings temporal{};
        SCSpatialSettings spatial{};
        // Reads back from the movie's own compressor, to show what it really holds and not just
        // what the global says.
        SCGetInfo(context->compressor, scTemporalSettingsType, &temporal);
        SCGetInfo(context->compressor, scSpatialSettingsType, &spatial);
        EXPECT_EQ(temporal.frameRate, fixedRate);
        EXPECT_EQ(temporal.keyFrameRate, 5);
        // The movie's copy gets a depth of 32 and its own frame rate in place of the confirmed
        // values, while the key frame rate of 5 is carried over.
        EXPECT_EQ(spatial.depth, 32);
        EXPECT_EQ(CompressionSettings.spatial.depth, 24);  // the process's settings keep theirs
        QTSaveClose(context);
    }
}

}  // namespace
