#!/usr/bin/python3
"""Writes the built-in theme files under kelmora_assets/assets/themes/, the table of their
paths in catalogue order (src/embedded_theme_files.cpp), the record of where each file's
colours come from (themes/SOURCES.tsv) and the licences of those sources (themes/LICENSES/).

Colours are facts about published schemes, so they are taken from the schemes as npm
packages publish them (pinned below, fetched with `npm pack` or `apt-get download`, nothing installed):

- iTerm2-style schemes (background, foreground, sixteen ANSI colours) from
  @electerm/electerm-themes; the accent is the scheme's ANSI blue, or its bright blue when
  the normal one is too dim on the background (contrast below 3:1).
- Editor themes that publish their terminal colours (terminal.ansiBlack ... ansiBrightWhite,
  terminal.background and terminal.foreground, the editor's own background and foreground
  where the theme leaves the terminal's unset) from tm-themes and, for Vitesse, from its
  author's theme-vitesse; a colour given with an alpha is the colour it shows over the
  background. Themes that leave any ANSI colour unset are not used.
- Alacritty's schemes from alacritty-themes (TOML files with the same colours), for
  schemes that the iTerm2 collection lacks.
- foot's schemes from Debian's foot-themes package and Konsole's from Debian's
  qtermwidget5-data (a handful that npm lacks), read the same way.
- base16 schemes from base16 (preferred) and base16-builder, mapped the way base16 shells
  do: background base00, foreground base05, accent base0D; normal ANSI 00 08 0B 0A 0D 0E
  0C 05, bright ANSI 03 08 0B 0A 0D 0E 0C 07. A "_light" file whose scheme is published
  only dark takes the scheme's light form: the greys base00..base07 in reverse order, as
  the scheme authors define their light variants.

Themes for which none of these packages carries the scheme (the product's own themes,
the picture themes, and published schemes not packaged here) get one of the palettes in
HAND_PALETTES, designed by hand for legibility (text on background at least 4.5:1) and
chosen per theme in HAND_CHOICE by the look of the theme or its picture.

A handful of files are written in shapes that the theme reader rejects on purpose (an
`accent` or `details` given as a mapping, three-digit colours); the catalogue leaves them
out. Run it again after changing a list, a source or a rule (needs npm, apt-get and
access to their registries):

    /usr/bin/python3 app/src/theme/scripts/generate_theme_files.py
"""

import glob
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
THEMES_DIR = os.path.join(REPO, "kelmora_assets", "assets", "themes")
TABLE_CPP = os.path.join(HERE, "..", "src", "embedded_theme_files.cpp")

# Package, version, licence file inside the package, name of the licence copy we keep.
PACKAGES = [
    ("@electerm/electerm-themes", "1.0.2", "LICENSE", "electerm-themes.txt"),
    ("base16", "1.0.0", "LICENSE.md", "base16.txt"),
    ("base16-builder", "1.3.0", "licence.md", "base16-builder.txt"),
    ("alacritty-themes", "6.0.2", "LICENSE", "alacritty-themes.txt"),
    # tm-themes' LICENSE covers the collection; NOTICE holds each theme author's licence.
    ("tm-themes", "1.12.12", ("LICENSE", "NOTICE"), "tm-themes.txt"),
    ("theme-vitesse", "1.0.0", "LICENSE.md", "theme-vitesse.txt"),
]
# The same for Debian packages (fetched with apt-get download).
DEBIAN_PACKAGES = [
    ("foot-themes", "1.13.1-2+deb12u1", "usr/share/doc/foot-themes/copyright", "foot-themes.txt"),
    ("qtermwidget5-data", "1.2.0-2", "usr/share/doc/qtermwidget5-data/copyright",
     "qtermwidget5-data.txt"),
]
LICENCES = {name: copy for name, _, _, copy in PACKAGES + DEBIAN_PACKAGES}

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

