#!/usr/bin/env bash
# Builds the release files of korvalen-collect from a clean checkout:
#
#   korvalen-collect-linux-amd64   korvalen-collect-linux-arm64   SHA256SUMS
#
# named as the self-update looks for them (the asset of a platform is the
# executable itself, listed in SHA256SUMS).
#
#   scripts/release.sh --version v2.4.0 [--out DIR] [--arch amd64|arm64|all]
#                      [--allow-dirty]
#
# Both executables are fully static: they need nothing from the host but a
# Linux kernel (3.2 or later for the C library; the tool's own fallbacks
# cover kernels without pidfds), so they run on glibc 2.31 systems such as
# Debian 11 and Ubuntu 20.04, on RHEL 8 and 9, and on systems without
# glibc. Debian ships static archives of every library the tool links
# except two dependencies of curl and libpq (GSSAPI, nghttp2); so those two
# are built from Debian's own source packages without those parts. The
# arm64 executable is cross-built with Debian's aarch64 toolchain and arm64
# multiarch packages.
#
# Downloads come from Debian's archive only (the source packages) and are
# kept with the built libraries in KORVALEN_RELEASE_CACHE (default
# /var/cache/korvalen-release), so later runs rebuild only the tool.
set -euo pipefail
# A failure inside $(...) must stop the script too.
shopt -s inherit_errexit
root="$(cd "$(dirname "$0")/.." && pwd)"

version=""
out="$root/dist"
arches=(amd64 arm64)
allow_dirty=0
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --arch)
      case "$2" in
        all) arches=(amd64 arm64) ;;
        amd64|arm64) arches=("$2") ;;
        *) echo "release: unknown architecture $2" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
# The self-update compares versions: only "v" and a semantic version will do.
semver='^v(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
if ! [[ "$version" =~ $semver ]]; then
  echo "release: --version must be a version such as v2.4.0, got \"$version\"" >&2
  exit 2
