/*
 * Loads fonts from files, memory and the system's fontconfig list, and answers questions about
 * their metrics, glyphs and fallbacks. Every face goes through load_source and register_face,
 * which give it an id; families are named lists of such ids. File faces are closed after
 * registration, and Impl::open reopens them when a query first needs them, so queries reach
 * FreeType and HarfBuzz through it. create must succeed first, because it sets up the FreeType
 * library and fontconfig that the other methods use.
 */
#include "pembraui_core/fonts/font_store.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "fonts/face_data.hpp"
#include "kelmora_common/log.hpp"

namespace pembraui_core::fonts {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr const char* kFontStoreLog = "pembraui_core::fonts";
constexpr const char* kNoFontSource = "Tried to load font data. No font source";

// A character as a log line quotes it: printable ASCII as itself, the rest escaped.
std::string quoted_char(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F && ch != '\'' && ch != '\\') {
    return "'" + std::string(1, static_cast<char>(ch)) + "'";
  }
  if (ch == '\'' || ch == '\\') return "'\\" + std::string(1, static_cast<char>(ch)) + "'";
  return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(ch));
}

// Why fontconfig gave no sorted list of fonts.
std::string sort_failure(FcResult result) {
  switch (result) {
    case FcResultOutOfMemory:
      return "fontconfig ran out of memory while sorting the fonts";
    case FcResultNoMatch:
      return "fontconfig matched no font";
    default:
      return fmt::format("fontconfig could not sort the fonts (result {})",
                         static_cast<int>(result));
  }
}

// Pictographs past the basic plane (faces, objects, flags) are shown as colour emoji
// when a colour font has them; the symbols of the basic plane keep their text form.
bool wants_colour(char32_t ch) {
  // U+1F600 is inside the range, while U+2764, a heart of the basic plane, is not.
  return ch >= 0x1F000 && ch <= 0x1FAFF;
}

// Ids are process-wide so that two stores never hand out the same id.
std::atomic<FontId> g_next_font_id{0};
// Family id 0 is never issued: callers use it for "no family could be loaded".
std::atomic<FamilyId> g_next_family_id{1};

// Once stored, fonts is never empty: load_family refuses such a family, and select_font takes the
// front element without a check.
struct Family {
  std::string name;
  std::vector<FontId> fonts;
};

// Weight and style as the face declares them (OS/2 table, else FreeType's flags).
void read_face_properties(FaceData& face) {
  face.family = face.ft->family_name ? face.ft->family_name : "";
  // A bitmap-only face can report 0 units; 1000 stands in because the value is used as a divisor
  // and as the HarfBuzz scale.
  face.units_per_em = face.ft->units_per_EM ? face.ft->units_per_EM : 1000;
  face.weight = (face.ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  face.style =
      (face.ft->style_flags & FT_STYLE_FLAG_ITALIC) ? FontStyle::Italic : FontStyle::Normal;
  // FreeType marks an absent OS/2 table with version 0xFFFF, in which case the values from the
  // style flags stay.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.ft, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF) {
    if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) face.weight = os2->usWeightClass;
    // Bit 9 of fsSelection is the OBLIQUE flag, and it overrides an Italic found through the style
    // flags.
    if (os2->fsSelection & (1u << 9)) face.style = FontStyle::Oblique;
  }
}

// Style preference order of CSS font matching.
std::array<FontStyle, 3> style_order(FontStyle wanted) {
  switch (wanted) {
    case FontStyle::Italic:
      return {FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal};
    case FontStyle::Oblique:
      return {FontStyle::Oblique, FontStyle::Italic, FontStyle::Normal};
    case FontStyle::Normal:
      break;
  }
  return {FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic};
}

// CSS weight matching: the exact weight; 400..500 look up to 500 first, then down,
// then up; lighter wishes look down then up; heavier ones up then down. Answers the
// best index into `weights`.
std::size_t best_weight(const std::vector<int>& weights, int wanted) {
  // Pairs compare by tier first and by distance second. For a wish of 400 among 300, 500 and 700
  // the ranks are {2,100}, {1,100} and {3,300}, so 500 wins although 300 is just as near.
  auto rank = [&](int w) -> std::pair<int, int> {
    if (w == wanted) return {0, 0};
    if (wanted >= 400 && wanted <= 500) {
      if (w > wanted && w <= 500) return {1, w - wanted};
      if (w < wanted) return {2, wanted - w};
      return {3, w - wanted};
    }
    if (wanted < 400) return w < wanted ? std::pair{1, wanted - w} : std::pair{2, w - wanted};
    return w > wanted ? std::pair{1, w - wanted} : std::pair{2, wanted - w};
  };
  // The comparison is strict, so among equal weights the first one stays. An empty list also
  // answers 0, so the caller has to make sure there is an element to index.
  std::size_t best = 0;
  for (std::size_t i = 1; i < weights.size(); ++i) {
    if (rank(weights[i]) < rank(weights[best])) best = i;
  }
  return best;
}

