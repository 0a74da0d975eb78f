// Grouping positions by a number per position, with one array for all of them.
#pragma once

#include <cstddef>
#include <vector>

namespace kv {

// The positions 0 ... count - 1 grouped by their group numbers (group_of(i) < groups): group g
// holds members[starts[g]] ... members[starts[g + 1] - 1], in ascending order. A large walk that
// files each item under a group keeps one number per item and groups them once at the end, rather
// than growing a list per group: two arrays instead of many scattered blocks.
template <typename Position, typename GroupOf>
std::vector<Position> group_positions(std::size_t count, std::size_t groups, GroupOf group_of,
                                      std::vector<std::size_t>& starts) {
    starts.assign(groups + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++starts[static_cast<std::size_t>(group_of(i)) + 1];
    for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    std::vector<Position> members(count);
    for (std::size_t i = 0; i < count; ++i) members[next[static_cast<std::size_t>(group_of(i))]++] = static_cast<Position>(i);
    return members;
}

}  // namespace kv
