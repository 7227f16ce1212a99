# Cross-building for Linux arm64 with Debian's aarch64 toolchain
# (g++-aarch64-linux-gnu) and arm64 libraries from Debian's multiarch
# packages (libfoo-dev:arm64, in /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config must read the arm64 libraries' files, never the build
# machine's; scripts/release.sh puts its own prefix in PKG_CONFIG_PATH.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
