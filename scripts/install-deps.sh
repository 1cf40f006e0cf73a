#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  # media
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  # compression, regex, XML
  zlib1g-dev libpcre2-dev libpugixml-dev
  # pictures
  libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev
  # text rendering
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libfribidi-dev fonts-dejavu-core
  # GUI
  qt6-base-dev qt6-translations-l10n
  # audio out, burning
  libasound2-dev libburn-dev libblkid-dev
  # tests and oracles
  libgtest-dev libgmock-dev libbenchmark-dev ffmpeg lsdvd libdvdread-dev libdvdnav-dev
  dvdauthor genisoimage udftools mediainfo xvfb dbus iso-codes xdg-user-dirs
  libimage-exiftool-perl tesseract-ocr tesseract-ocr-eng tesseract-ocr-fra
  # file systems and disks the output may live on (loop-mounted in tests run as root)
  ntfs-3g exfatprogs exfat-fuse dosfstools fusefat e2fsprogs mount
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