fi
if [ "$allow_dirty" = 0 ] && [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "release: the checkout has local changes; commit them or pass --allow-dirty" >&2
  exit 1
fi

# The build's packages and the release's own (cross toolchain, arm64
# libraries, tools for Debian's source packages).
"$root/scripts/setup.sh" "$root/scripts/packages.txt" "$root/scripts/packages-release.txt" >&2

cache="${KORVALEN_RELEASE_CACHE:-/var/cache/korvalen-release}"
jobs="${KORVALEN_RELEASE_JOBS:-2}"
mkdir -p "$cache" "$out"
out="$(cd "$out" && pwd)"
# Only this run's files, so that SHA256SUMS lists nothing stale.
rm -f "$out"/korvalen-collect-linux-* "$out/SHA256SUMS"

log() { echo "release: $*" >&2; }

# --- Debian source packages -------------------------------------------------

# apt with a state of its own that also reads source indexes, from the same
# mirror as the machine's own package lists; the machine's apt setup is
# left alone.
apt_dir="$cache/apt"
apt_options() {
  echo -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
}
# The machine's Debian suites (deb822 stanzas of URIs and Suites) as
# source lines; Debian's main archive when there are none.
source_lines() {
  awk '/^URIs:/ {uri=$2} /^Suites:/ {for (i = 2; i <= NF; i++) print "deb-src " uri " " $i " main"}' \
    /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep . ||
    echo "deb-src http://deb.debian.org/debian $(. /etc/os-release && echo "$VERSION_CODENAME") main"
}
prepare_sources() {
  [ -f "$apt_dir/ready" ] && return 0
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  source_lines > "$apt_dir/sources.list"
  # shellcheck disable=SC2046
  apt-get -q $(apt_options) update >&2
  touch "$apt_dir/ready"
}
# Unpacks the newest source of package that the mirror serves into
# $cache/src and prints its directory.
unpack_source() {
  local package="$1" version dir versions
  # shellcheck disable=SC2046
  versions="$(apt-cache $(apt_options) showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r -u)"
  [ -n "$versions" ] || { log "no source package $package"; return 1; }
  for version in $versions; do
    dir="$cache/src/$package-$version"
    [ -f "$dir/.unpacked" ] && { echo "$dir"; return 0; }
  done
  for version in $versions; do
    dir="$cache/src/$package-$version"
    rm -rf "$dir" "$cache/src/download-$package"
    mkdir -p "$cache/src/download-$package"
    log "fetching the Debian source of $package $version"
    # shellcheck disable=SC2046
    if (cd "$cache/src/download-$package" &&
      apt-get -q $(apt_options) source --download-only "$package=$version" >&2 &&
      dpkg-source --no-check -x ./*.dsc "$dir" >/dev/null); then
      # dpkg-source leaves the upstream tarballs beside the tree.
      rm -rf "$cache/src/download-$package" "$cache/src/${package}_"*.orig.tar.*
      touch "$dir/.unpacked"
      echo "$dir"
      return 0
    fi
    log "the source of $package $version is not to be had; trying an older one"
  done
  rm -rf "$cache/src/download-$package"
  return 1
}

# --- Static curl and libpq ----------------------------------------------------

triple_of() {
  case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
  esac
}

# curl for HTTP and HTTPS over OpenSSL only: no GSSAPI, HTTP/2, LDAP, SSH,
# IDN or public-suffix list, whose libraries Debian ships without static
# archives. Built with curl's CMake files, whose checks take a fraction of
# the time of its configure script. Certificates come from the Debian
# location, and the updater looks in the other usual places when that one
# is missing.
build_curl() {
  local arch="$1" prefix="$2" src build toolchain=()
  src="$(unpack_source curl)"
  build="$cache/build/$arch/curl"
  rm -rf "$build" && mkdir -p "$build"
  [ "$arch" = arm64 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
  log "building curl for $arch"
  cmake -S "$src" -B "$build" -G Ninja "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_ZLIB=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NTLM=ON \
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=none \
    >"$build/configure.log" 2>&1 || { tail -n 40 "$build/configure.log" >&2; return 1; }
  cmake --build "$build" -j"$jobs" >"$build/make.log" 2>&1 || { tail -n 40 "$build/make.log" >&2; return 1; }
  cmake --install "$build" >/dev/null
  # curl's CMake files write the compiler's own libraries (libgcc_s among
  # them) into libcurl.pc, which a static link cannot take: it names what
  # the archive needs instead.
  sed -i -e 's|^Libs:.*|Libs: -L${libdir} -lcurl|' \
    -e 's|^Libs.private:.*|Libs.private: -lssl -lcrypto|' \
    "$prefix/lib/pkgconfig/libcurl.pc"
}

# libpq, of which the tool uses the connection-string parser, without
# OpenSSL, GSSAPI or LDAP: only the static archives and the client headers
# are built and installed, none of the server's variants of them.
build_libpq() {
  local arch="$1" prefix="$2" triple src build
  triple="$(triple_of "$arch")"
  src="$(unpack_source postgresql-15)"
  build="$cache/build/$arch/postgresql"
  rm -rf "$build" && mkdir -p "$build"
  log "building libpq for $arch"
  (cd "$build" &&
    CC="$triple-gcc" "$src/configure" --host="$triple" --prefix="$prefix" \
      --without-readline --without-zlib --without-icu --without-openssl \
      --without-gssapi --without-ldap --without-llvm --without-lz4 \
      --without-zstd --without-libxml --without-systemd --without-pam \
      --disable-nls --disable-rpath \
      >"$build/configure.log" 2>&1 || { tail -n 40 "$build/configure.log" >&2; return 1; }
    { make -C src/backend generated-headers &&
      make -j"$jobs" -C src/port libpgport.a &&
      make -j"$jobs" -C src/common libpgcommon.a &&
      make -j"$jobs" -C src/interfaces/libpq all-static-lib libpq.pc; } \
      >"$build/make.log" 2>&1 || { tail -n 40 "$build/make.log" >&2; return 1; }
    install -d "$prefix/lib/pkgconfig" "$prefix/include" &&
      install -m 0644 src/port/libpgport.a src/common/libpgcommon.a \
        src/interfaces/libpq/libpq.a "$prefix/lib/" &&
      install -m 0644 src/interfaces/libpq/libpq.pc "$prefix/lib/pkgconfig/" &&
      install -m 0644 "$src/src/interfaces/libpq/libpq-fe.h" \
        "$src/src/include/postgres_ext.h" src/include/pg_config_ext.h \
        "$prefix/include/")
}

# The prefix of the static libraries for arch, built once per recipe and
# source version.
third_party_prefix() {
  local arch="$1" recipe prefix
  # Two runs on one machine (a release beside the test command's release
  # check) share the cache: one unpacks and builds, the other waits for it
  # rather than removing what is being built.
  mkdir -p "$cache"
  exec 8>"$cache/third-party.lock"
  flock 8
  prepare_sources
  recipe="$( (sed -n '/^build_curl()/,/^}/p;/^build_libpq()/,/^}/p' "$root/scripts/release.sh";
              unpack_source curl; unpack_source postgresql-15) | sha256sum | cut -c1-16)"
  prefix="$cache/third-party/$arch-$recipe"
  if [ ! -f "$prefix/.done" ]; then
    rm -rf "$prefix"
    build_curl "$arch" "$prefix"
    build_libpq "$arch" "$prefix"
    touch "$prefix/.done"
  fi
  exec 8>&-
  echo "$prefix"
}

# --- The tool -----------------------------------------------------------------

highest_glibc() {
  local versions
  versions="$(objdump -T "$1" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sort -u -V || true)"
  if [ -z "$versions" ]; then
    echo "none (statically linked)"
  else
    echo "$versions" | tail -n1
  fi
}

build_tool() {
  local arch="$1" prefix build triple toolchain=()
  prefix="$(third_party_prefix "$arch")"
  triple="$(triple_of "$arch")"
  build="$root/build-release/$arch"
  [ "$arch" = arm64 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
  log "building korvalen-collect $version for $arch"
  mkdir -p "$(dirname "$build")"
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S "$root" -B "$build" -G Ninja \
    "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DKORVALEN_VERSION="$version" \
    -DKORVALEN_FULLY_STATIC=ON -DKORVALEN_BUILD_TESTS=OFF \
    -DKORVALEN_BUILD_BENCHMARKS=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" --target korvalen-collect -j"$jobs" >&2
  "$triple-strip" -o "$out/korvalen-collect-linux-$arch" "$build/src/korvalen-collect"
  chmod 0755 "$out/korvalen-collect-linux-$arch"
}

for arch in "${arches[@]}"; do
  build_tool "$arch"
done
(cd "$out" && rm -f SHA256SUMS && sha256sum korvalen-collect-linux-* > SHA256SUMS)
for arch in "${arches[@]}"; do
  echo "korvalen-collect-linux-$arch: highest glibc symbol version needed: $(highest_glibc "$out/korvalen-collect-linux-$arch")"
done
echo "release: $version in $out"
