#pragma once
// Hosting desktop widgets inside a shown toolkit window, for the other stand-ins of platform/ that show
// something the toolkit does not draw itself (web pages). Nothing outside platform/ includes this header.
//
// Thread: the display's thread only (the thread that shows the toolkit's windows on the desktop); called
// on any other thread these answer "no display".

#include <functional>
#include <string>
#include <vector>

#include "platform/duilib/DuiExport.h"
#include "platform/winapi/WinTypes.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace DuiLib::Display {

// Whether the calling thread shows toolkit windows on a desktop.
DUILIB_API bool IsDisplayThread();

// The layer (a GtkFixed over the window's picture, in the top-level window's client coordinates) that a
// widget shown in `window` is put in; null when `window` (or the top-level window holding it) is not shown
// on the desktop by this thread. The layer belongs to the toolkit window: it goes, and destroys what it
// holds, when the window goes.
DUILIB_API GtkWidget* ChildLayer(HWND window);

// Where `rect` (in `window`'s client coordinates) lies in the layer of ChildLayer(window).
DUILIB_API RECT ToLayer(HWND window, const RECT& rect);

// Something hosted in a window that belongs in the window's picture too (automation's picture of the
// top-level window holding `window`): `paint` draws it in that top-level window's client coordinates, on
// the window's thread, over the toolkit's own drawing. `key` identifies the painter for RemovePainter.
// Any thread.
using HostedPainter = std::function<void(cairo_t* cr)>;
DUILIB_API void AddPainter(HWND window, const void* key, HostedPainter paint);
DUILIB_API void RemovePainter(const void* key);

// A web page shown in a window, as automation reads and drives it. Display thread only.
class HostedPage {
public:
    virtual std::string PageAddress() const = 0;
    virtual std::string PageTitle() const = 0;
    virtual bool PageLoading() const = 0;
    virtual bool PageShown() const = 0;
    // The page's place in the client coordinates of the top-level window holding it.
    virtual RECT PagePlace() const = 0;
    // Runs `script` in the page's main frame; `done` gets true and the result as JSON text, or false and the
    // error, later on this thread (never, when the page goes first).
    virtual void RunPageScript(const std::string& script,
                               std::function<void(bool ok, const std::string& text)> done) = 0;

protected:
    ~HostedPage() = default;
};

// The virtual-key code (VK_...) of a desktop key value (a GDK keyval), as the toolkit's windows get it; 0 for
// keys without one. Any thread.
DUILIB_API int VirtualKeyOf(unsigned keyval);

// Pages register while they are shown in `window` (or a child window of it) and leave before they go.
DUILIB_API void AddHostedPage(HWND window, HostedPage* page);
DUILIB_API void RemoveHostedPage(HostedPage* page);
// The pages of the top-level window holding `window`, in the order they came.
DUILIB_API std::vector<HostedPage*> HostedPages(HWND window);

}  // namespace DuiLib::Display
