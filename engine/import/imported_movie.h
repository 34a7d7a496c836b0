// The reading side of a movie made from a file: which stream of the file
// each track stands for, how the stream's clock maps onto the media's, the
// stream's frame index, and the renderer that draws the movie once it has
// somewhere to draw.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <memory>
#include <string>
#include <vector>

#include "engine/files/source_file.h"
#include "engine/import/frame_index.h"
#include "engine/memory/pixel_block.h"
#include "engine/movie/movie_records.h"

namespace kest::engine::render {
class MovieRenderer;
struct MovieRendererDeleter {
    void operator()(MovieRenderer* renderer) const;
};
}  // namespace kest::engine::render

namespace kest::engine::import {

struct ImportedTrack {
    TrackRecord* track = nullptr;
    int stream = -1;            // index among the file's streams
    AVRational timeBase{1, 1};  // the stream's clock
    // Media time m (units of 1 / media time scale) is stream time
    // (m / unitsPerTick) + origin: QuickTime files keep their media clock as
    // it is, other containers start the media at their first frame.
    int64_t origin = 0;
    int64_t unitsPerTick = 1;
    int32_t matrix[9] = {fixed1, 0, 0, 0, fixed1, 0, 0, 0, 0x40000000};
    FrameIndex index;
    // Indexed from the file's own sample table, whose times tell every frame apart.
    bool indexedFromTable = false;
    // Seeking lands nowhere exact (a raw elementary stream): decoding goes
    // back to the stream's start and counts packets to the key frame.
    bool countFromStart = false;

    int64_t StreamTime(int64_t mediaTime) const { return mediaTime / unitsPerTick + origin; }
    int64_t MediaTime(int64_t streamTime) const { return (streamTime - origin) * unitsPerTick; }
};

struct ImportedMovie {
    PictureHolder holder;  // the first member, so the last to go: after the renderer's pictures
    // The file it was imported from, held open: what is read of the movie
    // later comes from this file, whatever is at the path by then.
    std::shared_ptr<const SourceFile> source;
    bool quickTimeLayout = false;
    std::vector<ImportedTrack> tracks;  // filled once at import; never resized after
    std::unique_ptr<render::MovieRenderer, render::MovieRendererDeleter> renderer;

    const ImportedTrack* Find(const TrackRecord* track) const {
        for (const ImportedTrack& t : tracks) {
            if (t.track == track) return &t;
        }
        return nullptr;
    }
};

}  // namespace kest::engine::import
