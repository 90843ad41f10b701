// Recolours the title of any button: the same text in the colour and the button's font, then the
// button fits itself to it.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/Color.h"

void changeTextColor(Platform::UI::Button& button, const Platform::UI::Color& color);
