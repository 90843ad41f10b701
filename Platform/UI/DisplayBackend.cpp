// The display back end: each window is a real X11 window made through GTK 3, which is used only
// as the window and event source, for the menu bar of each standard window and for the HTML
// engine's pages over the web views. The window's own picture is copied into it on every draw;
// its input becomes events in the application's queue. The GLib main context is polled by the
// main run loop, in every mode.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "Backend.h"
#include "DrawingLibrary.h"
#include "GtkLibrary.h"
#include "NativeAccess.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/FilePanel.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/WebView.h"
#include "Platform/UI/Window.h"
#include "WebEngineLibrary.h"
#include "WindowAccess.h"

namespace Platform::UI {

namespace {

// Set once the toolkit is loaded, before the back end exists.
const GtkLibrary* gtk = nullptr;

// The GLib main context's descriptors and time-outs, waited on by our run loop.
class GlibSource : public RunLoopSource {
 public:
  explicit GlibSource(GMainContext* context) : context_(context) {}

  // First half of a GLib poll round: appends GLib's descriptors to fds and may shorten timeoutMs,
  // where a negative value means no limit. Dispatch does the second half and relies on polls_
  // still holding the same descriptors in the same order.
  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    prepared_ = true;
    // A GLib source is ready already, so the wait must not block.
    if (g_main_context_prepare(context_, &priority_)) timeoutMs = 0;
    gint glibTimeout = -1;
    gint count;
    // The query returns how many descriptors it has, which may be more than the array holds. With
    // an empty array and 3 descriptors the first call returns 3, the array grows to 3, and the
    // second call fills it.
    while ((count = g_main_context_query(context_, priority_, &glibTimeout, polls_.data(),
                                         static_cast<gint>(polls_.size()))) > static_cast<gint>(polls_.size())) {
      polls_.resize(count);
    }
    // Drops entries left from a longer earlier round, so that polls_ matches what is appended to
    // fds.
    polls_.resize(count);
    for (const GPollFD& p : polls_) fds.push_back(pollfd{p.fd, static_cast<short>(p.events), 0});
    // The shorter limit wins, and no limit counts as the longest: -1 with 50 gives 50, 200 with 50
    // gives 50, and 0 stays 0.
    if (glibTimeout >= 0) timeoutMs = timeoutMs < 0 ? glibTimeout : std::min(timeoutMs, glibTimeout);
  }

  // Results are matched by index, so fds must start at the first entry Prepare appended. Returns
  // true only when GLib had something to dispatch.
  bool Dispatch(const pollfd* fds, size_t count) override {
    if (!prepared_) return false;
    // One Prepare allows one Dispatch; a second would check GLib against the priority and
    // descriptors of a finished round.
    prepared_ = false;
    for (size_t i = 0; i < polls_.size() && i < count; ++i) polls_[i].revents = static_cast<gushort>(fds[i].revents);
    if (!g_main_context_check(context_, priority_, polls_.data(), static_cast<gint>(polls_.size()))) return false;
    g_main_context_dispatch(context_);
    return true;
  }

 private:
  GMainContext* context_;
  std::vector<GPollFD> polls_;
  gint priority_ = 0;
  bool prepared_ = false;
};

// Compares the address with the application's list without following it, so it can be asked about
// a window that is already gone.
bool Alive(Window* window) {
  const std::vector<Window*> windows = Application::Shared().Windows();
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Keeps only the modifier keys of the GDK state: Shift with Control and a held mouse button gives
// kModifierShift | kModifierControl. Super and Meta both count as the command key.
uint32_t Modifiers(guint state) {
  uint32_t modifiers = 0;
  if (state & GDK_SHIFT_MASK) modifiers |= kModifierShift;
  if (state & GDK_CONTROL_MASK) modifiers |= kModifierControl;
  if (state & GDK_MOD1_MASK) modifiers |= kModifierAlt;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) modifiers |= kModifierCommand;
  return modifiers;
}

// Named keys give the application's own key strings, other keys their Unicode character as UTF-8.
// A key without a character, such as Shift alone, gives an empty string, which OnKey takes as not
// ours.
std::string Characters(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return kKeyReturn;
    case GDK_KEY_Escape:
      return kKeyEscape;
    case GDK_KEY_Tab:
      return kKeyTab;
    case GDK_KEY_BackSpace:
      return kKeyBackspace;
    case GDK_KEY_Up:
      return kKeyUp;
    case GDK_KEY_Down:
      return kKeyDown;
    case GDK_KEY_Left:
      return kKeyLeft;
    case GDK_KEY_Right:
      return kKeyRight;
    default:
      break;
  }
  const gunichar c = gtk->gdk_keyval_to_unicode(keyval);
  if (c == 0) return {};
  // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed array supplies it.
  char utf8[8] = {};
  g_unichar_to_utf8(c, utf8);
  return utf8;
}

// Our events go through the queue; work that reaches into the application waits for the loop.
void PostToLoop(Window* window, std::function<void(Window&)> work) {
  // Only the address is captured, and it is checked again when the work runs, so work for a window
  // closed in the meantime is dropped.
  RunLoop::Main().Post([window, work = std::move(work)] {
    if (Application::IsInitialized() && Alive(window)) work(*window);
  });
}

class DisplayBackend;

