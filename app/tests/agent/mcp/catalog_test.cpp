/*
 * Turns what MCP servers offer into one flat list of tools and their answers into plain text, and
 * checks both directions. build_catalog gives each tool, prompt or resource a qualified name, and
 * resolve_qualified_name leads such a name back to positions in the server list. The order of the
 * servers matters to both, because it decides which of several equal names gets a number at its
 * end. The remaining tests cover the schema made from prompt arguments and the text made from
 * results, including where previews are cut.
 */
#include <gtest/gtest.h>

#include <regex>

#include "content_text.hpp"
#include "kelmora/agent/mcp/catalog.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;

// Passes build_catalog pointers into the caller's vector, which outlives the call, and keeps just
// the spec of each entry. The result follows the catalog order, so tests can index it.
std::vector<ToolSpec> specs(const std::vector<ServerCatalog>& servers, ItemKind kind) {
  std::vector<const ServerCatalog*> ptrs;
  for (const auto& s : servers) ptrs.push_back(&s);
  std::vector<ToolSpec> out;
  for (auto& e : build_catalog(ptrs, kind)) out.push_back(e.spec);
  return out;
}

TEST(McpCatalog, ToolsPromptsAndResourcesGetQualifiedNamesAndTaggedDescriptions) {
  ServerCatalog docs{"my-docs", {}, {}, {}};
  docs.tools.push_back({"get-page", "Fetch a page", R"({"properties":{},"type":"object"})"});
  docs.tools.push_back({"Plain", std::nullopt, ""});
  docs.prompts.push_back({"code-review", "Review a diff", std::nullopt});
  docs.resources.push_back({"file:///repo/README.md", "README.md", "Project readme", std::nullopt});
  docs.resources.push_back({"u", "Résumé 2024.pdf", "", "application/pdf"});

  auto tools = specs({docs}, ItemKind::Tool);
  // The name is lowered and its dashes become underscores, while the tag in the description keeps
  // the server's own spelling. The schema text passes through unchanged.
  EXPECT_EQ(tools[0], (ToolSpec{"mcp__my_docs__get_page", "[my-docs] Fetch a page",
                                R"({"properties":{},"type":"object"})"}));
  EXPECT_EQ(tools[1].name, "mcp__my_docs__plain");
  // A missing description leaves the tag alone, with no space after it, and an empty schema text
  // becomes "{}".
  EXPECT_EQ(tools[1].description, "[my-docs]");
  EXPECT_EQ(tools[1].parameters, "{}");

  auto prompts = specs({docs}, ItemKind::Prompt);
  EXPECT_EQ(prompts[0].name, "prompt__my_docs__code_review");
  EXPECT_EQ(prompts[0].description, "[my-docs prompt] Review a diff");
  EXPECT_EQ(prompts[0].parameters, kEmptyInputSchema);

  auto resources = specs({docs}, ItemKind::Resource);
  // The name comes from the resource's name and not from its URI, which appears in the description
  // instead. A resource without a MIME type is shown as text/plain.
  EXPECT_EQ(resources[0],
            (ToolSpec{"resource__my_docs__readme_md",
                      "[my-docs resource] Project readme — file:///repo/README.md (text/plain)",
                      std::string(kEmptyInputSchema)}));
  // Each character outside the allowed set becomes one underscore, counted by character and not by
  // byte: "é" takes two bytes in UTF-8 but gives a single underscore. The double underscore stands
  // for the second "é" and the space after it.
  EXPECT_EQ(resources[1].name, "resource__my_docs__r_sum__2024_pdf");
  // With an empty description the URI follows the tag directly, without the dash seen above.
  EXPECT_EQ(resources[1].description, "[my-docs resource] u (application/pdf)");
}

