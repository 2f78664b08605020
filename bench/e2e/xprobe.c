// A small X client that times a terminal the way a user sees it: it starts the terminal,
// waits for its window to be mapped and first drawn, then answers commands read from
// standard input, one per line, each reply one line on standard output:
//
//   type TEXT        types TEXT into the window (XTEST), replies "ok"
//   key NAME         presses and releases one key (Return, BackSpace, ...), replies "ok"
//   latency TEXT     types one character and replies the seconds until the window's next
//                    damage, or "timeout"
//   settle FILE S    waits until FILE exists (it holds the command's end time, seconds
//                    since the epoch) and the window has had no damage for S seconds (at
//                    most a minute); replies the seconds from the end time to the last
//                    damage (0 when the last damage came before it), or "timeout" when
//                    FILE has not appeared within 5 minutes (the command did not run)
//   quit             ends the probe (the terminal is left to the caller)
//
// Start: xprobe -- PROGRAM ARGS...   It prints "pid PID", "mapped SECONDS" and "content
// SECONDS" (both from the moment before the program was started) or "error TEXT".

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#include <xcb/xtest.h>

extern char** environ;

static xcb_connection_t* conn;
static xcb_window_t root;
static xcb_window_t target;
static uint8_t damage_event;
// The window and its descendants (some terminals draw into a child window), each with its
// damage object.
enum { kMaxWatched = 64 };
static xcb_window_t watched[kMaxWatched];
static xcb_damage_damage_t damages[kMaxWatched];
static int watched_count;

static int watched_index(xcb_window_t window) {
  for (int i = 0; i < watched_count; ++i) {
    if (watched[i] == window) return i;
  }
  return -1;
}

static void watch_tree(xcb_window_t window) {
  if (watched_count == kMaxWatched || watched_index(window) >= 0) return;
  watched[watched_count] = window;
  damages[watched_count] = xcb_generate_id(conn);
  xcb_damage_create(conn, damages[watched_count], window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  ++watched_count;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, window), NULL);
  if (!tree) return;
  xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) watch_tree(children[i]);
  free(tree);
}
static double last_damage;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The process id of the client that made `window`, 0 when the server cannot tell.
static uint32_t window_pid(xcb_window_t window) {
  xcb_res_client_id_spec_t spec = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_res_query_client_ids_reply_t* reply =
      xcb_res_query_client_ids_reply(conn, xcb_res_query_client_ids(conn, 1, &spec), NULL);
  if (!reply) return 0;
  uint32_t pid = 0;
  xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply);
  for (; it.rem; xcb_res_client_id_value_next(&it)) {
    if (it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) {
      pid = *xcb_res_client_id_value_value(it.data);
    }
  }
  free(reply);
  return pid;
}

// Whether `pid` is `ancestor` or one of its descendants (a terminal may draw from a child).
static int descends_from(uint32_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 8; ++depth) {
    if ((pid_t)pid == ancestor) return 1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char buffer[512];
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = 0;
    char* close = strrchr(buffer, ')');
    if (!close) return 0;
    unsigned parent = 0;
    if (sscanf(close + 2, "%*c %u", &parent) != 1) return 0;
    pid = parent;
  }
  return 0;
}

// Handles queued events; returns when `timeout` seconds passed without one or when `stop`
// says so.
static void pump(double timeout, int (*stop)(void)) {
  const int fd = xcb_get_file_descriptor(conn);
  double deadline = now() + timeout;
  for (;;) {
    xcb_generic_event_t* event;
    while ((event = xcb_poll_for_event(conn))) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == damage_event + XCB_DAMAGE_NOTIFY) {
        xcb_damage_notify_event_t* d = (xcb_damage_notify_event_t*)event;
        const int i = watched_index(d->drawable);
        if (i >= 0) {
          last_damage = now();
          // Repaired at once, so the next change reports again.
          xcb_damage_subtract(conn, damages[i], XCB_NONE, XCB_NONE);
          xcb_flush(conn);
        }
      }
      free(event);
      if (stop && stop()) return;
    }
    if (stop && stop()) return;
    const double left = deadline - now();
    if (left <= 0) return;
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, (int)(left * 1000) + 1);
    if (xcb_connection_has_error(conn)) return;
  }
}