// The engine's page: a widget in the window's fixed layer, kept over the web view's place.
class EnginePage : public NativeWebPage {
 public:
  // The back end, library, window, view and client are kept as references and must outlive the
  // page.
  EnginePage(DisplayBackend& backend, const WebEngineLibrary& web, Window& window, WebView& view, WebPageClient& client,
             GtkWidget* fixed);
  ~EnginePage() override;

  void Load(const std::string& url) override {
    finished_ = false;
    // With finished_ now false this hides the widget, so the old page does not stay up while the
    // new one loads.
    Follow();
    position_ = 0;
    web_.webkit_web_view_load_uri(Page(), url.c_str());
  }
  void ScrollToTop() override {
    // The script runs later in the engine, so the known result is stored now rather than waited
    // for.
    position_ = 0;
    Run("window.scrollTo(0, 0)");
  }
  // The distance is cut to whole pixels towards zero: 12.9 scrolls by 12, and 0.9 not at all.
  void ScrollBy(double dy) override { Run("window.scrollBy(0, " + std::to_string(static_cast<int>(dy)) + ")"); }
  // Returns the last figure received and asks for a fresh one, so a caller sees the new position
  // only on a later call. The const_cast is there because asking changes asking_.
  double VerticalScrollPosition() const override {
    const_cast<EnginePage*>(this)->AskPosition();
    return position_;
  }

  Window& GetWindow() const { return window_; }
  // Over the view's place, shown while the view and its window are.
  void Follow();

 private:
  // Travels with the question as the callback's data. The answer can arrive after the page is
  // destroyed; alive then tells OnPosition to leave page alone.
  struct Answer {
    std::weak_ptr<bool> alive;
    EnginePage* page;
  };

