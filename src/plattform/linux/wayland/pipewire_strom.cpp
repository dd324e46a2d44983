// A PipeWire video stream on a thread loop of its own. The newest frame's buffer is held back from the
// compositor until a newer one comes (it has several), so that a capture reads it when it wants to,
// without a copy of every frame the compositor sends.
#include "plattform/linux/wayland/pipewire_strom.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tandril::plattform::wayland {

namespace {

// PipeWire must be initialised before its other calls. Oeffne and Namen both start here and may
// run on different threads, hence the once flag.
void starte() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { pw_init(nullptr, nullptr); });
}

// Room for the pointer's metadata with a picture of up to 256 × 256 pixels (the compositor sends its
// picture too, which is not used here).
constexpr std::uint32_t zeigerMeta(std::uint32_t seite) {
  // Four bytes a pixel: a side of 64 adds 64 × 64 × 4 = 16384 bytes to the two headers.
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + seite * seite * 4;
}

}  // namespace

// Everything below is touched only under the thread loop's lock (PipeWire holds it while it calls).
struct PipeWireStrom::Innen {
  pw_thread_loop* schleife = nullptr;
  pw_context* kontext = nullptr;
  pw_core* kern = nullptr;
  pw_stream* strom = nullptr;
  pw_registry* register_ = nullptr;
  // The node being read; the registry listener compares removed ids with it.
  std::uint32_t knoten = 0;
  spa_hook kernHorcher{}, stromHorcher{}, registerHorcher{};
  spa_video_info_raw format{};
  // Taken from the stream's queue and owed back to it: verarbeite returns it when a newer picture
  // comes, and remove_buffer clears it when PipeWire takes the buffer away.
  pw_buffer* gehalten = nullptr;  // the newest frame
  bool neu = false;               // it has not been handed out yet
  // None until the first metadata, and again whenever the metadata says there is no valid pointer.
  std::optional<std::pair<int, int>> zeiger;
  // Set by the core, registry and stream listeners and never taken back.
  bool abgerissen = false;

  // Also takes down a half-built object when Oeffne gives up, so each member is checked. The
  // stream, registry and core go under the lock, because the loop's thread may still be calling
  // back. The lock must be released before the stop: stopping waits for that thread, which needs
  // the lock to finish. The context goes once nothing runs on the loop any more.
  ~Innen() {
    if (!schleife) return;
    pw_thread_loop_lock(schleife);
    if (strom) {
      spa_hook_remove(&stromHorcher);
      pw_stream_disconnect(strom);
      pw_stream_destroy(strom);
    }
    if (register_) {
      spa_hook_remove(&registerHorcher);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(register_));
    }
    if (kern) {
      spa_hook_remove(&kernHorcher);
      pw_core_disconnect(kern);
    }
    pw_thread_loop_unlock(schleife);
    pw_thread_loop_stop(schleife);
    if (kontext) pw_context_destroy(kontext);
    pw_thread_loop_destroy(schleife);
  }

  // The format is settled: buffers in memory the program can map, with a header and the pointer.
  void formatSteht(const spa_pod* param) {
    std::uint32_t art = 0, unterart = 0;
    // The parsed result stays in `format`, from which Neues takes width, height and the length of
    // a packed row.
    if (spa_format_parse(param, &art, &unterart) < 0 || art != SPA_MEDIA_TYPE_video ||
        unterart != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &format) < 0)
      return;
    std::uint8_t platz[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(platz, sizeof platz);
    const spa_pod* params[3];
    // The memory types are a mask with one bit per type. DMA-BUF is not among them, so the picture
    // arrives in memory the processor reads directly.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // The size is offered as a range: room for a 64 × 64 picture preferred, 1 × 1 the least, 256 ×
    // 256 the most.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(zeigerMeta(64), zeigerMeta(1), zeigerMeta(256))));
    pw_stream_update_params(strom, params, 3);
  }

  // Takes every buffer that came: the pointer from each, the picture from the newest that has one.
  void verarbeite() {
    // Each buffer taken here must either go back to the stream or stay in `gehalten`; otherwise
    // the compositor would run out of buffers. With three pictures waiting, the first two go back
    // and the third is kept.
    while (pw_buffer* b = pw_stream_dequeue_buffer(strom)) {
      spa_buffer* sb = b->buffer;
      // A buffer without this metadata leaves the last position standing; metadata marked invalid
      // clears it.
      if (auto* z = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(sb, SPA_META_Cursor, sizeof(spa_meta_cursor))))
        zeiger = spa_meta_cursor_is_valid(z) ? std::optional(std::pair{z->position.x, z->position.y}) : std::nullopt;
      auto* kopf = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header)));
      // Buffers that only move the pointer carry no picture.
      bool bild = sb->n_datas > 0 && sb->datas[0].data && sb->datas[0].chunk && sb->datas[0].chunk->size > 0 &&
                  !(kopf && (kopf->flags & SPA_META_HEADER_FLAG_CORRUPTED));
      if (!bild) {
        pw_stream_queue_buffer(strom, b);
        continue;
      }
      // The older picture goes back only now that a newer one is there, so a still screen keeps
      // its picture and no more than one is withheld.
      if (gehalten) pw_stream_queue_buffer(strom, gehalten);
      gehalten = b;
      neu = true;
    }
  }
};

