// A Wayland client with a known picture for the tests: a text view in one colour, full screen on one
// monitor. It reports on standard output, one JSON object per line: {"bereit":true} once drawn,
// {"klick":[x,y,knopf]} for every button press, {"text":"…"} whenever the text changes.
//
//   tandril-testfenster FARBE MONITOR [wechsel]   (FARBE as "#rrggbb", MONITOR counted from 0)
//
// With "wechsel" it shows, instead of the text view, a picture that changes everywhere with every frame
// the compositor draws (stripes over a gradient, moving), for measuring a full-change screen.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string json(const char* t) {
  std::string s = "\"";
  for (const char* p = t; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') s += '\\', s += static_cast<char>(c);
    else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      s += u;
    } else s += static_cast<char>(c);
  }
  return s + "\"";
}

// One frame of the changing picture: a gradient and stripes that move with every frame.
gboolean zeichneWechsel(GtkWidget* f, cairo_t* cr, gpointer) {
  static int bild = 0;
  const int b = gtk_widget_get_allocated_width(f), h = gtk_widget_get_allocated_height(f);
  cairo_pattern_t* verlauf = cairo_pattern_create_linear(0, 0, b, h);
  cairo_pattern_add_color_stop_rgb(verlauf, 0, 0.1, 0.2, (bild % 50) / 50.0);
  cairo_pattern_add_color_stop_rgb(verlauf, 1, 0.9, (bild % 30) / 30.0, 0.3);
  cairo_set_source(cr, verlauf);
  cairo_paint(cr);
  cairo_pattern_destroy(verlauf);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  for (int x = -h + (bild * 7) % 40; x < b; x += 40) {
    cairo_move_to(cr, x, 0);
    cairo_line_to(cr, x + h, h);
  }
  cairo_set_line_width(cr, 9);
  cairo_stroke(cr);
  if (++bild == 1) std::printf("{\"bereit\":true}\n");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Testfenster");
  if (argc > 3 && std::string(argv[3]) == "wechsel") {
    GtkWidget* flaeche = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(w), flaeche);
    g_signal_connect(flaeche, "draw", G_CALLBACK(zeichneWechsel), nullptr);
    gtk_widget_add_tick_callback(
        flaeche,
        +[](GtkWidget* f, GdkFrameClock*, gpointer) -> gboolean {
          gtk_widget_queue_draw(f);
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(w);
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(w), gdk_screen_get_default(), std::atoi(argv[2]));
    gtk_main();
    return 0;
  }
  GtkWidget* text = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(w), text);
  std::string css = std::string("textview text { background-color: ") + argv[1] + "; color: black; }";
  GtkCssProvider* p = gtk_css_provider_new();
  gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(text, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer) -> gboolean {
                     std::printf("{\"klick\":[%.0f,%.0f,%u]}\n", e->x_root, e->y_root, e->button);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), "changed",
                   G_CALLBACK((+[](GtkTextBuffer* b, gpointer) {
                     GtkTextIter a, e;
                     gtk_text_buffer_get_bounds(b, &a, &e);
                     gchar* t = gtk_text_buffer_get_text(b, &a, &e, TRUE);
                     std::printf("{\"text\":%s}\n", json(t).c_str());
                     g_free(t);
                   })),
                   nullptr);
  g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                     static bool einmal = false;
                     if (!einmal) std::printf("{\"bereit\":true}\n");
                     einmal = true;
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(w);
  gtk_window_fullscreen_on_monitor(GTK_WINDOW(w), gdk_screen_get_default(), std::atoi(argv[2]));
  gtk_main();
  return 0;
}
