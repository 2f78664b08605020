#!/usr/bin/python3
"""Writes the built-in theme files under kelmora_assets/assets/themes/ and the table of
their paths in catalogue order (src/embedded_theme_files.cpp).

The palettes are our own: each is derived from its theme's name (a hue from a keyword
or a hash, dark or light from the name) and then nudged until the text is readable on
the background (WCAG contrast of at least 7:1 for the foreground, 3:1 for the accent
and the ANSI colours). Themes with a background image take their hue and tone from the
image's mean colour. A handful of files are written in shapes that the theme reader
rejects on purpose (an `accent` or `details` given as a mapping, three-digit colours);
the catalogue leaves them out. Run it again after changing a list or a rule:

    /usr/bin/python3 app/src/theme/scripts/generate_theme_files.py
"""

import colorsys
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
THEMES_DIR = os.path.join(REPO, "kelmora_assets", "assets", "themes")
TABLE_CPP = os.path.join(HERE, "..", "src", "embedded_theme_files.cpp")

BASE16 = """3024 apathy apprentice asam ashes atelier_cave atelier_cave_light atelier_dune
atelier_dune_light atelier_estuary atelier_estuary_light atelier_forest atelier_forest_light
atelier_heath atelier_heath_light atelier_lakeside atelier_lakeside_light atelier_plateau
atelier_plateau_light atelier_savanna atelier_savanna_light atelier_seaside atelier_seaside_light
atelier_sulphurpool atelier_sulphurpool_light atlas bespin black_metal black_metal_bathory
black_metal_burzum black_metal_dark_funeral black_metal_gorgoroth black_metal_immortal
black_metal_khold black_metal_marduk black_metal_mayhem black_metal_nile black_metal_venom brewer
bright brogrammer brushtrees brushtrees_dark chalk circus classic_dark classic_light codeschool
cupcake cupertino danqing darcula darkmoss darktooth darkviolet decaf default_dark default_light
dirtysea dracula edge_dark edge_light eighties embers equilibrium_dark equilibrium_gray_dark
equilibrium_gray_light equilibrium_light espresso eva eva_dim flat framer fruit_soda gigavolt
github google_dark google_light grayscale_dark grayscale_light greenscreen gruvbox_dark_hard
gruvbox_dark_medium gruvbox_dark_pale gruvbox_dark_soft gruvbox_light_hard gruvbox_light_medium
gruvbox_light_soft hardcore harmonic_dark harmonic_light heetch heetch_light helios hopscotch
horizon_dark horizon_light horizon_terminal_dark horizon_terminal_light humanoid_dark
humanoid_light ia_dark ia_light icy irblack isotope kimber macintosh marrakesh materia material
material_darker material_lighter material_palenight material_vivid mellow_purple mexico_light
mocha monokai nebula nord nova ocean oceanicnext one_light onedark outrun_dark papercolor_dark
papercolor_light paraiso pasque phd pico pop porple railscasts rebecca rose_pine rose_pine_dawn
rose_pine_moon sagelight sandcastle seti shapeshifter silk_dark silk_light snazzy solarflare
solarflare_light solarized_dark solarized_light spacemacs summercamp summerfruit_dark
summerfruit_light synth_midnight_dark synth_midnight_light tango tender tomorrow tomorrow_night
tomorrow_night_eighties tube twilight unikitty_dark unikitty_light vulcan windows_10
windows_10_light windows_95 windows_95_light windows_highcontrast windows_highcontrast_light
windows_nt windows_nt_light woodland xcode_dusk zenburn""".split()

