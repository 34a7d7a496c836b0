/* The Windows test host: loads Kest_QT.dll as a host does and drives it
 * through its twelve exports only, every call made through raw argument
 * slots: 32-bit ones on a stack that is deliberately not 16-byte aligned in
 * the 32-bit host, the 64-bit convention's in the 64-bit one.
 *
 * Usage: kest_windows_host <path of Kest_QT.dll>, run in a folder that holds
 * the Linux side's movies and movies.txt. Without KEST_WINDOWS_FULL=1 it
 * checks what works whatever the engine does with movies: the export table,
 * the start, the calls with nothing to work on, and QTFileCreate's slots.
 * With KEST_WINDOWS_FULL=1 it also makes and reads movies and sound; the
 * Linux side then checks the files it wrote with ffprobe and ffmpeg. */
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "checks.h"
#include "export_table.h"
#include "kest_qt.h"
#include "slot_call.h"

/* The host's frame descriptor, as hosts lay it out: 16 bytes in a 32-bit
 * host; 24 in a 64-bit one, the pointer at offset 16 after 4 bytes of padding. */
typedef struct Frame {
    int32_t width;
    int32_t height;
    uint32_t reserved;
    uint8_t* pixels;
} Frame;
#if defined(_WIN64)
typedef char frame_layout_is_the_hosts[(sizeof(Frame) == 24 && offsetof(Frame, pixels) == 16) ? 1 : -1];
#else
typedef char frame_layout_is_the_hosts[(sizeof(Frame) == 16 && offsetof(Frame, pixels) == 12) ? 1 : -1];
#endif
/* And it is the header's record. */
typedef char frame_is_the_headers[(sizeof(Frame) == sizeof(QTFrame) &&
                                   offsetof(Frame, pixels) == offsetof(QTFrame, pixels)) ? 1 : -1];

enum Export {
    kQTAvailable, kQTCloseMovie, kQTConfig, kQTFileCreate, kQTIsMovieSequence, kQTMovieGetFrame,
    kQTOpenMovie, kQTReadAudio, kQTSaveAudio, kQTSaveClose, kQTSaveFrame, kQTWriteAudio
};

static FARPROC theExports[kExportCount];
static uint32_t theCalls = 0;
static uint32_t theMisalignedCalls = 0;

/* Junk for the slots the library must not read. */
static const uint32_t kJunk[][5] = {{0, 0, 0, 0, 0},
                                    {0xDEADBEEFu, 0xFFFFFFFFu, 0x80000000u, 0x12345678u, 0xCCCCCCCCu}};

/* Every export call goes through here: slots as a host pushes them, in the
 * 32-bit host with the stack pointer 4, 8 or 12 bytes past a 16-byte
 * boundary in turn. */
static StackSlot Call(enum Export which, const StackSlot* slots, uint32_t count) {
    static const uint32_t kMisalignments[] = {4, 8, 12};
    const uint32_t misalignment = kMisalignments[theCalls % 3];
    StackSlot stackAtCall = 0;
    const StackSlot result = CallWithSlots((const void*)theExports[which], slots, count, misalignment, &stackAtCall);
    ++theCalls;
    if (stackAtCall % 16 == misalignment) ++theMisalignedCalls;
    return result;
}

static StackSlot Slot(const void* pointer) { return (StackSlot)pointer; }
static void* Pointer(StackSlot slot) { return (void*)slot; }
/* A 32-bit value in a slot: what a host's push of it leaves (the upper half
 * of a 64-bit slot is never read). */
static StackSlot Value(uint32_t value) { return (StackSlot)value; }

static int32_t Available(void) { return (int32_t)Call(kQTAvailable, NULL, 0); }

static void CloseMovie(void* context) {
    const StackSlot slots[] = {Slot(context)};
    Call(kQTCloseMovie, slots, 1);
}

static int32_t Config(const Frame* preview) {
    const StackSlot slots[] = {Slot(preview)};
    return (int32_t)Call(kQTConfig, slots, 1);
}

/* QTFileCreate's twelve slots: the frame rate's double in slots 5 and 6 (low
 * half first), junk in the five slots that are not read. */
