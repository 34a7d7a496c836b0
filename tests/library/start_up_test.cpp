// QuickTime is started once per process, by whichever caller comes first,
// and a failed start is never tried again.
#include <functional>

#include "library/library_test.h"

namespace {

struct Caller {
    const char* name;
    std::function<bool(HostFrame&)> call;  // true when the call succeeded
};

// Each entry closes what it opens, so entries can run one after another in a single test. After a
// failed start the context is null, and QTCloseMovie and QTSaveClose are handed that null.
const Caller kCallers[] = {
    {"QTAvailable", [](HostFrame&) { return QTAvailable() == 1; }},
    {"QTIsMovieSequence quick", [](HostFrame&) { return QTIsMovieSequence("/m.mov", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 1; }},
    {"QTIsMovieSequence info", [](HostFrame&) { int32_t w = 0; return QTIsMovieSequence("/m.mov", &w, nullptr, nullptr, nullptr, nullptr, nullptr) == 1; }},
    {"QTOpenMovie", [](HostFrame&) { QTMovieContext* c = QTOpenMovie("/m.mov"); QTCloseMovie(c); return c != nullptr; }},
    {"QTConfig", [](HostFrame& f) { return QTConfig(&f.frame) == 1; }},
    {"QTFileCreate", [](HostFrame& f) { QTMovieContext* c = QTFileCreate("/out.mov", &f.frame, 0, 0, 30.0, 0, 0, 0, 0, 0, 0); QTSaveClose(c); return c != nullptr; }},
};

class StartUpTest : public LibraryTest, public ::testing::WithParamInterface<Caller> {
protected:
    StartUpTest() { AddMovie("/m.mov"); }
};

TEST_P(StartUpTest, AnyCallerFirstStartsQuickTimeOnceForTheProcess) {
    ASSERT_TRUE(GetParam().call(first));
    EXPECT_EQ(qt.Count("InitializeQTML"), 1);
    EXPECT_EQ(qt.Only("InitializeQTML").args, std::vector<int64_t>{0});
    EXPECT_EQ(qt.Count("EnterMovies"), 1);
    EXPECT_EQ(qt.Names().front(), "InitializeQTML");
    // The caller that came first runs again here too, so the counts below cover both a repeat and
    // a change of caller.
    for (const Caller& other : kCallers) EXPECT_TRUE(other.call(first)) << other.name;
    EXPECT_EQ(qt.Count("InitializeQTML"), 1);
    EXPECT_EQ(qt.Count("EnterMovies"), 1);
    EXPECT_EQ(StartState, 1);
}

TEST_P(StartUpTest, AfterAFailedStartEveryCallerFailsWithoutCallingQuickTime) {
    for (const char* failing : {"InitializeQTML", "EnterMovies"}) {
        // Back to 0, not yet tried: the -1 left by the first pass would otherwise fail the second
        // before it reached EnterMovies.
        StartState = 0;
        qt.ClearCalls();
        qt.Once(failing, -1);
        EXPECT_FALSE(GetParam().call(first)) << failing;
        EXPECT_EQ(StartState, -1);
        // The two steps run in order: a failed InitializeQTML leaves EnterMovies uncalled (0),
        // while a failing EnterMovies has itself been called once.
        EXPECT_EQ(qt.Count("EnterMovies"), std::string(failing) == "EnterMovies" ? 1 : 0);
        // Drops the failed attempt's own calls, so that the empty list below speaks only for the
        // callers after it.
        qt.ClearCalls();
        for (const Caller& other : kCallers) EXPECT_FALSE(other.call(first)) << other.name;
        // The message is evaluated only when the expectation fails, so front() never reads an
        // empty list.
        EXPECT_TRUE(qt.calls.empty()) << qt.calls.front().name;
        EXPECT_TRUE(qt.Unreleased().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EachCaller, StartUpTest, ::testing::ValuesIn(kCallers),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest takes only letters, digits and underscores here:
                             // "QTIsMovieSequence quick" becomes "QTIsMovieSequence_quick".
                             for (char& c : name) if (c == ' ') c = '_';
                             return name;
                         });

TEST_F(LibraryTest, AFileCreateThatShowsTheDialogStartsQuickTimeOnce) {
    QTMovieContext* context = Create();
    ASSERT_NE(context, nullptr);
    // Shows that the dialog path was really taken, which gives the start count below its meaning.
    EXPECT_EQ(qt.Count("SCRequestSequenceSettings"), 1);
    EXPECT_EQ(qt.Count("InitializeQTML"), 1);
    QTSaveClose(context);
}

TEST_F(LibraryTest, QTAvailableKeepsItsAnswer) {
    qt.Once("InitializeQTML", -2);
    EXPECT_EQ(QTAvailable(), 0);
    EXPECT_EQ(QTAvailable(), 0);
    // Two answers of 0 could also come from two failed starts; the count tells a kept answer from
    // a retry.
    EXPECT_EQ(qt.Count("InitializeQTML"), 1);
}

}  // namespace