// Whether the window shows more than one colour. The pixels are read from the root over
// the window's visible part: GetImage on a window fails outright when the window reaches
// past the screen's edge, as a terminal sized in cells and a large font can.
static int shows_content(void) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, target), NULL);
  if (!g) return 0;
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
      conn, xcb_translate_coordinates(conn, target, root, 0, 0), NULL);
  if (!at) {
    free(g);
    return 0;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  int x0 = at->dst_x, y0 = at->dst_y;
  int x1 = x0 + g->width, y1 = y0 + g->height;
  free(at);
  free(g);
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > screen->width_in_pixels) x1 = screen->width_in_pixels;
  if (y1 > screen->height_in_pixels) y1 = screen->height_in_pixels;
  if (x1 <= x0 || y1 <= y0) return 0;
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      conn,
      xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, (int16_t)x0, (int16_t)y0,
                    (uint16_t)(x1 - x0), (uint16_t)(y1 - y0), ~0u),
      NULL);
  if (!image) return 0;
  const uint32_t* pixels = (const uint32_t*)xcb_get_image_data(image);
  const int count = xcb_get_image_data_length(image) / 4;
  int varied = 0;
  for (int i = 1; i < count && !varied; ++i) varied = (pixels[i] & 0xffffff) != (pixels[0] & 0xffffff);
  free(image);
  return varied;
}

// The keyboard mapping, read once before anything is timed: looking it up for each key
// would put two server round trips inside every timed keystroke.
static xcb_keysym_t* keymap_syms;
static int keymap_per;
static int keymap_count;

static void load_keymap(void) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  keymap_count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, keymap_count), NULL);
  if (!map) return;
  keymap_per = map->keysyms_per_keycode;
  const int length = xcb_get_keyboard_mapping_keysyms_length(map);
  keymap_syms = malloc(sizeof(xcb_keysym_t) * (size_t)length);
  memcpy(keymap_syms, xcb_get_keyboard_mapping_keysyms(map), sizeof(xcb_keysym_t) * (size_t)length);
  free(map);
}

static xcb_keycode_t keycode_for(xcb_keysym_t sym, int* shift) {
  if (!keymap_syms) return 0;
  const xcb_keycode_t min_keycode = xcb_get_setup(conn)->min_keycode;
  for (int k = 0; k < keymap_count; ++k) {
    for (int i = 0; i < keymap_per && i < 2; ++i) {
      if (keymap_syms[k * keymap_per + i] == sym) {
        *shift = i == 1;
        return (xcb_keycode_t)(min_keycode + k);
      }
    }
  }
  return 0;
}

// X clients take a key's release followed within 2 ms (server time) by another press of the
// same key for auto-repeat and drop the release: SDL does, so its modifier state keeps Shift
// held through the letters after "_" of a burst and Kelmora gets them upper-case. No
// keyboard presses a key again that fast; a press of a key released since the server last
// had a 3 ms pause is held back 3 ms by the server itself (the XTEST delay), so the gap is in
// server time however late the server reads the burst.
enum { kRepressGapMs = 3 };
static uint8_t released_recently[256];
// When the server had taken every earlier request (a round trip's reply); 0: not since the
// last key was sent.
static double input_taken_at;

static void settle_input(void) {
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL));
  input_taken_at = now();
}

static void fake_key(uint8_t type, xcb_keycode_t code) {
  uint32_t delay = 0;
  if (type == XCB_KEY_PRESS) {
    if (input_taken_at > 0 && now() - input_taken_at >= kRepressGapMs / 1000.0) {
      memset(released_recently, 0, sizeof released_recently);
    }
    if (released_recently[code]) {
      delay = kRepressGapMs;
      // Every release sent before is now at least the gap older than what follows.
      memset(released_recently, 0, sizeof released_recently);
    }
  } else {
    released_recently[code] = 1;
  }
  input_taken_at = 0;
  xcb_test_fake_input(conn, type, code, delay, root, 0, 0, 0);
}

static void press(xcb_keysym_t sym) {
  int shift = 0;
  xcb_keycode_t code = keycode_for(sym, &shift);
  if (!code) return;
  int ignored;
  const xcb_keycode_t shift_code = keycode_for(0xffe1, &ignored);
  if (shift) fake_key(XCB_KEY_PRESS, shift_code);
  fake_key(XCB_KEY_PRESS, code);
  fake_key(XCB_KEY_RELEASE, code);
  if (shift) fake_key(XCB_KEY_RELEASE, shift_code);
  xcb_flush(conn);
}

static xcb_keysym_t named_key(const char* name) {
  if (!strcmp(name, "Return")) return 0xff0d;
  if (!strcmp(name, "BackSpace")) return 0xff08;
  return (xcb_keysym_t)(unsigned char)name[0];
}