TEST(McpCatalog, NamesAreValidUniqueAndAtMost64Characters) {
  // Two tools of one server share the name "x", and the next server's name also becomes "a_b". All
  // three would be "mcp__a_b__x", so the later two get _2 and _3, counted across servers.
  ServerCatalog a{"a-b", {{"x", {}, "{}"}, {"x", {}, "{}"}}, {}, {}};
  ServerCatalog b{"a_b", {{"x", {}, "{}"}}, {}, {}};
  ServerCatalog spaced{"Team Server.prod", {{"Do/It", {}, "{}"}}, {}, {}};
  // Prefix, server and separator take 5 + 50 + 2 = 57 characters, so the full names would have 97
  // and 98. They differ only in their last character, which a plain cut at 64 would remove, making
  // them equal.
  ServerCatalog longer{std::string(50, 's'),
                       {{std::string(40, 't'), {}, "{}"}, {std::string(40, 't') + "2", {}, "{}"}},
                       {},
                       {}};
  auto tools = specs({a, b, spaced, longer}, ItemKind::Tool);
  std::vector<std::string> names;
  const std::regex valid("^[a-z0-9_-]{1,64}$");
  for (const auto& t : tools) {
    EXPECT_TRUE(std::regex_match(t.name, valid)) << t.name;
    // The name is looked up before it is added, so a count of zero means that no earlier tool has
    // it.
    EXPECT_EQ(std::count(names.begin(), names.end(), t.name), 0) << t.name;
    names.push_back(t.name);
  }
  EXPECT_EQ(names[0], "mcp__a_b__x");
  EXPECT_EQ(names[1], "mcp__a_b__x_2");
  EXPECT_EQ(names[2], "mcp__a_b__x_3");
  EXPECT_EQ(names[3], "mcp__team_server_prod__do_it");
  EXPECT_NE(names[4], names[5]);
}

TEST(McpCatalog, QualifiedNamesResolveToTheirServerAndItem) {
  ServerCatalog first{"a-b", {{"read-file", {}, "{}"}, {"x", {}, "{}"}}, {}, {}};
  ServerCatalog second{"a_b", {{"x", {}, "{}"}}, {}, {}};
  ServerCatalog docs{"docs", {{"fetch__all", {}, "{}"}}, {}, {{"u", "a.b", {}, {}}}};
  // ResolvedName holds positions: the server's place in this vector, then the item's place within
  // that server. An empty item means that the server is known but the item is not, while no result
  // at all means that the server was not found or the name has no item part.
  std::vector<const ServerCatalog*> servers{&first, &second, &docs};
  struct Case {
    ItemKind kind;
    const char* name;
    std::optional<ResolvedName> want;
  } cases[] = {
      {ItemKind::Tool, "mcp__a_b__read_file", ResolvedName{0, 0}},
      {ItemKind::Tool, "mcp__a_b__read-file", ResolvedName{0, 0}},
      {ItemKind::Tool, "mcp__a_b__x", ResolvedName{0, 1}},
      {ItemKind::Tool, "mcp__a_b__x_2", ResolvedName{1, 0}},  // the unique name of b's tool
      {ItemKind::Tool, "mcp__docs__fetch__all", ResolvedName{2, 0}},
      {ItemKind::Tool, "mcp__docs__nosuch", ResolvedName{2, std::nullopt}},
      {ItemKind::Tool, "mcp__nosuch__x", std::nullopt},
      {ItemKind::Tool, "mcp__docs", std::nullopt},
      {ItemKind::Resource, "resource__docs__a_b", ResolvedName{2, 0}},
  };
  for (const auto& c : cases) {
    auto got = resolve_qualified_name(servers, c.kind, c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->server, c.want->server) << c.name;
      EXPECT_EQ(got->item, c.want->item) << c.name;
    }
  }
  // With the second separator present the name splits, even though the item is empty. "mcp__docs"
  // in the table above lacks it and gives nothing.
  auto split = split_qualified_name("mcp__docs__", kToolPrefix);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->server, "docs");
  EXPECT_EQ(split->item, "");
}

