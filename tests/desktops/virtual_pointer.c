// Clicks into a wlroots compositor (sway) as a person would, through a virtual pointer: the
// pointer moves to the point, waits there a moment, and the left button is pressed and released.
//   desk-virtual-pointer click X Y [WIDTH HEIGHT]     a point of the WIDTHxHEIGHT output (1280x800)
#include "virtual-pointer-client-protocol.h"

#include <wayland-client.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static struct zwlr_virtual_pointer_manager_v1 *manager;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void globalRemove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {global, globalRemove};

static uint32_t nowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

int main(int argc, char **argv)
{
    if ((argc != 4 && argc != 6) || strcmp(argv[1], "click") != 0) {
        fprintf(stderr, "usage: %s click X Y [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const uint32_t x = (uint32_t)strtoul(argv[2], NULL, 10);
    const uint32_t y = (uint32_t)strtoul(argv[3], NULL, 10);
    const uint32_t width = argc == 6 ? (uint32_t)strtoul(argv[4], NULL, 10) : 1280;
    const uint32_t height = argc == 6 ? (uint32_t)strtoul(argv[5], NULL, 10) : 800;
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (!manager) {
        fprintf(stderr, "the compositor offers no zwlr_virtual_pointer_manager_v1\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1 *pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
    wl_display_roundtrip(display);
    // The seat gains a pointer with this device: clients bind it before the first motion.
    usleep(300000);
    zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    usleep(200000);
    const uint32_t left = 0x110; // BTN_LEFT
    zwlr_virtual_pointer_v1_button(pointer, nowMs(), left, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    usleep(60000);
    zwlr_virtual_pointer_v1_button(pointer, nowMs(), left, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    // Leaving at once would take the pointer device away before the click is handled.
    usleep(300000);
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
