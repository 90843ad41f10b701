/*
 * Hands the content rectangle, style and kind to the base window unchanged.
 */
#include "Views/CustomWindow.h"

CustomWindow::CustomWindow(const Platform::UI::Rect& contentRect, uint32_t style, Platform::UI::WindowKind kind)
    : Window(contentRect, style, kind) {}
