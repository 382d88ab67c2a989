// Types keys and clicks into KWin as a person would, through its fake-input protocol (KWin offers
// no virtual keyboard to clients).
//   desk-fake-input key CODE...       Linux key codes, each pressed and released (28 = Return)
//   desk-fake-input click X Y         a left click at that point of the screen
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static struct org_kde_kwin_fake_input *fakeInput;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                                     version < 4 ? version : 4);
}

static void globalRemove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {global, globalRemove};

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s key CODE... | click X Y\n", argv[0]);
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        fprintf(stderr, "the compositor offers no org_kde_kwin_fake_input\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "tests", "desktop scenarios");
    if (strcmp(argv[1], "key") == 0) {
        for (int i = 2; i < argc; ++i) {
            const uint32_t code = (uint32_t)strtoul(argv[i], NULL, 10);
            org_kde_kwin_fake_input_keyboard_key(fakeInput, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            wl_display_roundtrip(display);
            org_kde_kwin_fake_input_keyboard_key(fakeInput, code, WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_roundtrip(display);
        }
    } else if (strcmp(argv[1], "click") == 0 && argc == 4) {
        // The seat may gain its pointer only with this device: clients bind it first (a click
        // that comes sooner reaches nobody), and the pointer rests on the point a moment, as a
        // person's does, before the button goes down.
        usleep(300000);
        org_kde_kwin_fake_input_pointer_motion_absolute(
            fakeInput, wl_fixed_from_double(atof(argv[2])), wl_fixed_from_double(atof(argv[3])));
        wl_display_roundtrip(display);
        usleep(200000);
        const uint32_t left = 0x110; // BTN_LEFT
        org_kde_kwin_fake_input_button(fakeInput, left, WL_POINTER_BUTTON_STATE_PRESSED);
        wl_display_roundtrip(display);
        usleep(60000);
        org_kde_kwin_fake_input_button(fakeInput, left, WL_POINTER_BUTTON_STATE_RELEASED);
        wl_display_roundtrip(display);
        // Leaving at once would take the device away before the click is handled.
        usleep(300000);
    } else {
        fprintf(stderr, "unknown command %s\n", argv[1]);
        return 2;
    }
    wl_display_disconnect(display);
    return 0;
}
