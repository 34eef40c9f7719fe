// Showing toolkit windows on the desktop with GTK 3.
//
// GTK runs on one thread: the thread that creates the first toolkit window while a display is there
// (DISPLAY or WAYLAND_DISPLAY set, VESK_HEADLESS unset). Each top-level toolkit window of that thread gets
// an undecorated GTK window at the window's place and size, painting the window's picture; windows of
// other threads stay headless. Nothing here touches GTK from any other thread: other threads reach a
// shown window only by posting to it, and every function below that uses GTK first checks that it runs
// on the GTK thread.
//
// Desktop input becomes the window messages automation sends (posted to the window, so they are handled
// in order by its message loop); the window's changes of place, size, visibility and state come back
// here through the toolkit's message handling (DisplayMessage, WM_MOVE, WM_SIZE, WM_ENABLE). The thread's
// waits in the message runtime dispatch GLib's main context (GlibWaiter), so one loop serves both.
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/DisplayHost.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Tray.h"
#include "platform/winapi/TrayBalloons.h"
#include "platform/winapi/WindowGeometry.h"

// Last: Xlib's macros (None, Status...) would rename what the headers above declare.
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

namespace DuiLib::detail {

namespace {

// Mouse key bits of the mouse messages' wParam, and one notch of the wheel.
constexpr WPARAM kLeftButton = 0x0001;
constexpr WPARAM kRightButton = 0x0002;
constexpr WPARAM kShiftKey = 0x0004;
constexpr WPARAM kControlKey = 0x0008;
constexpr int kWheelDelta = 120;

}  // namespace

// Desktop key values (GDK keyvals, which are X keysyms) with a virtual key, besides the letters, digits and
// function keys. A virtual key's first entry is the key value its hot keys are taken on the desktop with.
struct NamedKey {
    unsigned keyval;
    int virtualKey;
};
constexpr NamedKey kNamedKeys[] = {
    {GDK_KEY_Return, VK_RETURN},  {GDK_KEY_KP_Enter, VK_RETURN},   {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_Tab, VK_TAB},        {GDK_KEY_ISO_Left_Tab, VK_TAB},  {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_Delete, VK_DELETE},  {GDK_KEY_space, VK_SPACE},       {GDK_KEY_Up, VK_UP},
    {GDK_KEY_Down, VK_DOWN},      {GDK_KEY_Left, VK_LEFT},         {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_Home, VK_HOME},      {GDK_KEY_End, VK_END},           {GDK_KEY_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT}, {GDK_KEY_Insert, VK_INSERT},     {GDK_KEY_Shift_L, VK_SHIFT},
    {GDK_KEY_Shift_R, VK_SHIFT},  {GDK_KEY_Control_L, VK_CONTROL}, {GDK_KEY_Control_R, VK_CONTROL},
    {GDK_KEY_Alt_L, VK_MENU},     {GDK_KEY_Alt_R, VK_MENU},
};

namespace {

// --- The loop --------------------------------------------------------------------------------------

// Waits by polling GLib's main context together with an eventfd that wakers write to.
class GlibWaiter : public winapi::IThreadWaiter {
public:
    GlibWaiter() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Wait(int timeoutMs) override {
        GMainContext* context = g_main_context_default();
        if (!g_main_context_acquire(context)) {
            // Another thread owns the context: only the wake-up can end this wait.
            pollfd wake{m_wake, POLLIN, 0};
            ::poll(&wake, 1, timeoutMs);
            Drain();
            return;
        }
        gint priority = 0;
        const bool ready = g_main_context_prepare(context, &priority);
        gint glibTimeout = -1;
        gint count = 0;
        for (;;) {
            count = g_main_context_query(context, priority, &glibTimeout, m_fds.data(),
                                         static_cast<gint>(m_fds.size()));
            if (static_cast<size_t>(count) <= m_fds.size()) {
                break;
            }
            m_fds.resize(static_cast<size_t>(count));
        }
        std::vector<GPollFD> all(m_fds.begin(), m_fds.begin() + count);
        all.push_back(GPollFD{m_wake, G_IO_IN, 0});
        int timeout = timeoutMs;
        if (glibTimeout >= 0 && (timeout < 0 || glibTimeout < timeout)) {
            timeout = glibTimeout;
        }
        if (ready) {
            timeout = 0;
        }
        g_poll(all.data(), static_cast<guint>(all.size()), timeout);
        if (all.back().revents != 0) {
            Drain();
        }
        if (g_main_context_check(context, priority, all.data(), count)) {
            g_main_context_dispatch(context);
        }
        g_main_context_release(context);
    }

    void Wake() override {
        const uint64_t one = 1;
        // A full counter still wakes the waiter; nothing else can go wrong here.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }

private:
    void Drain() {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wake, &value, sizeof value);
    }

    int m_wake;
    std::vector<GPollFD> m_fds{8};
};

// --- Which thread shows windows -----------------------------------------------------------------------

struct DisplayThread {
    std::mutex lock;
    bool decided = false;
    DWORD thread = 0;  // 0: no display
};

DisplayThread& TheDisplayThread() {
    static DisplayThread* state = new DisplayThread();
    return *state;
}

bool DisplayWanted() {
    const char* headless = std::getenv("VESK_HEADLESS");
    if (headless && *headless) {
        return false;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

UINT DisplayMessage() {
    static const UINT message = RegisterWindowMessageW(L"DuiLib.Display");
    return message;
}

// The wParam of DisplayMessage.
enum : WPARAM {
    kFollowWindow = 1,   // the window changed: the desktop follows
    kFollowDesktop = 2,  // the desktop moved or resized the window: the window follows
};

void ObserveVisibility(HWND window) {
    // Any thread: the window's own thread brings the desktop up to date.
    if (FindManager(window)) {
        PostMessageW(window, DisplayMessage(), kFollowWindow, 0);
    }
}

// --- The notification area ---------------------------------------------------------------------------

// The icons the desktop shows, by (window, id); the GTK thread only. GtkStatusIcon is GTK 3's only
// tray icon (deprecated, but what an X desktop's tray speaks).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TrayEntry {
    HWND window;
    UINT id;
    GtkStatusIcon* icon;
    unsigned balloons = 0;  // the icon's balloons shown so far
};

// The session's message bus, when it has one; null (said once in the log) when not. Never started here: a
// desktop without a bus shows no balloons.
GDBusConnection* SessionBus() {
    static GDBusConnection* bus = []() -> GDBusConnection* {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        const std::string standard = runtime != nullptr ? std::string(runtime) + "/bus" : std::string();
        if ((address == nullptr || *address == '\0') &&
            (standard.empty() || !g_file_test(standard.c_str(), G_FILE_TEST_EXISTS))) {
            detail::Log().warn("no session bus: notification balloons are not shown on the desktop");
            return nullptr;
        }
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (connection == nullptr) {
            detail::Log().warn("the session bus cannot be reached ({}): notification balloons are not shown",
                               error != nullptr ? error->message : "no reason given");
            g_clear_error(&error);
        }
        return connection;
    }();
    return bus;
}

void OnBalloonShown(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
        detail::Log().warn("the desktop did not show a notification balloon: {}",
                           error != nullptr ? error->message : "no reason given");
        g_clear_error(&error);
        return;
    }
    g_variant_unref(reply);
}

// A balloon at the notification-area icon, as the desktop's notification service shows it: the balloon's
// title over its text. One that cannot be shown is logged.
void ShowBalloon(const winapi::TrayIcon& icon) {
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr) {
        return;
    }
    // A balloon without a title is its text alone.
    const std::string title = Utf8(icon.infoTitle.empty() ? icon.info : icon.infoTitle);
    const std::string text = icon.infoTitle.empty() ? std::string() : Utf8(icon.info);
    const char* program = g_get_prgname();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", program != nullptr ? program : "", 0u, "",
                                         title.c_str(), text.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, OnBalloonShown,
                           nullptr);
}

std::vector<TrayEntry>& TrayEntries() {
    static auto* entries = new std::vector<TrayEntry>();
    return *entries;
}

// The client's mark, drawn once: the play sign on the accent square.
GdkPixbuf* TrayPicture() {
    static GdkPixbuf* picture = [] {
        constexpr int kSize = 32;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
        cairo_t* cr = cairo_create(surface);
        cairo_new_sub_path(cr);
        const double r = 7;
        cairo_arc(cr, kSize - r, r, r, -G_PI / 2, 0);
        cairo_arc(cr, kSize - r, kSize - r, r, 0, G_PI / 2);
        cairo_arc(cr, r, kSize - r, r, G_PI / 2, G_PI);
        cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0xDE / 255.0, 0x3F / 255.0, 0x05 / 255.0);
        cairo_fill(cr);
        cairo_move_to(cr, 12, 8.5);
        cairo_line_to(cr, 24, 16);
        cairo_line_to(cr, 12, 23.5);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
        cairo_surface_destroy(surface);
        return pixbuf;
    }();
    return picture;
}