namespace {

// An error on the core object means the connection itself is lost. Errors that concern other
// objects do not set the flag.
const pw_core_events kernEreignisse = {
    .version = PW_VERSION_CORE_EVENTS,
    .error =
        [](void* d, std::uint32_t id, int, int, const char*) {
          if (id == PW_ID_CORE) static_cast<PipeWireStrom::Innen*>(d)->abgerissen = true;
        },
};

// The desktop's node goes away when what produced it ended (the portal's backend, the compositor's
// session), with no error on the stream: the stream only stops.
const pw_registry_events registerEreignisse = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global_remove =
        [](void* d, std::uint32_t id) {
          auto* i = static_cast<PipeWireStrom::Innen*>(d);
          if (id == i->knoten) i->abgerissen = true;
        },
};

const pw_stream_events stromEreignisse = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed =
        [](void* d, pw_stream_state alt, pw_stream_state neu, const char*) {
          // A pause counts as the end only after streaming: on the way from connecting to the
          // first frame a stream passes through the paused state as well.
          if (neu == PW_STREAM_STATE_ERROR || neu == PW_STREAM_STATE_UNCONNECTED ||
              (alt == PW_STREAM_STATE_STREAMING && neu == PW_STREAM_STATE_PAUSED))
            static_cast<PipeWireStrom::Innen*>(d)->abgerissen = true;
        },
    .param_changed =
        [](void* d, std::uint32_t id, const spa_pod* param) {
          // A null parameter means the format was taken back, which leaves nothing to answer.
          if (param && id == SPA_PARAM_Format) static_cast<PipeWireStrom::Innen*>(d)->formatSteht(param);
        },
    .remove_buffer =
        [](void* d, pw_buffer* b) {
          auto* i = static_cast<PipeWireStrom::Innen*>(d);
          // The buffer is gone after this call. A pointer kept in `gehalten` would let Neues read
          // freed memory and verarbeite queue a dead buffer.
          if (i->gehalten == b) i->gehalten = nullptr;
        },
    .process = [](void* d) { static_cast<PipeWireStrom::Innen*>(d)->verarbeite(); },
};

}  // namespace

PipeWireStrom::PipeWireStrom(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}
// Defaulted here, where Innen is complete; the header only declares it, and unique_ptr could not
// delete it there.
PipeWireStrom::~PipeWireStrom() = default;

// Tries the daemon's socket with a bare connect and closes it again, without speaking the
// protocol. With XDG_RUNTIME_DIR=/run/user/1000 and neither PipeWire variable set, the path is
// /run/user/1000/pipewire-0.
bool PipeWireLaeuft() {
  const char* ordner = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!ordner || !*ordner) ordner = std::getenv("XDG_RUNTIME_DIR");
  const char* name = std::getenv("PIPEWIRE_REMOTE");
  if (!name || !*name) name = "pipewire-0";
  // An absolute name stands for itself, any other is looked up in the folder. Without a folder the
  // path stays empty and the answer is true.
  std::string pfad = name[0] == '/' ? name : ordner && *ordner ? std::string(ordner) + "/" + name : "";
  sockaddr_un a{};
  // The path must fit into sun_path together with its closing zero.
  if (pfad.empty() || pfad.size() >= sizeof a.sun_path) return true;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, pfad.c_str(), pfad.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  // A full queue of waiting connections (EAGAIN) still shows that someone listens. The result is
  // settled before close, which may change errno.
  bool da = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EAGAIN;
  ::close(s);
  return da;
}

