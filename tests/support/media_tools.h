// What the tests that make real files share: a scratch folder, running the
// independent tools (ffprobe, ffmpeg) and reading back what they say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::testing {

// A fresh folder under the system's temporary folder, removed with all it holds.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A path as one shell word.
std::string Quoted(const std::string& text);

// Runs a shell command; its standard output, and its exit status in `status`.
std::string RunCommand(const std::string& command, int* status = nullptr);

// ffprobe's value of one entry, e.g. Probe(path, "v:0", "stream=nb_frames").
// Several entries come back one per line; empty when ffprobe failed.
std::string Probe(const std::string& path, const std::string& stream, const std::string& entries);

// The stream's packets' durations (in its time base units), in presentation order.
std::vector<int64_t> PacketDurations(const std::string& path, const std::string& stream);

// What goes before ffmpeg's -i for it to decode a file's pictures with the inverse transform
// the library picks: for JPEG the one that skips a block's empty rows, which is as exact as
// JPEG asks and differs from ffmpeg's default by 1 in a few samples; nothing for other streams.
std::string DecoderOptionsLikeOurs(const std::string& path);

// The stream decoded by ffmpeg into raw bytes: video as `pixelFormat`
// (e.g. "bgra"), sound as `sampleFormat` (e.g. "s16le"); empty on failure.
std::vector<uint8_t> DecodeVideo(const std::string& path, const std::string& pixelFormat,
                                 const std::string& extraArguments = "");
std::vector<uint8_t> DecodeSound(const std::string& path, const std::string& sampleFormat,
                                 const std::string& extraArguments = "");

std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

// The types of a movie file's top-level atoms, in order, as any reader walks
// them: {"ftyp", "wide", "mdat", "moov"} for a finished movie of ours.
std::vector<std::string> TopLevelAtoms(const std::string& path);

// A PCM WAVE file of 16-bit stereo sample frames, as they lie in `sound`.
void WriteStereoWave(const std::string& path, const std::vector<uint8_t>& sound, int rate);

}  // namespace kest::testing
