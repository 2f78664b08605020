#pragma once

// The font service: families loaded by name from the system (fontconfig) or from
// bytes the application hands over, per-character fallback, font selection by style
// and weight, and the metrics and glyph lookups text layout needs. Every loaded face
// gets a `FontId` and every loaded family a `FamilyId`; nothing is ever unloaded.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"

namespace pembraui_core::fonts {

using FontId = std::uint64_t;
// Family ids start at 1; 0 stands for no family.
using FamilyId = std::uint64_t;
inline constexpr FamilyId kNoFamily = 0;

enum class FontStyle : std::uint8_t { Normal = 0, Italic = 1, Oblique = 2 };
// Weight index 0..8: CSS weight index x 100 + 100 (3 is normal, 6 is bold).
inline constexpr std::uint8_t kWeightNormal = 3;
inline constexpr std::uint8_t kWeightBold = 6;

struct PathSource {
  std::string path;
  std::uint32_t face_index = 0;
  bool is_monospace = false;
};
// A complete font file in memory. The pointer keeps the bytes alive: it owns a copy for a
// file handed over at run time, and nothing for a file built into the program, which is
// read in place.
using FontBytes = std::span<const std::uint8_t>;
// A complete font file in memory; face 0 is loaded.
struct BytesSource {
  std::shared_ptr<const FontBytes> bytes;
};
using FontSource = std::variant<PathSource, BytesSource>;

struct FamilyRequest {
  std::string name;
  std::vector<FontSource> sources;
};

// Font-wide metrics in font units.
struct FontMetrics {
  std::uint16_t units_per_em = 0;
  float ascent = 0;
  float descent = 0;  // positive below the baseline
  float line_gap = 0;
  float underline_position = 0;
  float underline_thickness = 0;
};

// A glyph of a shaped cluster, placed from the cluster's origin on the baseline, in ems
// (multiples of the font size), y up.
struct PlacedGlyph {
  std::uint32_t glyph_id = 0;
  float x = 0;
  float y = 0;
  friend bool operator==(const PlacedGlyph&, const PlacedGlyph&) = default;
};

struct GlyphAdvance {
  float x = 0;
  float y = 0;
};

// A glyph's box in font units, y up.
struct GlyphBounds {
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;
  friend bool operator==(const GlyphBounds&, const GlyphBounds&) = default;
};

// An installed family as the system lists it.
struct SystemFamily {
  std::string name;
  // At least one of its faces says it is monospace.
  bool is_monospace = false;
};

// Every installed font that maps 'm', grouped by family; built off the main thread by
// `enumerate_system_families`, registered by `FontStore::register_system_families`.
struct SystemFamilies {
  std::vector<std::pair<SystemFamily, FamilyRequest>> families;
};

// Lists every installed font through fontconfig (slow: it reads every font's
// character set); touches no store, so it may run on any thread.
SystemFamilies enumerate_system_families();

struct FaceData;  // FreeType and HarfBuzz objects of one face (private)

class FontStore {
 public:
  static kelmora_common::Result<std::unique_ptr<FontStore>> create();
  ~FontStore();
  FontStore(const FontStore&) = delete;
  FontStore& operator=(const FontStore&) = delete;

  kelmora_common::Result<FontId> load_source(const FontSource& source);
  kelmora_common::Result<FamilyId> load_family(const FamilyRequest& request);
  kelmora_common::Result<FamilyId> load_family_from_bytes(
      const std::string& name, std::vector<std::vector<std::uint8_t>> files);
  // As load_family_from_bytes, for files that stay valid as long as the program runs (the
  // fonts built into it): their bytes are read in place, so only the pages a face reads
  // are ever resident, instead of a copy of every file.
  kelmora_common::Result<FamilyId> load_built_in_family(const std::string& name,
                                                        std::vector<FontBytes> files);
  // Every installed face of the family that maps 'm' (fontconfig).
  kelmora_common::Result<FamilyId> load_system_family(const std::string& name);
  // Loads each listed family; one that fails does not stop the others.
  std::vector<std::pair<kelmora_common::Result<FamilyId>, SystemFamily>> register_system_families(
      SystemFamilies families);

  std::optional<FamilyId> family_id_by_name(const std::string& name) const;
  std::optional<std::string> family_name(FamilyId family) const;
  const std::vector<FontId>* family_fonts(FamilyId family) const;
  // CSS font matching over the family's faces: style first, then weight.
  FontId select_font(FamilyId family, FontStyle style, std::uint8_t weight_index);

  // Text set in a family is shaped with its fonts' ligatures and contextual alternates
  // (OpenType liga, calt and dlig) unless they are turned off for it here.
  void set_ligatures(FamilyId family, bool on);
  bool ligatures(FamilyId family) const;

  // Installed fonts proposed for a character the font lacks, best first: fonts with
  // colour glyphs first for emoji. An id this store never issued gets none (logged).
  std::vector<FontId> fallback_fonts(FontId font, char32_t ch);

  // For an id this store never issued: logged, and neutral metrics.
  FontMetrics font_metrics(FontId font) const;
  kelmora_common::Result<GlyphAdvance> glyph_advance(FontId font, std::uint32_t glyph) const;
  // The glyph's embedded image (its largest strike, scaled to font units) or else its
  // outline; an error for a glyph with neither (a space).
  kelmora_common::Result<GlyphBounds> typographic_bounds(FontId font, std::uint32_t glyph) const;
  std::optional<std::uint32_t> glyph_for_char(FontId font, char32_t ch) const;
  // The one glyph the face draws a whole character sequence with (a joined emoji sequence
  // its tables turn into one picture); none when shaping leaves more than one glyph.
  std::optional<std::uint32_t> glyph_for_sequence(FontId font, std::u32string_view chars) const;
  // The glyphs the face shapes a cluster into (a letter and its marks, each mark set where
  // the face's tables attach it); none when a character of it has no glyph in the face.
  std::optional<std::vector<PlacedGlyph>> shape_cluster(FontId font,
                                                        std::u32string_view chars) const;
  std::string describe_font(FontId font) const;
  // Where the face came from (its file and index, or its bytes), so a rasteriser can
  // open its own copy; fatal for an id this store never issued.
  FontSource font_source(FontId font) const;

  // The face behind a font id for shaping; fatal for an id this store never issued.
  FaceData& face(FontId font) const;
  std::size_t face_count() const;

 private:
  kelmora_common::Result<FamilyId> load_family_from_memory(
      const std::string& name, std::vector<std::shared_ptr<const FontBytes>> files);
  FontStore();
  // The face of an id this store issued; else logged as font data that cannot be read.
  const FaceData* readable_face(FontId font) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pembraui_core::fonts
