// The file's writes go behind, on its own thread: whatever mix of small
// gathered writes, large copied or borrowed ones and rewrites of earlier
// bytes, the file must end up exactly as if each write had been made at once,
// and hold no more of the disk than its bytes need, whatever was reserved
// ahead of the writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/output_file.h"
#include "support/media_tools.h"

namespace {

using kest::engine::OutputFile;
using kest::testing::ScratchFolder;

struct Write {
    int64_t offset;
    size_t size;
    bool borrowed;  // handed over with what keeps it alive, so written without a copy
};

struct WriteCase {
    const char* label;
    std::vector<Write> writes;
    int64_t truncateTo;  // -1: no truncation
};

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    return bytes;
}

class OutputFileWrites : public ::testing::TestWithParam<WriteCase> {
protected:
    ScratchFolder folder;
};

TEST_P(OutputFileWrites, LeaveTheFileAsWritesMadeAtOnceWould) {
    const WriteCase& c = GetParam();
    const std::string path = folder.File("out.bin");
    std::unique_ptr<OutputFile> file;
    ASSERT_EQ(OutputFile::Create(path, false, &file), noErr);
    std::vector<uint8_t> expected;
    uint32_t seed = 1;
    for (const Write& write : c.writes) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(Bytes(write.size, seed++));
        if (expected.size() < size_t(write.offset) + write.size) expected.resize(size_t(write.offset) + write.size);
        std::copy(bytes->begin(), bytes->end(), expected.begin() + write.offset);
        std::shared_ptr<const void> keepAlive = write.borrowed ? bytes : nullptr;
        ASSERT_EQ(file->WriteAt(write.offset, bytes->data(), bytes->size(), keepAlive), noErr);
        // The caller's own bytes may change at once; borrowed ones are kept as they were.
        if (!write.borrowed) std::fill(bytes->begin(), bytes->end(), uint8_t(0xEE));
    }
    if (c.truncateTo >= 0) {
        ASSERT_EQ(file->Truncate(c.truncateTo), noErr);
        expected.resize(size_t(c.truncateTo));
    }
    ASSERT_EQ(file->Close(), noErr);

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> actual{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    constexpr int64_t kBlockSlack = int64_t(64) << 10;  // the volume's blocks and a few of its own
    EXPECT_LE(int64_t(status.st_blocks) * 512, int64_t(expected.size()) + kBlockSlack);
}

constexpr size_t kSmall = 1000, kLarge = size_t(3) << 20;

INSTANTIATE_TEST_SUITE_P(
    OutputFile, OutputFileWrites,
    ::testing::Values(
        // Small appends gathered, then a large one after them, then small ones again.
        WriteCase{"smallThenLargeThenSmall",
                  {{0, kSmall, false}, {kSmall, kSmall, false}, {2 * kSmall, kLarge, false},
                   {2 * kSmall + kLarge, kSmall, false}},
                  -1},
        // Borrowed samples between copied ones, then the header at the start rewritten.
        WriteCase{"borrowedAndAHeaderRewritten",
                  {{0, 36, false}, {36, kLarge, true}, {36 + kLarge, kLarge, true}, {36 + 2 * kLarge, kSmall, false},
                   {0, 16, false}},
                  -1},
        // A rewrite inside what is still gathered, and a movie atom cut short, as when a movie is
        // added again after more samples.
        WriteCase{"rewriteThenTruncate",
                  {{0, kSmall, false}, {10, 20, false}, {kSmall, 5 * kLarge, true}, {kSmall + 100, kSmall, false}},
                  int64_t(kSmall + 2 * kLarge)}),
    [](const auto& info) { return std::string(info.param.label); });

// What a file holds now, as another process would read it.
std::vector<uint8_t> OnDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Small writes gather until more come; flushed behind, they reach the system
// while the file stays open (a writer killed then loses none of them),
// however the writes before lay: one gathered, one rewrite of earlier bytes
// (a fragment's size), or nothing new at all.
TEST(OutputFileFlushBehind, SmallWritesReachTheSystemWhileTheFileIsOpen) {
    ScratchFolder folder;
    const std::string path = folder.File("out.bin");
    std::unique_ptr<OutputFile> file;
    ASSERT_EQ(OutputFile::Create(path, false, &file), noErr);
    std::vector<uint8_t> expected;
    auto write = [&](int64_t offset, const std::vector<uint8_t>& bytes) {
        if (expected.size() < size_t(offset) + bytes.size()) expected.resize(size_t(offset) + bytes.size());
        std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
        ASSERT_EQ(file->WriteAt(offset, bytes.data(), bytes.size()), noErr);
    };
    auto reachesTheSystem = [&] {
        for (int tries = 0; tries < 500 && OnDisk(path) != expected; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return OnDisk(path) == expected;
    };
    write(0, Bytes(kSmall, 1));
    ASSERT_EQ(file->FlushBehind(), noErr);
    EXPECT_TRUE(reachesTheSystem()) << "gathered bytes";
    write(kSmall, Bytes(kSmall, 2));
    write(4, Bytes(4, 3));
    ASSERT_EQ(file->FlushBehind(), noErr);
    EXPECT_TRUE(reachesTheSystem()) << "a rewrite";
    ASSERT_EQ(file->FlushBehind(), noErr);
    EXPECT_TRUE(reachesTheSystem()) << "nothing new";
    ASSERT_EQ(file->Close(), noErr);
    EXPECT_EQ(OnDisk(path), expected);
}

}  // namespace