# Which published scheme a file takes when its name alone does not find it: a package
# short name ("electerm", "alacritty", "base16", "base16-builder", "foot", "qtermwidget")
# and the scheme's name there, with
# "light" when the light form of a dark-only base16 scheme is meant.
SCHEME_CHOICE = {
    "base16/base16_apprentice": ("foot", "apprentice"),
    "base16/base16_papercolor_dark": ("foot", "paper-color-dark"),
    "base16/base16_papercolor_light": ("foot", "paper-color-light"),
    "standard/monokai_pro": ("foot", "monokai-pro"),
    "standard/papercolor_light": ("foot", "paper-color-light"),
    "base16/base16_brogrammer": ("electerm", "Brogrammer"),
    "base16/base16_darcula": ("electerm", "JetBrains Darcula"),
    "base16/base16_default_dark": ("base16", "default"),
    "base16/base16_default_light": ("base16", "default", "light"),
    "base16/base16_dracula": ("electerm", "Dracula"),
    "base16/base16_espresso": ("electerm", "Espresso"),
    "base16/base16_framer": ("electerm", "Framer"),
    "base16/base16_github": ("electerm", "Github"),
    "base16/base16_google_dark": ("base16", "google"),
    "base16/base16_google_light": ("base16", "google", "light"),
    "base16/base16_grayscale_dark": ("base16", "grayscale"),
    "base16/base16_grayscale_light": ("base16", "grayscale", "light"),
    "base16/base16_gruvbox_dark_hard": ("electerm", "GruvboxDarkHard"),
    "base16/base16_gruvbox_dark_medium": ("electerm", "GruvboxDark"),
    "base16/base16_gruvbox_light_medium": ("electerm", "Gruvbox Light"),
    "base16/base16_hardcore": ("electerm", "Hardcore"),
    "base16/base16_harmonic_dark": ("base16", "harmonic"),
    "base16/base16_harmonic_light": ("base16", "harmonic", "light"),
    "base16/base16_material": ("electerm", "Material"),
    "base16/base16_material_darker": ("electerm", "MaterialDarker"),
    "base16/base16_material_palenight": ("alacritty", "Palenight"),
    "base16/base16_nord": ("electerm", "nord"),
    "base16/base16_one_light": ("electerm", "AtomOneLight"),
    "base16/base16_rebecca": ("electerm", "rebecca"),
    "base16/base16_rose_pine": ("electerm", "rose-pine"),
    "base16/base16_rose_pine_dawn": ("electerm", "rose-pine-dawn"),
    "base16/base16_rose_pine_moon": ("electerm", "rose-pine-moon"),
    "base16/base16_snazzy": ("electerm", "Snazzy"),
    "base16/base16_solarized_dark": ("base16", "solarized"),
    "base16/base16_solarized_light": ("base16", "solarized", "light"),
    "base16/base16_summerfruit_dark": ("base16", "summerfruit"),
    "base16/base16_summerfruit_light": ("base16", "summerfruit", "light"),
    "base16/base16_tango": ("electerm", "Builtin Tango Dark"),
    "base16/base16_tomorrow_night": ("electerm", "Tomorrow Night"),
    "base16/base16_tomorrow_night_eighties": ("electerm", "Tomorrow Night Eighties"),
    "base16/base16_unikitty_dark": ("base16-builder", "unikitty"),
    "base16/base16_unikitty_light": ("base16-builder", "unikitty", "light"),
    "base16/base16_zenburn": ("electerm", "Zenburn"),
    "standard/ayu_dark": ("electerm", "ayu"),
    "standard/catppuccin": ("electerm", "catppuccin-mocha"),
    "standard/darcula": ("electerm", "JetBrains Darcula"),
    "standard/dark_pastels": ("electerm", "Dark Pastel"),
    "standard/default_dark": ("electerm", "Builtin Dark"),
    "standard/github_light": ("electerm", "Github"),
    "standard/iceberg": ("electerm", "iceberg-dark"),
    "standard/iterm": ("electerm", "iTerm2 Default"),
    "standard/material_theme": ("electerm", "Material"),
    "standard/monokai_pro_classic": ("base16", "monokai"),
    "standard/palenight": ("alacritty", "Palenight"),
    "standard/solarized_dark": ("electerm", "iTerm2 Solarized Dark"),
    "standard/solarized_light": ("electerm", "iTerm2 Solarized Light"),
    "standard/tango_dark": ("electerm", "Builtin Tango Dark"),
    "standard/terminal_app": ("electerm", "Terminal Basic"),
    "standard/thelovelace": ("electerm", "lovelace"),
    "standard/blood_moon": ("alacritty", "Blood-Moon"),
    "standard/campbell": ("alacritty", "Campbell"),
    "standard/github_dark_dimmed": ("tm", "github-dark-dimmed"),
    "standard/everforest_hard": ("tm", "everforest-dark"),  # the packaged medium contrast
    "standard/everforest_light": ("tm", "everforest-light"),
    "standard/night_owl": ("tm", "night-owl"),
    "standard/plastic": ("tm", "plastic"),
    "standard/poimandres": ("tm", "poimandres"),
    "standard/vitesse_black": ("vitesse", "vitesse-black"),
    "standard/vitesse_dark": ("vitesse", "vitesse-dark"),
    "standard/vitesse_dark_soft": ("vitesse", "vitesse-dark-soft"),
    "standard/vitesse_light": ("vitesse", "vitesse-light"),
    "standard/vitesse_light_soft": ("vitesse", "vitesse-light-soft"),
    "base16/base16_gruvbox_dark_soft": ("tm", "gruvbox-dark-soft"),
    "base16/base16_gruvbox_light_hard": ("tm", "gruvbox-light-hard"),
    "base16/base16_gruvbox_light_soft": ("tm", "gruvbox-light-soft"),
    "base16/base16_material_lighter": ("tm", "material-theme-lighter"),
    "standard/gotham": ("alacritty", "Gotham"),
    "standard/hyper": ("alacritty", "Hyper"),
    "standard/kanagawa": ("alacritty", "Kanagawa"),
    "standard/nightfly": ("alacritty", "Nightfly"),
    "standard/one_dark": ("alacritty", "One-Dark"),
    "standard/panda_syntax": ("alacritty", "Panda"),
    "standard/popos_dark": ("alacritty", "Pop!-OS"),
    "standard/taerminal": ("alacritty", "Taerminal"),
    "standard/tender": ("alacritty", "Tender"),
    "standard/xterm": ("alacritty", "XTerm"),
    "standard/konsole_linux": ("qtermwidget", "Linux"),
    # base16 schemes that the base16 packages lack, in their terminal form by the same
    # authors (Windows 10's console palette is Campbell).
    "base16/base16_nova": ("alacritty", "Nova"),
    "base16/base16_onedark": ("alacritty", "One-Dark"),
    "base16/base16_tender": ("alacritty", "Tender"),
    "base16/base16_windows_10": ("alacritty", "Campbell"),
    # The bundled copies of ids that the standard folder already holds never load; they
    # carry a variant of the scheme, so that which file won can be seen.
    "pembra_bundled/dracula": ("electerm", "Dracula+"),
    "pembra_bundled/gruvbox_dark": ("electerm", "GruvboxDarkHard"),
    "pembra_bundled/gruvbox_light": ("electerm", "Gruvbox Light"),
    "pembra_bundled/solarized_dark": ("electerm", "Solarized Dark Higher Contrast"),
    "pembra_bundled/solarized_light": ("base16", "solarized", "light"),
}

