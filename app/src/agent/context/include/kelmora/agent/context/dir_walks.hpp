#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kelmora::agent::context {

// Entries of a folder in the byte order of their names.
bool compare_entry_names(const std::filesystem::directory_entry& a,
                         const std::filesystem::directory_entry& b);

// A shallow indented tree: three levels, 400 lines, bulky and hidden folders left out; a
// folder a link leads to outside `root`, or one already listed, is named but not entered.
void file_tree_walk(const std::filesystem::path& root, const std::filesystem::path& folder,
                    int depth, std::vector<std::string>& lines, std::size_t& count);
std::string format_file_tree(const std::filesystem::path& folder);

}  // namespace kelmora::agent::context