struct FcPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
// Strings and charsets read from a pattern in the set belong to that set, so they may be used only
// while it lives.
struct FcFontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

}  // namespace

// The faces are held by pointer in a map, so a FaceData reference stays valid while load_source
// adds more faces.
struct FontStore::Impl {
  FT_Library library = nullptr;
  std::map<FontId, std::unique_ptr<FaceData>> faces;
  std::map<FamilyId, Family> families;
  // The key is family, wanted style and weight index; the value is the face that select_font
  // settled on.
  std::map<std::tuple<FamilyId, FontStyle, std::uint8_t>, FontId> selection_cache;
  // Maps a file path and face index to the id already given, so a file face is registered once.
  // Memory faces are not entered, and loading the same bytes twice gives two ids.
  std::map<std::pair<std::string, std::uint32_t>, FontId> path_index;
  // Only the exceptions are stored, so a family nobody has configured has ligatures on.
  std::set<FamilyId> without_ligatures;

  // FT_Done_FreeType also destroys the faces still open in the library. The map has to be emptied
  // first, or the FaceData destructors would release their faces a second time.
  ~Impl() {
    faces.clear();
    if (library) FT_Done_FreeType(library);
  }

  // Expects a face that is open in FreeType, with path and face_index already set if it came from
  // a file. The properties are read before the close because they come from the open face.
  FontId register_face(std::unique_ptr<FaceData> face) {
    read_face_properties(*face);
    if (!face->path.empty()) {
      FT_Done_Face(face->ft);
      // Null marks the face as closed, both for open and for the FaceData destructor.
      face->ft = nullptr;
    }
    // fetch_add answers the old value, so 0 is a valid font id, unlike family id 0.
    const FontId id = g_next_font_id.fetch_add(1);
    if (!face->path.empty()) path_index[{face->path, face->face_index}] = id;
    faces.emplace(id, std::move(face));
    return id;
  }

  // The face of an id this store issued, open or not; fatal for any other id.
  FaceData& known(FontId font) const {
    auto it = faces.find(font);
    if (it == faces.end()) kelmora_common::fatal("Font must exist in map");
    return *it->second;
  }

  // Opens a closed face and its HarfBuzz font; false when its file can no longer be read,
  // which is logged once (`described` names the font), not at every measurement.
  bool open(FaceData& face, FontId font, const std::function<std::string()>& described) const {
    // A memory face arrives here with ft set and hb null on first use: it skips the file step and
    // only gets its HarfBuzz font.
    if (face.ft && face.hb) return true;
    // The failure is remembered for good, so a file that comes back later is not tried again by
    // this store.
    if (face.unreadable) return false;
    if (!face.ft && FT_New_Face(library, face.path.c_str(), face.face_index, &face.ft) != 0) {
      face.ft = nullptr;
      face.unreadable = true;
      kelmora_common::log_warn(kFontStoreLog,
                               "Tried to load font data {}, but was unable to load font source "
                               "(Path(\"{}\"), {}) for id FontId({})",
                               described(), face.path, face.face_index, font);
      return false;
    }
    // The HarfBuzz face takes its own reference to the FreeType face, and the font takes one to
    // the HarfBuzz face. Dropping the local reference afterwards therefore leaves the font intact.
    hb_face_t* hb_face = hb_ft_face_create_referenced(face.ft);
    face.hb = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    // With the scale equal to the em, HarfBuzz answers in font units: an advance of half an em in
    // a 1000-unit face is 500.
    hb_font_set_scale(face.hb, face.units_per_em, face.units_per_em);
    return true;
  }
};

FontStore::FontStore() : impl_(std::make_unique<Impl>()) {}
FontStore::~FontStore() = default;

Result<std::unique_ptr<FontStore>> FontStore::create() {
  std::unique_ptr<FontStore> store(new FontStore());
  if (FT_Init_FreeType(&store->impl_->library) != 0) {
    return std::unexpected(Error("create font store", "FreeType failed to initialise"));
  }
  if (!FcInit()) return std::unexpected(Error("create font store", "fontconfig failed to load"));
  return store;
}

