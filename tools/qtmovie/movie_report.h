// What a movie file holds beyond what the library's exports say (codec,
// colour, alpha, every track, the sound's format), read with libavformat,
// and written out as text or as JSON for scripts.
#pragma once

#include <string>
#include <vector>

namespace qtmovie {

struct TrackReport {
    int index = 0;
    std::string type;  // "video", "audio", "subtitle", "data", ...
    std::string codec, codecTag, profile;
    double duration = 0;  // seconds; 0 when the file does not say
    long long frames = 0;  // the frames or packets the file says the track has; 0 when it does not say
    // video
    int width = 0, height = 0, displayWidth = 0, displayHeight = 0;
    std::string pixelFormat, frameRate;  // the rate as a ratio, "30000/1001"
    bool alpha = false;
    std::string matrix, range, primaries, transfer;
    // sound
    int sampleRate = 0, channels = 0, bitsPerSample = 0;
    std::string channelLayout, sampleFormat;
};

struct MovieReport {
    std::string format;  // the container as libavformat names it
    double duration = 0;
    long long bytes = 0;
    std::vector<TrackReport> tracks;
};

// False with the reason in `error` when libavformat cannot read the file.
bool ReadMovieReport(const std::string& path, MovieReport& report, std::string& error);

// The lines that follow info's first line: one a track, indented.
std::string DescribeTracks(const MovieReport& report);

// The facts the library gave, for the JSON object.
struct LibraryFacts {
    bool movie = false;  // the library opens it as a movie
    int width = 0, height = 0, frames = 0;
    double rate = 0;
};

// One JSON object for a file: the library's facts, then the report (when
// `report` is not null) or `error`.
std::string MovieJson(const std::string& path, const LibraryFacts& facts, const MovieReport* report,
                      const std::string& error);

}  // namespace qtmovie