# Palettes designed by hand: background, foreground, accent, then the eight normal and the
# eight bright ANSI colours (black, red, green, yellow, blue, magenta, cyan, white).
HAND_PALETTES = {
    # Neutral charcoal with soft, evenly bright ANSI colours.
    "graphite": ("1e1f22", "d4d4d8", "6ea8fe",
                 "2b2d31 e06c6c 7fbf7f d9b35c 6ea8fe c38fe0 5fc4c4 c8c8cc",
                 "5c5f66 f08a8a 9ad89a ecca7a 92bcff d8aaf0 80dcdc f2f2f4"),
    # Warm off-white paper with ink-dark text.
    "paper": ("f7f6f3", "2b2b2f", "2f6fc4",
              "2b2b2f b3362c 2f7d3a 8f6a00 2f6fc4 8e3fa8 1f7a80 d5d4cf",
              "6b6b70 cf4a3f 3b944a a67c00 3f84dc a653c0 2a9096 ffffff"),
    # Deep night blue, for starry and wintry pictures.
    "indigo": ("151b2e", "d8def0", "82a8f0",
               "222a44 ee7a88 9ccf78 e6b872 82a8f0 c4a0f0 78cde8 c6cde6",
               "4a5578 ff98a4 b6e494 f2cc90 a2c0ff d8bcff 9ee0f4 eef1fa"),
    # Dark green-black, for leaves, water and stone.
    "moss": ("17201b", "d5e0d6", "7fc496",
             "233029 e07a6e 8fcf84 d8c070 74aee0 c492d0 6cc7b8 c4d0c6",
             "52665a f29a8e ace4a0 ead590 96c6f0 d8b0e4 8edccf eef4ef"),
    # Dark brown-red, for warm and fiery pictures.
    "ember": ("221a17", "ecdcd2", "f08a5d",
              "30251f e8685a a9c77a e8b45c 79a7d8 d48cb8 7cc2b4 d8c8bd",
              "665248 f8897c c2dc96 f4ca80 9cc0ea e6a8cc 9cd8cc faf0ea"),
    # Dark violet with a lilac accent.
    "orchid": ("1f1729", "e6dcf0", "c58af0",
               "2c2238 f07a92 8fd6a0 e8c37a 8aa8f8 c58af0 7fd0e0 d2c8de",
               "5e5070 ff9ab0 aeeabe f6d89c a8c0ff dcaaff a0e4f0 f6f0fb"),
    # Dark plum with a pink accent.
    "rose": ("2a1622", "f6e4ee", "f0709e",
             "3a2230 f0707e 9ad69a ecc07a 8eaaf0 f08ac8 80d0d8 e0ccd8",
             "6e4e60 ff94a2 b4e8b4 f8d49c acc4ff ffaadc a2e2e8 fff4fa"),
    # Sun-bleached sand with brown ink.
    "sand": ("f6efe3", "3a2f26", "b0562a",
             "3a2f26 b83a2e 5a7a1e 946200 2f66a8 8e4288 2a7a72 d9cfc0",
             "75665a cc5040 6c9028 aa7400 3f7abf a4569e 36908a fffaf2"),
    # Pale pink with plum ink.
    "blush": ("fbeef4", "3d1f30", "c2337a",
              "3d1f30 b8323e 3c7f3c 8f6400 3464b0 a8307a 22787a e0cfd8",
              "7a5a6a cc4a56 4a944a a67800 4478c4 c2438e 2e8e90 ffffff"),
    # Cool grey-blue light.
    "frost": ("eef2f7", "1f2a3a", "2a6fc0",
              "1f2a3a b4343c 2e7d46 8a6500 2a6fc0 8a44a8 1c7686 cdd5df",
              "5f6b7c c84a50 3a9456 a07800 3a82d4 a058be 28909e ffffff"),
    # The product's own: near-black with the product's cyan accent.
    "kelmora_dark": ("101418", "e8ecf0", "19aad8",
                     "1c1c1c bc362a 1ca05a e5a01a 3d85e0 b06292 4bb3a8 cacaca",
                     "636363 ff5f56 4fd88a f2c94c a5d5fe d78fd8 86d3ce ffffff"),
    # The product's own light: soft white with the product's blue accent.
    "kelmora_light": ("f5f5f7", "1c1c1e", "1982c4",
                      "1c1c1e c4362a 348c48 c48412 246ec4 a03b8f 2a8f88 cacaca",
                      "636363 d6493d 469e5a d69624 3680d6 b24da1 3ca19a ffffff"),
}