// A click on the desktop's icon is what a mouse message over the process's icon does.
void TrayMouse(GtkStatusIcon* icon, UINT message) {
    for (const TrayEntry& entry : TrayEntries()) {
        if (entry.icon == icon) {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
                gint x = 0;
                gint y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                winapi::SetCursorPosition(x, y);
            }
            winapi::SimulateTrayMouse(entry.window, entry.id, message);
            return;
        }
    }
}

// The desktop activates an icon with one click where a Windows user gives a double click, which is what the
// windows answer (showing a window hidden in the notification area).
void OnTrayActivate(GtkStatusIcon* icon, gpointer) {
    TrayMouse(icon, WM_LBUTTONDBLCLK);
}

void OnTrayMenu(GtkStatusIcon* icon, guint, guint, gpointer) {
    TrayMouse(icon, WM_RBUTTONUP);
}

// Brings the desktop's icons up to date with the process's (GTK thread, from its main context).
gboolean FollowTray(gpointer) {
    std::vector<TrayEntry>& entries = TrayEntries();
    const std::vector<winapi::TrayIcon> icons = winapi::GetTrayIcons();
    for (auto it = entries.begin(); it != entries.end();) {
        const bool kept = std::any_of(icons.begin(), icons.end(), [&](const winapi::TrayIcon& icon) {
            return icon.window == it->window && icon.id == it->id;
        });
        if (kept) {
            ++it;
        } else {
            g_object_unref(it->icon);
            it = entries.erase(it);
        }
    }
    for (const winapi::TrayIcon& icon : icons) {
        auto found = std::find_if(entries.begin(), entries.end(), [&](const TrayEntry& entry) {
            return entry.window == icon.window && entry.id == icon.id;
        });
        if (found == entries.end()) {
            GtkStatusIcon* shown = gtk_status_icon_new_from_pixbuf(TrayPicture());
            g_signal_connect(shown, "activate", G_CALLBACK(OnTrayActivate), nullptr);
            g_signal_connect(shown, "popup-menu", G_CALLBACK(OnTrayMenu), nullptr);
            found = entries.insert(entries.end(), TrayEntry{icon.window, icon.id, shown});
        }
        gtk_status_icon_set_tooltip_text(found->icon, Utf8(icon.tip).c_str());
        const unsigned balloons = winapi::TrayBalloonCount(icon.window, icon.id);
        if (balloons != found->balloons) {
            found->balloons = balloons;
            ShowBalloon(icon);
        }
    }
    return G_SOURCE_REMOVE;
}
#pragma GCC diagnostic pop

void ObserveTray() {
    // Any thread: the display's thread follows from its main context.
    g_idle_add(FollowTray, nullptr);
}

// Windows are centred and kept on the screen they are shown on: the desktop's size becomes the size of its
// first (primary) monitor.
void TakeScreenSize() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        winapi::SetDesktopSize(area.width, area.height);
        // What panels and docks leave to windows, in the monitor's own coordinates.
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        winapi::SetWorkArea(RECT{work.x - area.x, work.y - area.y, work.x - area.x + work.width,
                                 work.y - area.y + work.height});
    }
}

winapi::DesktopGrab TakeHotKeyOnDesktop(UINT modifiers, UINT virtualKey);
void ReleaseHotKeyOnDesktop(UINT modifiers, UINT virtualKey);

// Decides, on the first toolkit window's thread, whether this process shows windows and on which thread.
// True when the calling thread is the display's.
bool OnDisplayThread() {
    DisplayThread& state = TheDisplayThread();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.decided) {
        state.decided = true;
        if (DisplayWanted()) {
            if (gtk_init_check(nullptr, nullptr)) {
                state.thread = GetCurrentThreadId();
                static GlibWaiter* waiter = new GlibWaiter();
                winapi::SetThreadWaiter(waiter);
                winapi::SetVisibilityObserver(ObserveVisibility);
                winapi::SetTrayObserver(ObserveTray);
                static const winapi::HotKeyDesktop hotKeys{TakeHotKeyOnDesktop, ReleaseHotKeyOnDesktop};
                winapi::SetHotKeyDesktop(&hotKeys);
                // Icons added before the display came up.
                g_idle_add(FollowTray, nullptr);
                TakeScreenSize();
                Log().info("windows are shown on the desktop ({})",
                           gdk_display_get_name(gdk_display_get_default()));
            } else {
                Log().warn("the display cannot be opened: windows stay headless");
            }
        }
    }
    return state.thread != 0 && state.thread == GetCurrentThreadId();
}

bool DisplayRuns() {
    DisplayThread& state = TheDisplayThread();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.thread != 0;
}

// --- Hot keys on the desktop ---------------------------------------------------------------------------

// A registered hot key is taken on the X desktop with a passive grab of its key on the root window, once
// for each state of the lock keys (Caps Lock, Num Lock), which the server counts as modifiers; the grab's
// presses reach this process whatever window has the keyboard, and become the hot key's press. Only the
// display's thread takes keys (its own connection); a desktop that is not X (Wayland) grabs nothing.

// The key value a virtual key is pressed with; 0 for none.
unsigned KeyvalOf(UINT virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        return GDK_KEY_a + (virtualKey - 'A');
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        return GDK_KEY_0 + (virtualKey - '0');
    }
    if (virtualKey >= VK_F1 && virtualKey <= VK_F12) {
        return GDK_KEY_F1 + (virtualKey - VK_F1);
    }
    for (const NamedKey& key : kNamedKeys) {
        if (static_cast<UINT>(key.virtualKey) == virtualKey) {
            return key.keyval;
        }
    }
    return 0;
}

unsigned XModifiersOf(UINT modifiers) {
    unsigned mask = 0;
    if (modifiers & MOD_SHIFT) {
        mask |= ShiftMask;
    }
    if (modifiers & MOD_CONTROL) {
        mask |= ControlMask;
    }
    if (modifiers & MOD_ALT) {
        mask |= Mod1Mask;
    }
    if (modifiers & MOD_WIN) {
        mask |= Mod4Mask;
    }
    return mask;
}

UINT HotKeyModifiersOf(unsigned state) {
    UINT modifiers = 0;
    if (state & ShiftMask) {
        modifiers |= MOD_SHIFT;
    }
    if (state & ControlMask) {
        modifiers |= MOD_CONTROL;
    }
    if (state & Mod1Mask) {
        modifiers |= MOD_ALT;
    }
    if (state & Mod4Mask) {
        modifiers |= MOD_WIN;
    }
    return modifiers;
}

// The X connection of the desktop; null when it is not an X desktop. The display's thread only.
::Display* XDesktop() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return nullptr;
    }
    return GDK_DISPLAY_XDISPLAY(display);
}

// The modifier Num Lock sets on this keyboard (0: none).
unsigned NumLockMask(::Display* x) {
    const KeyCode numLock = XKeysymToKeycode(x, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(x);
    unsigned mask = 0;
    for (int modifier = 0; map != nullptr && numLock != 0 && modifier < 8 && mask == 0; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) {
                mask = 1u << modifier;
                break;
            }
        }
    }
    if (map != nullptr) {
        XFreeModifiermap(map);
    }
    return mask;
}

// The lock-key states a grab is repeated for.
std::vector<unsigned> LockStates(::Display* x) {
    const unsigned numLock = NumLockMask(x);
    std::vector<unsigned> states{0, LockMask};
    if (numLock != 0 && numLock != LockMask) {
        states.push_back(numLock);
        states.push_back(numLock | LockMask);
    }
    return states;
}

// Presses of grabbed keys, seen before GDK (which knows nothing of the root window's keys): each is its hot
// key's press.
GdkFilterReturn OnDesktopKey(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) {
        return GDK_FILTER_CONTINUE;
    }
    ::Display* x = event->xkey.display;
    if (event->xkey.window != DefaultRootWindow(x)) {
        return GDK_FILTER_CONTINUE;
    }
    const KeySym keysym = XkbKeycodeToKeysym(x, static_cast<KeyCode>(event->xkey.keycode), 0, 0);
    const int virtualKey = Display::VirtualKeyOf(static_cast<unsigned>(keysym));
    if (virtualKey == VK_SHIFT || virtualKey == VK_CONTROL || virtualKey == VK_MENU) {
        // While a hot key's key is down the desktop gives this process the whole keyboard, and a modifier let
        // go meanwhile (Ctrl before the A) reaches no window: the key state follows it here, or the windows'
        // next keys would read it as still held.
        winapi::SetKeyDown(virtualKey, event->type == KeyPress);
    } else if (event->type == KeyPress && virtualKey != 0 &&
               !winapi::PressHotKey(HotKeyModifiersOf(event->xkey.state), static_cast<UINT>(virtualKey))) {
        Log().info("a key taken on the desktop has no hot key any more");
    }
    return GDK_FILTER_REMOVE;
}