STANDARD = """afterglow apple_dark apple_light arc_dark argonaut avirage ayu_dark ayu_light ayu_mirage
azuki bilibili_dark blood_moon blue_monday breeze campbell catppuccin challenger_deep cherry
classic_vivid cobalt_2 cobalt_next cyberpunk-2077 cyberpunk-neon cyberpunk-night_city cyberpunk-v
daobeam darcula dark-pinkish dark_pastels deep_ocean default_dark dracula edgerunners-david
edgerunners-lucy_and_david_jump everforest_hard everforest_light fairyfloss faithful_argonaut
falcon flat_remix github_dark github_dark_dimmed github_light gotham green_geeko gruvbox_dark
gruvbox_light gruvbox_material hackthebox halcyon high_contrast horizon_dark hyper iceberg iterm
jellybeans kanagawa konsole_linux laser lcars light-pinkish low_contrast lucario material_theme
material_theme_mod matrix_dracula matrix_dracula_switcheroo monokai_pro monokai_pro_classic
monokai_pro_machine night_owl nightfly nord oceanic_next omni one_dark one_monokai outrun
palenight panda_syntax papercolor_light pencil_dark pencil_light penumbra_dark penumbra_light
plastic poimandres poimandres_alt popos_dark popos_light remedy_dark seashells shades_of_purple
shades_of_purple_super_dark simply_dark snazzy snazzy_blue snazzy_green snazzy_red soft_one_dark
soft_tactile_pembra_cream soft_tactile_pembra_dark soft_tactile_pembra_light solarized_dark
solarized_light spaceduck synthwave_84 taerminal tango_dark tender terminal_app thelovelace
tokyo_night tokyo_night_storm tomorrow_night tomorrow_night_bright vitesse_black vitesse_dark
vitesse_dark_soft vitesse_light vitesse_light_soft vuesion wombat xterm zenbones_dark
zenbones_light zenburn zenburn_colorblind zenburn_colorblind_high_contrast""".split()

FOLDERS = [
    ("base16", ["base16_" + name for name in BASE16]),
    ("kelmora", "cosmos kelmora kelmora_dark kelmora_light onyx stellar".split()),
    ("special_edition",
     "asteroid_city barbie grafbase lumon oppenheimer pride thanksgiving winter".split()),
    ("standard", STANDARD),
    ("orvane", ["elementarish"]),
    ("pembra_bundled", """cyber_wave dark_city dracula fancy_dracula gruvbox_dark gruvbox_light
jellyfish koi leafy marble pink_city red_rock snowy solarized_dark solarized_light
willow_dream""".split()),
]

# Background images (all already embedded beside the theme folders) with the mean colour
# of each picture, which sets the palette's hue and tone. Special-edition files name
# their picture by its bare file name: it lies beside the theme file.
IMAGES = {
    "kelmora/cosmos": ("kelmora/cosmos_bg.jpg", "171b2a", 22),
    "kelmora/kelmora": ("kelmora/kelmora_bg.jpg", "1a2d3c", 25),
    "kelmora/onyx": ("kelmora/onyx_bg.jpg", "151e1b", 18),
    "kelmora/stellar": ("kelmora/stellar_bg.jpg", "1b203b", 24),
    "special_edition/asteroid_city": ("asteroid_city.jpg", "d9ac6b", 30),
    "special_edition/barbie": ("barbie.jpg", "e77fb3", 28),
    "special_edition/grafbase": ("grafbase.jpg", "1b2833", 30),
    "special_edition/lumon": ("lumon.jpg", "1c374b", 35),
    "special_edition/oppenheimer": ("oppenheimer.jpg", "371717", 30),
    "special_edition/pride": ("pride.jpg", "79245a", 25),
    "special_edition/thanksgiving": ("thanksgiving.jpg", "582019", 30),
    "special_edition/winter": ("winter.jpg", "3f4e71", 30),
    "pembra_bundled/jellyfish": ("pembra_bundled/jellyfish_bg.jpg", "192054", 25),
    "pembra_bundled/koi": ("pembra_bundled/koi_bg.jpg", "1b3a41", 30),
    "pembra_bundled/leafy": ("pembra_bundled/leafy_bg.jpg", "1e351b", 25),
    "pembra_bundled/marble": ("pembra_bundled/marble_bg.jpg", "2b3f3a", 20),
    "pembra_bundled/pink_city": ("pembra_bundled/pink_city_bg.jpg", "3c1636", 25),
    "pembra_bundled/red_rock": ("pembra_bundled/red_rock_bg.jpg", "551813", 30),
    "pembra_bundled/snowy": ("pembra_bundled/snowy_bg.jpg", "4e6289", 25),
}

