#!/bin/bash
# The release packages of one build folder, one rule (function) per kind
# of package, made so that two builds of one commit give the same bytes:
#
#   package.sh zip NAME BUILD OUT  giffilter-VERSION-NAME.zip (a Windows build)
#   package.sh tgz NAME BUILD OUT  giffilter-VERSION-NAME.tar.gz (a Linux build)
#   package.sh deb NAME BUILD OUT  libgiffilter0_, libgiffilter-dev_ and
#                                  giffilter_VERSION_ARCH.deb (a Linux build;
#                                  ARCH from the library's machine)
#
# Each package gets a .sha256 beside it. What goes in is the build's own
# install tree (`cmake --install --strip`), with the compiler notes
# (.comment) taken out of the ELF files. Every file and folder then gets
# the time SOURCE_DATE_EPOCH (the last commit's time when not set), owner
# root and the modes 0644 or 0755; archive members are sorted, and gzip
# writes no name or time. The strip of a Windows file stamps
# SOURCE_DATE_EPOCH as its time.
set -euo pipefail

kind=${1:?zip, tgz or deb}
name=${2:?package name, e.g. win32 or linux64}
build=$(cd "${3:?build folder}" && pwd)
out=${4:?output folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) ||
    { echo "package.sh: no SOURCE_DATE_EPOCH and no git history" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
objcopy=$(cache CMAKE_OBJCOPY)
[ -n "$version" ] || { echo "package.sh: $build is not a configured build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/giffilter-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The build's install tree under $1, stripped, without compiler notes.
install_tree() {
  local dest=$1 f
  cmake --install "$build" --prefix "$dest" --strip >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }
  while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
      "$objcopy" --remove-section=.comment "$f"
    fi
  done < <(find "$dest" -type f -print0)
}

# Modes 0644 and 0755 (executables and folders), every time the epoch's.
settle() {
  chmod -R u=rwX,go=rX "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

checksum() { (cd "$out" && sha256sum "$1" >"$1.sha256"); }

package_zip() {
  local top=giffilter-$version-$name
  install_tree "$work/$top"
  settle "$work/$top"
  (cd "$work" && find "$top" | sort | zip -X -D -q -@ "$out/$top.zip")
  checksum "$top.zip"
}

package_tgz() {
  local top=giffilter-$version-$name
  install_tree "$work/$top"
  chmod 0644 "$work/$top"/lib/libgiffilter.so.*.*
  settle "$work/$top"
  tar -C "$work" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner -cf - "$top" | gzip -9n >"$out/$top.tar.gz"
  checksum "$top.tar.gz"
}

# ---- Debian packages: the library by its SONAME, its development files and
# the command, each with its copyright, changelog and control files, as
# Debian's policy asks and lintian checks.

deb_arch() { # the Debian architecture of an ELF file
  case $(readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
    *X86-64*) echo amd64 ;;
    *80386*) echo i386 ;;
    AArch64) echo arm64 ;;
    ARM) echo armhf ;;
    *) echo "package.sh: no Debian architecture for $1" >&2; exit 1 ;;
  esac
}

# The dependencies dpkg-shlibdeps finds for the ELF files given.
shlib_depends() {
  mkdir -p "$work/shlibdeps/debian"
  printf 'Source: giffilter\n\nPackage: giffilter\nArchitecture: any\n' \
    >"$work/shlibdeps/debian/control"
  # (It would have the files in debian/PACKAGE/ and says so; they are
  # where this script stages them.)
  (cd "$work/shlibdeps" && dpkg-shlibdeps -O "${@/#/-e}" 2> >(grep -v 'should already be installed' >&2)) |
    sed -n 's/^shlibs:Depends=//p'
}

# deb PACKAGE SECTION DEPENDS SUMMARY DESCRIPTION: the package of the tree
# in $work/deb/PACKAGE.
deb() {
  local pkg=$1 section=$2 depends=$3 summary=$4 description=$5
  local dir=$work/deb/$pkg doc
  doc=$dir/usr/share/doc/$pkg
  mkdir -p "$doc" "$dir/DEBIAN"
  cp "$root/packaging/debian/copyright" "$doc/copyright"
  gzip -9n <"$root/packaging/debian/changelog" >"$doc/changelog.gz"
  settle "$dir"
  (cd "$dir" && find usr -type f | sort | xargs md5sum) >"$dir/DEBIAN/md5sums"
  {
    echo "Package: $pkg"
    echo "Source: giffilter"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -s -k --apparent-size "$dir/usr" | cut -f1)"
    [ -n "$depends" ] && echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    sed 's/^$/./; s/^/ /' <<<"$description"
  } >"$dir/DEBIAN/control"
  settle "$dir/DEBIAN"
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out/${pkg}_${version}_${arch}.deb" >/dev/null
  checksum "${pkg}_${version}_${arch}.deb"
}

