/* Writes a short stamped movie with libquicktime, in the codec named:
 *   lqt_writer OUT.mov CODEC WIDTH HEIGHT FRAMES
 * CODEC is one of libquicktime's own codec names (raw, jpeg, png, rle, yuv2,
 * v210, dv, ...). Each frame is a colour sweep with a block that moves one
 * step a frame and the frame's number in binary along the top, so frames
 * told apart by a reader are told apart for sure. */
#include <lqt/lqt.h>
#include <lqt/colormodels.h>
#include <stdio.h>
#include <stdlib.h>

static void Draw(unsigned char** rows, int width, int height, int frame, int bytes) {
    for (int y = 0; y < height; ++y) {
        unsigned char* row = rows[y];
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = row + x * bytes;
            pixel[0] = (unsigned char)(x * 255 / width);
            pixel[1] = (unsigned char)(y * 255 / height);
            pixel[2] = (unsigned char)((frame * 9) & 255);
            if (bytes == 4) pixel[3] = (unsigned char)(255 - y * 200 / height);
        }
    }
    const int size = height / 4;
    const int left = (frame * 4) % (width - size);
    for (int y = height / 2; y < height / 2 + size; ++y) {
        for (int x = left; x < left + size; ++x) {
            rows[y][x * bytes + 0] = rows[y][x * bytes + 1] = rows[y][x * bytes + 2] = 255;
        }
    }
    for (int bit = 0; bit < 8; ++bit) {
        const unsigned char level = (frame >> bit) & 1 ? 255 : 0;
        for (int y = 0; y < 8 && y < height; ++y) {
            for (int x = bit * 16; x < bit * 16 + 16 && x < width; ++x) {
                rows[y][x * bytes + 0] = rows[y][x * bytes + 1] = rows[y][x * bytes + 2] = level;
            }
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: lqt_writer OUT.mov CODEC WIDTH HEIGHT FRAMES\n");
        return 2;
    }
    const int width = atoi(argv[3]), height = atoi(argv[4]), frames = atoi(argv[5]);
    lqt_codec_info_t** codec = lqt_find_video_codec_by_name(argv[2]);
    if (codec == NULL || codec[0] == NULL) {
        fprintf(stderr, "lqt_writer: no encoder called %s\n", argv[2]);
        return 1;
    }
    quicktime_t* file = lqt_open_write(argv[1], LQT_FILE_QT);
    if (file == NULL) return 1;
    /* 25 fps in a time scale of 25 (DV's own rate). */
    if (lqt_add_video_track(file, width, height, 1, 25, codec[0]) != 0) {
        fprintf(stderr, "lqt_writer: no track of %s\n", argv[2]);
        return 1;
    }
    lqt_destroy_codec_info(codec);
    /* Codecs that keep alpha get pictures with alpha that varies down the frame. */
    const int alpha = lqt_colormodel_has_alpha(lqt_get_best_colormodel(file, 0, (int[]){BC_RGBA8888, BC_RGB888, LQT_COLORMODEL_NONE}));
    const int colourModel = alpha ? BC_RGBA8888 : BC_RGB888;
    const int bytes = alpha ? 4 : 3;
    lqt_set_cmodel(file, 0, colourModel);
    int rowSpan = width * bytes, rowSpanUv = 0;
    unsigned char** rows = lqt_rows_alloc(width, height, colourModel, &rowSpan, &rowSpanUv);
    lqt_set_row_span(file, 0, rowSpan);
    for (int i = 0; i < frames; ++i) {
        Draw(rows, width, height, i, bytes);
        if (lqt_encode_video(file, rows, 0, i) != 0) {
            fprintf(stderr, "lqt_writer: frame %d not encoded\n", i);
            return 1;
        }
    }
    lqt_rows_free(rows);
    quicktime_close(file);
    return 0;
}