# Files kept in shapes the reader rejects.
ACCENT_AS_MAPPING = {"standard/dark-pinkish", "standard/light-pinkish", "standard/outrun",
                     "standard/synthwave_84", "pembra_bundled/cyber_wave",
                     "pembra_bundled/fancy_dracula", "pembra_bundled/willow_dream"}
DETAILS_AS_MAPPING = {"pembra_bundled/pink_city"}
THREE_DIGIT_COLOURS = {"standard/popos_dark", "standard/popos_light", "standard/vitesse_black",
                       "standard/vitesse_dark_soft"}

# Written by hand: the reference example of the file format.
DARK_CITY = """background:
  top: "#0c252d"
  bottom: "#0c2c35"
accent: "#e9072d"
foreground: "#ffffff"
background_image:
  path: pembra_bundled/dark_city_bg.jpg
  opacity: 20
details: darker
terminal_colors:
  normal:
    black: "#616161"
    red: "#ff8272"
    green: "#b4fa72"
    yellow: "#fefdc2"
    blue: "#a5d5fe"
    magenta: "#ff8ffd"
    cyan: "#d0d1fe"
    white: "#f1f1f1"
  bright:
    black: "#8e8e8e"
    red: "#ffc4bd"
    green: "#d6fcb9"
    yellow: "#fefdd5"
    blue: "#c1e3fe"
    magenta: "#ffb1fe"
    cyan: "#e5e6fe"
    white: "#feffff"
"""

LIGHT_NAMES = {"base16_brushtrees", "base16_cupertino", "base16_github", "base16_tomorrow",
               "base16_cupcake", "base16_fruit_soda", "base16_shapeshifter", "snowy", "winter",
               "marble", "base16_mexico_light"}

# Name fragments that suggest a hue (degrees) and a saturation scale; first match wins.
HUE_HINTS = [
    ("black_metal", 0, 0.0), ("grayscale", 0, 0.0), ("gray", 200, 0.15), ("monochrome", 0, 0.0),
    ("high_contrast", 220, 0.1), ("highcontrast", 220, 0.1), ("windows", 215, 0.4),
    ("terminal_app", 0, 0.0), ("xterm", 0, 0.0), ("iterm", 220, 0.2), ("campbell", 220, 0.2),
    ("classic", 210, 0.2), ("default", 210, 0.15), ("blood", 355, 1.0), ("red", 5, 1.0),
    ("cherry", 345, 1.0), ("embers", 20, 0.8), ("solarflare", 15, 0.8), ("pink", 330, 1.0),
    ("unikitty", 320, 1.0), ("fairyfloss", 290, 0.9), ("barbie", 330, 1.0), ("purple", 275, 1.0),
    ("porple", 280, 1.0), ("violet", 270, 1.0), ("rebecca", 265, 1.0), ("dracula", 250, 0.8),
    ("lavender", 260, 0.8), ("palenight", 235, 0.8), ("green", 130, 1.0), ("matrix", 125, 1.0),
    ("leafy", 110, 0.9), ("forest", 120, 0.7), ("everforest", 100, 0.5), ("moss", 95, 0.6),
    ("woodland", 35, 0.5), ("gruvbox", 35, 0.6), ("zenburn", 60, 0.3), ("mocha", 25, 0.5),
    ("espresso", 25, 0.5), ("decaf", 30, 0.4), ("sandcastle", 40, 0.5), ("marrakesh", 30, 0.6),
    ("desert", 35, 0.5), ("ocean", 205, 0.8), ("deep", 215, 0.8), ("nord", 215, 0.5),
    ("blue", 220, 1.0), ("cobalt", 215, 1.0), ("solarized", 190, 0.9), ("icy", 195, 0.8),
    ("iceberg", 225, 0.5), ("tokyo", 235, 0.6), ("night", 225, 0.6), ("cyber", 300, 1.0),
    ("synth", 290, 1.0), ("outrun", 300, 1.0), ("neon", 310, 1.0), ("laser", 320, 1.0),
    ("lcars", 30, 0.8), ("koi", 190, 0.7), ("cream", 40, 0.5), ("pride", 320, 0.9),
]

