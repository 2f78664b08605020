#!/usr/bin/env bash
# Installs every system and npm package Kelmora builds, runs and tests with; with --fuzz
# also the compiler the fuzz targets need, which building, running and testing never use.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

fuzz=0
if [[ "${1:-}" == "--fuzz" ]]; then fuzz=1; fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build tools
  cmake ninja-build g++ make pkg-config
  # window, input, clipboard, events from threads
  libsdl2-dev libx11-dev libxcb1-dev libxcursor-dev
  # GPU
  libvulkan-dev mesa-vulkan-drivers glslc vulkan-validationlayers
  # windows shown from memory shared with the X server
  libxext-dev
  # fonts, shaping, rasterising
  libfontconfig-dev libharfbuzz-dev libfreetype-dev
  fonts-firacode fonts-jetbrains-mono fonts-hack fonts-noto-color-emoji fonts-wqy-zenhei
  # images
  libpng-dev libjpeg-dev libgif-dev libwebp-dev librsvg2-dev
  # SQLite
  libsqlite3-dev libsqlitecpp-dev
  # HTTP(S), TLS, hashing
  libcurl4-openssl-dev libssl-dev
  # async I/O
  libasio-dev
  # data formats
  nlohmann-json3-dev libyaml-cpp-dev libmd4c-dev
  # regular expressions
  libre2-dev libonig-dev
  # Unicode
  libutf8proc-dev
  # logging, formatting
  libspdlog-dev libfmt-dev
  # credential store, UUIDs, spatial index, the seccomp filter of confined commands
  libsecret-1-dev uuid-dev libboost-dev libseccomp-dev
  # linker (links the many test programs several times faster than bfd)
  lld
  # tests and benchmarks
  googletest libgmock-dev libbenchmark-dev libcpp-httplib-dev libvterm-dev vttest
  # the reference markdown-to-HTML renderer the markdown parser's events are checked against
  libmd4c-html0-dev
  # outside programs
  git ripgrep bash zsh fish python3 python-is-python3 xvfb xauth xdotool xclip
  imagemagick thefuck python3-onnx python3-numpy xdg-utils sqlite3
  # credential store for tests (a real Secret Service under dbus-run-session)
  gnome-keyring dbus libsecret-tools
  # the diagram renderer: mermaid lays diagrams out in a headless browser
  chromium
)

if ((fuzz)); then
  # fuzzing (clang 16: clang 14 cannot compile std::expected from libstdc++ 12)
  packages+=(clang-16 libclang-rt-16-dev llvm-16)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm comes with the machine image; Debian's nodejs/npm conflict with it, so only
# bring them when npm is absent.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages (ONNX Runtime for the code index, mermaid and playwright-core for the diagram
# renderer, MCP servers for tests) live in a project-local folder pinned by package-lock.json.
node_dir="$here/third_party/npm"
if [[ ! -f "$node_dir/node_modules/.kelmora-installed" ]] ||
   [[ "$node_dir/package-lock.json" -nt "$node_dir/node_modules/.kelmora-installed" ]]; then
  echo "install-deps: installing npm packages"
  (cd "$node_dir" && ONNXRUNTIME_NODE_INSTALL_CUDA=skip npm ci --no-audit --no-fund --ignore-scripts)
  touch "$node_dir/node_modules/.kelmora-installed"
fi