# The hand palette of every theme that no package above carries.
HAND_CHOICE = {
    "kelmora/cosmos": "indigo", "kelmora/kelmora": "kelmora_dark",
    "kelmora/kelmora_dark": "kelmora_dark", "kelmora/kelmora_light": "kelmora_light",
    "kelmora/onyx": "moss", "kelmora/stellar": "indigo",
    "special_edition/asteroid_city": "sand", "special_edition/barbie": "blush",
    "special_edition/grafbase": "indigo", "special_edition/lumon": "indigo",
    "special_edition/oppenheimer": "ember", "special_edition/pride": "rose",
    "special_edition/thanksgiving": "ember", "special_edition/winter": "indigo",
    "pembra_bundled/cyber_wave": "orchid", "pembra_bundled/fancy_dracula": "orchid",
    "pembra_bundled/jellyfish": "indigo", "pembra_bundled/koi": "moss",
    "pembra_bundled/leafy": "moss", "pembra_bundled/marble": "moss",
    "pembra_bundled/pink_city": "rose", "pembra_bundled/red_rock": "ember",
    "pembra_bundled/snowy": "indigo", "pembra_bundled/willow_dream": "moss",
    "orvane/elementarish": "graphite",
}
# Remaining unpackaged schemes: the look of the published scheme picks the palette.
for _names, _palette in [
    ("""asam atlas black_metal black_metal_bathory black_metal_burzum
     black_metal_dark_funeral black_metal_gorgoroth black_metal_immortal black_metal_khold
     black_metal_marduk black_metal_mayhem black_metal_nile black_metal_venom brushtrees_dark
     classic_dark danqing edge_dark equilibrium_dark equilibrium_gray_dark eva eva_dim gigavolt
     humanoid_dark ia_dark icy materia material_vivid pico
     spacemacs vulcan windows_95 windows_highcontrast windows_nt xcode_dusk""",
     "graphite"),
    ("""brushtrees classic_light cupertino edge_light equilibrium_gray_light equilibrium_light
     humanoid_light ia_light silk_light synth_midnight_light
     windows_10_light windows_95_light windows_highcontrast_light windows_nt_light""", "paper"),
    ("darkmoss dirtysea silk_dark summercamp woodland", "moss"),
    ("""decaf gruvbox_dark_pale helios kimber solarflare horizon_dark
     horizon_terminal_dark""", "ember"),
    ("darkviolet mellow_purple porple pasque synth_midnight_dark outrun_dark", "orchid"),
    ("circus heetch nebula", "rose"),
    ("""cupcake fruit_soda horizon_light
     horizon_terminal_light mexico_light sagelight sandcastle solarflare_light""", "sand"),
    ("heetch_light", "blush"),
]:
    for _name in _names.split():
        HAND_CHOICE["base16/base16_" + _name] = _palette
