// Standard containers over the core allocator, for the core library's own use.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quorvane/Sys/Allocator_STL.h"

namespace Quorvane::STL {

// Fixes the allocator argument of the standard containers to Memory::AllocSTL, so their storage
// comes from the core allocator; it holds no state, so containers of one type can exchange storage
// freely.
template <typename T>
using Vector = std::vector<T, Memory::AllocSTL<T>>;
template <typename T>
using Deque = std::deque<T, Memory::AllocSTL<T>>;
using String = std::basic_string<char, std::char_traits<char>, Memory::AllocSTL<char>>;
// The allocator must name the map's own element type, whose key is const.
template <typename K, typename V, typename Less = std::less<K>>
using Map = std::map<K, V, Less, Memory::AllocSTL<std::pair<const K, V>>>;
template <typename K, typename Less = std::less<K>>
using Set = std::set<K, Less, Memory::AllocSTL<K>>;
template <typename K, typename V, typename H = std::hash<K>, typename E = std::equal_to<K>>
using UnorderedMap = std::unordered_map<K, V, H, E, Memory::AllocSTL<std::pair<const K, V>>>;

}  // namespace Quorvane::STL