  WebKitWebView* Page() const { return reinterpret_cast<WebKitWebView*>(widget_); }
  // Passes no callback, so neither a result nor a script error comes back.
  void Run(const std::string& script) {
    web_.webkit_web_view_evaluate_javascript(Page(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // The figure comes back later; until the page has loaded it stays 0, so that nothing counts as
  // read before it was shown.
  void AskPosition() {
    // One question is out at a time, however often the position is read; OnPosition clears the
    // flag for the next.
    if (!finished_ || asking_) return;
    asking_ = true;
    // Gives the scrolled share of the height that does not fit: a 3000 pixel page in a 1000 pixel
    // view, scrolled by 500, gives 500 / 2000 = 0.25. A page that fits, or is at most one pixel
    // too tall, gives 1, as all of it is in view.
    static constexpr char kScript[] =
        "(function(){var e=document.scrollingElement||document.documentElement;"
        "var r=e.scrollHeight-window.innerHeight;return r<=1?1:Math.min(1,window.scrollY/r);})()";
    web_.webkit_web_view_evaluate_javascript(Page(), kScript, -1, nullptr, nullptr, nullptr, OnPosition,
                                            new Answer{alive_, this});
  }
  static void OnPosition(GObject* object, GAsyncResult* result, gpointer data);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean OnDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
  // TRUE keeps the engine's own context menu from opening.
  static gboolean OnContextMenu(GtkWidget*, gpointer, gpointer, gpointer) { return TRUE; }

  DisplayBackend& backend_;
  const WebEngineLibrary& web_;
  Window& window_;
  WebView& view_;
  WebPageClient& client_;
  GtkWidget* fixed_;
  GtkWidget* widget_;
  // The last place given to the widget, with the origin at the upper left; Follow moves the widget
  // only when this changes.
  Rect placed_;
  bool shown_ = false;
  // False from Load until the engine reports the end of the load. Meanwhile the widget stays
  // hidden and the position is not asked for.
  bool finished_ = false;
  bool asking_ = false;
  double position_ = 0;
  // The page is the only owner. Callbacks that may run after it is gone hold weak copies and test
  // them for expiry before using the page.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class DisplayBackend : public Backend {
 public:
  // The default context must already be acquired by this thread, as MakeDisplayBackend does, or
  // GLib would not let the source prepare and dispatch it.
  DisplayBackend() : source_(g_main_context_default()) {}
  ~DisplayBackend() override {
    // Destroying a top-level takes the widgets inside it along.
    for (auto& [window, native] : natives_) gtk->gtk_widget_destroy(native.top);
    for (auto& [kind, cursor] : cursors_) g_object_unref(cursor);
  }

  // The frame starts at 0, 0 and has the size of the primary monitor, or of the first one if none
  // is primary. Place and OnConfigure both turn y over with this height, so their results agree
  // only while they use the same figure.
  Rect ScreenFrame() const override {
    GdkDisplay* display = gtk->gdk_display_get_default();
    GdkMonitor* monitor = gtk->gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gtk->gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return Rect(0, 0, 1440, 900);
    GdkRectangle area;
    gtk->gdk_monitor_get_geometry(monitor, &area);
    return Rect(0, 0, area.width, area.height);
  }

  RunLoopSource* EventSource() override { return &source_; }

  void WindowCreated(Window& window) override {
    Native native;
    native.top = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
    native.box = gtk->gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    native.fixed = gtk->gtk_fixed_new();
    native.area = gtk->gtk_drawing_area_new();
    const bool borderless = (window.Style() & kWindowTitled) == 0;
    gtk->gtk_window_set_decorated(GtkCast<GtkWindow>(native.top), !borderless);
    // An untitled window acts like a pop-up: it has no taskbar entry and does not take the
    // keyboard from the window in use.
    if (borderless) {
      gtk->gtk_window_set_type_hint(GtkCast<GtkWindow>(native.top), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
      gtk->gtk_window_set_skip_taskbar_hint(GtkCast<GtkWindow>(native.top), TRUE);
      gtk->gtk_window_set_accept_focus(GtkCast<GtkWindow>(native.top), FALSE);
    }
    gtk->gtk_window_set_resizable(GtkCast<GtkWindow>(native.top), (window.Style() & kWindowResizable) != 0);
    // The menu bar (when the window has one) above the content; the engine's pages go over the
    // picture in the fixed layer.
    gtk->gtk_container_add(GtkCast<GtkContainer>(native.top), native.box);
    gtk->gtk_box_pack_start(GtkCast<GtkBox>(native.box), native.fixed, TRUE, TRUE, 0);
    gtk->gtk_fixed_put(GtkCast<GtkFixed>(native.fixed), native.area, 0, 0);
    // A drawing area receives no pointer input unless it asks for it.
    gtk->gtk_widget_add_events(native.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                           GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    Window* w = &window;
    // Pointer signals are taken from the area, so their coordinates start below the menu bar; keys
    // are taken from the top-level, where GTK delivers them first.
    g_signal_connect(native.area, "draw", G_CALLBACK(OnDraw), w);
    g_signal_connect(native.area, "button-press-event", G_CALLBACK(OnButton), w);
    g_signal_connect(native.area, "button-release-event", G_CALLBACK(OnButton), w);
    g_signal_connect(native.area, "motion-notify-event", G_CALLBACK(OnMotion), w);
    g_signal_connect(native.area, "scroll-event", G_CALLBACK(OnScroll), w);
    g_signal_connect(native.top, "key-press-event", G_CALLBACK(OnKey), w);
    g_signal_connect(native.top, "key-release-event", G_CALLBACK(OnKey), w);
    g_signal_connect(native.top, "delete-event", G_CALLBACK(OnDelete), w);
    // This handler gets the back end, not the window, because it needs the recorded frame and menu
    // height in natives_.
    g_signal_connect(native.top, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(native.top, "focus-in-event", G_CALLBACK(OnFocusIn), w);
    // The entry must be in the map before the three calls below: each looks the window up there
    // and does nothing if it is missing.
    natives_[w] = native;
    BuildMenuBar(window);
    Place(window);
    WindowTitleChanged(window);
  }

  void WindowDestroyed(Window& window) override {
    auto it = natives_.find(&window);
    if (it == natives_.end()) return;
    // The handlers hold the Window's address, so the widgets must go before the window does. An
    // engine page still in the fixed layer keeps its own reference to its widget.
    gtk->gtk_widget_destroy(it->second.top);
    // These entries point at widgets just destroyed; left in the list, they could be matched or
    // changed by the menu handlers.
    std::erase_if(menuEntries_, [&](const MenuEntry& entry) { return entry.window == &window; });
    natives_.erase(it);
  }

  void WindowShown(Window& window, bool makeKey) override {
    Native* native = Find(window);
    if (native == nullptr) return;
    // Size and position are requested before the window is mapped, so that they count for its
    // first appearance.
    Place(window);
    gtk->gtk_widget_show_all(native->top);
    FollowPages(window);
    if (makeKey) {
      gtk->gtk_window_present(GtkCast<GtkWindow>(native->top));
      gtk->gtk_widget_grab_focus(native->area);
    }
  }

  void WindowHidden(Window& window) override {
    if (Native* native = Find(window)) gtk->gtk_widget_hide(native->top);
  }

  void WindowFrameChanged(Window& window) override {
    Place(window);
    FollowPages(window);
  }

  void WindowTitleChanged(Window& window) override {
    if (Native* native = Find(window)) gtk->gtk_window_set_title(GtkCast<GtkWindow>(native->top), window.Title().c_str());
  }

  void WindowMiniaturized(Window& window, bool miniaturized) override {
    Native* native = Find(window);
    if (native == nullptr) return;
    miniaturized ? gtk->gtk_window_iconify(GtkCast<GtkWindow>(native->top)) : gtk->gtk_window_deiconify(GtkCast<GtkWindow>(native->top));
  }

  void WindowSheetChanged(Window& sheet, Window* parent) override {
    Native* native = Find(sheet);
    if (native == nullptr) return;
    Native* under = parent != nullptr ? Find(*parent) : nullptr;
    // A null parent, or one without widgets here, clears the relation and makes the sheet an
    // independent window again.
    gtk->gtk_window_set_transient_for(GtkCast<GtkWindow>(native->top), under != nullptr ? GtkCast<GtkWindow>(under->top) : nullptr);
  }

  void WindowDisplayed(Window& window, const Rect& r) override {
    Native* native = Find(window);
    if (native == nullptr) return;
    const double height = window.ContentSize().height;
    // r has its origin at the lower left, GTK at the upper left: in content 400 high, a part from
    // y 100 to 150 starts 400 - 150 = 250 below the top.
    gtk->gtk_widget_queue_draw_area(native->area, static_cast<int>(r.MinX()), static_cast<int>(height - r.MaxY()),
                               static_cast<int>(std::ceil(r.Width())), static_cast<int>(std::ceil(r.Height())));
    // A view shown, hidden or moved redraws its part: the pages follow their views.
    FollowPages(window);
  }

  void SetCursor(Window& window, Cursor cursor) override {
    Native* native = Find(window);
    // Mouse moves can ask for the same cursor again and again; only a change reaches GTK. A new
    // window counts as having the arrow.
    if (native == nullptr || native->cursor == cursor) return;
    GdkWindow* gdk = gtk->gtk_widget_get_window(native->area);
    // The area has no GdkWindow until it is realized. The request is not recorded then, so that a
    // later one is not taken for a repeat.
    if (gdk == nullptr) return;
    native->cursor = cursor;
    gtk->gdk_window_set_cursor(gdk, CursorFor(cursor));
  }

  void Beep() override { gtk->gdk_display_beep(gtk->gdk_display_get_default()); }

  void RequestAttention() override {
    for (auto& [window, native] : natives_) {
      // Hidden windows are left out. OnFocusIn clears the hint again when a window gets the focus.
      if (gtk->gtk_widget_get_visible(native.top)) gtk->gtk_window_set_urgency_hint(GtkCast<GtkWindow>(native.top), TRUE);
    }
  }

  void SetApplicationIcon(const Image* icon) override {
    if (icon == nullptr) return;
    cairo_surface_t* surface = ImageAccess::Surface(*icon);
    GdkPixbuf* pixbuf = gtk->gdk_pixbuf_get_from_surface(surface, 0, 0, icon->PixelWidth(), icon->PixelHeight());
    if (pixbuf == nullptr) return;
    // The default serves windows made later; the loop sets the icon on those that exist.
    gtk->gtk_window_set_default_icon(pixbuf);
    for (auto& [window, native] : natives_) gtk->gtk_window_set_icon(GtkCast<GtkWindow>(native.top), pixbuf);
    // GTK holds its own references to the picture, so the one from the conversion is given up.
    g_object_unref(pixbuf);
  }

  bool OpensURLs() const override { return true; }

  // Returns null when the view is in no window known here or the engine cannot be loaded; the view
  // then has only its own drawing of the text.
  std::unique_ptr<NativeWebPage> MakeWebPage(WebView& view, WebPageClient& client) override {
    Window* window = view.GetWindow();
    Native* native = window != nullptr ? Find(*window) : nullptr;
    if (native == nullptr) return nullptr;
    std::string why;
    const WebEngineLibrary* web = LoadWebEngineLibrary(&why);
    if (web == nullptr) {
      // Told once for this back end, not once for each view that wants a page.
      if (!engineMissingTold_) std::fprintf(stderr, "%s; pages are shown as their text\n", why.c_str());
      engineMissingTold_ = true;
      return nullptr;
    }
    auto page = std::make_unique<EnginePage>(*this, *web, *window, view, client, native->fixed);
    // The list does not own the page: the caller does, and the page's destructor takes it out
    // through Forget.
    pages_.push_back(page.get());
    page->Follow();
    return page;
  }

  void Forget(EnginePage* page) { std::erase(pages_, page); }

  void MainMenuChanged() override {
    // Outdates choices already posted by OnMenuActivate, whose item pointers may belong to the
    // menu being replaced.
    ++menuGeneration_;
    for (auto& [window, native] : natives_) BuildMenuBar(*window);
    // The bar may have come, gone or changed height, and Place counts that height into the
    // window's size and position.
    for (auto& [window, native] : natives_) Place(*window);
  }

  double MenuBarHeight(const Window& window) const override {
    // The map's keys are not const; the window is only looked up, not changed.
    auto it = natives_.find(const_cast<Window*>(&window));
    return it == natives_.end() ? 0 : it->second.menuHeight;
  }

  // Holds the caller until the dialog is answered, while the main run loop goes on in modal mode.
  // Returns kFilePanelOK with one path appended to chosen, or kFilePanelCancel with chosen left as
  // it was.
  std::optional<int> RunFileChooser(FilePanel& panel, const std::string& startFile,
                                    std::vector<std::string>* chosen) override {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (panel.GetKind() == FilePanel::Kind::Save) {
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
    } else if (auto* open = dynamic_cast<OpenPanel*>(&panel); open != nullptr && open->CanChooseDirectories() &&
                                                               !open->CanChooseFiles()) {
      // Reached only by a panel that takes directories and no files; one that takes both keeps the
      // plain open action.
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    const std::string accept = panel.Prompt().empty() ? (action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open")
                                                      : panel.Prompt();
    // It belongs to the window the user was in, above it, and takes all input while it is open.
    Window* owner = Application::Shared().KeyWindow();
    Native* parent = owner != nullptr ? Find(*owner) : nullptr;
    GtkWidget* dialog = gtk->gtk_file_chooser_dialog_new(
        panel.Title().c_str(), parent != nullptr ? GtkCast<GtkWindow>(parent->top) : nullptr, action, "Cancel",
        GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk->gtk_window_set_modal(GtkCast<GtkWindow>(dialog), TRUE);
    GtkFileChooser* chooser = GtkCast<GtkFileChooser>(dialog);
    gtk->gtk_file_chooser_set_create_folders(chooser, panel.CanCreateDirectories());
    gtk->gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!panel.Directory().empty()) gtk->gtk_file_chooser_set_current_folder(chooser, panel.Directory().c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !startFile.empty()) {
      gtk->gtk_file_chooser_set_current_name(chooser, startFile.c_str());
    }
    int response = GTK_RESPONSE_NONE;
    // The handler writes into this call's own variable, so the dialog must be destroyed before the
    // function returns, as it is below.
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &response);
    // Escape or the close box answers Cancel (the response above); the dialog stays ours to end.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(KeepOnDelete), nullptr);
    gtk->gtk_widget_show_all(dialog);
    // If the application starts terminating, the wait ends with no response, and the result is
    // Cancel.
    RunLoop::Main().RunUntil([&] { return response != GTK_RESPONSE_NONE || Application::Shared().IsTerminating(); },
                             RunLoop::kNoLimit, RunLoopMode::ModalPanel);
    int answer = kFilePanelCancel;
    if (response == GTK_RESPONSE_ACCEPT) {
      // GTK gives null for a choice that has no local path, and that also ends as Cancel. The
      // returned string is ours to free.
      if (gchar* name = gtk->gtk_file_chooser_get_filename(chooser)) {
        chosen->push_back(name);
        g_free(name);
        answer = kFilePanelOK;
      }
    }
    gtk->gtk_widget_destroy(dialog);
    return answer;
  }

 private:
  // Plain pointers to one window's widgets. GTK owns them through the top-level, so they are good
  // only until it is destroyed.
  struct Native {
    GtkWidget* top = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menuBar = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* area = nullptr;
    // 0 without a menu bar. Place adds it above the content, and OnConfigure takes it off again.
    int menuHeight = 0;
    Cursor cursor = Cursor::Arrow;
    Rect placed;  // what we last asked the window system for, in its coordinates
  };
  // A menu item drawn in a window's menu bar.
  struct MenuEntry {
    Window* window;
    GtkWidget* widget;
    GtkWidget* menu;  // the menu it is in
    MenuItem* item;
    std::string title;  // as drawn
    // The state the widget has now, so that OnMenuShow calls GTK only for a change. New GTK items
    // are sensitive, hence true.
    bool enabled = true;
  };

  void FollowPages(Window& window) {
    for (EnginePage* page : pages_) {
      if (&page->GetWindow() == &window) page->Follow();
    }
  }

  // Standard titled windows show the application's menus in a menu bar of their own (there is no
  // global menu bar); panels and sheets show none.
  void BuildMenuBar(Window& window) {
    Native* native = Find(window);
    if (native == nullptr) return;
    // The old bar, its height and its entries are all cleared before the test below, so that an
    // early return leaves the window consistently without a bar.
    if (native->menuBar != nullptr) gtk->gtk_widget_destroy(native->menuBar);
    native->menuBar = nullptr;
    native->menuHeight = 0;
    std::erase_if(menuEntries_, [&](const MenuEntry& entry) { return entry.window == &window; });
    Menu* main = Application::Shared().MainMenu();
    if (main == nullptr || main->Count() == 0 || (window.Style() & kWindowTitled) == 0 || window.IsPanel()) return;
    native->menuBar = gtk->gtk_menu_bar_new();
    for (size_t i = 0; i < main->Count(); ++i) {
      MenuItem* top = main->ItemAt(i);
      GtkWidget* widget = gtk->gtk_menu_item_new_with_label(top->Title().c_str());
      gtk->gtk_menu_shell_append(GtkCast<GtkMenuShell>(native->menuBar), widget);
      // Items in the bar itself get no MenuEntry, so their titles are read only when the bar is
      // built; those inside the menus are refreshed on opening.
      if (top->Submenu() != nullptr) AddSubmenu(window, widget, *top->Submenu());
    }
    gtk->gtk_box_pack_start(GtkCast<GtkBox>(native->box), native->menuBar, FALSE, FALSE, 0);
    // Packing puts the bar after the fixed layer, which WindowCreated added first; it has to be
    // moved to the top.
    gtk->gtk_box_reorder_child(GtkCast<GtkBox>(native->box), native->menuBar, 0);
    gtk->gtk_widget_show_all(native->menuBar);
    // Place needs the height before GTK has laid the bar out, so the preferred height is asked
    // for.
    gint minimum = 0, natural = 0;
    gtk->gtk_widget_get_preferred_height(native->menuBar, &minimum, &natural);
    native->menuHeight = std::max(minimum, natural);
  }

  void AddSubmenu(Window& window, GtkWidget* holder, Menu& menu) {
    GtkWidget* list = gtk->gtk_menu_new();
    gtk->gtk_menu_item_set_submenu(GtkCast<GtkMenuItem>(holder), list);
    // Titles and enabling are read again each time the menu opens.
    g_signal_connect(list, "show", G_CALLBACK(OnMenuShow), this);
    for (size_t i = 0; i < menu.Count(); ++i) {
      MenuItem* item = menu.ItemAt(i);
      GtkWidget* widget = gtk->gtk_menu_item_new_with_label(item->Title().c_str());
      gtk->gtk_menu_shell_append(GtkCast<GtkMenuShell>(list), widget);
      menuEntries_.push_back(MenuEntry{&window, widget, list, item, item->Title()});
      const std::string& key = item->KeyEquivalent();
      // Only one-byte keys are drawn. A capital letter stands for Shift: "s" shows as Ctrl+S, "S"
      // as Ctrl+Shift+S.
      if (key.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(key[0]);
        const bool shifted = c >= 'A' && c <= 'Z';
        const guint keyval = gtk->gdk_unicode_to_keyval(shifted ? c - 'A' + 'a' : c);
        // This only draws the shortcut beside the title. It registers no accelerator with GTK; the
        // keystroke itself arrives through OnKey.
        gtk->gtk_accel_label_set_accel(GtkCast<GtkAccelLabel>(gtk->gtk_bin_get_child(GtkCast<GtkBin>(widget))), keyval,
                                       static_cast<GdkModifierType>(GDK_CONTROL_MASK | (shifted ? GDK_SHIFT_MASK : 0)));
      }
      // An item with a submenu only opens it; the others report their choice.
      if (item->Submenu() != nullptr) {
        AddSubmenu(window, widget, *item->Submenu());
      } else {
        g_signal_connect(widget, "activate", G_CALLBACK(OnMenuActivate), this);
      }
    }
  }

  static void OnMenuShow(GtkWidget* list, gpointer data) {
    auto* self = static_cast<DisplayBackend*>(data);
    for (MenuEntry& entry : self->menuEntries_) {
      // The list holds the entries of every window's bar, so those of the menu now opening are
      // picked out by its widget.
      if (entry.menu != list) continue;
      if (entry.item->Title() != entry.title) {
        entry.title = entry.item->Title();
        gtk->gtk_menu_item_set_label(GtkCast<GtkMenuItem>(entry.widget), entry.title.c_str());
      }
      // An item with a submenu is enabled while that submenu has items; for others the application
      // decides.
      const bool enabled = entry.item->Submenu() != nullptr ? entry.item->Submenu()->Count() > 0
                                                            : Application::Shared().ValidateMenuItem(*entry.item);
      if (enabled != entry.enabled) {
        entry.enabled = enabled;
        gtk->gtk_widget_set_sensitive(entry.widget, enabled);
      }
    }
  }

  static void OnMenuActivate(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<DisplayBackend*>(data);
    for (const MenuEntry& entry : self->menuEntries_) {
      if (entry.widget != widget) continue;
      const unsigned generation = self->menuGeneration_;
      // Copied out of the entry, because the list may be rebuilt before the posted work runs.
      MenuItem* item = entry.item;
      // The item acts on the key window: the window whose menu bar was used becomes it.
      PostToLoop(entry.window, [self, generation, item](Window& window) {
        // The main menu has changed since the choice, so item may no longer exist; the choice is
        // dropped before it is touched.
        if (generation != self->menuGeneration_) return;
        if (!Application::Shared().IsWindowBlocked(&window)) window.MakeKeyWindow();
        item->Perform();
      });
      return;
    }
  }

  // Returns null for a window without widgets here. A std::map keeps its entries in place, so the
  // pointer stays good while other windows come and go.
  Native* Find(Window& window) {
    auto it = natives_.find(&window);
    return it == natives_.end() ? nullptr : &it->second;
  }

  // Window frames are kept with the origin at the screen's lower-left corner; X11's is upper-left.
  void Place(Window& window) {
    Native* native = Find(window);
    if (native == nullptr) return;
    const Rect content = window.ContentRect();
    const double screen = ScreenFrame().Height();
    // The menu bar sits above the content rectangle, as a title bar does.
    const int bar = native->menuHeight;
    gtk->gtk_widget_set_size_request(native->area, static_cast<int>(content.Width()), static_cast<int>(content.Height()));
    gtk->gtk_window_resize(GtkCast<GtkWindow>(native->top), static_cast<int>(content.Width()),
                           static_cast<int>(content.Height()) + bar);
    // On a screen 900 high, content from y 200 to 600 with a 25 pixel bar puts the top at 900 -
    // 600 - 25 = 275, and the window is 400 + 25 = 425 high.
    gtk->gtk_window_move(GtkCast<GtkWindow>(native->top), static_cast<int>(content.MinX()),
                         static_cast<int>(screen - content.MaxY()) - bar);
    native->placed = Rect(content.MinX(), screen - content.MaxY() - bar, content.Width(), content.Height() + bar);
  }

  // Makes each cursor on first use and keeps it until the back end is destroyed. Kinds other than
  // the pointing hand and the I-beam get the default one.
  GdkCursor* CursorFor(Cursor cursor) {
    auto it = cursors_.find(cursor);
    if (it != cursors_.end()) return it->second;
    const char* name = cursor == Cursor::PointingHand ? "pointer" : cursor == Cursor::IBeam ? "text" : "default";
    GdkCursor* made = gtk->gdk_cursor_new_from_name(gtk->gdk_display_get_default(), name);
    cursors_[cursor] = made;
    return made;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Without a picture nothing is painted. TRUE ends the handling of the draw signal here.
    if (cairo_surface_t* surface = WindowAccess::Surface(*window)) {
      Drawing().cairo_set_source_surface(cr, surface, 0, 0);
      Drawing().cairo_paint(cr);
    }
    return TRUE;
  }

  // Turns GTK's downward y into the window's upward one: 30 below the top of content 400 high
  // becomes y 370.
  static Point Location(Window* window, double x, double y) { return Point{x, window->ContentSize().height - y}; }

  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Only the first button counts. GDK reports a double click as an extra event besides the
    // ordinary presses; dropping it leaves one MouseDown for each press.
    if (e->button != 1 || (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)) return TRUE;
    const EventType type = e->type == GDK_BUTTON_PRESS ? EventType::MouseDown : EventType::MouseUp;
    Application::Shared().PostEvent(Event::Mouse(type, window, Location(window, e->x, e->y), Modifiers(e->state)));
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // The state tells whether the first button is held, which makes the motion a drag.
    const EventType type = (e->state & GDK_BUTTON1_MASK) != 0 ? EventType::MouseDragged : EventType::MouseMoved;
    Application::Shared().PostEvent(Event::Mouse(type, window, Location(window, e->x, e->y), Modifiers(e->state)));
    return TRUE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* window = static_cast<Window*>(data);
    double lines = 0;
    if (e->direction == GDK_SCROLL_UP) lines = 1;
    if (e->direction == GDK_SCROLL_DOWN) lines = -1;
    // delta_y grows downwards while lines grows upwards, so the sign is turned: 1.5 gives -1.5.
    // Sideways scrolling leaves lines at 0 and posts nothing.
    if (e->direction == GDK_SCROLL_SMOOTH) lines = -e->delta_y;
    if (lines != 0) Application::Shared().PostEvent(Event::Scroll(window, Location(window, e->x, e->y), lines));
    return TRUE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::string characters = Characters(e->keyval);
    // FALSE lets GTK handle keys that have no text here, such as the function keys.
    if (characters.empty()) return FALSE;
    const EventType type = e->type == GDK_KEY_PRESS ? EventType::KeyDown : EventType::KeyUp;
    Application::Shared().PostEvent(Event::Key(type, window, std::move(characters), Modifiers(e->state)));
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The close box asks; the window decides (and stays open unless it closes itself).
    Application::Shared().PostEvent(Event::Close(static_cast<Window*>(data)));
    // TRUE stops GTK's default answer, which would destroy the widgets while natives_ still points
    // at them.
    return TRUE;
  }

  static gboolean OnConfigure(GtkWidget* top, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<DisplayBackend*>(data);
    Window* window = nullptr;
    for (auto& [w, native] : self->natives_) {
      if (native.top == top) window = w;
    }
    // The top-level may not be in the map, for instance before WindowCreated has stored it.
    if (window == nullptr) return FALSE;
    const Rect placed = self->natives_[window].placed;
    const Rect now(e->x, e->y, e->width, e->height);
    if (now == placed) return FALSE;  // our own request coming back
    const double screen = self->ScreenFrame().Height();
    const int bar = self->natives_[window].menuHeight;
    // The reverse of Place: on a screen 900 high, a window at 275 that is 425 high with a 25 pixel
    // bar gives content from 900 - 275 - 425 = 200, 400 high. The maximum keeps a window shorter
    // than its bar from getting a negative height.
    const Rect content(e->x, screen - e->y - e->height, e->width, std::max(0, e->height - bar));
    // Recorded at once, not in the posted work, so that the same event coming again is not
    // reported twice.
    self->natives_[window].placed = now;
    PostToLoop(window, [content](Window& w) { WindowAccess::MovedByWindowSystem(w, content); });
    // FALSE lets GTK go on with the event and lay the widgets out at the new size.
    return FALSE;
  }

  static gboolean OnFocusIn(GtkWidget* top, GdkEvent*, gpointer data) {
    // Getting the focus ends what RequestAttention asked for.
    gtk->gtk_window_set_urgency_hint(GtkCast<GtkWindow>(top), FALSE);
    PostToLoop(static_cast<Window*>(data), [](Window&) { Application::Shared().Activate(); });
    return FALSE;
  }

  static gboolean KeepOnDelete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

  // Every response except Accept becomes Cancel, so no response can look like the
  // GTK_RESPONSE_NONE that RunFileChooser waits on.
  static void OnResponse(GtkDialog*, gint response, gpointer data) {
    *static_cast<int*>(data) = response == GTK_RESPONSE_ACCEPT ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
  }

  // EventSource gives out this member's address, so the back end must live as long as a run loop
  // uses it.
  GlibSource source_;
  std::map<Window*, Native> natives_;
  std::map<Cursor, GdkCursor*> cursors_;
  std::vector<EnginePage*> pages_;
  std::vector<MenuEntry> menuEntries_;
  unsigned menuGeneration_ = 0;
  bool engineMissingTold_ = false;
};

EnginePage::EnginePage(DisplayBackend& backend, const WebEngineLibrary& web, Window& window, WebView& view,
                       WebPageClient& client, GtkWidget* fixed)
    : backend_(backend), web_(web), window_(window), view_(view), client_(client), fixed_(fixed),
      widget_(web.webkit_web_view_new()) {
  // A new widget has a floating reference. Taking it over keeps the widget valid for this page
  // even if the window's widgets are destroyed first.
  g_object_ref_sink(widget_);
  g_signal_connect(widget_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(widget_, "decide-policy", G_CALLBACK(OnDecide), this);
  g_signal_connect(widget_, "context-menu", G_CALLBACK(OnContextMenu), this);
  // Put in after the drawing area, so it lies over the picture. Follow gives it its real place and
  // size.
  gtk->gtk_fixed_put(GtkCast<GtkFixed>(fixed_), widget_, 0, 0);
}

EnginePage::~EnginePage() {
  *alive_ = false;
  // From here on the back end no longer calls Follow on this page.
  backend_.Forget(this);
  // The handlers carry this page's address and must be gone before the widget is destroyed, which
  // may still send signals.
  g_signal_handlers_disconnect_by_data(widget_, this);
  gtk->gtk_widget_destroy(widget_);
  g_object_unref(widget_);
}

void EnginePage::Follow() {
  // The view's bounds in window coordinates, brought to whole pixels because GTK places widgets by
  // integers.
  const Rect r = view_.ConvertRectTo(view_.Bounds(), nullptr).Integral();
  const double height = window_.ContentSize().height;
  // Turned over for GTK: a view from y 100 to 300 in content 500 high starts 500 - 300 = 200 below
  // the top.
  const Rect place(r.MinX(), height - r.MaxY(), r.Width(), r.Height());
  // Until the engine has the page, the view's own drawing of its text shows through.
  const bool shown = finished_ && window_.IsVisible() && !view_.IsHiddenOrHasHiddenAncestor() && !place.IsEmpty();
  // Done for a hidden page too, so that it is in place when it is shown.
  if (place != placed_) {
    placed_ = place;
    gtk->gtk_fixed_move(GtkCast<GtkFixed>(fixed_), widget_, static_cast<int>(place.MinX()), static_cast<int>(place.MinY()));
    gtk->gtk_widget_set_size_request(widget_, static_cast<int>(place.Width()), static_cast<int>(place.Height()));
  }
  if (shown != shown_) {
    shown_ = shown;
    shown ? gtk->gtk_widget_show(widget_) : gtk->gtk_widget_hide(widget_);
  }
}

void EnginePage::OnPosition(GObject* object, GAsyncResult* result, gpointer data) {
  // Takes back what AskPosition allocated, so it is freed on every way out.
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  // The library is asked for again because the page, and with it web_, may be gone.
  const WebEngineLibrary* web = LoadWebEngineLibrary(nullptr);
  GError* error = nullptr;
  JSCValue* value = web->webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(object), result, &error);
  if (error != nullptr) g_error_free(error);
  if (!answer->alive.expired()) {
    // Cleared after a failed script too, or the position would never be asked for again. A failure
    // keeps the last figure.
    answer->page->asking_ = false;
    if (value != nullptr) answer->page->position_ = std::clamp(web->jsc_value_to_double(value), 0.0, 1.0);
  }
  if (value != nullptr) g_object_unref(value);
}

void EnginePage::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The engine reports this at the end of a failed load as well, so its error page is shown too.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* page = static_cast<EnginePage*>(data);
  page->finished_ = true;
  page->Follow();
}

// Loads the view asked for go ahead; a link followed asks the view's delegate, later, from the run
// loop; a link that wants a new window is handed to the delegate and goes nowhere.
gboolean EnginePage::OnDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // A response decision carries no navigation action, so it must leave before the cast below;
  // FALSE gives it the engine's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* page = static_cast<EnginePage*>(data);
  const WebEngineLibrary& web = page->web_;
  WebKitNavigationAction* action =
      web.webkit_navigation_policy_decision_get_navigation_action(reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
  const char* uri = web.webkit_uri_request_get_uri(web.webkit_navigation_action_get_request(action));
  // Copied, because the text belongs to the request and the posted work runs after this handler
  // has returned.
  const std::string url = uri != nullptr ? uri : "";
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const WebKitNavigationType kind = web.webkit_navigation_action_get_navigation_type(action);
  // Of the navigations in the same window, only clicked links and submitted forms go on to be
  // asked about.
  if (!newWindow && kind != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && kind != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) return FALSE;
  if (newWindow) web.webkit_policy_decision_ignore(decision);
  // The reference lets the decision be answered after this handler returns; the posted work gives
  // it up.
  if (!newWindow) g_object_ref(decision);
  std::weak_ptr<bool> alive = page->alive_;
  PostToLoop(&page->window_, [page, alive, decision, newWindow, url](Window&) {
    if (newWindow) {
      if (!alive.expired()) page->client_.PageWantsNewWindow(url);
      return;
    }
    const WebEngineLibrary* engine = LoadWebEngineLibrary(nullptr);
    // The expiry test comes first, so that the client of a destroyed page is not called; the
    // navigation is then refused.
    const bool go = !alive.expired() && page->client_.PageShouldNavigate(url);
    go ? engine->webkit_policy_decision_use(decision) : engine->webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  });
  // TRUE tells the engine that the decision is answered here, now or later.
  return TRUE;
}

}  // namespace

// Returns null on failure. The order matters: the library is loaded first, X11 is chosen before
// the toolkit starts, and the main context is taken before the back end builds its source on it.
std::unique_ptr<Backend> MakeDisplayBackend(std::string* error) {
  // The accessibility bridge would start a bus connection and threads of its own; nothing here
  // needs it.
  setenv("NO_AT_BRIDGE", "1", 0);
  gtk = LoadGtkLibrary(error);
  if (gtk == nullptr) return nullptr;
  // Takes effect only before gtk_init_check opens the display; it keeps GTK from choosing Wayland.
  gtk->gdk_set_allowed_backends("x11");
  if (!gtk->gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (error != nullptr) {
      *error = std::string("cannot open the display \"") + (display != nullptr ? display : "") + "\"";
    }
    return nullptr;
  }
  // GLib lets only the owning thread prepare and dispatch a context, so this must run on the
  // thread that runs the main loop.
  if (!g_main_context_acquire(g_main_context_default())) {
    if (error != nullptr) *error = "the window system's main context belongs to another thread";
    return nullptr;
  }
  return std::make_unique<DisplayBackend>();
}

}  // namespace Platform::UI