static void* FileCreate(const char* path, const Frame* first, double frameRate, int32_t channels,
                        int32_t sampleRate, int32_t bits, const uint32_t junk[5]) {
#if defined(_WIN64)
    StackSlot rate;
    memcpy(&rate, &frameRate, sizeof rate);
    const StackSlot slots[11] = {Slot(path),     Slot(first),    Value(junk[0]),   Value(junk[1]),
                                 rate,           Value(junk[2]), Value(junk[3]),   Value(junk[4]),
                                 Value(channels), Value(sampleRate), Value(bits)};
    return Pointer(Call(kQTFileCreate, slots, 11));
#else
    uint32_t rate[2];
    memcpy(rate, &frameRate, sizeof rate);
    const StackSlot slots[12] = {Slot(path), Slot(first), junk[0], junk[1], rate[0], rate[1],
                                 junk[2], junk[3], junk[4], (uint32_t)channels, (uint32_t)sampleRate, (uint32_t)bits};
    return Pointer(Call(kQTFileCreate, slots, 12));
#endif
}

static int32_t IsMovieSequence(const char* path, int32_t* width, int32_t* height, int32_t* frames, int32_t* zero,
                               double* rate, double* unit) {
    const StackSlot slots[] = {Slot(path), Slot(width), Slot(height), Slot(frames), Slot(zero), Slot(rate), Slot(unit)};
    return (int32_t)Call(kQTIsMovieSequence, slots, 7);
}

static int32_t MovieGetFrame(void* context, int32_t index, Frame* frame) {
    const StackSlot slots[] = {Slot(context), Value((uint32_t)index), Slot(frame)};
    return (int32_t)Call(kQTMovieGetFrame, slots, 3);
}

static void* OpenMovie(const char* path) {
    const StackSlot slots[] = {Slot(path)};
    return Pointer(Call(kQTOpenMovie, slots, 1));
}

static int32_t ReadAudio(void* context, const char* path, uint32_t third, uint32_t fourth) {
    const StackSlot slots[] = {Slot(context), Slot(path), Value(third), Value(fourth)};
    return (int32_t)Call(kQTReadAudio, slots, 4);
}

static int32_t SaveAudio(void* context, const void* bytes, int32_t count) {
    const StackSlot slots[] = {Slot(context), Slot(bytes), Value((uint32_t)count)};
    return (int32_t)Call(kQTSaveAudio, slots, 3);
}

static int32_t SaveClose(void* context) {
    const StackSlot slots[] = {Slot(context)};
    return (int32_t)Call(kQTSaveClose, slots, 1);
}

static int32_t SaveFrame(void* context, const Frame* frame) {
    const StackSlot slots[] = {Slot(context), Slot(frame)};
    return (int32_t)Call(kQTSaveFrame, slots, 2);
}

static int32_t WriteAudio(void* context, const char* path) {
    const StackSlot slots[] = {Slot(context), Slot(path)};
    return (int32_t)Call(kQTWriteAudio, slots, 2);
}

static int EnvironmentIs(const char* name, const char* value) {
    char text[16] = "";
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    return length > 0 && length < sizeof text && strcmp(text, value) == 0;
}

/* A UTF-8 name as a host passes it: in the ANSI code page (the Linux side
 * finds it under the UTF-8 name). Every name of a file an export makes or
 * reads has a character beyond ASCII. */
static const char* Ansi(const char* utf8) {
    static char buffers[8][MAX_PATH];
    static unsigned next = 0;
    char* ansi = buffers[next++ % 8];
    wchar_t wide[MAX_PATH];
    BOOL lost = FALSE;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, MAX_PATH) <= 0 ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, MAX_PATH, NULL, GetACP() == CP_UTF8 ? NULL : &lost) <= 0 ||
        lost) {
        Check(0, "the ANSI code page (%u) spells %s", (unsigned)GetACP(), utf8);
        ansi[0] = '\0';
    }
    return ansi;
}

static int FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

static int WriteBytes(const char* path, const void* bytes, size_t count, const char* mode) {
    FILE* file = fopen(path, mode);
    if (file == NULL) return 0;
    const int written = fwrite(bytes, 1, count, file) == count;
    return fclose(file) == 0 && written;
}

/* ---- what works whatever the engine does with movies ---- */

static void StartUpRuns(void) {
    const int32_t first = Available();
    Check(first == 1, "QTAvailable() is 1 (%d)", (int)first);
    Check(Available() == first, "QTAvailable() gives the same answer again");
}