ANSI_NAMES = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]
ANSI_HUES = [None, 2, 130, 45, 215, 300, 182, None]


def seeded(path):
    digest = hashlib.sha256(path.encode()).digest()
    return [b / 255.0 for b in digest]


def hsl(h, s, l):
    r, g, b = colorsys.hls_to_rgb((h % 360) / 360.0, max(0.0, min(1.0, l)),
                                  max(0.0, min(1.0, s)))
    return tuple(int(round(c * 255)) for c in (r, g, b))


def to_hls(rgb):
    h, l, s = colorsys.rgb_to_hls(*(c / 255.0 for c in rgb))
    return h * 360.0, l, s


def hex_of(rgb):
    return "#%02x%02x%02x" % rgb


def rgb_of(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def readable(h, s, l, bg, minimum, light):
    """The colour of hue h and saturation s nearest to lightness l that reaches the
    minimum contrast on bg, moving away from the background's tone."""
    step = -0.01 if light else 0.01
    rgb = hsl(h, s, l)
    while contrast(rgb, bg) < minimum and 0.0 <= l <= 1.0:
        l += step
        rgb = hsl(h, s, l)
    if contrast(rgb, bg) < minimum:
        sys.exit(f"no readable colour for hue {h} on {hex_of(bg)}")
    return rgb


def theme_for(key, name):
    rnd = seeded(key)
    image = IMAGES.get(key)
    if image:
        hue, tone, sat = to_hls(rgb_of(image[1]))
        light = tone > 0.55
        sat_scale = min(1.0, sat * 1.6 + 0.2)
    else:
        light = "light" in name or "dawn" in name or "cream" in name or name in LIGHT_NAMES
        hue, sat_scale = rnd[0] * 360.0, 0.6 + rnd[1] * 0.4
        for fragment, hint_hue, hint_sat in HUE_HINTS:
            if fragment in name:
                hue, sat_scale = hint_hue + (rnd[0] - 0.5) * 16.0, hint_sat
                break

    if light:
        bg = hsl(hue, (0.15 + rnd[2] * 0.25) * sat_scale, 0.93 + rnd[3] * 0.045)
        fg = readable(hue, 0.2 * sat_scale, 0.22 - rnd[4] * 0.08, bg, 7.0, light)
    else:
        bg = hsl(hue, (0.2 + rnd[2] * 0.25) * sat_scale, 0.06 + rnd[3] * 0.08)
        fg = readable(hue, 0.15 * sat_scale, 0.86 + rnd[4] * 0.1, bg, 7.0, light)
    # A picture's own hue suits its accent; other themes may take the opposite one.
    accent_hue = hue + (180.0 if rnd[5] < 0.3 and not image else 25.0 + rnd[6] * 40.0)
    accent = readable(accent_hue, 0.55 + 0.35 * max(sat_scale, 0.3),
                      0.42 if light else 0.6, bg, 3.0, light)

    shift = (rnd[7] - 0.5) * 16.0
    ansi_sat = 0.45 + 0.3 * max(sat_scale, 0.4)
    normal, bright = [], []
    for index, ansi_hue in enumerate(ANSI_HUES):
        if ansi_hue is None:
            continue
        normal.append(readable(ansi_hue + shift, ansi_sat, 0.4 if light else 0.6, bg, 3.0, light))
        bright.append(readable(ansi_hue + shift, min(1.0, ansi_sat + 0.15),
                               0.32 if light else 0.72, bg, 3.0, light))
    if light:
        black, white = hsl(hue, 0.1, 0.2), hsl(hue, 0.08, 0.72)
        bright_black, bright_white = hsl(hue, 0.08, 0.42), hsl(hue, 0.06, 0.9)
    else:
        black, white = hsl(hue, 0.12, 0.2), hsl(hue, 0.08, 0.8)
        bright_black, bright_white = hsl(hue, 0.08, 0.45), hsl(hue, 0.05, 0.97)
    normal = [black] + normal + [white]
    bright = [bright_black] + bright + [bright_white]

    gradient = key.split("/")[0] in ("kelmora", "special_edition", "pembra_bundled") or rnd[8] < 0.1
    # Half of the files say which tone they are; the others leave it to the luminance.
    details = ("lighter" if light else "darker") if rnd[9] < 0.5 or image else None
    return {"bg": bg, "fg": fg, "accent": accent, "normal": normal, "bright": bright,
            "gradient": gradient, "details": details, "image": image, "light": light,
            "rnd": rnd}


def colour(rgb, short):
    if short:
        return "#" + "".join("%x" % (c // 17) for c in rgb)
    return hex_of(rgb)


def render(key, theme):
    short = key in THREE_DIGIT_COLOURS
    bg, rnd = theme["bg"], theme["rnd"]
    lines = []
    if theme["gradient"]:
        # Top and bottom straddle the colour; the reader takes their mean.
        d = 3 + int(rnd[10] * 5)
        top = tuple(max(0, c - d) for c in bg)
        bottom = tuple(min(255, c + d) for c in bg)
        lines += ["background:", f'  top: "{hex_of(top)}"', f'  bottom: "{hex_of(bottom)}"']
    else:
        lines.append(f'background: "{hex_of(bg)}"')
    if key in ACCENT_AS_MAPPING:
        lines += ["accent:", f'  left: "{hex_of(theme["accent"])}"',
                  f'  right: "{hex_of(theme["bright"][5])}"']
    else:
        lines.append(f'accent: "{hex_of(theme["accent"])}"')
    lines.append(f'foreground: "{colour(theme["fg"], short)}"')
    if theme["image"]:
        path, _, opacity = theme["image"]
        lines += ["background_image:", f"  path: {path}", f"  opacity: {opacity}"]
    if key in DETAILS_AS_MAPPING:
        lines += ["details:", f"  tone: {theme['details'] or 'darker'}"]
    elif theme["details"]:
        lines.append(f"details: {theme['details']}")
    lines += ["terminal_colors:"]
    for group in ("normal", "bright"):
        lines.append(f"  {group}:")
        for ansi_name, rgb in zip(ANSI_NAMES, theme[group]):
            lines.append(f'    {ansi_name}: "{colour(rgb, short)}"')
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    old = open(path).read() if os.path.exists(path) else None
    if old != text:
        with open(path, "w") as f:
            f.write(text)


def main():
    paths = []
    for folder, names in FOLDERS:
        os.makedirs(os.path.join(THEMES_DIR, folder), exist_ok=True)
        for name in names:
            key = f"{folder}/{name}"
            paths.append(key + ".yaml")
            text = DARK_CITY if key == "pembra_bundled/dark_city" else render(
                key, theme_for(key, name))
            write_if_changed(os.path.join(THEMES_DIR, key + ".yaml"), text)
    if len(paths) != 338:
        sys.exit(f"expected 338 theme files, listed {len(paths)}")

    rows = "\n".join(f'    "{path}",' for path in paths)
    write_if_changed(TABLE_CPP, f"""// Written by scripts/generate_theme_files.py; edit the lists there.
#include "embedded_theme_files.hpp"

namespace kelmora::theme::detail {{

// Catalogue order: folder by folder, each in its own order. Earlier files win an id
// that a later file repeats.
const std::array<std::string_view, kEmbeddedThemeFileCount> kEmbeddedThemeFiles = {{
{rows}
}};

}}  // namespace kelmora::theme::detail
""")


main()
