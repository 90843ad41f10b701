/*
 * Rebuilds a button's title as attributed text carrying only its font and the new colour, then
 * refits it.
 */
#include "Shared/Controls/ChangeTextColor.h"

void changeTextColor(Platform::UI::Button& button, const Platform::UI::Color& color) {
  Platform::UI::TextAttributes attributes;
  attributes.font = button.GetFont();
  attributes.color = color;
  button.SetAttributedTitle(Platform::UI::AttributedString(button.Title(), attributes));
  button.SizeToFit();
}