static void NothingToWorkOnRuns(void) {
    uint8_t pixels[4 * 4 * 4];
    memset(pixels, 0xA5, sizeof pixels);
    Frame frame = {4, 4, 0xFFFFFFFFu, pixels};
    const uint8_t sound[4] = {1, 2, 3, 4};
    DeleteFileA("null_context.wav");

    Check(SaveClose(NULL) == 1, "QTSaveClose(null) is 1");
    CloseMovie(NULL);
    Check(1, "QTCloseMovie(null) returns");
    Check(WriteAudio(NULL, "null_context.wav") == 0 && !FileExists("null_context.wav"),
          "QTWriteAudio(null) is 0 and writes no file");
    Check(ReadAudio(NULL, "missing.mov", kJunk[1][0], kJunk[1][1]) == 0, "QTReadAudio(null) is 0");
    Check(SaveFrame(NULL, &frame) == 0, "QTSaveFrame(null) is 0");
    Check(SaveAudio(NULL, sound, sizeof sound) == 0, "QTSaveAudio(null) is 0");
    const int32_t got = MovieGetFrame(NULL, 0, &frame);
    int untouched = 1;
    for (size_t i = 0; i < sizeof pixels; ++i) untouched &= pixels[i] == 0xA5;
    Check(got == 0 && untouched, "QTMovieGetFrame(null) is 0 and leaves the frame as it was");
    Check(OpenMovie("missing.mov") == NULL, "QTOpenMovie of a missing file is null");
    Check(IsMovieSequence("missing.mov", NULL, NULL, NULL, NULL, NULL, NULL) == 0,
          "QTIsMovieSequence quick probe of a missing file is 0");
    int32_t width = -7, height = -7, frames = -7, zero = -7;
    double rate = -7.0, unit = -7.0;
    Check(IsMovieSequence("missing.mov", &width, &height, &frames, &zero, &rate, &unit) == 0 && width == -7 &&
              height == -7 && frames == -7 && zero == -7 && rate == -7.0 && unit == -7.0,
          "QTIsMovieSequence full probe of a missing file is 0 and writes no output");
}

/* QTFileCreate through its twelve slots. Refused frame rates must give null
 * with any engine; the valid call gives null with an engine that cannot make
 * movies yet, and otherwise a context that closes cleanly. No junk changes
 * the result. */
static void FileCreateSlotRuns(int full) {
    uint8_t pixels[64 * 48 * 4];
    memset(pixels, 0x40, sizeof pixels);
    const Frame first = {64, 48, 0xFFFFFFFFu, pixels};
    const double refused[] = {0.0, -29.97, NAN};
    for (size_t j = 0; j < sizeof kJunk / sizeof kJunk[0]; ++j) {
        for (size_t r = 0; r < sizeof refused / sizeof refused[0]; ++r) {
            DeleteFileA("slots_refused.mov");
            void* context = FileCreate("slots_refused.mov", &first, refused[r], 0, 0, 0, kJunk[j]);
            Check(context == NULL && !FileExists("slots_refused.mov"),
                  "QTFileCreate with frame rate %g (junk set %u) is null and leaves no file", refused[r],
                  (unsigned)j);
            if (context != NULL) SaveClose(context);
        }
        DeleteFileA("slots.mov");
        void* context = FileCreate("slots.mov", &first, 29.97, 2, 44100, 16, kJunk[j]);
        if (full) {
            Check(context != NULL, "QTFileCreate at 29.97 fps with sound (junk set %u) makes a context", (unsigned)j);
        } else {
            Check(context != NULL || !FileExists("slots.mov"),
                  "QTFileCreate at 29.97 fps with sound (junk set %u) returns %s", (unsigned)j,
                  context == NULL ? "null, the engine making no movies yet" : "a context");
        }
        if (context != NULL) Check(SaveClose(context) == 1, "QTSaveClose of that context is 1");
    }
}

/* ---- movies and sound (KEST_WINDOWS_FULL=1) ---- */

enum { kWidth = 64, kHeight = 48, kFrames = 30, kChannels = 2, kSampleRate = 44100 };

static void PaintFrame(uint8_t* pixels, int index) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = pixels + (y * kWidth + x) * 4;
            p[0] = (uint8_t)(x * 3 + index * 2); /* smooth ramps, no wrap: fair to lossy codecs */
            p[1] = (uint8_t)(y * 5);
            p[2] = (uint8_t)(index * 8);
            p[3] = 255;
        }
    }
}

static int16_t SampleAt(long frame, int channel) {
    const int16_t wave = (int16_t)((frame * 300) % 20000 - 10000);
    return channel == 0 ? wave : (int16_t)(-wave / 2);
}