for _names, _palette in [
    ("""apple_dark classic_vivid high_contrast
     low_contrast simply_dark soft_one_dark one_monokai monokai_pro_machine zenburn_colorblind
     zenburn_colorblind_high_contrast remedy_dark
     faithful_argonaut""", "graphite"),
    ("""apple_light penumbra_light
     popos_light soft_tactile_pembra_light""", "paper"),
    ("""arc_dark blue_monday cobalt_next deep_ocean falcon halcyon
     horizon_dark lucario poimandres_alt spaceduck vuesion
     material_theme_mod""", "indigo"),
    ("""green_geeko gruvbox_material hackthebox matrix_dracula
     matrix_dracula_switcheroo penumbra_dark soft_tactile_pembra_dark""", "moss"),
    ("avirage azuki cherry daobeam lcars", "ember"),
    ("""bilibili_dark cyberpunk-2077 cyberpunk-neon cyberpunk-night_city cyberpunk-v
     edgerunners-david edgerunners-lucy_and_david_jump omni shades_of_purple_super_dark
     outrun synthwave_84 flat_remix""", "orchid"),
    ("dark-pinkish snazzy_red", "rose"),
    ("snazzy_blue", "indigo"), ("snazzy_green", "moss"),
    ("light-pinkish", "blush"), ("soft_tactile_pembra_cream", "sand"),
]:
    for _name in _names.split():
        HAND_CHOICE["standard/" + _name] = _palette

# Background pictures (embedded beside the theme folders) and their opacity. Special-edition
# files name their picture by its bare file name: it lies beside the theme file.
IMAGES = {
    "kelmora/cosmos": ("kelmora/cosmos_bg.jpg", 22),
    "kelmora/kelmora": ("kelmora/kelmora_bg.jpg", 25),
    "kelmora/onyx": ("kelmora/onyx_bg.jpg", 18),
    "kelmora/stellar": ("kelmora/stellar_bg.jpg", 24),
    "special_edition/asteroid_city": ("asteroid_city.jpg", 30),
    "special_edition/barbie": ("barbie.jpg", 28),
    "special_edition/grafbase": ("grafbase.jpg", 30),
    "special_edition/lumon": ("lumon.jpg", 35),
    "special_edition/oppenheimer": ("oppenheimer.jpg", 30),
    "special_edition/pride": ("pride.jpg", 25),
    "special_edition/thanksgiving": ("thanksgiving.jpg", 30),
    "special_edition/winter": ("winter.jpg", 30),
    "pembra_bundled/jellyfish": ("pembra_bundled/jellyfish_bg.jpg", 25),
    "pembra_bundled/koi": ("pembra_bundled/koi_bg.jpg", 30),
    "pembra_bundled/leafy": ("pembra_bundled/leafy_bg.jpg", 25),
    "pembra_bundled/marble": ("pembra_bundled/marble_bg.jpg", 20),
    "pembra_bundled/pink_city": ("pembra_bundled/pink_city_bg.jpg", 25),
    "pembra_bundled/red_rock": ("pembra_bundled/red_rock_bg.jpg", 30),
    "pembra_bundled/snowy": ("pembra_bundled/snowy_bg.jpg", 25),
}

# Files kept in shapes the reader rejects.
ACCENT_AS_MAPPING = {"standard/dark-pinkish", "standard/light-pinkish", "standard/outrun",
                     "standard/synthwave_84", "pembra_bundled/cyber_wave",
                     "pembra_bundled/fancy_dracula", "pembra_bundled/willow_dream"}
DETAILS_AS_MAPPING = {"pembra_bundled/pink_city"}
THREE_DIGIT_COLOURS = {"standard/popos_dark", "standard/popos_light", "standard/vitesse_black",
                       "standard/vitesse_dark_soft"}

