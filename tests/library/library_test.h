// What every test of the library's routines starts from: a fresh process
// state (QuickTime not started, no settings confirmed) and the fake installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "boundary/start_up.h"
#include "context/movie_context.h"
#include "fake/fake_quicktime.h"
#include "quicktime/operations.h"
#include "writing/compression_settings.h"

// A host frame with its own pixels.
struct HostFrame {
    std::vector<uint8_t> pixels;
    QTFrame frame{};
    HostFrame(int32_t width, int32_t height, uint8_t fill = 0) : pixels(size_t(width) * size_t(height) * 4, fill) {
        frame.width = width;
        frame.height = height;
        frame.reserved = 0xDEADBEEF;
        frame.pixels = pixels.data();
    }
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;
    const uint8_t* Pixel(int32_t x, int32_t y) const { return pixels.data() + (size_t(y) * size_t(frame.width) + size_t(x)) * 4; }
};

class LibraryTest : public ::testing::Test {
protected:
    LibraryTest() {
        StartState = 0;
        CompressionSettings = {};
    }
    ~LibraryTest() override {
        StartState = 0;
        CompressionSettings = {};
    }

    // A writing context as a host makes it; the settings are confirmed first
    // unless the test wants the dialog.
    QTMovieContext* Create(double frameRate = 30.0, int32_t channels = 0, int32_t sampleRate = 0,
                           int32_t bitsPerSample = 0, const char* path = "/movies/out.mov") {
        return QTFileCreate(path, &first.frame, 0, 0, frameRate, 0, 0, 0, channels, sampleRate, bitsPerSample);
    }
    void ConfirmSettings() { ASSERT_EQ(QTConfig(nullptr), 1); }

    // A movie file the fake can open: one visual track and, optionally, one sound track.
    fake::MovieScript& AddMovie(const std::string& path, int32_t frames = 10, TimeValue each = 20,
                                TimeScale mediaScale = 600, bool withSound = false) {
        fake::MovieScript& script = qt.files[path];
        fake::TrackScript video;
        video.sampleDurations = fake::Durations(frames, each);
        video.mediaTimeScale = mediaScale;
        video.description = fake::ImageDescriptionBytes(24);
        script.tracks.push_back(video);
        if (withSound) script.tracks.push_back(SoundTrack(44100));
        return script;
    }
    static fake::TrackScript SoundTrack(uint32_t rate, TimeValue trackDuration = 1200) {
        fake::TrackScript sound;
        sound.characteristic = AudioMediaCharacteristic;
        sound.mediaTimeScale = TimeScale(rate);
        sound.sampleDurations = fake::Durations(4, 1);
        sound.description = fake::SoundDescriptionBytes(rate << 16);
        sound.trackDuration = trackDuration;
        return sound;
    }

    fake::FakeQuickTime qt;
    HostFrame first{4, 2, 0x11};
};
