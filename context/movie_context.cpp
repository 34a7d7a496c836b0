#include "context/movie_context.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quicktime/operations.h"

namespace {

// Contexts that are open now: it lets every export refuse a handle that was
// already closed. The lock guards the list and every context's turn; a turn
// that ends, or a context that closes, wakes the calls waiting for a turn.
QTMovieContext* theOpenContexts = nullptr;
std::mutex theContextsLock;
std::condition_variable theTurnEnded;

bool Listed(const QTMovieContext* context) {
    for (const QTMovieContext* open = theOpenContexts; open != nullptr; open = open->nextLive) {
        if (open == context) return true;
    }
    return false;
}

void Unlink(QTMovieContext* context) {
    for (QTMovieContext** link = &theOpenContexts; *link != nullptr; link = &(*link)->nextLive) {
        if (*link == context) {
            *link = context->nextLive;
            return;
        }
    }
}

// Ends the compression sequence, completes each medium, places it in its track
// and stores the movie in its file. Parts a context never got are skipped.
bool FinishMovie(QTMovieContext* context) {
    bool finished = true;
    if (context->compressor != nullptr) {
        finished &= SCCompressSequenceEnd(context->compressor) == 0;
    }
    if (context->videoMedia != nullptr) {
        finished &= EndMediaEdits(context->videoMedia) == noErr;
        if (context->videoTrack != nullptr) {
            const TimeValue duration = GetMediaDuration(context->videoMedia);
            finished &= InsertMediaIntoTrack(context->videoTrack, 0, 0, duration, fixed1) == noErr;
        }
    }
    // Only sound of the movie's own (channels given at creation) is placed here:
    // sound taken from another movie is in its track already, and inserting its
    // media again would play it twice.
    if (context->soundMedia != nullptr && context->channels != 0) {
        finished &= EndMediaEdits(context->soundMedia) == noErr;
        if (context->soundTrack != nullptr) {
            const TimeValue duration = GetMediaDuration(context->soundMedia);
            finished &= InsertMediaIntoTrack(context->soundTrack, 0, 0, duration, fixed1) == noErr;
        }
    }
    if (context->movieRefNum != 0) {
        if (context->movie != nullptr) {
            int16_t resourceId = movieInDataForkResID;
            finished &= AddMovieResource(context->movie, context->movieRefNum, &resourceId, nullptr) == noErr;
        }
        finished &= CloseMovieFile(context->movieRefNum) == noErr;
    }
    if (context->compressor != nullptr) CloseComponent(context->compressor);
    return finished;
}

}  // namespace

bool PathFitsContext(const char* path) {
    return path != nullptr && ::strnlen(path, kNativePathCapacity) < size_t(kNativePathCapacity);
}

QTMovieContext* NewMovieContext(const char* path) {
    auto* context = static_cast<QTMovieContext*>(std::calloc(1, sizeof(QTMovieContext)));
    if (context == nullptr) return nullptr;
    std::memcpy(context->path, path, std::strlen(path) + 1);
    std::lock_guard guard(theContextsLock);
    context->nextLive = theOpenContexts;
    theOpenContexts = context;
    return context;
}

void FreeMovieContext(QTMovieContext* context) {
    if (context == nullptr) return;
    {
        std::lock_guard guard(theContextsLock);
        Unlink(context);
    }
    theTurnEnded.notify_all();
    std::free(context->pendingSound);  // less than one sample frame: dropped
    std::free(context);
}

bool IsOpenContext(const QTMovieContext* context) {
    if (context == nullptr) return false;
    std::lock_guard guard(theContextsLock);
    return Listed(context);
}

bool TakeContextTurn(QTMovieContext* context) {
    if (context == nullptr) return false;
    std::unique_lock guard(theContextsLock);
    // The list is looked at before the record: a closed context is freed memory.
    theTurnEnded.wait(guard, [context] { return !Listed(context) || context->inCall == 0; });
    if (!Listed(context)) return false;
    context->inCall = 1;
    return true;
}

void EndContextTurn(QTMovieContext* context) {
    {
        std::lock_guard guard(theContextsLock);
        context->inCall = 0;
    }
    theTurnEnded.notify_all();
}

bool IsWritingContext(const QTMovieContext* context) {
    return IsOpenContext(context) && context->writing != 0;
}

bool IsReadingContext(const QTMovieContext* context) {
    return IsOpenContext(context) && context->writing == 0;
}

int32_t CloseContext(QTMovieContext* context) {
    if (context == nullptr) return 1;
    bool finished = true;
    if (context->writing != 0) {
        finished = FinishMovie(context);
    } else if (context->movieRefNum != 0) {
        CloseMovieFile(context->movieRefNum);
    }
    if (context->offscreen != nullptr) DisposeGWorld(context->offscreen);
    if (context->videoDesc != nullptr) DisposeHandle(reinterpret_cast<Handle>(context->videoDesc));
    std::free(context->frameMiddles);
    if (context->soundDesc != nullptr) DisposeHandle(reinterpret_cast<Handle>(context->soundDesc));
    if (context->movie != nullptr) DisposeMovie(context->movie);
    FreeMovieContext(context);
    return finished ? 1 : 0;
}
