#pragma once

// SDL's key codes and scan codes in the terms of the input conversion.

#include <SDL.h>

#include <optional>

#include "pembraui/windowing/input_conversion.hpp"

namespace pembraui::windowing {

std::optional<core::KeyCode> physical_key(SDL_Scancode scancode);
// The logical key of an SDL key code (a layout's key without shift).
LogicalKey logical_key(SDL_Keycode keycode);
std::uint32_t modifier_bits(Uint16 sdl_mods);

}  // namespace pembraui::windowing
