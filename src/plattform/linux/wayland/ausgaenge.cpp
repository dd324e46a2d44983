/*
 * Asks the compositor for its monitors over a short-lived Wayland connection and returns them as
 * plain values. The registry listener binds an output for each wl_output global and hangs a second
 * listener on it, which fills in position, current mode and name. Both run inside the two round
 * trips on the caller's thread, so they share the list without a lock.
 */
#include "plattform/linux/wayland/ausgaenge.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <list>

namespace tandril::plattform::wayland {

namespace {

struct Eintrag {
  wl_output* output = nullptr;
  Ausgang a;
};

const wl_output_listener ausgangHorcher = {
    .geometry = [](void* d, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                   int32_t) {
      auto* e = static_cast<Eintrag*>(d);
      e->a.x = x;
      e->a.y = y;
    },
    .mode =
        [](void* d, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
          // An output may announce several modes; the size comes from the one in use.
          if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
          auto* e = static_cast<Eintrag*>(d);
          e->a.breite = w;
          e->a.hoehe = h;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void*, wl_output*, int32_t) {},
    .name = [](void* d, wl_output*, const char* name) { static_cast<Eintrag*>(d)->a.name = name; },
    .description = [](void*, wl_output*, const char*) {},
};

const wl_registry_listener registerHorcher = {
    .global =
        [](void* d, wl_registry* r, uint32_t id, const char* iface, uint32_t version) {
          if (std::strcmp(iface, wl_output_interface.name) != 0) return;
          auto* liste = static_cast<std::list<Eintrag>*>(d);
          auto& e = liste->emplace_back();
          // The bind goes no higher than version 4, up to which the listener above has a callback
          // for each event.
          e.output = static_cast<wl_output*>(wl_registry_bind(r, id, &wl_output_interface, std::min<uint32_t>(version, 4)));
          wl_output_add_listener(e.output, &ausgangHorcher, &e);
        },
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

std::vector<Ausgang> Ausgaenge() {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return {};
  std::list<Eintrag> liste;  // stable addresses for the listeners
  wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &registerHorcher, &liste);
  // The first round trip brings the globals, the second what each output tells of itself.
  wl_display_roundtrip(d);
  wl_display_roundtrip(d);
  std::vector<Ausgang> ergebnis;
  for (auto& e : liste) {
    ergebnis.push_back(e.a);
    // The release request tells the compositor too; older outputs do not know it, and there only
    // the client's own object goes.
    if (wl_output_get_version(e.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) wl_output_release(e.output);
    else wl_output_destroy(e.output);
  }
  wl_registry_destroy(r);
  wl_display_disconnect(d);
  return ergebnis;
}

}  // namespace tandril::plattform::wayland
