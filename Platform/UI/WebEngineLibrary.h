// The HTML engine's functions, taken from its library the first time a page is shown in a real
// window, as the window toolkit's are: a run that shows no page never maps the engine. Its
// objects are cast plainly, as the toolkit's are.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace Platform::UI {

#define QV_WEB_ENGINE_FUNCTIONS(X)                                                                   \
  X(webkit_web_view_new) X(webkit_web_view_load_uri) X(webkit_web_view_evaluate_javascript)          \
  X(webkit_web_view_evaluate_javascript_finish) X(webkit_policy_decision_ignore)                     \
  X(webkit_policy_decision_use) X(webkit_navigation_policy_decision_get_navigation_action)           \
  X(webkit_navigation_action_get_request) X(webkit_navigation_action_get_navigation_type)            \
  X(webkit_uri_request_get_uri) X(jsc_value_to_double)

struct WebEngineLibrary {
#define QV_WEB_ENGINE_POINTER(name) decltype(&::name) name = nullptr;
  QV_WEB_ENGINE_FUNCTIONS(QV_WEB_ENGINE_POINTER)
#undef QV_WEB_ENGINE_POINTER
};

// Loaded once for the process on the first call, never unloaded; null, with the reason in *error,
// when the library or one of its functions is missing.
const WebEngineLibrary* LoadWebEngineLibrary(std::string* error);

}  // namespace Platform::UI
