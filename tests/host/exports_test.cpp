// The built library as a host sees it: loaded at run time, exactly twelve
// functions by their plain names, the Windows export table agreeing with the
// header, and calls with nothing to work on failing cleanly.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kest_qt.h"

namespace {

// The expected list for the three tests that read the export tables. They compare whole vectors,
// so it must stay in ascending byte order (QTCloseMovie before QTConfig, since 'l' sorts before
// 'o'). A new export needs an entry here as well as in the header, the .def file and the linker
// script.
const std::vector<std::string> kExports = {
    "QTAvailable", "QTCloseMovie", "QTConfig",    "QTFileCreate", "QTIsMovieSequence", "QTMovieGetFrame",
    "QTOpenMovie", "QTReadAudio",  "QTSaveAudio", "QTSaveClose",  "QTSaveFrame",       "QTWriteAudio"};

// A file that cannot be opened gives an empty string, which then fails the comparison with
// kExports because nothing matches.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects one capture group of every match, in text order with duplicates kept, so a function
// listed twice breaks the equality checks.
std::vector<std::string> Matches(const std::string& text, const std::regex& pattern, int group = 1) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[group].str());
    }
    return found;
}

TEST(ExportTableTest, TheLibraryDefinesExactlyTheTwelveFunctions) {
    // -D reads the dynamic symbol table, the one a loader sees, and --defined-only drops the
    // symbols the library merely imports.
    FILE* pipe = popen("nm -D --defined-only '" KEST_QT_LIBRARY "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) output += line;
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::vector<std::string> functions;
    std::vector<std::string> others;
    std::istringstream lines(output);
    // Each line of nm output has three fields, and kind T marks a global function in the code
    // section. Exported data or weak symbols land in others and fail the test.
    std::string address, kind, name;
    while (lines >> address >> kind >> name) (kind == "T" ? functions : others).push_back(name);
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, kExports);
    EXPECT_TRUE(others.empty()) << "also exported: " << others.front();
}

TEST(ExportTableTest, TheWindowsTableNumbersThemAlphabeticallyFromOne) {
    const std::string def = ReadText(KEST_QT_SOURCE_DIR "/boundary/Kest_QT.def");
    // Names are not sorted here, because the file's own order is under test: the third entry must
    // be QTConfig with ordinal 3, which the loop checks as i + 1 for i = 2.
    const std::vector<std::string> names = Matches(def, std::regex(R"((\w+)\s+@(\d+))"), 1);
    const std::vector<std::string> ordinals = Matches(def, std::regex(R"((\w+)\s+@(\d+))"), 2);
    EXPECT_EQ(names, kExports);
    for (size_t i = 0; i < ordinals.size(); ++i) EXPECT_EQ(ordinals[i], std::to_string(i + 1));
}

TEST(ExportTableTest, TheHeaderAndTheLinkerScriptNameTheSameFunctions) {
    std::vector<std::string> declared =
        Matches(ReadText(KEST_QT_SOURCE_DIR "/boundary/kest_qt.h"), std::regex(R"(KEST_QT_CALL\s+(QT\w+)\s*\()"));
    // Sorting leaves the header free to declare the functions in whatever order reads best.
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(declared, kExports);
    const std::string map = ReadText(KEST_QT_SOURCE_DIR "/boundary/Kest_QT.map");
    std::vector<std::string> listed = Matches(map, std::regex(R"((QT\w+);)"));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, kExports);
}

// The header's frame record as a 64-bit host lays it out (the 32-bit
// layout is checked by the Windows host).
TEST(ExportTableTest, TheFrameRecordHasTheSixtyFourBitLayout) {
    static_assert(sizeof(void*) == 8, "these tests run in a 64-bit process");
    EXPECT_EQ(offsetof(QTFrame, width), 0u);
    EXPECT_EQ(offsetof(QTFrame, height), 4u);
    EXPECT_EQ(offsetof(QTFrame, reserved), 8u);
    // The 8-byte pointer starts at a multiple of 8 and ends the record at 16 + 8 = 24, with no
    // padding after it.
    EXPECT_EQ(offsetof(QTFrame, pixels), 16u);
    EXPECT_EQ(sizeof(QTFrame), 24u);
}

class LoadedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call, and
        // RTLD_LOCAL keeps the library's names out of the global scope, so tests reach them
        // through this handle.
        library = dlopen(KEST_QT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    // Not closed: the engine's libraries stay loaded for the process, as they do in a host.

    template <class Function>
    Function* Resolve(const char* name) {
        // Callers take the type from the header with decltype, which needs no link to the library.
        // A missing name comes back as null.
        return reinterpret_cast<Function*>(dlsym(library, name));
    }

    void* library = nullptr;
};

TEST_F(LoadedLibraryTest, EveryExportResolvesByItsPlainName) {
    for (const std::string& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // Internal names must stay hidden. dlsym also searches the library's dependencies, so null
    // means they do not export these names either.
    EXPECT_EQ(dlsym(library, "CloseContext"), nullptr);
    EXPECT_EQ(dlsym(library, "theQuickTimeDispatcher"), nullptr);
}

TEST_F(LoadedLibraryTest, TheEngineStartsOnAFreshMachine) {
    auto* available = Resolve<decltype(QTAvailable)>("QTAvailable");
    ASSERT_NE(available, nullptr);
    EXPECT_EQ(available(), 1);
    EXPECT_EQ(available(), 1);
}

TEST_F(LoadedLibraryTest, CallsWithNothingToWorkOnFailCleanly) {
    auto* saveFrame = Resolve<decltype(QTSaveFrame)>("QTSaveFrame");
    auto* saveAudio = Resolve<decltype(QTSaveAudio)>("QTSaveAudio");
    auto* saveClose = Resolve<decltype(QTSaveClose)>("QTSaveClose");
    auto* closeMovie = Resolve<decltype(QTCloseMovie)>("QTCloseMovie");
    auto* getFrame = Resolve<decltype(QTMovieGetFrame)>("QTMovieGetFrame");
    auto* readAudio = Resolve<decltype(QTReadAudio)>("QTReadAudio");
    auto* writeAudio = Resolve<decltype(QTWriteAudio)>("QTWriteAudio");
    auto* openMovie = Resolve<decltype(QTOpenMovie)>("QTOpenMovie");
    auto* isMovie = Resolve<decltype(QTIsMovieSequence)>("QTIsMovieSequence");
    auto* fileCreate = Resolve<decltype(QTFileCreate)>("QTFileCreate");

    std::vector<uint8_t> pixels(16 * 16 * 4, 0x40);
    QTFrame frame{16, 16, 0, pixels.data()};
    EXPECT_EQ(saveFrame(nullptr, &frame), 0);
    EXPECT_EQ(saveAudio(nullptr, pixels.data(), 16), 0);
    // Closing nothing counts as success, unlike the saving calls, which return 0 for a null
    // context.
    EXPECT_EQ(saveClose(nullptr), 1);
    closeMovie(nullptr);
    EXPECT_EQ(getFrame(nullptr, 0, &frame), 0);
    EXPECT_EQ(readAudio(nullptr, "/nonexistent/sound.wav", 0, 0), 0);
    EXPECT_EQ(writeAudio(nullptr, "/nonexistent/sound.wav"), 0);
    EXPECT_EQ(openMovie("/nonexistent/movie.mov"), nullptr);
    EXPECT_EQ(isMovie("/nonexistent/movie.mov", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fileCreate("/nonexistent/folder/out.mov", &frame, 0, 0, 30.0, 0, 0, 0, 0, 0, 0), nullptr);
    // The 1024 bytes still hold their fill value, so the failed QTMovieGetFrame drew nothing into
    // the caller's buffer.
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0x40; }));
}

}  // namespace
