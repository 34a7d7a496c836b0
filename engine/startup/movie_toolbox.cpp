/*
 * Starts the engine in two steps held in two process-wide flags: the first compares the FFmpeg
 * libraries loaded at run time with the headers compiled in, and only when they agree does it
 * prepare the process and let the second step succeed. Neither flag is ever cleared.
 */
#include "engine/startup/movie_toolbox.h"

#include "engine/memory/pixel_block.h"
#include "engine/startup/stay_loaded.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kest::engine {
namespace {

bool theToolboxInitialized = false;
bool theMoviesEntered = false;

// A library of another major version has another ABI: starting on it would
// misread every structure we share with it.
bool SameMajorVersion(unsigned runtime, unsigned built) {
    // Minor and micro numbers may differ: 60.3 and 60.31 match, 59 and 60 do not.
    return AV_VERSION_MAJOR(runtime) == AV_VERSION_MAJOR(built);
}

}  // namespace

OSErr InitializeQTML(int32_t) {
    if (!SameMajorVersion(avutil_version(), LIBAVUTIL_VERSION_INT) ||
        !SameMajorVersion(avcodec_version(), LIBAVCODEC_VERSION_INT) ||
        !SameMajorVersion(avformat_version(), LIBAVFORMAT_VERSION_INT) ||
        !SameMajorVersion(swscale_version(), LIBSWSCALE_VERSION_INT) ||
        !SameMajorVersion(swresample_version(), LIBSWRESAMPLE_VERSION_INT)) {
        // Returned before anything is changed, so a mismatch leaves log level and module as they
        // were.
        return unimpErr;
    }
    av_log_set_level(AV_LOG_QUIET);
    SettlePictureSizedAllocations();
    StayLoaded();
    theToolboxInitialized = true;
    return noErr;
}

OSErr EnterMovies() {
    if (!theToolboxInitialized) return unimpErr;
    theMoviesEntered = true;
    return noErr;
}

bool MoviesEntered() { return theMoviesEntered; }

}  // namespace kest::engine
