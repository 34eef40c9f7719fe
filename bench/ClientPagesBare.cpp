// The bare engine for ClientSessionBench to compare against: one GTK window holding one WebKitGTK view per
// address of its command line, stacked as the main window stacks its tabs, each view in its own web
// process as the engine makes them by default. It loads every address, shows each view in turn once every
// load ended, prints "ready" and then stays idle until its standard input closes. A program of the bench
// only: the client reaches the engine through platform/webview.
//
// The window takes the size given (that of the client's pages, so that both draw pages of the same size:
// what a view holds of its page grows with its area), else 1280x800.
//
//   ClientPagesBare [--size WIDTHxHEIGHT] ADDRESS...
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Pages {
    GtkStack* stack = nullptr;
    std::vector<GtkWidget*> views;
    int loading = 0;
    GMainLoop* loop = nullptr;
};

// Each view is shown once, in turn, as a player clicks through the tabs; the first stays in front.
gboolean ShowNext(gpointer data) {
    auto& pages = *static_cast<Pages*>(data);
    static size_t next = 1;
    if (next < pages.views.size()) {
        gtk_stack_set_visible_child(pages.stack, pages.views[next++]);
        return G_SOURCE_CONTINUE;
    }
    gtk_stack_set_visible_child(pages.stack, pages.views.front());
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& pages = *static_cast<Pages*>(data);
    if (event == WEBKIT_LOAD_FINISHED && --pages.loading == 0) {
        g_timeout_add(300, ShowNext, &pages);
    }
}

gboolean OnInputClosed(GIOChannel*, GIOCondition, gpointer data) {
    g_main_loop_quit(static_cast<Pages*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1280;
    int height = 800;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--size") {
        if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
            std::fprintf(stderr, "ClientPagesBare: --size takes WIDTHxHEIGHT, not %s\n", argv[2]);
            return 2;
        }
        first = 3;
    }
    if (argc <= first || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: ClientPagesBare [--size WIDTHxHEIGHT] ADDRESS... (with a display)\n");
        return 2;
    }
    Pages pages;
    pages.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    pages.stack = GTK_STACK(gtk_stack_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(pages.stack));
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    for (int i = first; i < argc; ++i) {
        GtkWidget* view = webkit_web_view_new_with_context(context);
        g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &pages);
        gtk_stack_add_named(pages.stack, view, argv[i]);
        pages.views.push_back(view);
    }
    gtk_widget_show_all(window);
    pages.loading = static_cast<int>(pages.views.size());
    for (size_t i = 0; i < pages.views.size(); ++i) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(pages.views[i]), argv[first + i]);
    }
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_HUP | G_IO_IN | G_IO_ERR), OnInputClosed, &pages);
    g_main_loop_run(pages.loop);
    g_io_channel_unref(input);
    gtk_widget_destroy(window);
    g_object_unref(context);
    return 0;
}