// Connects with a loop of its own, collects the nodes the registry announces and blocks until the
// list is complete, the connection fails or the time is up.
std::map<std::uint32_t, std::string> PipeWireStrom::Namen(int fd, int ms) {
  starte();
  struct Liste {
    pw_thread_loop* schleife = nullptr;
    std::map<std::uint32_t, std::string> namen;
    // Number of the sync that marks the end of the list; -1 until it has been sent.
    int seq = -1;
    bool fertig = false;
  } l;
  l.schleife = pw_thread_loop_new("tandril-namen", nullptr);
  if (!l.schleife) {
    // The descriptor belongs to this function from the start, so an exit before the connect has to
    // close it.
    if (fd >= 0) ::close(fd);
    return {};
  }
  pw_context* kontext = pw_context_new(pw_thread_loop_get_loop(l.schleife), nullptr, 0);
  if (!kontext || pw_thread_loop_start(l.schleife) < 0) {
    if (kontext) pw_context_destroy(kontext);
    pw_thread_loop_destroy(l.schleife);
    if (fd >= 0) ::close(fd);
    return {};
  }
  static const pw_registry_events namensEreignisse = {
      .version = PW_VERSION_REGISTRY_EVENTS,
      .global =
          [](void* d, std::uint32_t id, std::uint32_t, const char* typ, std::uint32_t, const spa_dict* props) {
            if (std::strcmp(typ, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
            const char* n = spa_dict_lookup(props, PW_KEY_MEDIA_NAME);
            if (!n) n = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            if (n) static_cast<Liste*>(d)->namen[id] = n;
          },
  };
  static const pw_core_events kernEreignisse = {
      .version = PW_VERSION_CORE_EVENTS,
      .done =
          [](void* d, std::uint32_t id, int seq) {
            auto* l = static_cast<Liste*>(d);
            // Only the answer to the sync sent below says that the list is complete.
            if (id != PW_ID_CORE || seq != l->seq) return;
            l->fertig = true;
            pw_thread_loop_signal(l->schleife, false);
          },
      .error =
          [](void* d, std::uint32_t id, int, int, const char*) {
            auto* l = static_cast<Liste*>(d);
            if (id != PW_ID_CORE) return;
            // A failed connection would never answer the sync; this ends the wait before the time
            // is up.
            l->fertig = true;
            pw_thread_loop_signal(l->schleife, false);
          },
  };
  // Held from the connect to the teardown. The timed wait gives the lock up while it sleeps, and
  // that is when the callbacks can fill the list.
  pw_thread_loop_lock(l.schleife);
  pw_core* kern = fd >= 0 ? pw_context_connect_fd(kontext, fd, nullptr, 0) : pw_context_connect(kontext, nullptr, 0);
  spa_hook kernHorcher{}, registerHorcher{};
  pw_registry* reg = nullptr;
  if (kern) {
    pw_core_add_listener(kern, &kernHorcher, &kernEreignisse, &l);
    reg = pw_core_get_registry(kern, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(reg, &registerHorcher, &namensEreignisse, &l);
    // Answered after every global has been announced.
    l.seq = pw_core_sync(kern, PW_ID_CORE, 0);
    // The wait below counts in whole seconds, so the deadline is checked about once a second: with
    // ms = 1500 and no answer it returns after about 2 seconds.
    auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!l.fertig && std::chrono::steady_clock::now() < bis) pw_thread_loop_timed_wait(l.schleife, 1);
    // Hooks and list live on this stack frame, so the listeners are removed before it ends.
    spa_hook_remove(&registerHorcher);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reg));
    spa_hook_remove(&kernHorcher);
    pw_core_disconnect(kern);
  }
  pw_thread_loop_unlock(l.schleife);
  pw_thread_loop_stop(l.schleife);
  pw_context_destroy(kontext);
  pw_thread_loop_destroy(l.schleife);
  // The loop's thread has stopped, so the list can be read without the lock.
  return l.fertig ? std::move(l.namen) : std::map<std::uint32_t, std::string>{};
}