// Grabs (or, with `grab` false, lets go of) the key in every lock state; the X error of the first grab
// another client holds, 0 when all went through.
int GrabOnDesktop(::Display* x, KeyCode keycode, unsigned modifiers, bool grab) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    const Window root = DefaultRootWindow(x);
    for (unsigned state : LockStates(x)) {
        if (grab) {
            XGrabKey(x, keycode, modifiers | state, root, False, GrabModeAsync, GrabModeAsync);
        } else {
            XUngrabKey(x, keycode, modifiers | state, root);
        }
    }
    return gdk_x11_display_error_trap_pop(display);
}

winapi::DesktopGrab TakeHotKeyOnDesktop(UINT modifiers, UINT virtualKey) {
    if (!DisplayRuns() || !OnDisplayThread()) {
        return winapi::DesktopGrab::kNotOnDesktop;
    }
    ::Display* x = XDesktop();
    if (x == nullptr) {
        static std::once_flag said;
        std::call_once(
            said, [] { Log().info("the desktop takes no hot keys: they are pressed by automation only"); });
        return winapi::DesktopGrab::kNotOnDesktop;
    }
    const unsigned keyval = KeyvalOf(virtualKey);
    const KeyCode keycode = keyval != 0 ? XKeysymToKeycode(x, keyval) : 0;
    if (keycode == 0) {
        Log().info("hot key {:#x}+{:#x}: no key of this keyboard presses it", modifiers, virtualKey);
        return winapi::DesktopGrab::kNotOnDesktop;
    }
    static const bool filtered = [] {
        gdk_window_add_filter(nullptr, OnDesktopKey, nullptr);
        return true;
    }();
    (void)filtered;
    const unsigned mask = XModifiersOf(modifiers);
    if (const int error = GrabOnDesktop(x, keycode, mask, true); error != 0) {
        // The lock states that were taken go back; the other program keeps its own.
        GrabOnDesktop(x, keycode, mask, false);
        Log().info("hot key {:#x}+{:#x} is held by another program on the desktop (X error {})", modifiers,
                   virtualKey, error);
        return winapi::DesktopGrab::kHeldElsewhere;
    }
    return winapi::DesktopGrab::kTaken;
}

struct ReleasedKey {
    UINT modifiers;
    UINT virtualKey;
};

gboolean ReleaseOnDisplayThread(gpointer data) {
    std::unique_ptr<ReleasedKey> key(static_cast<ReleasedKey*>(data));
    if (::Display* x = XDesktop()) {
        const unsigned keyval = KeyvalOf(key->virtualKey);
        if (const KeyCode keycode = keyval != 0 ? XKeysymToKeycode(x, keyval) : 0) {
            GrabOnDesktop(x, keycode, XModifiersOf(key->modifiers), false);
            gdk_display_flush(gdk_display_get_default());
        }
    }
    return G_SOURCE_REMOVE;
}

void ReleaseHotKeyOnDesktop(UINT modifiers, UINT virtualKey) {
    auto* key = new ReleasedKey{modifiers, virtualKey};
    if (DisplayRuns() && OnDisplayThread()) {
        ReleaseOnDisplayThread(key);
    } else {
        // The display's thread lets go of it from its main context.
        g_idle_add(ReleaseOnDisplayThread, key);
    }
}

// --- One shown window ----------------------------------------------------------------------------------

// The top-level window that holds `window` (itself when it is one).
HWND RootOf(HWND window) {
    HWND root = window;
    while (root && (GetWindowLongPtrW(root, GWL_STYLE) & WS_CHILD)) {
        HWND parent = GetParent(root);
        if (!parent) {
            break;
        }
        root = parent;
    }
    return root;
}

struct Shown {
    HWND window = nullptr;
    // A child window (a tool bar in its parent's layout) has no desktop window of its own: its area lies in
    // the layer of the top-level window holding it (`holder`), over that window's picture and in its
    // coordinates; it has no `top`, `layer` or `hostedPress`.
    HWND holder = nullptr;
    GtkWidget* top = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* layer = nullptr;  // hosted widgets (web pages) over the picture
    GtkIMContext* im = nullptr;
    RECT placed{0, 0, 0, 0};  // what was last asked of the desktop
    bool visible = false;
    LONG_PTR state = 0;  // WS_MINIMIZE | WS_MAXIMIZE last applied
    WORD cursor = 0xFFFF;
    RECT desktop{0, 0, 0, 0};           // what the desktop last reported
    bool popup = false;                 // goes on a press elsewhere (DismissOnOutsidePress)
    HWND pressHandedTo = nullptr;       // a pop-up's: the window it handed a press on to, until the release
    guint pressHandedButton = 0;
    RECT openedFrom{0, 0, 0, 0};  // a pop-up's: the control the pointer was on as it opened, on the desktop
    GtkGesture* hostedPress = nullptr;  // sees presses on hosted widgets (OnHostedPress)
    std::vector<POINT> region;          // the window region last applied (empty: none)
    int regionFill = 0;
    // A press on the bare caption that moves the window once the pointer moves with the button held
    // (a click or a double-click there stays one): where it was, on the desktop.
    bool captionPressed = false;
    gdouble captionPressX = 0;
    gdouble captionPressY = 0;
};

// The GTK thread's shown windows.
std::unordered_map<HWND, std::unique_ptr<Shown>>& ShownWindows() {
    static auto* shown = new std::unordered_map<HWND, std::unique_ptr<Shown>>();
    return *shown;
}

Shown* FindShown(HWND window) {
    auto& shown = ShownWindows();
    auto it = shown.find(window);
    return it == shown.end() ? nullptr : it->second.get();
}

bool Accepts(const Shown& shown) {
    return IsWindowEnabled(shown.window) != FALSE;
}

void Post(const Shown& shown, UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessageW(shown.window, message, wParam, lParam);
}

WPARAM MouseKeys(guint state) {
    WPARAM keys = 0;
    if (state & GDK_BUTTON1_MASK) {
        keys |= kLeftButton;
    }
    if (state & GDK_BUTTON3_MASK) {
        keys |= kRightButton;
    }
    if (state & GDK_SHIFT_MASK) {
        keys |= kShiftKey;
    }
    if (state & GDK_CONTROL_MASK) {
        keys |= kControlKey;
    }
    return keys;
}

LPARAM Point(double x, double y) {
    return MAKELPARAM(static_cast<int>(x), static_cast<int>(y));
}

const char* CursorName(WORD cursor) {
    switch (cursor) {
        case 32649:
            return "pointer";
        case 32513:
            return "text";
        case 32514:
            return "wait";
        case 32515:
            return "crosshair";
        case 32644:
            return "ew-resize";
        case 32645:
            return "ns-resize";
        case 32642:
            return "nwse-resize";
        case 32643:
            return "nesw-resize";
        case 32646:
            return "move";
        case 32648:
            return "not-allowed";
        default:
            return "default";
    }
}

bool IsEdit(CControlUI* control) {
    return control && (control->GetInterface(DUI_CTR_EDIT) || control->GetInterface(DUI_CTR_RICHEDIT));
}

// The cursor follows the control under the pointer.
void FollowCursor(Shown& shown, CPaintManagerUI* manager, POINT pt) {
    CControlUI* control = manager->FindControl(pt);
    WORD cursor = control ? control->GetCursor() : 0;
    if (cursor == 0 && IsEdit(control) && control->IsEnabled()) {
        cursor = 32513;
    }
    if (cursor == shown.cursor) {
        return;
    }
    shown.cursor = cursor;
    GdkWindow* window = gtk_widget_get_window(shown.area);
    if (!window) {
        return;
    }
    GdkCursor* gdkCursor = gdk_cursor_new_from_name(gdk_window_get_display(window), CursorName(cursor));
    gdk_window_set_cursor(window, gdkCursor);
    if (gdkCursor) {
        g_object_unref(gdkCursor);
    }
}

// Whether the point (client coordinates) is on the caption and on no control a person works with there:
// a press there moves the window.
bool OnBareCaption(CPaintManagerUI* manager, const POINT& pt) {
    const SIZE client = manager->GetClientSize();
    const RECT& caption = manager->GetCaptionRect();
    const bool inCaption = pt.x >= caption.left && pt.x < client.cx - caption.right && pt.y >= caption.top &&
                           pt.y < caption.bottom;
    if (!inCaption) {
        return false;
    }
    CControlUI* control = manager->FindControl(pt);
    return !control || (control->GetControlFlags() & (UIFLAG_TABSTOP | UIFLAG_SETCURSOR)) == 0;
}

