#include "engine/graphics/offscreen.h"

#include <cstddef>
#include <cstdint>
#include <new>

struct GDeviceRecord {
    GWorldPtr world;
};

struct GWorldRecord {
    kest::engine::PictureHolder holder;  // the first member, so the last to go
    PixMap pixMap;
    PixMap* pixMapMaster;  // what a PixMapHandle points at
    GDeviceRecord device;
    GDeviceRecord* deviceMaster;
    kest::engine::PixelBlock pixels;
};

namespace kest::engine {

// Only "BGRA" worlds are made: every pixel the library moves is in that order.
OSErr QTNewGWorld(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds, CTabHandle,
                  GDHandle, uint32_t) {
    if (offscreen == nullptr || bounds == nullptr) return paramErr;
    *offscreen = nullptr;
    if (pixelFormat != k32BGRAPixelFormat) return paramErr;
    const int32_t width = int32_t(bounds->right) - bounds->left;
    const int32_t height = int32_t(bounds->bottom) - bounds->top;
    if (width <= 0 || height <= 0) return paramErr;
    // QuickTime sizes its memory blocks in signed 32 bits, so no world is larger
    // than that. A damaged file's movie box can ask for more (a track matrix
    // scaling a small picture by thousands): it gets what QuickTime gave, no world.
    if (int64_t(width) * height * 4 > INT32_MAX) return memFullErr;

    GWorldRecord* world = nullptr;
    try {
        world = new GWorldRecord{};
        world->pixels.resize(size_t(width) * size_t(height) * 4);
    } catch (const std::bad_alloc&) {
        delete world;
        return memFullErr;
    }
    world->pixMap.baseAddr = reinterpret_cast<Ptr>(world->pixels.data());
    world->pixMap.rowBytes = width * 4;
    world->pixMap.bounds = *bounds;
    world->pixMap.pixelFormat = k32BGRAPixelFormat;
    world->pixMap.pixelSize = 32;
    world->pixMapMaster = &world->pixMap;
    world->device.world = world;
    world->deviceMaster = &world->device;
    *offscreen = world;
    return noErr;
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreen) {
    return offscreen == nullptr ? nullptr : &offscreen->pixMapMaster;
}

GDHandle GetGWorldDevice(GWorldPtr offscreen) {
    return offscreen == nullptr ? nullptr : &offscreen->deviceMaster;
}

// Locked pixels stay where they are; unlocked ones may be exchanged for a picture drawn
// elsewhere (see ExchangeGWorldPixels), as QuickTime's own may move while unlocked.
Boolean LockPixels(PixMapHandle pixMap) {
    if (pixMap == nullptr || *pixMap == nullptr) return false;
    ++(*pixMap)->lockCount;
    return true;
}

void UnlockPixels(PixMapHandle pixMap) {
    if (pixMap == nullptr || *pixMap == nullptr || (*pixMap)->lockCount == 0) return;
    --(*pixMap)->lockCount;
}

Ptr GetPixBaseAddr(PixMapHandle pixMap) {
    return pixMap == nullptr || *pixMap == nullptr ? nullptr : (*pixMap)->baseAddr;
}

bool ExchangeGWorldPixels(GWorldPtr offscreen, int width, int height, PixelBlock& pixels) {
    if (offscreen == nullptr) return false;
    const PixMap& map = offscreen->pixMap;
    if (map.lockCount != 0 || map.bounds.right - map.bounds.left != width ||
        map.bounds.bottom - map.bounds.top != height || map.rowBytes != width * 4 ||
        pixels.size() != offscreen->pixels.size() || map.baseAddr != reinterpret_cast<Ptr>(offscreen->pixels.data())) {
        return false;
    }
    offscreen->pixels.swap(pixels);
    offscreen->pixMap.baseAddr = reinterpret_cast<Ptr>(offscreen->pixels.data());
    return true;
}

void DisposeGWorld(GWorldPtr offscreen) {
    delete offscreen;
}

}  // namespace kest::engine
