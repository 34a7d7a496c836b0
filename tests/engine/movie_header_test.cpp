// The movie atom parser on movie atoms built here, byte by byte: what a
// damaged edit list or sample table leaves of the track.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/import/movie_header.h"

namespace {

using kest::engine::import::ClaimsMoreThanTheFileHolds;
using kest::engine::import::MovieHeader;
using kest::engine::import::ParseMovieAtomBody;
using kest::engine::import::ReadMovieHeader;
using Bytes = std::vector<uint8_t>;

// Movie atoms are built in memory as nested byte vectors, handed to the parser, and checked for
// what it keeps or rejects. The small writers append big-endian numbers, Atom wraps a body in its
// size and type, and the helpers above them nest the results into a movie header and a track.
// Parse joins the two without an outer moov header and sets the file size by hand, since no file
// exists at that point. Only the last test writes a real file, because there the claims are read
// through ReadMovieHeader.
void Put32(Bytes& out, uint64_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}
void Put64(Bytes& out, uint64_t value) {
    Put32(out, value >> 32);
    Put32(out, value & 0xFFFFFFFFu);
}

// The size counts the atom's own 8 header bytes, so an empty body gives 8. Exactly four characters
// of the type are copied, so it must have at least that many.
Bytes Atom(const char* type, const Bytes& body) {
    Bytes out;
    Put32(out, body.size() + 8);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The 12 zero bytes stand for version 0, the flags and two 32-bit times, which puts the time scale
// at body offset 12 and the duration at 16. A time scale of 0 makes the header unusable.
Bytes MovieHeaderAtom(uint32_t timeScale = 600) {
    Bytes body(12, 0);
    Put32(body, timeScale);
    Put32(body, 600);  // duration
    body.resize(100, 0);
    return Atom("mvhd", body);
}

struct EditEntry {
    uint64_t duration;
    uint64_t mediaTime;
};

// Version 1 entries carry 64-bit times. In any other version Put32 keeps only the low 32 bits of
// each, so callers pass negative media times as their 32-bit pattern.
Bytes EditList(int version, const std::vector<EditEntry>& entries) {
    Bytes body{uint8_t(version), 0, 0, 0};
    Put32(body, entries.size());
    for (const EditEntry& entry : entries) {
        if (version == 1) {
            Put64(body, entry.duration);
            Put64(body, entry.mediaTime);
        } else {
            Put32(body, entry.duration);
            Put32(body, entry.mediaTime);
        }
        // The rate, 1.0 in 16.16 fixed point.
        Put32(body, 0x10000);
    }
    return Atom("edts", Atom("elst", body));
}

// The handler type goes at offset 8 of the hdlr body. The stsz ends after its count, with no size
// table even when constantSize is 0. Empty edits add no bytes, so such a track has no edts atom at
// all.
Bytes Track(const Bytes& edits, const char* handler, uint32_t constantSize, uint32_t count) {
    Bytes hdlr(8, 0);
    hdlr.insert(hdlr.end(), handler, handler + 4);
    hdlr.resize(24, 0);
    Bytes stsz(4, 0);
    Put32(stsz, constantSize);
    Put32(stsz, count);
    const Bytes media = Atom("mdia", Join({Atom("hdlr", hdlr), Atom("minf", Atom("stbl", Atom("stsz", stsz)))}));
    return Atom("trak", Join({edits, media}));
}

MovieHeader Parse(const Bytes& tracks, uint64_t fileSize = 0) {
    const Bytes body = Join({MovieHeaderAtom(), tracks});
    auto header = ParseMovieAtomBody(body.data(), body.size());
    EXPECT_TRUE(header.has_value());
    // EXPECT_TRUE does not leave the function, so this keeps a failed parse from being
    // dereferenced; the caller then sees a header without tracks.
    if (!header) return {};
    header->fileSize = fileSize;
    return *header;
}

constexpr uint64_t kNoMedia = 0xFFFFFFFFu;  // -1 in 32 bits

// One bad entry spoils only itself: the entries around it keep their times.
TEST(MovieHeaderParse, ABadEditSpoilsOnlyItself) {
    struct Case {
        std::string name;
        int version;
        std::vector<EditEntry> entries;
        std::vector<std::pair<int64_t, int64_t>> edits;  // duration, media time
    };
    // 0xFFFFFFF9 is -7 in signed 32 bits and must come back as -1, its duration of 300 kept. 2^63
    // is one above INT64_MAX, so that entry is dropped and one edit remains, with hasEdits still
    // true.
    const std::vector<Case> cases = {
        {"a media time before the media shows nothing", 0, {{300, kNoMedia}, {300, 0xFFFFFFF9u}, {600, 0}},
         {{300, -1}, {300, -1}, {600, 0}}},
        {"a duration no signed time holds is left out", 1, {{uint64_t(1) << 63, 0}, {600, 20}}, {{600, 20}}},
        {"durations whose sum leaves 64 bits are kept", 1, {{INT64_MAX, 0}, {INT64_MAX, 0}},
         {{INT64_MAX, 0}, {INT64_MAX, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MovieHeader header = Parse(Track(EditList(c.version, c.entries), "vide", 0, 0));
        ASSERT_EQ(header.tracks.size(), 1u);
        EXPECT_TRUE(header.tracks[0].hasEdits);
        std::vector<std::pair<int64_t, int64_t>> edits;
        for (const auto& edit : header.tracks[0].edits) edits.emplace_back(edit.trackDuration, edit.mediaTime);
        EXPECT_EQ(edits, c.edits);
    }
}

TEST(MovieHeaderParse, SampleTablesClaimingMoreThanTheFileHoldsAreFound) {
    struct Case {
        const char* handler;
        uint32_t constantSize;
        uint32_t count;
        uint64_t fileSize;
        bool claimsTooMuch;
    };
    // The limit is inclusive: 300 x 4000 is exactly 1200000 and passes, 301 x 4000 is 1204000 and
    // does not. Sound gets more room, as 2646000 frames in 1500000 bytes are accepted.
    const Case cases[] = {
        {"vide", 1, 40000000, 1 << 20, true},      // 40 million one-byte pictures in 1 MB
        {"vide", 4000, 300, 1200000, false},       // 300 pictures of 4000 bytes in 1.2 MB
        {"vide", 4000, 301, 1200000, true},
        {"vide", 0, 40000000, 1 << 20, false},     // sizes in a table: the table's own size bounds them
        {"soun", 1, 2646000, 1500000, false},      // a minute of compressed sound counts sample frames
        {"soun", 1, 0xFFFFFFFFu, 1 << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " " + std::to_string(c.count) + " of " + std::to_string(c.constantSize));
        const MovieHeader header = Parse(Track({}, c.handler, c.constantSize, c.count), c.fileSize);
        EXPECT_EQ(ClaimsMoreThanTheFileHolds(header), c.claimsTooMuch);
    }
}

// A movie header no one can use (time scale 0) does not hide what the sample
// tables claim: their claims are still checked from the file.
TEST(MovieHeaderParse, ClaimsAreFoundBehindAnUnusableMovieHeader) {
    // The whole file is this atom, 200 bytes long, against a claim of 40000000 one-byte pictures.
    const Bytes moov = Atom("moov", Join({MovieHeaderAtom(0), Track({}, "vide", 1, 40000000)}));
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/kest-header-XXXXXX";
    const int descriptor = ::mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, moov.data(), moov.size()), ssize_t(moov.size()));
    ::close(descriptor);
    // The same file is refused by default and accepted with the second argument true, which is
    // what lets the claims be checked despite the time scale of 0.
    EXPECT_FALSE(ReadMovieHeader(path).has_value());
    const auto tracks = ReadMovieHeader(path, true);
    ASSERT_TRUE(tracks.has_value());
    EXPECT_TRUE(ClaimsMoreThanTheFileHolds(*tracks));
    std::remove(path);
}

}  // namespace