// Where a press starts a move or a resize of the window by the desktop, as the caption and the size box
// of the skin say; false elsewhere (the press goes to the controls).
bool StartDesktopDrag(Shown& shown, CPaintManagerUI* manager, GdkEventButton* event) {
    const POINT pt{static_cast<LONG>(event->x), static_cast<LONG>(event->y)};
    const SIZE client = manager->GetClientSize();
    const RECT& box = manager->GetSizeBox();
    if (!IsZoomed(shown.window) && (box.left || box.top || box.right || box.bottom)) {
        const bool left = pt.x < box.left;
        const bool right = pt.x >= client.cx - box.right;
        const bool top = pt.y < box.top;
        const bool bottom = pt.y >= client.cy - box.bottom;
        GdkWindowEdge edge{};
        bool onEdge = true;
        if (top && left) {
            edge = GDK_WINDOW_EDGE_NORTH_WEST;
        } else if (top && right) {
            edge = GDK_WINDOW_EDGE_NORTH_EAST;
        } else if (bottom && left) {
            edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        } else if (bottom && right) {
            edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        } else if (top) {
            edge = GDK_WINDOW_EDGE_NORTH;
        } else if (bottom) {
            edge = GDK_WINDOW_EDGE_SOUTH;
        } else if (left) {
            edge = GDK_WINDOW_EDGE_WEST;
        } else if (right) {
            edge = GDK_WINDOW_EDGE_EAST;
        } else {
            onEdge = false;
        }
        if (onEdge) {
            gtk_window_begin_resize_drag(GTK_WINDOW(shown.top), edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                         event->time);
            return true;
        }
    }
    if (!OnBareCaption(manager, pt)) {
        return false;
    }
    // The move starts with the pointer's first move (OnMotion): a move begun at the press would hold the
    // pointer until a release that, after a quick click, has already gone by.
    shown.captionPressed = true;
    shown.captionPressX = event->x_root;
    shown.captionPressY = event->y_root;
    return true;
}

// The focused edit of the window that takes text, or null.
CControlUI* TextTarget(CPaintManagerUI* manager) {
    CControlUI* focus = manager->GetFocus();
    return IsEdit(focus) && focus->IsEnabled() ? focus : nullptr;
}

void PostText(const Shown& shown, const char* utf8) {
    for (wchar_t ch : Wide(utf8)) {
        Post(shown, WM_CHAR, static_cast<WPARAM>(ch), 1);
    }
}

// --- GTK signal handlers (GTK thread) ---

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    CPaintManagerUI* manager = FindManager(shown->window);
    Canvas* canvas = manager ? PaintWindow(manager) : nullptr;
    if (canvas) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, canvas->Surface(), 0, 0);
        cairo_paint(cr);
    }
    return TRUE;
}

// The program asks where the pointer is on the desktop (a menu opens there): every pointer event tells.
void FollowPointer(gdouble xRoot, gdouble yRoot) {
    winapi::SetCursorPosition(static_cast<int>(xRoot), static_cast<int>(yRoot));
}

// Where the top-left corner of `widget`'s desktop window is on the desktop.
POINT DesktopOrigin(GtkWidget* widget) {
    gint x = 0;
    gint y = 0;
    if (GdkWindow* window = gtk_widget_get_window(widget)) {
        gdk_window_get_origin(window, &x, &y);
    }
    return POINT{x, y};
}

// The desktop's pointer; null without a display.
GdkDevice* DesktopPointer() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
}

// Tells the window that the pointer is at a place of the desktop. While a pop-up holds the pointer, a move
// over another window of the program may come with its place in that other window: the desktop's place of
// the pointer is the one to go by.
void PostMove(Shown& shown, GtkWidget* widget, gdouble xRoot, gdouble yRoot, guint state) {
    const POINT origin = DesktopOrigin(widget);
    const double x = xRoot - origin.x;
    const double y = yRoot - origin.y;
    if (CPaintManagerUI* manager = FindManager(shown.window)) {
        FollowCursor(shown, manager, POINT{static_cast<LONG>(x), static_cast<LONG>(y)});
    }
    Post(shown, WM_MOUSEMOVE, MouseKeys(state), Point(x, y));
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    FollowPointer(event->x_root, event->y_root);
    if (!Accepts(*shown)) {
        return TRUE;
    }
    if (shown->captionPressed) {
        if (!(event->state & GDK_BUTTON1_MASK)) {
            shown->captionPressed = false;
        } else if (gtk_drag_check_threshold(widget, static_cast<gint>(shown->captionPressX),
                                            static_cast<gint>(shown->captionPressY),
                                            static_cast<gint>(event->x_root),
                                            static_cast<gint>(event->y_root))) {
            shown->captionPressed = false;
            gtk_window_begin_move_drag(GTK_WINDOW(shown->top), 1, static_cast<gint>(shown->captionPressX),
                                       static_cast<gint>(shown->captionPressY), event->time);
        }
        return TRUE;
    }
    PostMove(*shown, widget, event->x_root, event->y_root, event->state);
    return TRUE;
}

// A place on the desktop.
struct Place {
    gdouble x;
    gdouble y;
};

// The pointer of a crossing while a pop-up holds it; null when nothing holds it.
GdkDevice* HeldPointer(GdkEventCrossing* event) {
    GdkDevice* device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(event));
    return device && gdk_display_device_is_grabbed(gdk_window_get_display(event->window), device) ? device
                                                                                                  : nullptr;
}

// Where the pointer is at a crossing. While a pop-up holds the pointer, the toolkit may hand the pop-up a
// crossing onto another of the program's windows with its place reckoned from that other window, a place
// where the pointer is not: then the desktop's pointer is asked.
Place CrossingPlace(GdkEventCrossing* event) {
    Place place{event->x_root, event->y_root};
    if (GdkDevice* held = HeldPointer(event)) {
        gdk_device_get_position_double(held, nullptr, &place.x, &place.y);
    }
    return place;
}

// The pointer reaching the window in one jump (from a page shown in it, say) may come with the crossing
// alone and no move: the crossing is the move there, or the control under the pointer would not light up
// (nor open what its hover opens) until the pointer moved again. A pop-up taking hold of the pointer tells
// the pop-up of a crossing too, with the pointer elsewhere.
gboolean OnEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    const Place place = CrossingPlace(event);
    FollowPointer(place.x, place.y);
    if ((event->mode == GDK_CROSSING_NORMAL || event->mode == GDK_CROSSING_UNGRAB) && Accepts(*shown) &&
        !shown->captionPressed) {
        PostMove(*shown, widget, place.x, place.y, event->state);
    }
    return FALSE;
}

// Whether a place of the desktop lies on `widget`.
bool Covers(GtkWidget* widget, gdouble xRoot, gdouble yRoot) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gint left = 0;
    gint topEdge = 0;
    if (!gtk_widget_get_mapped(widget) ||
        !gtk_widget_translate_coordinates(widget, top, 0, 0, &left, &topEdge)) {
        return false;
    }
    const POINT origin = DesktopOrigin(top);
    const double x = xRoot - origin.x - left;
    const double y = yRoot - origin.y - topEdge;
    return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) &&
           y < gtk_widget_get_allocated_height(widget);
}

// Whether a place of the desktop lies on the window's own picture, not on what is shown over it (a page, a
// child window).
bool OnPicture(const Shown& shown, gdouble xRoot, gdouble yRoot) {
    if (!Covers(shown.area, xRoot, yRoot)) {
        return false;
    }
    const Shown* holder = shown.top ? &shown : FindShown(shown.holder);
    if (!holder || !holder->layer) {
        return true;
    }
    GList* hosted = gtk_container_get_children(GTK_CONTAINER(holder->layer));
    bool covered = false;
    for (GList* entry = hosted; entry && !covered; entry = entry->next) {
        GtkWidget* widget = GTK_WIDGET(entry->data);
        covered = widget != shown.area && Covers(widget, xRoot, yRoot);
    }
    g_list_free(hosted);
    return !covered;
}

// A pop-up taking hold of the pointer tells the window under the pointer that the pointer left, though it
// rests there: a crossing out of the window while the pointer is held, to a place on the window's picture.
bool PopupTookThePointer(const Shown& shown, GdkEventCrossing* event) {
    if (!HeldPointer(event)) {
        return false;
    }
    const Place place = CrossingPlace(event);
    return OnPicture(shown, place.x, place.y);
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    // Leaving the window clears the hover: a move to a point outside every control.
    if (event->mode == GDK_CROSSING_NORMAL && Accepts(*shown) && !PopupTookThePointer(*shown, event)) {
        Post(*shown, WM_MOUSEMOVE, MouseKeys(event->state), MAKELPARAM(-1, -1));
    }
    return FALSE;
}

