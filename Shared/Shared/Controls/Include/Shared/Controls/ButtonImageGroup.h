// Four pictures of a picture button, owned by whoever made the group.
#pragma once

#include "Platform/UI/Image.h"

struct ButtonImageGroup {
  Platform::UI::ImageRef normal;
  Platform::UI::ImageRef rollover;
  Platform::UI::ImageRef clicked;
  Platform::UI::ImageRef disabled;
};
