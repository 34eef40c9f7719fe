// The bare engine, for WebViewBench to compare against: a GTK window holding one WebKitGTK view, loading
// the address of its command line `count` times, from the load request to the end of the load. Prints
// the median in microseconds. A program of the bench only: the client reaches the engine through
// platform/webview. The view draws as the client's views do, without the engine's GL compositing (with
// it, the engine alone ends a load of the bench's page in about half the time, in both programs alike),
// so that the pair measures what the client's view adds.
//
//   WebViewBareBench ADDRESS COUNT
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Run {
    std::string address;
    int left = 0;
    std::chrono::steady_clock::time_point started;
    std::vector<long> times;
    GMainLoop* loop = nullptr;
};

void LoadNext(WebKitWebView* view, Run& run) {
    run.started = std::chrono::steady_clock::now();
    webkit_web_view_load_uri(view, run.address.c_str());
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    run.times.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - run.started)
            .count()));
    if (--run.left > 0) {
        LoadNext(view, run);
    } else {
        g_main_loop_quit(run.loop);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: WebViewBareBench ADDRESS COUNT (with a display)\n");
        return 2;
    }
    Run run;
    run.address = argv[1];
    run.left = std::max(1, std::atoi(argv[2]));
    run.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 560);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_new_ephemeral(),
                                "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &run);
    LoadNext(WEBKIT_WEB_VIEW(view), run);
    g_main_loop_run(run.loop);
    std::sort(run.times.begin(), run.times.end());
    std::printf("%ld\n", run.times[run.times.size() / 2]);
    gtk_widget_destroy(window);
    return 0;
}