package_deb() {
  local tree=$work/tree lib=libgiffilter.so.$version runtime=libgiffilter0
  install_tree "$tree"
  arch=$(deb_arch "$tree/lib/$lib")
  maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$root/packaging/debian/changelog" | head -1)
  [ "$(sed -n '1s/^giffilter (\([^)]*\)).*/\1/p' "$root/packaging/debian/changelog")" = "$version" ] ||
    { echo "package.sh: packaging/debian/changelog has no entry for $version first" >&2; exit 1; }
  local about="The library hands a host every image of a GIF file as a section: header,
palette and rows, with a break after every row at which the host may stop,
record the place and later come back to it."

  # The runtime library, named for its SONAME, with the shlibs and symbols
  # files that give its users' dependencies and the trigger that runs
  # ldconfig.
  local d=$work/deb/$runtime
  mkdir -p "$d/usr/lib" "$d/DEBIAN"
  cp -a "$tree/lib/$lib" "$tree/lib/libgiffilter.so.0" "$d/usr/lib/"
  chmod 0644 "$d/usr/lib/$lib"
  echo "libgiffilter 0 $runtime (>= $version)" >"$d/DEBIAN/shlibs"
  {
    echo "libgiffilter.so.0 $runtime #MINVER#"
    echo "* Build-Depends-Package: libgiffilter-dev"
    nm -D --defined-only "$d/usr/lib/$lib" | awk '$2 == "T" { print " " $3 "@Base '"$version"'" }' | sort
  } >"$d/DEBIAN/symbols"
  echo "activate-noawait ldconfig" >"$d/DEBIAN/triggers"
  deb "$runtime" libs "$(shlib_depends "$d/usr/lib/$lib")" \
    "GIF file-format filter for document-viewing hosts" \
    "$about

This package holds the shared library."

  # The development files: the header, the link the linker takes, the
  # pkg-config file, the CMake package, the host guide and a minimal host.
  d=$work/deb/libgiffilter-dev
  mkdir -p "$d/usr/lib" "$d/usr/share/doc/libgiffilter-dev"
  cp -a "$tree/include" "$d/usr/"
  cp -a "$tree/lib/libgiffilter.so" "$tree/lib/cmake" "$d/usr/lib/"
  # The pkg-config file where pkg-config looks for this architecture's
  # (cross builds included), with the prefix written out: a Debian package
  # is not moved.
  local pcdir=$d/usr/lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)/pkgconfig
  mkdir -p "$pcdir"
  sed 's#^prefix=.*#prefix=/usr#' "$tree/lib/pkgconfig/giffilter.pc" >"$pcdir/giffilter.pc"
  cp -a "$tree/share/doc/giffilter/examples" "$d/usr/share/doc/libgiffilter-dev/"
  gzip -9n <"$tree/share/doc/giffilter/README.md" >"$d/usr/share/doc/libgiffilter-dev/README.md.gz"
  deb libgiffilter-dev libdevel "$runtime (= $version)" \
    "GIF file-format filter for document-viewing hosts (development files)" \
    "$about

This package holds the header, the pkg-config file, the CMake package
(find_package(giffilter) gives giffilter::giffilter) and a minimal host."

  # The command and its manual page. It loads the library at run time, so
  # the dependency on it is written here: dpkg-shlibdeps sees only what is
  # linked.
  d=$work/deb/giffilter
  mkdir -p "$d/usr/bin" "$d/usr/share/man/man1" "$d/usr/share/doc/giffilter"
  cp -a "$tree/bin/giffilter" "$d/usr/bin/"
  gzip -9n <"$tree/share/man/man1/giffilter.1" >"$d/usr/share/man/man1/giffilter.1.gz"
  gzip -9n <"$tree/share/doc/giffilter/README.md" >"$d/usr/share/doc/giffilter/README.md.gz"
  deb giffilter graphics "$runtime (= $version), $(shlib_depends "$d/usr/bin/giffilter")" \
    "convert, describe and check GIF files through the giffilter library" \
    "The giffilter command reads GIF files through the giffilter library, as a
document-viewing host does: it converts every image to PNG, describes what
the library hands over and checks that reading piecewise and returning to
recorded places give the same rows."
}

case $kind in
  zip) package_zip ;;
  tgz) package_tgz ;;
  deb) package_deb ;;
  *) echo "package.sh: no kind of package '$kind'" >&2; exit 2 ;;
esac
