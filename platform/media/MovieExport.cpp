// Conversion of movies into files.
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/internal/MovieModel.h"

OSErr ConvertMovieToDataRef(Movie movie, Track, Handle dataRef, OSType dataRefType, OSType fileType, OSType creator,
                            long, ComponentInstance exporter)
{
    if (!movie)
        return ksmodel::Fail(invalidMovie);
    if (exporter) {
        // No export component of another format is installed in this
        // framework yet: an instance that reaches here cannot be run.
        return ksmodel::Fail(badComponentSelector);
    }
    if (fileType != FourCC("MooV"))
        return ksmodel::Fail(cantFindHandler);
    Movie written = FlattenMovieData(movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                     dataRef, dataRefType, creator, 0, createMovieFileDeleteCurFile);
    const OSErr status = GetMoviesError();
    if (written)
        DisposeMovie(written);
    else if (status == noErr)
        return ksmodel::Fail(invalidMovie);
    return ksmodel::Fail(status);
}