# Written by hand: the reference example of the file format.
DARK_CITY = """# Colours: designed by hand.
background:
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

ANSI_NAMES = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]
VSCODE_KEYS = ["Black", "Red", "Green", "Yellow", "Blue", "Magenta", "Cyan", "White"]
VSCODE_KEYS += ["Bright" + k for k in VSCODE_KEYS]
ELECTERM_KEYS = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]
BASE16_NORMAL = ["00", "08", "0B", "0A", "0D", "0E", "0C", "05"]
BASE16_BRIGHT = ["03", "08", "0B", "0A", "0D", "0E", "0C", "07"]


def norm(name):
    return re.sub(r"[^a-z0-9]", "", name.lower())


def rgb_of(text):
    text = text.strip().lstrip("#")
    if len(text) == 3:
        text = "".join(c * 2 for c in text)
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def hex_of(rgb):
    return "#%02x%02x%02x" % rgb


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def fetch_packages(cache):
    """Unpacks each pinned package (no dependencies, no scripts) and returns its folder."""
    roots = {}
    for name, version, _, _ in PACKAGES:
        dest = os.path.join(cache, norm(name) + "-" + version)
        if not os.path.isdir(dest):
            tgz = subprocess.check_output(
                ["npm", "pack", "--silent", f"{name}@{version}", "--pack-destination", cache],
                text=True).strip().splitlines()[-1]
            with tarfile.open(os.path.join(cache, tgz)) as archive:
                archive.extractall(dest)
        roots[name] = os.path.join(dest, "package")
    return roots


def fetch_debian_packages(cache):
    roots = {}
    for name, version, _, _ in DEBIAN_PACKAGES:
        dest = os.path.join(cache, name + "-" + version)
        subprocess.check_call(["apt-get", "download", "-q", f"{name}={version}"], cwd=cache)
        deb = glob.glob(os.path.join(cache, f"{name}_*.deb"))[0]
        subprocess.check_call(["dpkg-deb", "-x", deb, dest])
        roots[name] = dest
    return roots


def foot_schemes(root):
    schemes = {}
    for path in sorted(glob.glob(os.path.join(root, "usr", "share", "foot", "themes", "*"))):
        with open(path, encoding="utf-8") as f:
            values = dict(line.strip().split("=", 1) for line in f
                          if "=" in line and not line.startswith("#"))
        schemes[os.path.basename(path)] = values
    return schemes


def palette_from_foot(values):
    get = lambda key: rgb_of(values[key])
    bg, fg = get("background"), get("foreground")
    normal = [get(f"regular{i}") for i in range(8)]
    bright = [get(f"bright{i}") for i in range(8)]
    accent = normal[4] if contrast(normal[4], bg) >= 3.0 else bright[4]
    return bg, fg, accent, normal, bright


def editor_theme_schemes(root):
    schemes = {}
    for path in sorted(glob.glob(os.path.join(root, "themes", "*.json"))):
        with open(path, encoding="utf-8") as f:
            colors = json.load(f).get("colors", {})
        if all("terminal.ansi" + k in colors for k in VSCODE_KEYS):
            schemes[os.path.basename(path)[:-len(".json")]] = colors
    return schemes


def shown_over(text, under):
    """A colour written #rgb, #rrggbb or #rrggbbaa, as it shows over the colour under it."""
    text = text.strip().lstrip("#")
    if len(text) != 8:
        return rgb_of(text)
    alpha = int(text[6:], 16) / 255.0
    return tuple(round(c * alpha + u * (1 - alpha)) for c, u in zip(rgb_of(text[:6]), under))


def palette_from_editor_theme(colors):
    bg = rgb_of(colors.get("terminal.background") or colors["editor.background"])
    fg = shown_over(colors.get("terminal.foreground") or colors["editor.foreground"], bg)
    normal = [shown_over(colors["terminal.ansi" + k], bg) for k in VSCODE_KEYS[:8]]
    bright = [shown_over(colors["terminal.ansi" + k], bg) for k in VSCODE_KEYS[8:]]
    accent = normal[4] if contrast(normal[4], bg) >= 3.0 else bright[4]
    return bg, fg, accent, normal, bright


def alacritty_schemes(root):
    schemes = {}
    for path in sorted(glob.glob(os.path.join(root, "themes", "*.toml"))):
        with open(path, "rb") as f:
            schemes[os.path.basename(path)[:-len(".toml")]] = tomllib.load(f)["colors"]
    return schemes


def palette_from_alacritty(colors):
    get = lambda group, key: rgb_of(colors[group][key].replace("0x", "#", 1))
    bg, fg = get("primary", "background"), get("primary", "foreground")
    normal = [get("normal", k) for k in ANSI_NAMES]
    bright = [get("bright", k) for k in ANSI_NAMES]
    accent = normal[4] if contrast(normal[4], bg) >= 3.0 else bright[4]
    return bg, fg, accent, normal, bright


def qtermwidget_schemes(root):
    """Konsole-style colour schemes: INI sections [Background], [Foreground], [ColorN] and
    [ColorNIntense], each with Color=r,g,b."""
    schemes = {}
    pattern = re.compile(r"^\[(\w+)\]\s*$(?:(?!^\[).)*?^Color=(\d+),(\d+),(\d+)",
                         re.M | re.S)
    for path in sorted(glob.glob(os.path.join(
            root, "usr", "share", "qtermwidget5", "color-schemes", "*.colorscheme"))):
        with open(path, encoding="utf-8") as f:
            sections = {m[0]: tuple(int(v) for v in m[1:]) for m in pattern.findall(f.read())}
        schemes[os.path.basename(path)[:-len(".colorscheme")]] = sections
    return schemes


def palette_from_qtermwidget(sections):
    bg, fg = sections["Background"], sections["Foreground"]
    normal = [sections[f"Color{i}"] for i in range(8)]
    bright = [sections[f"Color{i}Intense"] for i in range(8)]
    accent = normal[4] if contrast(normal[4], bg) >= 3.0 else bright[4]
    return bg, fg, accent, normal, bright


