#include "context/frame_transfer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "quicktime/operations.h"

namespace {

// Locks the offscreen's pixels for the one copy, works out the common area and
// hands each pair of rows to the pixel rule.
template <class CopyRow>
void TransferPixels(GWorldPtr offscreen, const QTFrame* frame, CopyRow copyRow) {
    if (offscreen == nullptr) return;
    PixMapHandle pixMap = GetGWorldPixMap(offscreen);
    if (pixMap == nullptr) return;
    LockPixels(pixMap);
    Ptr base = GetPixBaseAddr(pixMap);
    if (base != nullptr) {
        const int32_t offscreenWidth = (*pixMap)->bounds.right;
        const int32_t offscreenHeight = (*pixMap)->bounds.bottom;
        const int32_t columns = std::min(frame->width, offscreenWidth);
        const int32_t rows = std::min(frame->height, offscreenHeight);
        const ptrdiff_t frameStep = ptrdiff_t(frame->width) * 4;
        const ptrdiff_t offscreenStep = ptrdiff_t(offscreenWidth) * 4;
        for (int32_t r = 0; r < rows && columns > 0; ++r) {
            copyRow(frame->pixels + r * frameStep, reinterpret_cast<uint8_t*>(base) + r * offscreenStep,
                    columns);
        }
    }
    UnlockPixels(pixMap);
}

}  // namespace

int32_t CopyFrameToOffscreen(GWorldPtr offscreen, const QTFrame* frame) {
    TransferPixels(offscreen, frame, [](const uint8_t* frameRow, uint8_t* offscreenRow, int32_t columns) {
        std::memcpy(offscreenRow, frameRow, size_t(columns) * 4);
    });
    return 1;
}

void CopyOffscreenToFrame(GWorldPtr offscreen, int32_t sourceHasAlpha, QTFrame* frame) {
    TransferPixels(offscreen, frame, [sourceHasAlpha](uint8_t* frameRow, const uint8_t* offscreenRow,
                                                      int32_t columns) {
        // The engine draws straight (not premultiplied) alpha: it is the movie's own.
        if (sourceHasAlpha != 0) {
            std::memcpy(frameRow, offscreenRow, size_t(columns) * 4);
            return;
        }
        // Opaque: the alpha byte of each pixel set as it is copied, four pixels at a time
        // in one vector register (GCC's and Clang's vector extension: SSE2 or NEON where
        // there is one, plain words elsewhere).
        using Pixels4 = uint32_t __attribute__((vector_size(16)));
        constexpr uint32_t kAlphaBits = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
        const Pixels4 alpha = {kAlphaBits, kAlphaBits, kAlphaBits, kAlphaBits};
        int32_t c = 0;
        for (; c + 4 <= columns; c += 4) {
            Pixels4 four;
            std::memcpy(&four, offscreenRow + size_t(c) * 4, sizeof four);
            four |= alpha;
            std::memcpy(frameRow + size_t(c) * 4, &four, sizeof four);
        }
        for (; c < columns; ++c) {
            uint32_t pixel;
            std::memcpy(&pixel, offscreenRow + size_t(c) * 4, 4);
            pixel |= kAlphaBits;
            std::memcpy(frameRow + size_t(c) * 4, &pixel, 4);
        }
    });
}
