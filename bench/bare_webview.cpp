// The floor for start-up: a bare WebKitGTK window that loads one page and
// prints the wall-clock time (ms since the epoch) of the page's first message.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

// Shows the page given on the command line in one window, then waits in the GTK main loop until
// the page posts to the handler named bench. That first message prints the time and ends the loop,
// and with it the process; a page that never posts keeps it running.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kolvex_bare_webview PAGE.html\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream html;
  html << in.rdbuf();
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // This name must equal the detail after the :: in the signal below. The page reaches it as
  // window.webkit.messageHandlers.bench.
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     auto now = std::chrono::system_clock::now().time_since_epoch();
                     std::printf("first-call %lld\n",
                                 static_cast<long long>(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
                     // Stdout into a pipe is block-buffered, so the flush hands the line to a
                     // waiting reader at once.
                     std::fflush(stdout);
                     gtk_main_quit();
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.str().c_str(), "file:///");
  gtk_main();
  return 0;
}