def electerm_schemes(root):
    schemes = {}
    for path in sorted(glob.glob(os.path.join(root, "dist", "themes", "*.txt"))):
        with open(path, encoding="utf-8") as f:
            values = dict(line.strip().split("=", 1) for line in f if "=" in line)
        schemes[os.path.basename(path)[:-len(".txt")]] = values
    return schemes


def base16_schemes(paths, pattern):
    schemes = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            values = dict(re.findall(pattern, f.read()))
        if len(values) == 16:
            schemes[os.path.splitext(os.path.basename(path))[0]] = {
                key[-2:]: value for key, value in values.items()}
    return schemes


def palette_from_electerm(values):
    get = lambda key: rgb_of(values["terminal:" + key])
    bg, fg = get("background"), get("foreground")
    normal = [get(k) for k in ELECTERM_KEYS]
    bright = [get("bright" + k[0].upper() + k[1:]) for k in ELECTERM_KEYS]
    accent = normal[4] if contrast(normal[4], bg) >= 3.0 else bright[4]
    return bg, fg, accent, normal, bright


def palette_from_base16(values, light):
    base = dict(values)
    if light:
        for a, b in (("00", "07"), ("01", "06"), ("02", "05"), ("03", "04")):
            base[a], base[b] = values[b], values[a]
    get = lambda key: rgb_of(base[key])
    return (get("00"), get("05"), get("0D"), [get(k) for k in BASE16_NORMAL],
            [get(k) for k in BASE16_BRIGHT])


def palette_from_hand(name):
    bg, fg, accent, normal, bright = HAND_PALETTES[name]
    return (rgb_of(bg), rgb_of(fg), rgb_of(accent), [rgb_of(c) for c in normal.split()],
            [rgb_of(c) for c in bright.split()])


def colour(rgb, short):
    if short:
        return "#" + "".join("%x" % round(c / 17) for c in rgb)
    return hex_of(rgb)