/* The movie just written, read back by its ANSI path: its probe, and a frame
 * that must come back as it was painted (PNG keeps every byte). */
static void ReadBack(const char* path, const char* name) {
    int32_t width = 0, height = 0, frames = 0;
    double rate = 0;
    const int32_t probed = IsMovieSequence(path, &width, &height, &frames, NULL, &rate, NULL);
    Check(probed == 1 && width == kWidth &&
              height == kHeight && frames == kFrames && rate == 29.97,
          "%s: full probe gives %dx%d, %d frames at %.17g fps", name, (int)width, (int)height, (int)frames, rate);
    void* context = OpenMovie(path);
    if (!Check(context != NULL, "%s: QTOpenMovie", name)) return;
    static uint8_t painted[kWidth * kHeight * 4], drawn[kWidth * kHeight * 4];
    Frame frame = {kWidth, kHeight, 0, drawn};
    PaintFrame(painted, 17);
    Check(MovieGetFrame(context, 17, &frame) == 1 && memcmp(drawn, painted, sizeof drawn) == 0,
          "%s: QTMovieGetFrame draws frame 17 exactly as it was sent", name);
    CloseMovie(context);
}

/* 30 frames at 29.97 fps with 16-bit stereo 44100 Hz sound, to a path in the
 * ANSI code page ("café"); the same sound also as a WAVE file. The frames
 * and sound sent are kept beside it for the Linux side to compare. */
static void WritingRun(void) {
    /* The messages name the files in UTF-8, as the Linux side sees them. */
    static const char kName[] = "caf\xC3\xA9.mov";
    static const char kWritten[] = "written_sound_\xC3\xA9.wav", kFinished[] = "finished_sound_\xC3\xA9.wav";
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s", Ansi(kName));
    static uint8_t pixels[kWidth * kHeight * 4];
    PaintFrame(pixels, 0);
    Frame frame = {kWidth, kHeight, 0xFFFFFFFFu, pixels};
    void* context = FileCreate(path, &frame, 29.97, kChannels, kSampleRate, 16, kJunk[1]);
    if (!Check(context != NULL, "QTFileCreate of %s at 29.97 fps, 2 x 16 bits at 44100 Hz", kName)) return;
    FILE* sentFrames = fopen("sent_frames.bgra", "wb");
    FILE* sentSound = fopen("sent_sound.s16le", "wb");
    int framesSaved = 1, soundSaved = 1;
    long written = 0;
    for (int i = 0; i < kFrames; ++i) {
        PaintFrame(pixels, i);
        framesSaved &= SaveFrame(context, &frame) == 1;
        fwrite(pixels, 1, sizeof pixels, sentFrames);
        /* The sound up to the end of this frame, in blocks of uneven size. */
        const long until = (long)floor((i + 1) * kSampleRate / 29.97);
        int16_t block[2 * 2000];
        long count = 0;
        for (; written < until; ++written, ++count) {
            block[2 * count] = SampleAt(written, 0);
            block[2 * count + 1] = SampleAt(written, 1);
        }
        soundSaved &= SaveAudio(context, block, (int32_t)(count * 4)) == 1;
        fwrite(block, 4, (size_t)count, sentSound);
    }
    fclose(sentFrames);
    fclose(sentSound);
    Check(framesSaved, "QTSaveFrame took all %d frames", kFrames);
    Check(soundSaved, "QTSaveAudio took %ld sample frames", written);
    /* Sound added with QTSaveAudio joins the track when the movie is finished:
     * before that the track plays nothing, and the WAVE file is empty. */
    Check(WriteAudio(context, Ansi(kWritten)) == 1 && FileExists(Ansi(kWritten)),
          "QTWriteAudio of the writing context makes %s", kWritten);
    Check(SaveClose(context) == 1, "QTSaveClose finishes %s", kName);
    Check(FileExists(path), "%s exists", kName);
    void* finished = OpenMovie(path);
    if (Check(finished != NULL, "QTOpenMovie of the finished %s", kName)) {
        Check(WriteAudio(finished, Ansi(kFinished)) == 1 && FileExists(Ansi(kFinished)),
              "QTWriteAudio of the finished movie makes %s", kFinished);
        CloseMovie(finished);
    }
    ReadBack(path, kName);
}