Result<FontId> FontStore::load_source(const FontSource& source) {
  constexpr const char* kNoFaces = "Loaded a font source that corresponds to 0 font faces";
  // Only face 0 of a memory source is opened. The face stores the shared bytes before FreeType
  // opens them because FreeType reads the memory in place for as long as the face exists.
  if (const auto* bytes = std::get_if<BytesSource>(&source)) {
    auto face = std::make_unique<FaceData>();
    face->bytes = bytes->bytes;
    if (!face->bytes || face->bytes->empty() ||
        FT_New_Memory_Face(impl_->library, face->bytes->data(),
                           static_cast<FT_Long>(face->bytes->size()), 0, &face->ft) != 0) {
      return std::unexpected(Error("load font from bytes", kNoFaces));
    }
    return impl_->register_face(std::move(face));
  }
  const auto& path = std::get<PathSource>(source);
  // A face that is already known is answered without touching the file.
  if (auto it = impl_->path_index.find({path.path, path.face_index});
      it != impl_->path_index.end()) {
    return it->second;
  }
  FT_Face probe = nullptr;
  // A negative index makes FreeType check the file and report num_faces without loading a
  // particular face.
  if (FT_New_Face(impl_->library, path.path.c_str(), -1, &probe) != 0) {
    return std::unexpected(Error("load font " + path.path, kNoFaces));
  }
  const FT_Long count = probe->num_faces;
  FT_Done_Face(probe);
  std::optional<FontId> requested;
  // Every face in the file is registered, not just the requested one. Asking for index 0 of a
  // collection with four faces yields up to four ids, and select_font can then match the siblings
  // by family name and style.
  for (FT_Long i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    // Faces registered earlier keep their ids, and the requested one may be among them.
    if (auto it = impl_->path_index.find({path.path, index}); it != impl_->path_index.end()) {
      if (index == path.face_index) requested = it->second;
      continue;
    }
    auto face = std::make_unique<FaceData>();
    // A sibling that does not open is passed over; only a failure of the requested index makes the
    // whole call fail, and the faces registered by then stay.
    if (FT_New_Face(impl_->library, path.path.c_str(), i, &face->ft) != 0) continue;
    face->path = path.path;
    face->face_index = index;
    const FontId id = impl_->register_face(std::move(face));
    if (index == path.face_index) requested = id;
  }
  if (!requested) {
    return std::unexpected(Error("load font " + path.path,
                                 "Requested index for the font handle was unable to be loaded"));
  }
  return *requested;
}

// Stops at the first source that fails, and no family is created then, though faces loaded before
// it remain registered. Loading the same name twice gives two family ids.
Result<FamilyId> FontStore::load_family(const FamilyRequest& request) {
  Family family{request.name, {}};
  for (const auto& source : request.sources) {
    auto id = load_source(source);
    if (!id) return std::unexpected(id.error().context("load family " + request.name));
    family.fonts.push_back(*id);
  }
  if (family.fonts.empty()) {
    return std::unexpected(Error("load family " + request.name, "the family has no fonts"));
  }
  const FamilyId id = g_next_family_id.fetch_add(1);
  impl_->families.emplace(id, std::move(family));
  return id;
}

Result<FamilyId> FontStore::load_family_from_bytes(const std::string& name,
                                                   std::vector<std::vector<std::uint8_t>> files) {
  std::vector<std::shared_ptr<const FontBytes>> owned;
  owned.reserve(files.size());
  for (auto& file : files) {
    // Keeps the file's bytes in the same allocation as the FontBytes made from them, so that one
    // reference count covers both.
    struct Owned {
      std::vector<std::uint8_t> file;
      FontBytes view;
    };
    auto copy = std::make_shared<Owned>();
    copy->file = std::move(file);
    copy->view = copy->file;
    // This aliasing shared_ptr points at view but owns the whole Owned object, so the bytes live
    // as long as any face holds the pointer.
    owned.emplace_back(copy, &copy->view);
  }
  return load_family_from_memory(name, std::move(owned));
}

Result<FamilyId> FontStore::load_built_in_family(const std::string& name,
                                                 std::vector<FontBytes> files) {
  std::vector<std::shared_ptr<const FontBytes>> in_place;
  in_place.reserve(files.size());
  // Only the FontBytes object goes into shared storage. Memory it refers to must stay readable
  // while the face exists, because FreeType does not copy it.
  for (const auto& file : files) in_place.push_back(std::make_shared<const FontBytes>(file));
  return load_family_from_memory(name, std::move(in_place));
}