static void type_text(const char* text) {
  for (const char* c = text; *c; ++c) press((xcb_keysym_t)(unsigned char)*c);
}

static double damage_before;
static int damaged_since(void) { return last_damage > damage_before; }

static const char* settle_file;
static int file_exists(void) {
  struct stat st;
  return stat(settle_file, &st) == 0 && st.st_size > 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "--")) {
    fprintf(stderr, "usage: xprobe -- PROGRAM ARGS...\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  conn = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(conn)) {
    printf("error cannot open the display\n");
    return 1;
  }
  root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &xcb_damage_id);
  if (!damage || !damage->present) {
    printf("error the X server has no DAMAGE extension\n");
    return 1;
  }
  damage_event = damage->first_event;
  free(xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), NULL));
  free(xcb_res_query_version_reply(conn, xcb_res_query_version(conn, 1, 2), NULL));
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(conn);

  const double start = now();
  // The program's own output must not reach the replies.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child;
  const int spawned = posix_spawnp(&child, argv[2], &actions, NULL, argv + 2, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    printf("error cannot start %s: %s\n", argv[2], strerror(spawned));
    return 1;
  }
  printf("pid %d\n", (int)child);

  // The first top-level window of the program (or of one of its children) to be mapped.
  const double map_deadline = start + 60;
  while (!target && now() < map_deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(conn);
    if (!event) {
      struct pollfd p = {xcb_get_file_descriptor(conn), POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
      xcb_map_notify_event_t* m = (xcb_map_notify_event_t*)event;
      if (descends_from(window_pid(m->window), child)) target = m->window;
    }
    free(event);
  }
  if (!target) {
    printf("error no window was mapped\n");
    kill(child, SIGTERM);
    return 1;
  }
  printf("mapped %.4f\n", now() - start);
  load_keymap();
  watch_tree(target);
  xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, target, XCB_CURRENT_TIME);
  xcb_flush(conn);
  // Content: the first damage after which the window is more than one colour (the first
  // frame of many programs is a blank clear).
  double content = 0;
  damage_before = 0;
  while (!content && now() - start < 60) {
    pump(0.25, damaged_since);
    // Child windows made after the map are watched too; a frame whose damage came only
    // to an unwatched window is still seen by looking.
    watch_tree(target);
    const int damaged = damaged_since();
    damage_before = last_damage;
    if (shows_content()) content = damaged ? last_damage : now();
  }
  if (!content) {
    printf("error the window never showed content\n");
    kill(child, SIGTERM);
    return 1;
  }
  printf("content %.4f\n", content - start);

  char line[65536];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = 0;
    if (!strncmp(line, "type ", 5)) {
      type_text(line + 5);
      printf("ok\n");
    } else if (!strncmp(line, "key ", 4)) {
      press(named_key(line + 4));
      printf("ok\n");
    } else if (!strncmp(line, "latency ", 8)) {
      // Sent into a quiet window (no damage for 100 ms, at most 2 s of waiting), so that
      // the damage timed is the key's and not a frame still on its way.
      // Settled before the quiet wait, so that the timed key is never held back.
      settle_input();
      const double wait_cap = now() + 2;
      double before;
      do {
        before = last_damage;
        pump(0.1, NULL);
      } while (last_damage != before && now() < wait_cap);
      damage_before = last_damage;
      const double sent = now();
      type_text(line + 8);
      pump(2, damaged_since);
      if (damaged_since()) {
        printf("%.5f\n", last_damage - sent);
      } else {
        printf("timeout\n");
      }
    } else if (!strncmp(line, "settle ", 7)) {
      char file[4096];
      double quiet = 0.5;
      if (sscanf(line + 7, "%4095s %lf", file, &quiet) < 1) {
        printf("error usage\n");
        continue;
      }
      settle_file = file;
      pump(300, file_exists);
      if (!file_exists()) {
        printf("timeout\n");
        continue;
      }
      double end = 0;
      FILE* f = fopen(file, "r");
      if (f) {
        if (fscanf(f, "%lf", &end) != 1) end = 0;
        fclose(f);
      }
      // Quiet for `quiet` seconds ends it; a window that never goes quiet is cut off.
      const double cap = now() + 60;
      double before;
      do {
        before = last_damage;
        pump(quiet, NULL);
      } while (last_damage != before && now() < cap);
      printf("%.4f\n", last_damage > end ? last_damage - end : 0.0);
    } else if (!strcmp(line, "quit")) {
      break;
    } else {
      printf("error unknown command\n");
    }
  }
  xcb_disconnect(conn);
  return 0;
}