// A press tells every shown pop-up but the pressed window that the focus went elsewhere: to `pressed`, or
// out of the program when it is null.
void DismissPopups(const Shown* pressed) {
    for (auto& [window, other] : ShownWindows()) {
        if (other->popup && other->visible && other.get() != pressed) {
            Post(*other, WM_KILLFOCUS, reinterpret_cast<WPARAM>(pressed ? pressed->window : nullptr), 0);
        }
    }
}

// The program's window whose picture lies under a place of the desktop, but the pop-up `except`: null where
// a page, another program or nothing of the program's is. Where two windows of the program overlap there,
// the desktop names the one in front.
Shown* PictureUnder(gdouble xRoot, gdouble yRoot, const Shown* except, GdkDevice* device) {
    std::vector<Shown*> found;
    for (auto& [window, other] : ShownWindows()) {
        if (other.get() != except && !other->popup && other->visible && OnPicture(*other, xRoot, yRoot)) {
            found.push_back(other.get());
        }
    }
    if (found.size() <= 1) {
        return found.empty() ? nullptr : found.front();
    }
    GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
    GdkWindow* inFront =
        device ? gdk_window_get_device_position(root, device, nullptr, nullptr, nullptr) : nullptr;
    for (Shown* candidate : found) {
        const Shown* holder = candidate->top ? candidate : FindShown(candidate->holder);
        if (inFront && holder && holder->top && gtk_widget_get_window(holder->top) == inFront) {
            return candidate;
        }
    }
    return nullptr;
}

// `event` at its place in `widget`'s window. While a pop-up holds the pointer, the desktop gives it the
// presses on the program's other windows with their places in those windows: the place on the desktop is
// the one to go by.
GdkEventButton Placed(GtkWidget* widget, const GdkEventButton& event) {
    GdkEventButton placed = event;
    const POINT origin = DesktopOrigin(widget);
    placed.x = event.x_root - origin.x;
    placed.y = event.y_root - origin.y;
    return placed;
}

bool Outside(GtkWidget* widget, const GdkEventButton& placed) {
    return placed.x < 0 || placed.y < 0 || placed.x >= gtk_widget_get_allocated_width(widget) ||
           placed.y >= gtk_widget_get_allocated_height(widget);
}

// Hands a press or release to `handle` as `under` would have had it.
void HandTo(Shown& under, const GdkEventButton& event,
            gboolean (*handle)(GtkWidget*, GdkEventButton*, Shown*)) {
    GdkEventButton placed = Placed(under.area, event);
    handle(under.area, &placed, &under);
}

// A press on the window's picture.
gboolean Press(GtkWidget*, GdkEventButton* event, Shown* shown) {
    if (!Accepts(*shown) || event->type == GDK_3BUTTON_PRESS) {
        return TRUE;
    }
    CPaintManagerUI* manager = FindManager(shown->window);
    // A press on the window's own picture gives it the keyboard, also from a page hosted in it that had it.
    // A child window (a bar of buttons) takes it only for an edit: the keys of its top-level window (its
    // shortcuts) stay with that window.
    const bool takesKeys =
        shown->top != nullptr ||
        (manager &&
         IsEdit(manager->FindControl(POINT{static_cast<LONG>(event->x), static_cast<LONG>(event->y)})));
    if (takesKeys && !gtk_widget_has_focus(shown->area)) {
        gtk_widget_grab_focus(shown->area);
    }
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS && manager && shown->top &&
        StartDesktopDrag(*shown, manager, event)) {
        return TRUE;
    }
    const WPARAM keys = MouseKeys(event->state);
    const LPARAM point = Point(event->x, event->y);
    if (event->button == 1) {
        Post(*shown, event->type == GDK_2BUTTON_PRESS ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys | kLeftButton,
             point);
    } else if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
        Post(*shown, WM_RBUTTONDOWN, keys | kRightButton, point);
    }
    return TRUE;
}

gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    FollowPointer(event->x_root, event->y_root);
    GdkEventButton placed = Placed(widget, *event);
    if (event->type == GDK_BUTTON_PRESS) {
        // A pop-up holding the pointer also gets the presses outside it. One on another window of the
        // program is that window's: it is handed on, and the pop-up goes once the button is let go, so that
        // the release comes here too and is handed on after it.
        // A press on the button the pop-up opened from only closes it, as a second click on a menu's
        // button closes the menu.
        if (shown->popup && Outside(widget, placed)) {
            Shown* under = PictureUnder(event->x_root, event->y_root, shown, event->device);
            const RECT& from = shown->openedFrom;
            const bool onOpener = event->x_root >= from.left && event->x_root < from.right &&
                                  event->y_root >= from.top && event->y_root < from.bottom;
            if (!under || onOpener) {
                DismissPopups(under);
                return TRUE;
            }
            shown->pressHandedTo = under->window;
            shown->pressHandedButton = event->button;
            HandTo(*under, *event, Press);
            return TRUE;
        }
        DismissPopups(shown);
    }
    return Press(widget, &placed, shown);
}

// A press on something hosted in the window (a web page) is a press elsewhere for the pop-ups too; the
// hosted widget takes the press itself, so the window's gesture sees it on its way down (capture phase),
// claiming nothing.
void OnHostedPress(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    const GdkEvent* event = gtk_gesture_get_last_event(
        GTK_GESTURE(gesture), gtk_gesture_get_last_updated_sequence(GTK_GESTURE(gesture)));
    GtkWidget* target = event ? gtk_get_event_widget(const_cast<GdkEvent*>(event)) : nullptr;
    if (!target || target == shown->area || !gtk_widget_is_ancestor(target, shown->layer)) {
        return;
    }
    // A child window in the layer tells the pop-ups itself, naming itself.
    for (auto& [window, other] : ShownWindows()) {
        if (other->holder == shown->window && other->area == target) {
            return;
        }
    }
    DismissPopups(shown);
}

gboolean Release(GtkWidget* widget, GdkEventButton* event, Shown* shown);

gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    FollowPointer(event->x_root, event->y_root);
    if (shown->popup && shown->pressHandedTo) {
        Shown* pressed = FindShown(std::exchange(shown->pressHandedTo, nullptr));
        if (pressed) {
            HandTo(*pressed, *event, Release);
        }
        DismissPopups(pressed);
        return TRUE;
    }
    GdkEventButton placed = Placed(widget, *event);
    return Release(widget, &placed, shown);
}

// A release on the window's picture.
gboolean Release(GtkWidget*, GdkEventButton* event, Shown* shown) {
    if (event->button == 1 && shown->captionPressed) {
        shown->captionPressed = false;
        return TRUE;
    }
    if (!Accepts(*shown)) {
        return TRUE;
    }
    if (event->button == 1) {
        Post(*shown, WM_LBUTTONUP, MouseKeys(event->state), Point(event->x, event->y));
    } else if (event->button == 3) {
        Post(*shown, WM_RBUTTONUP, MouseKeys(event->state), Point(event->x, event->y));
    }
    return TRUE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (!Accepts(*shown)) {
        return TRUE;
    }
    int delta = 0;
    if (event->direction == GDK_SCROLL_UP) {
        delta = kWheelDelta;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        delta = -kWheelDelta;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        delta = static_cast<int>(-event->delta_y * kWheelDelta);
    }
    if (delta != 0) {
        Post(*shown, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(event->state), static_cast<WORD>(delta)),
             Point(event->x_root, event->y_root));
    }
    return TRUE;
}

void OnClipboardText(GtkClipboard*, const gchar* text, gpointer data) {
    // The window may be gone by the time the text arrives.
    auto window = static_cast<HWND>(data);
    if (text && FindShown(window)) {
        PostText(*FindShown(window), text);
    }
}

// The clipboard of a process without a desktop.
std::wstring& ProcessClipboard() {
    static auto* text = new std::wstring();
    return *text;
}

// The shown pop-up holding the toolkit's keyboard focus (an open menu), or null. Such a pop-up takes every
// key that reaches the program's windows, as its keys are its own: the desktop may hand them to the window
// under the pointer or to the window it last activated instead, since it does not activate a pop-up.
Shown* PopupWithTheKeys() {
    Shown* focused = FindShown(::GetFocus());
    if (!focused || !focused->popup || !focused->top || !focused->visible || !Accepts(*focused)) {
        return nullptr;
    }
    return focused;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (Shown* popup = PopupWithTheKeys()) {
        shown = popup;
    }
    if (!Accepts(*shown)) {
        return TRUE;
    }
    const bool press = event->type == GDK_KEY_PRESS;
    const int vk = Display::VirtualKeyOf(event->keyval);
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
        winapi::SetKeyDown(vk, press);
    }
    CPaintManagerUI* manager = FindManager(shown->window);
    CControlUI* target = manager ? TextTarget(manager) : nullptr;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    // An edit takes its text through the input method (composed characters, other scripts).
    if (target && !control && !alt && gtk_im_context_filter_keypress(shown->im, event)) {
        return TRUE;
    }
    if (vk != 0) {
        const UINT message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        Post(*shown, message, static_cast<WPARAM>(vk), 1);
    }
    const gunichar ch = gdk_keyval_to_unicode(event->keyval);
    if (press && !control && !alt && ch >= 0x20 && ch != 0x7F) {
        Post(*shown, WM_CHAR, static_cast<WPARAM>(ch), 1);
    }
    return TRUE;
}