/* A movie without sound takes the sound of one the Linux side made. */
static const char kDubbed[] = "dubbed_\xC3\xA9.mov", kSoundSource[] = "sound_source_\xC3\xA9.mov";
static void ReadAudioRun(void) {
    static uint8_t pixels[kWidth * kHeight * 4];
    Frame frame = {kWidth, kHeight, 0, pixels};
    void* context = FileCreate(Ansi(kDubbed), &frame, 10.0, 0, 0, 0, kJunk[0]);
    if (!Check(context != NULL, "QTFileCreate of %s at 10 fps without sound", kDubbed)) return;
    int saved = 1;
    for (int i = 0; i < 10; ++i) {
        PaintFrame(pixels, i * 3);
        saved &= SaveFrame(context, &frame) == 1;
    }
    Check(saved, "QTSaveFrame took 10 frames");
    Check(ReadAudio(context, Ansi(kSoundSource), kJunk[1][3], kJunk[1][0]) == 1,
          "QTReadAudio takes the sound of %s", kSoundSource);
    Check(SaveClose(context) == 1, "QTSaveClose finishes %s", kDubbed);
}

/* Each movie of movies.txt ("name width height frames rate" a line): both
 * probes, then frames drawn in no particular order, each kept as
 * got_<name>_<index>.bgra for the Linux side to compare with ffmpeg's. */
static void ReadingRun(void) {
    FILE* list = fopen("movies.txt", "r");
    if (!Check(list != NULL, "movies.txt is there")) return;
    char name[128];
    int width, height, frames;
    double rate;
    while (fscanf(list, "%127s %d %d %d %lf", name, &width, &height, &frames, &rate) == 5) {
        char ansiName[MAX_PATH];
        snprintf(ansiName, sizeof ansiName, "%s", Ansi(name));
        Check(IsMovieSequence(ansiName, NULL, NULL, NULL, NULL, NULL, NULL) == 1, "%s: quick probe is 1", name);
        int32_t gotWidth = 0, gotHeight = 0, gotFrames = 0, zero = -1;
        double gotRate = 0, unit = 0;
        const int32_t probed = IsMovieSequence(ansiName, &gotWidth, &gotHeight, &gotFrames, &zero, &gotRate, &unit);
        Check(probed == 1 && gotWidth == width && gotHeight == height && gotFrames == frames && zero == 0 &&
                  fabs(gotRate - rate) < 1e-3 * rate,
              "%s: full probe gives %dx%d, %d frames at %.4f fps, zero %d, unit %g (expected %dx%d, %d at %.4f)",
              name, (int)gotWidth, (int)gotHeight, (int)gotFrames, gotRate, (int)zero, unit, width, height, frames,
              rate);
        void* context = OpenMovie(ansiName);
        if (!Check(context != NULL, "%s: QTOpenMovie", name)) continue;
        uint8_t* pixels = malloc((size_t)width * height * 4);
        Frame frame = {width, height, 0x5A5A5A5Au, pixels};
        const int indices[] = {frames - 1, 0, frames / 2, 1, frames - 2};
        for (size_t i = 0; i < sizeof indices / sizeof indices[0]; ++i) {
            memset(pixels, 0, (size_t)width * height * 4);
            const int drawn = MovieGetFrame(context, indices[i], &frame) == 1;
            char got[200];
            snprintf(got, sizeof got, "got_%s_%d.bgra", ansiName, indices[i]);
            Check(drawn && WriteBytes(got, pixels, (size_t)width * height * 4, "wb"),
                  "%s: QTMovieGetFrame draws frame %d", name, indices[i]);
        }
        free(pixels);
        CloseMovie(context);
    }
    fclose(list);
    Check(IsMovieSequence("not_a_movie.txt", NULL, NULL, NULL, NULL, NULL, NULL) == 0,
          "not_a_movie.txt: quick probe is 0");
    int32_t width0 = -7;
    Check(IsMovieSequence("not_a_movie.txt", &width0, NULL, NULL, NULL, NULL, NULL) == 0 && width0 == -7,
          "not_a_movie.txt: full probe is 0 and writes nothing");

    static const char kRead[] = "read_sound_\xC3\xA9.wav";
    void* context = OpenMovie(Ansi(kSoundSource));
    if (Check(context != NULL, "%s: QTOpenMovie", kSoundSource)) {
        Check(WriteAudio(context, Ansi(kRead)) == 1 && FileExists(Ansi(kRead)),
              "QTWriteAudio of a reading context makes %s", kRead);
        Check(SaveClose(context) == 1, "QTSaveClose of a reading context is 1");
    }
}