Result<FamilyId> FontStore::load_family_from_memory(
    const std::string& name, std::vector<std::shared_ptr<const FontBytes>> files) {
  FamilyRequest request{name, {}};
  // Each file is probed before load_family runs, so a file that does not parse fails the call
  // before any face has been registered. The pointers must not be null.
  for (auto& bytes : files) {
    FT_Face probe = nullptr;
    if (FT_New_Memory_Face(impl_->library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0,
                           &probe) != 0) {
      return std::unexpected(Error("load family " + name, "a font file does not parse"));
    }
    FT_Done_Face(probe);
    request.sources.push_back(BytesSource{std::move(bytes)});
  }
  return load_family(request);
}

Result<FamilyId> FontStore::load_system_family(const std::string& name) {
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // FcFontList fills in only the properties named here, so each property read in the loop below
  // has to be on this list.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_SPACING, FC_CHARSET, nullptr);
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontList(nullptr, pattern.get(), objects));
  FcObjectSetDestroy(objects);
  if (!set || set->nfont == 0) {
    return std::unexpected(Error("load system family " + name, "family not found"));
  }
  std::vector<PathSource> sources;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    // These defaults stand when the pattern lacks the property, since the results of the two
    // integer reads are not checked.
    int index = 0, spacing = FC_PROPORTIONAL;
    FcCharSet* charset = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
    // The terminal's cell width is the advance of 'm': a font without it is useless.
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
        !FcCharSetHasChar(charset, 'm')) {
      continue;
    }
    sources.push_back({reinterpret_cast<const char*>(file), static_cast<std::uint32_t>(index),
                       spacing == FC_MONO});
  }
  // fontconfig lists in no defined order; sort so ids follow the files.
  std::sort(sources.begin(), sources.end(), [](const PathSource& a, const PathSource& b) {
    return std::tie(a.path, a.face_index) < std::tie(b.path, b.face_index);
  });
  FamilyRequest request{name, {}};
  for (auto& s : sources) request.sources.emplace_back(std::move(s));
  // If no listed face had an 'm', the request is empty and load_family answers with its error for
  // a family without fonts.
  return load_family(request);
}

// Touches no FontStore, so the list can be gathered apart from any store and handed to
// register_system_families later. On failure it logs and answers an empty list.
SystemFamilies enumerate_system_families() {
  SystemFamilies out;
  if (!FcInit()) {
    kelmora_common::log_warn(kFontStoreLog, "unable to retrieve all fonts from fontconfig: {}",
                             "fontconfig failed to load");
    return out;
  }
  // A pattern without properties matches all installed fonts.
  std::unique_ptr<FcPattern, FcPatternDeleter> everything(FcPatternCreate());
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_SPACING, FC_CHARSET, nullptr);
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontList(nullptr, everything.get(), objects));
  FcObjectSetDestroy(objects);
  if (!set) {
    kelmora_common::log_warn(kFontStoreLog, "unable to retrieve all fonts from fontconfig: {}",
                             "the font list is not available");
    return out;
  }
  // Maps a family name to its index in out.families. Indices are used because the vector
  // reallocates as it grows, which would break stored pointers.
  std::unordered_map<std::string, std::size_t> by_name;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcChar8* family = nullptr;
    const std::string name = FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch
                                 ? reinterpret_cast<const char*>(family)
                                 : "";
    int index = 0, spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
        !FcCharSetHasChar(charset, 'm')) {
      kelmora_common::log_debug(kFontStoreLog, "skipping family {} because no 'm' glyph was found",
                                name);
      continue;
    }
    // The size before the push is the index the new family will get. A name seen before keeps its
    // old index, so families stay in the order of their first usable face.
    auto [at, added] = by_name.try_emplace(name, out.families.size());
    if (added) out.families.push_back({SystemFamily{name, false}, FamilyRequest{name, {}}});
    // These references are bound after the push above, which may have moved the elements.
    auto& [system, request] = out.families[at->second];
    // One monospaced face is enough to mark the family.
    system.is_monospace = system.is_monospace || spacing == FC_MONO;
    request.sources.emplace_back(PathSource{reinterpret_cast<const char*>(file),
                                            static_cast<std::uint32_t>(index), spacing == FC_MONO});
  }
  return out;
}

