/* A host of Kest_QT: writes a movie of 250 frames with sound, then reads its
 * last frame back. Usage: write_and_read [OUT.mov] */
#include <stdio.h>
#include <stdlib.h>

#include <kest_qt.h>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "out.mov";

    /* 64×48 BGRA frames at 25 fps, with 16-bit stereo sound at 48 kHz. */
    static uint8_t pixels[64 * 48 * 4];
    QTFrame frame = {64, 48, 0, pixels};
    QTMovieContext* movie = QTFileCreate(path, &frame, 0, 0, 25.0, 0, 0, 0, 2, 48000, 16);
    if (!movie) {
        fprintf(stderr, "%s: the movie could not be created\n", path);
        return 1;
    }
    for (int i = 0; i < 250; ++i) {
        for (int p = 0; p < 64 * 48; ++p) { /* grey getting lighter, opaque */
            pixels[p * 4] = pixels[p * 4 + 1] = pixels[p * 4 + 2] = (uint8_t)i;
            pixels[p * 4 + 3] = 255;
        }
        if (!QTSaveFrame(movie, &frame)) fprintf(stderr, "frame %d did not get into the movie\n", i);
    }
    /* Ten seconds of a 440 Hz sawtooth, left and right alike. */
    const int32_t soundFrames = 48000 * 10, soundBytes = soundFrames * 4;
    int16_t* sound = malloc((size_t)soundBytes);
    for (int32_t t = 0; t < soundFrames; ++t)
        sound[2 * t] = sound[2 * t + 1] = (int16_t)((t * 440 * 65536LL / 48000) % 65536 - 32768);
    QTSaveAudio(movie, sound, soundBytes);
    free(sound);
    if (!QTSaveClose(movie)) {
        fprintf(stderr, "%s: the movie could not be finished into its file\n", path);
        return 1;
    }

    QTMovieContext* reading = QTOpenMovie(path);
    int32_t width, height, frames, zero;
    double rate, unit;
    int status = 1;
    if (reading && QTIsMovieSequence(path, &width, &height, &frames, &zero, &rate, &unit)) {
        uint8_t* image = malloc((size_t)width * height * 4);
        QTFrame into = {width, height, 0, image};
        if (QTMovieGetFrame(reading, frames - 1, &into)) { /* the last frame, exactly */
            printf("%s: %dx%d, %d frames at %g fps; the last is grey %d\n", path, width, height, frames, rate,
                   image[0]);
            status = 0;
        }
        free(image);
    }
    QTCloseMovie(reading);
    return status;
}
