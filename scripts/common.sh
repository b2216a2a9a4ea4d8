# Shared by ./run and ./test: the Debian packages the package needs, and the
# configure-and-build step.

# Build tools, test and benchmark frameworks, the libraries the code links,
# fonts (the package's own texts are partly Chinese), and a virtual-framebuffer
# X server for the test and the benchmark of the program in a real window, and
# the V4L2 clients the emulated camera is checked against (a compliance
# checker, ffmpeg, GStreamer's v4l2src and JPEG decoder).
ZEL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n fonts-dejavu-core fonts-wqy-microhei
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libavcodec-dev libavformat-dev
  libpugixml-dev libtinyxml2-dev libyuv-dev
  libasound2-dev libudev-dev
  xvfb
  v4l-utils ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-good
)

# Installs the packages that are missing: one apt-get update, then one install.
ensure_packages() {
  local missing=()
  local p
  for p in "${ZEL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

ZEL_JOBS=$(nproc 2>/dev/null || echo 2)

# configure_and_build <build dir> [cmake arguments...]
configure_and_build() {
  local dir=$1
  shift
  cmake -G Ninja -S . -B "$dir" "$@"
  cmake --build "$dir" --parallel "$ZEL_JOBS"
}