/* The windowless dialog takes the user's choice from KEST_QT_COMPRESSION in
 * the environment the DLL's C runtime reads (msvcrt, which the host shares:
 * _putenv, not SetEnvironmentVariable). Lossless PNG, so the Linux side can
 * ask for the very frames that were sent. */
static void ConfigRun(void) {
    static uint8_t pixels[kWidth * kHeight * 4];
    PaintFrame(pixels, 3);
    const Frame preview = {kWidth, kHeight, 0, pixels};
    _putenv("KEST_QT_COMPRESSION=codec=png");
    Check(Config(&preview) == 1, "QTConfig with a preview takes PNG from KEST_QT_COMPRESSION, without a window");
    _putenv("KEST_QT_COMPRESSION=");
}

/* A movie in a lossy codec chosen through QTConfig, the frames sent kept
 * beside it: <name>.mov and <name>_sent.bgra (a UTF-8 name). `more` adds to
 * the choice (",keyframes=10"). */
static void CodecRun(const char* codec, const char* name, const char* more) {
    char choice[96], utf8Path[64], path[MAX_PATH], sentPath[64];
    snprintf(choice, sizeof choice, "KEST_QT_COMPRESSION=codec=%s,quality=high%s", codec, more);
    snprintf(utf8Path, sizeof utf8Path, "%s.mov", name);
    snprintf(path, sizeof path, "%s", Ansi(utf8Path));
    snprintf(sentPath, sizeof sentPath, "%s_sent.bgra", name);
    const char* ansiSentPath = Ansi(sentPath);
    static uint8_t pixels[kWidth * kHeight * 4];
    PaintFrame(pixels, 0);
    Frame frame = {kWidth, kHeight, 0, pixels};
    _putenv(choice);
    const int32_t confirmed = Config(&frame);
    _putenv("KEST_QT_COMPRESSION=");
    if (!Check(confirmed == 1, "QTConfig takes codec %s", codec)) return;
    void* context = FileCreate(path, &frame, 25.0, 0, 0, 0, kJunk[1]);
    if (!Check(context != NULL, "QTFileCreate of %s at 25 fps", utf8Path)) return;
    FILE* sent = fopen(ansiSentPath, "wb");
    int saved = 1;
    for (int i = 0; i < kFrames; ++i) {
        PaintFrame(pixels, i);
        saved &= SaveFrame(context, &frame) == 1;
        fwrite(pixels, 1, sizeof pixels, sent);
    }
    fclose(sent);
    Check(saved, "QTSaveFrame took %d frames in codec %s", kFrames, codec);
    Check(SaveClose(context) == 1, "QTSaveClose finishes %s", utf8Path);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kest_windows_host <path of Kest_QT.dll>\n");
        return 2;
    }
    const int fullRuns = EnvironmentIs("KEST_WINDOWS_FULL", "1");

    HMODULE library = LoadLibraryA(argv[1]);
    if (!Check(library != NULL, "LoadLibraryA(%s) (error %lu)", argv[1], library ? 0ul : GetLastError())) {
        printf("%d passed, %d failed\n", ChecksPassed(), ChecksFailed());
        return 1;
    }
    if (CheckExportTable(library, theExports)) {
        StartUpRuns();
        NothingToWorkOnRuns();
        FileCreateSlotRuns(fullRuns);
        if (fullRuns) {
            ConfigRun();
            WritingRun();
            ReadAudioRun();
            ReadingRun();
            CodecRun("jpeg", "jpeg_\xC3\xA9", "");
            /* Every DLL writes H.264: x264's in the GPL ones, OpenH264's in the others. */
            CodecRun("avc1", "h264_\xC3\xA9", ",keyframes=10");
        } else {
            printf("note  movie and sound runs skipped (KEST_WINDOWS_FULL is not 1)\n");
        }
#if !defined(_WIN64)
        Check(theCalls > 0 && theMisalignedCalls == theCalls,
              "all %lu export calls were made with the stack 4, 8 or 12 bytes past a 16-byte boundary (%lu were)",
              (unsigned long)theCalls, (unsigned long)theMisalignedCalls);
#endif
    }
    /* The library stays loaded to the end, as it does in a host. */
    printf("%d passed, %d failed\n", ChecksPassed(), ChecksFailed());
    return ChecksFailed() == 0 ? 0 : 1;
}
