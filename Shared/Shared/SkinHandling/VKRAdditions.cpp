/*
 * Turns skin archive files into byte vectors and pictures. Passing code 0 selects the current
 * locale, and imageNamed decodes what qvdataWithContentsOfFile returns.
 */
#include "Shared/SkinHandling/VKRAdditions.h"

#include "Shared/SkinHandling/SkinResMng.h"

namespace VKRAdditions {

std::optional<std::vector<uint8_t>> qvdataWithContentsOfFile(const std::string& name) {
  uint32_t size = 0;
  uint8_t* data = SkinResMng::LoadLocalizedResource(name.c_str(), 0, &size);
  if (data == nullptr) return std::nullopt;
  // The vector takes its own copy first, because the archive's block is released on the next line.
  std::vector<uint8_t> copy(data, data + size);
  SkinResMng::FreeResource(data);
  return copy;
}

Platform::UI::ImageRef imageNamed(const std::string& name, bool /*fromVKR*/) {
  const std::optional<std::vector<uint8_t>> data = qvdataWithContentsOfFile(name);
  if (!data) return nullptr;
  return Platform::UI::Image::FromData(data->data(), data->size());
}

}  // namespace VKRAdditions