TEST(McpCatalog, PromptArgumentsBecomeAStringSchema) {
  // Only an argument marked true is listed as required; an unset flag counts like false. An empty
  // description is written out, but an absent one leaves no key. The properties come out sorted by
  // name, not in argument order.
  std::vector<McpPromptArgument> args{{"topic", "What to explain", true},
                                      {"level", std::nullopt, std::nullopt},
                                      {"note", "", false}};
  EXPECT_EQ(
      prompt_input_schema(args),
      R"({"properties":{"level":{"type":"string"},"note":{"description":"","type":"string"},)"
      R"("topic":{"description":"What to explain","type":"string"}},"required":["topic"],"type":"object"})");
  EXPECT_EQ(prompt_input_schema(std::vector<McpPromptArgument>{}),
            R"({"properties":{},"required":[],"type":"object"})");
  // No argument list at all gives the fixed empty schema, whereas an empty list above gives a
  // schema with an empty "required" array.
  EXPECT_EQ(prompt_input_schema(std::nullopt), kEmptyInputSchema);
}

TEST(McpContentText, AnswersBecomeOneText) {
  // Previews show at most 32 characters of the data. The 40-character string is cut and gets an
  // ellipsis; the 32-character one just fits and gets none.
  std::string data40(40, 'A');
  std::string data32(32, 'B');
  json content = json::array({
      {{"type", "text"}, {"text", "a"}},
      {{"type", "text"}, {"text", ""}},
      {{"type", "image"}, {"data", data40}, {"mimeType", "image/png"}},
      {{"type", "image"}, {"data", data32}, {"mimeType", "image/gif"}},
      {{"type", "audio"}, {"data", "x"}},
      {{"type", "resource"}, {"resource", {{"uri", "u1"}, {"text", "t"}}}},
      {{"type", "resource"}, {"resource", {{"uri", "u2"}, {"blob", "AA"}}}},
      {{"type", "resource_link"}, {"uri", "u3"}, {"name", "n"}},
  });
  // The empty text block adds no blank line between "a" and the first image. A blob without a MIME
  // type is reported as application/octet-stream.
  EXPECT_EQ(tool_result_text(content),
            "a\n[Image: image/png | base64 preview: " + std::string(32, 'A') +
                "…]\n[Image: image/gif | base64 preview: " + data32 +
                "]\n[Audio content — not renderable in text agent]\n[Resource: u1]\nt\n"
                "[Binary resource: u2 (application/octet-stream)]\n[Resource link: u3]");
  EXPECT_EQ(tool_result_text(json::array()), "");

  json messages = json::array({
      {{"role", "user"}, {"content", {{"type", "text"}, {"text", "hi"}}}},
      {{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "hello"}}}},
      {{"role", "user"}, {"content", {{"type", "text"}, {"text", ""}}}},
      {{"role", "assistant"},
       {"content", {{"type", "image"}, {"data", "x"}, {"mimeType", "image/png"}}}},
  });
  // Unlike a tool result, a prompt keeps the line of an empty message, since the role still
  // counts, and it names an image without a preview.
  EXPECT_EQ(prompt_result_text(messages),
            "User: hi\nAssistant: hello\nUser: \nAssistant: [Image: image/png]");

  json contents = json::array({{{"uri", "u1"}, {"text", "t"}}, {{"uri", "u2"}, {"blob", "AA"}}});
  EXPECT_EQ(
      resource_result_text(contents),
      "[Resource: u1]\nt\n[Binary resource: u2 (application/octet-stream) — binary content not "
      "renderable in text]");
}

TEST(McpContentText, PreviewsCutAtWholeCharacters) {
  // The "é" fills bytes 300 and 301, so a cut after 300 bytes would split it. The prefix steps
  // back to 299 bytes instead.
  std::string text = std::string(299, 'x') + "é" + "tail";
  EXPECT_EQ(utf8_prefix(text, 300), std::string(299, 'x'));
  EXPECT_EQ(utf8_prefix("short", 300), "short");
}

}  // namespace
}  // namespace kelmora::agent::mcp
