#!/usr/bin/env bash
# Builds the Debian package and the signed update archive of the same version from a finished build:
#   build/package/parlando_<version>_<arch>.deb
#   build/package/parlando_<version>_linux-<machine>.tar.gz (+ .minisig)  the installed tree, for updates
#   build/package/update.json                                            what the stand-in feed serves
# The program goes to /opt/parlando (its installation folder, which an update replaces as a whole),
# with /usr/bin/parlando a link to it, a desktop entry and the icons.
# The signing key is PARLANDO_UPDATE_KEY (default: the test key); its public half must be the one
# the build trusts, or the archive could never be installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
key=${PARLANDO_UPDATE_KEY:-$root/tests/fixtures/update-key/minisign.key}

program="$build/app/parlando"
[ -x "$program" ] || { echo "package: $program is missing; build first" >&2; exit 1; }
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$root/config/shell.json" | head -n1)
identifier=$(sed -n 's/^ *"identifier": *"\([^"]*\)".*/\1/p' "$root/config/shell.json" | head -n1)
product_name=$(sed -n 's/^ *"productName": *"\([^"]*\)".*/\1/p' "$root/config/shell.json" | head -n1)
arch=$(dpkg --print-architecture)
machine=$(uname -m)
out="$build/package"
stage="$out/root"
rm -rf "$out"
mkdir -p "$stage/DEBIAN" "$stage/opt/parlando/icons" "$stage/usr/bin" "$stage/usr/share/applications"

# The installed tree: the program (without its debugging symbols) and its icons.
install -m 0755 "$program" "$stage/opt/parlando/parlando"
strip --strip-debug "$stage/opt/parlando/parlando"
install -m 0644 "$root"/config/icons/*.png "$stage/opt/parlando/icons/"
# The marker that makes the folder an installation the updater may replace (also in the archive).
printf '%s\n' "$identifier" > "$stage/opt/parlando/.parlando-installation"
chmod 0644 "$stage/opt/parlando/.parlando-installation"
ln -s /opt/parlando/parlando "$stage/usr/bin/parlando"
for icon in 32x32:32x32 128x128:128x128 128x128@2x:256x256; do
  dir="$stage/usr/share/icons/hicolor/${icon#*:}/apps"
  mkdir -p "$dir"
  install -m 0644 "$root/config/icons/${icon%%:*}.png" "$dir/$identifier.png"
done
cat > "$stage/usr/share/applications/$identifier.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=$product_name
Comment=Live speech transcription and translation
Exec=parlando
Icon=$identifier
Terminal=false
Categories=AudioVideo;Audio;Utility;
StartupWMClass=parlando
DESKTOP

# Dependencies: the libraries the program links (from the system's shlibs data), the engine's
# helper process, which it starts but does not link, and fonts.
shlib_dir=$(mktemp -d)
trap 'rm -rf "$shlib_dir"' EXIT
mkdir -p "$shlib_dir/debian"
printf 'Source: parlando\n\nPackage: parlando\nArchitecture: any\n' > "$shlib_dir/debian/control"
linked=$(cd "$shlib_dir" && dpkg-shlibdeps -O -e "$stage/opt/parlando/parlando" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends=$linked
case "$depends" in *libqt6webenginecore6-bin*) ;; *) depends="${depends:+$depends, }libqt6webenginecore6-bin" ;; esac
# Fonts for what the captions and overlays show: colour emoji (the overlays' icons) and the Chinese,
# Japanese and Korean scripts, which no default font of a plain system covers.
depends="$depends, fonts-noto-color-emoji, fonts-noto-cjk"

cat > "$stage/DEBIAN/control" <<CONTROL
Package: parlando
Version: $version
Architecture: $arch
Maintainer: Parlando developers <parlando@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: Live speech transcription and translation
 Captions of a presenter's speech in overlay windows over the presenter's other programs,
 with translations for the audience through a share link.
CONTROL
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/parlando_${version}_${arch}.deb" >/dev/null

# The update archive: the installation folder's contents, as the updater unpacks them.
archive="parlando_${version}_linux-${machine}.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --hard-dereference \
    -czf "$out/$archive" -C "$stage/opt/parlando" .

# Sign only with a key whose public half the build trusts.
trusted=$(sed -n 's/^PARLANDO_UPDATE_PUBKEY:STRING=//p' "$build/CMakeCache.txt")
minisign -R -s "$key" -p "$shlib_dir/key.pub" >/dev/null
if [ "$(base64 -w0 < "$shlib_dir/key.pub")" != "$trusted" ]; then
  echo "package: $key is not the key this build trusts (PARLANDO_UPDATE_PUBKEY)" >&2
  exit 1
fi
# The trusted comment binds the signature to its version and platform; the updater refuses any other.
minisign -S -q -s "$key" -m "$out/$archive" -t "parlando $version linux-$machine"
printf '{"version": "%s", "notes": "", "file": "%s"}\n' "$version" "$archive" > "$out/update.json"
rm -rf "$stage"

echo "package: $out/parlando_${version}_${arch}.deb"
echo "package: $out/$archive (+ .minisig, update.json)"