// Answers one pair per family in the given order. A family that fails to load keeps its error
// beside its description and does not stop the rest.
std::vector<std::pair<Result<FamilyId>, SystemFamily>> FontStore::register_system_families(
    SystemFamilies families) {
  std::vector<std::pair<Result<FamilyId>, SystemFamily>> out;
  out.reserve(families.families.size());
  for (auto& [system, request] : families.families) {
    out.emplace_back(load_family(request), std::move(system));
  }
  return out;
}

// The map is ordered by id, so when a name was loaded more than once the earliest family is found.
std::optional<FamilyId> FontStore::family_id_by_name(const std::string& name) const {
  for (const auto& [id, family] : impl_->families) {
    if (family.name == name) return id;
  }
  return std::nullopt;
}

std::optional<std::string> FontStore::family_name(FamilyId family) const {
  auto it = impl_->families.find(family);
  if (it == impl_->families.end()) return std::nullopt;
  return it->second.name;
}

void FontStore::set_ligatures(FamilyId family, bool on) {
  if (on) {
    impl_->without_ligatures.erase(family);
  } else {
    impl_->without_ligatures.insert(family);
  }
}

bool FontStore::ligatures(FamilyId family) const {
  return !impl_->without_ligatures.contains(family);
}

// Null means an unknown family. Otherwise the pointer stays valid for the life of the store, since
// families are never removed and map nodes do not move.
const std::vector<FontId>* FontStore::family_fonts(FamilyId family) const {
  auto it = impl_->families.find(family);
  return it == impl_->families.end() ? nullptr : &it->second.fonts;
}

// weight_index counts in hundreds from 100, so 3 means weight 400 and 8 means 900.
FontId FontStore::select_font(FamilyId family_id, FontStyle style, std::uint8_t weight_index) {
  const auto key = std::tuple{family_id, style, weight_index};
  if (auto it = impl_->selection_cache.find(key); it != impl_->selection_cache.end()) {
    return it->second;
  }
  auto family = impl_->families.find(family_id);
  if (family == impl_->families.end()) kelmora_common::fatal("Font family must exist");
  // Matching runs over every face of that family name, as a face database would.
  FontId chosen = family->second.fonts.front();
  // Style outranks weight: the first style in the order that has any face decides. Asked for
  // Italic 700 with only Oblique 400 and Normal 700 present, this picks Oblique 400.
  for (FontStyle s : style_order(style)) {
    std::vector<FontId> ids;
    std::vector<int> weights;
    // ids and weights are filled in step, so the index from best_weight fits both. Faces come in
    // id order, which gives equal weights to the lowest id.
    for (const auto& [id, face] : impl_->faces) {
      if (face->family == family->second.name && face->style == s) {
        ids.push_back(id);
        weights.push_back(face->weight);
      }
    }
    if (!ids.empty()) {
      chosen = ids[best_weight(weights, weight_index * 100 + 100)];
      break;
    }
  }
  impl_->selection_cache.emplace(key, chosen);
  return chosen;
}

// Answers at most kMaxFallbacks fonts that contain ch, best first and without the given font. An
// unknown id is logged here and not fatal, so this check has to come before the call to known.
std::vector<FontId> FontStore::fallback_fonts(FontId font, char32_t ch) {
  constexpr int kMaxFallbacks = 4;
  if (!impl_->faces.contains(font)) {
    kelmora_common::log_warn(
        kFontStoreLog,
        "Unable to fetch fallback fonts for character {}: No left entry found for FontId({}) in "
        "font_id_map",
        quoted_char(ch), font);
    return {};
  }
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, ch);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
  // The pattern holds its own reference to the charset, so the local one can go.
  FcCharSetDestroy(wanted);
  const FaceData& base = impl_->known(font);
  FcPatternAddString(pattern.get(), FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(base.family.c_str()));
  // fontconfig has its own weight scale: CSS 400 becomes 80 there.
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(base.weight));
  // FcFontSort expects a pattern that has been through both substitutions, the configured rules
  // first and the defaults after them.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(
      FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  std::vector<FontId> out;
  // Holds the fonts without colour while a pictograph is looked up, so they can follow the colour
  // ones. If fontconfig lists plain A, colour B and plain C, the answer is B, A, C.
  std::vector<FontId> monochrome;
  const bool colour_first = wants_colour(ch);
  if (!set) {
    kelmora_common::log_warn(kFontStoreLog, "Unable to fetch fallback fonts for character {}: {}",
                             quoted_char(ch), sort_failure(result));
    return out;
  }
  // Only out counts towards the limit. For a pictograph the search therefore goes on past plain
  // fonts until it has four colour fonts or the list ends.
  for (int i = 0; i < set->nfont && static_cast<int>(out.size()) < kMaxFallbacks; ++i) {
    FcPattern* candidate = set->fonts[i];
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    // The sorted list ranks fonts by closeness and still contains some without the character, so
    // each charset is checked.
    if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &charset) != FcResultMatch ||
        !FcCharSetHasChar(charset, ch) ||
        FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch) {
      continue;
    }
    FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
    FcBool colour = FcFalse;
    FcPatternGetBool(candidate, FC_COLOR, 0, &colour);
    auto id = load_source(
        PathSource{reinterpret_cast<const char*>(file), static_cast<std::uint32_t>(index), false});
    // Skips a font that does not load and the font the caller already has.
    if (!id || *id == font) continue;
    (colour_first && colour != FcTrue ? monochrome : out).push_back(*id);
  }
  out.insert(out.end(), monochrome.begin(), monochrome.end());
  // Two colour fonts followed by five plain ones make seven, of which the last three are cut.
  if (out.size() > static_cast<std::size_t>(kMaxFallbacks)) out.resize(kMaxFallbacks);
  return out;
}

