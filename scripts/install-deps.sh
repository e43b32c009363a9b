#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Torvel need.
# Safe to run again: apt-get skips what is already there, and the package lists
# are refreshed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # test frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # host libraries behind platform/
  qt6-base-dev qt6-image-formats-plugins libgl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgles-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libpugixml-dev libfftw3-dev libfontconfig-dev libglu1-mesa-dev
  # colour matching of stills that carry their own colour profile, CMYK JPEGs
  # read with their inks as stored
  liblcms2-dev libjpeg-dev
  # independent checkers used by tests and benchmarks
  ffmpeg mpg123 twolame tstools mpeg2dec mediainfo libdvbpsi-dev sox
  xorriso libplist-utils python3 trash-cli libglib2.0-bin xdg-user-dirs
  xvfb xauth
  # media-file naming: getfattr reads the type and creator written on files
  attr
  # locale definitions: tests build a comma-decimal locale with localedef
  locales
  # sound: the default output on PulseAudio or ALSA, and a PulseAudio server
  # with a null sink that the sound tests start and record from
  libpulse-dev libasound2-dev pulseaudio pulseaudio-utils
  # windows: Qt's X11 platform plug-in for the tests on Xvfb, xdotool to press keys in the program's tests
  # and xclip to read the clipboard back
  qt6-qpa-plugins libxcb-cursor0 xdotool xclip
  # power management: the camera tests run a private system bus with its own login manager
  dbus-daemon
  # IEEE 1394: AV/C devices and DV reception for the Tapelink stand-in
  libraw1394-dev libavc1394-dev libiec61883-dev pkg-config
  # keyed archives: the binary property-list form through libplist
  libplist-dev
  # The displays and their OpenGL renderers, for the OpenGL capability check
  libx11-dev libxrandr-dev
  # the transition-filter benchmark's reference: libavfilter's xfade in memory
  libavfilter-dev
  # the WebDAV client: HTTP through libcurl, XML through libxml2, the keyring
  # through libsecret; the tests' WebDAV server and an outside HTTP client
  libcurl4-openssl-dev libxml2-dev libsecret-1-dev lighttpd lighttpd-mod-webdav curl
  # scripts run by Qt's JavaScript engine; the desktop's default applications
  # and the mail program started through xdg-email
  qt6-declarative-dev xdg-utils
  # data discs: burners through libburn, disc images through libisofs; the
  # tests read the images back with xorriso and isoinfo
  libburn-dev libisofs-dev xorriso genisoimage
  # phones over Bluetooth: RFCOMM sockets and service records through BlueZ;
  # the tests' OBEX peer (obex_test) on loopback TCP
  libbluetooth-dev openobex-apps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
