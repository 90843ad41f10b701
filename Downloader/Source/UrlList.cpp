// URL lists of response files and tracker replies: "|"-separated URLs, where a host written as
// dotted digits may hold one bracketed range of numbers ("10.0.0.[1-3,7]") that stands for one
// server per number. Ranges come from outside, so the whole list stops at kMaxExpandedUrls.
#include <cstdlib>

#include "Downloader/ResponseInfo.h"
#include "Downloader/TextUtil.h"

namespace Downloader {

namespace {

using Quorvane::STL::String;

// The searches of a range start at the host's second character.
constexpr size_t kSearchStart = 8;

bool IsDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

int32_t RangeNumber(const String& text) { return static_cast<int32_t>(std::atoll(text.c_str())); }

// Whether the item expands; L, R and S are the positions of "[", "]" and the path's "/".
bool FindRange(std::string_view item, size_t* open, size_t* close, size_t* slash) {
  if (item.substr(0, 7) != "http://" || item.size() <= kSearchStart || !IsDigitOrDot(item[kSearchStart])) return false;
  const size_t s = item.find('/', kSearchStart);
  const size_t l = item.find('[', kSearchStart);
  const size_t r = item.find(']', kSearchStart);
  if (s == std::string_view::npos || l == std::string_view::npos || r == std::string_view::npos) return false;
  if (!(l < s && r < s && r > l)) return false;
  size_t first = kSearchStart;
  while (first < item.size() && IsDigitOrDot(item[first])) ++first;
  if (first != l) return false;
  *open = l;
  *close = r;
  *slash = s;
  return true;
}

}  // namespace

Quorvane::STL::Vector<String> ExpandUrlList(std::string_view text) {
  Quorvane::STL::Vector<String> urls;
  for (const String& item : SplitString(text, '|')) {
    if (urls.size() >= kMaxExpandedUrls) break;
    size_t open = 0, close = 0, slash = 0;
    if (!FindRange(item, &open, &close, &slash)) {
      urls.push_back(item);
      continue;
    }
    const std::string_view view(item);
    const std::string_view prefix = view.substr(0, open);
    const std::string_view suffix = view.substr(slash);
    for (const String& part : SplitString(view.substr(open + 1, close - open - 1), ',')) {
      const TextList pieces = SplitString(part, '-');
      const int64_t first = RangeNumber(pieces[0]);
      const int64_t last = pieces.size() == 2 ? RangeNumber(pieces[1]) : first;
      for (int64_t i = first; i <= last && urls.size() < kMaxExpandedUrls; ++i) {
        String url(prefix);
        url.append(Int64ToString(i));
        url.append(suffix);
        urls.push_back(std::move(url));
      }
    }
  }
  return urls;
}

}  // namespace Downloader