// Fatal for an unknown id. When the file cannot be opened, ft stays null in the returned data, so
// a caller has to check it before using FreeType.
FaceData& FontStore::face(FontId font) const {
  FaceData& data = impl_->known(font);
  // A face whose file went away shapes with HarfBuzz's empty font: its text gets no
  // glyphs rather than stopping the program.
  if (!impl_->open(data, font, [&] { return describe_font(font); }) && !data.hb) {
    // The empty font is a shared static object on which hb_font_destroy does nothing, so the
    // FaceData destructor can treat it like any other.
    data.hb = hb_font_get_empty();
  }
  return data;
}

std::size_t FontStore::face_count() const {
  return impl_->faces.size();
}

// Answers null, with a log line, both for an unknown id and for a file that cannot be opened; a
// non-null result has ft and hb ready.
const FaceData* FontStore::readable_face(FontId font) const {
  auto it = impl_->faces.find(font);
  if (it != impl_->faces.end()) {
    return impl_->open(*it->second, font, [&] { return describe_font(font); }) ? it->second.get()
                                                                               : nullptr;
  }
  kelmora_common::log_warn(kFontStoreLog,
                           "Tried to load font data {}, but no corresponding internal id exists",
                           describe_font(font));
  return nullptr;
}

FontMetrics FontStore::font_metrics(FontId font) const {
  const FaceData* found = readable_face(font);
  // A font that cannot be opened still gets usable numbers on a 1000-unit em, so line layout can
  // go on.
  if (!found) return FontMetrics{1000, 800, 200, 0, -100, 50};
  const FaceData& f = *found;
  FontMetrics m;
  m.units_per_em = f.units_per_em;
  m.ascent = static_cast<float>(f.ft->ascender);
  // FreeType gives the descender as negative below the baseline, while descent is kept positive:
  // -200 becomes 200.
  m.descent = static_cast<float>(-f.ft->descender);
  // height is the full distance between baselines. With 1200, an ascender of 900 and a descender
  // of -200, the gap is 100.
  m.line_gap = static_cast<float>(f.ft->height - f.ft->ascender + f.ft->descender);
  m.underline_position = static_cast<float>(f.ft->underline_position);
  m.underline_thickness = static_cast<float>(f.ft->underline_thickness);
  // FreeType keeps a zero 'hhea' ascent or descent when the other one is set, which puts
  // such a face's text on the wrong baseline; the zero one comes from OS/2 instead, its
  // typographic value or else its Windows one, and the line gap with it.
  const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f.ft, FT_SFNT_HHEA));
  const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f.ft, FT_SFNT_OS2));
  // The last comparison is true when exactly one of the two values is zero. Faces with bit 7 of
  // fsSelection (USE_TYPO_METRICS) set are left as FreeType reports them.
  if (FT_IS_SCALABLE(f.ft) && hhea && os2 && os2->version != 0xFFFF &&
      !(os2->fsSelection & (1u << 7)) && (hhea->Ascender == 0) != (hhea->Descender == 0)) {
    if (hhea->Ascender == 0) {
      m.ascent = static_cast<float>(os2->sTypoAscender ? os2->sTypoAscender : os2->usWinAscent);
    } else {
      // sTypoDescender is negative below the baseline and gets negated, whereas usWinDescent is
      // already a positive distance.
      m.descent = static_cast<float>(os2->sTypoDescender ? -os2->sTypoDescender
                                                         : static_cast<int>(os2->usWinDescent));
    }
    m.line_gap = os2->sTypoAscender || os2->sTypoDescender ? os2->sTypoLineGap : 0.0f;
  }
  if (f.ft->ascender == 0 && f.ft->descender == 0) {
    // Bitmap-only faces (colour emoji) carry no outline metrics.
    m.ascent = 0.8f * f.units_per_em;
    m.descent = 0.2f * f.units_per_em;
  }
  return m;
}

