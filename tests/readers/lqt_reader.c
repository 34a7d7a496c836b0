/* Reads a movie with libquicktime as a player built on it would: prints
 * "frames width height rate samples decoded" for the first video and sound
 * tracks, where decoded is the frames its decoder really gave back. */
#include <lqt/lqt.h>
#include <lqt/colormodels.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    quicktime_t* file = quicktime_open(argv[1], 1, 0);
    if (file == NULL) return 1;
    long frames = 0, decoded = 0, samples = 0;
    int width = 0, height = 0;
    double rate = 0;
    if (quicktime_video_tracks(file) > 0) {
        frames = quicktime_video_length(file, 0);
        width = quicktime_video_width(file, 0);
        height = quicktime_video_height(file, 0);
        rate = quicktime_frame_rate(file, 0);
        if (quicktime_supported_video(file, 0)) {
            lqt_set_cmodel(file, 0, BC_RGB888);
            unsigned char** rows = lqt_rows_alloc(width, height, BC_RGB888, &(int){0}, &(int){0});
            for (long i = 0; i < frames; ++i) {
                if (lqt_decode_video(file, rows, 0) == 0) ++decoded;
            }
            lqt_rows_free(rows);
        }
    }
    if (quicktime_audio_tracks(file) > 0) samples = quicktime_audio_length(file, 0);
    printf("%ld %d %d %.6f %ld %ld\n", frames, width, height, rate, samples, decoded);
    quicktime_close(file);
    return 0;
}
