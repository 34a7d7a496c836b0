#include "context/frame_transfer.h"

#include <algorithm>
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
        for (int32_t c = 0; c < columns; ++c) {
            const uint8_t* from = offscreenRow + c * 4;
            uint8_t* to = frameRow + c * 4;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            // The engine draws straight (not premultiplied) alpha: it is the movie's own.
            to[3] = sourceHasAlpha != 0 ? from[3] : uint8_t(255);
        }
    });
}