Result<GlyphAdvance> FontStore::glyph_advance(FontId font, std::uint32_t glyph) const {
  const FaceData* found = readable_face(font);
  if (!found) return std::unexpected(Error(kNoFontSource));
  const FaceData& f = *found;
  // Glyph ids run from 0 to num_glyphs - 1, so an id equal to the count is refused too.
  if (glyph >= static_cast<std::uint32_t>(f.ft->num_glyphs)) {
    return std::unexpected(
        Error("glyph advance", "glyph " + std::to_string(glyph) + " not in font"));
  }
  // The advance is in font units because of the scale set in Impl::open.
  return GlyphAdvance{static_cast<float>(hb_font_get_glyph_h_advance(f.hb, glyph)), 0.0f};
}

// Answers the box in font units with y pointing up. Though const, it replaces the face's glyph
// slot and may change its selected size, so no slot contents may be relied on across a call.
Result<GlyphBounds> FontStore::typographic_bounds(FontId font, std::uint32_t glyph) const {
  const FaceData* found = readable_face(font);
  if (!found) return std::unexpected(Error(kNoFontSource));
  FT_Face ft = found->ft;
  const auto no_box = [glyph] {
    return std::unexpected(Error("No bounding box for glyph id " + std::to_string(glyph)));
  };
  if (glyph >= static_cast<std::uint32_t>(ft->num_glyphs)) return no_box();
  // An embedded image first, from the largest strike, scaled to font units.
  if (FT_HAS_FIXED_SIZES(ft) && ft->num_fixed_sizes > 0) {
    FT_Int largest = 0;
    for (FT_Int i = 1; i < ft->num_fixed_sizes; ++i) {
      if (ft->available_sizes[i].y_ppem > ft->available_sizes[largest].y_ppem) largest = i;
    }
    if (FT_Select_Size(ft, largest) == 0 && FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) == 0 &&
        ft->glyph->format == FT_GLYPH_FORMAT_BITMAP && ft->glyph->bitmap.width > 0) {
      // y_ppem is in 26.6 fixed point, so 6400 means 100 pixels per em; a 1000-unit face then has
      // a scale of 10.
      const float ppem = ft->available_sizes[largest].y_ppem / 64.0f;
      const float s = ppem > 0 ? static_cast<float>(found->units_per_em) / ppem : 1.0f;
      const float left = static_cast<float>(ft->glyph->bitmap_left);
      // bitmap_top is the height of the top row above the baseline. With top 80, 100 rows and a
      // scale of 10, the box runs from -200 to 800.
      const float bottom =
          static_cast<float>(ft->glyph->bitmap_top) - static_cast<float>(ft->glyph->bitmap.rows);
      auto units = [s](float v) { return static_cast<std::int32_t>(std::nearbyint(v * s)); };
      return GlyphBounds{units(left), units(bottom),
                         units(left + static_cast<float>(ft->glyph->bitmap.width)),
                         units(bottom + static_cast<float>(ft->glyph->bitmap.rows))};
    }
  }
  // NO_SCALE gives the outline in font units whatever strike was selected above. A glyph without
  // points, such as a space, has no box and answers the error.
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
      ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft->glyph->outline.n_points == 0) {
    return no_box();
  }
  FT_BBox box{};
  // The control box encloses the curves' control points as well, so it can be larger than the
  // visible shape.
  FT_Outline_Get_CBox(&ft->glyph->outline, &box);
  return GlyphBounds{static_cast<std::int32_t>(box.xMin), static_cast<std::int32_t>(box.yMin),
                     static_cast<std::int32_t>(box.xMax), static_cast<std::int32_t>(box.yMax)};
}