// Builds loop, context, connection, registry and stream in that order. When a step fails, the
// unique_ptr drops `i` and ~Innen takes down whatever PipeWire objects exist by then. Success
// means the stream was asked for, not that a frame has come.
std::unique_ptr<PipeWireStrom> PipeWireStrom::Oeffne(int fd, std::uint32_t knoten) {
  starte();
  auto i = std::make_unique<Innen>();
  i->schleife = pw_thread_loop_new("tandril-bild", nullptr);
  if (!i->schleife) return nullptr;
  i->kontext = pw_context_new(pw_thread_loop_get_loop(i->schleife), nullptr, 0);
  if (!i->kontext || pw_thread_loop_start(i->schleife) < 0) return nullptr;
  // The thread already runs. The lock keeps its callbacks out until the members they use are set.
  pw_thread_loop_lock(i->schleife);
  i->kern = fd >= 0 ? pw_context_connect_fd(i->kontext, fd, nullptr, 0) : pw_context_connect(i->kontext, nullptr, 0);
  bool ok = i->kern != nullptr;
  if (ok) {
    pw_core_add_listener(i->kern, &i->kernHorcher, &kernEreignisse, i.get());
    i->knoten = knoten;
    i->register_ = pw_core_get_registry(i->kern, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(i->register_, &i->registerHorcher, &registerEreignisse, i.get());
    // The stream takes over the properties made here.
    i->strom = pw_stream_new(i->kern, "Velkor Tandril",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    ok = i->strom != nullptr;
  }
  if (ok) {
    pw_stream_add_listener(i->strom, &i->stromHorcher, &stromEreignisse, i.get());
    // Frames in blue, green, red and a fourth byte, of any size and rate.
    std::uint8_t platz[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(platz, sizeof platz);
    // The stream accepts sizes from 1 × 1 to 16384 × 16384 and names 1920 × 1080 as its
    // preference.
    spa_rectangle klein{1, 1}, mittel{1920, 1080}, gross{16384, 16384};
    // A rate of 0/1 stands for a variable one: frames come when there is something new, up to 240
    // a second.
    spa_fraction keine{0, 1}, schnell{240, 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&mittel, &klein, &gross), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&keine, &keine, &schnell)));
    // With MAP_BUFFERS PipeWire maps the memory itself; `datas[0].data`, which verarbeite checks
    // and Neues reads, depends on it.
    ok = pw_stream_connect(i->strom, PW_DIRECTION_INPUT, knoten,
                           static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                           &format, 1) == 0;
  }
  pw_thread_loop_unlock(i->schleife);
  if (!ok) return nullptr;
  return std::unique_ptr<PipeWireStrom>(new PipeWireStrom(std::move(i)));
}

// Calls `f` under the loop's lock, so the buffer can neither be swapped nor removed while it is
// read. A slow `f` holds up the delivery of frames for as long.
bool PipeWireStrom::Neues(const std::function<void(const std::uint8_t*, int, int, int)>& f) {
  pw_thread_loop_lock(innen_->schleife);
  bool da = innen_->gehalten && innen_->neu;
  if (da) {
    const spa_data& d = innen_->gehalten->buffer->datas[0];
    const int w = static_cast<int>(innen_->format.size.width), h = static_cast<int>(innen_->format.size.height);
    // Without a stride the rows are taken as packed: 1920 pixels make 7680 bytes.
    const int zeile = d.chunk->stride > 0 ? d.chunk->stride : w * 4;
    // A chunk too small for the format (a renegotiation under way) is no picture.
    da = w > 0 && h > 0 && static_cast<std::size_t>(zeile) * h <= d.maxsize - std::min(d.maxsize, d.chunk->offset);
    if (da) f(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, zeile, w, h);
    // Also marked as handed out when it was too small, so that the same chunk is not tried again
    // on each call.
    innen_->neu = false;
  }
  pw_thread_loop_unlock(innen_->schleife);
  return da;
}

// Returns a copy made under the lock, since the loop's thread may replace the value at any moment.
std::optional<std::pair<int, int>> PipeWireStrom::Zeiger() {
  pw_thread_loop_lock(innen_->schleife);
  auto z = innen_->zeiger;
  pw_thread_loop_unlock(innen_->schleife);
  return z;
}

bool PipeWireStrom::Abgerissen() {
  pw_thread_loop_lock(innen_->schleife);
  bool a = innen_->abgerissen;
  pw_thread_loop_unlock(innen_->schleife);
  return a;
}

}  // namespace tandril::plattform::wayland
