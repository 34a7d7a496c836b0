// Closing a context: what is finished, what is released and in which order,
// for each kind of context and for contexts whose creation stopped partway.
#include <algorithm>
#include <string>

#include "library/library_test.h"

namespace {

using Names = std::vector<std::string>;

// Settings are confirmed up front so that creating a context shows no dialog.
class MovieContextTest : public LibraryTest {
protected:
    void SetUp() override { ConfirmSettings(); }
};

TEST_F(MovieContextTest, AWritingContextIsFinishedIntoItsFileThenReleased) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    qt.ClearCalls();
    EXPECT_EQ(QTSaveClose(context), 1);
    // The order matters. The sequence ends before the media are closed, each medium's duration is
    // read only after its edits end, and the movie resource is added once both tracks hold their
    // media and while the file is still open. Releasing starts after that, with the movie last.
    EXPECT_EQ(qt.Names(), (Names{"SCCompressSequenceEnd", "EndMediaEdits", "GetMediaDuration",
                                 "InsertMediaIntoTrack", "EndMediaEdits", "GetMediaDuration",
                                 "InsertMediaIntoTrack", "AddMovieResource", "CloseMovieFile", "CloseComponent",
                                 "DisposeGWorld", "DisposeHandle", "DisposeHandle", "DisposeMovie"}));
    const auto inserts = qt.Find("InsertMediaIntoTrack");
    // The track pointer is taken from the call itself, as it isn't known beforehand. The rest
    // says: at track time 0, from media time 0, for 20 units (one frame, 600 / 30), at a rate of
    // 1.0 in 16.16.
    EXPECT_EQ(inserts[0]->args, (std::vector<int64_t>{inserts[0]->args[0], 0, 0, 20, 0x10000}));
    EXPECT_EQ(inserts[1]->args[3], 0);  // no sound was saved
    EXPECT_EQ(qt.Only("AddMovieResource").args[3], 0);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// The sequence is ended even though no frame began it, and the empty medium is still inserted.
// There are no DisposeHandle calls because neither description was ever made.
TEST_F(MovieContextTest, AMovieWithoutSoundOrFramesIsStillStored) {
    QTMovieContext* context = Create();
    qt.ClearCalls();
    EXPECT_EQ(QTSaveClose(context), 1);
    EXPECT_EQ(qt.Names(), (Names{"SCCompressSequenceEnd", "EndMediaEdits", "GetMediaDuration",
                                 "InsertMediaIntoTrack", "AddMovieResource", "CloseMovieFile", "CloseComponent",
                                 "DisposeGWorld", "DisposeMovie"}));
    EXPECT_TRUE(qt.Unreleased().empty());
}

// Only the names are compared, since the pointers among the arguments differ between two contexts.
TEST_F(MovieContextTest, EitherCloseFinishesAWritingContextTheSameWay) {
    QTMovieContext* saved = Create(30.0, 1, 8000, 8);
    qt.ClearCalls();
    QTSaveClose(saved);
    const Names bySaveClose = qt.Names();
    QTMovieContext* closed = Create(30.0, 1, 8000, 8);
    qt.ClearCalls();
    QTCloseMovie(closed);
    EXPECT_EQ(qt.Names(), bySaveClose);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// None of the finishing calls may appear: a movie opened for reading must not have its tracks or
// its resource written again.
TEST_F(MovieContextTest, AReadingContextOnlyClosesItsFile) {
    AddMovie("/in.mov", 10, 20, 600, true);
    QTMovieContext* context = QTOpenMovie("/in.mov");
    ASSERT_NE(context, nullptr);
    qt.ClearCalls();
    EXPECT_EQ(QTSaveClose(context), 1);
    EXPECT_EQ(qt.Names(), (Names{"CloseMovieFile", "DisposeGWorld", "DisposeHandle", "DisposeHandle", "DisposeMovie"}));
    EXPECT_TRUE(qt.Unreleased().empty());
}

// Whatever step of finishing fails, the host hears of it and nothing is kept.
class FinishingFailureTest : public MovieContextTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FinishingFailureTest, SaveCloseReportsItAndReleasesEverything) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    // Set after the frame is saved, so the first later call of this operation fails. For
    // EndMediaEdits and InsertMediaIntoTrack that is the video track's turn.
    qt.Once(GetParam(), -34);
    EXPECT_EQ(QTSaveClose(context), 0);
    // Reaching DisposeMovie, the last release, shows that a failed step doesn't cut the close
    // short.
    EXPECT_EQ(qt.Count("DisposeMovie"), 1);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, FinishingFailureTest,
                         ::testing::Values("SCCompressSequenceEnd", "EndMediaEdits", "InsertMediaIntoTrack",
                                           "AddMovieResource", "CloseMovieFile"));

TEST_F(MovieContextTest, NullAndClosedContexts) {
    qt.ClearCalls();
    // Null counts as nothing to close and gives 1, whereas a handle that has been closed gives 0
    // further down.
    EXPECT_EQ(QTSaveClose(nullptr), 1);
    QTCloseMovie(nullptr);
    QTMovieContext* context = Create();
    QTSaveClose(context);
    qt.ClearCalls();
    // A handle that was closed already is refused without being looked into.
    EXPECT_EQ(QTSaveClose(context), 0);
    QTCloseMovie(context);
    // The other routines that take a context must recognise a closed handle too, without making a
    // QuickTime call.
    EXPECT_EQ(QTSaveFrame(context, &first.frame), 0);
    EXPECT_EQ(QTWriteAudio(context, "/out.wav"), 0);
    EXPECT_TRUE(qt.calls.empty());
}

TEST_F(LibraryTest, ACreationCancelledInTheDialogTouchesNoFile) {
    // This test uses the plain fixture, whose settings are unconfirmed, so the creation has to ask
    // and the cancel reaches it.
    qt.Always("SCRequestSequenceSettings", scUserCancelled);
    EXPECT_EQ(Create(), nullptr);
    // The dialog's component and the offscreen were the only things acquired.
    EXPECT_EQ(qt.NamesFrom("SCRequestSequenceSettings"),
              (Names{"SCRequestSequenceSettings", "CloseComponent", "DisposeGWorld"}));
    EXPECT_EQ(qt.Count("CreateMovieFile"), 0);
    EXPECT_EQ(qt.Count("CloseMovieFile"), 0);
    EXPECT_EQ(qt.Count("AddMovieResource"), 0);
    EXPECT_EQ(qt.Count("DisposeGWorld"), 1);
    EXPECT_TRUE(qt.createdFiles.empty());
    EXPECT_TRUE(qt.Unreleased().empty());
}

}  // namespace