void OnCommit(GtkIMContext*, const gchar* text, gpointer data) {
    PostText(*static_cast<Shown*>(data), text);
}

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    gtk_im_context_focus_in(shown->im);
    return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    gtk_im_context_focus_out(shown->im);
    return FALSE;
}

// The button (or option) of the program's windows under the pointer, as a rectangle of the desktop; empty
// when there is none.
RECT ControlUnderPointer(const Shown* except) {
    GdkDevice* pointer = DesktopPointer();
    if (!pointer) {
        return RECT{0, 0, 0, 0};
    }
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    Shown* under = PictureUnder(x, y, except, pointer);
    CPaintManagerUI* manager = under ? FindManager(under->window) : nullptr;
    if (!manager) {
        return RECT{0, 0, 0, 0};
    }
    const POINT origin = DesktopOrigin(under->area);
    CControlUI* control = manager->FindControl(POINT{x - origin.x, y - origin.y});
    if (!control || !control->GetInterface(DUI_CTR_BUTTON)) {
        return RECT{0, 0, 0, 0};
    }
    const RECT rect = control->GetPos();
    return RECT{rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y};
}

gboolean OnMap(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (shown->popup) {
        shown->openedFrom = ControlUnderPointer(shown);
        // Presses outside the program come here too; the program's own windows still get theirs.
        GdkWindow* window = gtk_widget_get_window(widget);
        const GdkGrabStatus status =
            gdk_seat_grab(gdk_display_get_default_seat(gdk_window_get_display(window)), window,
                          GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr);
        if (status != GDK_GRAB_SUCCESS) {
            Log().info("a pop-up could not hold the pointer ({}): a press elsewhere leaves it open",
                       static_cast<int>(status));
        }
    }
    return FALSE;
}

// A pop-up holding the pointer is told of its moves over the program's other windows: once it goes, the
// window whose picture the pointer is on is told of a move there, and every other one that the pointer is
// not on it, or a control the pointer left meanwhile would stay lit and not be entered again.
void TellWhereThePointerIs(const Shown* gone) {
    GdkDevice* pointer = DesktopPointer();
    if (!pointer) {
        return;
    }
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkModifierType state{};
    gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_screen_get_default()), nullptr, &state);
    // A press it handed on ends with it: the window pressed is let go where the pointer is.
    if (Shown* pressed = gone->pressHandedTo ? FindShown(gone->pressHandedTo) : nullptr) {
        GdkEventButton release{};
        release.type = GDK_BUTTON_RELEASE;
        release.button = gone->pressHandedButton;
        release.x_root = x;
        release.y_root = y;
        release.state = state;
        HandTo(*pressed, release, Release);
    }
    for (auto& [window, other] : ShownWindows()) {
        if (other.get() == gone || other->popup || !other->visible || !Accepts(*other)) {
            continue;
        }
        if (OnPicture(*other, x, y)) {
            PostMove(*other, other->area, x, y, state);
        } else {
            Post(*other, WM_MOUSEMOVE, MouseKeys(state), MAKELPARAM(-1, -1));
        }
    }
}

void OnUnmap(GtkWidget*, gpointer data) {
    const auto* shown = static_cast<Shown*>(data);
    if (shown->popup) {
        TellWhereThePointerIs(shown);
    }
}

