#!/usr/bin/env bash
# Renders the onboarding's preview pictures from the program itself and writes them into
# kelmora_assets/assets, where they are embedded and committed:
#
#   feature-workspace.png (1200x750) and feature-workspa.png (600x375), the features page:
#     a terminal pane in a small git repository (~/projects/my-app on the branch
#     feat/ai-heal, one staged change, one unstaged, one new file) after `git status
#     --short` and a failing `make build`, switched to agent input;
#   theme-workspace.png (1200x750), the theme page: the same pane after `git diff --stat`
#     and `git status`, in shell input.
#
# How they are made: app/tests/terminal/view/onboarding_previews_test.cpp opens the real
# TerminalView (its block list, block headers, chips and the real input editor) with a
# real bash under a fresh HOME, runs those commands, waits for the frame to settle and
# draws the pane's scene with the real renderer on the CPU's Vulkan driver (lavapipe),
# offscreen, as the golden-image tests do. The pane is laid out at 640x400 and drawn at
# 1.875 times (0.9375 times for the small picture), so its text stays sharp where the
# onboarding shows the pictures 420 px wide. Without KELMORA_WRITE_ONBOARDING_PREVIEWS the
# same test checks that the embedded pictures still show the pane as the program draws it.
#
# Usage: scripts/render-onboarding-previews.sh [build-dir]   (default build/dev, a
# configured build of this checkout with tests on).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/dev}"

cmake --build "$build" -j3 --target kelmora_onboarding_previews_test
icd=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
env VK_ICD_FILENAMES="$icd" ASAN_OPTIONS=detect_leaks=0 \
  KELMORA_SOURCE_DIR="$root" KELMORA_WRITE_ONBOARDING_PREVIEWS=1 \
  "$build/app/areas/terminal/view/kelmora_onboarding_previews_test"
echo "wrote the onboarding previews into $root/kelmora_assets/assets"