std::optional<std::uint32_t> FontStore::glyph_for_char(FontId font, char32_t ch) const {
  auto it = impl_->faces.find(font);
  if (it == impl_->faces.end() ||
      !impl_->open(*it->second, font, [&] { return describe_font(font); })) {
    return std::nullopt;
  }
  const FT_UInt glyph = FT_Get_Char_Index(it->second->ft, ch);
  // Glyph 0 is the font's missing-glyph shape, so it counts as not found.
  if (glyph == 0) return std::nullopt;
  return glyph;
}

// Answers a glyph only when the font turns the whole sequence into one, as with a joined emoji;
// two glyphs or a missing one give no value. shape_cluster accepts results with several glyphs.
std::optional<std::uint32_t> FontStore::glyph_for_sequence(FontId font,
                                                           std::u32string_view chars) const {
  auto it = impl_->faces.find(font);
  if (chars.empty() || it == impl_->faces.end() ||
      !impl_->open(*it->second, font, [&] { return describe_font(font); })) {
    return std::nullopt;
  }
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(chars.data()),
                      static_cast<int>(chars.size()), 0, static_cast<int>(chars.size()));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  // Fills in only what is still unset, such as script and language, so the left-to-right direction
  // above is kept.
  hb_buffer_guess_segment_properties(buffer);
  // A variation selector or joiner the font's tables leave over is not a glyph of its own.
  hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  hb_shape(it->second->hb, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  std::optional<std::uint32_t> glyph;
  // After shaping, codepoint holds a glyph index and no longer a character. It is copied out now
  // because infos belongs to the buffer destroyed below.
  if (count == 1 && infos[0].codepoint != 0) glyph = infos[0].codepoint;
  hb_buffer_destroy(buffer);
  return glyph;
}

// Shapes the characters into one or more glyphs, with offsets as fractions of the em so that the
// caller can multiply by any font size. Answers no value unless the font covers the whole cluster.
std::optional<std::vector<PlacedGlyph>> FontStore::shape_cluster(FontId font,
                                                                 std::u32string_view chars) const {
  auto it = impl_->faces.find(font);
  if (chars.empty() || it == impl_->faces.end() ||
      !impl_->open(*it->second, font, [&] { return describe_font(font); })) {
    return std::nullopt;
  }
  const FontMetrics metrics = font_metrics(font);
  if (metrics.units_per_em == 0) return std::nullopt;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(chars.data()),
                      static_cast<int>(chars.size()), 0, static_cast<int>(chars.size()));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  hb_shape(it->second->hb, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  const float em = static_cast<float>(metrics.units_per_em);
  std::vector<PlacedGlyph> glyphs;
  // Sums the advances in font units. With an em of 1000, a first advance of 600 and an x_offset of
  // -50 on the second glyph, that glyph lands at 0.55.
  float pen = 0;
  // An empty result counts as incomplete, and a single missing glyph rejects the whole cluster,
  // including glyphs already placed.
  bool complete = count > 0;
  for (unsigned g = 0; g < count && complete; ++g) {
    complete = infos[g].codepoint != 0;
    glyphs.push_back({infos[g].codepoint, (pen + static_cast<float>(positions[g].x_offset)) / em,
                      static_cast<float>(positions[g].y_offset) / em});
    pen += static_cast<float>(positions[g].x_advance);
  }
  hb_buffer_destroy(buffer);
  if (!complete) return std::nullopt;
  return glyphs;
}

FontSource FontStore::font_source(FontId font) const {
  const FaceData& data = impl_->known(font);
  // A memory face shares its bytes with the returned source. For a file face the last field is
  // plain false, because FaceData does not keep what was passed at load.
  if (data.bytes) return BytesSource{data.bytes};
  return PathSource{data.path, data.face_index, false};
}

// Reads only the tables and never opens the face, so open can call it while reporting a failure.
// An id in no family prints as Unavailable; one in several families gets the name of the lowest
// family id.
std::string FontStore::describe_font(FontId font) const {
  std::string family = "Unavailable";
  for (const auto& [id, f] : impl_->families) {
    if (std::find(f.fonts.begin(), f.fonts.end(), font) != f.fonts.end()) {
      family = f.name;
      break;
    }
  }
  // path_index holds only file faces, so a memory face prints loaded=false.
  const bool loaded = std::any_of(impl_->path_index.begin(), impl_->path_index.end(),
                                  [&](const auto& entry) { return entry.second == font; });
  return "Font(id=FontId(" + std::to_string(font) + "), internal=None, family=" + family +
         ", loaded=" + (loaded ? "true" : "false") + ")";
}

}  // namespace pembraui_core::fonts