// A child window's area gets its desktop window when its holder's layer shows it: the input method works
// in it from then on.
void OnChildRealize(GtkWidget* widget, gpointer data) {
    gtk_im_context_set_client_window(static_cast<Shown*>(data)->im, gtk_widget_get_window(widget));
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The desktop's close: the window decides (WM_SYSCOMMAND as its own close box would).
    auto* shown = static_cast<Shown*>(data);
    if (Accepts(*shown)) {
        Post(*shown, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    return TRUE;
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    const RECT reported{event->x, event->y, event->x + event->width, event->y + event->height};
    RECT current{0, 0, 0, 0};
    GetWindowRect(shown->window, &current);
    shown->desktop = reported;
    if (std::memcmp(&reported, &current, sizeof reported) != 0 &&
        std::memcmp(&reported, &shown->placed, sizeof reported) != 0) {
        Post(*shown, DisplayMessage(), kFollowDesktop, 0);
    }
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    const GdkWindowState changed = event->changed_mask;
    const GdkWindowState now = event->new_window_state;
    // What the desktop did on its own arrives as the commands the toolkit handles.
    if ((changed & GDK_WINDOW_STATE_ICONIFIED) && (now & GDK_WINDOW_STATE_ICONIFIED) &&
        !IsIconic(shown->window)) {
        Post(*shown, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if ((changed & GDK_WINDOW_STATE_MAXIMIZED) && (now & GDK_WINDOW_STATE_MAXIMIZED) &&
               !IsZoomed(shown->window)) {
        Post(*shown, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if ((changed & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) &&
               !(now & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) &&
               (IsIconic(shown->window) || IsZoomed(shown->window))) {
        Post(*shown, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    return FALSE;
}

template <typename Handler>
void Connect(gpointer instance, const char* signal, Handler handler, Shown* shown) {
    g_signal_connect(instance, signal, G_CALLBACK(handler), shown);
}

// The drawing area painting the window's picture, whose input becomes the window's messages, with its input
// method.
void MakeArea(Shown& shown) {
    shown.area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(shown.area, TRUE);
    gtk_widget_add_events(shown.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                          GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                          GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                          GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
    shown.im = gtk_im_multicontext_new();
    Shown* raw = &shown;
    Connect(shown.area, "draw", OnDraw, raw);
    Connect(shown.area, "motion-notify-event", OnMotion, raw);
    Connect(shown.area, "enter-notify-event", OnEnter, raw);
    Connect(shown.area, "leave-notify-event", OnLeave, raw);
    Connect(shown.area, "button-press-event", OnButtonPress, raw);
    Connect(shown.area, "button-release-event", OnButtonRelease, raw);
    Connect(shown.area, "scroll-event", OnScroll, raw);
    Connect(shown.area, "key-press-event", OnKey, raw);
    Connect(shown.area, "key-release-event", OnKey, raw);
    Connect(shown.area, "focus-in-event", OnFocusIn, raw);
    Connect(shown.area, "focus-out-event", OnFocusOut, raw);
    Connect(shown.area, "map-event", OnMap, raw);
    Connect(shown.area, "unmap", OnUnmap, raw);
    Connect(shown.im, "commit", OnCommit, raw);
}

std::unique_ptr<Shown> MakeShown(HWND window) {
    auto shown = std::make_unique<Shown>();
    shown->window = window;
    shown->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* top = GTK_WINDOW(shown->top);
    gtk_window_set_decorated(top, FALSE);
    gtk_window_set_resizable(top, TRUE);
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if (exStyle & WS_EX_TOOLWINDOW) {
        gtk_window_set_skip_taskbar_hint(top, TRUE);
        gtk_window_set_type_hint(top, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (exStyle & WS_EX_TOPMOST) {
        gtk_window_set_keep_above(top, TRUE);
    }
    std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    caption.resize(
        static_cast<size_t>(GetWindowTextW(window, caption.data(), static_cast<int>(caption.size()))));
    gtk_window_set_title(top, Utf8(caption).c_str());
    // Where the desktop blends windows, the picture's transparent parts (a guide bubble's corners) show
    // what lies behind.
    GdkScreen* screen = gtk_widget_get_screen(shown->top);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(shown->top, visual);
        gtk_widget_set_app_paintable(shown->top, TRUE);
    }

    MakeArea(*shown);
    // Hosted widgets lie in a layer over the picture; where there is none, input reaches the picture.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), shown->area);
    shown->layer = gtk_fixed_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), shown->layer);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), shown->layer, TRUE);
    gtk_container_add(GTK_CONTAINER(shown->top), overlay);
    gtk_widget_show(overlay);
    gtk_widget_show(shown->layer);
    Shown* raw = shown.get();
    shown->hostedPress = gtk_gesture_multi_press_new(shown->top);
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(shown->hostedPress), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(shown->hostedPress), GTK_PHASE_CAPTURE);
    Connect(shown->hostedPress, "pressed", OnHostedPress, raw);
    Connect(shown->top, "delete-event", OnDelete, raw);
    Connect(shown->top, "configure-event", OnConfigure, raw);
    Connect(shown->top, "window-state-event", OnWindowState, raw);
    gtk_widget_show(shown->area);
    gtk_widget_realize(shown->top);
    gtk_im_context_set_client_window(shown->im, gtk_widget_get_window(shown->area));
    return shown;
}

// A child window's area, put in the layer of the shown window `holder` (hidden until FollowWindow places and
// shows it). The layer holds hosted pages too: the area is raised over them whenever it is shown.
std::unique_ptr<Shown> MakeChildShown(HWND window, Shown& holder) {
    auto shown = std::make_unique<Shown>();
    shown->window = window;
    shown->holder = holder.window;
    MakeArea(*shown);
    // The record keeps the area until it goes: the holder's layer destroys it when the holder goes first.
    g_object_ref_sink(shown->area);
    Connect(shown->area, "realize", OnChildRealize, shown.get());
    gtk_fixed_put(GTK_FIXED(holder.layer), shown->area, 0, 0);
    return shown;
}

void DestroyShown(std::unique_ptr<Shown> shown) {
    const bool heldThePointer = shown->popup && gtk_widget_get_mapped(shown->area);
    // Nothing may reach the record while the widgets go (they still signal focus and unmapping).
    g_signal_handlers_disconnect_by_data(shown->area, shown.get());
    g_signal_handlers_disconnect_by_data(shown->im, shown.get());
    gtk_im_context_set_client_window(shown->im, nullptr);
    if (shown->top) {
        g_signal_handlers_disconnect_by_data(shown->top, shown.get());
        g_signal_handlers_disconnect_by_data(shown->hostedPress, shown.get());
        g_object_unref(shown->hostedPress);
        gtk_widget_destroy(shown->top);
    } else {
        gtk_widget_destroy(shown->area);
        g_object_unref(shown->area);
    }
    g_object_unref(shown->im);
    if (heldThePointer) {
        TellWhereThePointerIs(shown.get());
    }
}

// Raises the shown windows that `owner` owns above it, each followed by the windows it owns in turn. A
// desktop without a window manager stacks a window mapped again (shown, restored) over every other one,
// and nothing else keeps an owned window (a box waiting for an answer) in front of its owner there.
void RaiseOwnedWindows(HWND owner, int depth = 0) {
    if (depth > 16) {
        return;
    }
    std::vector<HWND> owned;
    for (auto& [window, other] : ShownWindows()) {
        if (other->visible && window != owner && GetWindow(window, GW_OWNER) == owner) {
            owned.push_back(window);
        }
    }
    for (HWND window : owned) {
        Shown* other = FindShown(window);
        if (GdkWindow* desktopWindow = other ? gtk_widget_get_window(other->top) : nullptr) {
            gdk_window_raise(desktopWindow);
            RaiseOwnedWindows(window, depth + 1);
        }
    }
}

// The desktop window takes the toolkit window's region as its shape, for drawing and for the pointer
// (presses outside it reach what lies behind); without a region it is whole again.
void FollowRegion(Shown& shown) {
    std::vector<POINT> points;
    int fill = 0;
    if (!winapi::GetWindowRegionPoints(shown.window, &points, &fill)) {
        points.clear();
        fill = 0;
    }
    const auto same = [](const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; };
    if (fill == shown.regionFill &&
        std::equal(points.begin(), points.end(), shown.region.begin(), shown.region.end(), same)) {
        return;
    }
    shown.region = points;
    shown.regionFill = fill;
    // GDK hands a top-level window's drawing shape to the X server only when it next paints that window
    // (the pointer's shape goes at once). A shape that only takes area away (a first region on a shown
    // window, a smaller one) leaves nothing to paint, and the old shape would stay on the screen until
    // something else in the window is drawn. The paint queued here runs after the shape below is set.
    gtk_widget_queue_draw(shown.top);
    if (points.empty()) {
        gtk_widget_shape_combine_region(shown.top, nullptr);
        gtk_widget_input_shape_combine_region(shown.top, nullptr);
        return;
    }
    // The polygon filled without smoothing into a mask as large as it reaches; the mask's pixels are the
    // shape.
    LONG width = 1;
    LONG height = 1;
    for (const POINT& point : points) {
        width = std::max(width, point.x + 1);
        height = std::max(height, point.y + 1);
    }
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    cairo_t* cr = cairo_create(mask);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, fill == ALTERNATE ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    for (const POINT& point : points) {
        cairo_line_to(cr, point.x, point.y);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* shape = gdk_cairo_region_create_from_surface(mask);
    cairo_surface_destroy(mask);
    gtk_widget_shape_combine_region(shown.top, shape);
    gtk_widget_input_shape_combine_region(shown.top, shape);
    cairo_region_destroy(shape);
}

// Brings a child window's area up to date with the child window: its place in the holder's client area, and
// its own visibility (its holder's shows and hides the whole desktop window).
void FollowChild(Shown& shown) {
    Shown* holder = FindShown(shown.holder);
    if (!holder) {
        return;
    }
    RECT rect{0, 0, 0, 0};
    GetWindowRect(shown.window, &rect);
    POINT origin{0, 0};
    ClientToScreen(shown.holder, &origin);
    const RECT placed{rect.left - origin.x, rect.top - origin.y, rect.right - origin.x,
                      rect.bottom - origin.y};
    if (std::memcmp(&placed, &shown.placed, sizeof placed) != 0) {
        shown.placed = placed;
        gtk_widget_set_size_request(shown.area, std::max<LONG>(1, placed.right - placed.left),
                                    std::max<LONG>(1, placed.bottom - placed.top));
        gtk_fixed_move(GTK_FIXED(holder->layer), shown.area, placed.left, placed.top);
    }
    const bool visible = (GetWindowLongPtrW(shown.window, GWL_STYLE) & WS_VISIBLE) != 0;
    if (visible != shown.visible) {
        shown.visible = visible;
        gtk_widget_set_visible(shown.area, visible);
    }
    // Over the pages hosted in the same layer, which may have come after it.
    if (visible && gtk_widget_get_realized(shown.area)) {
        gdk_window_raise(gtk_widget_get_window(shown.area));
    }
}

// Brings the desktop window up to date with the toolkit window.
void FollowWindow(Shown& shown) {
    if (!shown.top) {
        FollowChild(shown);
        return;
    }
    FollowRegion(shown);
    const LONG_PTR style = GetWindowLongPtrW(shown.window, GWL_STYLE);
    GtkWindow* top = GTK_WINDOW(shown.top);
    RECT rect{0, 0, 0, 0};
    GetWindowRect(shown.window, &rect);
    // A maximised window takes the toolkit's rectangle too: without a window manager nothing else would
    // make the desktop window as large as the toolkit window it paints.
    bool restacked = false;
    if (std::memcmp(&rect, &shown.placed, sizeof rect) != 0 && !(style & WS_MINIMIZE)) {
        restacked = true;
        shown.placed = rect;
        const int width = std::max<LONG>(1, rect.right - rect.left);
        const int height = std::max<LONG>(1, rect.bottom - rect.top);
        gtk_widget_set_size_request(shown.area, width, height);
        gtk_window_resize(top, width, height);
        gtk_window_move(top, rect.left, rect.top);
    }
    // A window owned by a shown window stays in front of it.
    if (Shown* owner = FindShown(GetWindow(shown.window, GW_OWNER))) {
        if (gtk_window_get_transient_for(top) != GTK_WINDOW(owner->top)) {
            gtk_window_set_transient_for(top, GTK_WINDOW(owner->top));
        }
    }
    const bool visible = (style & WS_VISIBLE) != 0;
    if (visible != shown.visible) {
        shown.visible = visible;
        if (visible) {
            gtk_widget_show(shown.top);
            gtk_window_move(top, rect.left, rect.top);
            if (!(GetWindowLongPtrW(shown.window, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
                gtk_widget_grab_focus(shown.area);
            }
            restacked = true;
        } else {
            gtk_widget_hide(shown.top);
        }
    }
    const LONG_PTR state = style & (WS_MINIMIZE | WS_MAXIMIZE);
    if (state != shown.state) {
        restacked = true;
        shown.state = state;
        if (state & WS_MINIMIZE) {
            gtk_window_iconify(top);
        } else {
            gtk_window_deiconify(top);
            if (state & WS_MAXIMIZE) {
                gtk_window_maximize(top);
            } else {
                gtk_window_unmaximize(top);
            }
        }
    }
    // Whatever was done to the window may have put it over the windows it owns (windows shown before it
    // included): they go back in front.
    if (restacked && shown.visible) {
        RaiseOwnedWindows(shown.window);
    }
}

// Shows a toolkit child window in the layer of the shown top-level window holding it; null when it is no
// child window, or nothing holding it is shown (yet: it is shown with the first change that reaches it
// once its holder is).
Shown* AttachChild(HWND window) {
    if (!(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) || !FindManager(window)) {
        return nullptr;
    }
    Shown* holder = FindShown(RootOf(window));
    if (!holder || !holder->top) {
        return nullptr;
    }
    std::unique_ptr<Shown>& shown = ShownWindows()[window];
    shown = MakeChildShown(window, *holder);
    FollowChild(*shown);
    return shown.get();
}

}  // namespace

void AttachToDisplay(HWND window) {
    if (!window || !DisplayWanted()) {
        return;
    }
    if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) {
        if (OnDisplayThread() && !FindShown(window)) {
            AttachChild(window);
        }
        return;
    }
    if (!OnDisplayThread()) {
        if (DisplayRuns()) {
            Log().info("window {} of thread {} stays headless: the desktop is served by another thread",
                       static_cast<void*>(window), GetCurrentThreadId());
        }
        return;
    }
    if (!FindShown(window)) {
        ShownWindows()[window] = MakeShown(window);
    }
}

void CopyToClipboard(HWND window, const std::wstring& text) {
    Shown* shown = OnDisplayThread() ? FindShown(window) : nullptr;
    if (!shown) {
        ProcessClipboard() = text;
        return;
    }
    const std::string utf8 = Utf8(text);
    gtk_clipboard_set_text(gtk_widget_get_clipboard(shown->area, GDK_SELECTION_CLIPBOARD), utf8.c_str(),
                           static_cast<gint>(utf8.size()));
}

void PasteFromClipboard(HWND window) {
    Shown* shown = OnDisplayThread() ? FindShown(window) : nullptr;
    if (!shown) {
        for (wchar_t ch : ProcessClipboard()) {
            PostMessageW(window, WM_CHAR, static_cast<WPARAM>(ch), 1);
        }
        return;
    }
    gtk_clipboard_request_text(gtk_widget_get_clipboard(shown->area, GDK_SELECTION_CLIPBOARD),
                               OnClipboardText, shown->window);
}

bool CanShowOnDisplay() {
    return DisplayWanted() && OnDisplayThread();
}

void DetachFromDisplay(HWND window) {
    auto& shown = ShownWindows();
    if (!DisplayRuns() || !OnDisplayThread()) {
        return;
    }
    auto it = shown.find(window);
    if (it == shown.end()) {
        return;
    }
    // The child windows shown in its layer go first (their own windows may go after it).
    std::vector<std::unique_ptr<Shown>> children;
    for (auto child = shown.begin(); child != shown.end();) {
        if (child->second->holder == window) {
            children.push_back(std::move(child->second));
            child = shown.erase(child);
        } else {
            ++child;
        }
    }
    for (auto& child : children) {
        DestroyShown(std::move(child));
    }
    it = shown.find(window);
    std::unique_ptr<Shown> gone = std::move(it->second);
    shown.erase(it);
    DestroyShown(std::move(gone));
}

void DismissOnOutsidePress(HWND window) {
    if (!DisplayRuns() || !OnDisplayThread()) {
        return;
    }
    if (Shown* shown = FindShown(window)) {
        shown->popup = true;
    }
}

bool IsShownOnDisplay(HWND window) {
    if (!DisplayRuns() || !OnDisplayThread()) {
        return false;
    }
    Shown* shown = FindShown(window);
    return shown && shown->visible;
}

void PresentOnDisplay(HWND window, Canvas& canvas) {
    Shown* shown = OnDisplayThread() ? FindShown(window) : nullptr;
    if (!shown) {
        return;
    }
    for (const RECT& rc : canvas.LastPainted()) {
        gtk_widget_queue_draw_area(shown->area, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    }
    if (CPaintManagerUI* manager = FindManager(window)) {
        // The input method's window goes where the edit with the focus is.
        if (CControlUI* target = TextTarget(manager)) {
            const RECT& rc = target->GetPos();
            GdkRectangle area{rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
            gtk_im_context_set_cursor_location(shown->im, &area);
        }
    }
}

bool HandleDisplayMessage(HWND window, UINT message, WPARAM wParam) {
    const bool ours = message == DisplayMessage();
    if (!ours && message != WM_MOVE && message != WM_SIZE && message != WM_ENABLE) {
        return false;
    }
    if (!DisplayRuns() || !OnDisplayThread()) {
        return ours;
    }
    Shown* shown = FindShown(window);
    if (!shown) {
        shown = AttachChild(window);
    }
    if (!shown) {
        return ours;
    }
    if (ours && wParam == kFollowDesktop) {
        // The desktop moved or resized the window (a drag of its caption or size box): the window follows.
        const RECT& r = shown->desktop;
        shown->placed = r;
        MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        return true;
    }
    // A window just shown is drawn when the desktop exposes it.
    FollowWindow(*shown);
    return ours;
}

}  // namespace DuiLib::detail

namespace DuiLib::Display {

namespace {

using detail::RootOf;

struct Painters {
    std::mutex lock;
    std::vector<std::tuple<HWND, const void*, HostedPainter>> entries;
};

Painters& ThePainters() {
    static auto* painters = new Painters();
    return *painters;
}

}  // namespace

bool IsDisplayThread() {
    return detail::DisplayRuns() && detail::OnDisplayThread();
}

GtkWidget* ChildLayer(HWND window) {
    if (!IsDisplayThread()) {
        return nullptr;
    }
    detail::Shown* shown = detail::FindShown(RootOf(window));
    return shown ? shown->layer : nullptr;
}

RECT ToLayer(HWND window, const RECT& rect) {
    POINT origin{0, 0};
    POINT rootOrigin{0, 0};
    ClientToScreen(window, &origin);
    ClientToScreen(RootOf(window), &rootOrigin);
    const LONG dx = origin.x - rootOrigin.x;
    const LONG dy = origin.y - rootOrigin.y;
    return RECT{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

void AddPainter(HWND window, const void* key, HostedPainter paint) {
    Painters& painters = ThePainters();
    std::lock_guard<std::mutex> guard(painters.lock);
    painters.entries.emplace_back(RootOf(window), key, std::move(paint));
}

void RemovePainter(const void* key) {
    Painters& painters = ThePainters();
    std::lock_guard<std::mutex> guard(painters.lock);
    auto& entries = painters.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const auto& entry) { return std::get<1>(entry) == key; }),
                  entries.end());
}

namespace {

struct Pages {
    std::mutex lock;
    std::vector<std::pair<HWND, HostedPage*>> entries;
};

Pages& ThePages() {
    static auto* pages = new Pages();
    return *pages;
}

}  // namespace

void AddHostedPage(HWND window, HostedPage* page) {
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> guard(pages.lock);
    pages.entries.emplace_back(RootOf(window), page);
}

void RemoveHostedPage(HostedPage* page) {
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> guard(pages.lock);
    auto& entries = pages.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [page](const auto& entry) { return entry.second == page; }),
                  entries.end());
}

std::vector<HostedPage*> HostedPages(HWND window) {
    const HWND root = RootOf(window);
    Pages& pages = ThePages();
    std::lock_guard<std::mutex> guard(pages.lock);
    std::vector<HostedPage*> found;
    for (const auto& [holder, page] : pages.entries) {
        if (holder == root) {
            found.push_back(page);
        }
    }
    return found;
}

int VirtualKeyOf(unsigned keyval) {
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) {
        return static_cast<int>('A' + (keyval - GDK_KEY_a));
    }
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) {
        return static_cast<int>('A' + (keyval - GDK_KEY_A));
    }
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) {
        return static_cast<int>('0' + (keyval - GDK_KEY_0));
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
        return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
    }
    for (const detail::NamedKey& key : detail::kNamedKeys) {
        if (key.keyval == keyval) {
            return key.virtualKey;
        }
    }
    return 0;
}

}  // namespace DuiLib::Display

namespace DuiLib::detail {

void PaintHosted(HWND window, cairo_t* cr) {
    std::vector<Display::HostedPainter> painters;
    {
        Display::Painters& all = Display::ThePainters();
        std::lock_guard<std::mutex> guard(all.lock);
        for (const auto& entry : all.entries) {
            if (std::get<0>(entry) == window) {
                painters.push_back(std::get<2>(entry));
            }
        }
    }
    for (const auto& paint : painters) {
        cairo_save(cr);
        paint(cr);
        cairo_restore(cr);
    }
}

bool HasHosted(HWND window) {
    Display::Painters& all = Display::ThePainters();
    std::lock_guard<std::mutex> guard(all.lock);
    return std::any_of(all.entries.begin(), all.entries.end(),
                       [window](const auto& entry) { return std::get<0>(entry) == window; });
}

}  // namespace DuiLib::detail
