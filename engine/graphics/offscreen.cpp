#include "engine/graphics/offscreen.h"

#include <cstdlib>
#include <new>

struct GDeviceRecord {
    GWorldPtr world;
};

struct GWorldRecord {
    PixMap pixMap;
    PixMap* pixMapMaster;  // what a PixMapHandle points at
    GDeviceRecord device;
    GDeviceRecord* deviceMaster;
    char* pixels;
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

    auto* world = new (std::nothrow) GWorldRecord{};
    if (world == nullptr) return memFullErr;
    world->pixels = static_cast<char*>(std::calloc(size_t(width) * size_t(height), 4));
    if (world->pixels == nullptr) {
        delete world;
        return memFullErr;
    }
    world->pixMap.baseAddr = world->pixels;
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

// Our pixels never move, so locking only counts, to tell a balanced caller from one that is not.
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

void DisposeGWorld(GWorldPtr offscreen) {
    if (offscreen == nullptr) return;
    std::free(offscreen->pixels);
    delete offscreen;
}

}  // namespace kest::engine
