#include "engine/render/render_operations.h"

#include "engine/render/movie_renderer.h"

namespace kest::engine {
namespace {

// The movie's renderer, made the first time the movie is drawn or told where to draw.
render::MovieRenderer* RendererOf(Movie movie) {
    if (movie == nullptr || movie->imported == nullptr) return nullptr;
    auto& renderer = movie->imported->renderer;
    if (renderer == nullptr) renderer.reset(new render::MovieRenderer(*movie));
    return renderer.get();
}

}  // namespace

void SetMovieGWorld(Movie movie, GWorldPtr port, GDHandle) {
    try {
        if (render::MovieRenderer* renderer = RendererOf(movie)) renderer->SetWorld(port);
    } catch (...) {
    }
}

void SetMovieTimeValue(Movie movie, TimeValue newTime) {
    try {
        if (render::MovieRenderer* renderer = RendererOf(movie)) renderer->SetTime(newTime);
    } catch (...) {
    }
}

OSErr UpdateMovie(Movie movie) {
    if (movie == nullptr) return invalidMovie;
    try {
        render::MovieRenderer* renderer = RendererOf(movie);
        return renderer == nullptr ? noErr : renderer->Update();
    } catch (...) {
        return memFullErr;
    }
}

void MoviesTask(Movie movie, int32_t) {
    try {
        if (render::MovieRenderer* renderer = RendererOf(movie)) renderer->Task();
    } catch (...) {
    }
}

}  // namespace kest::engine
