// The per-movie record behind the host's handle, in reading or writing mode,
// and its one release routine.
#pragma once

#include <cstdint>

#include "quicktime/types.h"

struct QTMovieContext {
    char path[kNativePathCapacity];
    Movie movie;
    int16_t movieRefNum;  // 0 until a movie file is open
    Rect movieBox;
    Track videoTrack;
    Media videoMedia;
    ImageDescriptionHandle videoDesc;
    TimeScale movieTimeScale;
    double frameRate;
    int32_t width;
    int32_t height;
    GWorldPtr offscreen;
    Track soundTrack;
    Media soundMedia;
    SoundDescriptionHandle soundDesc;
    SampleDescriptionHandle exportDesc;
    int32_t channels;
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t writing;
    int32_t sequenceNotBegun;
    ComponentInstance compressor;
    int32_t frameCounter;
    PixMapHandle offscreenPixMap;
    int32_t sourceHasAlpha;
    // The start of a sample frame that the host's last block of sound ended
    // within, waiting for the rest to come with the next block.
    unsigned char* pendingSound;  // bytes per sample frame long, or null
    int32_t pendingSoundBytes;
    // Reading: the movie time in the middle of each frame the visual track
    // shows (malloc'd, released with the context), and how many there are.
    TimeValue* frameMiddles;
    int32_t framesShown;
    QTMovieContext* nextLive;  // the list of open contexts
    int32_t inCall;            // 1 while a thread's call holds the context's turn
};

// True when the path and its terminating zero fit a context's `path`.
bool PathFitsContext(const char* path);

// A zero-filled context holding a copy of the path, counted among the open
// ones; null when memory ran out. The path must fit.
QTMovieContext* NewMovieContext(const char* path);

// Frees the record of a context that holds nothing else.
void FreeMovieContext(QTMovieContext* context);

// True for a context that a making call returned and no close has ended yet.
bool IsOpenContext(const QTMovieContext* context);
bool IsWritingContext(const QTMovieContext* context);
bool IsReadingContext(const QTMovieContext* context);

// Calls on one context from several threads take turns. Waits until no other
// call holds the context and takes its turn; false, with nothing taken, when
// the context is not open or was closed while this call waited.
bool TakeContextTurn(QTMovieContext* context);

// Ends the turn TakeContextTurn gave, for the next call waiting. Closing the
// context ends it too: a closed context's turn is never given back.
void EndContextTurn(QTMovieContext* context);

// Finishes a writing context's movie into its file (a reading context's file
// is only closed), releases everything the context holds and frees it.
// 1 when there was nothing to finish or finishing worked; 0 when the movie
// could not be finished into its file. Null does nothing and gives 1.
int32_t CloseContext(QTMovieContext* context);
