/*
 * Joins the MCP client, skill discovery and the code index to the interfaces that the tools, the
 * pipeline and the prompt expect. Most of the work is converting one area's types into another's,
 * moving strings out of catalogue snapshots. The tool catalogue and the MCP catalogues are handed
 * on as functions, not as finished values, so their contents are gathered when the receiver calls
 * them.
 */
#include "kelmora/agent/wiring/agent_wiring.hpp"

#include "kelmora/agent/context/index_code_search.hpp"
#include "kelmora/agent/context/skill_discovery.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/tools/index_code_index.hpp"
#include "kelmora/agent/tools/mcp_client_bridge.hpp"
#include "kelmora/agent/tools/records.hpp"
#include "kelmora_common/files.hpp"

namespace kelmora::agent::wiring {
namespace {

namespace sd = context::skill_discovery;

// Keeps the name and description and drops the parameters, which the prompt's catalogue item does
// not take. The specs come by value, so their strings can be moved out.
std::vector<context::McpCatalogItem> catalog_items(std::vector<mcp::ToolSpec> specs) {
  std::vector<context::McpCatalogItem> items;
  items.reserve(specs.size());
  for (auto& spec : specs) items.push_back({std::move(spec.name), std::move(spec.description)});
  return items;
}

std::vector<pipeline::ToolDeclaration> declarations(std::vector<mcp::ToolSpec> specs) {
  std::vector<pipeline::ToolDeclaration> out;
  out.reserve(specs.size());
  for (auto& spec : specs) {
    out.push_back({std::move(spec.name), std::move(spec.description), std::move(spec.parameters)});
  }
  return out;
}

// The source travels as its text label, which skill_of turns back into the enum; the two have to
// agree on the spelling.
tools::SkillEntry entry_of(const context::Skill& skill) {
  return {skill.name, skill.description, skill.trigger, skill.path,
          std::string(context::skill_source_label(skill.source))};
}

context::Skill skill_of(const tools::SkillEntry& entry) {
  context::Skill skill;
  skill.name = entry.name;
  skill.description = entry.description;
  skill.trigger = entry.trigger;
  skill.path = entry.file;
  // A label other than "global" or "built-in" is taken as a project skill, so a new source needs
  // its own case here or it would be listed as a project one.
  skill.source = entry.kind == "global"     ? context::SkillSource::Global
                 : entry.kind == "built-in" ? context::SkillSource::BuiltIn
                                            : context::SkillSource::Project;
  return skill;
}

// Holds no state of its own: each discover call runs the discovery again, and the entries carry
// what the other two methods need.
class DiscoverySkillProvider final : public tools::SkillProvider {
 public:
  std::vector<tools::SkillEntry> discover(const std::filesystem::path& workdir) override {
    std::vector<tools::SkillEntry> entries;
    for (const auto& skill : sd::discover_skills(workdir)) entries.push_back(entry_of(skill));
    return entries;
  }
  std::string listing_text(const std::vector<tools::SkillEntry>& skills) override {
    // The formatter takes skills, not entries, so they are converted back with the fields an entry
    // holds; the remaining fields keep their defaults.
    std::vector<context::Skill> listed;
    listed.reserve(skills.size());
    for (const auto& entry : skills) listed.push_back(skill_of(entry));
    return sd::format_skill_list(listed);
  }
  // The file is read again, so an edit made since the listing is what the agent gets.
  std::string expand(const tools::SkillEntry& entry, const std::string& args) override {
    auto text = kelmora_common::read_file(entry.file);
    // Failures come back as text in place of the expanded skill, so the caller gets no separate
    // error to test for.
    if (!text) return "(the skill file could not be read: " + text.error().message() + ")";
    auto skill = sd::parse_skill_file(*text, entry.file);
    if (!skill) return "(the skill file has no skill in it any more)";
    return sd::expand_skill(*skill, args);
  }
};

}  // namespace

context::McpCatalogs connected_mcp_catalogs() {
  // The braces fill the members by position, so the order of tools, prompts and resources has to
  // match the struct. The three snapshots are separate calls and may differ if a server connects
  // in between.
  return {catalog_items(mcp::mcp_tool_catalog_snapshot()),
          catalog_items(mcp::mcp_prompt_catalog_snapshot()),
          catalog_items(mcp::mcp_resource_catalog_snapshot())};
}

pipeline::ToolCatalog program_tool_catalog() {
  pipeline::ToolCatalog catalog;
  catalog.mcp_tools = declarations(mcp::mcp_tool_catalog_snapshot());
  catalog.mcp_prompts = declarations(mcp::mcp_prompt_catalog_snapshot());
  catalog.mcp_resources = declarations(mcp::mcp_resource_catalog_snapshot());
  // The local specs are converted here because they come from the tools area and not as MCP specs,
  // which is what declarations takes.
  for (auto& spec : tools::local_tool_specs()) {
    catalog.local_tools.push_back(
        {std::move(spec.name), std::move(spec.description), std::move(spec.parameters)});
  }
  return catalog;
}

std::shared_ptr<tools::SkillProvider> discovery_skill_provider() {
  return std::make_shared<DiscoverySkillProvider>();
}

tools::ToolServices program_tool_services() {
  tools::ToolServices services;
  services.mcp = tools::mcp_client_bridge();
  services.skills = discovery_skill_provider();
  services.code_index = tools::index_manager_code_index();
  services.url_opener = tools::system_url_opener();
  return services;
}

pipeline::Services program_backend_services(std::shared_ptr<kelmora::api::ApiClient> client) {
  auto services = std::make_shared<pipeline::BackendServices>();
  services->client = std::move(client);
  // Stores the function without calling it, so a server that connects after start-up appears the
  // next time the catalogue is asked for.
  services->tool_catalog = program_tool_catalog;
  return services;
}

context::PromptSources program_prompt_sources() {
  // The second member is again the function itself, so each call takes new snapshots of the
  // connected servers.
  return {std::shared_ptr<context::CodeSearch>(context::index_manager_code_search()),
          connected_mcp_catalogs};
}

}  // namespace kelmora::agent::wiring
