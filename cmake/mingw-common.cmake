# What both Windows cross builds share, for Debian's mingw-w64 compilers of
# the target `triple` (set by the toolchain file that includes this one).
# The posix-threads variant is the one with std::thread and std::mutex.
# KEST_FFMPEG_PREFIX names the folder holding FFmpeg built for this target
# (scripts/windows/build_ffmpeg.sh prints it); its pkg-config files are the
# only ones looked at, so nothing of the build machine's FFmpeg leaks in.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(KEST_FFMPEG_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${KEST_FFMPEG_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
