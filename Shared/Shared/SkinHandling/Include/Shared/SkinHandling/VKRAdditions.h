// The skin archive's files as the interface uses them: bytes and pictures, looked up in the
// current skin locale (SkinResMng::LoadLocalizedResource). Every skinned picture of the widget kit
// and of the applications' windows comes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Image.h"

namespace VKRAdditions {

// A copy of the resource's bytes; nothing when it is missing.
std::optional<std::vector<uint8_t>> qvdataWithContentsOfFile(const std::string& name);
// The resource decoded as a picture; null when it is missing or no picture. fromVKR has no effect.
Platform::UI::ImageRef imageNamed(const std::string& name, bool fromVKR = true);

}  // namespace VKRAdditions
