// The engine's table of QuickTime operations.
//
// Every operation starts out as "not implemented" (an error result, a null
// object, or nothing), so a call the engine cannot serve yet fails cleanly;
// the parts of the engine then put their own functions in.
#include <type_traits>

#include "engine/components/components.h"
#include "engine/compressor/image_compression.h"
#include "engine/compressor/standard_compressor.h"
#include "engine/export/wave_exporter.h"
#include "engine/files/native_path.h"
#include "engine/graphics/offscreen.h"
#include "engine/import/movie_import.h"
#include "engine/import/sample_descriptions.h"
#include "engine/memory/handles.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie_file/movie_file_operations.h"
#include "engine/numbers/fixed_point.h"
#include "engine/render/render_operations.h"
#include "engine/sound/track_segments.h"
#include "engine/startup/movie_toolbox.h"
#include "quicktime/dispatcher.h"

namespace kest::engine {
namespace {

// Declared without a body on purpose: a table field that is not a plain function pointer matches
// no specialisation and stops the build.
template <class Function>
struct Unimplemented;

// Splits a field's pointer type into result and parameters, so Call gets exactly the signature
// that field needs and no stub has to be written by hand.
template <class Result, class... Params>
struct Unimplemented<Result (*)(Params...)> {
    // The parameters are unnamed and ignored, so a stub leaves whatever its caller passed for
    // output untouched.
    static Result Call(Params...) {
        // Only the branch that fits Result is compiled, which matters because returning nullptr
        // from a void function would be an error.
        if constexpr (std::is_void_v<Result>) {
            return;
        } else if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        } else {
            // Every result that is neither void nor a pointer takes this path, so an operation
            // returning a count or a size would give the error code as its value.
            return Result(unimpErr);
        }
    }
};

// The order matters: stubs go in first and real functions replace them, so an assignment moved
// above the fill would be overwritten. NewHandle, for example, first points at a stub returning
// nullptr and then at the engine's function. A function whose signature differs from its field
// does not compile.
QuickTimeDispatcher MakeTable() {
    // Zeroed to begin with, so a field that neither the operation list nor an assignment below
    // covers would be a null pointer instead of a stub.
    QuickTimeDispatcher table{};
// Applied to each row of the operation list. Only the name is used, since decltype recovers the
// signature from the field itself.
#define KEST_QT_UNIMPLEMENTED(result, name, params, args) \
    table.name = &Unimplemented<decltype(table.name)>::Call;
    KEST_QUICKTIME_OPERATIONS(KEST_QT_UNIMPLEMENTED)
#undef KEST_QT_UNIMPLEMENTED

    // start-up
    table.InitializeQTML = &InitializeQTML;
    table.EnterMovies = &EnterMovies;
    // files
    table.NativePathNameToFSSpec = &NativePathNameToFSSpec;
    // offscreen worlds
    table.QTNewGWorld = &QTNewGWorld;
    table.GetGWorldPixMap = &GetGWorldPixMap;
    table.GetGWorldDevice = &GetGWorldDevice;
    table.LockPixels = &LockPixels;
    table.UnlockPixels = &UnlockPixels;
    table.GetPixBaseAddr = &GetPixBaseAddr;
    table.DisposeGWorld = &DisposeGWorld;
    // the movie model and the movie file writer
    table.CreateMovieFile = &CreateMovieFile;
    table.AddMovieResource = &AddMovieResource;
    table.CloseMovieFile = &CloseMovieFile;
    table.DisposeMovie = &DisposeMovie;
    table.NewMovieTrack = &NewMovieTrack;
    table.DisposeMovieTrack = &DisposeMovieTrack;
    table.GetTrackDuration = &GetTrackDuration;
    table.NewTrackMedia = &NewTrackMedia;
    table.GetTrackMedia = &GetTrackMedia;
    table.GetMediaTimeScale = &GetMediaTimeScale;
    table.GetMediaDuration = &GetMediaDuration;
    table.GetMediaSampleCount = &GetMediaSampleCount;
    table.SetMediaSampleDescription = &SetMediaSampleDescription;
    // Callers add samples between the begin and end calls, so these belong together: with a stub
    // among them the sequence would fail partway.
    table.BeginMediaEdits = &BeginMediaEdits;
    table.EndMediaEdits = &EndMediaEdits;
    table.AddMediaSample = &AddMediaSample;
    table.InsertMediaIntoTrack = &InsertMediaIntoTrack;
    // importing movies from files and drawing them
    table.OpenMovieFile = &OpenMovieFile;
    table.NewMovieFromFile = &NewMovieFromFile;
    table.NewAliasMinimal = &NewAliasMinimal;
    table.GetMovieImporterForDataRef = &GetMovieImporterForDataRef;
    table.GetMovieBox = &GetMovieBox;
    table.GetMovieTimeScale = &GetMovieTimeScale;
    table.GetMovieIndTrackType = &GetMovieIndTrackType;
    table.GetMediaSampleDescription = &GetMediaSampleDescription;
    table.SetMovieGWorld = &SetMovieGWorld;
    table.SetMovieTimeValue = &SetMovieTimeValue;
    table.UpdateMovie = &UpdateMovie;
    table.MoviesTask = &MoviesTask;
    table.GetTrackNextInterestingTime = &GetTrackNextInterestingTime;
    // sound between movies, and the WAVE exporter
    table.InsertTrackSegment = &InsertTrackSegment;
    table.MovieExportSetSampleDescription = &MovieExportSetSampleDescription;
    table.ConvertMovieToFile = &ConvertMovieToFile;
    // memory and numbers
    table.NewHandle = &NewHandle;
    table.NewHandleClear = &NewHandleClear;
    table.DisposeHandle = &DisposeHandle;
    table.GetHandleSize = &GetHandleSize;
    table.FixRatio = &FixRatio;
    // components and the standard image compressor
    table.OpenDefaultComponent = &OpenDefaultComponent;
    table.CloseComponent = &CloseComponent;
    table.GetMaxCompressionSize = &GetMaxCompressionSize;
    table.SCGetInfo = &SCGetInfo;
    table.SCSetInfo = &SCSetInfo;
    table.SCSetTestImagePixMap = &SCSetTestImagePixMap;
    table.SCRequestSequenceSettings = &SCRequestSequenceSettings;
    // Begin, Frame and End work on one sequence in that order and likewise have to be replaced as
    // a set.
    table.SCCompressSequenceBegin = &SCCompressSequenceBegin;
    table.SCCompressSequenceFrame = &SCCompressSequenceFrame;
    table.SCCompressSequenceEnd = &SCCompressSequenceEnd;
    return table;
}

}  // namespace
}  // namespace kest::engine

const QuickTimeDispatcher& EngineDispatcher() {
    // Built on the first call and shared by all later ones. Initialising a local static is
    // thread-safe, and it spares callers in other static initialisers from depending on the order
    // in which they run.
    static const QuickTimeDispatcher table = kest::engine::MakeTable();
    return table;
}