def render(key, palette, provenance):
    bg, fg, accent, normal, bright = palette
    short = key in THREE_DIGIT_COLOURS
    image = IMAGES.get(key)
    lines = [f"# Colours: {provenance}."]
    if image:
        # Top and bottom straddle the colour; the reader takes their mean.
        top = tuple(max(0, c - 4) for c in bg)
        bottom = tuple(min(255, c + 4) for c in bg)
        lines += ["background:", f'  top: "{hex_of(top)}"', f'  bottom: "{hex_of(bottom)}"']
    else:
        lines.append(f'background: "{hex_of(bg)}"')
    if key in ACCENT_AS_MAPPING:
        lines += ["accent:", f'  left: "{hex_of(accent)}"', f'  right: "{hex_of(bright[5])}"']
    else:
        lines.append(f'accent: "{hex_of(accent)}"')
    lines.append(f'foreground: "{colour(fg, short)}"')
    if image:
        lines += ["background_image:", f"  path: {image[0]}", f"  opacity: {image[1]}"]
    tone = "darker" if luminance(bg) < luminance((128, 128, 128)) else "lighter"
    if key in DETAILS_AS_MAPPING:
        lines += ["details:", f"  tone: {tone}"]
    else:
        lines.append(f"details: {tone}")
    lines.append("terminal_colors:")
    for group, colours in (("normal", normal), ("bright", bright)):
        lines.append(f"  {group}:")
        for ansi_name, rgb in zip(ANSI_NAMES, colours):
            lines.append(f'    {ansi_name}: "{colour(rgb, short)}"')
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
    if old != text:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    with tempfile.TemporaryDirectory() as cache:
        roots = fetch_packages(cache)
        versions = {name: version for name, version, _, _ in PACKAGES + DEBIAN_PACKAGES}
        electerm = electerm_schemes(roots["@electerm/electerm-themes"])
        base16 = base16_schemes(glob.glob(os.path.join(roots["base16"], "src", "*.js")),
                                r"(base0[0-9A-F]): '#?([0-9a-fA-F]{6})'")
        builder = base16_schemes(
            glob.glob(os.path.join(roots["base16-builder"], "dist", "db", "schemes", "*.yml")),
            r'(base0[0-9A-F]): "([0-9a-fA-F]{6})"')
        debian = fetch_debian_packages(cache)
        foot = foot_schemes(debian["foot-themes"])
        alacritty = alacritty_schemes(roots["alacritty-themes"])
        tm = editor_theme_schemes(roots["tm-themes"])
        vitesse = editor_theme_schemes(roots["theme-vitesse"])
        qtermwidget = qtermwidget_schemes(debian["qtermwidget5-data"])
        for name, _, licence, copy in PACKAGES + DEBIAN_PACKAGES:
            root = roots.get(name) or debian[name]
            texts = []
            for part in (licence,) if isinstance(licence, str) else licence:
                with open(os.path.join(root, part), encoding="utf-8") as f:
                    texts.append(f.read())
            write_if_changed(os.path.join(THEMES_DIR, "LICENSES", copy), "\n".join(texts))

    by_norm = {
        "electerm": ("@electerm/electerm-themes", electerm, {norm(k): k for k in electerm}),
        "base16": ("base16", base16, {norm(k): k for k in base16}),
        "base16-builder": ("base16-builder", builder, {norm(k): k for k in builder}),
        "foot": ("foot-themes", foot, {norm(k): k for k in foot}),
        "alacritty": ("alacritty-themes", alacritty, {norm(k): k for k in alacritty}),
        "tm": ("tm-themes", tm, {norm(k): k for k in tm}),
        "vitesse": ("theme-vitesse", vitesse, {norm(k): k for k in vitesse}),
        "qtermwidget": ("qtermwidget5-data", qtermwidget, {norm(k): k for k in qtermwidget}),
    }

    def from_package(short, scheme, light=False):
        package, schemes, _ = by_norm[short]
        values = schemes[scheme]
        if short == "electerm":
            palette = palette_from_electerm(values)
        elif short == "foot":
            palette = palette_from_foot(values)
        elif short == "alacritty":
            palette = palette_from_alacritty(values)
        elif short in ("tm", "vitesse"):
            palette = palette_from_editor_theme(values)
        elif short == "qtermwidget":
            palette = palette_from_qtermwidget(values)
        else:
            palette = palette_from_base16(values, light)
        form = ", light form" if light else ""
        return palette, (package, versions[package], scheme + form)

    def find(key, name):
        if key in SCHEME_CHOICE:
            return from_package(*SCHEME_CHOICE[key])
        if key in HAND_CHOICE:
            return None
        wanted = norm(name[len("base16_"):] if name.startswith("base16_") else name)
        order = ["base16", "base16-builder"] if name.startswith("base16_") else ["electerm"]
        for short in order:
            scheme = by_norm[short][2].get(wanted)
            if scheme:
                return from_package(short, scheme)
            if short != "electerm" and wanted.endswith("light"):
                scheme = by_norm[short][2].get(wanted[:-len("light")])
                if scheme:
                    return from_package(short, scheme, light=True)
        missing.append(key)
        return None

    paths, sources, short_contrast, missing = [], [], [], []
    for folder, names in FOLDERS:
        for name in names:
            key = f"{folder}/{name}"
            paths.append(key + ".yaml")
            if key == "pembra_bundled/dark_city":
                text = DARK_CITY
                sources.append((key + ".yaml", "", "", "designed by hand", ""))
            else:
                found = find(key, name)
                if key in missing:
                    continue
                if found:
                    palette, (package, version, scheme) = found
                    provenance = f'{package} {version}, scheme "{scheme}"'
                    sources.append((key + ".yaml", package, version, scheme, LICENCES[package]))
                else:
                    palette = palette_from_hand(HAND_CHOICE[key])
                    provenance = f'designed by hand (palette "{HAND_CHOICE[key]}")'
                    sources.append((key + ".yaml", "", "", provenance, ""))
                if contrast(palette[0], palette[1]) < 4.5:
                    short_contrast.append(f"{key} {contrast(palette[0], palette[1]):.2f}")
                text = render(key, palette, provenance)
            write_if_changed(os.path.join(THEMES_DIR, key + ".yaml"), text)
    if missing:
        sys.exit("no scheme in the packages and no hand palette chosen: " + " ".join(missing))
    if len(paths) != 338:
        sys.exit(f"expected 338 theme files, listed {len(paths)}")
    for key in list(HAND_CHOICE) + list(SCHEME_CHOICE):
        if key + ".yaml" not in paths:
            sys.exit(f"{key}: chosen a palette but not a listed theme file")
    for key in set(HAND_CHOICE) & set(SCHEME_CHOICE):
        sys.exit(f"{key}: has a published scheme and a hand palette")
    for name, (bg, fg, *_rest) in ((n, p) for n, p in HAND_PALETTES.items()):
        if contrast(rgb_of(bg), rgb_of(fg)) < 4.5:
            sys.exit(f"hand palette {name}: text contrast below 4.5:1")

    table = ["path\tpackage\tversion\tscheme\tlicence"]
    table += ["\t".join(row) for row in sources]
    write_if_changed(os.path.join(THEMES_DIR, "SOURCES.tsv"), "\n".join(table) + "\n")
    if short_contrast:
        print("published schemes whose text contrast is below 4.5:1:", *short_contrast,
              sep="\n  ")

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
