// The one list of QuickTime operations that the library calls.
//
// Each entry is X(result type, name, parameter list, argument list). The list
// makes the dispatcher table's fields, the operations' declarations and the
// plain functions that call through the table, so the three cannot drift.
#pragma once

#include "quicktime/types.h"

// Each entry is expanded by a macro passed in as X. EnterMovies, for instance, becomes a table
// field "OSErr(*EnterMovies) ();" in the dispatcher, a declaration in operations.h and a
// forwarding body in operations.cpp. The parameter and argument lists carry their own parentheses,
// so their commas stay inside one macro argument. The argument list must repeat the parameter
// names in the same order, since it is pasted unchanged into the call. Entry order is also the
// order of the table's fields. Comments in here must be the block kind, because a line comment
// would run on through the backslashes and swallow the later entries.
#define KEST_QUICKTIME_OPERATIONS(X)                                                             \
    /* start-up */                                                                               \
    X(OSErr, InitializeQTML, (int32_t flags), (flags))                                           \
    X(OSErr, EnterMovies, (), ())                                                                \
    /* files */                                                                                  \
    X(OSErr, NativePathNameToFSSpec, (const char* path, FSSpec* spec, int32_t flags),            \
      (path, spec, flags))                                                                       \
    X(OSErr, NewAliasMinimal, (const FSSpec* target, AliasHandle* alias), (target, alias))       \
    X(OSErr, GetMovieImporterForDataRef,                                                         \
      (OSType dataRefType, Handle dataRef, int32_t flags, Component* importer),                  \
      (dataRefType, dataRef, flags, importer))                                                   \
    X(OSErr, CreateMovieFile,                                                                    \
      (const FSSpec* file, OSType creator, ScriptCode script, int32_t createFlags,               \
       int16_t* resRefNum, Movie* newMovie),                                                     \
      (file, creator, script, createFlags, resRefNum, newMovie))                                 \
    X(OSErr, OpenMovieFile, (const FSSpec* file, int16_t* resRefNum, int8_t permission),         \
      (file, resRefNum, permission))                                                             \
    X(OSErr, NewMovieFromFile,                                                                   \
      (Movie* theMovie, int16_t resRefNum, int16_t* resId, StringPtr resName,                    \
       int16_t newMovieFlags, Boolean* dataRefWasChanged),                                       \
      (theMovie, resRefNum, resId, resName, newMovieFlags, dataRefWasChanged))                   \
    X(OSErr, AddMovieResource,                                                                   \
      (Movie theMovie, int16_t resRefNum, int16_t* resId, ConstStr255Param resName),             \
      (theMovie, resRefNum, resId, resName))                                                     \
    X(OSErr, CloseMovieFile, (int16_t resRefNum), (resRefNum))                                   \
    X(void, DisposeMovie, (Movie theMovie), (theMovie))                                          \
    X(OSErr, ConvertMovieToFile,                                                                 \
      (Movie theMovie, Track onlyTrack, FSSpec* outputFile, OSType fileType, OSType creator,     \
       ScriptCode script, int16_t* resId, int32_t flags, ComponentInstance userComp),            \
      (theMovie, onlyTrack, outputFile, fileType, creator, script, resId, flags, userComp))      \
    /* movies */                                                                                 \
    X(void, GetMovieBox, (Movie theMovie, Rect* box), (theMovie, box))                           \
    X(void, SetMovieGWorld, (Movie theMovie, GWorldPtr port, GDHandle device),                   \
      (theMovie, port, device))                                                                  \
    X(TimeScale, GetMovieTimeScale, (Movie theMovie), (theMovie))                                \
    X(void, SetMovieTimeValue, (Movie theMovie, TimeValue newTime), (theMovie, newTime))         \
    X(OSErr, UpdateMovie, (Movie theMovie), (theMovie))                                          \
    X(void, MoviesTask, (Movie theMovie, int32_t maxMilliSecToUse), (theMovie, maxMilliSecToUse)) \
    X(Track, GetMovieIndTrackType,                                                               \
      (Movie theMovie, int32_t index, OSType trackType, int32_t flags),                          \
      (theMovie, index, trackType, flags))                                                       \
    /* tracks and media */                                                                       \
    X(Track, NewMovieTrack, (Movie theMovie, Fixed width, Fixed height, int16_t volume),         \
      (theMovie, width, height, volume))                                                         \
    X(void, DisposeMovieTrack, (Track theTrack), (theTrack))                                     \
    X(TimeValue, GetTrackDuration, (Track theTrack), (theTrack))                                 \
    X(void, GetTrackNextInterestingTime,                                                         \
      (Track theTrack, int16_t interestingTimeFlags, TimeValue time, Fixed rate,                 \
       TimeValue* interestingTime, TimeValue* interestingDuration),                              \
      (theTrack, interestingTimeFlags, time, rate, interestingTime, interestingDuration))        \
    X(Media, NewTrackMedia,                                                                      \
      (Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef,                    \
       OSType dataRefType),                                                                      \
      (theTrack, mediaType, timeScale, dataRef, dataRefType))                                    \
    X(Media, GetTrackMedia, (Track theTrack), (theTrack))                                        \
    X(TimeScale, GetMediaTimeScale, (Media theMedia), (theMedia))                                \
    X(TimeValue, GetMediaDuration, (Media theMedia), (theMedia))                                 \
    X(int32_t, GetMediaSampleCount, (Media theMedia), (theMedia))                                \
    X(void, GetMediaSampleDescription,                                                           \
      (Media theMedia, int32_t index, SampleDescriptionHandle description),                      \
      (theMedia, index, description))                                                            \
    X(OSErr, SetMediaSampleDescription,                                                          \
      (Media theMedia, int32_t index, SampleDescriptionHandle description),                      \
      (theMedia, index, description))                                                            \
    X(OSErr, BeginMediaEdits, (Media theMedia), (theMedia))                                      \
    X(OSErr, EndMediaEdits, (Media theMedia), (theMedia))                                        \
    X(OSErr, AddMediaSample,                                                                     \
      (Media theMedia, Handle dataIn, int32_t inOffset, uint32_t size,                           \
       TimeValue durationPerSample, SampleDescriptionHandle description,                         \
       int32_t numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime),                     \
      (theMedia, dataIn, inOffset, size, durationPerSample, description, numberOfSamples,        \
       sampleFlags, sampleTime))                                                                 \
    X(OSErr, InsertMediaIntoTrack,                                                               \
      (Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,       \
       Fixed mediaRate),                                                                         \
      (theTrack, trackStart, mediaTime, mediaDuration, mediaRate))                               \
    X(OSErr, InsertTrackSegment,                                                                 \
      (Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration,                   \
       TimeValue dstIn),                                                                         \
      (srcTrack, dstTrack, srcIn, srcDuration, dstIn))                                           \
    /* offscreen worlds */                                                                       \
    X(OSErr, QTNewGWorld,                                                                        \
      (GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds, CTabHandle colours,         \
       GDHandle device, uint32_t flags),                                                         \
      (offscreen, pixelFormat, bounds, colours, device, flags))                                  \
    X(PixMapHandle, GetGWorldPixMap, (GWorldPtr offscreen), (offscreen))                         \
    X(GDHandle, GetGWorldDevice, (GWorldPtr offscreen), (offscreen))                             \
    X(Boolean, LockPixels, (PixMapHandle pixMap), (pixMap))                                      \
    X(void, UnlockPixels, (PixMapHandle pixMap), (pixMap))                                       \
    X(Ptr, GetPixBaseAddr, (PixMapHandle pixMap), (pixMap))                                      \
    X(void, DisposeGWorld, (GWorldPtr offscreen), (offscreen))                                   \
    /* components */                                                                             \
    X(ComponentInstance, OpenDefaultComponent, (OSType componentType, OSType componentSubType),  \
      (componentType, componentSubType))                                                         \
    X(OSErr, CloseComponent, (ComponentInstance instance), (instance))                           \
    /* image compression */                                                                      \
    X(OSErr, GetMaxCompressionSize,                                                              \
      (PixMapHandle src, const Rect* srcRect, int16_t colorDepth, CodecQ quality,                \
       CodecType cType, Component codec, int32_t* size),                                         \
      (src, srcRect, colorDepth, quality, cType, codec, size))                                   \
    /* the standard image compressor */                                                          \
    X(ComponentResult, SCGetInfo, (ComponentInstance ci, OSType infoType, void* info),           \
      (ci, infoType, info))                                                                      \
    X(ComponentResult, SCSetInfo, (ComponentInstance ci, OSType infoType, void* info),           \
      (ci, infoType, info))                                                                      \
    X(ComponentResult, SCSetTestImagePixMap,                                                     \
      (ComponentInstance ci, PixMapHandle testPixMap, Rect* testRect, int16_t testFlags),        \
      (ci, testPixMap, testRect, testFlags))                                                     \
    X(ComponentResult, SCRequestSequenceSettings, (ComponentInstance ci), (ci))                  \
    X(ComponentResult, SCCompressSequenceBegin,                                                  \
      (ComponentInstance ci, PixMapHandle src, const Rect* srcRect,                              \
       ImageDescriptionHandle* description),                                                     \
      (ci, src, srcRect, description))                                                           \
    X(ComponentResult, SCCompressSequenceFrame,                                                  \
      (ComponentInstance ci, PixMapHandle src, const Rect* srcRect, Handle* data,                \
       int32_t* dataSize, int16_t* notSyncFlag),                                                 \
      (ci, src, srcRect, data, dataSize, notSyncFlag))                                           \
    X(ComponentResult, SCCompressSequenceEnd, (ComponentInstance ci), (ci))                      \
    /* the movie exporter */                                                                     \
    X(ComponentResult, MovieExportSetSampleDescription,                                          \
      (MovieExportComponent ci, SampleDescriptionHandle description, OSType mediaType),          \
      (ci, description, mediaType))                                                              \
    /* memory and numbers */                                                                     \
    X(Handle, NewHandle, (int32_t byteCount), (byteCount))                                       \
    X(Handle, NewHandleClear, (int32_t byteCount), (byteCount))                                  \
    X(void, DisposeHandle, (Handle h), (h))                                                      \
    X(int32_t, GetHandleSize, (Handle h), (h))                                                   \
    X(Fixed, FixRatio, (int16_t numer, int16_t denom), (numer, denom))
